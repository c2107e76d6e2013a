// One side of ancestry-pair: the growth and the fill of one revision, compiled with its own
// headers and with the namespace ancestry renamed (-Dancestry=...), so that two revisions
// link into one program. PAIR_SIDE(name) gives this side's names of the two entry points.
// Each revision carries its own copy, which calls the fill's interface as that revision has it.
#include <time.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "ancestors.h"
#include "run.h"
#include "tree.h"

namespace {

// Returns a monotonic time in milliseconds.
double now_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::unique_ptr<ancestry::query_list> side_queries;
std::unique_ptr<ancestry::table> side_table;

}  // namespace

// Keeps a copy of the query list and allocates and maps this side's table for it.
extern "C" void PAIR_SIDE(setup)(const std::vector<int32_t>& Qs) {
  side_queries = std::make_unique<ancestry::query_list>(Qs.begin(), Qs.end());
  side_table = std::make_unique<ancestry::table>(
      ancestry::make_table(ancestry::table_rows(static_cast<int32_t>(Qs.size()))));
}

// Grows the tree anew (untimed) and returns the milliseconds of one fill without the trace.
extern "C" double PAIR_SIDE(fill)() {
  ancestry::tree_stores t = ancestry::load_initial();
  ancestry::depth_array depths =
      ancestry::make_depth_array(static_cast<int32_t>(side_queries->size()));
  ancestry::grow(t, *side_queries, ancestry::query_depths(depths));
  const double start = now_ms();
  ancestry::fill_state f = ancestry::start_fill(*side_table, t, std::move(depths));
  while (ancestry::fill_next(f) > 0) {
  }
  return now_ms() - start;
}
