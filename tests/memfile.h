// Anonymous in-memory files for feeding a run's input and catching its output.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace memfile {

// Returns a descriptor of a new anonymous file holding text, positioned at its start.
// Aborts when the file cannot be made: the caller has nothing to test without it.
inline int holding(const std::string& text) {
  const int fd = memfd_create("ancestry-test", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  if (lseek(fd, 0, SEEK_SET) != 0) std::abort();
  return fd;
}

// Returns everything the file fd holds, from its start, whatever its position.
inline std::string contents(int fd) {
  std::string out;
  char chunk[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, chunk, sizeof chunk, at);
    if (n < 0) std::abort();
    if (n == 0) break;
    out.append(chunk, static_cast<size_t>(n));
    at += n;
  }
  return out;
}

}  // namespace memfile
