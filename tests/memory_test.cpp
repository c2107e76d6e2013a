// Tests of the blocks that hold the large arrays, and of the memory need's terms for them
// on systems of other page sizes.
#include "memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ancestors.h"
#include "run.h"
#include "system.h"

#if defined(__linux__)
#include <sys/mman.h>

#include <fstream>
#endif

#if defined(ANCESTRY_SYSTEM_WINDOWS)
#include <windows.h>

#include <utility>

#include "harness.h"
#endif

namespace {
namespace internal {

constexpr uint64_t kib = uint64_t{1} << 10;
constexpr uint64_t mib = uint64_t{1} << 20;

// Returns bytes rounded up to a multiple of unit, a power of two.
uint64_t round_up(uint64_t bytes, uint64_t unit) {
  return (bytes + unit - 1) / unit * unit;
}

// Returns the memory that a block of `bytes` bytes takes in pages of p: its small pages, but
// on Windows, where a block of at least a huge page is wholly in large pages, those.
uint64_t block_pages(uint64_t bytes, const ancestry::os::page_sizes& p) {
#if defined(ANCESTRY_SYSTEM_WINDOWS)
  if (p.huge != 0 && bytes >= p.huge) return round_up(bytes, p.huge);
#endif
  return round_up(bytes, p.small);
}

// The blocks of a run of count Q, in bytes: the table, the query list (none for no query)
// and the query entries.
std::vector<uint64_t> run_blocks(int32_t Q) {
  std::vector<uint64_t> blocks{ancestry::table_bytes(ancestry::table_rows(Q)),
                               ancestry::query_entries_bytes(Q)};
  if (Q > 0) blocks.push_back(ancestry::query_list_bytes(Q));
  return blocks;
}

#if defined(__linux__)
// Returns the field (in kB) of /proc/self/status, in bytes, or 0 where it is missing.
uint64_t status_bytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, field.size() + 1, field + ":") == 0) {
      return std::stoull(line.substr(field.size() + 1)) * kib;
    }
  }
  return 0;
}

// Returns how many of the pages that [p, p + bytes) spans are resident, p page-aligned.
size_t resident_pages(void* p, size_t bytes) {
  const uint64_t page = ancestry::os::pages().small;
  std::vector<unsigned char> in_core((bytes + page - 1) / page);
  EXPECT_EQ(::mincore(p, bytes, in_core.data()), 0);
  size_t resident = 0;
  for (unsigned char c : in_core) resident += c & 1;
  return resident;
}
#endif

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

}  // namespace internal

using internal::kib;
using internal::mib;

TEST(pages, are_powers_of_two_and_a_huge_page_is_larger) {
  const ancestry::os::page_sizes& p = ancestry::os::pages();
  EXPECT_GE(p.small, 4 * kib);
  EXPECT_EQ(p.small & (p.small - 1), 0u) << p.small;
  EXPECT_EQ(p.huge & (p.huge - 1), 0u) << p.huge;
  if (p.huge != 0) {
    EXPECT_GT(p.huge, p.small);
  }
#if defined(ANCESTRY_SYSTEM_LINUX)
  // Linux's huge page is that of its transparent huge pages, where it has them.
  std::ifstream thp("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size");
  uint64_t size = 0;
  if (thp >> size) {
    EXPECT_EQ(p.huge, size);
  }
#endif
}

TEST(blocks, are_aligned_to_the_huge_page_and_writable) {
  const uint64_t alignment = ancestry::os::block_alignment(ancestry::os::pages());
  for (size_t bytes : {size_t{0}, size_t{1}, size_t{3} << 20, (size_t{5} << 20) + 12345}) {
    ancestry::huge_array<char> block = ancestry::make_huge_array<char>(bytes);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(block.get()) % alignment, 0u) << bytes << " bytes";
    if (bytes > 1) {
      block[0] = 1;
      block[bytes - 1] = 2;
      EXPECT_EQ(block[0] + block[bytes - 1], 3);
    }
  }
}

