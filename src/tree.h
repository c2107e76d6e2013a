// The tree: children, parent and depth stores, the initial tree and the growth rule.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "memory.h"

namespace ancestry {

// Values for the keys 0 .. capacity-1, each present or absent, with lookup-or-insert
// access. Node numbers are dense and bounded by the count, so a flat array with a
// presence bit per key does what an ordered map would, at O(1) and 4 bytes a key.
struct dense_map {
  huge_array<int32_t> value;            // a value is written when its key is entered
  std::unique_ptr<uint64_t[]> present;  // one bit per key
  int32_t capacity = 0;
};

// Returns an empty map for the keys 0 .. capacity-1.
dense_map make_dense_map(int32_t capacity);

// Tells whether key has an entry.
inline bool contains(const dense_map& m, int32_t key) {
  assert(0 <= key && key < m.capacity);
  return (m.present[static_cast<uint32_t>(key) >> 6] >> (key & 63)) & 1;
}

// Returns the entry for key, entering it with 0 first when it is absent.
inline int32_t& lookup_or_insert(dense_map& m, int32_t key) {
  assert(0 <= key && key < m.capacity);
  uint64_t& word = m.present[static_cast<uint32_t>(key) >> 6];
  const uint64_t bit = uint64_t{1} << (key & 63);
  if (!(word & bit)) {
    word |= bit;
    m.value[key] = 0;
  }
  return m.value[key];
}

// Returns the (key, value) entries in ascending key order.
std::vector<std::pair<int32_t, int32_t>> entries(const dense_map& m);

// A set of children. The growth rule only makes three shapes of it, so one number
// names the set and no set costs an allocation: 1 is {}, 2 is the root's initial
// {1, 2, 3} and c >= 4 is the pair {c, c + 1} of the query that created c.
using child_set = int32_t;
inline constexpr child_set no_children = 1;
inline constexpr child_set initial_children = 2;

// Returns the members of s in ascending order.
std::vector<int32_t> members(child_set s);

// The entries of T and depth for one node number, side by side: a query writes the
// children of a vertex named at random and reads its depth, and in one cache line that
// costs one miss where two arrays cost two. In runs of 10^7 random queries the growth
// took 0.37-0.57 s with two arrays and 0.24-0.29 s with one.
struct node_entry {
  child_set children;  // T's entry, 0 where the key is absent
  int32_t depth;       // depth's entry, depth + 1, 0 where the key is absent
};

// The entries of T and depth for the node numbers 0 .. capacity-1, which both stores see.
using node_entries = huge_array<node_entry>;

// The children store `T`. A query names any node at random, so presence lives in the
// entry itself (0 is an absent key) and costs no second cache miss. Query vertices
// outside the node range are only ever assigned and never read during a run, so they
// go to a log in assignment order (the latest assignment to a key wins) instead of a
// search tree.
struct children_store {
  node_entry* nodes = nullptr;  // for the keys 0 .. capacity-1, in a block of node_entries
  int32_t capacity = 0;
  std::vector<std::pair<int32_t, child_set>> outside;
};

// Assigns s to T[key], entering key when it is absent.
inline void assign(children_store& T, int32_t key, child_set s) {
  assert(s != 0);
  if (0 <= key && key < T.capacity) {
    T.nodes[key].children = s;
  } else {
    T.outside.emplace_back(key, s);
  }
}

// Returns the (key, set) entries of T in ascending key order.
std::vector<std::pair<int32_t, child_set>> entries(const children_store& T);

// The depth store `depth`. As in T, presence lives in the entry: it holds depth + 1,
// and 0 where the key is absent. Depths are written only for nodes; a key outside
// the node range is only ever read, so it always holds 0 and only its presence is kept.
struct depth_store {
  node_entry* nodes = nullptr;  // for the keys 0 .. capacity-1, in a block of node_entries
  int32_t capacity = 0;
  std::vector<int32_t> outside;  // keys read outside the node range, repeats allowed
};

// Returns depth[key], entering key with 0 when it is absent.
inline int32_t lookup(depth_store& depth, int32_t key) {
  if (0 <= key && key < depth.capacity) {
    int32_t& slot = depth.nodes[key].depth;
    if (slot == 0) slot = 1;
    return slot - 1;
  }
  depth.outside.push_back(key);
  return 0;
}

// Sets depth[key] = d for a node number key, entering it when it is absent.
inline void set_depth(depth_store& depth, int32_t key, int32_t d) {
  assert(0 <= key && key < depth.capacity && d >= 0);
  depth.nodes[key].depth = d + 1;
}

// Returns the (key, depth) entries in ascending key order.
std::vector<std::pair<int32_t, int32_t>> entries(const depth_store& depth);

// Returns how many node numbers the stores must hold for count Q: 0 .. 2Q+4 when
// Q >= 0 (the table also looks up 2Q+4), and the initial 0 .. 3 otherwise.
int32_t node_capacity(int32_t Q);

// Creates the stores for `capacity` node numbers, the entries of T and depth in `nodes`,
// and enters the initial tree: root 0 with parent -1 and depth 0, and its children
// 1, 2, 3 at depth 1. T and depth are valid while `nodes` holds its block.
void load_initial(node_entries& nodes, children_store& T, dense_map& par, depth_store& depth,
                  int32_t capacity);

// Applies query k for every entry k of Qs in order: it attaches nodes 2k+4 and 2k+5
// under node Qs[k]. The capacity must exceed 2 * Qs.size() + 3.
void grow(children_store& T, dense_map& par, depth_store& depth, const std::vector<int32_t>& Qs);

}  // namespace ancestry
