// Fuzz target: the buffered reader against std::istringstream. The first input byte
// picks the reader's buffer capacity, the second the pattern of short reads, and the
// rest is the text; every extraction must store the same value (or nothing) and leave
// the same fail and eof flags, at the same position, as `std::istream >> int`, and once
// released the reader leaves the file's offset at the stream's final position.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "harness.h"
#include "input.h"
#include "short_reads.h"

namespace internal {

// Stops the process with the failed condition and the step when cond is false.
void check(bool cond, const char* what, size_t step) {
  if (cond) return;
  std::fprintf(stderr, "fuzz_reader: extraction %zu: %s does not hold\n", step, what);
  __builtin_trap();
}

#define CHECK(cond) internal::check((cond), #cond, step)

// Returns how many bytes of its descriptor the reader has taken (read, less what its
// buffer still holds unparsed).
long long taken(const ancestry::input& in) {
  return static_cast<long long>(::lseek(in.fd, 0, SEEK_CUR)) -
         static_cast<long long>(in.end - in.pos);
}

// Returns the stream's position whatever its state (tellg would give -1 once it fails).
long long position(std::istringstream& s) {
  return static_cast<long long>(s.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in));
}

}  // namespace internal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t capacity = data[0] == 255 ? ancestry::default_input_capacity : 16u + data[0];
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  const int fd = harness::holding(text);
  fuzz::short_reads(fd, data[1]);
  ancestry::input in = ancestry::make_input(fd, capacity);
  // Two streams whose targets start at different values: a value was stored exactly
  // when both targets end equal.
  constexpr int first_mark = 123456789, second_mark = -987654321;
  std::istringstream a(text), b(text);
  for (size_t step = 0;; ++step) {
    int32_t value = first_mark;
    int x = first_mark, y = second_mark;
    const bool stored = ancestry::read_int(in, value);
    a >> x;
    b >> y;
    CHECK(stored == (x == y));
    CHECK(value == x);
    CHECK(in.fail == a.fail());
    CHECK(in.eof == a.eof());
    CHECK(in.error == 0);
    if (!in.fail) CHECK(internal::taken(in) == internal::position(a));
    if (in.eof) CHECK(internal::taken(in) == static_cast<long long>(text.size()));
    if (in.fail) {
      // A failed reader stays failed and stores nothing, like the stream.
      value = first_mark;
      CHECK(!ancestry::read_int(in, value) && value == first_mark && in.fail);
      // Released, it leaves the file where the stream stopped.
      ancestry::release(in);
      CHECK(::lseek(fd, 0, SEEK_CUR) == internal::position(a));
      break;
    }
    CHECK(step <= text.size());  // every extraction that leaves the stream good takes a byte
  }
  ::close(fd);
  return 0;
}
