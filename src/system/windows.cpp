// Windows: the C runtime's descriptors in their text mode, blocks from VirtualAlloc in large
// pages where the process may lock memory, and the memory that GlobalMemoryStatusEx and the
// process's job object leave it.
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <new>

#include "system.h"

namespace ancestry::os {

namespace internal {

// The allocation granularity of every Windows system: a reservation starts at a multiple of
// it, and what it leaves of its last 64 KiB no other reservation can take.
inline constexpr uint64_t allocation_granularity = uint64_t{1} << 16;

// Returns bytes rounded up to a multiple of unit, a power of two.
uint64_t round_up(uint64_t bytes, uint64_t unit) {
  return (bytes + unit - 1) & ~(unit - 1);
}

// Returns the count of one call of _read or _write, which take an unsigned int and return an
// int: size, or INT_MAX where it is larger.
unsigned chunk(size_t size) {
  return static_cast<unsigned>(std::min<size_t>(size, INT_MAX));
}

// Tells whether this process holds SeLockMemoryPrivilege, which large pages need, and has it
// enabled now. AdjustTokenPrivileges succeeds even where the token lacks the privilege, and
// says so only through GetLastError().
bool can_lock_pages() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    return false;
  }
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  const bool enabled =
      LookupPrivilegeValueW(nullptr, L"SeLockMemoryPrivilege", &privileges.Privileges[0].Luid) &&
      AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
      GetLastError() == ERROR_SUCCESS;
  CloseHandle(token);
  return enabled;
}

// Commits `bytes` bytes of small pages at an address aligned to `alignment`, a power of two.
// VirtualAlloc aligns to the allocation granularity; for more, a reservation of an alignment
// more shows where an aligned block fits, and is given back for the block to take that place
// (again where something else took it in between). Returns nullptr where memory is short.
void* commit_aligned(size_t bytes, size_t alignment) {
  constexpr DWORD commit = MEM_RESERVE | MEM_COMMIT;
  if (alignment <= allocation_granularity) {
    return VirtualAlloc(nullptr, bytes, commit, PAGE_READWRITE);
  }
  if (bytes > SIZE_MAX - alignment) return nullptr;
  for (int attempt = 0; attempt < 4; ++attempt) {
    void* const probe = VirtualAlloc(nullptr, bytes + alignment, MEM_RESERVE, PAGE_NOACCESS);
    if (probe == nullptr) return nullptr;
    VirtualFree(probe, 0, MEM_RELEASE);
    void* const at =
        reinterpret_cast<void*>(round_up(reinterpret_cast<uintptr_t>(probe), alignment));
    if (void* const block = VirtualAlloc(at, bytes, commit, PAGE_READWRITE)) return block;
  }
  return nullptr;
}

}  // namespace internal

// _read translates as the descriptor's mode says: standard input is in text mode, where
// CR LF is read as LF and a Ctrl-Z ends the input. Nothing interrupts it, and no descriptor
// of the C runtime is non-blocking.
read_result read_some(int fd, char* data, size_t size) {
  assert(size >= 1);
  const int n = ::_read(fd, data, internal::chunk(size));
  if (n < 0) return {0, errno};
  return {static_cast<size_t>(n), 0};
}

// _write in text mode writes each LF as CR LF and returns how many of data's bytes it took.
// It takes at least one or fails; one that took none is taken for a full device.
int write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const int n = ::_write(fd, data, internal::chunk(size));
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

// The reader's bytes are those of the text stream, not the file's (a CR LF was one byte, and
// a Ctrl-Z ended them), so the offset of the first one it did not take cannot be computed.
bool seek_back(int, uint64_t) {
  return false;
}

const page_sizes& pages() {
  static const page_sizes sizes = [] {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    page_sizes p;
    p.small = info.dwPageSize;
    const uint64_t large = internal::can_lock_pages() ? GetLargePageMinimum() : 0;
    p.huge = large > p.small && (large & (large - 1)) == 0 ? large : 0;
    return p;
  }();
  return sizes;
}

// The table and the stores are filled in a pass each over tens of megabytes or more: in
// large pages, which are mapped when allocated, they take no page fault and far fewer TLB
// misses where the fill reads rows at random.
void* allocate_block(size_t bytes) {
  const page_sizes& p = pages();
  const size_t size = bytes == 0 ? 1 : bytes;
  void* block = nullptr;
  if (p.huge != 0 && bytes >= p.huge) {
    block = VirtualAlloc(nullptr, static_cast<size_t>(internal::round_up(size, p.huge)),
                         MEM_RESERVE | MEM_COMMIT | MEM_LARGE_PAGES, PAGE_READWRITE);
  }
  // Small pages where there are no large ones, or none free in one run of physical memory.
  if (block == nullptr) {
    block = internal::commit_aligned(size, static_cast<size_t>(block_alignment(p)));
  }
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void free_block(void* block) noexcept {
  if (block != nullptr) VirtualFree(block, 0, MEM_RELEASE);
}

// Windows has no request that maps committed pages before their first writes but locking
// them (VirtualLock), which holds them in the working set until unlocked; large pages are
// mapped whole when allocated.
bool map_now(void* block, size_t) {
  assert(reinterpret_cast<uintptr_t>(block) % block_alignment(pages()) == 0);
  (void)block;
  return false;
}

// The committed pages: a block of at least a large page is a whole number of them, any
// other its small pages. VirtualAlloc keeps no header of its own in the block.
uint64_t block_resident(uint64_t bytes, const page_sizes& p) {
  const uint64_t size = bytes == 0 ? 1 : bytes;
  if (p.huge != 0 && bytes >= p.huge) return internal::round_up(size, p.huge);
  return internal::round_up(size, p.small);
}

// The reservation, to the allocation granularity (or the large page); and while an aligned
// place for a block of small pages is looked for, an alignment more.
uint64_t block_mapped(uint64_t bytes, const page_sizes& p) {
  const uint64_t size = bytes == 0 ? 1 : bytes;
  const uint64_t granularity = std::max(internal::allocation_granularity, p.small);
  const uint64_t alignment = block_alignment(p);
  return internal::round_up(size, granularity) + (alignment > granularity ? alignment : 0);
}

// The terms on Windows: resident is the machine's physical memory, as the pages a run writes
// are all in use at its peak; address_space is the user address space of the process; data,
// its private writable pages, is what Windows counts as committed: the commit that the
// system can still give (its physical memory and paging files, less what is committed), and
// the job's limits on commit.
memory_terms memory_available() {
  memory_terms limit = memory_limits();
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status)) {
    limit.resident = status.ullTotalPhys;
    limit.address_space = status.ullTotalVirtual;
    limit.data = std::min<uint64_t>(limit.data, status.ullAvailPageFile);
  }
  return limit;
}

// The job's limits on the commit of this process and of the whole job, where it runs in a
// job that sets them: both are counted in the data term, against the process's whole need.
memory_terms memory_limits() {
  memory_terms limit{no_limit, no_limit, no_limit};
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
  if (QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job,
                                nullptr)) {
    const DWORD flags = job.BasicLimitInformation.LimitFlags;
    if ((flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) != 0) {
      limit.data = std::min<uint64_t>(limit.data, job.ProcessMemoryLimit);
    }
    if ((flags & JOB_OBJECT_LIMIT_JOB_MEMORY) != 0) {
      limit.data = std::min<uint64_t>(limit.data, job.JobMemoryLimit);
    }
  }
  return limit;
}

}  // namespace ancestry::os
