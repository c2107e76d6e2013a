// Fuzz target: the input bytes are a tree-shape program (tests/shape.h) that spells a query
// list of up to 600000 queries, deep enough for all 20 levels; its text goes through a whole
// run. The state the run keeps (every store entry, every table row) must equal the dense
// oracle's (tests/oracle.h) for the same list, and the trace must be "D r\n" twice for each
// row r = 1 .. 2Q+4. A program that leaves one byte over after its size byte and its
// segments runs without a trace, as ancestry-dump runs it.
#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "harness.h"
#include "oracle.h"
#include "run.h"
#include "shape.h"

namespace internal {

// The most queries a program spells: a chain of them reaches past depth 2^19.
inline constexpr int32_t largest_count = 600000;

// Stops the process after printing what differs.
void fail(const char* what, const std::string& difference) {
  std::fprintf(stderr, "fuzz_shape: %s differs: %s\n", what, difference.c_str());
  __builtin_trap();
}

// Tells whether text is the trace of a run of count Q, "D r\n" twice for each row r from 1
// to 2Q+4, compared in place: the trace of the largest count is 24 MB.
bool is_trace(const std::string& text, int64_t Q) {
  size_t at = 0;
  char line[16] = "D ";
  for (int64_t r = 1; r <= 2 * Q + 4; ++r) {
    char* const end = std::to_chars(line + 2, line + sizeof line - 1, r).ptr;
    *end = '\n';
    const auto size = static_cast<size_t>(end + 1 - line);
    for (int twice = 0; twice < 2; ++twice, at += size) {
      if (text.compare(at, size, line, size) != 0) return false;
    }
  }
  return at == text.size();
}

}  // namespace internal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<int32_t> list = shape::decode(std::span(data, size), internal::largest_count);
  const std::string text = shape::text(list);
  const bool traced = size == 0 || (size - 1) % 3 != 1;
  const int in = harness::holding(text);
  const int out = harness::holding("");
  ancestry::run_state s;
  const int status = ancestry::run(s, in, traced ? out : -1);
  if (status != 0) internal::fail("the status", std::to_string(status));
  const auto Q = static_cast<int32_t>(list.size());
  const std::string d = oracle::first_difference(oracle::of_run(s), oracle::run(Q, list));
  if (!d.empty()) internal::fail("the final state", d);
  const std::string trace = harness::contents(out);
  if (traced ? !internal::is_trace(trace, Q) : !trace.empty()) {
    internal::fail("the trace", "not \"D r\" twice for each row in order");
  }
  ::close(in);
  ::close(out);
  return 0;
}
