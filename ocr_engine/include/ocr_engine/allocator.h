// The C heap's policy for model memory. With the sessions' CPU memory arena
// off, every tensor of a model run is a separate malloc; glibc hands large
// ones out as fresh mappings and unmaps them on free, so each run page-faults
// all of its memory again, and a first run on a new image size (no memory
// pattern yet, every intermediate tensor its own block) faults several times
// more. This module keeps freed memory in the heap instead and gives it back
// when the engine goes.
//
// Callers: the program calls keep_model_memory_in_heap() at start, before it
// starts its thread pools, and the OCR engine's loader calls it again before
// it builds the first engine (only the first call changes anything); the
// unload watcher calls release_model_memory() after it has dropped the engine.
// Both are safe from any thread and never fail the caller.
//
// Why early: glibc gives each thread a heap (arena) of its own at the
// thread's first allocation, and a thread arena maps every block above about
// 64 MiB afresh whatever the thresholds say. The policy therefore also limits
// the process to one arena; threads that allocated before it was set keep
// their own arenas, and a model run on such a thread gains only part of it.
#pragma once

namespace ocr_engine {

// Sets, once per process: one arena for all threads, the heap's mmap
// threshold at its largest value and no mmapped chunks (large blocks come
// from the heap and are reused), and a trim threshold that keeps freed memory
// for the next run. Returns whether the C library accepted the settings
// (false on a non-glibc build, where it does nothing).
bool keep_model_memory_in_heap();

// Returns the heap's free memory to the system (malloc_trim). Call it after
// the engine and every tensor of its runs are released.
void release_model_memory();

}  // namespace ocr_engine
