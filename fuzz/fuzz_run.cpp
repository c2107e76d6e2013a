// Fuzz target: the input bytes are standard input to a whole run, through every phase.
// The stores, the query list and the table it keeps must equal those of the plain model
// on the same bytes, and the trace must be "D r\n" twice for each row r = 1 .. 2Q+4.
// Inputs whose count is above a few thousand are skipped, so that each run stays fast.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "dump.h"
#include "model.h"
#include "run.h"
#include "short_reads.h"

namespace internal {

inline constexpr int largest_count = 4096;

// Returns a descriptor positioned at the start of a memory file holding text.
int memory_file(const std::string& text) {
  const int fd = ::memfd_create("fuzz_run", 0);
  if (fd < 0) __builtin_trap();
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) __builtin_trap();
    done += static_cast<size_t>(n);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) __builtin_trap();
  return fd;
}

// Returns everything the file fd holds.
std::string contents(int fd) {
  std::string text;
  char buffer[65536];
  if (::lseek(fd, 0, SEEK_SET) != 0) __builtin_trap();
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) __builtin_trap();
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// Returns a byte that mixes every input byte, to pick the pattern of short reads without
// taking any byte away from the text.
uint8_t mix(const std::string& text) {
  uint32_t h = 2166136261u;
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  return static_cast<uint8_t>(h ^ (h >> 8) ^ (h >> 16) ^ (h >> 24));
}

// Returns the trace of a completed run of count Q.
std::string trace(int64_t Q) {
  std::string text;
  for (int64_t r = 1; r <= 2 * Q + 4; ++r) {
    const std::string line = "D " + std::to_string(r) + "\n";
    text += line + line;
  }
  return text;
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

  const int in = internal::memory_file(text);
  const int out = internal::memory_file("");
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
  internal::check_same(ancestry::dump(s), model::dump(m), "the final state");
  internal::check_same(internal::contents(out), internal::trace(m.Q), "the trace");
  ::close(in);
  ::close(out);
  return 0;
}
