#include "ancestors.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace ancestry {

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

// Returns row r of the table whose entries start at e: the table is row-major.
template <class Entry>
Entry* row_at(Entry* e, int64_t r) {
  return e + levels * r;
}

// Sets row r, a node at depth 1 or one past the nodes, whose only level is level 0.
inline void fill_shallow_row(int32_t* e, tree_stores& t, int32_t r) {
  int32_t* const row = row_at(e, r);
  row[0] = lookup_par(t, r);
  [[maybe_unused]] const int32_t d = lookup_depth(t, r);
  assert(level_count(d) == 0);
  std::fill(row + 1, row + levels, 0);
}

// Writes row to both rows of a query's pair at to. The table is written once, and most of
// it is not read again soon (near ancestors are read from the recent rows), so the stores
// go past the caches.
inline void store_pair(int32_t* to, const int32_t* row) {
  static_assert(levels * sizeof(int32_t) % 16 == 0);
  constexpr size_t blocks = levels * sizeof(int32_t) / 16;
  stream_copy(to, row, blocks);
  stream_copy(to + levels, row, blocks);
}

// The rows of the latest queries, query k's in slot k mod recent_queries, and the first
// query still held.
struct recent_rows {
  alignas(64) int32_t row[recent_queries][levels];
  int64_t oldest = 0;
};

// Tells whether row x is held in the recent buffer.
inline bool is_recent(const recent_rows& recent, int32_t x) {
  return x >= 2 * recent.oldest + 4;
}

// Returns the slot that holds the rows of query k.
inline uint32_t query_slot(int32_t k) {
  return static_cast<uint32_t>(k) & (recent_queries - 1);
}

// Returns the slot that holds row x, a node (x >= 4): that of its query.
inline uint32_t row_slot(int32_t x) {
  return query_slot(creating_query(x));
}

// Returns where level j of row x is read: the recent buffer where x is held there, else
// the table. Row x is an ancestor of the group being filled, so complete at level j.
inline const int32_t* level_at(const int32_t* e, const recent_rows& recent, int32_t x, int j) {
  return is_recent(recent, x) ? &recent.row[row_slot(x)][j] : row_at(e, x) + j;
}

// Returns where level j of row x is read (as level_at), prefetched where that is the
// table: the buffer, small and written just before, is in the caches already.
inline const int32_t* read_ahead(const int32_t* e, const recent_rows& recent, int32_t x, int j) {
  const int32_t* const at = level_at(e, recent, x, j);
  if (!is_recent(recent, x)) __builtin_prefetch(at);
  return at;
}

// Returns where the parent of node v (1 or more) is read: v's entry in the query list, or
// a 0 for 1, 2 and 3, the root's children.
inline const int32_t* parent_at(const tree_stores& t, int32_t v) {
  assert(v >= 1);
  static constexpr int32_t root = 0;
  return v >= 4 ? listed_parent(t, v) : &root;
}

// One path down from the root: node[d] is its node at depth d for d = 0 .. end, and the
// parent of each is the one above it. A node of the same pair as node[d] (a sibling, of the
// same parent) has node[d - 1], node[d - 2], ... for its ancestors, read straight from here.
// It is kept in the stores' depth array, taken over by the fill: entry depth_lead + k holds
// the depth of query k, then, once query k's row is filled, the row's level 2, until the
// path reaches that deep. Query k's row reads its depth before it may extend the path, to
// depth k + 2 at most, so each depth is read in time.
struct root_path {
  huge_array<int32_t> node;
  int32_t end = 0;
};
static_assert(depth_lead >= 3);

// Returns the path from the root to node 1, in t's depth array, which it takes.
inline root_path make_root_path(tree_stores& t) {
  root_path path{take_depths(t), 1};
  path.node[0] = 0;
  path.node[1] = 1;
  return path;
}

// Returns query k's entry in the path's array: the depth of its nodes until its row is
// filled, then level 2 of its row (the ancestor 4 up), a copy of that level 20 times denser
// than the table, both while past_path holds.
inline int32_t* query_entry(int32_t* node, int32_t k) {
  return node + depth_lead + static_cast<size_t>(k);
}

