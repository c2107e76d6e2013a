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

#ifndef ANCESTRY_SMALL_TUNING
// Tuning: the root paths that the fill keeps, path 0 the flat one in the query entries and
// the others in chunks: 64 follow as many chains grown in turn. A power of two, at most 256.
inline constexpr int kept_paths = 64;

// Tuning: a chunk holds a kept path's nodes at 2^chunk_shift consecutive depths.
inline constexpr int chunk_shift = 8;
#else
inline constexpr int kept_paths = 4;
inline constexpr int chunk_shift = 3;  // levels both below it and from it up, as with 8
#endif
inline constexpr int32_t chunk_nodes = int32_t{1} << chunk_shift;
static_assert((kept_paths & (kept_paths - 1)) == 0 && kept_paths <= 256);

// A kept path's latest nodes, kept beside its chunks: the depths that a row at its end reads
// below the chunk-start form, at most chunk_nodes / 2 up.
inline constexpr int32_t near_nodes = chunk_nodes / 2;

// The entries of a kept path's row of what a row at its end reads beside its chunks: its
// latest nodes, then the chunks of its levels chunk_shift up (far_chunks of them).
inline constexpr int far_chunks = levels - chunk_shift;
inline constexpr int end_entries = near_nodes + far_chunks;

// The chunks set apart behind the queries' entries, for the paths started before enough
// queries are filled to carve chunks from their entries: one a path, and a few more.
inline constexpr int32_t reserve_chunks = kept_paths + 8;

// Tuning: a row on no path starts one where the walk from its vertex's parent to the root
// reads at most this many list entries: that catches the chains that begin near the root.
inline constexpr int32_t start_walk = 64;

// Tuning: a kept path that no row has used for this many queries is given up, and only such
// a path or an empty one is replaced by a start.
inline constexpr int32_t start_horizon = recent_queries;

// Tuning: a path given up having served fewer rows than this doubles the wait before the
// next start (from recent_queries, to at most max_start_penalty): in a bushy tree, whose
// paths serve few rows, starts then soon stop, and with them the paths' lookups.
inline constexpr int32_t few_rows_served = 64;
inline constexpr int32_t max_start_penalty = int32_t{1} << 24;

// Tuning: every review_queries queries the kept paths are reviewed; where they served fewer
// than 1 / least_share_served of the rows since the last review (review_queries at least),
// all are given up and the next start waits as after a path that served few: with twice as
// many chains grown in turn as paths, the lookups and the extensions cost the rows more than
// the paths save.
inline constexpr int32_t review_queries = 16 * group_queries;
inline constexpr int32_t least_share_served = 2;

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

// The one array that the growth and the fill share, 4 bytes a query: the flat path's nodes,
// the queries' depths and their rows' level 2, and the kept paths' chunks. The flat path is
// one path down from the root, its node at each depth 0 .. path_end the parent of the one
// below. Entry d is its node at depth d for d <= path_end. Above path_end lie the chunks
// that the fill carves from filled queries' entries (internal::kept_path_state); from
// first_query_kept on, entry lead_entries + k is query k's: the depth of its nodes until its
// row is filled, then level 2 of that row. Behind the queries' entries lie reserve chunks. Query
// k's row reads its depth before it may extend the flat path, to depth k + 2 at most, so every
// depth is read before the path covers its entry; chunks are carved only from queries filled in an
// earlier group, and move away before the flat path reaches them.
struct query_entries {
  huge_array<int32_t> entry;
  int32_t queries = 0;
  int32_t path_end = root_children_depth;  // the path's last depth; it starts as 0, 1
};

// Returns the entries of n queries and the reserve chunks behind them, their pages mapped
// now, with the path 0, 1 and the queries' depths still to be written.
query_entries make_query_entries(int32_t n);

// Returns the first entry of the reserve chunks behind the entries of n queries: a chunk's
// start, as every chunk's is.
inline int64_t reserve_entry(int32_t n) {
  const int64_t end = int64_t{n} + static_cast<int64_t>(lead_entries);
  return (end + internal::chunk_nodes - 1) & ~int64_t{internal::chunk_nodes - 1};
}

// Returns the entries that the query entries of n queries hold, the reserve chunks' included.
inline int64_t query_entries_count(int32_t n) {
  return reserve_entry(n) + int64_t{internal::reserve_chunks} * internal::chunk_nodes;
}

