#include "ocr_engine/allocator.h"

#include <cstddef>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ocr_engine {

bool keep_model_memory_in_heap() {
  static const bool applied = [] {
#if defined(__GLIBC__)
    // mallopt returns 1 on success. Setting any of these also stops glibc's
    // own adjustment of the thresholds, so they stay as set here.
    bool ok = mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024) == 1;
    ok = mallopt(M_MMAP_MAX, 0) == 1 && ok;
    ok = mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024) == 1 && ok;
    return ok;
#else
    return false;
#endif
  }();
  return applied;
}

void release_model_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace ocr_engine