// Tells whether query k's entry is not yet the path's, where the path ends at depth end.
inline bool past_path(int32_t end, int32_t k) {
  return end < int64_t{depth_lead} + k;
}

// Returns the depth of query k's nodes, which the path has not reached yet.
inline int32_t depth_of(const root_path& path, int32_t k) {
  assert(past_path(path.end, k));
  return *query_entry(path.node.get(), k);
}

// Returns where level 2 of row x, a node, is read (as level_at), prefetched: from the recent
// rows, else from x's query's entry where the path has not grown over it, else the table.
inline const int32_t* read_level2_ahead(const int32_t* e, const recent_rows& recent,
                                        const root_path& path, int32_t x) {
  const int32_t q = creating_query(x);
  if (is_recent(recent, x) || !past_path(path.end, q)) return read_ahead(e, recent, x, 2);
  const int32_t* const at = query_entry(path.node.get(), q);
  __builtin_prefetch(at);
  return at;
}

// Tells whether node a and vertex b, b a node at a's depth or no node, have one parent:
// they are one node, or the two of one query, {2k+4, 2k+5}, which differ in bit 0 alone, or
// both among 1, 2 and 3, the root's children. (A query's pair under a vertex outside the
// tree is at depth 1 too, under that vertex.) Unsigned, so that no negative b passes; for a
// node b at another depth the answer means nothing.
inline bool same_pair(int32_t a, int32_t b) {
  assert(a >= 0);
  const auto ua = static_cast<uint32_t>(a);
  const auto ub = static_cast<uint32_t>(b);
  return (ua ^ ub) < 2u || (ua | ub) < 4u;
}

// Sets levels 2 .. top of row, the row of a pair at depth d whose vertex or the vertex's
// parent is of a pair on the path (its level 1, the vertex's parent, is set already, its
// levels above top are 0, and top is level_count(d)): the ancestor 2^j up is the path's
// node at depth d - 2^j. One jump on top, then a load and a store a level.
inline void fill_from_path(int32_t* row, const int32_t* node, int32_t d, int top) {
  assert(node[0] == 0 && top == level_count(d));
  const int32_t* const at = node + d;  // at[-2^j] is the node 2^j up, for 2^j <= d
  static_assert(levels == 20);
  switch (top) {
#define ANCESTRY_PATH_LEVEL(j)       \
  case j:                            \
    row[j] = at[-(int32_t{1} << j)]; \
    [[fallthrough]];
    ANCESTRY_PATH_LEVEL(19)
    ANCESTRY_PATH_LEVEL(18)
    ANCESTRY_PATH_LEVEL(17)
    ANCESTRY_PATH_LEVEL(16)
    ANCESTRY_PATH_LEVEL(15)
    ANCESTRY_PATH_LEVEL(14)
    ANCESTRY_PATH_LEVEL(13)
    ANCESTRY_PATH_LEVEL(12)
    ANCESTRY_PATH_LEVEL(11)
    ANCESTRY_PATH_LEVEL(10)
    ANCESTRY_PATH_LEVEL(9)
    ANCESTRY_PATH_LEVEL(8)
    ANCESTRY_PATH_LEVEL(7)
    ANCESTRY_PATH_LEVEL(6)
    ANCESTRY_PATH_LEVEL(5)
    ANCESTRY_PATH_LEVEL(4)
    ANCESTRY_PATH_LEVEL(3)
    ANCESTRY_PATH_LEVEL(2)
#undef ANCESTRY_PATH_LEVEL
    default:
      break;
  }
}

