#include "dump.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "line_writer.h"
#include "memory.h"

namespace ancestry {

namespace internal {

// Returns the highest node number after n queries.
inline int64_t last_node(int32_t n) {
  return int64_t{first_node(n)} - 1;
}

// Tells whether key is a node of t.
inline bool is_node(const tree_stores& t, int32_t key) {
  return key >= 0 && key <= last_node(query_count(t));
}

// Returns the key one past the last node of t.
inline int32_t past_key(const tree_stores& t) {
  return static_cast<int32_t>(last_node(query_count(t)) + 1);
}

// Tells whether par and depth hold the key one past the last node: the fill sets that row
// (the table's last, where it has one past the nodes) from a lookup-or-insert of the key in
// both, which enters it with 0.
inline bool holds_past_key(const run_state& s) {
  return s.anc.rows > past_key(s.stores);
}

// Returns (v, k) for every vertex v that some query names, k the latest query naming it,
// in ascending order of v.
std::vector<std::pair<int32_t, int32_t>> latest_namings(std::span<const int32_t> Qs) {
  std::vector<std::pair<int32_t, int32_t>> named(Qs.size());
  for (size_t k = 0; k < Qs.size(); ++k) named[k] = {Qs[k], static_cast<int32_t>(k)};
  std::sort(named.begin(), named.end());
  size_t kept = 0;
  for (size_t i = 0; i < named.size(); ++i) {
    if (i + 1 == named.size() || named[i + 1].first != named[i].first) named[kept++] = named[i];
  }
  named.resize(kept);
  return named;
}

// Returns (key, the latest query naming it or -1) for every node of t and every vertex
// that a query names, in ascending key order.
std::vector<std::pair<int32_t, int32_t>> nodes_and_named(const tree_stores& t) {
  const std::vector<std::pair<int32_t, int32_t>> named = latest_namings(t.par);
  const int64_t last = last_node(query_count(t));
  std::vector<std::pair<int32_t, int32_t>> all;
  all.reserve(named.size() + static_cast<size_t>(last) + 2);  // and the key past the nodes
  size_t i = 0;
  for (; i < named.size() && named[i].first < 0; ++i) all.push_back(named[i]);
  for (int64_t x = 0; x <= last; ++x) {
    const auto key = static_cast<int32_t>(x);
    const bool is_named = i < named.size() && named[i].first == key;
    all.emplace_back(key, is_named ? named[i++].second : -1);
  }
  all.insert(all.end(), named.begin() + static_cast<std::ptrdiff_t>(i), named.end());
  return all;
}

}  // namespace internal

// Returns every entry of T as (key, set), in ascending key order.
std::vector<std::pair<int32_t, child_set>> children_entries(const tree_stores& t) {
  std::vector<std::pair<int32_t, child_set>> all = internal::nodes_and_named(t);
  for (auto& [key, value] : all) {
    // A vertex that is no node holds the pair of the latest query naming it.
    value = internal::is_node(t, key) ? node_children(key, value) : first_node(value);
  }
  return all;
}

// Returns every entry of par as (key, value), in ascending key order.
std::vector<std::pair<int32_t, int32_t>> parent_entries(const run_state& s) {
  std::vector<std::pair<int32_t, int32_t>> all;
  const int32_t past = internal::past_key(s.stores);
  all.reserve(static_cast<size_t>(past) + 1);  // exactly: the dump counts this memory
  for (int32_t key = 0; key < past; ++key) all.emplace_back(key, node_parent(s.stores, key));
  if (internal::holds_past_key(s)) all.emplace_back(past, 0);
  return all;
}

// Returns every entry of depth as (key, value), in ascending key order, the depths
// written anew from the list.
std::vector<std::pair<int32_t, int32_t>> depth_entries(const run_state& s) {
  std::vector<std::pair<int32_t, int32_t>> all = internal::nodes_and_named(s.stores);
  std::vector<int32_t> depths(s.stores.par.size());
  write_depths(s.stores.par, depths.data());
  for (auto& [key, value] : all) {
    value = internal::is_node(s.stores, key) ? node_depth_in(depths.data(), key) : 0;
  }
  // The key past the last node is the least key above the nodes, unless a query named it
  // and it is there already.
  const int32_t past = internal::past_key(s.stores);
  const auto at = std::lower_bound(all.begin(), all.end(), std::pair<int32_t, int32_t>{past, 0},
                                   [](const auto& x, const auto& y) { return x.first < y.first; });
  if (internal::holds_past_key(s) && (at == all.end() || at->first != past))
    all.insert(at, {past, 0});
  return all;
}

namespace internal {

// ---- lines ----

// The most bytes that one number takes with its space before it.
inline constexpr size_t number_room = 22;

// Writes ' ' and v in decimal at p, and returns the end.
inline char* number_at(char* p, int64_t v) {
  *p = ' ';
  return std::to_chars(p + 1, p + number_room, v).ptr;
}

// Appends text, at most 32 bytes.
void put(line_writer& out, std::string_view text) {
  assert(text.size() <= 32);
  std::memcpy(room_for(out, 32), text.data(), text.size());
  out.size += text.size();
}

// Appends ' ' and v in decimal.
void put_number(line_writer& out, int64_t v) {
  out.size = static_cast<size_t>(number_at(room_for(out, number_room), v) - out.buffer.get());
}

// Appends the line "<name> <key> <value>" (name at most 8 bytes).
void put_entry(line_writer& out, std::string_view name, int64_t key, int64_t value) {
  char* p = room_for(out, 8 + 2 * number_room + 1);
  std::memcpy(p, name.data(), name.size());
  p = number_at(number_at(p + name.size(), key), value);
  *p++ = '\n';
  out.size = static_cast<size_t>(p - out.buffer.get());
}

// Appends the line "T <key>: <child>..." of the set s.
void put_children(line_writer& out, int64_t key, child_set s) {
  char* p = room_for(out, 2 + 5 * number_room);
  *p++ = 'T';
  p = number_at(p, key);
  *p++ = ':';
  const child_list children = members(s);
  for (int i = 0; i < children.count; ++i) p = number_at(p, children.child[i]);
  *p++ = '\n';
  out.size = static_cast<size_t>(p - out.buffer.get());
}

// Appends the line "anc <row> <20 levels>" of the row at `entry`.
void put_row(line_writer& out, int64_t row, const int32_t* entry) {
  char* p = room_for(out, 4 + (levels + 1) * number_room);
  std::memcpy(p, "anc", 3);
  p = number_at(p + 3, row);
  for (int j = 0; j < levels; ++j) p = number_at(p, entry[j]);
  *p++ = '\n';
  out.size = static_cast<size_t>(p - out.buffer.get());
}

// ---- keys ----

// The keys lo .. hi, none where lo > hi; 64 bits wide, so that a bound one past 32 bits
// stays exact.
struct key_span {
  int64_t lo = 0;
  int64_t hi = -1;
};

// Returns the keys of `keys` that lie in lo .. hi.
inline key_span within(const key_range& keys, int64_t lo, int64_t hi) {
  return {std::max<int64_t>(keys.first, lo), std::min<int64_t>(keys.last, hi)};
}

// Tells whether k holds no key.
inline bool is_empty(key_span k) {
  return k.lo > k.hi;
}

// Tells whether k holds key.
inline bool holds(key_span k, int64_t key) {
  return k.lo <= key && key <= k.hi;
}

// ---- the named vertices that are no nodes, in order ----

// Returns v as a key whose unsigned order is v's order: INT32_MIN is 0, INT32_MAX is the
// largest.
inline uint32_t order_key(int32_t v) {
  return static_cast<uint32_t>(v) ^ 0x80000000u;
}

// Returns the vertex of an order key.
inline int32_t vertex_of(uint32_t key) {
  return static_cast<int32_t>(key ^ 0x80000000u);
}

// Tells whether key lies in lo .. hi.
inline bool in(uint32_t key, uint32_t lo, uint32_t hi) {
  return key - lo <= hi - lo;
}

// The buckets of a count: 8 bits of the order key a level, four levels.
inline constexpr int bucket_bits = 8;
inline constexpr size_t buckets = size_t{1} << bucket_bits;

// What a walk over the named vertices works with: the list, and the scratch as four arrays
// of `room` entries, the order keys and queries of a part of the vertices and their copies
// while they are sorted. No more than `room` queries are gathered at a time.
struct naming_walk {
  std::span<const int32_t> Qs;
  uint32_t* key = nullptr;
  int32_t* query = nullptr;
  uint32_t* key_copy = nullptr;
  int32_t* query_copy = nullptr;
  size_t room = 0;
};

// Returns the walk of Qs over `scratch`, Qs.size() entries or none.
naming_walk make_walk(std::span<const int32_t> Qs, int32_t* scratch) {
  naming_walk w;
  w.Qs = Qs;
  if (scratch == nullptr) return w;
  w.room = Qs.size() / 4;
  // The unsigned type of an int32_t may be read and written through its pointer.
  w.key = reinterpret_cast<uint32_t*>(scratch);
  w.query = scratch + w.room;
  w.key_copy = reinterpret_cast<uint32_t*>(scratch + 2 * w.room);
  w.query_copy = scratch + 3 * w.room;
  return w;
}

// The entries (key[i], query[i]) of a part, i < n.
struct part_entries {
  const uint32_t* key;
  const int32_t* query;
};

// Sorts the n entries of w's arrays by key, stably, a byte at a time from the lowest (a
// byte that all keys share moves nothing). Returns where they lie sorted: in the arrays
// or in their copies.
part_entries sort_part(const naming_walk& w, size_t n) {
  uint32_t* key = w.key;
  int32_t* query = w.query;
  uint32_t* key_copy = w.key_copy;
  int32_t* query_copy = w.query_copy;
  for (int shift = 0; shift < 32 && n > 0; shift += bucket_bits) {
    std::array<size_t, buckets> start{};
    for (size_t i = 0; i < n; ++i) ++start[key[i] >> shift & (buckets - 1)];
    if (start[key[0] >> shift & (buckets - 1)] == n) continue;
    size_t at = 0;
    for (size_t& count : start) at += std::exchange(count, at);
    for (size_t i = 0; i < n; ++i) {
      const size_t to = start[key[i] >> shift & (buckets - 1)]++;
      key_copy[to] = key[i];
      query_copy[to] = query[i];
    }
    std::swap(key, key_copy);
    std::swap(query, query_copy);
  }
  return {key, query};
}

// Calls visit(v, k) for each vertex v whose order key lies in lo .. hi and that a query
// names, k the latest such query, in ascending order of v; at most w.room queries name
// them. Gathers them in one pass over the list and sorts them.
template <class Visit>
void visit_part(const naming_walk& w, uint32_t lo, uint32_t hi, Visit& visit) {
  size_t n = 0;
  for (size_t k = 0; k < w.Qs.size(); ++k) {
    const uint32_t key = order_key(w.Qs[k]);
    if (!in(key, lo, hi)) continue;
    assert(n < w.room);
    w.key[n] = key;
    w.query[n] = static_cast<int32_t>(k);
    ++n;
  }
  const part_entries sorted = sort_part(w, n);
  // The queries were gathered in ascending order, and the sort keeps it: the last of a
  // vertex's entries is its latest.
  for (size_t i = 0; i < n; ++i) {
    if (i + 1 == n || sorted.key[i + 1] != sorted.key[i])
      visit(vertex_of(sorted.key[i]), sorted.query[i]);
  }
}

// Calls visit(v, k) as visit_part does for the one vertex of order key `key`, which a
// query names: k found by a pass back from the list's end.
template <class Visit>
void visit_one(const naming_walk& w, uint32_t key, Visit& visit) {
  const int32_t v = vertex_of(key);
  size_t k = w.Qs.size();
  while (w.Qs[--k] != v) {
  }
  visit(v, static_cast<int32_t>(k));
}

// Calls visit(v, k) as visit_part does for the order keys lo .. hi, which lie in the 256
// buckets of 2^shift keys from base. Counts the queries naming each bucket in a pass over
// the list, then visits each run of buckets whose queries fit the room together as a
// part, and each bucket that does not fit by its own buckets, a level down.
template <class Visit>
void visit_buckets(const naming_walk& w, uint64_t base, int shift, uint32_t lo, uint32_t hi,
                   Visit& visit) {
  std::array<size_t, buckets> count{};
  for (const int32_t v : w.Qs) {
    const uint32_t key = order_key(v);
    if (in(key, lo, hi)) ++count[(key - base) >> shift];
  }
  uint32_t part_lo = 0, part_hi = 0;  // the run of buckets not yet visited
  size_t part_count = 0;              // the queries naming its keys
  for (size_t b = 0; b < buckets; ++b) {
    if (count[b] == 0) continue;
    const uint64_t bucket_lo = base + (uint64_t{b} << shift);
    const auto first = static_cast<uint32_t>(std::max<uint64_t>(lo, bucket_lo));
    const auto last =
        static_cast<uint32_t>(std::min<uint64_t>(hi, bucket_lo + (uint64_t{1} << shift) - 1));
    if (part_count > 0 && part_count + count[b] > w.room) {
      visit_part(w, part_lo, part_hi, visit);
      part_count = 0;
    }
    if (count[b] > w.room) {
      if (shift == 0) {
        visit_one(w, first, visit);
      } else {
        visit_buckets(w, bucket_lo, shift - bucket_bits, first, last, visit);
      }
      continue;
    }
    if (part_count == 0) part_lo = first;
    part_hi = last;
    part_count += count[b];
  }
  if (part_count > 0) visit_part(w, part_lo, part_hi, visit);
}

// Calls visit(v, k) for each vertex v in `keys` that a query names, k the latest such
// query, in ascending order of v. keys lie within 32 bits.
template <class Visit>
void visit_named(const naming_walk& w, key_span keys, Visit visit) {
  if (is_empty(keys) || w.Qs.empty()) return;
  visit_buckets(w, 0, 32 - bucket_bits, order_key(static_cast<int32_t>(keys.lo)),
                order_key(static_cast<int32_t>(keys.hi)), visit);
}

// ---- the stores ----

// Writes the line of the query list.
void put_query_list(line_writer& out, std::span<const int32_t> Qs) {
  put(out, "Qs");
  for (const int32_t v : Qs) put_number(out, v);
  put(out, "\n");
}

// Writes the T lines of the nodes `nodes` of t (within 0 .. its last node), a window of
// them at a time: the latest query naming each node of the window, from a pass over the
// list, in `window`, which has room for one entry a query.
void put_node_children(line_writer& out, const tree_stores& t, int32_t* window, key_span nodes) {
  if (is_empty(nodes)) return;
  const auto node_count = static_cast<size_t>(nodes.hi - nodes.lo + 1);
  const size_t room = t.par.size();
  if (room == 0) {  // no query names any
    for (int64_t x = nodes.lo; x <= nodes.hi; ++x)
      put_children(out, x, node_children(static_cast<int32_t>(x), -1));
    return;
  }
  const size_t windows = (node_count + room - 1) / room;
  const size_t size = (node_count + windows - 1) / windows;
  for (int64_t first = nodes.lo; first <= nodes.hi; first += static_cast<int64_t>(size)) {
    const auto n =
        static_cast<size_t>(std::min<int64_t>(nodes.hi - first + 1, static_cast<int64_t>(size)));
    std::fill_n(window, n, -1);
    for (size_t k = 0; k < t.par.size(); ++k) {
      const uint32_t at = static_cast<uint32_t>(t.par[k]) - static_cast<uint32_t>(first);
      if (at < n) window[at] = static_cast<int32_t>(k);
    }
    for (size_t i = 0; i < n; ++i) {
      const auto x = static_cast<int32_t>(first + static_cast<int64_t>(i));
      put_children(out, x, node_children(x, window[i]));
    }
  }
}

// Writes the T lines of the keys of d: the named vertices below the nodes, the nodes, the
// named vertices above them.
void put_children_store(line_writer& out, const run_state& s, const dump_selection& d,
                        int32_t* scratch) {
  const naming_walk w = make_walk(s.stores.par, scratch);
  const int64_t last = last_node(query_count(s.stores));
  // A vertex that is no node holds the pair of the latest query naming it.
  const auto put_named = [&out](int32_t v, int32_t k) { put_children(out, v, first_node(k)); };
  visit_named(w, within(d.keys, INT32_MIN, -1), put_named);
  put_node_children(out, s.stores, scratch, within(d.keys, 0, last));
  visit_named(w, within(d.keys, last + 1, INT32_MAX), put_named);
}

// Writes the par lines of the keys of d: the nodes, and the key past them where the fill
// entered it.
void put_parent_store(line_writer& out, const run_state& s, const dump_selection& d) {
  const int32_t past = past_key(s.stores);
  const key_span nodes = within(d.keys, 0, past - 1);
  for (int64_t x = nodes.lo; x <= nodes.hi; ++x)
    put_entry(out, "par", x, node_parent(s.stores, static_cast<int32_t>(x)));
  if (holds_past_key(s) && holds(within(d.keys, past, past), past)) put_entry(out, "par", past, 0);
}

// Writes the depth lines of the keys of d: the named vertices below the nodes (0), the
// nodes (their depths written anew from the list into `scratch`, one entry a query), the key
// past them where the fill entered it, the named vertices above them (0).
void put_depth_store(line_writer& out, const run_state& s, const dump_selection& d,
                     int32_t* scratch) {
  const naming_walk w = make_walk(s.stores.par, scratch);
  const int64_t last = last_node(query_count(s.stores));
  const auto put_named = [&out](int32_t v, int32_t) { put_entry(out, "depth", v, 0); };
  visit_named(w, within(d.keys, INT32_MIN, -1), put_named);
  const key_span nodes = within(d.keys, 0, last);
  if (!is_empty(nodes)) {
    // The depths of the queries up to the one that made the last node printed.
    const size_t queries =
        nodes.hi >= initial_nodes
            ? static_cast<size_t>(creating_query(static_cast<int32_t>(nodes.hi))) + 1
            : 0;
    write_depths(s.stores.par.first(queries), scratch);
    for (int64_t x = nodes.lo; x <= nodes.hi; ++x)
      put_entry(out, "depth", x, node_depth_in(scratch, static_cast<int32_t>(x)));
  }
  // The key past the nodes holds 0 whether the fill entered it or a query named it.
  const int32_t past = past_key(s.stores);
  const bool past_entered = holds_past_key(s) && holds(within(d.keys, past, past), past);
  if (past_entered) put_entry(out, "depth", past, 0);
  visit_named(w, within(d.keys, past_entered ? past + 1 : last + 1, INT32_MAX), put_named);
}

// Writes the anc lines of the rows of d.
void put_table(line_writer& out, const table& anc, const dump_selection& d) {
  const key_span rows = within(d.keys, 0, anc.rows - 1);
  for (int64_t r = rows.lo; r <= rows.hi; ++r)
    put_row(out, r, anc.entry.get() + static_cast<size_t>(r) * levels);
}

// Tells whether the dump of s that d selects orders named vertices or writes depths: then
// it takes a block of one entry a query.
bool needs_scratch(const run_state& s, const dump_selection& d) {
  return (prints(d, store::T) || prints(d, store::depth)) && !s.Qs.empty();
}

}  // namespace internal

run_options dump_options(const dump_selection& d) {
  const bool scratch = prints(d, store::T) || prints(d, store::depth);
  return {"ancestry-dump", scratch ? sizeof(int32_t) : 0,
          default_output_capacity + os::pages().small};
}

int write_dump(const run_state& s, int fd, const dump_selection& d) {
  using namespace internal;
  // Everything is allocated before the first byte is written: a dump that runs out of
  // memory writes nothing.
  line_writer out = make_line_writer(fd);
  const huge_array<int32_t> scratch =
      needs_scratch(s, d) ? make_huge_array<int32_t>(s.Qs.size()) : nullptr;
  if (prints(d, store::Q)) {
    put(out, "Q");
    put_number(out, s.Q);
    put(out, "\n");
  }
  if (prints(d, store::Qs)) put_query_list(out, s.Qs);
  if (prints(d, store::T)) put_children_store(out, s, d, scratch.get());
  if (prints(d, store::par)) put_parent_store(out, s, d);
  if (prints(d, store::depth)) put_depth_store(out, s, d, scratch.get());
  if (prints(d, store::anc)) put_table(out, s.anc, d);
  flush(out);
  return out.error;
}

int run_dump(run_state& s, int in_fd, int out_fd, const dump_selection& d) {
  const run_options options = dump_options(d);
  if (const int status = run(s, in_fd, -1, options); status != 0) return status;
  try {
    if (const int error = write_dump(s, out_fd, d); error != 0) {
      std::fprintf(stderr, "%s: cannot write standard output: %s\n", options.program,
                   std::strerror(error));
      return 1;
    }
  } catch (const std::bad_alloc&) {
    return fail_allocation(s.Q, options);
  }
  return 0;
}

}  // namespace ancestry
