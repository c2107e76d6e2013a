// A text rendering of everything a run keeps, for inspection and tests, and the run of
// ancestry-dump that writes it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "run.h"

namespace ancestry {

// The stores of the dump, in the order it prints them.
enum class store { Q, Qs, T, par, depth, anc };
inline constexpr size_t store_count = 6;

// The names of the stores, as their lines begin and as ancestry-dump's arguments name them.
inline constexpr std::array<std::string_view, store_count> store_names{"Q",   "Qs",    "T",
                                                                       "par", "depth", "anc"};

// The keys first .. last, both included; never empty.
struct key_range {
  int32_t first = INT32_MIN;
  int32_t last = INT32_MAX;
};

// What a dump prints: the stores it names, each whole, but that T, par, depth and anc hold
// only their keys (rows, for anc) in keys. By default, everything.
struct dump_selection {
  std::array<bool, store_count> stores{true, true, true, true, true, true};
  key_range keys;
};

// Tells whether d prints store x.
inline bool prints(const dump_selection& d, store x) {
  return d.stores[static_cast<size_t>(x)];
}

// Returns the run options of ancestry-dump printing d: the memory that write_dump needs
// beside the table and the query list, at most. Where d prints T or depth and there are
// queries, that is a block of 4 bytes a query (the depths, or the order of the named
// vertices, a part of them at a time); beside that, always its output buffer.
run_options dump_options(const dump_selection& d);

// Returns every entry of T as (key, set), in ascending key order.
std::vector<std::pair<int32_t, child_set>> children_entries(const tree_stores& t);

// Returns every entry of par as (key, value), in ascending key order.
std::vector<std::pair<int32_t, int32_t>> parent_entries(const run_state& s);

// Returns every entry of depth as (key, value), in ascending key order, the depths written
// anew from the list.
std::vector<std::pair<int32_t, int32_t>> depth_entries(const run_state& s);

// Writes the stores of s that d selects to fd, in this order, as lines "Q <count>",
// "Qs <v>...", "T <key>: <child>..." per key, "par <key> <value>" and "depth <key> <value>"
// per key, and "anc <row> <20 levels>" per row, keys in ascending order, single spaces, each
// line ending in '\n': each line of a selection is the full dump's line. Allocates all it
// needs before its first write, at most what dump_options(d) says. Returns 0, or the errno
// of the write that failed. Throws std::bad_alloc.
int write_dump(const run_state& s, int fd, const dump_selection& d = {});

// Runs every phase on s without the trace, reading in_fd, and writes the dump of s that d
// selects to out_fd, as ancestry-dump. Returns the exit status: 0, or 1 after a message on
// standard error that names ancestry-dump.
int run_dump(run_state& s, int in_fd, int out_fd, const dump_selection& d = {});

}  // namespace ancestry
