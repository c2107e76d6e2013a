#include "tree.h"

#include <algorithm>

namespace ancestry {

namespace internal {

// Queries between the prefetch of a vertex's depth and its use, so that the cache misses
// of random vertices overlap.
inline constexpr size_t grow_ahead = 32;

// Returns the highest node number after n queries.
inline int64_t last_node(int32_t n) {
  return 2 * int64_t{n} + 3;
}

// Returns the depth of key v after the first k queries (depth holding theirs): 0 where v
// is no node yet, as the lookup that enters it finds.
inline int32_t depth_after(const int32_t* depth, int32_t v, int64_t k) {
  if (created_before(v, k)) return depth[creating_query(v)];
  return v >= 1 && v <= 3 ? 1 : 0;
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

// Returns T's set for node x, given the latest query k naming it (-1 for none). A query
// assigns its vertex its pair, and the query creating x then assigns x the empty set.
inline child_set node_children(int32_t x, int32_t k) {
  const int32_t created_by = x >= 4 ? creating_query(x) : -1;
  if (k > created_by) return 2 * k + 4;
  return x == 0 ? initial_children : no_children;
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

// Tells whether key is a node of t.
inline bool is_node(const tree_stores& t, int32_t key) {
  return key >= 0 && key <= last_node(query_count(t));
}

// Returns the key one past the last node of t.
inline int32_t past_key(const tree_stores& t) {
  return static_cast<int32_t>(last_node(query_count(t)) + 1);
}

// Writes the depth of query k's nodes to depth[k] for every k of Qs: the depth that Qs[k]
// has after the queries before it, plus 1.
void write_depths(std::span<const int32_t> Qs, int32_t* depth) {
  const size_t n = Qs.size();
  for (size_t k = 0; k < n; ++k) {
    const auto at = static_cast<int64_t>(k);
    if (k + internal::grow_ahead < n) {  // no branch on the vertex: its kind varies at random
      const int32_t w = Qs[k + internal::grow_ahead];
      __builtin_prefetch(depth + creating_query_or_0(w, created_before(w, at)));
    }
    // v's depth is read before the pair's is written: v may be one of the pair itself.
    depth[k] = internal::depth_after(depth, Qs[k], at) + 1;
  }
}

}  // namespace internal

tree_stores load_initial() {
  return tree_stores{};
}

void grow(tree_stores& t, std::span<const int32_t> Qs) {
  assert(t.par.empty() && !t.depth && !t.past_in_par && !t.past_in_depth);
  t.par = Qs;
  const size_t entries = depth_lead + Qs.size();
  t.depth = make_huge_array<int32_t>(entries);
  map_now(t.depth.get(), entries * sizeof(int32_t));  // one request, not a fault per page
  internal::write_depths(Qs, t.depth.get() + depth_lead);
}

int32_t lookup_par(tree_stores& t, int32_t key) {
  assert(0 <= key && key <= internal::past_key(t));
  if (key < internal::past_key(t)) return node_parent(t, key);
  t.past_in_par = true;
  return 0;
}

int32_t lookup_depth(tree_stores& t, int32_t key) {
  assert(0 <= key && key <= internal::past_key(t));
  if (key < internal::past_key(t)) return node_depth(t, key);
  t.past_in_depth = true;
  return 0;
}

child_list members(child_set s) {
  if (s == no_children) return {};
  if (s == initial_children) return {{1, 2, 3}, 3};
  assert(s >= 4);
  return {{s, s + 1}, 2};
}

std::vector<std::pair<int32_t, child_set>> children_entries(const tree_stores& t) {
  std::vector<std::pair<int32_t, child_set>> all = internal::nodes_and_named(t);
  for (auto& [key, value] : all) {
    // A vertex that is no node holds the pair of the latest query naming it.
    value = internal::is_node(t, key) ? internal::node_children(key, value) : 2 * value + 4;
  }
  return all;
}

std::vector<std::pair<int32_t, int32_t>> parent_entries(const tree_stores& t) {
  std::vector<std::pair<int32_t, int32_t>> all;
  const int32_t past = internal::past_key(t);
  all.reserve(static_cast<size_t>(past) + 1);  // exactly: the dump counts this memory
  for (int32_t key = 0; key < past; ++key) all.emplace_back(key, node_parent(t, key));
  if (t.past_in_par) all.emplace_back(past, 0);
  return all;
}

std::vector<std::pair<int32_t, int32_t>> depth_entries(const tree_stores& t) {
  std::vector<std::pair<int32_t, int32_t>> all = internal::nodes_and_named(t);
  // Once the fill has taken the depth array, the depths are written anew from the list.
  std::vector<int32_t> written;
  if (!t.depth) {
    written.resize(t.par.size());
    internal::write_depths(t.par, written.data());
  }
  const int32_t* const depths = t.depth ? t.depth.get() + depth_lead : written.data();
  for (auto& [key, value] : all) {
    value = internal::is_node(t, key) ? node_depth_in(depths, key) : 0;
  }
  // The key past the last node is the least key above the nodes, unless a query named it
  // and it is there already.
  const int32_t past = internal::past_key(t);
  const auto at = std::lower_bound(all.begin(), all.end(), std::pair<int32_t, int32_t>{past, 0},
                                   [](const auto& x, const auto& y) { return x.first < y.first; });
  if (t.past_in_depth && (at == all.end() || at->first != past)) all.insert(at, {past, 0});
  return all;
}

}  // namespace ancestry
