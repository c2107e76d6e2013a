#include "short_reads.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace fuzz {

namespace internal {

int chosen_fd = -1;
uint8_t pattern = 0;
uint32_t state = 1;

// Returns the next number of a xorshift sequence: cheap, and the same on every replay.
uint32_t next() {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

}  // namespace internal

void short_reads(int fd, uint8_t seed) {
  internal::chosen_fd = fd;
  internal::pattern = seed;
  internal::state = 0x9e3779b9u ^ seed;
}

}  // namespace fuzz

// Replaces the C library's read(2) for the whole process (the sanitizer runtimes
// declare their own wrapper weak for this). Descriptors other than the chosen one go
// straight to the system call.
extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  using namespace fuzz::internal;
  if (fd == chosen_fd && pattern != 0 && count > 0) {
    const uint32_t r = next();
    if ((pattern & 0x80) && r % 5 == 0) {
      errno = EINTR;
      return -1;
    }
    count = std::min<size_t>(count, 1 + (r >> 8) % (1 + pattern % 64u));
  }
  return syscall(SYS_read, fd, buffer, count);
}
