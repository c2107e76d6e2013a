// A text rendering of everything a run keeps, for inspection and tests, and the run of
// ancestry-dump that writes it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "run.h"

namespace ancestry {

// The memory that write_dump needs beside the table and the query list, at most: the
// entries of the three stores (8 bytes each: up to 3Q+5 keys in T and depth, where every
// named vertex lies outside the tree, and 2Q+5 in par) and the sorted named vertices while
// the last of them is made; beside that its output buffer, and a page for each array.
inline constexpr uint64_t dump_bytes_per_query = 72;
uint64_t dump_bytes_fixed();

// Returns every entry of T as (key, set), in ascending key order.
std::vector<std::pair<int32_t, child_set>> children_entries(const tree_stores& t);

// Returns every entry of par as (key, value), in ascending key order.
std::vector<std::pair<int32_t, int32_t>> parent_entries(const run_state& s);

// Returns every entry of depth as (key, value), in ascending key order, the depths written
// anew from the list.
std::vector<std::pair<int32_t, int32_t>> depth_entries(const run_state& s);

// Writes s to fd as lines "Q <count>", "Qs <v>...", "T <key>: <child>..." per key,
// "par <key> <value>" and "depth <key> <value>" per key, and "anc <row> <20 levels>" per
// row, keys in ascending order, single spaces, each line ending in '\n'. Returns 0, or
// the errno of the write that failed. Throws std::bad_alloc.
int write_dump(const run_state& s, int fd);

// Runs every phase on s without the trace, reading in_fd, and writes the dump of s to
// out_fd, as ancestry-dump. Returns the exit status: 0, or 1 after a message on standard
// error that names ancestry-dump.
int run_dump(run_state& s, int in_fd, int out_fd);

}  // namespace ancestry