// Returns the bytes of the entries of count Q.
inline uint64_t query_entries_bytes(int32_t Q) {
  return static_cast<uint64_t>(query_entries_count(Q > 0 ? Q : 0)) * sizeof(int32_t);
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

// Returns the depth of query k's nodes, before query k's row is filled.
inline int32_t depth_of(const query_entries& e, int32_t k) {
  assert(first_query_above_path(e) <= k && k < e.queries);
  return e.entry[lead_entries + static_cast<size_t>(k)];
}

// Returns where level 2 of query k's row is kept, once that row is filled.
inline const int32_t* kept_level2_at(const query_entries& e, int32_t k) {
  assert(first_query_above_path(e) <= k && k < e.queries);
  return &e.entry[lead_entries + static_cast<size_t>(k)];
}

// Keeps level 2 of query k's row, just filled, in the query's entry.
inline void keep_level2(query_entries& e, int32_t k, int32_t level2) {
  assert(first_query_above_path(e) <= k && k < e.queries);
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

namespace internal {

// A root path kept in chunks of the query entries: its node at depth x <= end is entry
// chunk_at[x >> chunk_shift] + (x + rotation) % chunk_nodes.
struct chunked_path {
  int32_t* chunk_at = nullptr;  // the first entries of its chunks: `chunks` of them
  int32_t chunks = 0;
  // A row reads nodes at one place in several chunks, and chains grown in turn are at about
  // one depth: each path's own rotation, a number of cache lines, puts their nodes in
  // different cache sets, where at one place they fell into a few.
  int32_t rotation = 0;
  int32_t end = -1;    // its last depth, -1 where there is no path
  int32_t used = -1;   // the latest query whose row took levels from it
  int32_t served = 0;  // the rows that took levels from it since it started
};

// A chunk's owner: owner_of(p, slot) for path p's chunk at slot, or one of these.
inline constexpr int32_t free_chunk = -1;
inline constexpr int32_t reclaimed_chunk = -2;  // the flat path's now
inline int32_t owner_of(int p, int32_t slot) {
  return slot * kept_paths + p;
}

// The paths kept in chunks beside the flat one, and the chunks' bookkeeping. Chunk c holds
// entries c * chunk_nodes onwards of the query entries. The chunks carved from the queries'
// entries lie from carved_first to carve_front, beyond the flat path's reach in the group
// being filled: each row extends it by 2 depths at most, so carved_first > path_end + 2 *
// (the group's rows still to fill).
struct kept_path_state {
  static constexpr int32_t no_chunks = INT32_MAX;  // carved_first where none are carved
  int32_t* entry = nullptr;                        // the query entries
  chunked_path path[kept_paths];                   // path 0 stays empty: number 0 is the flat path
  // For the query whose row is in slot k mod recent_queries of the recent rows, a kept path
  // that its nodes or their parent were put on, or 0 for none: a number may be out of date
  // (a group without kept paths writes none), since each use checks the path's node.
  uint8_t path_of[recent_queries];
  std::unique_ptr<int32_t[]> chunk_lists;  // path p's chunk_at: p * chunk_list_capacity on
  std::unique_ptr<int32_t[]> owner;        // chunk c's owner, where c was ever taken
  std::unique_ptr<int32_t[]> free;         // free[0 .. free_count-1]: chunks given back
  int32_t free_count = 0;
  int32_t carved_first = no_chunks;  // a chunk's start
  int32_t carve_front = 0;           // a chunk's start: where the next chunk is carved
  int32_t carve_limit = 0;           // the queries' entries below it are of filled queries
  int32_t alive = 0;                 // the paths that are not empty
  int32_t next_start = 0;            // no kept path starts before this query
  int32_t start_penalty = 0;         // the queries that a start waits after a path served few rows
  int32_t reserve_next = 0;          // the next reserve chunk's start, up to reserve_end
  int32_t reserve_end = 0;
  int32_t served = 0;        // the rows that took levels from a kept path from served_since on
  int32_t served_since = 0;  // the last review that counted them, or the start of a path from none
  // The latest group had open rows near the root, which may start paths (or none came yet).
  bool open_near_root = true;
  // Kept path p's node at depth x is at_end[p][x % near_nodes] as well as in its chunk, for
  // the near_nodes depths up to its end; for each 2^m < chunks, at_end[p][near_nodes + m] is
  // its chunk_at[chunks - 1 - 2^m], the chunk that level chunk_shift + m of a row in its last
  // chunk reads.
  int32_t at_end[kept_paths][end_entries];
};

// Returns the chunks a kept path of n queries' depths may need: those of depths 0 .. n + 2.
inline int64_t chunk_list_capacity(int32_t n) {
  return (int64_t{n} + 3 + chunk_nodes - 1) / chunk_nodes;
}

// Returns the chunks that the query entries of n queries hold.
inline int64_t chunk_count(int32_t n) {
  return query_entries_count(n) / chunk_nodes;
}

}  // namespace internal

// The address space of the fill's buffer of recent rows and of its kept paths' bookkeeping
// for count Q, allocated by start_fill: the paths, their chunk lists, chunks' owners and
// chunks given back.
inline uint64_t fill_buffer_bytes(int32_t Q) {
  const int32_t n = Q > 0 ? Q : 0;
  return sizeof(internal::recent_rows) + sizeof(internal::kept_path_state) +
         sizeof(int32_t) *
             static_cast<uint64_t>(internal::kept_paths * internal::chunk_list_capacity(n) +
                                   2 * internal::chunk_count(n));
}

// Returns the most of fill_buffer_bytes(Q) in use, in small pages of `page` bytes: the
// chunk lists are written only as far as the paths hold chunks, a page each at least.
inline uint64_t fill_buffer_resident(int32_t Q, uint64_t page) {
  const int32_t n = Q > 0 ? Q : 0;
  const auto lists = static_cast<uint64_t>(internal::kept_paths * internal::chunk_list_capacity(n));
  const uint64_t in_use =
      std::min(lists, static_cast<uint64_t>(internal::chunk_count(n))) * sizeof(int32_t) +
      internal::kept_paths * page;
  return fill_buffer_bytes(Q) - lists * sizeof(int32_t) + std::min(lists * sizeof(int32_t), in_use);
}

// Returns the first query whose entry holds its depth or its row's level 2: above the path
// and the chunks carved. It only grows.
inline int32_t first_query_kept(const query_entries& e, const internal::kept_path_state& k) {
  return std::max(first_query_above_path(e), k.carve_front - static_cast<int32_t>(lead_entries));
}

// A fill in progress: rows 0 .. filled-1 of the table are set, and the queries before
// next_query have both their rows there, in that order.
struct fill_state {
  int32_t* table = nullptr;  // the table's entries
  int64_t rows = 0;
  tree_stores stores;
  query_entries entries;
  std::unique_ptr<internal::recent_rows> recent;
  // Apart: the out-of-line steps that change it take no address of the fill's own fields,
  // which so stay in registers across the stores to rows.
  std::unique_ptr<internal::kept_path_state> paths;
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
