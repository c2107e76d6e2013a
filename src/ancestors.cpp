#include "ancestors.h"

#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace ancestry {

namespace internal {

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

// Writes "D <r>\n" at p and returns the end of it.
inline char* format_line(char* p, int32_t r) {
  *p++ = 'D';
  *p++ = ' ';
  p = std::to_chars(p, p + 11, r).ptr;
  *p++ = '\n';
  return p;
}

inline void trace_line(trace_writer& out, int32_t r) {
  if (out.capacity - out.size < 16 && !flush(out)) return;
  char* const line = out.buffer.get() + out.size;
  out.size += static_cast<size_t>(format_line(line, r) - line);
}

// Writes the four trace lines of the pair of rows r and r+1, r even.
inline void trace_pair(trace_writer& out, int32_t r) {
  assert(r % 2 == 0);
  if (out.capacity - out.size < 64 && !flush(out)) return;
  char line[16] = {};
  const auto size = static_cast<size_t>(format_line(line, r) - line);
  assert(3 * size + sizeof line <= 64);
  // Copies of the whole 16 bytes, each overwriting the tail of the one before, are a
  // few moves where copies of the line's own length are a library call each; at 10^6
  // random queries those calls were 7-8% of the run's time.
  char* const p = out.buffer.get() + out.size;
  std::memcpy(p, line, sizeof line);
  std::memcpy(p + size, line, sizeof line);
  line[size - 2] += 1;  // r is even, so r+1 differs in its last digit alone
  std::memcpy(p + 2 * size, line, sizeof line);
  std::memcpy(p + 3 * size, line, sizeof line);
  out.size += 4 * size;
}

// In a deep, chain-like tree the rows that one level of successive pairs reads follow
// each other two rows apart, far behind in the table, and the prefetch of the pairs
// ahead below reaches levels 3 and 4 alone. Where a level's row is two on from the
// previous pair's, the row that many pairs later will read at that level is prefetched.
// On a chain of 2*10^6 nodes (table pages already mapped) this took the fill from
// 0.24-0.38 s to 0.14-0.16 s.
inline constexpr int32_t stride_rows = 64;

// Sets levels 1 .. 19 of `row`, row r being built (level 0 set, the rest 0), for a node
// at depth d whose record is `own`. At a depth of 8 or more r is the first row of a
// query's pair, and the rows before it are filled in anc. The row is built apart and
// copied in whole, because zeroing the levels left over in place compiled to a string
// store: at 10^6 random queries (pages mapped) the fill took 0.062-0.071 s that way and
// 0.052-0.061 s this way.
inline void fill_levels(int32_t* row, const int32_t* anc, const node_pair* pairs,
                        const node_pair& own, int64_t r, int32_t d) {
  // The growth recorded the ancestors 2 and 4 up, 0 where the node is not that deep.
  row[1] = own.up2;
  row[2] = own.up4;
  if (d < 8) return;
  assert(r >= 4);
  // The ancestor 4 up is at depth 4 or more, so its own up4 is the ancestor 8 up.
  int32_t up = pair_of_node(pairs, row[2]).up4;  // in a register: each level waits on the last
  row[3] = up;
  const int32_t* const before = anc + levels * (r - 2);  // the previous pair's row
  for (int j = 4; j < levels && d >= (int32_t{1} << j); ++j) {
    // The ancestor named at level j-1 is higher up than r, so its row is complete.
    assert(0 < up && up < r);
    if (up - 2 == before[j - 1] && int64_t{up} + stride_rows < r) {
      __builtin_prefetch(anc + levels * int64_t{up + stride_rows} + j - 1);
    }
    up = anc[levels * int64_t{up} + j - 1];
    row[j] = up;
  }
}

// In a random tree the entries that levels 3 and 4 of a row read lie anywhere in arrays
// far larger than the caches, and level 4's row is named by level 3, so their cache
// misses would come one after another. Instead each pair's are prefetched in two stages:
// 2 * pair_gap pairs ahead, the record whose up4 its level 3 reads; pair_gap pairs ahead,
// by then cached, that up4 names the ancestor 8 up, whose row level 4 reads, fetched
// once that row is filled (else it is a near ancestor, likely still cached). So the
// misses of many pairs overlap. On a random tree of 2*10^7 nodes (table pages already
// mapped) the fill took 1.0-1.5 s without it and 0.74-0.87 s with it. Deeper levels are
// left to the stride prefetch above: a random tree rarely reaches them, and further
// stages cost more than they save (four: 0.83-0.90 s there, and 0.153-0.155 s against
// 0.141-0.149 s on a chain of 2*10^6 nodes).
inline constexpr int64_t pair_gap = 16;

// Returns the record of the ancestor 4 up from row x, a pair's first row at a depth of 8
// or more: its up4 is the ancestor 8 up from x.
inline const node_pair& up8_record(const node_pair* pairs, int64_t x) {
  return pair_of_node(pairs, pairs[x >> 1].up4);
}

}  // namespace internal