#if defined(__linux__)
// A block takes no more address space and, once written, no more resident memory than the
// need counts for it.
TEST(blocks, take_no_more_than_their_terms_of_the_need) {
#ifdef ANCESTRY_EMULATOR
  GTEST_SKIP() << "the emulator's own mappings hide the block's";
#endif
  if (internal::sanitized) GTEST_SKIP() << "the sanitizers' allocator maps blocks its own way";
  const ancestry::os::page_sizes& p = ancestry::os::pages();
  for (size_t bytes : {size_t{64} << 20, (size_t{37} << 20) + 12345}) {
    const uint64_t mapped_before = internal::status_bytes("VmSize");
    const uint64_t resident_before = internal::status_bytes("VmRSS");
    ancestry::huge_array<char> block = ancestry::make_huge_array<char>(bytes);
    const uint64_t mapped = internal::status_bytes("VmSize") - mapped_before;
    for (size_t i = 0; i < bytes; i += 4096) block[i] = 1;
    const uint64_t resident = internal::status_bytes("VmRSS") - resident_before;
    EXPECT_LE(mapped, ancestry::os::block_mapped(bytes, p)) << bytes << " bytes";
    EXPECT_GE(mapped, bytes) << bytes << " bytes";
    EXPECT_LE(resident, ancestry::os::block_resident(bytes, p)) << bytes << " bytes";
  }
}

TEST(map_now, leaves_every_page_of_the_block_mapped) {
#ifdef ANCESTRY_EMULATOR
  GTEST_SKIP() << "the emulator maps no pages on request";
#endif
  const uint64_t page = ancestry::os::pages().small;
  for (size_t bytes : {size_t{1}, size_t{3} << 20, (size_t{5} << 20) + 12345}) {
    ancestry::huge_array<char> block = ancestry::make_huge_array<char>(bytes);
    if (!ancestry::os::map_now(block.get(), bytes)) {
      GTEST_SKIP() << "the kernel maps no pages on request";
    }
    EXPECT_EQ(internal::resident_pages(block.get(), bytes), (bytes + page - 1) / page)
        << bytes << " bytes";
    block[bytes - 1] = 1;  // and writable
  }
}
#endif

#if defined(ANCESTRY_SYSTEM_WINDOWS)
// The small page is the system's, and the huge page is the large page where the process may
// lock pages in memory, else none.
TEST(pages, are_the_systems_on_windows) {
  const ancestry::os::page_sizes& p = ancestry::os::pages();
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  EXPECT_EQ(p.small, info.dwPageSize);
  if (p.huge != 0) {
    EXPECT_EQ(p.huge, GetLargePageMinimum());
  }
}

// A block takes no more committed memory and no more address space than the need counts
// for it (its committed pages, and its reservation to the allocation granularity), and
// giving it back frees its whole reservation.
TEST(blocks, take_no_more_than_their_terms_of_the_need) {
  const ancestry::os::page_sizes& p = ancestry::os::pages();
  for (size_t bytes : {size_t{1}, size_t{64} << 20, (size_t{37} << 20) + 12345}) {
    ancestry::huge_array<char> block = ancestry::make_huge_array<char>(bytes);
    for (size_t i = 0; i < bytes; i += 4096) block[i] = 1;
    char* const base = block.get();
    MEMORY_BASIC_INFORMATION region{};
    ASSERT_EQ(sizeof region, VirtualQuery(base, &region, sizeof region));
    EXPECT_EQ(region.AllocationBase, base) << bytes << " bytes";
    EXPECT_EQ(region.State, static_cast<DWORD>(MEM_COMMIT)) << bytes << " bytes";
    EXPECT_GE(region.RegionSize, bytes) << bytes << " bytes";
    EXPECT_LE(region.RegionSize, ancestry::os::block_resident(bytes, p)) << bytes << " bytes";
    uint64_t reserved = 0;
    for (char* at = base;
         VirtualQuery(at, &region, sizeof region) == sizeof region && region.AllocationBase == base;
         at += region.RegionSize) {
      reserved += region.RegionSize;
    }
    EXPECT_LE(internal::round_up(reserved, 64 * kib), ancestry::os::block_mapped(bytes, p))
        << bytes << " bytes";
    block.reset();
    ASSERT_EQ(sizeof region, VirtualQuery(base, &region, sizeof region));
    EXPECT_EQ(region.State, static_cast<DWORD>(MEM_FREE)) << bytes << " bytes";
  }
}

