// ancestry-bound: the floor plus the reads of the tree that a fill which looks each row's
// ancestors up in the query list cannot do without on a random tree, as a yardstick of how
// near the floor ancestry can come on such trees.
//
// On top of the floor's work (ancestry-floor) it grows the tree with the program's own growth,
// which reads each query's vertex's depth, and, in groups of queries as the fill takes them,
// reads each row's level 1 (its vertex's parent, the vertex's entry in the query list) and
// the parent of that (the first of level 2's two list reads), each prefetched as the fill
// prefetches it. It sets no other level and keeps no path or recent rows; it writes the
// table once, with streaming stores, and the same trace as the floor, a group at a time.
// On a random tree both reads land anywhere in the list.
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "ancestors.h"
#include "queries.h"
#include "run.h"
#include "trace.h"
#include "tree.h"
#include "yardstick.h"

namespace {

namespace internal {

using ancestry::internal::group_queries;  // the fill's groups
using bench::parent_entry;

}  // namespace internal

}  // namespace

int main() {
  using ancestry::levels;
  int32_t Q = 0;
  ancestry::query_list Qs;  // as ancestry keeps it
  if (const int status = bench::read_queries("ancestry-bound", Q, Qs); status != 0) return status;
  ancestry::tree_stores t = ancestry::load_initial();
  ancestry::query_entries entries = ancestry::make_query_entries(static_cast<int32_t>(Qs.size()));
  ancestry::grow(t, Qs, ancestry::query_depths(entries));

  ancestry::table anc = ancestry::make_table(ancestry::table_rows(Q));
  int32_t* const e = anc.entry.get();
  ancestry::trace_writer out = ancestry::make_trace_writer(STDOUT_FILENO);
  bench::write_initial_rows(anc, out);
  const int32_t* const list = Qs.data();
  const auto n = static_cast<int32_t>(Qs.size());
  alignas(16) int32_t rows[internal::group_queries][levels] = {};
  for (int32_t first_query = 0; first_query < n; first_query += internal::group_queries) {
    const int queries = std::min(internal::group_queries, n - first_query);
    const int32_t* at[internal::group_queries];
    for (int i = 0; i < queries; ++i) {
      const int32_t k = first_query + i;
      if (k + internal::group_queries < n) {
        const int32_t next = k + internal::group_queries;
        __builtin_prefetch(internal::parent_entry(list, list[next], next));
      }
      rows[i][0] = list[k];
      at[i] = internal::parent_entry(list, list[k], k);
    }
    for (int i = 0; i < queries; ++i) {
      const int32_t up = *at[i];  // a node, or a vertex outside the tree, or 0
      rows[i][1] = up;
      at[i] = internal::parent_entry(list, up, first_query + i);
      __builtin_prefetch(at[i]);
    }
    for (int i = 0; i < queries; ++i) {
      rows[i][2] = *at[i];
      bench::store_query_rows(e, first_query + i, rows[i]);
    }
    ancestry::trace_rows(out, 2 * int64_t{queries});
  }
  return bench::finish_table("ancestry-bound", anc, out);
}
