#include "dump.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "line_writer.h"

namespace ancestry {

namespace internal {

// Returns the highest node number after n queries.
inline int64_t last_node(int32_t n) {
  return 2 * int64_t{n} + 3;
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
    value = internal::is_node(t, key) ? node_children(key, value) : 2 * value + 4;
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

// Appends text, at most 32 bytes.
void put(line_writer& out, std::string_view text) {
  std::memcpy(room_for(out, 32), text.data(), text.size());
  out.size += text.size();
}

// Appends ' ' and v in decimal.
void put_number(line_writer& out, int64_t v) {
  char* const p = room_for(out, 32);
  *p = ' ';
  out.size = static_cast<size_t>(std::to_chars(p + 1, p + 21, v).ptr - out.buffer.get());
}

// Appends a line "<name> <key> <value>" for each entry.
void put_entries(line_writer& out, const char* name,
                 const std::vector<std::pair<int32_t, int32_t>>& entries) {
  for (const auto& [key, value] : entries) {
    put(out, name);
    put_number(out, key);
    put_number(out, value);
    put(out, "\n");
  }
}

}  // namespace internal

uint64_t dump_bytes_fixed() {
  return default_output_capacity + 6 * os::pages().small;
}

int write_dump(const run_state& s, int fd) {
  using internal::put, internal::put_number, internal::put_entries;
  // Everything is allocated before the first byte is written: a dump that runs out of
  // memory writes nothing.
  line_writer out = make_line_writer(fd);
  const std::vector<std::pair<int32_t, child_set>> T = children_entries(s.stores);
  const std::vector<std::pair<int32_t, int32_t>> par = parent_entries(s);
  const std::vector<std::pair<int32_t, int32_t>> depth = depth_entries(s);
  put(out, "Q");
  put_number(out, s.Q);
  put(out, "\nQs");
  for (int32_t v : s.Qs) put_number(out, v);
  put(out, "\n");
  for (const auto& [key, set] : T) {
    put(out, "T");
    put_number(out, key);
    put(out, ":");
    const child_list children = members(set);
    for (int i = 0; i < children.count; ++i) put_number(out, children.child[i]);
    put(out, "\n");
  }
  put_entries(out, "par", par);
  put_entries(out, "depth", depth);
  const int32_t* row = s.anc.entry.get();
  for (int64_t r = 0; r < s.anc.rows; ++r, row += levels) {
    put(out, "anc");
    put_number(out, r);
    for (int j = 0; j < levels; ++j) put_number(out, row[j]);
    put(out, "\n");
  }
  flush(out);
  return out.error;
}

int run_dump(run_state& s, int in_fd, int out_fd) {
  const run_options options{"ancestry-dump", dump_bytes_per_query, dump_bytes_fixed()};
  if (const int status = run(s, in_fd, -1, options); status != 0) return status;
  try {
    if (const int error = write_dump(s, out_fd); error != 0) {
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
