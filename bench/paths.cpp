// ancestry-paths: the bound plus several kept root paths, as a measure of what keeping them
// costs a row before a fill is built on them.
//
//   ancestry-paths [--flat | --known] [P [WALK]] [--stats] [--rows]
//
// On top of ancestry-bound's work (the floor, the program's growth, groups of 128 queries) it
// keeps up to P root paths (1 .. 256, default 32), each its nodes by depth from the root to
// its end. A row whose vertex's parent lies on one (the vertex or its sibling is the path's
// node at its depth, by the path number kept for the vertex's query; or else the parent or
// its sibling, by the parent's) takes levels 1 .. top from that path by depth, the ancestor
// 2^j up being the path's node at depth d - 2^j, and extends the path where it is at its end.
// A row whose parent lies on none starts a path in place of the least recently used one:
// its nodes from the vertex up to the root, one list read a node, where that walk is at most
// WALK nodes (default 16); otherwise it is declined, and like the bound's rows takes levels 1
// and 2 from the list and no others. No row reads the table.
//
// A path's nodes lie in chunks of 64 depths: those query entries whose queries
// have read their depths (memory the fill already has), a reserve of P + 8 chunks until
// there are enough of those, and those given back by a path replaced. Beside the table it
// keeps a path number a query (1 byte), the reserve, each path's list of its chunks and the
// list of chunks given back. With --flat each path's nodes lie instead in one array by depth
// (a load a level, no chunk to look up) in address space reserved for P arrays of every
// depth, whose pages are mapped as the paths reach them; the query entries' pages are given
// back once their queries have read them, so that the memory stays about the same.
//
// --known is --flat with every row's path known beforehand: an untimed first pass over the
// rows (no trace) notes the path that each took or started, and the timed pass takes that
// path without a lookup or a check, its parent from the list. It measures what reading the
// levels from P paths and extending them costs at least, however the paths are found.
//
// --stats prints the rows of each sort and these bytes to standard error, and the time of
// the groups' work (the rows, their stores and trace); --rows prints there the table's "anc"
// lines, as ancestry-dump writes them, of the rows set from a path. The trace on standard
// output is ancestry's.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "ancestors.h"
#include "queries.h"
#include "run.h"
#include "system.h"
#include "trace.h"
#include "tree.h"
#include "yardstick.h"