int64_t table_rows(int32_t Q) {
  const int64_t rows = 2 * int64_t{Q} + 5;
  return rows < 1 ? 0 : rows;
}

table make_table(int64_t rows) {
  assert(rows >= 0);
  table anc;
  // Not zeroed: the fill writes every entry once.
  anc.entry = make_huge_array<int32_t>(static_cast<size_t>(rows) * levels);
  anc.rows = rows;
  return anc;
}

bool map_table(table& anc) {
  return map_now(anc.entry.get(), static_cast<size_t>(anc.rows) * levels * sizeof(int32_t));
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

void fill_table(table& anc, parent_store& par, depth_store& depth, trace_writer* trace) {
  const int64_t rows = anc.rows;
  int32_t* const e = anc.entry.get();
  if (rows == 0) return;
  const node_pair* const pairs = depth.pairs;
  assert(pairs == par.pairs);
  for (int j = 0; j < levels; ++j) e[j] = 0;
  const auto fill_row = [&](int64_t r64) {
    const auto r = static_cast<int32_t>(r64);
    int32_t row[levels] = {};
    row[0] = lookup_or_insert(par, r);
    if (trace) internal::trace_line(*trace, r);
    const int32_t d = lookup(depth, r);
    internal::fill_levels(row, e, pairs, pairs[r64 >> 1], r64, d);
    std::memcpy(e + levels * r64, row, sizeof row);
    if (trace) internal::trace_line(*trace, r);
  };
  int64_t r = 1;
  for (; r < rows && r < 4; ++r) fill_row(r);
  // Rows r and r+1 from here on are the two nodes of one query (up to the last row, which
  // names no node): the same parent and depth, so the same row. The pair costs one fill.
  for (; r + 2 < rows; r += 2) {
    if (trace && trace->error != 0) return;
    // The prefetches stand in the loop itself: GCC takes a function that holds nothing
    // but prefetches for one without effects and drops the call.
    if (const int64_t x = r + 4 * internal::pair_gap;
        x + 2 < rows && pairs[x >> 1].depth[0] - 1 >= 8) {
      __builtin_prefetch(&internal::up8_record(pairs, x).up4);  // for level 3
    }
    if (const int64_t x = r + 2 * internal::pair_gap;
        x + 2 < rows && pairs[x >> 1].depth[0] - 1 >= 16) {
      const int32_t up = internal::up8_record(pairs, x).up4;
      if (up < r) __builtin_prefetch(e + levels * int64_t{up} + 3);  // for level 4
    }
    const auto a = static_cast<int32_t>(r);
    const node_pair& own = pairs[r >> 1];
    int32_t row[levels] = {};
    row[0] = lookup_or_insert(par, a);
    internal::fill_levels(row, e, pairs, own, r, lookup(depth, a));
    assert(contains(par, a + 1) && own.depth[1] != 0);
    std::memcpy(e + levels * r, row, sizeof row);
    std::memcpy(e + levels * (r + 1), row, sizeof row);
    if (trace) internal::trace_pair(*trace, a);
  }
  for (; r < rows; ++r) fill_row(r);
}

}  // namespace ancestry