// Sets levels 2 .. j of the rows at_top[j][0 .. open[j] - open[j + 1] - 1] of a group, the
// rows whose highest level is j, for j from 2, their levels 0 and 1 set; open[j] counts the
// rows whose highest level is j or more, open[2] at least one. Every row is set at
// level j before any at level j+1: level j of a row reads level j-1 of the row that its
// level j-1 names, an ancestor: a row above the group, complete, or a row of the group,
// whose level j-1 is done. The table reads of each level are prefetched as the level
// before is set.
inline void read_levels(const int32_t* e, const recent_rows& recent, const tree_stores& t,
                        const root_path& path, int32_t (*rows)[levels],
                        const uint8_t (*at_top)[group_queries], const int* open) {
  assert(open[2] > 0);
  // The rows ordered by their highest level, highest first: those open at level j are
  // then the first open[j], and the level steps skip every closed row without a test.
  int32_t* by_top[group_queries];
  for (int j = levels - 1, o = 0; j >= 2; --j) {
    for (int c = 0; c < open[j] - open[j + 1]; ++c) by_top[o++] = rows[at_top[j][c]];
  }
  // Level 2, the ancestor 4 up, is read as the parent's parent of level 1 from the list,
  // 20 times denser than the table. Level 1 is at depth 2 or more: a node of a query, whose
  // parent is a node at depth 1 or more.
  const int32_t* up_at[group_queries];  // where the parent of level 1's parent is read
  for (int o = 0; o < open[2]; ++o) {
    up_at[o] = parent_at(t, *listed_parent(t, by_top[o][1]));
    __builtin_prefetch(up_at[o]);
  }
  const int32_t* reads[group_queries];  // where each open row reads its next level
  for (int o = 0; o < open[2]; ++o) {
    const int32_t up = *up_at[o];
    by_top[o][2] = up;
    // Level 3 is level 2 of the row 4 up, a node: the row is at depth 8 or more.
    if (o < open[3]) reads[o] = read_level2_ahead(e, recent, path, up);
  }
  for (int j = 3; j < levels && open[j] > 0; ++j) {
    int o = 0;
    for (; o < open[j + 1]; ++o) {
      const int32_t up = *reads[o];
      by_top[o][j] = up;
      reads[o] = read_ahead(e, recent, up, j);
    }
    for (; o < open[j]; ++o) by_top[o][j] = *reads[o];
  }
}