namespace {

namespace internal {

using ancestry::levels;
using ancestry::internal::level_count;
using ancestry::internal::same_parent;

using ancestry::internal::group_queries;  // the fill's groups
using bench::parent_entry;

constexpr int most_paths = 256;  // a path number is one byte
constexpr int default_paths = 32;
constexpr int32_t default_walk = 16;

// A chunk holds the path's nodes at 64 consecutive depths, from a multiple of 64.
constexpr int chunk_shift = 6;
constexpr int32_t chunk_nodes = int32_t{1} << chunk_shift;
constexpr int32_t chunk_mask = chunk_nodes - 1;
constexpr int reserve_extra = 8;  // reserve chunks beyond one a path
// The first query entry that chunks take: a cache line's start, past lead_entries.
constexpr int64_t pool_first = 16;

// Where a path's nodes lie: in chunks of 64 depths, or in one array by depth (--flat).
enum class layout { chunks, flat };

// One kept root path, what a row reads of it: its node at depth x is chunk[x / 64][x % 64]
// (for x / 64 < chunks, which reach its end), or base[x] in the flat layout; no path where
// end is -1. 32 bytes, so that a path number indexes the paths by a shift.
struct alignas(32) path {
  int32_t** chunk = nullptr;  // the data of the path's chunk list
  int32_t* base = nullptr;    // its array, in the flat layout
  int32_t end = -1;
  int32_t used = -1;  // the latest query that took levels from it
  int32_t chunks = 0;
  int32_t pages = 0;  // of a flat path, those mapped from its array's start
};

// What the rows did, for --stats.
struct counts {
  int64_t extended = 0;  // rows that extended a path
  int64_t inside = 0;    // rows that took levels from a path and did not extend it
  int64_t started = 0;   // rows that started a path
  int64_t replaced = 0;  // starts that replaced a path in use
  int64_t walked = 0;    // list reads of the starts' walks
  int64_t declined = 0;  // rows at depth 2 or more on no path, which started none
  int64_t dropped = 0;   // paths given up for want of a chunk
  int64_t from_pool = 0, from_reserve = 0, reused = 0;  // chunks taken
  int64_t pages = 0, most_pages = 0;                    // flat paths' pages mapped, now and at most
};

// Address space reserved for the flat paths' arrays, their pages mapped at first write.
struct flat_region {
  int32_t* nodes = nullptr;
  size_t bytes = 0;
  flat_region() = default;
  flat_region(const flat_region&) = delete;
  flat_region& operator=(const flat_region&) = delete;
  ~flat_region() {
    if (nodes != nullptr) ::munmap(nodes, bytes);
  }
};

// The state of the kept paths.
struct paths_state {
  const int32_t* list = nullptr;  // the query list: the parent of query k's nodes
  int32_t* depths = nullptr;      // the query entries: entry lead_entries + k, query k's depth
  int64_t depth_entries = 0;
  int paths_kept = default_paths;
  int32_t walk = default_walk;
  path paths[most_paths];                         // those from paths_kept on stay unused
  std::vector<int32_t*> chunk_lists[most_paths];  // path p's chunks
  std::unique_ptr<uint8_t[]> path_of;             // query k's nodes were put on path path_of[k]
  ancestry::huge_array<int32_t> reserve;
  int reserve_chunks = 0, reserve_taken = 0;
  int64_t pool_next = pool_first;  // the depth-array entry where the next chunk starts
  std::vector<int32_t*> given_back;
  flat_region flat;
  int64_t page_bytes = 4096;       // the system's small page, in which flat paths are mapped
  uintptr_t page_mask = 4095;      // page_bytes - 1: a power of two
  int64_t depth_freed = 0;         // the query entries' bytes given back, in the flat layout
  std::vector<uint8_t> from_path;  // for --rows: whether query k's row was set from a path
  // For --known: the path that query k's row took (its number, plus started_known where the
  // row started it), or no_known; written by the first pass, read by the timed one.
  std::vector<uint16_t> known;
  counts n;
};

// Returns where path p holds its node at depth x (0 <= x, in a chunk of p where L is chunks).
template <layout L>
inline int32_t& node_at(const path& p, int32_t x) {
  if constexpr (L == layout::flat) return p.base[x];
  return p.chunk[x >> chunk_shift][x & chunk_mask];
}

// Returns where the pages of flat path a begin: a page boundary at most a page before its
// array, which starts a few lines into it.
inline char* first_page(const paths_state& s, const path& a) {
  const auto at = reinterpret_cast<uintptr_t>(a.base);
  return reinterpret_cast<char*>(at & ~s.page_mask);
}

// Returns the pages that flat path a takes for its nodes at depths 0 .. x.
inline int32_t pages_to(const paths_state& s, const path& a, int32_t x) {
  const auto bytes = reinterpret_cast<char*>(a.base + x) - first_page(s, a);
  return static_cast<int32_t>(bytes / s.page_bytes + 1);
}

// Gives back flat path a's pages from its page `first` on: their nodes are no longer read.
void unmap_pages(paths_state& s, path& a, int32_t first) {
  if (a.pages <= first) return;
  ::madvise(first_page(s, a) + first * s.page_bytes,
            static_cast<size_t>((a.pages - first) * s.page_bytes), MADV_DONTNEED);
  s.n.pages -= a.pages - first;
  a.pages = first;
}

// Counts the pages that flat path a maps as it reaches depth x.
inline void count_pages(paths_state& s, path& a, int32_t x) {
  const int32_t want = pages_to(s, a, x);
  if (want <= a.pages) return;
  s.n.pages += want - a.pages;
  s.n.most_pages = std::max(s.n.most_pages, s.n.pages);
  a.pages = want;
}

// Returns a chunk for a path at query k, or nullptr where there is none: one given back,
// else the next query entries where their queries (before or at k) have read their
// depths, else one of the reserve.
int32_t* take_chunk(paths_state& s, int32_t k) {
  if (!s.given_back.empty()) {
    int32_t* const c = s.given_back.back();
    s.given_back.pop_back();
    ++s.n.reused;
    return c;
  }
  const int64_t last = s.pool_next + chunk_nodes - 1;  // the entry of query last - lead_entries
  if (last < s.depth_entries && last - int64_t{ancestry::lead_entries} <= k) {
    int32_t* const c = s.depths + s.pool_next;
    s.pool_next += chunk_nodes;
    ++s.n.from_pool;
    return c;
  }
  if (s.reserve_taken == s.reserve_chunks) return nullptr;
  ++s.n.from_reserve;
  return s.reserve.get() + int64_t{chunk_nodes} * s.reserve_taken++;
}

// Gives path p's chunks or pages back and leaves no path there. A flat path keeps its
// first page, which its next start writes over.
template <layout L>
void give_back(paths_state& s, int p) {
  path& a = s.paths[p];
  if constexpr (L == layout::flat) {
    unmap_pages(s, a, 1);
    a.end = -1;
    return;
  }
  std::vector<int32_t*>& list = s.chunk_lists[p];
  s.given_back.insert(s.given_back.end(), list.begin(), list.end());
  list.clear();
  a = path{list.data(), a.base, -1, a.used, 0, 0};
}

// Adds a chunk at query k to the end of path p's; tells whether there was one.
bool add_chunk(paths_state& s, int p, int32_t k) {
  int32_t* const c = take_chunk(s, k);
  if (c == nullptr) return false;
  std::vector<int32_t*>& list = s.chunk_lists[p];
  list.push_back(c);
  s.paths[p].chunk = list.data();
  s.paths[p].chunks = static_cast<int32_t>(list.size());
  return true;
}

// Sets levels 2 .. top of row, at depth d, from path p, which holds the row's ancestors at
// depths up to d - 2: the ancestor 2^j up is p's node at depth d - 2^j. In chunks, those
// of level 6 on lie 2^(j-6) chunks back at d's offset in its chunk: a chunk pointer and a
// node; flat, a node at a fixed offset from d's.
template <layout L>
inline void fill_from_path(int32_t* row, const path& p, int32_t d, int top) {
  int32_t* const* const at = p.chunk + (d >> chunk_shift);  // d's chunk, which may be to come
  const int32_t offset = d & chunk_mask;
  const int32_t* const flat = p.base + d;
  static_assert(levels == 20 && chunk_shift == 6);
  switch (top) {
#define ANCESTRY_FAR_LEVEL(j)                                  \
  case j:                                                      \
    if constexpr (L == layout::flat) {                         \
      row[j] = flat[-(int32_t{1} << j)];                       \
    } else {                                                   \
      row[j] = at[-(int32_t{1} << (j - chunk_shift))][offset]; \
    }                                                          \
    [[fallthrough]];
#define ANCESTRY_NEAR_LEVEL(j)                     \
  case j:                                          \
    row[j] = node_at<L>(p, d - (int32_t{1} << j)); \
    [[fallthrough]];
    ANCESTRY_FAR_LEVEL(19)
    ANCESTRY_FAR_LEVEL(18)
    ANCESTRY_FAR_LEVEL(17)
    ANCESTRY_FAR_LEVEL(16)
    ANCESTRY_FAR_LEVEL(15)
    ANCESTRY_FAR_LEVEL(14)
    ANCESTRY_FAR_LEVEL(13)
    ANCESTRY_FAR_LEVEL(12)
    ANCESTRY_FAR_LEVEL(11)
    ANCESTRY_FAR_LEVEL(10)
    ANCESTRY_FAR_LEVEL(9)
    ANCESTRY_FAR_LEVEL(8)
    ANCESTRY_FAR_LEVEL(7)
    ANCESTRY_FAR_LEVEL(6)
    ANCESTRY_NEAR_LEVEL(5)
    ANCESTRY_NEAR_LEVEL(4)
    ANCESTRY_NEAR_LEVEL(3)
    ANCESTRY_NEAR_LEVEL(2)
#undef ANCESTRY_FAR_LEVEL
#undef ANCESTRY_NEAR_LEVEL
    default:
      break;
  }
}

// No path: what find_path and start_path return where they find or start none.
constexpr int no_path = -1;

// Returns the path that holds the parent of vertex v (a node of an earlier query, at depth
// d - 1 >= 1) or its sibling, or no_path, and sets parent to v's parent: the path's node
// above v where v or its sibling is on it (no list read), else v's list entry.
template <layout L>
inline int find_path(const paths_state& s, int32_t v, int32_t d, int32_t& parent) {
  const int32_t q = ancestry::creating_query(v);
  int p = s.path_of[static_cast<size_t>(q)];
  if (d - 1 <= s.paths[p].end && same_parent(node_at<L>(s.paths[p], d - 1), v)) {
    parent = node_at<L>(s.paths[p], d - 2);
    return p;
  }
  parent = s.list[q];
  // A parent at the root's depth (the root, or a vertex that was no node) or an initial
  // node has no path number.
  if (d - 2 < ancestry::root_children_depth || parent < ancestry::initial_nodes) return no_path;
  p = s.path_of[static_cast<size_t>(ancestry::creating_query(parent))];
  return d - 2 <= s.paths[p].end && same_parent(node_at<L>(s.paths[p], d - 2), parent) ? p
                                                                                       : no_path;
}

// For --known: a row that took no path, and the mark of one that started its path.
constexpr uint16_t no_known = 0xFFFF;
constexpr uint16_t started_known = 0x100;

// Returns the path least recently used, an unused one first.
int least_recently_used(const paths_state& s) {
  int oldest = 0;
  for (int p = 1; p < s.paths_kept; ++p) {
    if (s.paths[p].used < s.paths[oldest].used) oldest = p;
  }
  return oldest;
}

// Sets path a's nodes from v, at depth d - 1 >= 1, and its parent up to the root, a list read
// a node above the parent, and makes d - 1 its end.
template <layout L>
void walk_to_root(paths_state& s, path& a, int32_t v, int32_t parent, int32_t d) {
  node_at<L>(a, d - 1) = v;
  node_at<L>(a, d - 2) = parent;
  int32_t up = parent;
  for (int32_t x = d - 3; x >= 0; --x) {  // up is a node at depth x + 1 >= 1
    up = up >= ancestry::initial_nodes ? s.list[ancestry::creating_query(up)] : 0;
    node_at<L>(a, x) = up;
  }
  s.n.walked += std::max(d - 3, 0);  // the nodes above depth 1
  a.end = d - 1;
  ++s.n.started;
}

// Starts a path for query k's row, at depth d >= 2, its vertex v and v's parent given, in
// place of the least recently used: the nodes from v up to the root at depths d - 1 .. 0, a
// list read a node above the parent. Returns it, its end d - 1, or no_path where the walk
// would pass `walk` nodes or a chunk is wanting.
template <layout L>
int start_path(paths_state& s, int32_t v, int32_t parent, int32_t d, int32_t k) {
  if (d - 1 > s.walk) return no_path;
  const int p = least_recently_used(s);
  if (s.paths[p].end >= 0) ++s.n.replaced;
  give_back<L>(s, p);
  path& a = s.paths[p];
  if constexpr (L == layout::flat) {
    count_pages(s, a, d - 1);
  } else {
    for (int32_t x = 0; x <= d - 1; x += chunk_nodes) {
      if (!add_chunk(s, p, k)) {
        give_back<L>(s, p);
        ++s.n.dropped;
        return no_path;
      }
    }
  }
  walk_to_root<L>(s, a, v, parent, d);
  return p;
}

// Makes the row of query k, at depth d, flat path a's end, as extend_path does, but for the
// path number.
inline void extend_flat_path(paths_state& s, path& a, int32_t d, int32_t parent, int32_t v,
                             int32_t k) {
  // Where d or d - 1 begins a page.
  const auto at = reinterpret_cast<uintptr_t>(a.base + d);
  if ((at & s.page_mask) < 2 * sizeof(int32_t)) count_pages(s, a, d);
  a.base[d - 2] = parent;
  a.base[d - 1] = v;
  a.base[d] = ancestry::first_node(k);
  a.end = d;
}

// Makes the row of query k, at depth d, path p's end: v's parent, v and the row's node at
// depths d - 2, d - 1 and d (d - 1 >= p's end). Tells whether it could (a chunk was had
// where d begins one).
template <layout L>
inline bool extend_path(paths_state& s, int p, int32_t d, int32_t parent, int32_t v, int32_t k) {
  path& a = s.paths[p];
  if constexpr (L == layout::flat) {
    extend_flat_path(s, a, d, parent, v, k);
    s.path_of[static_cast<size_t>(k)] = static_cast<uint8_t>(p);
    return true;
  }
  if ((d >> chunk_shift) == a.chunks && !add_chunk(s, p, k)) return false;
  int32_t* const c = a.chunk[d >> chunk_shift];
  const int32_t offset = d & chunk_mask;
  if (offset >= 2) {  // all three in d's chunk
    c[offset - 2] = parent;
    c[offset - 1] = v;
  } else {
    node_at<L>(a, d - 2) = parent;
    node_at<L>(a, d - 1) = v;
  }
  c[offset] = ancestry::first_node(k);
  a.end = d;
  s.path_of[static_cast<size_t>(k)] = static_cast<uint8_t>(p);
  return true;
}

// A row's vertex v, the row's depth d and its highest level top.
struct row_head {
  int32_t v = 0;
  int32_t d = 0;
  int top = 0;
};

// Returns the head of row, query k's, which it sets to v at level 0 and 0 above.
inline row_head begin_row(const paths_state& s, int32_t* row, int32_t k) {
  const int32_t v = s.list[k];
  const int32_t d = s.depths[ancestry::lead_entries + static_cast<size_t>(k)];
  std::fill_n(row, levels, 0);
  row[0] = v;
  return {v, d, level_count(d)};
}

// Sets row, query k's, the rest 0: from a path where its vertex's parent lies on one
// (extending it where the row is at its end), or from one it starts; else levels 0 and 1.
// Notes the path it took in s.known where Noting. Tells whether levels 2 up are set, or none
// are needed.
template <layout L, bool Noting>
inline bool set_row(paths_state& s, int32_t* row, int32_t k) {
  const auto [v, d, top] = begin_row(s, row, k);
  if (d < 2) return true;  // v is the root or no node: level 0 alone
  int32_t parent = 0;      // of a child of the root, which no path number names
  int p = v >= ancestry::initial_nodes ? find_path<L>(s, v, d, parent) : no_path;
  row[1] = parent;
  uint16_t started = 0;
  if (p == no_path) {
    p = start_path<L>(s, v, parent, d, k);
    if (p == no_path) {
      ++s.n.declined;
      return top < 2;
    }
    started = started_known;
  }
  if constexpr (Noting) s.known[static_cast<size_t>(k)] = static_cast<uint16_t>(p | started);
  path& a = s.paths[p];
  a.used = k;
  if (top >= 2) fill_from_path<L>(row, a, d, top);
  if (d - 1 < a.end) {
    ++s.n.inside;
  } else {  // the row at the path's end extends it
    if (extend_path<L>(s, p, d, parent, v, k)) {
      ++s.n.extended;
    } else {
      give_back<L>(s, p);
      ++s.n.dropped;
    }
  }
  if (!s.from_path.empty()) s.from_path[static_cast<size_t>(k)] = 1;
  return true;
}

// Sets row, query k's, the rest 0, as set_row<flat> does, from the path that the first pass
// noted for it (known), started here where it started it there: its parent from the list, no
// path looked up or checked. Tells whether levels 2 up are set, or none are needed.
inline bool set_known_row(paths_state& s, int32_t* row, int32_t k) {
  const auto [v, d, top] = begin_row(s, row, k);
  if (d < 2) return true;  // v is the root or no node: level 0 alone
  const int32_t parent = v >= ancestry::initial_nodes ? s.list[ancestry::creating_query(v)] : 0;
  row[1] = parent;
  const uint16_t known = s.known[static_cast<size_t>(k)];
  if (known == no_known) return top < 2;
  const int p = known & (started_known - 1);
  path& a = s.paths[p];
  if ((known & started_known) != 0) {
    give_back<layout::flat>(s, p);
    count_pages(s, a, d - 1);
    walk_to_root<layout::flat>(s, a, v, parent, d);
  }
  if (top >= 2) fill_from_path<layout::flat>(row, a, d, top);
  if (d - 1 >= a.end) {  // the row at the path's end extends it
    extend_flat_path(s, a, d, parent, v, k);  // no path number: none is looked up
  }
  return true;
}

// Prefetches, for query next, the list entry and the path number that its row reads first.
[[gnu::always_inline]] inline void prefetch_row(const paths_state& s, int32_t next) {
  const int32_t v = s.list[next];
  if (!ancestry::created_before(v, next)) return;
  const int32_t q = ancestry::creating_query(v);
  __builtin_prefetch(s.list + q);
  __builtin_prefetch(s.path_of.get() + q);
}

// Sets level 2 of the declined rows rows[i] for i in declined[0 .. count), queries first_query + i:
// the parent of level 1, from the list, prefetched first.
void set_declined_level_2(const paths_state& s, int32_t (*rows)[levels], int32_t first_query,
                          const uint8_t* declined, int count) {
  const int32_t* at[group_queries];
  for (int c = 0; c < count; ++c) {
    const int i = declined[c];
    at[c] = parent_entry(s.list, rows[i][1], first_query + i);
    __builtin_prefetch(at[c]);
  }
  for (int c = 0; c < count; ++c) rows[declined[c]][2] = *at[c];
}

// Writes both rows of queries first_query .. first_query + queries - 1 to the table e.
void store_rows(int32_t* e, int32_t (*rows)[levels], int32_t first_query, int queries) {
  for (int i = 0; i < queries; ++i) bench::store_query_rows(e, first_query + i, rows[i]);
}

// Gives back, in the flat layout, the query entries' whole steps of 256 KB (a multiple of
// any page size) whose queries, those before k, have read their depths: in whole huge pages
// the array at 10^6 (4 MB) gave back half of what the paths took, 1.09x the table at peak.
void free_read_depths(paths_state& s, int32_t k) {
  constexpr int64_t step = int64_t{256} << 10;
  const int64_t read = (int64_t{ancestry::lead_entries} + k) * int64_t{sizeof(int32_t)};
  const int64_t to = read / step * step;
  if (to <= s.depth_freed) return;
  ::madvise(reinterpret_cast<char*>(s.depths) + s.depth_freed,
            static_cast<size_t>(to - s.depth_freed), MADV_DONTNEED);
  s.depth_freed = to;
}

// The passes over the rows: the one timed, --known's first (no trace, the query entries
// kept, each row's path noted) and its second (each row on the path noted).
enum class pass { timed, noting, known };

// Sets the rows of every query, a group of 128 at a time, each group's rows stored to the
// table e and traced to out after them but in the noting pass.
template <layout L, pass P = pass::timed>
void fill_groups(paths_state& s, int32_t* e, ancestry::trace_writer& out, int32_t n) {
  alignas(16) int32_t rows[group_queries][levels] = {};
  for (int32_t first_query = 0; first_query < n; first_query += group_queries) {
    const int queries = std::min(group_queries, n - first_query);
    uint8_t declined[group_queries];
    int count = 0;
    for (int i = 0; i < queries; ++i) {
      const int32_t k = first_query + i;
      if (k + group_queries < n) prefetch_row(s, k + group_queries);
      const bool set = P == pass::known ? set_known_row(s, rows[i], k)
                                        : set_row<L, P == pass::noting>(s, rows[i], k);
      if (!set) declined[count++] = static_cast<uint8_t>(i);
    }
    set_declined_level_2(s, rows, first_query, declined, count);
    store_rows(e, rows, first_query, queries);
    if constexpr (P == pass::noting) continue;
    ancestry::trace_rows(out, 2 * int64_t{queries});
    if constexpr (L == layout::flat) free_read_depths(s, first_query + queries);
  }
}

// Notes each row's path in s.known with a first pass over the rows, its trace not written,
// then gives every path back, so that the timed pass starts as the first did.
void note_known_paths(paths_state& s, int32_t* e, ancestry::trace_writer& out, int32_t n) {
  s.known.assign(static_cast<size_t>(n), no_known);
  fill_groups<layout::flat, pass::noting>(s, e, out, n);
  for (int p = 0; p < s.paths_kept; ++p) {
    give_back<layout::flat>(s, p);
    s.paths[p].used = -1;
  }
  s.n = counts{};
}

// Reserves the flat paths' arrays, each of n + lead_entries nodes in whole pages, path p's
// starting 17p lines into its first page: paths that grow in step (as chains in turn do)
// then read their nodes at one depth from different cache sets, where at the same offset
// in their pages they all fell into one (a third more time at 10^7 on chains:32). Tells
// whether the system gave the address space.
bool reserve_flat(paths_state& s, int32_t n) {
  s.page_bytes = static_cast<int64_t>(ancestry::os::pages().small);
  s.page_mask = static_cast<uintptr_t>(s.page_bytes) - 1;
  const int64_t page_nodes = s.page_bytes / int64_t{sizeof(int32_t)};
  const int64_t each =
      (n + static_cast<int64_t>(ancestry::lead_entries)) / page_nodes * page_nodes + 2 * page_nodes;
  s.flat.bytes = static_cast<size_t>(each) * sizeof(int32_t) * static_cast<size_t>(s.paths_kept);
  void* const at = ::mmap(nullptr, s.flat.bytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (at == MAP_FAILED) return false;
  s.flat.nodes = static_cast<int32_t*>(at);
  constexpr int line_nodes = 16;
  for (int p = 0; p < s.paths_kept; ++p)
    s.paths[p].base =
        s.flat.nodes + each * p + 17 * line_nodes * p % std::min<int64_t>(page_nodes, 1024);
  return true;
}

// The command line.
struct options {
  int paths = default_paths;
  int32_t walk = default_walk;
  bool flat = false;
  bool known = false;  // with flat
  bool stats = false;
  bool rows = false;
};

// Returns whether text is wholly a decimal number in lo .. hi, storing it in value. Read
// as 64 bits: a from_chars of int32_t here as well as in the reader of the queries left
// the compiler one shared copy out of line, 45 instructions a query more in the reading.
template <class T>
bool parse_number(std::string_view text, T& value, T lo, T hi) {
  int64_t wide = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), wide);
  if (ec != std::errc{} || ptr != text.data() + text.size() || wide < lo || wide > hi) return false;
  value = static_cast<T>(wide);
  return true;
}

// Reads the command line into o; tells whether it is well formed.
bool parse_options(int argc, char** argv, options& o) {
  int numbers = 0;
  for (int a = 1; a < argc; ++a) {
    const std::string_view arg = argv[a];
    if (arg == "--flat") {
      o.flat = true;
    } else if (arg == "--known") {
      o.flat = o.known = true;
    } else if (arg == "--stats") {
      o.stats = true;
    } else if (arg == "--rows") {
      o.rows = true;
    } else if (numbers == 0) {
      if (!parse_number(arg, o.paths, 1, most_paths)) return false;
      ++numbers;
    } else if (numbers == 1) {
      if (!parse_number(arg, o.walk, int32_t{0}, ancestry::max_count)) return false;
      ++numbers;
    } else {
      return false;
    }
  }
  return true;
}

// Prints the counts and the memory beside the table to standard error.
void print_stats(const paths_state& s, int32_t n, int64_t table_bytes, bool flat) {
  const counts& c = s.n;
  size_t lists = s.given_back.capacity() * sizeof(int32_t*);
  for (const auto& list : s.chunk_lists) lists += list.capacity() * sizeof(int32_t*);
  const auto reserve =
      static_cast<int64_t>(s.reserve_chunks) * chunk_nodes * int64_t{sizeof(int32_t)};
  const int64_t beside =
      n + reserve + static_cast<int64_t>(lists + sizeof s.paths + sizeof s.chunk_lists);
  std::fprintf(
      stderr,
      "paths %d walk %d: rows %d, extended %lld, inside %lld, started %lld (replacing "
      "%lld, %lld list reads), declined %lld, dropped %lld\n"
      "chunks of %d nodes: %lld from the query entries, %lld of %d reserve, %lld reused\n"
      "bytes beside the table: path numbers %d, reserve %lld, chunk lists %zu, paths "
      "%zu: %lld, %.3f%% of the table's %lld\n",
      s.paths_kept, s.walk, n, static_cast<long long>(c.extended), static_cast<long long>(c.inside),
      static_cast<long long>(c.started), static_cast<long long>(c.replaced),
      static_cast<long long>(c.walked), static_cast<long long>(c.declined),
      static_cast<long long>(c.dropped), chunk_nodes, static_cast<long long>(c.from_pool),
      static_cast<long long>(c.from_reserve), s.reserve_chunks, static_cast<long long>(c.reused), n,
      static_cast<long long>(reserve), lists, sizeof s.paths + sizeof s.chunk_lists,
      static_cast<long long>(beside),
      table_bytes > 0 ? 100.0 * static_cast<double>(beside) / static_cast<double>(table_bytes)
                      : 0.0,
      static_cast<long long>(table_bytes));
  if (!flat) return;
  const int64_t most = c.most_pages * s.page_bytes;
  std::fprintf(
      stderr,
      "flat: at most %lld pages of paths (%lld bytes, %.3f%% of the table), %lld bytes "
      "of the query entries given back, %zu bytes of address space\n",
      static_cast<long long>(c.most_pages), static_cast<long long>(most),
      table_bytes > 0 ? 100.0 * static_cast<double>(most) / static_cast<double>(table_bytes) : 0.0,
      static_cast<long long>(s.depth_freed), s.flat.bytes);
}

// Prints "anc <row> <20 levels>" for both rows of each query whose row was set from a path.
void print_rows(const paths_state& s, const int32_t* e, int32_t n) {
  for (int32_t k = 0; k < n; ++k) {
    if (!s.from_path[static_cast<size_t>(k)]) continue;
    for (int64_t r = ancestry::first_node(k); r <= int64_t{ancestry::first_node(k)} + 1; ++r) {
      std::fprintf(stderr, "anc %lld", static_cast<long long>(r));
      for (int j = 0; j < levels; ++j) std::fprintf(stderr, " %d", e[levels * r + j]);
      std::fputc('\n', stderr);
    }
  }
}

}  // namespace internal

}  // namespace

