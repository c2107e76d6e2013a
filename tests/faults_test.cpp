// Faults around the built program: a full or closed standard output, an unreadable
// standard input, memory limits, counts at every boundary, a producer that keeps
// standard input open and pipes in non-blocking mode. Each test runs `ancestry` in a
// child process and checks its standard output bytes, standard error text and exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

#if defined(__SANITIZE_ADDRESS__)
#define ANCESTRY_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ANCESTRY_UNDER_ASAN 1
#endif
#endif

namespace internal {

// Where the child's standard output goes.
enum class output { captured, full_device, closed };

struct child_setup {
  std::string input;             // written to the child's standard input through a pipe
  bool keep_input_open = false;  // the pipe's write end stays open until the child has ended
  int input_fd = -1;             // the child's standard input instead of the pipe, when >= 0
  output out = output::captured;
  int limit_resource = -1;  // an rlimit set in the child before exec, when >= 0
  rlim_t limit = 0;
  // The child's ends of the input and output pipes in non-blocking mode, as some parents
  // hand them over; each is then fed or drained a piece at a time with a pause after each
  // piece, so that the child meets an empty or a full pipe again and again.
  bool nonblocking_input = false;
  bool nonblocking_output = false;
  size_t input_piece = 1000;
  size_t output_piece = 8192;
  std::chrono::milliseconds pause{1};
};

struct child_result {
  std::string out, err;
  int status = -1;      // exit status, or -1 when the child did not exit normally
  int signal = 0;       // the signal that ended the child, 0 if none
  bool killed = false;  // the child did not end within the deadline and was killed
};

// How long a child may take before it counts as hung; generous, since the tests also run
// under the sanitizers. A guard against hangs, not a speed measurement.
inline constexpr auto deadline = std::chrono::seconds(10);

// Makes a pipe whose ends are closed across exec.
void make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    fds[0] = fds[1] = -1;
  }
}

// Sets the child's descriptors and limit and execs argv, the program's command line; never
// returns.
[[noreturn]] void exec_child(const child_setup& setup, int in_fd, int out_fd, int err_fd,
                             char* const* argv) {
  ::signal(SIGPIPE, SIG_DFL);
  if (::dup2(in_fd, STDIN_FILENO) < 0 || ::dup2(err_fd, STDERR_FILENO) < 0) ::_exit(125);
  if (setup.out == output::closed) {
    ::close(STDOUT_FILENO);
  } else if (setup.out == output::full_device) {
    const int full = ::open("/dev/full", O_WRONLY);
    if (full < 0 || ::dup2(full, STDOUT_FILENO) < 0) ::_exit(125);
  } else if (::dup2(out_fd, STDOUT_FILENO) < 0) {
    ::_exit(125);
  }
  if (setup.limit_resource >= 0) {
    const rlimit limit{setup.limit, setup.limit};
    if (::setrlimit(setup.limit_resource, &limit) != 0) ::_exit(125);
  }
  ::execv(argv[0], argv);
  ::_exit(127);
}

