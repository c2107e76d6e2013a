#include "ancestors.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace ancestry {

namespace internal {

// Returns row r of the table whose entries start at e: the table is row-major.
template <class Entry>
Entry* row_at(Entry* e, int64_t r) {
  return e + levels * r;
}

// Sets rows first .. last-1 to 0: rows at depth 0 or 1 (a level 0 of 0 and no level above),
// or the one past the nodes.
inline void set_zero_rows(int32_t* e, int64_t first, int64_t last) {
  std::fill(row_at(e, first), row_at(e, last), 0);
}

// Returns the slot that holds the row of query k.
inline uint32_t query_slot(int32_t k) {
  return static_cast<uint32_t>(k) & (recent_queries - 1);
}

// Where the rows older than a group are read: the table, and the recent rows. Passed by
// value, so that the two stay in registers across the group's stores.
struct older_rows {
  const int32_t* table;
  const recent_rows* recent;
};

// Returns where f's older rows are read.
inline older_rows older_rows_of(const fill_state& f) {
  return {f.table, f.recent.get()};
}

// Tells whether row x, a node, is held in the recent rows.
inline bool is_recent(older_rows from, int32_t x) {
  return x >= from.recent->oldest_node;
}

// Returns where level j of row x is read: the recent rows where x is held there, else the
// table. Row x is an ancestor of the group being filled, so complete at level j.
inline const int32_t* level_at(older_rows from, int32_t x, int j) {
  return is_recent(from, x) ? &from.recent->row[query_slot(creating_query(x))][j]
                            : row_at(from.table, x) + j;
}

// Returns where level j of row x is read (as level_at), prefetched where that is the
// table: the recent rows, small and written just before, are in the caches already.
inline const int32_t* read_ahead(older_rows from, int32_t x, int j) {
  const int32_t* const at = level_at(from, x, j);
  if (!is_recent(from, x)) __builtin_prefetch(at);
  return at;
}

// Returns where level 2 of row x, a node, is read (as level_at), prefetched: from the recent
// rows, else from x's query's entry where it lies above the path, else the table.
inline const int32_t* read_level2_ahead(older_rows from, const query_entries& e, int32_t x) {
  const int32_t q = creating_query(x);
  if (is_recent(from, x) || !is_above_path(e, q)) return read_ahead(from, x, 2);
  const int32_t* const at = kept_level2_at(e, q);
  __builtin_prefetch(at);
  return at;
}

// Returns where the parent of node v (not the root) is read: v's entry in the query list,
// or a root_node for the root's children.
inline const int32_t* parent_at(const tree_stores& t, int32_t v) {
  assert(v > root_node);
  static constexpr int32_t root = root_node;
  return v >= initial_nodes ? listed_parent(t, v) : &root;
}

// Tells whether the path reaches depth d and its node there is b or a sibling of b, for b
// a vertex at depth d or no node. The read is clamped to the path rather than guarded.
inline bool path_has_sibling(const query_entries& e, int32_t d, int32_t b) {
  assert(d >= 0);
  return (d <= e.path_end) & same_parent(path_node(e, std::min(d, e.path_end)), b);
}

// What the first pass knows of a row once its levels 0 and 1 are set.
struct row_start {
  int32_t query;  // the row is that of the query's nodes
  int32_t depth;
  int top;              // the row's highest level that is not 0
  int32_t vertex;       // level 0
  int32_t parent;       // level 1
  bool parent_on_path;  // the parent is the path's node at depth - 2 or a sibling of it
};

// Makes the row's nodes, its vertex and its vertex's parent the path's nodes at the row's
// depth d and at d - 1 and d - 2, and d the path's end: the parent is on the path (so its
// parent is the path's node above), and d - 1 is at or below the path's end.
inline void extend_path(query_entries& e, const row_start& s) {
  const int32_t d = s.depth;
  assert(d >= 2 && d - 1 >= e.path_end && path_has_sibling(e, d - 2, s.parent));
  e.entry[static_cast<size_t>(d) - 2] = s.parent;
  e.entry[static_cast<size_t>(d) - 1] = s.vertex;
  e.entry[static_cast<size_t>(d)] = first_node(s.query);
  e.path_end = d;
}

// Sets levels 2 .. top of row, a row at depth d whose vertex's parent is the path's node at
// depth d - 2 or its sibling (its levels above top are 0, and top is level_count(d)): the
// ancestor 2^j up is the path's node at depth d - 2^j. One jump on top, then a load and a
// store a level.
inline void fill_from_path(int32_t* row, const query_entries& e, int32_t d, int top) {
  assert(top == level_count(d) && d - 4 <= e.path_end);
  const int32_t* const at = path_at(e, 0) + d;  // at[-2^j] is the node 2^j up, for 2^j <= d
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

// What sets a row's levels 2 up.
enum class row_fate : uint8_t {
  complete,   // nothing: it has no level above 1
  copy,       // a copy of an older row's, which has the same ancestors from 4 up
  from_path,  // reads of the path by depth
  open,       // the level steps
};

// A row's fate, and what goes with it.
struct row_plan {
  row_fate fate;
  int32_t source;     // for a copy: the older row, complete, whose levels 2 up it copies
  bool extends_path;  // its nodes become the path's end (extend_path)
};

// The group's open rows. The first pass lists each under its highest level; the level
// steps take them in order of that level, highest first, each step over the rows open at
// its level alone.
struct open_rows {
  static_assert(group_queries <= 256);
  uint8_t listed[levels][group_queries];  // listed[j][0 .. of_top[j]-1]: those of highest level j
  int of_top[levels] = {};                // the open rows of highest level j (from 2)
  int at_level[levels + 1] = {};          // those of highest level j or more: level step j's
};

// The work of one group, the queries first_query .. first_query + queries - 1, whose rows lie
// side by side in the recent rows.
struct group_work {
  int32_t first_query = 0;
  int queries = 0;
  int32_t (*rows)[levels] = nullptr;  // query first_query + i's row is rows[i]
  int next_group_rows = 0;            // the rows of the next group, prefetched a row at a time
  struct queued_copy {
    int row;         // a row of the group, i
    int32_t source;  // the older row, complete, whose levels 2 up it copies
  } copy[group_queries];
  int copies = 0;
  open_rows open;
};

// Returns the work of queries first_query .. end_query-1, the next group of f.
inline group_work start_group(fill_state& f, int32_t first_query, int32_t end_query) {
  assert(0 <= first_query && first_query < end_query && end_query - first_query <= group_queries &&
         first_query % group_queries == 0);
  group_work g;
  g.first_query = first_query;
  g.queries = end_query - first_query;
  // Side by side: first_query is a multiple of group_queries, which divides recent_queries.
  g.rows = &f.recent->row[query_slot(first_query)];
  g.next_group_rows = std::clamp(query_count(f.stores) - first_query - group_queries, 0, g.queries);
  f.recent->oldest_node = first_node(std::max(0, end_query - recent_queries));
  return g;
}

// Prefetches, for row i of the next group, the list entry that its level 1 reads (where its
// vertex is a node of an earlier query) and the path's node at its depth, whose row it may
// copy (the path's end where the path does not reach that deep). Issued a row at a time,
// between the rows' work: a burst of a group's misses at once stalls on the miss buffers.
// Inlined always: a call whose only effects are prefetches counts as pure, and is dropped.
[[gnu::always_inline]] inline void prefetch_next_group_row(const fill_state& f, const group_work& g,
                                                           int i) {
  if (i >= g.next_group_rows) return;
  const int32_t next = g.first_query + i + group_queries;
  const int32_t d = depth_of(f.entries, next);
  const int32_t v = f.stores.par[static_cast<size_t>(next)];
  if (created_before(v, next)) __builtin_prefetch(listed_parent(f.stores, v));
  __builtin_prefetch(path_at(f.entries, std::min(d, f.entries.path_end)));
}

// Sets levels 0 and 1 of row, query k's, the rest 0, and returns what it found. Level 1 is
// the vertex's parent where the vertex is a node of an earlier query, else 0 (the root, a
// child of the root or no node): the path's node above where the vertex is on the path or a
// sibling of its node there, which spares a list read, else the vertex's list entry.
inline row_start set_levels_0_1(const fill_state& f, int32_t* row, int32_t k) {
  row_start s{k, depth_of(f.entries, k), 0, f.stores.par[static_cast<size_t>(k)], 0, false};
  s.top = level_count(s.depth);
  std::fill_n(row, levels, 0);
  row[0] = s.vertex;
  if (!created_before(s.vertex, k)) {
    // A child of the root: its parent is the path's node at depth 0.
    s.parent_on_path = s.depth == root_children_depth + 1;
    return s;
  }
  // The depth is tested first: a vertex below the path's end is not compared with a node.
  const bool on_path =
      s.depth - 1 <= f.entries.path_end && same_parent(path_node(f.entries, s.depth - 1), s.vertex);
  s.parent = on_path ? path_node(f.entries, s.depth - 2) : *listed_parent(f.stores, s.vertex);
  row[1] = s.parent;
  s.parent_on_path = on_path || path_has_sibling(f.entries, s.depth - 2, s.parent);
  return s;
}

// Returns the plan of the group's row started as s: its fate, and whether it extends the
// path, which it does where its vertex's parent is on the path and its vertex is at the
// path's end's depth or one below.
inline row_plan plan_row(const fill_state& f, const group_work& g, const row_start& s) {
  const query_entries& e = f.entries;
  const bool extends = s.depth - 1 >= e.path_end && s.parent_on_path;
  if (s.top < 2) return {row_fate::complete, 0, extends};
  if (!s.parent_on_path) return {row_fate::open, 0, false};
  // The vertex's parent is on the path, so the row has the path's ancestors from there up.
  // The path's node at the row's depth, where the path reaches it, has a grandparent that is
  // the vertex's parent or its sibling: the two rows agree from level 2 up, and that row is
  // complete where it was filled before this group.
  if (s.depth <= e.path_end) {
    const int32_t node = path_node(e, s.depth);
    if (node < first_node(g.first_query)) return {row_fate::copy, node, extends};
  }
  return {row_fate::from_path, 0, extends};
}

// Queues row i for a copy of levels 2 up from source, an older row, complete, whose
// ancestors from 4 up are row i's, and prefetches its two cache lines.
inline void queue_copy(const fill_state& f, group_work& g, int i, int32_t source) {
  g.copy[g.copies++] = {i, source};
  const int32_t* const from = level_at(older_rows_of(f), source, 0);
  __builtin_prefetch(from);
  __builtin_prefetch(from + levels - 1);
}

// Lists row i, started as s, among the open rows under its highest level, and prefetches
// the list entry that its level 2 reads first: level 1 is at depth 2 or more, a node of a
// query.
inline void list_open_row(const fill_state& f, group_work& g, int i, const row_start& s) {
  g.open.listed[s.top][g.open.of_top[s.top]++] = static_cast<uint8_t>(i);
  __builtin_prefetch(listed_parent(f.stores, s.parent));
}

// Sets levels 0 and 1 of row i, extends the path with it where its plan says so, and takes
// it where its fate sends it.
inline void start_row(fill_state& f, group_work& g, int i) {
  const row_start s = set_levels_0_1(f, g.rows[i], g.first_query + i);
  const row_plan p = plan_row(f, g, s);
  if (p.extends_path) extend_path(f.entries, s);
  switch (p.fate) {
    case row_fate::complete:
      break;
    case row_fate::copy:
      queue_copy(f, g, i, p.source);
      break;
    case row_fate::from_path:
      fill_from_path(g.rows[i], f.entries, s.depth, s.top);
      break;
    case row_fate::open:
      list_open_row(f, g, i, s);
      break;
  }
}

// Copies levels 2 up of the queued rows from their older rows; before the level steps,
// which may read them.
inline void copy_rows(const fill_state& f, const group_work& g) {
  const older_rows older = older_rows_of(f);
  for (int c = 0; c < g.copies; ++c) {
    const int32_t* const from = level_at(older, g.copy[c].source, 0);
    std::memcpy(g.rows[g.copy[c].row] + 2, from + 2, (levels - 2) * sizeof(int32_t));
  }
}

// Counts the open rows of each level step: at_level[j], those of highest level j or more.
inline void count_open_rows(open_rows& open) {
  for (int j = levels - 1; j >= 2; --j) open.at_level[j] = open.at_level[j + 1] + open.of_top[j];
}

// Puts the open rows of g in by_top in order of their highest level, highest first: the
// rows open at level j are then the first open.at_level[j].
inline void order_by_top(const group_work& g, int32_t* (&by_top)[group_queries]) {
  for (int j = levels - 1, o = 0; j >= 2; --j) {
    for (int c = 0; c < g.open.of_top[j]; ++c) by_top[o++] = g.rows[g.open.listed[j][c]];
  }
}

// Sets level 2 of the open rows, the parent's parent of level 1 from the list, 20 times
// denser than the table, and sets reads[o] to where row o at level 3 or more reads level 3.
// Level 1 of an open row is at depth 2 or more: a node of a query, whose parent is a node.
inline void set_level_2(const fill_state& f, const open_rows& open, int32_t* const* by_top,
                        const int32_t** reads) {
  const int32_t* level2_from[group_queries];  // where the parent of level 1's parent is read
  for (int o = 0; o < open.at_level[2]; ++o) {
    level2_from[o] = parent_at(f.stores, *listed_parent(f.stores, by_top[o][1]));
    __builtin_prefetch(level2_from[o]);
  }
  const older_rows older = older_rows_of(f);
  for (int o = 0; o < open.at_level[2]; ++o) {
    const int32_t up = *level2_from[o];
    by_top[o][2] = up;
    // Level 3 is level 2 of the row 4 up, a node: the row is at depth 8 or more.
    if (o < open.at_level[3]) reads[o] = read_level2_ahead(older, f.entries, up);
  }
}

// Sets levels 3 up of the open rows, from reads[o] where row o reads its next level, every
// row at level j before any at level j + 1: level j of a row is level j - 1 of the row that
// its level j - 1 names, an ancestor, complete or of the group and done at level j - 1. The
// reads of each level are prefetched as the level before is set.
inline void set_levels_3_up(const fill_state& f, const open_rows& open, int32_t* const* by_top,
                            const int32_t** reads) {
  const older_rows older = older_rows_of(f);
  for (int j = 3; j < levels && open.at_level[j] > 0; ++j) {
    int o = 0;
    for (; o < open.at_level[j + 1]; ++o) {
      const int32_t up = *reads[o];
      by_top[o][j] = up;
      reads[o] = read_ahead(older, up, j);
    }
    for (; o < open.at_level[j]; ++o) by_top[o][j] = *reads[o];
  }
}

// Sets levels 2 up of the open rows, level by level.
inline void set_open_rows(const fill_state& f, group_work& g) {
  count_open_rows(g.open);
  if (g.open.at_level[2] == 0) return;  // as in most groups of a shallow tree
  int32_t* by_top[group_queries];
  order_by_top(g, by_top);
  const int32_t* reads[group_queries];  // where each open row reads its next level
  set_level_2(f, g.open, by_top, reads);
  set_levels_3_up(f, g.open, by_top, reads);
}

// Writes the group's rows to the table, both rows of each query, and keeps each row's level
// 2 in its query's entry where that lies above the path. One pass, each entry's store
// between two rows' streaming stores: a loop of entries after them was slower.
inline void store_rows(fill_state& f, const group_work& g) {
  int32_t* const table = f.table;  // a local: the streaming stores may alias any field of f
  const int32_t first_kept = std::max(g.first_query, first_query_above_path(f.entries));
  for (int i = 0; i < g.queries; ++i) {
    const int32_t k = g.first_query + i;
    store_both_rows(row_at(table, first_node(k)), g.rows[i]);
    if (k >= first_kept) keep_level2(f.entries, k, g.rows[i][2]);
  }
}

// Fills the rows of queries first_query .. end_query-1 (the pair of each query, which shares
// the parent and the depth, so one row).
[[gnu::flatten]] inline void fill_group(fill_state& fill, int32_t first_query, int32_t end_query) {
  // The steps work on a local, moved in and back. Flattened, every step is inlined here and
  // its address stays in this function, so no store through a row may alias it: the path's
  // end and the arrays' pointers stay in registers across the group, not read again after
  // each store.
  fill_state f = std::move(fill);
  group_work g = start_group(f, first_query, end_query);
  for (int i = 0; i < g.queries; ++i) {
    prefetch_next_group_row(f, g, i);
    start_row(f, g, i);
  }
  copy_rows(f, g);
  set_open_rows(f, g);
  store_rows(f, g);
  fill = std::move(f);
}

}  // namespace internal

int64_t table_rows(int32_t Q) {
  // The nodes of Q queries and the key one past them, for any count: 2Q+5.
  const int64_t rows = 2 * int64_t{Q} + initial_nodes + 1;
  return rows < 1 ? 0 : rows;
}

table make_table(int64_t rows) {
  assert(rows >= 0);
  table anc;
  const uint64_t bytes = table_bytes(rows);
  anc.entry = make_huge_array<int32_t>(bytes / sizeof(int32_t));
  anc.rows = rows;
  // Mapped in one request rather than by the fill's first writes, one fault at a time.
  os::map_now(anc.entry.get(), bytes);
  return anc;
}

query_entries make_query_entries(int32_t n) {
  assert(n >= 0);
  query_entries e;
  const size_t entries = lead_entries + static_cast<size_t>(n);
  e.entry = make_huge_array<int32_t>(entries);
  os::map_now(e.entry.get(), entries * sizeof(int32_t));  // one request, not a fault per page
  e.queries = n;
  // The path starts as the root and its first child.
  e.entry[0] = root_node;
  e.entry[root_children_depth] = root_node + 1;
  e.path_end = root_children_depth;
  return e;
}

fill_state start_fill(table& anc, const tree_stores& t, query_entries entries) {
  assert(entries.queries == query_count(t) && entries.path_end == root_children_depth);
  assert(anc.rows == table_rows(entries.queries) ||
         (entries.queries == 0 && anc.rows < initial_nodes));
  fill_state f;
  f.table = anc.entry.get();
  f.rows = anc.rows;
  f.stores = t;
  f.entries = std::move(entries);
  if (anc.rows == 0) return f;
  f.recent = std::make_unique<internal::recent_rows>();
  f.filled = std::min<int64_t>(anc.rows, initial_nodes);  // the initial nodes' rows
  internal::set_zero_rows(f.table, 0, f.filled);
  return f;
}

int64_t fill_next(fill_state& f) {
  const int32_t n = query_count(f.stores);
  if (f.next_query < n) {
    const int32_t first = f.next_query;
    const int32_t end = std::min(n, first + internal::group_queries);
    internal::fill_group(f, first, end);
    f.next_query = end;
    f.filled += 2 * int64_t{end - first};
    return 2 * int64_t{end - first};
  }
  if (f.filled == f.rows) return 0;
  assert(f.rows - f.filled == 1);
  stream_fence();  // the queries' rows, streamed, before the last row's plain stores
  internal::set_zero_rows(f.table, f.filled, f.rows);
  f.filled = f.rows;
  return 1;
}

}  // namespace ancestry
