// Tests of the blocks that hold the large arrays.
#include "memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace {

// Returns how many of the pages that [p, p + bytes) spans are resident, p page-aligned.
size_t resident_pages(void* p, size_t bytes) {
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in_core((bytes + page - 1) / page);
  EXPECT_EQ(::mincore(p, bytes, in_core.data()), 0);
  size_t resident = 0;
  for (unsigned char c : in_core) resident += c & 1;
  return resident;
}

TEST(map_now, leaves_every_page_of_the_block_mapped) {
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  for (size_t bytes : {size_t{1}, size_t{3} << 20, (size_t{5} << 20) + 12345}) {
    ancestry::huge_array<char> block = ancestry::make_huge_array<char>(bytes);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(block.get()) % ancestry::internal::huge_page, 0u);
    if (!ancestry::map_now(block.get(), bytes))
      GTEST_SKIP() << "the kernel maps no pages on request";
    EXPECT_EQ(resident_pages(block.get(), bytes), (bytes + page - 1) / page) << bytes << " bytes";
    block[bytes - 1] = 1;  // and writable
  }
}

}  // namespace
