// One side of ancestry-pair: the growth and the fill of one revision, compiled with its own
// headers and with the namespace ancestry renamed (-Dancestry=...), so that two revisions
// link into one program. PAIR_SIDE(name) gives this side's names of the two entry points.
// It calls the fill as it is now (start_fill, fill_next), or with PAIR_FILL_TABLE defined
// as revisions up to 595ab7f had it (fill_table); PAIR_DEPTH_ARRAY names the growth's
// entries as revisions up to 6a9da6e did (make_depth_array).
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
ancestry::table* side_table = nullptr;  // never destroyed: its block is the pair's

}  // namespace

extern "C" int32_t* pair_table(size_t entries);

// Keeps a copy of the query list and takes the pair's table for it.
extern "C" void PAIR_SIDE(setup)(const std::vector<int32_t>& Qs) {
  side_queries = std::make_unique<ancestry::query_list>(Qs.begin(), Qs.end());
  const int64_t rows = ancestry::table_rows(static_cast<int32_t>(Qs.size()));
  const auto entries = static_cast<size_t>(rows) * ancestry::levels;
  side_table = new ancestry::table{ancestry::huge_array<int32_t>(pair_table(entries)), rows};
}

// Grows the tree anew (untimed) and returns the milliseconds of one fill without the trace.
extern "C" double PAIR_SIDE(fill)() {
  ancestry::tree_stores t = ancestry::load_initial();
#ifdef PAIR_FILL_TABLE
  ancestry::grow(t, *side_queries);
  const double start = now_ms();
  ancestry::fill_table(*side_table, t, nullptr);
#else
  const auto n = static_cast<int32_t>(side_queries->size());
#ifdef PAIR_DEPTH_ARRAY
  auto entries = ancestry::make_depth_array(n);
#else
  auto entries = ancestry::make_query_entries(n);
#endif
  ancestry::grow(t, *side_queries, ancestry::query_depths(entries));
  const double start = now_ms();
  ancestry::fill_state f = ancestry::start_fill(*side_table, t, std::move(entries));
  while (ancestry::fill_next(f) > 0) {
  }
#endif
  return now_ms() - start;
}