int main(int argc, char** argv) {
  using ancestry::levels;
  using namespace internal;
  options o;
  if (!parse_options(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: ancestry-paths [--flat | --known] [P [WALK]] [--stats] [--rows] < file\n"
                 "  P paths kept, 1 .. %d (default %d); a start walks at most WALK nodes "
                 "(default %d);\n"
                 "  --flat: each path in one array by depth rather than in chunks\n"
                 "  --known: --flat, each row's path noted by an untimed first pass\n",
                 most_paths, default_paths, default_walk);
    return 2;
  }
  int32_t Q = 0;
  ancestry::query_list Qs;  // as ancestry keeps it
  if (const int status = bench::read_queries("ancestry-paths", Q, Qs); status != 0) return status;
  ancestry::tree_stores t = ancestry::load_initial();
  const auto n = static_cast<int32_t>(Qs.size());
  ancestry::query_entries entries = ancestry::make_query_entries(n);
  ancestry::grow(t, Qs, ancestry::query_depths(entries));

  ancestry::table anc = ancestry::make_table(ancestry::table_rows(Q));
  int32_t* const e = anc.entry.get();
  ancestry::trace_writer out = ancestry::make_trace_writer(STDOUT_FILENO);
  bench::write_initial_rows(anc, out);

  auto s = std::make_unique<paths_state>();
  s->list = Qs.data();
  s->depths = entries.entry.get();
  s->depth_entries = static_cast<int64_t>(ancestry::lead_entries) + n;
  s->paths_kept = o.paths;
  s->walk = o.walk;
  s->path_of = std::make_unique<uint8_t[]>(static_cast<size_t>(n));
  if (o.flat) {
    if (!reserve_flat(*s, n))
      return bench::fail("ancestry-paths", "cannot reserve the paths' arrays", errno);
  } else {
    s->reserve_chunks = o.paths + reserve_extra;
    s->reserve =
        ancestry::make_huge_array<int32_t>(static_cast<size_t>(s->reserve_chunks) * chunk_nodes);
  }
  if (o.rows) s->from_path.assign(static_cast<size_t>(n), 0);
  if (o.known) note_known_paths(*s, e, out, n);

  const auto groups_start = std::chrono::steady_clock::now();
  if (o.known) {
    fill_groups<layout::flat, pass::known>(*s, e, out, n);
  } else if (o.flat) {
    fill_groups<layout::flat>(*s, e, out, n);
  } else {
    fill_groups<layout::chunks>(*s, e, out, n);
  }
  const std::chrono::duration<double> groups_time = std::chrono::steady_clock::now() - groups_start;
  if (const int status = bench::finish_table("ancestry-paths", anc, out); status != 0)
    return status;
  if (o.stats) {
    print_stats(*s, n, static_cast<int64_t>(ancestry::table_bytes(anc.rows)), o.flat);
    std::fprintf(stderr, "groups: %.3f ms, %.2f ns a query\n", 1e3 * groups_time.count(),
                 n > 0 ? 1e9 * groups_time.count() / n : 0.0);
  }
  if (o.rows) print_rows(*s, e, n);
  return 0;
}
