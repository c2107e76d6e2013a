// Allocation failure inside a run of ancestry and of ancestry-dump: this executable
// replaces every form of the global operator new with one that fails at a chosen call.
// For every call that a small run makes, a child process runs the whole sequence with
// that call failing, and must end with the memory message and status 1, never an abort
// or a crash.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <regex>
#include <sstream>
#include <string>
#include <utility>

#include "dump.h"
#include "harness.h"
#include "run.h"

namespace internal {

// Counting and failing apply only while armed, so that the test framework's own
// allocations neither count nor fail.
bool armed = false;
long calls = 0;      // allocation calls made while armed
uint64_t bytes = 0;  // the bytes they asked for
long fail_at = 0;    // the armed call that fails, counted from 1; 0 for none

// Returns size bytes aligned to align (0 for the default), or null when this call is
// the one chosen to fail or the memory cannot be had.
void* allocate(std::size_t size, std::size_t align) noexcept {
  if (armed) bytes += size;
  if (armed && ++calls == fail_at) return nullptr;
  if (size == 0) size = 1;
  if (align <= alignof(std::max_align_t)) return std::malloc(size);
  void* p = nullptr;
  return ::posix_memalign(&p, align, size) == 0 ? p : nullptr;
}

// Returns an allocation or throws std::bad_alloc, as the throwing forms must.
void* allocate_or_throw(std::size_t size, std::size_t align) {
  void* p = allocate(size, align);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace internal

void* operator new(std::size_t size) {
  return internal::allocate_or_throw(size, 0);
}
void* operator new[](std::size_t size) {
  return internal::allocate_or_throw(size, 0);
}
void* operator new(std::size_t size, std::align_val_t align) {
  return internal::allocate_or_throw(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return internal::allocate_or_throw(size, static_cast<std::size_t>(align));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return internal::allocate(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return internal::allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return internal::allocate(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return internal::allocate(size, static_cast<std::size_t>(align));
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace internal {

struct outcome {
  int status = -1;  // exit status, or -1 when the child did not exit normally
  int signal = 0;   // the signal that ended the child, 0 if none
  std::string out, err;
  long calls = 0;     // allocation calls the run made
  off_t offset = -1;  // the input file's offset after the run
};

// The two programs that run the sequence.
enum class program { ancestry, dump };

// Returns the name that the program's messages begin with.
const char* name_of(program p) {
  return p == program::ancestry ? "ancestry" : "ancestry-dump";
}

// Runs the whole sequence of program p on input in a child process with allocation call
// fail_at failing (0: none), and returns how it ended.
outcome run_failing_at(program p, const std::string& input, long failing) {
  const int in = harness::holding(input), out = harness::holding(""), err = harness::holding(""),
            calls_file = harness::holding("");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err, STDERR_FILENO);  // where the run writes its message
    long made = 0;
    int status = 0;
    {
      ancestry::run_state s;
      fail_at = failing;
      calls = 0;
      armed = true;
      status = p == program::ancestry ? ancestry::run(s, in, out) : ancestry::run_dump(s, in, out);
      armed = false;
      made = calls;
    }
    const std::string text = std::to_string(made);
    if (::write(calls_file, text.data(), text.size()) < 0) ::_exit(125);
    ::_exit(status);
  }
  outcome o;
  int status = 0;
  EXPECT_GT(pid, 0) << std::strerror(errno);
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
    if (WIFEXITED(status)) o.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
  }
  o.out = harness::contents(out);
  o.err = harness::contents(err);
  const std::string made = harness::contents(calls_file);
  o.calls = made.empty() ? -1 : std::stol(made);
  o.offset = ::lseek(in, 0, SEEK_CUR);
  for (int fd : {in, out, err, calls_file}) ::close(fd);
  return o;
}

// Returns a table case's name, for the name of its test.
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// Returns where a stream stands in input after the count, and after the count's vertices.
std::pair<off_t, off_t> stream_positions(const std::string& input) {
  std::istringstream in(input);
  const auto at = [&in] {
    return static_cast<off_t>(in.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in));
  };
  int count = 0, vertex = 0;
  in >> count;
  const off_t after_count = at();
  for (int k = 0; k < count; ++k) in >> vertex;
  return {after_count, at()};
}

// Prints a table case as its name (instead of its bytes) where a test is listed.
template <class Case>
void print_case(const Case& c, std::ostream* os) {
  *os << c.name;
}

}  // namespace internal

namespace {

struct alloc_case {
  const char* name;
  const char* input;
  int64_t count;
};
void PrintTo(const alloc_case& c, std::ostream* os) {
  internal::print_case(c, os);
}

class allocation_failure : public ::testing::TestWithParam<alloc_case> {};

TEST_P(allocation_failure, every_failing_call_ends_with_message_and_status_1) {
  const alloc_case& c = GetParam();
  for (const internal::program p : {internal::program::ancestry, internal::program::dump}) {
    const std::string name = internal::name_of(p);
    SCOPED_TRACE(name);
    const internal::outcome whole = internal::run_failing_at(p, c.input, 0);
    ASSERT_EQ(whole.status, 0) << "stderr: " << whole.err;
    if (p == internal::program::ancestry) {
      ASSERT_EQ(whole.out, harness::trace(c.count));
    } else {
      ASSERT_EQ(whole.out.rfind("Q " + std::to_string(c.count) + "\n", 0), 0u) << whole.out;
    }
    ASSERT_GT(whole.calls, 0) << "the run made no allocation to fail";
    // A run that ends leaves its input file just past the last number it read.
    const auto [after_count, after_vertices] = internal::stream_positions(c.input);
    EXPECT_EQ(whole.offset, after_vertices);
    // The message names the count, except when the failing allocation comes before the
    // count is read.
    const std::regex message(name + ": (count " + std::to_string(c.count) +
                             " needs [0-9]+ MiB of memory, and an allocation failed|out of "
                             "memory before the count was read)\n");
    for (long n = 1; n <= whole.calls; ++n) {
      const internal::outcome o = internal::run_failing_at(p, c.input, n);
      SCOPED_TRACE("input \"" + std::string(c.input) + "\", allocation " + std::to_string(n) +
                   " of " + std::to_string(whole.calls) + " failing");
      EXPECT_EQ(o.signal, 0) << "ended by a signal";
      EXPECT_EQ(o.status, 1);
      EXPECT_TRUE(std::regex_match(o.err, message)) << "stderr: \"" << o.err << "\"";
      // The input buffer is the run's first allocation: no count is known when it fails.
      if (n == 1) {
        EXPECT_EQ(o.err, name + ": out of memory before the count was read\n");
        EXPECT_EQ(o.offset, 0) << "nothing was read";
      } else {
        EXPECT_TRUE(o.offset == after_count || o.offset == after_vertices)
            << "the input left at offset " << o.offset << ", not after the count (" << after_count
            << ") or the last vertex (" << after_vertices << ")";
      }
      EXPECT_EQ(o.out, "");
      EXPECT_GE(o.calls, n) << "the failing allocation was not reached";
    }
  }
}

// Runs with vertices outside the node range, the worked example, no queries, negative
// counts, a malformed vertex and numbers after the last vertex (left unread).
INSTANTIATE_TEST_SUITE_P(
    faults, allocation_failure,
    ::testing::Values(alloc_case{"outside_vertices", "8 1 -7 1000 4 2147483647 -2147483648 9 -1",
                                 8},
                      alloc_case{"worked", "2 1 4", 2}, alloc_case{"zero", "0", 0},
                      alloc_case{"minus_1", "-1", -1}, alloc_case{"malformed", "3 1 x", 3},
                      alloc_case{"numbers_after_the_last", "2 1 4 99 100", 2}),
    internal::case_name<alloc_case>);

}  // namespace

// ---- what a selective dump allocates ----

namespace {

// Returns the selection of the stores named by the bits of `stores` (bit i: store i) and
// the keys first .. last.
ancestry::dump_selection selection(unsigned stores, int32_t first, int32_t last) {
  ancestry::dump_selection d;
  for (size_t i = 0; i < ancestry::store_count; ++i) d.stores[i] = (stores >> i & 1) != 0;
  d.keys = {first, last};
  return d;
}

// A dump allocates its output buffer and, only where it prints T or depth, one block of 4
// bytes a query, within what dump_options says: nothing for the stores it does not print.
// Every set of stores, with every key and with one row, on vertices named inside and
// outside the tree.
TEST(selective_dump, allocates_nothing_for_the_stores_it_does_not_print) {
  std::string input = "1000";
  for (int k = 0; k < 1000; ++k) {  // appends alone: GCC 12 warns falsely on " " + std::string
    input += ' ';
    input += std::to_string(k % 3 == 0 ? -k : k % 3 == 1 ? k : 5000 + k);
  }
  const int in = harness::holding(input), out = harness::holding("");
  ancestry::run_state s;
  ASSERT_EQ(0, ancestry::run(s, in, -1));
  for (unsigned stores = 1; stores < 1u << ancestry::store_count; ++stores) {
    for (const ancestry::key_range keys : {ancestry::key_range{}, ancestry::key_range{7, 7}}) {
      const ancestry::dump_selection d = selection(stores, keys.first, keys.last);
      const bool ordered =
          ancestry::prints(d, ancestry::store::T) || ancestry::prints(d, ancestry::store::depth);
      internal::calls = 0;
      internal::bytes = 0;
      internal::fail_at = 0;
      internal::armed = true;
      const int error = ancestry::write_dump(s, out, d);
      internal::armed = false;
      SCOPED_TRACE("stores " + std::to_string(stores) + ", keys " + std::to_string(keys.first));
      EXPECT_EQ(0, error);
      EXPECT_EQ(ordered ? 2 : 1, internal::calls);
      EXPECT_EQ(ancestry::default_output_capacity + (ordered ? 1000 * sizeof(int32_t) : 0),
                internal::bytes);
      const ancestry::run_options options = ancestry::dump_options(d);
      EXPECT_LE(internal::bytes, 1000 * options.block_bytes_per_query + options.bytes_fixed);
    }
  }
  ::close(in);
  ::close(out);
}

}  // namespace
