// The reading of the bench's yardsticks: the count and the vertices, as ancestry reads them.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "input.h"
#include "run.h"

namespace bench {

// Prints "<program>: <what>: <error's text>" and returns the failing exit status.
inline int fail(const char* program, const char* what, int error) {
  std::fprintf(stderr, "%s: %s: %s\n", program, what, std::strerror(error));
  return 1;
}

// Reads the count into Q and the vertices into Qs from standard input with the program's
// reader, Qs padded as ancestry pads it where the input ends early. Returns 0, or prints a
// message as program and returns the exit status. The list is filled as a local: through
// the reference, each step would reload its ends.
inline int read_queries(const char* program, int32_t& Q, ancestry::query_list& Qs) {
  int32_t count_read = 0;
  int32_t X = 0;
  ancestry::input in = ancestry::make_input(STDIN_FILENO);
  ancestry::read_int(in, count_read);
  if (in.error != 0) return fail(program, "cannot read standard input", in.error);
  if (count_read > ancestry::max_count) {
    std::fprintf(stderr, "%s: count %d is too large\n", program, count_read);
    return 1;
  }
  const auto count = static_cast<size_t>(std::max(count_read, 0));
  ancestry::query_list list;
  list.reserve(count);
  while (list.size() < count && ancestry::read_int(in, X)) list.push_back(X);
  if (in.error != 0) return fail(program, "cannot read standard input", in.error);
  list.resize(count, X);
  Q = count_read;
  Qs = std::move(list);
  return 0;
}

}  // namespace bench
