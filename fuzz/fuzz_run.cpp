// Fuzz target: the input bytes are standard input to a whole run, through every phase.
// The stores, the query list and the table it keeps must equal those of the plain model
// on the same bytes, the trace must be "D r\n" twice for each row r = 1 .. 2Q+4, and the
// input's offset must be where the model's stream stopped.
// Inputs whose count is above a few thousand are skipped, so that each run stays fast.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "dump_text.h"
#include "harness.h"
#include "model.h"
#include "run.h"
#include "short_reads.h"

namespace internal {

inline constexpr int largest_count = 4096;

// Returns a byte that mixes every input byte, to pick the pattern of short reads without
// taking any byte away from the text.
uint8_t mix(const std::string& text) {
  uint32_t h = 2166136261u;
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  return static_cast<uint8_t>(h ^ (h >> 8) ^ (h >> 16) ^ (h >> 24));
}

// Stops the process after printing the first line where two renderings differ.
void check_same(const std::string& got, const std::string& want, const char* what) {
  if (got == want) return;
  size_t line_start = 0;
  for (size_t i = 0; i < got.size() && i < want.size() && got[i] == want[i]; ++i) {
    if (got[i] == '\n') line_start = i + 1;
  }
  const auto line_at = [line_start](const std::string& s) {
    return s.substr(line_start, s.find('\n', line_start) - line_start);
  };
  std::fprintf(stderr,
               "fuzz_run: %s differs; first differing line:\n  got  \"%s\"\n  want \"%s\"\n", what,
               line_at(got).c_str(), line_at(want).c_str());
  __builtin_trap();
}

}  // namespace internal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  int count = 0;
  std::istringstream(text) >> count;
  if (count > internal::largest_count) return 0;

  const int in = harness::holding(text);
  const int out = harness::holding("");
  fuzz::short_reads(in, internal::mix(text));
  ancestry::run_state s;
  const int status = ancestry::run(s, in, out);
  if (status != 0) {
    std::fprintf(stderr, "fuzz_run: the run ended with status %d\n", status);
    __builtin_trap();
  }

  model::state m;
  std::istringstream model_in(text);
  model::run(model_in, m, nullptr);
  internal::check_same(harness::dump_text(s), model::dump(m), "the final state");
  internal::check_same(harness::contents(out), harness::trace(m.Q), "the trace");
  // The run leaves its input just past the last number read, where the model's stream is.
  const auto offset = static_cast<long long>(::lseek(in, 0, SEEK_CUR));
  const auto stream_at =
      static_cast<long long>(model_in.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in));
  if (offset != stream_at) {
    std::fprintf(stderr, "fuzz_run: the input was left at offset %lld, the model's at %lld\n",
                 offset, stream_at);
    __builtin_trap();
  }
  ::close(in);
  ::close(out);
  return 0;
}
