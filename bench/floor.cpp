// ancestry-floor: the cost of a run with no tree work at all, as a yardstick for ancestry.
//
// It reads the count and the query vertices with the program's own reader into a list,
// allocates a table of the same size the same way and at the same point in the run,
// writes each byte of it once as the fill does, and writes the same trace lines through the
// program's trace writer. What ancestry spends above this is the cost of its stores, the growth and
// the doubling rule of the fill.
#include <unistd.h>

#include <cstdint>

#include "ancestors.h"
#include "queries.h"
#include "run.h"
#include "trace.h"

int main() {
  int32_t Q = 0;
  ancestry::query_list Qs;  // as ancestry keeps it
  if (const int status = bench::read_queries("ancestry-floor", Q, Qs); status != 0) return status;

  // Allocated and mapped once the list is read, where ancestry allocates its table.
  ancestry::table anc = ancestry::make_table(ancestry::table_rows(Q));
  int32_t* const e = anc.entry.get();
  ancestry::trace_writer out = ancestry::make_trace_writer(STDOUT_FILENO);
  // Each row is written as the fill writes the table: with streaming stores.
  alignas(16) const int32_t zeros[ancestry::levels] = {};
  for (int64_t r = 0; r < anc.rows; ++r) {
    ancestry::stream_copy(e + ancestry::levels * r, zeros, sizeof zeros / 16);
  }
  ancestry::stream_fence();
  if (anc.rows > 1) ancestry::trace_rows(out, anc.rows - 1);
  // Keeps the table's stores from being optimised away: nothing in this program reads it.
  asm volatile("" : : "r"(e) : "memory");
  if (!ancestry::flush(out))
    return bench::fail("ancestry-floor", "cannot write standard output", out.out.error);
  return 0;
}
