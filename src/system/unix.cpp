// The calls that every Unix system has: read(2), write(2), poll(2) and lseek(2) on
// descriptors, getrlimit(2), and blocks from the C++ aligned operator new.
#include "system/unix.h"

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace ancestry::os {

namespace internal {

// Tells whether errno value `error` means only that a non-blocking descriptor is not ready
// yet. Its mode is the parent's to set and is left as it is.
bool would_block(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

// Waits until fd is ready for `events` (POLLIN or POLLOUT) or poll(2) reports an error, a
// hang-up or an invalid descriptor, retrying when a signal interrupts; the caller then
// retries its read or write, which reports the end or the error itself. Returns 0, or the
// errno of a failed poll(2).
int wait_ready(int fd, short events) {
  pollfd entry{fd, events, 0};
  while (::poll(&entry, 1, -1) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Returns bytes rounded up to a multiple of unit, a power of two.
uint64_t round_up(uint64_t bytes, uint64_t unit) {
  return (bytes + unit - 1) & ~(unit - 1);
}

uint64_t soft_limit(int resource) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return no_limit;
  return limit.rlim_cur;
}

memory_terms resource_limits() {
  return {no_limit, soft_limit(RLIMIT_AS), soft_limit(RLIMIT_DATA)};
}

}  // namespace internal

read_result read_some(int fd, char* data, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    if (n >= 0) return {static_cast<size_t>(n), 0};
    if (errno == EINTR) continue;
    const int error = internal::would_block(errno) ? internal::wait_ready(fd, POLLIN) : errno;
    if (error != 0) return {0, error};
  }
}

int write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = internal::would_block(errno) ? internal::wait_ready(fd, POLLOUT) : errno;
      if (error != 0) return error;
      continue;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

bool seek_back(int fd, uint64_t bytes) {
  return ::lseek(fd, -static_cast<off_t>(bytes), SEEK_CUR) >= 0;
}

const page_sizes& pages() {
  static const page_sizes sizes = [] {
    page_sizes p;
    p.small = internal::small_page_size();
    p.huge = internal::huge_page_size(p.small);
    return p;
  }();
  return sizes;
}

// The table and the stores are filled in a pass each over tens of megabytes or more: in
// huge pages they cost one page fault where small pages cost hundreds, and far fewer TLB
// misses where the fill reads rows at random.
void* allocate_block(size_t bytes) {
  const page_sizes& p = pages();
  const auto alignment = static_cast<size_t>(block_alignment(p));
  void* const block = ::operator new (bytes == 0 ? 1 : bytes, std::align_val_t{alignment});
  // Only the whole huge pages: a tail of small pages keeps the block's memory to its size.
  if (p.huge != 0 && bytes >= p.huge) {
    internal::advise_huge(block, static_cast<size_t>(bytes / p.huge * p.huge));
  }
  return block;
}

void free_block(void* block) noexcept {
  ::operator delete (block, std::align_val_t{static_cast<size_t>(block_alignment(pages()))});
}

// The block's pages, and the two that the allocator's headers take (at the start of its
// mapping and just before the block).
uint64_t block_resident(uint64_t bytes, const page_sizes& p) {
  return internal::round_up(bytes, p.small) + 2 * p.small;
}

// An aligned allocation takes a size rounded up to its alignment, and the allocator maps
// that with an alignment more, to align the block within the mapping, and a page for its
// header.
uint64_t block_mapped(uint64_t bytes, const page_sizes& p) {
  const uint64_t alignment = block_alignment(p);
  return internal::round_up(bytes == 0 ? 1 : bytes, alignment) + alignment + p.small;
}

memory_terms memory_limits() {
  return internal::resource_limits();
}

}  // namespace ancestry::os
