// The C heap's policy for model memory. With the sessions' CPU memory arena
// off, every tensor of a model run is a separate malloc; glibc hands large
// ones out as fresh mappings and unmaps them on free, so each run page-faults
// all of its memory again, and a first run on a new image size (no memory
// pattern yet, every intermediate tensor its own block) faults several times
// more. This module keeps freed memory in the heap instead and gives it back
// when the engine goes.
//
// Callers: the OCR engine's loader calls keep_model_memory_in_heap() before it
// builds the first engine (and may call it again on every build: only the
// first call changes anything); the unload watcher calls
// release_model_memory() after it has dropped the engine. Both are safe from
// any thread and never fail the caller.
#pragma once

namespace ocr_engine {

// Sets, once per process, the heap's mmap threshold to its largest value and
// no mmapped chunks (large blocks come from the heap and are reused), and a
// trim threshold that keeps freed memory for the next run. Returns whether
// the C library accepted the settings (false on a non-glibc build, where it
// does nothing).
bool keep_model_memory_in_heap();

// Returns the heap's free memory to the system (malloc_trim). Call it after
// the engine and every tensor of its runs are released.
void release_model_memory();

}  // namespace ocr_engine