// Fills the rows of queries k0 .. k1-1 (rows 2k+4 and 2k+5 of query k, which share the
// parent and the depth, so the same row). A row whose vertex's parent is of one pair with
// a node of the path takes its levels from 2 up from the row of the path's node at its
// depth, or from the path itself, and extends the path where its vertex is at the depth of
// the path's end or one below. Every other row reads its levels from 2 up in read_levels.
// Each row goes to its pair in the table, and its level 2 to its query's entry in the
// path's array. The list reads of the next group's level 1 are prefetched a group ahead.
inline void fill_group(int32_t* e, recent_rows& recent, root_path& path, const tree_stores& t,
                       int32_t k0, int32_t k1) {
  assert(0 <= k0 && k0 < k1 && k1 - k0 <= group_queries && k0 % group_queries == 0);
  const int32_t n = query_count(t);
  const int m = k1 - k0;
  recent.oldest = std::max<int64_t>(0, int64_t{k1} - recent_queries);
  // The group's rows lie side by side in the buffer: k0 is a multiple of group_queries,
  // which divides recent_queries.
  int32_t(*const rows)[levels] = &recent.row[query_slot(k0)];
  struct copy_from {
    int i;      // a row of the group
    int32_t w;  // the complete row that its levels 2 up are copied from
  } copy[group_queries];
  int copies = 0;
  int open[levels + 1] = {};  // the rows of highest level j (from 2), then j or more
  static_assert(group_queries <= 256);
  uint8_t at_top[levels][group_queries];  // at_top[j]: the rows of highest level j, from 2
  const int32_t first_row = 2 * k0 + 4;
  int32_t* const node = path.node.get();
  int32_t end = path.end;
  const int32_t ahead = std::clamp(n - k0 - group_queries, 0, m);  // rows of the next group
  // Levels 0 and 1 come from the query list, far smaller than the table, or level 1 from
  // the path: the vertex and, where the node is deep enough, the vertex's parent.
  for (int i = 0; i < m; ++i) {
    const int32_t k = k0 + i;
    int32_t* const row = rows[i];
    const int32_t v = t.par[static_cast<size_t>(k)];
    const int32_t d = depth_of(path, k);
    const int top = level_count(d);  // the row's highest level that is not 0
    std::fill_n(row, levels, 0);
    row[0] = v;
    // For the next group's row: the list entry that its level 1 reads, where its vertex is
    // a node of an earlier query, and the path's node at its depth, whose row it may copy
    // (the path's end where it does not reach that deep). Issued a row at a time, between
    // the rows' work: a burst of a group's misses at once stalls on the miss buffers.
    if (i < ahead) {
      const int32_t next = k + group_queries;
      const int32_t dn = depth_of(path, next);
      const int32_t vn = t.par[static_cast<size_t>(next)];
      if (created_before(vn, next)) __builtin_prefetch(listed_parent(t, vn));
      __builtin_prefetch(node + std::min(dn, end));
    }
    // v is at depth d - 1 (or no node, and then d is 1 and v is not the root). Level 1 is
    // v's parent where v is a node of an earlier query, else 0 (v is the root, a child of the
    // root or no node). Where v is of one pair with the path's node at its depth, its parent
    // is the path's node above, and the list is not read.
    const int32_t dv = d - 1;
    bool hit = false;  // v's parent is of one pair with the path's node at depth d - 2
    if (created_before(v, k)) {
      hit = dv <= end && same_pair(node[dv], v);
      row[1] = hit ? node[dv - 1] : *listed_parent(t, v);
    }
    // Where v's parent is of one pair with the path's node at depth d - 2, the levels above
    // are the path's; the row extends the path where v is at its end's depth or one below.
    // A row whose levels are all set by now needs the test only where it may extend the path.
    if (top >= 2 || dv >= end) {
      assert(dv >= 1);  // d >= 4, or d - 1 >= end >= 1
      hit = hit || ((dv - 1 <= end) & same_pair(node[std::min(dv - 1, end)], row[1]));
      // The path's node at depth d, where the path reaches that deep, has a grandparent of
      // one pair with v's parent: the two rows agree from level 2 (4 up) on. Its row is
      // complete where it was filled before this group. A row that extends the path has none.
      const int32_t w = d <= end ? node[d] : first_row;
      if (hit && dv >= end) {
        node[dv - 1] = row[1];
        node[dv] = v;
        node[d] = 2 * k + 4;
        end = d;
      }
      if (hit && top >= 2) {
        if (w < first_row) {
          copy[copies++] = {i, w};
          const int32_t* const from = level_at(e, recent, w, 0);
          __builtin_prefetch(from);
          __builtin_prefetch(from + levels - 1);
        } else {
          fill_from_path(row, node, d, top);
        }
        continue;  // its levels from 2 up are set, and closed to the table's reads
      }
    }
    if (top >= 2) {
      at_top[top][open[top]++] = static_cast<uint8_t>(i);
      __builtin_prefetch(listed_parent(t, row[1]));  // level 1 is at depth 2 or more
    }
  }
  path.end = end;
  // Copied before the level steps, which may read these rows.
  for (int c = 0; c < copies; ++c) {
    const int32_t* const from = level_at(e, recent, copy[c].w, 0);
    std::memcpy(rows[copy[c].i] + 2, from + 2, (levels - 2) * sizeof(int32_t));
  }
  for (int j = levels - 1; j >= 2; --j) open[j] += open[j + 1];
  if (open[2] > 0) read_levels(e, recent, t, path, rows, at_top, open);
  for (int i = 0; i < m; ++i) {
    store_pair(row_at(e, 2 * int64_t{k0 + i} + 4), rows[i]);
    if (past_path(end, k0 + i)) *query_entry(node, k0 + i) = rows[i][2];
  }
}

}  // namespace internal

const uint64_t fill_buffer_bytes = sizeof(internal::recent_rows);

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
  const auto recent = std::make_unique<internal::recent_rows>();
  internal::root_path path = internal::make_root_path(t);
  for (int32_t k0 = 0; k0 < n; k0 += internal::group_queries) {
    if (trace && trace->out.error != 0) break;
    const int32_t k1 = std::min(n, k0 + internal::group_queries);
    internal::fill_group(e, *recent, path, t, k0, k1);
    if (trace) trace_rows(*trace, 2 * int64_t{k1 - k0});
  }
  stream_fence();
  if (trace && trace->out.error != 0) return;
  if (rows > 4) {
    internal::fill_shallow_row(e, t, static_cast<int32_t>(rows - 1));  // one past the nodes
    if (trace) trace_rows(*trace, 1);
  }
}

}  // namespace ancestry
