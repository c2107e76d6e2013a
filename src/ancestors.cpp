#include "ancestors.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cerrno>
#include <cstring>

namespace ancestry {

namespace internal {

// Tuning: the pairs of rows filled together, level by level. Their reads of other rows
// are independent within a level, so their cache misses overlap.
inline constexpr int32_t group_pairs = 32;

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

// Turns the line "D <r>\n" into "D <r+1>\n".
inline void count_up(trace_writer& out) {
  size_t i = out.line_size - 2;  // the last digit
  for (; i >= 2 && out.line[i] == '9'; --i) out.line[i] = '0';
  if (i >= 2) {
    ++out.line[i];
    return;
  }
  // All nines: one digit more, "10...0".
  out.line[2] = '1';
  out.line[out.line_size - 1] = '0';
  out.line[out.line_size++] = '\n';
}

// Returns the levels above 0 that the depth gate opens for a node at depth d: level j is
// its ancestor 2^j up where 2^j <= d, and 0 otherwise.
inline int level_count(int32_t d) {
  assert(d >= 0);
  return d < 2
             ? 0
             : std::min(levels - 1, static_cast<int>(std::bit_width(static_cast<uint32_t>(d))) - 1);
}

// Sets row r, a node at depth 1 or one past the nodes, whose only level is level 0.
inline void fill_shallow_row(int32_t* e, tree_stores& t, int32_t r) {
  int32_t* const row = e + levels * int64_t{r};
  row[0] = lookup_par(t, r);
  [[maybe_unused]] const int32_t d = lookup_depth(t, r);
  assert(level_count(d) == 0);
  std::fill(row + 1, row + levels, 0);
}

// Fills the rows of queries k0 .. k1-1 (rows 2k+4 and 2k+5 of query k, which share the
// parent and the depth, so the same row), every one at level j before any at level j+1.
// Level j of a row reads level j-1 of the row that its level j-1 names, an ancestor: a row
// above the group, complete, or a row of the group, whose level j-1 is done. Each read's
// row is prefetched one level ahead; the level-1 rows of the next group, named by the
// query list, one group ahead.
inline void fill_group(int32_t* e, const tree_stores& t, int32_t k0, int32_t k1) {
  assert(0 <= k0 && k0 < k1 && k1 - k0 <= group_pairs);
  const int32_t n = query_count(t);
  int32_t* rows[group_pairs];  // the first row of each query's pair
  int top[group_pairs];        // its highest level
  int active[group_pairs];     // the queries whose rows still have a level to fill
  int live = 0;
  for (int32_t k = k0; k < k1; ++k) {
    const int i = k - k0;
    rows[i] = e + levels * (2 * int64_t{k} + 4);
    rows[i][0] = t.par[static_cast<size_t>(k)];
    std::fill(rows[i] + 1, rows[i] + 2 * levels, 0);
    rows[i][levels] = rows[i][0];
    top[i] = level_count(t.depth[static_cast<size_t>(k)]);
    active[live] = i;
    live += top[i] > 0;
    if (const int32_t next = k + group_pairs;
        next < n && level_count(t.depth[static_cast<size_t>(next)]) > 0) {
      __builtin_prefetch(e + levels * int64_t{t.par[static_cast<size_t>(next)]});
    }
  }
  for (int j = 1; live > 0; ++j) {
    int still = 0;
    for (int a = 0; a < live; ++a) {
      const int i = active[a];
      const int32_t up = e[levels * int64_t{rows[i][j - 1]} + j - 1];
      rows[i][j] = up;
      rows[i][levels + j] = up;
      // Where level j+1 is open, up names the row it reads: up is 2^j steps up, a node.
      __builtin_prefetch(e + levels * int64_t{top[i] > j ? up : 0} + j);
      active[still] = i;
      still += top[i] > j;
    }
    live = still;
  }
}

}  // namespace internal

int64_t table_rows(int32_t Q) {
  const int64_t rows = 2 * int64_t{Q} + 5;
  return rows < 1 ? 0 : rows;
}

table make_table(int64_t rows) {
  assert(rows >= 0);
  table anc;
  const uint64_t bytes = table_bytes(rows);
  anc.entry = make_huge_array<int32_t>(bytes / sizeof(int32_t));
  anc.rows = rows;
  // Mapped in one request rather than by the fill's first writes, one fault at a time.
  map_now(anc.entry.get(), bytes);
  return anc;
}

trace_writer make_trace_writer(int fd, size_t capacity) {
  assert(capacity >= 64);
  trace_writer out;
  out.fd = fd;
  out.buffer = std::make_unique_for_overwrite<char[]>(capacity);
  out.capacity = capacity;
  std::memcpy(out.line, "D 1\n", 4);
  out.line_size = 4;
  return out;
}

void trace_rows(trace_writer& out, int64_t count) {
  for (; count > 0 && out.error == 0; --count) {
    // Each line is copied as its whole 16-byte array, the next one over its tail: a
    // fixed-size copy is a few moves where one of the line's own length is a call.
    if (out.capacity - out.size < 2 * out.line_size + sizeof out.line && !flush(out)) return;
    char* const p = out.buffer.get() + out.size;
    std::memcpy(p, out.line, sizeof out.line);
    std::memcpy(p + out.line_size, out.line, sizeof out.line);
    out.size += 2 * out.line_size;
    internal::count_up(out);
  }
}

bool flush(trace_writer& out) {
  if (out.error == 0) internal::write_all(out.fd, out.buffer.get(), out.size, out.error);
  out.size = 0;
  return out.error == 0;
}

void fill_table(table& anc, tree_stores& t, trace_writer* trace) {
  const int64_t rows = anc.rows;
  if (rows == 0) return;
  int32_t* const e = anc.entry.get();
  std::fill(e, e + levels, 0);
  const int64_t shallow = std::min<int64_t>(rows, 4);  // rows 1 .. 3 are at depth 1
  for (int64_t r = 1; r < shallow; ++r) internal::fill_shallow_row(e, t, static_cast<int32_t>(r));
  if (trace) trace_rows(*trace, shallow - 1);
  const int32_t n = query_count(t);
  assert(rows == 2 * int64_t{n} + 5 || (n == 0 && rows <= 3));
  for (int32_t k0 = 0; k0 < n; k0 += internal::group_pairs) {
    if (trace && trace->error != 0) return;
    const int32_t k1 = std::min(n, k0 + internal::group_pairs);
    internal::fill_group(e, t, k0, k1);
    if (trace) trace_rows(*trace, 2 * int64_t{k1 - k0});
  }
  if (rows > 4) {
    internal::fill_shallow_row(e, t, static_cast<int32_t>(rows - 1));  // one past the nodes
    if (trace) trace_rows(*trace, 1);
  }
}

}  // namespace ancestry
