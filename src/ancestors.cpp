#include "ancestors.h"

#include <unistd.h>

#include <algorithm>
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
  char* const line = out.buffer.get() + out.size;
  char* const p = format_line(line, r);
  const auto size = static_cast<size_t>(p - line);
  std::memcpy(p, line, size);
  std::memcpy(p + size, line, size);
  p[2 * size - 2] += 1;  // r is even, so r+1 differs in its last digit alone
  std::memcpy(p + 2 * size, p + size, size);
  out.size += 4 * size;
}

// In a deep, chain-like tree the rows that one level of successive pairs reads follow
// each other two rows apart, far behind in the table, and the walk of the pairs ahead
// below cannot reach them: their near ancestors are not filled yet. Where a level's
// row is two on from the previous pair's, the row that many pairs later will read at
// that level is prefetched. On a chain of 2*10^6 nodes (table pages already mapped)
// this took the fill from 0.22-0.31 s to 0.14-0.17 s.
inline constexpr int32_t stride_rows = 64;

// Fills levels 1 .. 19 of row r, whose level 0 is set, for a node at depth d.
inline void fill_levels(int32_t* anc, const dense_map& par, int64_t r, int32_t d) {
  int32_t* const row = anc + levels * r;
  if (d < 2) {
    for (int j = 1; j < levels; ++j) row[j] = 0;
    return;
  }
  // Level 1 is the parent's level 0, which is its entry in par: a twentieth of the
  // table's size to read at random. At Q = 10^7 (random, table pages mapped in
  // advance) this took the fill from 2.9-3.5 s to 2.1-2.7 s.
  assert(0 < row[0] && row[0] < r && r >= 4);
  int32_t up = par.value[row[0]];  // kept in a register: each level's load waits on the last
  row[1] = up;
  int j = 2;
  for (; j < levels && d >= (int32_t{1} << j); ++j) {
    // The ancestor named at level j-1 is higher up than r, so its row is complete; r is
    // a pair's first row, and the pair before is filled.
    assert(0 < up && up < r);
    if (up - 2 == row[j - 1 - 2 * levels] && int64_t{up} + stride_rows < r) {
      __builtin_prefetch(anc + levels * int64_t{up + stride_rows} + j - 1);
    }
    up = anc[levels * int64_t{up} + j - 1];
    row[j] = up;
  }
  for (; j < levels; ++j) row[j] = 0;
}

// In a random tree the rows that a row's levels read lie anywhere in a table far
// larger than the caches, and each level's row is named by the level before it, so
// their cache misses would come one after another. Instead the pairs ahead are
// walked up their ancestor chains in stages: stage s runs `pair_gap` pairs before
// stage s+1 and prefetches the row that level s+1 of its pair will read, found one
// step up from the row that the stage before fetched (the first step, to level 1,
// reads par instead). A step waits while its row is not filled yet (a near ancestor,
// likely still cached) and is caught up by a later stage, so the misses of many
// pairs overlap.
// On a random tree of 2*10^6 nodes (table pages already mapped) the fill took
// 0.44-0.69 s without it and 0.09-0.17 s with it. Deeper levels are left to the
// stride prefetch above: more stages cost a chain more than they save (0.25-0.34 s
// with all 19 against 0.16-0.24 s with 6), and a random tree rarely reaches them.
inline constexpr int64_t pair_gap = 16;
inline constexpr int max_stages = 6;
inline constexpr int64_t ring_size = 128;  // above max_stages * pair_gap
static_assert(ring_size > max_stages * pair_gap);

// How far up its chain the walk of one pair ahead has come: `up` is the ancestor
// 2^level steps up.
struct ancestor_walk {
  int32_t up;
  int32_t level;
};

struct ancestor_pipeline {
  int stages = 0;  // levels fetched ahead: those that some row uses, up to max_stages
  ancestor_walk walk[ring_size] = {};  // up is 0 for none
};

// Returns a pipeline for a table whose deepest node lies at depth max_depth.
inline ancestor_pipeline make_pipeline(int32_t max_depth) {
  ancestor_pipeline pipe;
  while (pipe.stages < max_stages && (int32_t{2} << pipe.stages) <= max_depth) ++pipe.stages;
  return pipe;
}

// Runs every stage once, for the pairs ahead of the pair at row r (rows r and r+1).
inline void prefetch_ahead(ancestor_pipeline& pipe, const int32_t* anc, const dense_map& par,
                           const depth_store& depth, int64_t r, int64_t rows) {
  for (int s = 0; s < pipe.stages; ++s) {
    const int64_t x = r + 2 * pair_gap * (pipe.stages - s);
    if (x + 2 >= rows) continue;  // not a pair's row
    ancestor_walk& w = pipe.walk[(x / 2) % ring_size];
    if (s == 0) w = {par.value[x], 0};
    // Level s+1 is used only at a depth of 2^(s+1) or more; the ancestors walked
    // through are then real nodes with rows of their own.
    if (depth.nodes[x] - 1 < (int32_t{2} << s)) continue;
    if (s == 0) {
      __builtin_prefetch(&par.value[w.up]);  // level 1 reads the parent's parent from par
      continue;
    }
    if (w.up == 0) continue;  // a pair within reach when the fill began has no walk
    if (w.level == 0) w = {par.value[w.up], 1};
    for (; w.level < s && w.up < r; ++w.level) w.up = anc[levels * int64_t{w.up} + w.level];
    if (w.level == s) __builtin_prefetch(anc + levels * int64_t{w.up} + s);
  }
}

// Returns the largest depth in the store.
inline int32_t max_depth(const depth_store& depth) {
  int32_t deepest = 0;
  for (int32_t key = 0; key < depth.capacity; ++key) deepest = std::max(deepest, depth.nodes[key]);
  return deepest - 1;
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
  const auto fill_row = [&](int64_t r64) {
    const auto r = static_cast<int32_t>(r64);
    e[levels * r64] = lookup_or_insert(par, r);
    if (trace) internal::trace_line(*trace, r);
    internal::fill_levels(e, par, r64, lookup(depth, r));
    if (trace) internal::trace_line(*trace, r);
  };
  int64_t r = 1;
  for (; r < rows && r < 4; ++r) fill_row(r);
  internal::ancestor_pipeline pipe = internal::make_pipeline(internal::max_depth(depth));
  // Rows r and r+1 from here on are the two nodes of one query (up to the last row, which
  // names no node): the same parent and depth, so the same row. The pair costs one fill.
  for (; r + 2 < rows; r += 2) {
    if (trace && trace->error != 0) return;
    internal::prefetch_ahead(pipe, e, par, depth, r, rows);
    const auto a = static_cast<int32_t>(r);
    e[levels * r] = lookup_or_insert(par, a);
    internal::fill_levels(e, par, r, lookup(depth, a));
    assert(contains(par, a + 1) && depth.nodes[a + 1] != 0);
    std::memcpy(e + levels * (r + 1), e + levels * r, levels * sizeof(int32_t));
    if (trace) internal::trace_pair(*trace, a);
  }
  for (; r < rows; ++r) fill_row(r);
}

}  // namespace ancestry