// The terms come from GlobalMemoryStatusEx: the physical memory, the user address space,
// and the commit still to be had, which is within the commit limit.
TEST(memory_available, are_the_systems_memory_on_windows) {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  ASSERT_TRUE(GlobalMemoryStatusEx(&status));
  const ancestry::os::memory_terms available = ancestry::os::memory_available();
  EXPECT_EQ(available.resident, status.ullTotalPhys);
  EXPECT_EQ(available.address_space, status.ullTotalVirtual);
  EXPECT_GT(available.data, 0u);
  EXPECT_LE(available.data, status.ullTotalPageFile);
}

// In a job that limits the commit of each process and of the job, those are the limits on
// data, and a count whose need is over them is refused before any work.
TEST(memory_limits, are_the_jobs_limits_on_commit) {
  constexpr uint64_t process_limit = uint64_t{3} << 30, job_limit = uint64_t{5} << 30;
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  ASSERT_NE(job, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_JOB_MEMORY;
  limits.ProcessMemoryLimit = process_limit;
  limits.JobMemoryLimit = job_limit;
  ASSERT_TRUE(
      SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION kept{};
  ASSERT_TRUE(QueryInformationJobObject(job, JobObjectExtendedLimitInformation, &kept, sizeof kept,
                                        nullptr));
  if ((kept.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) == 0) {
    CloseHandle(job);
    GTEST_SKIP() << "this system keeps no memory limits of a job (wine sets none)";
  }
  // The process stays in the job, and under its limits, until it exits.
  ASSERT_TRUE(AssignProcessToJobObject(job, GetCurrentProcess()));
  CloseHandle(job);
  EXPECT_EQ(ancestry::os::memory_limits().data, process_limit);
  EXPECT_EQ(ancestry::os::memory_limits().resident, ancestry::os::no_limit);
  EXPECT_LE(ancestry::os::memory_available().data, process_limit);
  // 20 million queries need 3.2 GB for the table alone; 1000 need about 10 MiB.
  for (const auto& [input, status] : {std::pair{"20000000", 1}, std::pair{"1000", 0}}) {
    ancestry::run_state s;
    const int in = harness::holding(input);
    EXPECT_EQ(status, ancestry::run(s, in, -1)) << input;
    harness::close(in);
  }
}
#endif

// The need counts each block in the pages of the system it runs on: on a system of larger
// pages each block rounds up to more, and each is aligned to the huge page.
TEST(bytes_needed, follows_the_page_sizes) {
  const ancestry::os::page_sizes systems[] = {
      {4 * kib, 2 * mib}, {16 * kib, 32 * mib}, {64 * kib, 512 * mib}, {4 * kib, 0}};
  for (const ancestry::os::page_sizes& p : systems) {
    const uint64_t alignment = ancestry::os::block_alignment(p);
    for (int32_t Q : {0, 1, 1000, 1000000, 30000000}) {
      const ancestry::memory_need need = ancestry::bytes_needed(Q, {}, p);
      uint64_t pages = 0, aligned = 0;
      for (uint64_t bytes : internal::run_blocks(Q)) {
        pages += internal::block_pages(bytes, p);
        aligned += internal::round_up(bytes == 0 ? 1 : bytes, alignment);
      }
      const std::string system = "pages " + std::to_string(p.small) + " and " +
                                 std::to_string(p.huge) + ", count " + std::to_string(Q);
      EXPECT_GE(need.resident, pages) << system;
      EXPECT_GE(need.address_space, aligned) << system;
      EXPECT_GE(need.data, aligned) << system;
      // Beside the blocks' pages: the program's own, the buffers and a few pages a block.
      EXPECT_LE(need.resident,
                pages + ancestry::fill_buffer_resident(Q, p.small) + 8 * mib + 12 * p.small)
          << system;
      EXPECT_LE(need.address_space,
                aligned + ancestry::fill_buffer_bytes(Q) + 12 * mib + 4 * alignment)
          << system;
    }
  }
}

}  // namespace
