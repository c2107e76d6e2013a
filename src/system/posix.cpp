// Any other POSIX system (macOS, the BSDs, or Linux built as one): no huge pages asked for
// and none mapped on request, no cgroups; the memory that the process may have is the
// machine's physical memory within its rlimits.
#include <sys/types.h>  // before sys/sysctl.h, which needs its types on the BSDs
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#if defined(__APPLE__) || defined(__FreeBSD__) || defined(__DragonFly__) || defined(__NetBSD__)
#include <sys/sysctl.h>
#endif
#if defined(__FreeBSD__)
#include <sys/mman.h>  // getpagesizes
#endif

#include "system/unix.h"

namespace ancestry::os {

namespace internal {

uint64_t small_page_size() {
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<uint64_t>(page) : 4096;
}

// FreeBSD promotes an aligned block to superpages by itself: its superpage size is the
// second of getpagesizes(3). Elsewhere blocks are kept to the small pages' alignment.
uint64_t huge_page_size(uint64_t small) {
#if defined(__FreeBSD__)
  size_t sizes[2] = {};
  if (::getpagesizes(sizes, 2) == 2 && sizes[1] > small) return sizes[1];
#else
  (void)small;
#endif
  return 0;
}

void advise_huge(void*, size_t) {}

// Returns the bytes of physical memory, or no_limit where the system does not say.
uint64_t physical_memory() {
#if defined(__APPLE__) || defined(__NetBSD__)
#if defined(__APPLE__)
  const char* const name = "hw.memsize";
#else
  const char* const name = "hw.physmem64";
#endif
  uint64_t bytes = 0;
  size_t size = sizeof bytes;
  if (::sysctlbyname(name, &bytes, &size, nullptr, 0) == 0 && size == sizeof bytes) return bytes;
  return no_limit;
#elif defined(__FreeBSD__) || defined(__DragonFly__)
  unsigned long bytes = 0;
  size_t size = sizeof bytes;
  if (::sysctlbyname("hw.physmem", &bytes, &size, nullptr, 0) == 0 && size == sizeof bytes) {
    return bytes;
  }
  return no_limit;
#elif defined(_SC_PHYS_PAGES)
  const long count = ::sysconf(_SC_PHYS_PAGES);
  if (count <= 0) return no_limit;
  return static_cast<uint64_t>(count) * pages().small;
#else
  return no_limit;
#endif
}

}  // namespace internal

bool map_now(void*, size_t) {
  return false;
}

memory_terms memory_available() {
  memory_terms limit = internal::resource_limits();
  limit.resident = internal::physical_memory();
  return limit;
}

}  // namespace ancestry::os
