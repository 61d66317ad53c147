// Model memory: where the tensors of the model runs live, and the C heap's
// policy for the rest of the engine's memory.
//
// With the sessions' CPU memory arena off, every tensor of a model run is a
// separate allocation. In the C heap they fare badly: large blocks handed out
// as fresh mappings are unmapped on free, so each run page-faults all of its
// memory again; kept in the heap instead, the small blocks that live between
// runs split its free space, a run on an image size not seen before (larger
// blocks, no memory pattern yet) finds no hole big enough, and the heap grows
// by hundreds of megabytes of fresh pages while most of it lies free. So the
// large tensors come from a pool of their own (ModelMemoryPool): one
// reservation of address space, best fit with coalescing, freed memory kept
// resident for the next run; a block that does not fit anywhere extends the
// free block at the end of the pool, so a new size faults in only the part
// it needs beyond the last one. Small blocks go to the C heap.
//
// Callers: the ONNX Runtime glue hands allocate_model_memory and
// free_model_memory to the runtime as the sessions' CPU allocator (see
// ort_runtime.h); the program calls keep_model_memory_in_heap() at start,
// before it starts its thread pools, and the OCR engine's loader calls it
// again before it builds the first engine (only the first call changes
// anything); the unload watcher calls release_model_memory() after it has
// dropped the engine. All are safe from any thread and never fail the caller.
//
// Why early: glibc gives each thread a heap (arena) of its own at the
// thread's first allocation, and a thread arena maps every block above about
// 64 MiB afresh whatever the thresholds say. The policy therefore also limits
// the process to one arena; threads that allocated before it was set keep
// their own arenas.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace ocr_engine {

// A best-fit pool over one reservation of address space (on a 2 MiB
// boundary, in transparent huge pages where the system offers them). Blocks
// are aligned to 4 KiB and rounded up to it. Freed blocks merge with free
// neighbours and stay resident; release_free_pages() gives their pages back.
class ModelMemoryPool {
 public:
  // Reserves `reserve_bytes` (rounded up to 2 MiB) of address space, no
  // memory yet; when the reservation fails the pool hands out nothing.
  explicit ModelMemoryPool(std::size_t reserve_bytes);
  ~ModelMemoryPool();
  ModelMemoryPool(const ModelMemoryPool&) = delete;
  ModelMemoryPool& operator=(const ModelMemoryPool&) = delete;

  // A block of at least `size` bytes, or null when size is 0 or the
  // reservation cannot hold it.
  void* allocate(std::size_t size);
  // Frees a block of this pool; false (and nothing done) for any other
  // pointer.
  bool deallocate(void* block);
  bool owns(const void* block) const;
  // Bytes of address space reserved; 0 when the reservation failed.
  std::size_t reserved() const { return reserved_; }
  // Returns the pages of every free block to the system (they read as zero
  // and fault in again when used).
  void release_free_pages();

  struct Stats {
    std::size_t in_use = 0;    // bytes of live blocks
    std::size_t extent = 0;    // bytes from the start to the end of the last block
    std::size_t free_blocks = 0;
    std::size_t handed_out = 0;  // blocks allocated so far
  };
  Stats stats() const;

 private:
  void free_chunk(std::size_t offset, std::size_t size);
  bool commit_to(std::size_t end);

  mutable std::mutex lock_;
  char* base_ = nullptr;
  std::size_t reserved_ = 0;
  std::size_t committed_ = 0;  // bytes from base_ made readable and writable
  std::size_t extent_ = 0;
  std::size_t in_use_ = 0;
  std::size_t handed_out_ = 0;
  std::map<std::size_t, std::pair<std::size_t, bool>> chunks_;  // offset -> (size, free)
  std::set<std::pair<std::size_t, std::size_t>> free_by_size_;  // (size, offset)
};

// Blocks this size and larger come from the process's pool; smaller ones
// from the C heap.
inline constexpr std::size_t kPooledBlockMin = std::size_t{256} << 10;

// The process's pool (made on first use, never destroyed).
ModelMemoryPool& model_memory_pool();

// A block of `size` bytes aligned to 64, from the pool when it is large
// (and the pool can hold it), else from the C heap; null for size 0 or when
// memory is exhausted.
void* allocate_model_memory(std::size_t size);
// Frees a block of allocate_model_memory; null is accepted.
void free_model_memory(void* block);

// Sets, once per process: one arena for all threads, the heap's mmap
// threshold at its largest value and no mmapped chunks (large blocks come
// from the heap and are reused), and a trim threshold that keeps freed memory
// for the next run. Returns whether the C library accepted the settings
// (false on a non-glibc build, where it does nothing).
bool keep_model_memory_in_heap();

// Returns the free memory of the heap and of the pool to the system
// (malloc_trim, and the pool's free pages). Call it after the engine and
// every tensor of its runs are released.
void release_model_memory();

// Returns the heap's free pages to the system (malloc_trim), leaving the
// pool as it is: for large blocks the program freed outside the engine's
// runs, which the trim threshold above would keep resident (the text of a
// large settings file, read or written).
void release_free_heap_memory();

}  // namespace ocr_engine
