// ancestry-floor: the cost of a run with no tree work at all, as a yardstick for ancestry.
//
// It reads the count and the query vertices with the program's own reader into a list,
// allocates a table of the same size the same way and at the same point in the run,
// writes each byte of it once as the fill does, and writes the same trace lines through the
// program's trace writer. What ancestry spends above this is the cost of its stores, the growth and
// the doubling rule of the fill.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ancestors.h"
#include "input.h"
#include "run.h"

namespace {

namespace internal {

// Prints a message for errno value error and returns the failing exit status.
int fail(const char* what, int error) {
  std::fprintf(stderr, "ancestry-floor: %s: %s\n", what, std::strerror(error));
  return 1;
}

}  // namespace internal

}  // namespace

int main() {
  int32_t Q = 0;
  int32_t X = 0;
  ancestry::input in = ancestry::make_input(STDIN_FILENO);
  ancestry::read_int(in, Q);
  if (in.error != 0) return internal::fail("cannot read standard input", in.error);
  if (Q > ancestry::max_count) {
    std::fprintf(stderr, "ancestry-floor: count %d is too large\n", Q);
    return 1;
  }
  const auto count = static_cast<size_t>(std::max(Q, 0));
  ancestry::query_list Qs;  // as ancestry keeps it
  Qs.reserve(count);
  while (Qs.size() < count && ancestry::read_int(in, X)) Qs.push_back(X);
  if (in.error != 0) return internal::fail("cannot read standard input", in.error);
  Qs.resize(count, X);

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
  if (!ancestry::flush(out)) return internal::fail("cannot write standard output", out.error);
  return 0;
}
