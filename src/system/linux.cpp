// Linux's own: transparent huge pages and their size, pages mapped on request, and the
// memory that sysinfo(2), the memory cgroups and /proc/meminfo leave the process.
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <string_view>

#include "system/linux_limits.h"
#include "system/unix.h"

namespace ancestry::os {

namespace internal {

// The page size as the kernel handed it to the process: sysconf(3) would give the same, but
// its code, apart from the rest that a run calls, takes about 150 KiB more of the C library
// into memory.
uint64_t small_page_size() {
  return ::getauxval(AT_PAGESZ);
}

// The size of a transparent huge page, where the kernel has them. Read into a buffer of its
// own: the page sizes are read before any allocation can fail cleanly.
uint64_t huge_page_size(uint64_t small) {
  const int fd = ::open("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[32];
  const ssize_t n = ::read(fd, text, sizeof text);
  ::close(fd);
  if (n <= 0) return 0;
  const size_t length = static_cast<size_t>(n) - (text[n - 1] == '\n' ? 1 : 0);
  const uint64_t size = parse_bytes(std::string_view(text, length));
  const bool power_of_two = size != no_limit && (size & (size - 1)) == 0;
  return power_of_two && size > small ? size : 0;
}

void advise_huge(void* block, size_t bytes) {
  ::madvise(block, bytes, MADV_HUGEPAGE);  // advice only: a refusal is harmless
}

}  // namespace internal

bool map_now(void* block, size_t bytes) {
  assert(reinterpret_cast<uintptr_t>(block) % block_alignment(pages()) == 0);
#ifdef MADV_POPULATE_WRITE
  return bytes == 0 || ::madvise(block, bytes, MADV_POPULATE_WRITE) == 0;
#else
  (void)block;
  (void)bytes;
  return false;
#endif
}

memory_terms memory_available() {
  memory_terms limit = internal::resource_limits();
  limit.resident = memory_limit_under("");
  struct sysinfo info {};
  if (::sysinfo(&info) == 0) {
    limit.resident =
        std::min(limit.resident, (uint64_t{info.totalram} + info.totalswap) * info.mem_unit);
  }
  return limit;
}

}  // namespace ancestry::os
