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
// rows, else from x's query's entry where that holds it (from first_kept, first_query_kept
// of e), else the table.
inline const int32_t* read_level2_ahead(older_rows from, const query_entries& e, int32_t first_kept,
                                        int32_t x) {
  const int32_t q = creating_query(x);
  if (is_recent(from, x) || q < first_kept) return read_ahead(from, x, 2);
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

// No path: a row's vertex's parent is on none of the paths.
constexpr int no_path = -1;

// What the first pass knows of a row once its levels 0 and 1 are set.
struct row_start {
  int32_t query;  // the row is that of the query's nodes
  int32_t depth;
  int top;         // the row's highest level that is not 0
  int32_t vertex;  // level 0
  int32_t parent;  // level 1
  int path;        // a path whose node at depth - 2 is the parent or its sibling, or no_path
};

// Returns the path number 0, the flat path's, where on_flat_path holds, else no_path: with
// no branch, since which it is varies at random from row to row in most trees.
inline int on_flat_path_or_none(bool on_flat_path) {
  static_assert(no_path == -1);
  return static_cast<int>(on_flat_path) - 1;
}

// Returns where kept path a holds its node at depth x, in the entries e (a chunk of a's
// covers x).
template <class Entry>
inline Entry* node_at(Entry* e, const chunked_path& a, int32_t x) {
  assert(0 <= x && (x >> chunk_shift) < a.chunks);
  return e + a.chunk_at[x >> chunk_shift] + ((x + a.rotation) & (chunk_nodes - 1));
}

// Returns kept path p's node at depth x <= a.end (a is p's): among its latest nodes where they
// hold x, as they do at the end that most rows on a path extend, else by depth.
inline int32_t kept_node(const kept_path_state& k, int p, const chunked_path& a, int32_t x) {
  return x > a.end - near_nodes ? k.at_end[p][x & (near_nodes - 1)] : *node_at(k.entry, a, x);
}

// Returns a kept path that holds vertex v, a node of an earlier query at depth d - 1 >= 3,
// or its sibling, else one that holds v's parent or its sibling, else no_path: by the path
// number of v's query, where the recent rows hold it.
inline int find_kept_path(const kept_path_state& k, int32_t v, int32_t parent, int32_t d) {
  // Read whether or not the recent rows hold v: where they do not, the slot holds a later
  // query's number, which the check of the path's node refuses like any out of date.
  const int p = k.path_of[query_slot(creating_query(v))];
  if (p == 0) return no_path;  // the rule in most trees, and the exception in chains
  const chunked_path& a = k.path[p];
  if (d - 2 > a.end) return no_path;
  if (d - 1 <= a.end && same_parent(kept_node(k, p, a, d - 1), v)) return p;
  return same_parent(kept_node(k, p, a, d - 2), parent) ? p : no_path;
}

// Returns the start of a chunk that no path holds, or -1 where there is none: one given
// back, else one of the reserve, else one carved from the entries of queries filled before
// the group, beyond what the flat path (its end path_end) can reach in this group. Carving
// comes last: the queries' entries carved lose their rows' level 2, which the level steps
// read there.
inline int32_t take_chunk(kept_path_state& k, int32_t path_end) {
  while (k.free_count > 0) {
    const int32_t c = k.free[--k.free_count];
    if (k.owner[c] == free_chunk) return c * chunk_nodes;  // not reclaimed since
  }
  if (k.reserve_next < k.reserve_end) {
    k.reserve_next += chunk_nodes;
    return k.reserve_next - chunk_nodes;
  }
  if (k.carved_first == kept_path_state::no_chunks) {  // none carved: start past its reach
    const int32_t reach = path_end + 2 * group_queries;
    k.carve_front = std::max(k.carve_front, (reach + chunk_nodes) & ~(chunk_nodes - 1));
  }
  if (k.carve_front + chunk_nodes > k.carve_limit) return -1;
  k.carved_first = std::min(k.carved_first, k.carve_front);
  k.carve_front += chunk_nodes;
  return k.carve_front - chunk_nodes;
}

// Sets kept path p's far chunks (kept_path_state::at_end) to those of its last chunk.
inline void set_far_chunks(kept_path_state& k, int p) {
  const chunked_path& a = k.path[p];
  const int32_t last = a.chunks - 1;
  for (int m = 0; m < far_chunks && (int32_t{1} << m) <= last; ++m) {
    k.at_end[p][near_nodes + m] = a.chunk_at[last - (int32_t{1} << m)];
  }
}

// Adds a chunk to the end of kept path p's (as take_chunk); tells whether there was one.
[[gnu::noinline]] bool add_chunk(kept_path_state& k, int p, int32_t path_end) {
  const int32_t c = take_chunk(k, path_end);
  if (c < 0) return false;
  chunked_path& a = k.path[p];
  k.owner[c >> chunk_shift] = owner_of(p, a.chunks);
  a.chunk_at[a.chunks++] = c;
  set_far_chunks(k, p);
  return true;
}

// Doubles the wait before the next start (from recent_queries, to at most max_start_penalty),
// and makes no start happen before query `from` plus that wait.
inline void delay_starts(kept_path_state& k, int32_t from) {
  k.start_penalty = std::clamp(2 * k.start_penalty, recent_queries, max_start_penalty);
  k.next_start = std::max(k.next_start, from + k.start_penalty);
}

// Gives kept path p's chunks back, those the flat path has not reclaimed, and leaves no
// path there; where it had served few rows, later starts wait longer.
inline void give_back(kept_path_state& k, int p) {
  chunked_path& a = k.path[p];
  if (a.end >= 0) {
    --k.alive;
    if (a.served < few_rows_served) delay_starts(k, std::max(a.used, 0));
  }
  for (int32_t slot = 0; slot < a.chunks; ++slot) {
    const int32_t c = a.chunk_at[slot] >> chunk_shift;
    if (k.owner[c] != owner_of(p, slot)) continue;
    k.owner[c] = free_chunk;
    k.free[k.free_count++] = c;
  }
  a.chunks = 0;
  a.end = -1;
  a.served = 0;
}

// Reviews the kept paths at the start of the group from first_query on: gives up those
// that no row has used for start_horizon queries, or all where they served too few rows
// (review_queries).
[[gnu::noinline]] void review_paths(kept_path_state& k, int32_t first_query) {
  const int32_t span = first_query - k.served_since;
  const bool too_few =
      k.alive > 0 && span >= review_queries && k.served < span / least_share_served;
  if (span >= review_queries) {
    k.served = 0;
    k.served_since = first_query;
  }
  if (too_few) delay_starts(k, first_query);
  for (int p = 1; p < kept_paths; ++p) {
    const chunked_path& a = k.path[p];
    if (a.end >= 0 && (too_few || a.used < first_query - start_horizon)) give_back(k, p);
  }
}

// Returns the kept path used longest ago, an empty one first.
inline int least_recently_used(const kept_path_state& k) {
  int oldest = 1;
  for (int p = 2; p < kept_paths; ++p) {
    if (k.path[p].used < k.path[oldest].used) oldest = p;
  }
  return oldest;
}

// Tells whether the open row started as s (at depth 4 or more, on no path) may start a kept
// path: no start waits for a later query than next_start (tested first: in a bushy tree
// that is the rule, where the depth varies at random), and the walk from its vertex's
// parent to depth 0 reads at most start_walk list entries of nodes at depth 2 up.
inline bool may_start_path(int32_t next_start, const row_start& s) {
  return s.query >= next_start && s.depth - 3 <= start_walk;
}

// Starts a kept path for the open row started as s (may_start_path), in place of the path
// used longest ago where that is empty or unused for start_horizon queries: the nodes from
// its vertex up to depth 0 at depths d - 1 .. 0, a list read a node above the parent (but
// the root's children's). Returns it, its end d - 1, or no_path where starts wait for a
// later query, every path is in use, or a chunk is wanting. The path numbers of the nodes'
// queries that the recent rows hold become it. (The row's fields, the query list and
// the flat path's end path_end are given as values, so that no address of the fill's locals
// escapes.)
[[gnu::noinline]] int start_path(kept_path_state& k, const recent_rows& recent, const int32_t* list,
                                 int32_t query, int32_t v, int32_t parent, int32_t d,
                                 int32_t path_end) {
  assert(d >= 4 && d - 3 <= start_walk);
  if (query < k.next_start) return no_path;  // the group's copy of next_start was behind
  const int p = least_recently_used(k);
  if (k.path[p].end >= 0 && k.path[p].used > query - start_horizon) {
    k.next_start = k.path[p].used + start_horizon;  // in use: none is refused sooner
    return no_path;
  }
  give_back(k, p);
  chunked_path& a = k.path[p];
  while (a.chunks <= (d - 1) >> chunk_shift) {
    if (!add_chunk(k, p, path_end)) {
      give_back(k, p);
      return no_path;
    }
  }
  *node_at(k.entry, a, d - 1) = v;
  k.path_of[query_slot(creating_query(v))] = static_cast<uint8_t>(p);  // v is recent
  int32_t up = parent;
  for (int32_t x = d - 2; x > 0; --x) {  // up is the node at depth x
    *node_at(k.entry, a, x) = up;
    if (up >= recent.oldest_node) {
      k.path_of[query_slot(creating_query(up))] = static_cast<uint8_t>(p);
    }
    up = up >= initial_nodes ? list[creating_query(up)] : root_node;
  }
  *node_at(k.entry, a, 0) = up;  // the root, or the vertex, no node, of a query at depth 1
  a.end = d - 1;
  for (int32_t x = std::max(0, d - near_nodes); x < d; ++x) {  // its latest nodes, as put
    k.at_end[p][x & (near_nodes - 1)] = *node_at(k.entry, a, x);
  }
  if (k.alive++ == 0) {  // the rows served count from here
    k.served = 0;
    k.served_since = query;
  }
  return p;
}

// Moves the carved chunk at carved_first out of the flat path's way (its end path_end): to
// another chunk, its owner's list following; where there is none, its owner is given up.
inline void move_chunk_from_path(kept_path_state& k, int32_t path_end) {
  const int32_t from = k.carved_first;
  const int32_t owner = k.owner[from >> chunk_shift];
  k.owner[from >> chunk_shift] = reclaimed_chunk;
  k.carved_first += chunk_nodes;
  if (k.carved_first == k.carve_front) k.carved_first = kept_path_state::no_chunks;
  if (owner < 0) return;  // free
  const int p = owner & (kept_paths - 1);
  const int32_t to = take_chunk(k, path_end);
  if (to < 0) {
    give_back(k, p);
    return;
  }
  std::memcpy(k.entry + to, k.entry + from, chunk_nodes * sizeof(int32_t));
  k.path[p].chunk_at[owner / kept_paths] = to;
  k.owner[to >> chunk_shift] = owner;
  set_far_chunks(k, p);
}

// Moves the carved chunks that the flat path (its end path_end) can reach in the group of
// `queries` queries out of its way (move_chunk_from_path).
[[gnu::noinline]] void move_chunks_from_path(kept_path_state& k, int32_t path_end, int queries) {
  while (k.carved_first <= path_end + 2 * queries) move_chunk_from_path(k, path_end);
}

// Makes the row's nodes, its vertex and its vertex's parent the flat path's nodes at the
// row's depth d and at d - 1 and d - 2, and d the path's end: the parent is on the path (so
// its parent is the path's node above), and d - 1 is at or below the path's end.
inline void extend_path(query_entries& e, const row_start& s) {
  const int32_t d = s.depth;
  assert(d >= 2 && d - 1 >= e.path_end && path_has_sibling(e, d - 2, s.parent));
  e.entry[static_cast<size_t>(d) - 2] = s.parent;
  e.entry[static_cast<size_t>(d) - 1] = s.vertex;
  e.entry[static_cast<size_t>(d)] = first_node(s.query);
  e.path_end = d;
}

// Sets kept path p's nodes at depths d - 2, d - 1 and d (a, a copy of p's, has chunks for
// them) to parent, vertex and node, in their chunks and among p's latest nodes: through one
// chunk lookup where the three share d's chunk.
inline void put_end_nodes(kept_path_state& k, int p, const chunked_path& a, int32_t d,
                          int32_t parent, int32_t vertex, int32_t node) {
  if ((d & (chunk_nodes - 1)) >= 2) {
    int32_t* const chunk = k.entry + a.chunk_at[d >> chunk_shift];
    const int32_t at = d + a.rotation;
    chunk[(at - 2) & (chunk_nodes - 1)] = parent;
    chunk[(at - 1) & (chunk_nodes - 1)] = vertex;
    chunk[at & (chunk_nodes - 1)] = node;
  } else {
    *node_at(k.entry, a, d - 2) = parent;
    *node_at(k.entry, a, d - 1) = vertex;
    *node_at(k.entry, a, d) = node;
  }
  int32_t* const near = k.at_end[p];
  near[(d - 2) & (near_nodes - 1)] = parent;
  near[(d - 1) & (near_nodes - 1)] = vertex;
  near[d & (near_nodes - 1)] = node;
}

// Makes the row's nodes, its vertex and its vertex's parent kept path p's nodes at the
// row's depth d and at d - 1 and d - 2, and d its end, as extend_path does the flat path's
// (p has a chunk for d).
inline void extend_kept_path(kept_path_state& k, int p, const row_start& s) {
  chunked_path& a = k.path[p];
  const int32_t d = s.depth;
  assert(d - 1 >= a.end && same_parent(*node_at(k.entry, a, d - 2), s.parent));
  assert((d >> chunk_shift) < a.chunks);
  const chunked_path now = a;  // a copy, as the nodes' stores may alias a's fields
  put_end_nodes(k, p, now, d, s.parent, s.vertex, first_node(s.query));
  a.end = d;
}

// Sets levels 2 .. top of row, a row at depth d whose vertex's parent is the flat path's
// node at depth d - 2 or its sibling (its levels above top are 0, and top is
// level_count(d)): the ancestor 2^j up is the path's node at depth d - 2^j. One jump on
// top, then a load and a store a level.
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

// Returns kept path a's node 2^j up from depth d (2^j <= d), in the entries e, given d's
// entry of a's chunk list and e offset by d's place in a chunk: from level chunk_shift up,
// that node lies 2^(j - chunk_shift) chunks before d's at d's place, a chunk's start and a
// node. A row at a's end in its last chunk reads that start and the levels below in a's
// at_end row (kept_path_state::at_end); any other (at_end null) in a's chunk list and by
// depth. Inlined where at_end is known to be null or not, so that no row tests it.
inline int32_t kept_path_level(const int32_t* e, chunked_path a, const int32_t* at_end,
                               const int32_t* chunk, const int32_t* at, int32_t d, int j) {
  if (j >= chunk_shift) {
    const int m = j - chunk_shift;
    return at[at_end != nullptr ? at_end[near_nodes + m] : chunk[-(int32_t{1} << m)]];
  }
  const int32_t x = d - (int32_t{1} << j);
  return at_end != nullptr ? at_end[x & (near_nodes - 1)] : *node_at(e, a, x);
}

// Sets levels 2 .. top of row as fill_from_path does, from kept path a, its nodes in the
// entries e: one jump on top, then a node a level (kept_path_level). The path comes by value,
// as the row's stores may alias its fields: through a reference, each level read them again.
inline void fill_from_kept_path(int32_t* row, const int32_t* e, chunked_path a,
                                const int32_t* at_end, int32_t d, int top) {
  assert(top == level_count(d) && d - 4 <= a.end);
  assert(at_end == nullptr || (d - 1 >= a.end && (d >> chunk_shift) == a.chunks - 1));
  const int32_t* const chunk = a.chunk_at + (d >> chunk_shift);  // d's, perhaps still to come
  const int32_t* const at = e + ((d + a.rotation) & (chunk_nodes - 1));
  static_assert(levels == 20);
  switch (top) {
#define ANCESTRY_KEPT_PATH_LEVEL(j)                          \
  case j:                                                    \
    row[j] = kept_path_level(e, a, at_end, chunk, at, d, j); \
    [[fallthrough]];
    ANCESTRY_KEPT_PATH_LEVEL(19)
    ANCESTRY_KEPT_PATH_LEVEL(18)
    ANCESTRY_KEPT_PATH_LEVEL(17)
    ANCESTRY_KEPT_PATH_LEVEL(16)
    ANCESTRY_KEPT_PATH_LEVEL(15)
    ANCESTRY_KEPT_PATH_LEVEL(14)
    ANCESTRY_KEPT_PATH_LEVEL(13)
    ANCESTRY_KEPT_PATH_LEVEL(12)
    ANCESTRY_KEPT_PATH_LEVEL(11)
    ANCESTRY_KEPT_PATH_LEVEL(10)
    ANCESTRY_KEPT_PATH_LEVEL(9)
    ANCESTRY_KEPT_PATH_LEVEL(8)
    ANCESTRY_KEPT_PATH_LEVEL(7)
    ANCESTRY_KEPT_PATH_LEVEL(6)
    ANCESTRY_KEPT_PATH_LEVEL(5)
    ANCESTRY_KEPT_PATH_LEVEL(4)
    ANCESTRY_KEPT_PATH_LEVEL(3)
    ANCESTRY_KEPT_PATH_LEVEL(2)
#undef ANCESTRY_KEPT_PATH_LEVEL
    default:
      break;
  }
}

// What sets a row's levels 2 up.
enum class row_fate : uint8_t {
  complete,   // nothing: it has no level above 1
  copy,       // a copy of an older row's, which has the same ancestors from 4 up
  from_path,  // reads of its path by depth
  open,       // the level steps
};

// A row's fate, and what goes with it.
struct row_plan {
  row_fate fate;
  int32_t source;     // for a copy: the older row, complete, whose levels 2 up it copies
  bool extends_path;  // its nodes become its path's end (extend_path, extend_kept_path)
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
  int32_t next_start = 0;             // the kept paths' next_start, as of the latest start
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
  kept_path_state& k = *f.paths;
  if (k.carved_first <= f.entries.path_end + 2 * g.queries) {
    move_chunks_from_path(k, f.entries.path_end, g.queries);
  }
  g.next_start = k.next_start;
  return g;
}

// Readies the kept paths for the group g, one with kept paths: its rows' path numbers 0,
// the entries that chunks may be carved from, and (every review_queries) the paths reviewed.
inline void start_kept_paths_group(fill_state& f, const group_work& g) {
  kept_path_state& k = *f.paths;
  std::memset(&k.path_of[query_slot(g.first_query)], 0, static_cast<size_t>(g.queries));
  k.carve_limit = static_cast<int32_t>(lead_entries) + g.first_query;
  if (g.first_query % review_queries == 0) review_paths(k, g.first_query);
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
  row_start s{k, depth_of(f.entries, k), 0, f.stores.par[static_cast<size_t>(k)], 0, no_path};
  s.top = level_count(s.depth);
  std::fill_n(row, levels, 0);
  row[0] = s.vertex;
  if (!created_before(s.vertex, k)) {
    // A child of the root: its parent is the flat path's node at depth 0.
    s.path = on_flat_path_or_none(s.depth == root_children_depth + 1);
    return s;
  }
  // The depth is tested first: a vertex below the path's end is not compared with a node.
  const bool on_path =
      s.depth - 1 <= f.entries.path_end && same_parent(path_node(f.entries, s.depth - 1), s.vertex);
  s.parent = on_path ? path_node(f.entries, s.depth - 2) : *listed_parent(f.stores, s.vertex);
  row[1] = s.parent;
  s.path = on_flat_path_or_none(on_path || path_has_sibling(f.entries, s.depth - 2, s.parent));
  return s;
}

// Returns the plan of the group's row started as s, on the flat path or on none: its fate,
// and whether it extends the flat path, which it does where its vertex's parent is on the
// path and its vertex is at the path's end's depth or one below.
inline row_plan plan_row(const fill_state& f, const group_work& g, const row_start& s) {
  assert(s.path <= 0);
  const query_entries& e = f.entries;
  const bool extends = s.depth - 1 >= e.path_end && s.path == 0;
  if (s.top < 2) return {row_fate::complete, 0, extends};
  if (s.path == no_path) return {row_fate::open, 0, false};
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

// Sets levels 2 up of row, started as s on kept path s.path in the group from first_query
// on (at depth 4 or more, as every row on one), from the path where its plan says so,
// extends the path where it says so, and marks the path used by the row; returns the plan,
// whose copy the caller queues. A row at the path's end extends it, but where its depth
// begins a chunk and none is had (the flat path's end path_end bounds the carving).
inline row_plan fill_kept_row(kept_path_state& k, int32_t* row, const row_start& s,
                              int32_t first_query, int32_t path_end) {
  assert(s.top >= 2);
  chunked_path& a = k.path[s.path];
  bool extends = s.depth - 1 >= a.end;
  row_plan p{row_fate::from_path, 0, false};
  if (s.depth <= a.end) {
    const int32_t node = *node_at(k.entry, a, s.depth);
    if (node < first_node(first_query)) p = {row_fate::copy, node, false};
  }
  a.used = s.query;
  ++a.served;
  ++k.served;
  k.path_of[query_slot(s.query)] = static_cast<uint8_t>(s.path);
  if (extends && (s.depth >> chunk_shift) == a.chunks) extends = add_chunk(k, s.path, path_end);
  p.extends_path = extends;
  if (p.fate == row_fate::from_path) {
    if (extends) {
      fill_from_kept_path(row, k.entry, a, k.at_end[s.path], s.depth, s.top);
    } else {
      fill_from_kept_path(row, k.entry, a, nullptr, s.depth, s.top);
    }
  }
  if (extends) extend_kept_path(k, s.path, s);
  return p;
}

// Takes row i, started as s on kept path s.path, where its plan sends it (fill_kept_row).
inline void start_kept_row(fill_state& f, group_work& g, int i, const row_start& s) {
  const row_plan p = fill_kept_row(*f.paths, g.rows[i], s, g.first_query, f.entries.path_end);
  if (p.fate == row_fate::copy) queue_copy(f, g, i, p.source);
}

// Takes row i, started as s on the flat path or on none with its plan p, where p sends it,
// extending the flat path where p says so.
inline void take_row(fill_state& f, group_work& g, int i, const row_start& s, const row_plan& p) {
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

// Sets levels 0 and 1 of row i and takes it where its fate sends it, in a group without
// kept paths (fill_flat_group).
inline void start_row_on_flat_path(fill_state& f, group_work& g, int i) {
  const row_start s = set_levels_0_1(f, g.rows[i], g.first_query + i);
  take_row(f, g, i, s, plan_row(f, g, s));
}

// Sets levels 0 and 1 of row i and takes it where its path and its fate send it, in a group
// with kept paths: a row on a kept path (found, or started by an open row where it may) to
// start_kept_row, any other to take_row.
inline void start_row(fill_state& f, group_work& g, int i) {
  row_start s = set_levels_0_1(f, g.rows[i], g.first_query + i);
  if (s.path == no_path && s.top >= 2) {  // kept paths reach depth 3 at least
    s.path = find_kept_path(*f.paths, s.vertex, s.parent, s.depth);
  }
  if (s.path > 0) return start_kept_row(f, g, i, s);
  const row_plan p = plan_row(f, g, s);
  if (p.fate == row_fate::open && may_start_path(g.next_start, s)) {
    s.path = start_path(*f.paths, *f.recent, f.stores.par.data(), s.query, s.vertex, s.parent,
                        s.depth, f.entries.path_end);
    g.next_start = f.paths->next_start;
    if (s.path != no_path) return start_kept_row(f, g, i, s);
  }
  take_row(f, g, i, s, p);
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
  const int32_t first_kept = first_query_kept(f.entries, *f.paths);
  for (int o = 0; o < open.at_level[2]; ++o) {
    const int32_t up = *level2_from[o];
    by_top[o][2] = up;
    // Level 3 is level 2 of the row 4 up, a node: the row is at depth 8 or more.
    if (o < open.at_level[3]) reads[o] = read_level2_ahead(older, f.entries, first_kept, up);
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
  const int32_t first_kept = std::max(g.first_query, first_query_kept(f.entries, *f.paths));
  for (int i = 0; i < g.queries; ++i) {
    const int32_t k = g.first_query + i;
    store_both_rows(row_at(table, first_node(k)), g.rows[i]);
    if (k >= first_kept) keep_level2(f.entries, k, g.rows[i][2]);
  }
}

// Sets the levels of the group's rows that their first pass left, and writes the rows; notes
// whether rows were open near enough to the root for a start (at depth 4 .. 127, of highest
// level 2 .. 6).
inline void finish_group(fill_state& f, group_work& g) {
  copy_rows(f, g);
  set_open_rows(f, g);
  store_rows(f, g);
  static_assert(start_walk + 3 < 128);
  f.paths->open_near_root = g.open.at_level[2] > g.open.at_level[7];
}

// Fills the rows of queries first_query .. end_query-1 (the pair of each query, which shares
// the parent and the depth, so one row), in a group with no kept path and no start to come
// (fill_next chooses): a loop with no call out of line.
[[gnu::flatten]] void fill_flat_group(fill_state& fill, int32_t first_query, int32_t end_query) {
  // The steps work on a local, moved in and back. Flattened, every step is inlined here and
  // its address stays in this function, so no store through a row may alias it: the path's
  // end and the arrays' pointers stay in registers across the group, not read again after
  // each store. fill_kept_group works the same way.
  fill_state f = std::move(fill);
  group_work g = start_group(f, first_query, end_query);
  for (int i = 0; i < g.queries; ++i) {
    prefetch_next_group_row(f, g, i);
    start_row_on_flat_path(f, g, i);
  }
  finish_group(f, g);
  fill = std::move(f);
}

// Fills the rows of queries first_query .. end_query-1 as fill_flat_group does, in a group
// with kept paths or where they may start.
[[gnu::flatten]] void fill_kept_group(fill_state& fill, int32_t first_query, int32_t end_query) {
  fill_state f = std::move(fill);
  group_work g = start_group(f, first_query, end_query);
  start_kept_paths_group(f, g);
  for (int i = 0; i < g.queries; ++i) {
    prefetch_next_group_row(f, g, i);
    start_row(f, g, i);
  }
  finish_group(f, g);
  fill = std::move(f);
}

// Returns the kept paths' state for the entries e of n queries: no path, every chunk still
// to be taken, and the reserve behind the queries' entries. The chunks' lists and owners and
// the list of chunks given back are written before they are read, and their pages only as
// far as the paths reach.
std::unique_ptr<kept_path_state> make_kept_path_state(query_entries& e) {
  const int32_t n = e.queries;
  auto state = std::make_unique<kept_path_state>();
  kept_path_state& k = *state;
  k.entry = e.entry.get();
  const int64_t capacity = chunk_list_capacity(n);
  const auto chunks = static_cast<size_t>(chunk_count(n));
  k.chunk_lists =
      std::make_unique_for_overwrite<int32_t[]>(static_cast<size_t>(kept_paths * capacity));
  k.owner = std::make_unique_for_overwrite<int32_t[]>(chunks);
  k.free = std::make_unique_for_overwrite<int32_t[]>(chunks);
  for (int p = 0; p < kept_paths; ++p) k.path[p].chunk_at = k.chunk_lists.get() + p * capacity;
  constexpr int32_t line_nodes = 16;  // 64 bytes
  for (int p = 0; p < kept_paths; ++p) k.path[p].rotation = (line_nodes * p) & (chunk_nodes - 1);
  k.reserve_next = static_cast<int32_t>(reserve_entry(n));
  k.reserve_end = static_cast<int32_t>(query_entries_count(n));
  return state;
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
  const auto entries = static_cast<size_t>(query_entries_count(n));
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
  f.paths = internal::make_kept_path_state(f.entries);
  f.filled = std::min<int64_t>(anc.rows, initial_nodes);  // the initial nodes' rows
  internal::set_zero_rows(f.table, 0, f.filled);
  return f;
}

int64_t fill_next(fill_state& f) {
  const int32_t n = query_count(f.stores);
  if (f.next_query < n) {
    const int32_t first = f.next_query;
    const int32_t end = std::min(n, first + internal::group_queries);
    // With kept paths, or where one may start: the group before had rows that could.
    const internal::kept_path_state& k = *f.paths;
    if (k.alive > 0 || (first >= k.next_start && k.open_near_root)) {
      internal::fill_kept_group(f, first, end);
    } else {
      internal::fill_flat_group(f, first, end);
    }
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
