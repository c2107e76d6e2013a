// The tree: the children, parent and depth stores, the initial tree and the growth rule.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "memory.h"

namespace ancestry {

// The stores `T`, `par` and `depth` of the tree that the query list grows. The initial
// nodes 0 .. 3 never change but for `T`, query k creates nodes 2k+4 and 2k+5 with one
// parent and one depth, and every other entry that a lookup enters follows from the
// list. So the stores keep just that parent, borrowed from the list, and that depth;
// every key and value of the ordered maps is derived from them (the entries functions).
// The table's fill takes the depth array over (take_depths); the depths are then derived
// from the list, which decides them.
struct tree_stores {
  std::span<const int32_t> par;  // par of query k's nodes: entry k of the list
  huge_array<int32_t> depth;     // depth of query k's nodes at entry depth_lead + k, or none
  bool past_in_par = false;      // a lookup has entered the key one past the last node
  bool past_in_depth = false;    // likewise in depth
};

// The entries in front of the depths in tree_stores::depth: with them the array has one
// entry for each depth that a node can have (query k's nodes are at most at depth k + 2).
inline constexpr size_t depth_lead = 3;

// Returns the bytes of the depth array that grow makes for n queries (depth_lead + n
// entries): the stores' own memory, since par borrows the query list.
inline uint64_t tree_bytes(int32_t n) {
  assert(n >= 0);
  return (depth_lead + static_cast<uint64_t>(n)) * sizeof(int32_t);
}

// Returns the number of queries applied to t: its nodes are 0 .. 2n+3.
inline int32_t query_count(const tree_stores& t) {
  return static_cast<int32_t>(t.par.size());
}

// Returns the query that created node v (v >= 4). The shift is unsigned: equal to
// (v - 4) / 2 there, and cheaper than a signed division.
inline int32_t creating_query(int32_t v) {
  assert(v >= 4);
  return static_cast<int32_t>((static_cast<uint32_t>(v) - 4u) >> 1);
}

// Returns creating_query(v) where `created` holds, else 0: an index into per-query arrays
// for any vertex, without a branch on it.
inline uint32_t creating_query_or_0(int32_t v, bool created) {
  return (static_cast<uint32_t>(v) - 4u) >> 1 & -static_cast<uint32_t>(created);
}

// Tells whether vertex v (any value) is a node created by one of the first k queries:
// 4 <= v < 2k+4.
inline bool created_before(int32_t v, int64_t k) {
  return static_cast<uint32_t>(v) - 4u < 2 * static_cast<uint64_t>(k);
}

// Returns where the parent of a node of a query (v >= 4) is held: its query's list entry.
inline const int32_t* listed_parent(const tree_stores& t, int32_t v) {
  assert(v >= 4 && v <= 2 * int64_t{query_count(t)} + 3);
  return t.par.data() + creating_query(v);
}

// Returns par[v] for a node v (0 .. 2n+3): -1 for the root, 0 for 1 .. 3, and entry k of
// the list for the nodes of query k. A node's entry never changes after its query.
inline int32_t node_parent(const tree_stores& t, int32_t v) {
  assert(v >= 0 && v <= 2 * int64_t{query_count(t)} + 3);
  if (v <= 3) return v == 0 ? -1 : 0;
  return *listed_parent(t, v);
}

// Returns the depth of node v (0 .. 2n+3) where entry k of query_depths is the depth of
// query k's nodes: 0 for the root, 1 for 1 .. 3.
inline int32_t node_depth_in(const int32_t* query_depths, int32_t v) {
  assert(v >= 0);
  if (v <= 3) return v == 0 ? 0 : 1;
  return query_depths[creating_query(v)];
}

// Returns depth[v] for a node v (0 .. 2n+3), while t holds its depth array.
inline int32_t node_depth(const tree_stores& t, int32_t v) {
  assert(v >= 0 && v <= 2 * int64_t{query_count(t)} + 3);
  const int32_t* const depths = t.depth ? t.depth.get() + depth_lead : nullptr;
  assert(v <= 3 || depths);
  return node_depth_in(depths, v);
}

// Hands over t's depth array (depth_lead + n entries) to its one caller, the table's fill,
// which reuses its memory; t's depths are derived from the list from then on.
inline huge_array<int32_t> take_depths(tree_stores& t) {
  assert(t.depth);
  return std::move(t.depth);
}

// Creates the stores holding the initial tree: root 0 with parent -1 and depth 0, its
// children 1, 2, 3 at depth 1.
tree_stores load_initial();

// Applies query k for every entry k of Qs in order: nodes 2k+4 and 2k+5 are attached
// under node Qs[k], at the depth that Qs[k] has when query k runs, plus 1. t must hold the
// initial tree, and Qs must outlive t, which borrows it.
void grow(tree_stores& t, std::span<const int32_t> Qs);

// Returns par[key] for a key up to one past the last node, by lookup-or-insert: that one
// is absent and is entered with 0.
int32_t lookup_par(tree_stores& t, int32_t key);

// Returns depth[key] for a key up to one past the last node, by lookup-or-insert.
int32_t lookup_depth(tree_stores& t, int32_t key);

// A set of children. The growth rule only makes three shapes of it, so one number names
// the set: 1 is {}, 2 is the root's initial {1, 2, 3} and c >= 4 is the pair {c, c + 1}.
using child_set = int32_t;
inline constexpr child_set no_children = 1;
inline constexpr child_set initial_children = 2;

// The members of a child set in ascending order: child[0 .. count-1].
struct child_list {
  int32_t child[3] = {};
  int count = 0;
};

// Returns the members of s.
child_list members(child_set s);

// Returns every entry of T as (key, set), in ascending key order.
std::vector<std::pair<int32_t, child_set>> children_entries(const tree_stores& t);

// Returns every entry of par as (key, value), in ascending key order.
std::vector<std::pair<int32_t, int32_t>> parent_entries(const tree_stores& t);

// Returns every entry of depth as (key, value), in ascending key order.
std::vector<std::pair<int32_t, int32_t>> depth_entries(const tree_stores& t);

}  // namespace ancestry
