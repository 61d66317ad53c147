#include "ocr_engine/allocator.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ocr_engine {
namespace {

constexpr std::size_t kGranule = 4096;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// The pool makes its reservation usable in steps of this size.
constexpr std::size_t kCommitStep = std::size_t{64} << 20;
// The process's reservation: address space only, far above any run's need.
constexpr std::size_t kProcessReservation = std::size_t{64} << 30;
constexpr std::size_t kSmallestReservation = std::size_t{1} << 30;

constexpr std::size_t round_up(std::size_t value, std::size_t step) { return (value + step - 1) / step * step; }

}  // namespace

ModelMemoryPool::ModelMemoryPool(std::size_t reserve_bytes) {
  reserve_bytes = round_up(reserve_bytes, kHugePage);
  if (reserve_bytes == 0) return;
  // One huge page more than asked, so that the pool can start on a huge-page
  // boundary; the parts before and after are given back.
  const std::size_t mapped = reserve_bytes + kHugePage;
  void* made = ::mmap(nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (made == MAP_FAILED) return;
  char* start = static_cast<char*>(made);
  char* base = start + (kHugePage - reinterpret_cast<std::uintptr_t>(start) % kHugePage) % kHugePage;
  if (base > start) ::munmap(start, static_cast<std::size_t>(base - start));
  if (char* end = base + reserve_bytes; end < start + mapped) ::munmap(end, static_cast<std::size_t>(start + mapped - end));
  base_ = base;
  reserved_ = reserve_bytes;
  // Large blocks in huge pages: a fault maps 2 MiB at once, and the runs'
  // passes over their tensors miss the TLB far less. Only a hint; without
  // transparent huge pages it does nothing.
  ::madvise(base_, reserved_, MADV_HUGEPAGE);
}

ModelMemoryPool::~ModelMemoryPool() {
  if (base_ != nullptr) ::munmap(base_, reserved_);
}

bool ModelMemoryPool::owns(const void* block) const {
  const char* p = static_cast<const char*>(block);
  return base_ != nullptr && p >= base_ && p < base_ + reserved_;
}

bool ModelMemoryPool::commit_to(std::size_t end) {
  if (end <= committed_) return true;
  const std::size_t target = std::min(reserved_, round_up(end, kCommitStep));
  if (::mprotect(base_ + committed_, target - committed_, PROT_READ | PROT_WRITE) != 0) return false;
  committed_ = target;
  return true;
}

void* ModelMemoryPool::allocate(std::size_t size) {
  if (size == 0 || base_ == nullptr || size > reserved_) return nullptr;
  const std::size_t need = round_up(size, kGranule);
  std::lock_guard guard(lock_);
  // The smallest free block that holds it, split when it is larger.
  if (auto fit = free_by_size_.lower_bound({need, 0}); fit != free_by_size_.end()) {
    const auto [chunk_size, offset] = *fit;
    free_by_size_.erase(fit);
    auto& chunk = chunks_[offset];
    chunk = {need, false};
    if (chunk_size > need) {
      chunks_[offset + need] = {chunk_size - need, true};
      free_by_size_.insert({chunk_size - need, offset + need});
    }
    in_use_ += need;
    ++handed_out_;
    return base_ + offset;
  }
  // None does: the free block at the end grows (its pages are already
  // there), else a block is added at the end.
  std::size_t offset = extent_;
  auto last = chunks_.empty() ? chunks_.end() : std::prev(chunks_.end());
  const bool grow_last = last != chunks_.end() && last->second.second;
  if (grow_last) offset = last->first;
  if (need > reserved_ - offset || !commit_to(offset + need)) return nullptr;
  if (grow_last) {
    free_by_size_.erase({last->second.first, offset});
    last->second = {need, false};
  } else {
    chunks_[offset] = {need, false};
  }
  extent_ = offset + need;
  in_use_ += need;
  ++handed_out_;
  return base_ + offset;
}

bool ModelMemoryPool::deallocate(void* block) {
  if (!owns(block)) return false;
  const std::size_t offset = static_cast<std::size_t>(static_cast<char*>(block) - base_);
  std::lock_guard guard(lock_);
  auto it = chunks_.find(offset);
  if (it == chunks_.end() || it->second.second) return true;  // not a live block: nothing to free
  in_use_ -= it->second.first;
  free_chunk(offset, it->second.first);
  return true;
}

// Marks the live chunk at `offset` free and merges it with free neighbours.
void ModelMemoryPool::free_chunk(std::size_t offset, std::size_t size) {
  auto it = chunks_.find(offset);
  if (auto next = std::next(it); next != chunks_.end() && next->second.second) {
    size += next->second.first;
    free_by_size_.erase({next->second.first, next->first});
    chunks_.erase(next);
  }
  if (it != chunks_.begin()) {
    if (auto before = std::prev(it); before->second.second) {
      free_by_size_.erase({before->second.first, before->first});
      offset = before->first;
      size += before->second.first;
      chunks_.erase(it);
      it = before;
    }
  }
  it->second = {size, true};
  free_by_size_.insert({size, offset});
}

void ModelMemoryPool::release_free_pages() {
  std::lock_guard guard(lock_);
  for (const auto& [size, offset] : free_by_size_) ::madvise(base_ + offset, size, MADV_DONTNEED);
}

ModelMemoryPool::Stats ModelMemoryPool::stats() const {
  std::lock_guard guard(lock_);
  return {in_use_, extent_, free_by_size_.size(), handed_out_};
}

ModelMemoryPool& model_memory_pool() {
  // Never destroyed: runtime sessions may free their blocks at any time.
  static ModelMemoryPool* pool = [] {
    for (std::size_t size = kProcessReservation; size >= kSmallestReservation; size /= 4) {
      auto* made = new ModelMemoryPool(size);
      if (made->reserved() != 0) return made;
      delete made;
    }
    return new ModelMemoryPool(0);
  }();
  return *pool;
}

void* allocate_model_memory(std::size_t size) {
  if (size == 0) return nullptr;
  if (size >= kPooledBlockMin) {
    if (void* block = model_memory_pool().allocate(size)) return block;
  }
  if (size > std::numeric_limits<std::size_t>::max() - 63) return nullptr;
  return std::aligned_alloc(64, round_up(size, 64));
}

void free_model_memory(void* block) {
  if (block == nullptr) return;
  if (model_memory_pool().deallocate(block)) return;
  std::free(block);
}

bool keep_model_memory_in_heap() {
  static const bool applied = [] {
#if defined(__GLIBC__)
    // mallopt returns 1 on success. Setting any of these also stops glibc's
    // own adjustment of the thresholds, so they stay as set here. One arena:
    // a thread arena's heaps hold at most 64 MiB each, so a model run on a
    // worker thread would still get its large blocks as fresh mappings; the
    // main heap has no such bound.
    bool ok = mallopt(M_ARENA_MAX, 1) == 1;
    ok = mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024) == 1 && ok;
    ok = mallopt(M_MMAP_MAX, 0) == 1 && ok;
    ok = mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max()) == 1 && ok;
    return ok;
#else
    return false;
#endif
  }();
  return applied;
}

void release_model_memory() {
  model_memory_pool().release_free_pages();
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void release_free_heap_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace ocr_engine
