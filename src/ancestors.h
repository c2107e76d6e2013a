// The ancestor table and its fill, a group of queries at a time.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "memory.h"
#include "tree.h"

namespace ancestry {

inline constexpr int levels = 20;

namespace internal {

// Returns the levels above 0 that the depth gate opens for a node at depth d: level j is
// its ancestor 2^j up where 2^j <= d, and 0 otherwise.
inline int level_count(int32_t d) {
  assert(d >= 0);
  // The index of the highest bit of d | 1 (0 for d = 0 and 1): no branch on d, and
  // 31 ^ countl_zero compiles to one bsr where bit_width - 1 takes three instructions.
  const int highest = 31 ^ std::countl_zero(static_cast<uint32_t>(d) | 1u);
  return std::min(levels - 1, highest);
}

// Tells whether a and b are in one class of one parent: the initial nodes, or the pair of a
// query: for a node a and a vertex b at a's depth (or no node), whether b is a or a sibling
// of a. Unsigned, so that no negative b passes.
inline bool same_parent(int32_t a, int32_t b) {
  assert(a >= 0);
  static_assert((initial_nodes & (initial_nodes - 1)) == 0 && root_node == 0,
                "the initial nodes are the values below a power of two");
  const auto ua = static_cast<uint32_t>(a);
  const auto ub = static_cast<uint32_t>(b);
  return (ua ^ ub) < 2u || (ua | ub) < uint32_t{initial_nodes};
}

// Writes row to both rows of a query at to. The table is written once, and most of it is
// not read again soon (near ancestors are read from the recent rows), so the stores go past
// the caches.
inline void store_both_rows(int32_t* to, const int32_t* row) {
  static_assert(levels * sizeof(int32_t) % 16 == 0);
  constexpr size_t blocks = levels * sizeof(int32_t) / 16;
  stream_copy(to, row, blocks);
  stream_copy(to + levels, row, blocks);
}

#ifndef ANCESTRY_SMALL_TUNING
// Tuning: the queries whose rows are filled together, level by level. Their reads of
// other rows are independent within a level, so their cache misses overlap. A power of two.
inline constexpr int32_t group_queries = 128;

// Tuning: the latest queries whose rows are also kept in a small buffer, so that a read
// of a near ancestor comes from there and not from the table. A power of two, at least
// twice group_queries.
inline constexpr int32_t recent_queries = 4096;
#else
// Test builds only: the same fill with tiny sizes, so that inputs of a few dozen queries
// cross groups and leave the buffer as large inputs do with the sizes above.
inline constexpr int32_t group_queries = 4;
inline constexpr int32_t recent_queries = 16;
#endif
static_assert((recent_queries & (recent_queries - 1)) == 0 && recent_queries >= 2 * group_queries &&
              (group_queries & (group_queries - 1)) == 0);

// The rows of the latest queries: query k's row in slot k mod recent_queries, for the
// queries whose nodes are oldest_node or above.
struct recent_rows {
  alignas(64) int32_t row[recent_queries][levels];
  // 64 bits wide: no store to a row (of 32-bit entries) may alias it, so it stays in a
  // register across them.
  int64_t oldest_node = 0;
};

}  // namespace internal

// The table `anc`: `rows` rows of 20 entries in one row-major block; row r, level j is
// entry 20 * r + j, the ancestor 2^j steps up from node r or 0.
struct table {
  huge_array<int32_t> entry;
  int64_t rows = 0;
};

// Returns the row count 2Q+5 of count Q, or 0 where that is below 1.
int64_t table_rows(int32_t Q);

// Returns the bytes of a table of `rows` rows.
inline uint64_t table_bytes(int64_t rows) {
  return static_cast<uint64_t>(rows) * levels * sizeof(int32_t);
}

// Allocates a table of `rows` rows, its pages mapped now (see os::map_now) and its entries
// still to be written.
table make_table(int64_t rows);

// The entries in front of the queries' in query_entries: with them the array has one
// entry for each depth that a node can have (query k's nodes are at most at depth k + 2).
inline constexpr size_t lead_entries = 3;

// The one array that the growth and the fill share, 4 bytes a query: the path's nodes,
// the queries' depths and their rows' level 2. The path is one path down from the root,
// its node at each depth 0 .. path_end the parent of the one below. Entry d is the path's
// node at depth d for d <= path_end; above path_end, entry lead_entries + k is query k's:
// the depth of its nodes until its row is filled, then level 2 of that row. Query k's row
// reads its depth before it may extend the path, to depth k + 2 at most, so every depth is
// read before the path covers its entry.
struct query_entries {
  huge_array<int32_t> entry;
  int32_t queries = 0;
  int32_t path_end = root_children_depth;  // the path's last depth; it starts as 0, 1
};

// Returns the entries of n queries, their pages mapped now, with the path 0, 1 and the
// queries' depths still to be written.
query_entries make_query_entries(int32_t n);

// Returns the bytes of the entries of count Q.
inline uint64_t query_entries_bytes(int32_t Q) {
  return (static_cast<uint64_t>(Q > 0 ? Q : 0) + lead_entries) * sizeof(int32_t);
}

// Returns the queries' entries, for the growth to write their depths in, before any fill.
inline std::span<int32_t> query_depths(query_entries& e) {
  assert(e.path_end == root_children_depth);
  return {e.entry.get() + lead_entries, static_cast<size_t>(e.queries)};
}

// Returns the first query whose entry lies above the path.
inline int32_t first_query_above_path(const query_entries& e) {
  return e.path_end - static_cast<int32_t>(lead_entries) + 1;
}

// Tells whether query k's entry lies above the path: it holds the query's depth, or its
// row's level 2.
inline bool is_above_path(const query_entries& e, int32_t k) {
  assert(0 <= k && k < e.queries);
  return k >= first_query_above_path(e);
}

// Returns the depth of query k's nodes, before query k's row is filled.
inline int32_t depth_of(const query_entries& e, int32_t k) {
  assert(is_above_path(e, k));
  return e.entry[lead_entries + static_cast<size_t>(k)];
}

// Returns where level 2 of query k's row is kept, once that row is filled.
inline const int32_t* kept_level2_at(const query_entries& e, int32_t k) {
  assert(is_above_path(e, k));
  return &e.entry[lead_entries + static_cast<size_t>(k)];
}

// Keeps level 2 of query k's row, just filled, in the query's entry.
inline void keep_level2(query_entries& e, int32_t k, int32_t level2) {
  assert(is_above_path(e, k));
  e.entry[lead_entries + static_cast<size_t>(k)] = level2;
}

// Returns where the path's node at depth d is held (0 <= d <= path_end).
inline const int32_t* path_at(const query_entries& e, int32_t d) {
  assert(0 <= d && d <= e.path_end);
  return &e.entry[static_cast<size_t>(d)];
}

// Returns the path's node at depth d (0 <= d <= path_end).
inline int32_t path_node(const query_entries& e, int32_t d) {
  return *path_at(e, d);
}

// The memory of the fill's buffer of recent rows, allocated by start_fill.
inline constexpr uint64_t fill_buffer_bytes = sizeof(internal::recent_rows);

// A fill in progress: rows 0 .. filled-1 of the table are set, and the queries before
// next_query have both their rows there, in that order.
struct fill_state {
  int32_t* table = nullptr;  // the table's entries
  int64_t rows = 0;
  tree_stores stores;
  query_entries entries;
  std::unique_ptr<internal::recent_rows> recent;
  int32_t next_query = 0;
  int64_t filled = 0;
};

// Returns the fill of anc from t and the entries that t's growth wrote the depths in, the
// rows of the initial nodes set (those that anc has): 0, as are their levels above 0.
fill_state start_fill(table& anc, const tree_stores& t, query_entries entries);

// Sets the next rows: those of the next group of queries, or after the last group the row
// one past the nodes, whose lookup-or-insert finds 0. Returns their count, 0 once the
// table is full.
int64_t fill_next(fill_state& f);

}  // namespace ancestry
