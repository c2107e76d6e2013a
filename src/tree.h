// The tree: children, parent and depth stores, the initial tree and the growth rule.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "memory.h"

namespace ancestry {

// A set of children. The growth rule only makes three shapes of it, so one number
// names the set and no set costs an allocation: 1 is {}, 2 is the root's initial
// {1, 2, 3} and c >= 4 is the pair {c, c + 1} of the query that created c.
using child_set = int32_t;
inline constexpr child_set no_children = 1;
inline constexpr child_set initial_children = 2;

// Returns the members of s in ascending order.
std::vector<int32_t> members(child_set s);

// The entries of T, par and depth for the node numbers 2i and 2i+1, with the ancestors
// 2, 3 and 4 steps up that they share. A query names a vertex at random, and that one
// record (half a cache line) holds all the growth needs: the vertex's depth, its parent
// and its ancestors 2 and 3 up, which are the new pair's ancestors 2, 3 and 4 up. So a
// query costs one cache miss, and the fill finds levels 1 and 2 of each row beside its
// parent and depth; before, with T and depth in one array and par in another, the fill
// gathered them in two passes of random reads (0.21-0.30 s of a run at 10^7 random
// queries). Whole runs, same machine and hour: 1.36 s against 1.57 s at 10^7 random,
// 0.114 s against 0.148 s at 10^6. It takes 16 bytes a node, as the two arrays and the
// gathered columns did (12 in a tree no deeper than 1, where the columns were not made).
struct node_pair {
  child_set children[2];  // T's entries, 0 where the key is absent
  int32_t depth[2];       // depth's entries, depth + 1, 0 where the key is absent
  int32_t parent;         // par's value of both nodes (of node 1 in the pair 0, 1)
  int32_t up2;            // the ancestor 2 steps up, 0 where the pair is not that deep
  int32_t up3;            // the ancestor 3 steps up, likewise
  int32_t up4;            // the ancestor 4 steps up, likewise
};
static_assert(sizeof(node_pair) == 32);  // two records to a cache line, none across two

// The records of the node numbers 0 .. capacity-1, which all three stores see.
using node_pairs = huge_array<node_pair>;

// Returns the record of node number v.
inline node_pair& pair_of_node(node_pair* pairs, int32_t v) {
  assert(v >= 0);
  return pairs[static_cast<uint32_t>(v) >> 1];
}
inline const node_pair& pair_of_node(const node_pair* pairs, int32_t v) {
  assert(v >= 0);
  return pairs[static_cast<uint32_t>(v) >> 1];
}

// The children store `T`. A query names any node at random, so presence lives in the
// entry itself (0 is an absent key) and costs no second cache miss. A key outside the
// node range is only ever assigned, by the queries that name it, and never read during
// a run, so it is not stored: its entry is the pair of the last query in `queries` that
// names it. The query list holds those keys anyway, and a log of its own would cost
// 12 bytes more memory for each such query (T's key and set, depth's key).
struct children_store {
  node_pair* pairs = nullptr;  // for the keys 0 .. capacity-1
  int32_t capacity = 0;
  const std::vector<int32_t>* queries = nullptr;  // the list applied by grow, once it runs
};

// Assigns s to T[key] for a node number key, entering key when it is absent.
inline void assign(children_store& T, int32_t key, child_set s) {
  assert(0 <= key && key < T.capacity && s != 0);
  pair_of_node(T.pairs, key).children[key & 1] = s;
}

// Returns the (key, set) entries of T in ascending key order.
std::vector<std::pair<int32_t, child_set>> entries(const children_store& T);

// The depth store `depth`. As in T, presence lives in the entry: it holds depth + 1,
// and 0 where the key is absent. Depths are written only for nodes. A key outside the
// node range is only ever read, by the query that names it, so as in T it is not
// stored: such keys are the vertices of `queries` outside the range, each at depth 0.
struct depth_store {
  node_pair* pairs = nullptr;  // for the keys 0 .. capacity-1
  int32_t capacity = 0;
  const std::vector<int32_t>* queries = nullptr;  // the list applied by grow, once it runs
};

// Returns depth[key], entering key with 0 when it is absent. A key outside the node
// range is looked up only by the growth, for its query's vertex (see depth_store).
inline int32_t lookup(depth_store& depth, int32_t key) {
  if (0 <= key && key < depth.capacity) {
    int32_t& slot = pair_of_node(depth.pairs, key).depth[key & 1];
    if (slot == 0) slot = 1;
    return slot - 1;
  }
  return 0;
}

// Sets depth[key] = d for a node number key, entering it when it is absent.
inline void set_depth(depth_store& depth, int32_t key, int32_t d) {
  assert(0 <= key && key < depth.capacity && d >= 0);
  pair_of_node(depth.pairs, key).depth[key & 1] = d + 1;
}

// Returns the (key, depth) entries in ascending key order.
std::vector<std::pair<int32_t, int32_t>> entries(const depth_store& depth);

// The parent store `par`. Its keys are node numbers, entered when a query creates them
// (both nodes of a pair at once, with one parent) and by the fill's lookups, so the
// values live in the records, one for each pair, with a presence bit for each key; the
// root's parent, the one that differs from its record's other node's, is kept apart.
struct parent_store {
  node_pair* pairs = nullptr;           // for the keys 0 .. capacity-1
  std::unique_ptr<uint64_t[]> present;  // one bit per key
  int32_t capacity = 0;
  int32_t root = 0;  // the value for key 0
};

// Tells whether key has an entry.
inline bool contains(const parent_store& par, int32_t key) {
  assert(0 <= key && key < par.capacity);
  return (par.present[static_cast<uint32_t>(key) >> 6] >> (key & 63)) & 1;
}

// Returns the entry for key, entering it with 0 first when it is absent. The two nodes
// of a record share one value (the root's apart), so a key may enter only while the
// other is absent or holds 0; the growth enters its pairs with enter_pair instead.
inline int32_t& lookup_or_insert(parent_store& par, int32_t key) {
  assert(0 <= key && key < par.capacity);
  int32_t& value = key == 0 ? par.root : pair_of_node(par.pairs, key).parent;
  uint64_t& word = par.present[static_cast<uint32_t>(key) >> 6];
  const uint64_t bit = uint64_t{1} << (key & 63);
  if (!(word & bit)) {
    assert(key <= 1 || (key ^ 1) >= par.capacity || !contains(par, key ^ 1) || value == 0);
    word |= bit;
    value = 0;
  }
  return value;
}

// Enters the nodes a and a+1 of a query's pair (a even, at least 4) with parent v.
inline void enter_pair(parent_store& par, int32_t a, int32_t v) {
  assert(a >= 4 && a % 2 == 0 && a + 1 < par.capacity);
  par.present[static_cast<uint32_t>(a) >> 6] |= uint64_t{3} << (a & 63);  // a even: one word
  pair_of_node(par.pairs, a).parent = v;
}

// Returns the (key, value) entries in ascending key order.
std::vector<std::pair<int32_t, int32_t>> entries(const parent_store& par);

// Returns how many node numbers the stores must hold for count Q: 0 .. 2Q+4 when
// Q >= 0 (the table also looks up 2Q+4), and the initial 0 .. 3 otherwise.
int32_t node_capacity(int32_t Q);

// Returns how many records hold the node numbers 0 .. capacity-1.
inline size_t record_count(int32_t capacity) {
  assert(capacity >= 0);
  return static_cast<size_t>(capacity) / 2 + 1;
}

// Creates the stores for `capacity` node numbers, their records in `pairs`, and enters
// the initial tree: root 0 with parent -1 and depth 0, and its children 1, 2, 3 at
// depth 1. The stores are valid while `pairs` holds its block.
void load_initial(node_pairs& pairs, children_store& T, parent_store& par, depth_store& depth,
                  int32_t capacity);

// Applies query k for every entry k of Qs in order: it attaches nodes 2k+4 and 2k+5
// under node Qs[k], and records their ancestors 2, 3 and 4 steps up. The capacity must
// exceed 2 * Qs.size() + 3. T and depth keep a pointer to Qs, which must outlive them.
void grow(children_store& T, parent_store& par, depth_store& depth, const std::vector<int32_t>& Qs);

}  // namespace ancestry