// Runs the program as setup says, feeding its input and collecting its output, and
// kills it when it has not ended by the deadline.
child_result run_ancestry(const child_setup& setup) {
  ::signal(SIGPIPE, SIG_IGN);  // a child that stops reading early must not end the test
  child_result result;
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (setup.input_fd < 0) make_pipe(in);
  make_pipe(out);
  make_pipe(err);
  if (setup.nonblocking_input && in[0] >= 0) ::fcntl(in[0], F_SETFL, O_NONBLOCK);
  if (setup.nonblocking_output && out[1] >= 0) ::fcntl(out[1], F_SETFL, O_NONBLOCK);
  std::vector<std::string> words = harness::command(ANCESTRY_PATH);
  const std::vector<char*> argv = harness::argv_of(words);
  const pid_t pid = ::fork();
  if (pid == 0) {
    exec_child(setup, setup.input_fd >= 0 ? setup.input_fd : in[0], out[1], err[1], argv.data());
  }
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return result;
  }
  for (int fd : {in[0], out[1], err[1]}) {
    if (fd >= 0) ::close(fd);
  }
  int to_child = in[1];
  if (to_child >= 0) ::fcntl(to_child, F_SETFL, O_NONBLOCK);
  size_t written = 0;
  const auto end_time = std::chrono::steady_clock::now() + deadline;
  // While a pause lasts, the input is not written or the output not read.
  auto write_after = std::chrono::steady_clock::now(), read_after = write_after;
  std::string* sinks[2] = {&result.out, &result.err};
  int from_child[2] = {out[0], err[0]};
  const auto ms_until = [](std::chrono::steady_clock::time_point t) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(t - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(left.count(), 0));
  };
  const auto remaining_ms = [&] { return ms_until(end_time); };
  while (from_child[0] >= 0 || from_child[1] >= 0) {
    if (to_child >= 0 && written == setup.input.size() && !setup.keep_input_open) {
      ::close(to_child);
      to_child = -1;
    }
    const auto now = std::chrono::steady_clock::now();
    const bool writing = to_child >= 0 && written < setup.input.size();
    const bool write_paused = writing && now < write_after;
    const bool read_paused = from_child[0] >= 0 && now < read_after;
    pollfd fds[3] = {{read_paused ? -1 : from_child[0], POLLIN, 0},
                     {from_child[1], POLLIN, 0},
                     {writing && !write_paused ? to_child : -1, POLLOUT, 0}};
    int timeout = remaining_ms();
    if (write_paused) timeout = std::min(timeout, ms_until(write_after) + 1);
    if (read_paused) timeout = std::min(timeout, ms_until(read_after) + 1);
    const int ready = ::poll(fds, 3, timeout);
    if (ready == 0 && remaining_ms() == 0) break;  // the deadline has passed
    if (ready < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "poll: " << std::strerror(errno);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const bool slow = i == 0 && setup.nonblocking_output;
      const ssize_t n = ::read(fds[i].fd, buffer,
                               slow ? std::min(setup.output_piece, sizeof buffer) : sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
        if (slow) read_after = std::chrono::steady_clock::now() + setup.pause;
      } else if (n == 0 || errno != EINTR) {
        ::close(from_child[i]);
        from_child[i] = -1;
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      size_t size = setup.input.size() - written;
      if (setup.nonblocking_input) size = std::min(size, setup.input_piece);
      const ssize_t n = ::write(to_child, setup.input.data() + written, size);
      if (n > 0) {
        written += static_cast<size_t>(n);
        if (setup.nonblocking_input) write_after = std::chrono::steady_clock::now() + setup.pause;
      } else if (errno != EAGAIN && errno != EINTR) {
        written = setup.input.size();  // the child no longer reads: the rest is not needed
      }
    }
  }
  int status = 0;
  pid_t waited = 0;
  while ((waited = ::waitpid(pid, &status, WNOHANG)) == 0 && remaining_ms() > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (waited == 0) {
    result.killed = true;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  for (int fd : {to_child, from_child[0], from_child[1]}) {
    if (fd >= 0) ::close(fd);
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

// Returns the least memory, in MiB, that count Q's table alone takes: 2Q+5 rows of 20
// four-byte entries.
uint64_t table_mib(int64_t Q) {
  return static_cast<uint64_t>(80 * (2 * Q + 5)) >> 20;
}

// Tells whether err is the one memory message for count Q with the given ending, naming
// at least the table's size.
::testing::AssertionResult is_memory_message(const std::string& err, int64_t Q,
                                             const std::string& ending) {
  const std::regex form("ancestry: count " + std::to_string(Q) + " needs ([0-9]+) MiB of memory, " +
                        ending + "\n");
  std::smatch match;
  if (!std::regex_match(err, match, form)) {
    return ::testing::AssertionFailure() << "not the memory message: \"" << err << "\"";
  }
  if (std::stoull(match[1].str()) < table_mib(Q)) {
    return ::testing::AssertionFailure()
           << "names less than the table's " << table_mib(Q) << " MiB: \"" << err << "\"";
  }
  return ::testing::AssertionSuccess();
}

// Returns a table case's name, for the name of its test.
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// Prints a table case as its name (instead of its bytes) where a test is listed.
template <class Case>
void print_case(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Describes a finished child for failure messages.
std::string describe(const child_result& r) {
  return "status " + std::to_string(r.status) + ", signal " + std::to_string(r.signal) +
         (r.killed ? ", killed after the deadline" : "") + ", stderr \"" + r.err + "\", " +
         std::to_string(r.out.size()) + " bytes on stdout";
}

}  // namespace internal

namespace {

using internal::child_result;
using internal::child_setup;
using internal::output;

// ---- standard output that cannot be written ----

struct output_case {
  const char* name;
  output out;
  const char* input;
  const char* message;  // the whole of standard error, or its start when exact is false
  bool exact;
};
void PrintTo(const output_case& c, std::ostream* os) {
  internal::print_case(c, os);
}

class unwritable_output : public ::testing::TestWithParam<output_case> {};

// A small count leaves the whole trace in the buffer for the final flush; a large one
// fails on the first of many writes.
TEST_P(unwritable_output, fails_with_message_and_status_1) {
  const output_case& c = GetParam();
  child_setup setup;
  setup.input = c.input;
  setup.out = c.out;
  const child_result r = internal::run_ancestry(setup);
  SCOPED_TRACE(internal::describe(r));
  ASSERT_FALSE(r.killed);
  EXPECT_EQ(r.status, 1);
  if (c.exact) {
    EXPECT_EQ(r.err, c.message);
  } else {
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u);
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
  }
}

const char* const full_message =
    "ancestry: cannot write standard output: No space left on device\n";
const char* const closed_message = "ancestry: cannot write standard output";

INSTANTIATE_TEST_SUITE_P(
    faults, unwritable_output,
    ::testing::Values(
        output_case{"full_small", output::full_device, "0\n", full_message, true},
        output_case{"full_large", output::full_device, "100000\n", full_message, true},
        output_case{"closed_small", output::closed, "2 1 4\n", closed_message, false},
        output_case{"closed_large", output::closed, "100000\n", closed_message, false}),
    internal::case_name<output_case>);

// ---- standard input that cannot be read ----

TEST(faults, input_is_a_directory) {
  child_setup setup;
  setup.input_fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(setup.input_fd, 0) << std::strerror(errno);
  const child_result r = internal::run_ancestry(setup);
  ::close(setup.input_fd);
  SCOPED_TRACE(internal::describe(r));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ancestry: cannot read standard input: Is a directory\n");
  EXPECT_EQ(r.out, "");
}

// ---- memory limits set on the child ----

struct limit_case {
  const char* name;
  int resource;
  int64_t count;
  bool refused;  // the count's memory does not fit under the limit
};
void PrintTo(const limit_case& c, std::ostream* os) {
  internal::print_case(c, os);
}

class memory_limit : public ::testing::TestWithParam<limit_case> {};

// Standard input stays open after the count: a program that went on to read the
// vertices before refusing would wait for them and be killed at the deadline.
TEST_P(memory_limit, refuses_before_any_work_only_what_cannot_fit) {
#ifdef ANCESTRY_UNDER_ASAN
  GTEST_SKIP() << "an address-space or data limit breaks the AddressSanitizer runtime itself "
                  "(it maps terabytes of shadow memory), so this runs in builds without it";
#else
  if (harness::emulated) GTEST_SKIP() << harness::emulated_memory;
  const limit_case& c = GetParam();
  child_setup setup;
  setup.input = std::to_string(c.count) + "\n";
  setup.keep_input_open = c.refused;
  setup.limit_resource = c.resource;
  setup.limit = rlim_t{512} << 20;
  const child_result r = internal::run_ancestry(setup);
  SCOPED_TRACE(internal::describe(r));
  ASSERT_FALSE(r.killed);
  if (c.refused) {
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(internal::is_memory_message(r.err, c.count, "more than this process can have"));
    EXPECT_EQ(r.out, "");
  } else {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, harness::trace(c.count));
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(
    faults, memory_limit,
    ::testing::Values(limit_case{"address_space_too_small", RLIMIT_AS, 10'000'000, true},
                      limit_case{"data_too_small", RLIMIT_DATA, 10'000'000, true},
                      limit_case{"address_space_enough", RLIMIT_AS, 100'000, false},
                      limit_case{"data_enough", RLIMIT_DATA, 100'000, false}),
    internal::case_name<limit_case>);

// ---- counts at every boundary ----

struct count_case {
  const char* name;
  const char* count;  // as written in the input
  int status;
  std::string out;
  std::string err;  // exact; empty for the memory message, checked by its form
};
void PrintTo(const count_case& c, std::ostream* os) {
  internal::print_case(c, os);
}

std::string too_large(const char* count) {
  return std::string("ancestry: count ") + count +
         " is too large; the largest accepted count is 1073741821\n";
}

class boundary_count : public ::testing::TestWithParam<count_case> {};

// Standard input stays open after the count: none of these counts needs a vertex, so
// the program must end without waiting for the end of input.
TEST_P(boundary_count, gives_exact_output_and_status) {
  const count_case& c = GetParam();
  child_setup setup;
  setup.input = std::string(c.count) + "\n";
  setup.keep_input_open = true;
  const child_result r = internal::run_ancestry(setup);
  SCOPED_TRACE(internal::describe(r));
  ASSERT_FALSE(r.killed);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  if (c.err.empty() && c.status == 1) {
    EXPECT_TRUE(
        internal::is_memory_message(r.err, std::stoll(c.count), "more than this process can have"));
  } else {
    EXPECT_EQ(r.err, c.err);
  }
}

INSTANTIATE_TEST_SUITE_P(
    faults, boundary_count,
    ::testing::Values(
        count_case{"int32_min", "-2147483648", 0, "", ""}, count_case{"minus_3", "-3", 0, "", ""},
        count_case{"minus_2", "-2", 0, "", ""},
        count_case{"minus_1", "-1", 0, "D 1\nD 1\nD 2\nD 2\n", ""},
        count_case{"zero", "0", 0, harness::trace(0), ""},
        // 80 * (2Q+5) bytes is about 160 GiB, more than the memory and swap of any test machine.
        count_case{"largest_accepted", "1073741821", 1, "", ""},
        count_case{"one_too_large", "1073741822", 1, "", too_large("1073741822")},
        count_case{"int32_max", "2147483647", 1, "", too_large("2147483647")},
        count_case{"beyond_64_bits", "+123456789012345678901234567890", 1, "",
                   too_large("2147483647")},
        count_case{"beyond_64_bits_negative", "-000123456789012345678901234567890", 0, "", ""}),
    internal::case_name<count_case>);

// ---- a producer that keeps standard input open ----

struct open_input_case {
  const char* name;
  const char* input;
  int64_t count;
};
void PrintTo(const open_input_case& c, std::ostream* os) {
  internal::print_case(c, os);
}

class open_input : public ::testing::TestWithParam<open_input_case> {};

// The program needs nothing after the last vertex, so it must finish while the pipe
// stays open; the test kills it only after the deadline.
TEST_P(open_input, finishes_without_end_of_input) {
  const open_input_case& c = GetParam();
  child_setup setup;
  setup.input = c.input;
  setup.keep_input_open = true;
  const child_result r = internal::run_ancestry(setup);
  SCOPED_TRACE(internal::describe(r));
  ASSERT_FALSE(r.killed) << "waited for more input than it needs";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, harness::trace(c.count));
}

INSTANTIATE_TEST_SUITE_P(faults, open_input,
                         ::testing::Values(open_input_case{"newline_after_last", "2 1 4\n", 2},
                                           open_input_case{"space_after_last", "2 1 4 ", 2},
                                           open_input_case{"one_per_line", "2\n1\n4\n", 2},
                                           open_input_case{"unread_partial_number", "1 2 99", 1},
                                           open_input_case{"malformed_vertex", "3 1 x", 3}),
                         internal::case_name<open_input_case>);

// ---- standard input and output in non-blocking mode ----

struct nonblocking_case {
  const char* name;
  bool input, output;  // which of the child's pipe ends are non-blocking
  int64_t count;
  int64_t vertices;  // vertices written after the count; fewer than it ends the input early
  bool keep_input_open;
};
void PrintTo(const nonblocking_case& c, std::ostream* os) {
  internal::print_case(c, os);
}

// Returns the input: the count, then vertices numbers of 1 to 4 digits.
std::string nonblocking_input(const nonblocking_case& c) {
  std::string text = std::to_string(c.count) + "\n";
  for (int64_t k = 0; k < c.vertices; ++k) text += std::to_string(k * 7919 % 2000) + " ";
  return text;
}

class nonblocking : public ::testing::TestWithParam<nonblocking_case> {};

// A read or write that finds the pipe empty or full fails with EAGAIN in this mode;
// the program must wait for the pipe and go on. The input comes in 1000-byte pieces
// (numbers split across them) a millisecond apart; the 3.4 MB of output leaves 8 KiB
// a millisecond, far slower than the program writes it.
TEST_P(nonblocking, waits_for_the_pipe_and_completes) {
  const nonblocking_case& c = GetParam();
  child_setup setup;
  setup.input = nonblocking_input(c);
  setup.nonblocking_input = c.input;
  setup.nonblocking_output = c.output;
  setup.keep_input_open = c.keep_input_open;
  const child_result r = internal::run_ancestry(setup);
  SCOPED_TRACE(internal::describe(r));
  ASSERT_FALSE(r.killed);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == harness::trace(c.count)) << "the trace differs";
}

INSTANTIATE_TEST_SUITE_P(
    faults, nonblocking,
    ::testing::Values(nonblocking_case{"input_fed_slowly", true, false, 100000, 100000, false},
                      nonblocking_case{"output_drained_slowly", false, true, 100000, 100000, false},
                      nonblocking_case{"both", true, true, 100000, 100000, false},
                      // The writer closes mid-way: the reader waits, then sees the end.
                      nonblocking_case{"input_ends_early", true, true, 100000, 60000, false},
                      // Nothing after the last vertex is waited for in this mode either.
                      nonblocking_case{"input_left_open", true, true, 100000, 100000, true}),
    internal::case_name<nonblocking_case>);

// ---- a seekable standard input is left just past what was used ----

struct seekable_case {
  const char* name;
  std::string text;  // the file on standard input
  std::string rest;  // what a reader after the program gets
  int status;
  std::string out;
  std::string err;  // exact; empty for the memory message, checked by its form
};
void PrintTo(const seekable_case& c, std::ostream* os) {
  internal::print_case(c, os);
}

// Returns "Q v0 v1 ... " with the vertices 0, 1, 2, ...; with `after` numbers more.
std::string counted_text(int64_t Q, int64_t after) {
  std::string text = std::to_string(Q);
  for (int64_t k = 0; k < Q + after; ++k) {
    text += ' ';
    text += std::to_string(k);
  }
  return text;
}

// Returns "1 000...0007 8", a vertex of `zeros` leading zeros, to be skipped across refills.
std::string long_vertex_text(size_t zeros) {
  std::string text = "1 ";
  text.append(zeros, '0');
  return text += "7 8";
}

class seekable_input : public ::testing::TestWithParam<seekable_case> {};

// The program and the reader after it share the file's offset, as in
// `{ ancestry; cat; } < file`: what follows the last number used must still be there.
TEST_P(seekable_input, leaves_the_rest_for_the_next_reader) {
  const seekable_case& c = GetParam();
  char path[] = "/tmp/ancestry-seekable-XXXXXX";
  child_setup setup;
  setup.input_fd = ::mkostemp(path, O_CLOEXEC);
  ASSERT_GE(setup.input_fd, 0) << std::strerror(errno);
  ::unlink(path);
  ASSERT_EQ(::write(setup.input_fd, c.text.data(), c.text.size()),
            static_cast<ssize_t>(c.text.size()));
  ASSERT_EQ(::lseek(setup.input_fd, 0, SEEK_SET), 0);
  const child_result r = internal::run_ancestry(setup);
  SCOPED_TRACE(internal::describe(r));
  ASSERT_FALSE(r.killed);
  EXPECT_EQ(r.status, c.status);
  EXPECT_TRUE(r.out == c.out) << "the trace differs";
  if (c.err.empty() && c.status == 1) {
    EXPECT_TRUE(
        internal::is_memory_message(r.err, std::stoll(c.text), "more than this process can have"));
  } else {
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(::lseek(setup.input_fd, 0, SEEK_CUR),
            static_cast<off_t>(c.text.size() - c.rest.size()));
  std::string rest(c.text.size() + 1, '\0');
  const ssize_t n = ::read(setup.input_fd, rest.data(), rest.size());
  ::close(setup.input_fd);
  ASSERT_GE(n, 0) << std::strerror(errno);
  rest.resize(static_cast<size_t>(n));
  EXPECT_TRUE(rest == c.rest) << "the rest is \"" << rest.substr(0, 80) << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    faults, seekable_input,
    ::testing::Values(
        seekable_case{"count_smaller", "2 1 4 7 8\n", " 7 8\n", 0, harness::trace(2), ""},
        seekable_case{"newline_after_last", "1 5\n9\n", "\n9\n", 0, harness::trace(1), ""},
        seekable_case{"malformed_vertex", "3 1 x 5", "x 5", 0, harness::trace(3), ""},
        seekable_case{"malformed_count", "x 1 2", "x 1 2", 0, harness::trace(0), ""},
        seekable_case{"end_of_file", "2 1 4", "", 0, harness::trace(2), ""},
        seekable_case{"input_ends_early", "5 1\n", "", 0, harness::trace(5), ""},
        seekable_case{"negative_count", "-1 7 8", " 7 8", 0, "D 1\nD 1\nD 2\nD 2\n", ""},
        seekable_case{"count_too_large", "1073741822 1 2", " 1 2", 1, "", too_large("1073741822")},
        seekable_case{"count_needs_too_much_memory", "1073741821 3 4", " 3 4", 1, "", ""},
        // The last vertex is read from the reader's tenth buffer or so.
        seekable_case{"past_the_first_buffer", counted_text(100000, 50000),
                      counted_text(100000, 50000).substr(counted_text(100000, 0).size()), 0,
                      harness::trace(100000), ""},
        seekable_case{"vertex_longer_than_the_buffer", long_vertex_text(100000), " 8", 0,
                      harness::trace(1), ""}),
    internal::case_name<seekable_case>);

}  // namespace
