#include "memory.h"

#include <sys/mman.h>

#include <cassert>
#include <cstdint>
#include <new>

namespace ancestry {

// The table and the stores are filled in a pass each over tens of megabytes or more:
// in 2 MiB pages they cost one page fault where 4 KiB pages cost 512, and far fewer
// TLB misses where the fill reads rows at random.
void* allocate_huge(size_t bytes) {
  using internal::huge_page;
  void* block = ::operator new (bytes == 0 ? 1 : bytes, std::align_val_t{huge_page});
#ifdef MADV_HUGEPAGE
  // Only the whole huge pages: a tail of 4 KiB pages keeps the block's memory to its size.
  const size_t whole = bytes / huge_page * huge_page;
  if (whole > 0) ::madvise(block, whole, MADV_HUGEPAGE);  // advice only: a refusal is harmless
#endif
  return block;
}

bool map_now(void* block, size_t bytes) {
  assert(reinterpret_cast<uintptr_t>(block) % internal::huge_page == 0);
#ifdef MADV_POPULATE_WRITE
  return bytes == 0 || ::madvise(block, bytes, MADV_POPULATE_WRITE) == 0;
#else
  (void)block;
  (void)bytes;
  return false;
#endif
}

}  // namespace ancestry
