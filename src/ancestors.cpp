#include "ancestors.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>

namespace ancestry {

namespace internal {

// Transparent huge pages for the table: 2 MiB alignment lets the kernel back it
// with huge pages, which saves most of the page faults and TLB misses of the fill.
inline constexpr size_t huge_page = size_t{2} << 20;

void table_deleter::operator()(int32_t* p) const noexcept {
  ::operator delete(p, std::align_val_t{huge_page});
}

bool write_all(int fd, const char* data, size_t size, int& error) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

inline void trace_line(trace_writer& out, int32_t r) {
  if (out.capacity - out.size < 16 && !flush(out)) return;
  char* p = out.buffer.get() + out.size;
  *p++ = 'D';
  *p++ = ' ';
  p = std::to_chars(p, p + 11, r).ptr;
  *p++ = '\n';
  out.size = static_cast<size_t>(p - out.buffer.get());
}

// Fills levels 1 .. 19 of row r, whose level 0 is set, for a node at depth d.
inline void fill_levels(int32_t* anc, int64_t r, int32_t d) {
  int32_t* const row = anc + levels * r;
  int j = 1;
  for (; j < levels && d >= (int32_t{1} << j); ++j) {
    // The ancestor named at level j-1 is higher up than r, so its row is complete.
    const int32_t up = row[j - 1];
    assert(0 < up && up < r);
    row[j] = anc[levels * int64_t{up} + j - 1];
  }
  for (; j < levels; ++j) row[j] = 0;
}

}  // namespace internal

int64_t table_rows(int32_t Q) {
  const int64_t rows = 2 * int64_t{Q} + 5;
  return rows < 1 ? 0 : rows;
}

table make_table(int64_t rows) {
  assert(rows >= 0);
  const size_t bytes = static_cast<size_t>(rows) * levels * sizeof(int32_t);
  // Rounded up to whole huge pages; nothing is zeroed, since the fill writes every entry.
  const size_t reserved = (bytes + internal::huge_page - 1) / internal::huge_page *
                          internal::huge_page;
  void* block = ::operator new(reserved == 0 ? internal::huge_page : reserved,
                               std::align_val_t{internal::huge_page});
#ifdef MADV_HUGEPAGE
  if (reserved > 0) ::madvise(block, reserved, MADV_HUGEPAGE);  // advice only: failure is fine
#endif
  table anc;
  anc.entry.reset(static_cast<int32_t*>(block));
  anc.rows = rows;
  return anc;
}

trace_writer make_trace_writer(int fd, size_t capacity) {
  assert(capacity >= 64);
  trace_writer out;
  out.fd = fd;
  out.buffer = std::make_unique_for_overwrite<char[]>(capacity);
  out.capacity = capacity;
  return out;
}

bool flush(trace_writer& out) {
  if (out.error == 0) internal::write_all(out.fd, out.buffer.get(), out.size, out.error);
  out.size = 0;
  return out.error == 0;
}

void fill_table(table& anc, dense_map& par, depth_store& depth, trace_writer* trace) {
  const int64_t rows = anc.rows;
  int32_t* const e = anc.entry.get();
  if (rows == 0) return;
  for (int j = 0; j < levels; ++j) e[j] = 0;
  for (int64_t r64 = 1; r64 < rows; ++r64) {
    if (trace && trace->error != 0) return;
    const auto r = static_cast<int32_t>(r64);
    e[levels * r64] = lookup_or_insert(par, r);
    if (trace) internal::trace_line(*trace, r);
    internal::fill_levels(e, r64, lookup(depth, r));
    if (trace) internal::trace_line(*trace, r);
  }
}

}  // namespace ancestry
