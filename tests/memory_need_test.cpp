// The memory check against what the built programs take: the resident need against the
// peak resident memory of whole runs (wait4's ru_maxrss), the address-space and data needs
// against rlimits stepped across them and against the peak address space of a run (VmPeak,
// read as the run exits), and the room in a real memory cgroup, made for the test, beside a
// process of its own that holds memory or a re-read file cache there. Runs of up to 4*10^6
// queries, one at a time; the sanitizers' shadow memory is in no need, so their builds skip
// these.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(ANCESTRY_SYSTEM_LINUX)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dump.h"
#include "harness.h"
#include "run.h"
#include "workload.h"

namespace {
namespace internal {

// Whether the programs are built with the sanitizers, whose shadow memory is in no need
// and whose runtime an address-space limit breaks.
#ifdef ANCESTRY_UNDER_SANITIZER
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

constexpr uint64_t kib = uint64_t{1} << 10;
constexpr uint64_t mib = uint64_t{1} << 20;

// One of the two programs: its path, the options its runs take, and its arguments.
struct program {
  const char* path;
  ancestry::run_options options;
  std::vector<std::string> args = {};
};
const program plain_run{ANCESTRY_BIN, {}};
const program dump_run{ANCESTRY_DUMP_BIN, ancestry::dump_options({})};

// Returns the selection of the stores named.
ancestry::dump_selection stores_of(std::initializer_list<ancestry::store> names) {
  ancestry::dump_selection d;
  d.stores.fill(false);
  for (const ancestry::store x : names) d.stores[static_cast<size_t>(x)] = true;
  return d;
}

// Dumps of some stores: of one row of the table, of the stores that order no vertex, and
// of T alone, which orders them.
const program dump_one_row{ANCESTRY_DUMP_BIN,
                           ancestry::dump_options(stores_of({ancestry::store::anc})),
                           {"anc", "--keys=7"}};
const program dump_unordered{
    ANCESTRY_DUMP_BIN,
    ancestry::dump_options(stores_of(
        {ancestry::store::Q, ancestry::store::Qs, ancestry::store::par, ancestry::store::anc})),
    {"anc", "par", "Qs", "Q"}};
const program dump_children{
    ANCESTRY_DUMP_BIN, ancestry::dump_options(stores_of({ancestry::store::T})), {"T"}};

// Returns a descriptor of a new anonymous file holding the input of Q queries of a kind,
// written a piece at a time so that this process stays small (a child's peak counts the
// pages it shares with this process until its exec).
int input_file(workload::kind how, int64_t Q) {
  const int fd = ::memfd_create("ancestry-input", MFD_CLOEXEC);
  if (fd < 0) return fd;
  workload::rng g{workload::default_seed};
  std::string piece = std::to_string(Q) + "\n";
  for (int64_t k = 0; k <= Q; ++k) {
    if (piece.size() > 60000 || k == Q) {
      if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) {
        ::close(fd);
        return -1;
      }
      piece.clear();
    }
    if (k < Q) piece += std::to_string(workload::vertex(how, g, k, Q)) + "\n";
  }
  return fd;
}

// The exit status of a child that could not be traced.
constexpr int untraceable = 124;

// How a child runs: its input, an rlimit set before its exec, the cgroup it joins, and
// whether it is stopped as it exits to read its address space.
struct child_setup {
  const char* path = nullptr;
  std::vector<std::string> args;
  int input_fd = -1;        // read from its start
  int limit_resource = -1;  // an rlimit, when >= 0
  rlim_t limit = 0;
  std::string procs;     // the cgroup.procs file of the cgroup that the child joins, or ""
  bool at_exit = false;  // traced, and stopped as it exits, for its address space
};

// The address space of a process as it exits, from /proc/PID/status: its peak, and its
// size and data mappings then (the private writable ones, which RLIMIT_DATA counts).
struct address_space {
  uint64_t peak = 0;  // VmPeak, bytes
  uint64_t size = 0;  // VmSize, bytes
  uint64_t data = 0;  // VmData, bytes
};

struct child_result {
  int status = -1;  // exit status, or -1 when the child did not exit
  int signal = 0;   // the signal that ended it, 0 if none
  uint64_t out_bytes = 0;
  std::string err;
  uint64_t peak = 0;      // bytes of its peak resident memory
  address_space at_exit;  // where setup.at_exit, else 0s
};

// Returns the bytes of the data mappings at the peak of s: VmPeak less the mappings that are
// no data at the exit (code, libraries, stack), which a run maps once and keeps.
uint64_t data_peak(const address_space& s) {
  return s.peak - std::min(s.peak, s.size - std::min(s.size, s.data));
}

// Returns the address space of process pid, stopped, from its status file.
address_space read_address_space(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  address_space s;
  for (std::string line; std::getline(status, line);) {
    std::istringstream fields(line);
    std::string name;
    uint64_t kb = 0;
    if (!(fields >> name >> kb)) continue;
    if (name == "VmPeak:") s.peak = kb * kib;
    if (name == "VmSize:") s.size = kb * kib;
    if (name == "VmData:") s.data = kb * kib;
  }
  return s;
}

// Counts the standard output of the child pid, traced since its exec, from fd until it
// ends, and reads its address space into result where it stops as it exits. Its other stops
// are passed on: the signal that stopped it goes to it.
void drain_traced(pid_t pid, int fd, child_result& result) {
  bool at_exec = true;  // the first stop is the exec's SIGTRAP
  for (bool open = true; open;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 10) > 0) {
      char buffer[1 << 16];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) result.out_bytes += static_cast<uint64_t>(n);
      open = n > 0 || (n < 0 && errno == EINTR);
    }
    // A stop is taken; an exit is left for wait4, which reads the child's usage.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) !=
            0 ||
        info.si_pid != pid || (info.si_code != CLD_TRAPPED && info.si_code != CLD_STOPPED)) {
      continue;
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid || !WIFSTOPPED(status)) continue;
    int signal = WSTOPSIG(status);
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      result.at_exit = read_address_space(pid);
      signal = 0;
    } else if (at_exec && signal == SIGTRAP) {
      const long options = PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL;
      if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, options) != 0)
        ADD_FAILURE() << "PTRACE_SETOPTIONS: " << std::strerror(errno);
      at_exec = false;
      signal = 0;
    }
    ::ptrace(PTRACE_CONT, pid, nullptr, signal);
  }
}

// Writes text to the file at path; returns whether all of it was written.
bool write_text(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && written;
}

// Runs the program as setup says, counting its standard output and keeping its standard
// error, and waits for it.
child_result run_child(const child_setup& setup) {
  child_result result;
  int out[2];
  const int err = ::memfd_create("ancestry-stderr", MFD_CLOEXEC);
  if (err < 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "memfd_create or pipe2: " << std::strerror(errno);
    return result;
  }
  std::vector<std::string> words = harness::command(setup.path, setup.args);
  const std::vector<char*> argv = harness::argv_of(words);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!setup.procs.empty() && !write_text(setup.procs, std::to_string(::getpid()))) ::_exit(125);
    if (::dup2(setup.input_fd, STDIN_FILENO) < 0 || ::lseek(STDIN_FILENO, 0, SEEK_SET) != 0 ||
        ::dup2(out[1], STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) {
      ::_exit(125);
    }
    const rlimit limit{setup.limit, setup.limit};
    if (setup.limit_resource >= 0 && ::setrlimit(setup.limit_resource, &limit) != 0) ::_exit(125);
    if (setup.at_exit && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(untraceable);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    ::close(out[0]);
    ::close(err);
    return result;
  }
  char buffer[1 << 16];
  if (setup.at_exit) {
    drain_traced(pid, out[0], result);
  } else {
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
      if (n > 0) result.out_bytes += static_cast<uint64_t>(n);
      if (n < 0 && errno != EINTR) break;
    }
  }
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.peak = static_cast<uint64_t>(usage.ru_maxrss) * kib;
  for (ssize_t n, at = 0; (n = ::pread(err, buffer, sizeof buffer, at)) > 0; at += n) {
    result.err.append(buffer, static_cast<size_t>(n));
  }
  ::close(err);
  return result;
}

// Describes a finished child for failure messages.
std::string describe(const child_result& r) {
  return "status " + std::to_string(r.status) + ", signal " + std::to_string(r.signal) +
         ", stderr \"" + r.err + "\", " + std::to_string(r.out_bytes) + " bytes on stdout";
}

// Returns the bytes of the trace of a completed run of count Q: "D r\n" twice a row.
uint64_t trace_bytes(int64_t Q) {
  uint64_t bytes = 0;
  for (int64_t digits = 1, first = 1; first <= 2 * Q + 4; ++digits, first *= 10) {
    const int64_t rows = std::min(first * 10 - 1, 2 * Q + 4) - first + 1;
    bytes += static_cast<uint64_t>(rows) * 2 * static_cast<uint64_t>(digits + 3);
  }
  return bytes;
}

// Tells whether r is a complete run of count Q of p: status 0, nothing on standard error,
// and the whole trace for ancestry (some output for the dump).
::testing::AssertionResult completed(const child_result& r, const program& p, int64_t Q) {
  const bool whole = p.path == plain_run.path ? r.out_bytes == trace_bytes(Q) : r.out_bytes > 0;
  if (r.status == 0 && r.err.empty() && whole) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not a complete run: " << describe(r);
}

// Tells whether r is the refusal of count Q by p before any work, naming `need` bytes.
::testing::AssertionResult refused(const child_result& r, const program& p, int64_t Q,
                                   uint64_t need) {
  const std::string message = std::string(p.options.program) + ": count " + std::to_string(Q) +
                              " needs " + std::to_string((need + mib - 1) / mib) +
                              " MiB of memory, more than this process can have\n";
  if (r.status == 1 && r.err == message && r.out_bytes == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not the refusal \"" << message << "\": " << describe(r);
}

// Returns a table case's name, for the name of its test.
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

}  // namespace internal

using internal::child_result;
using internal::child_setup;
using internal::mib;
using workload::kind;

// ---- the cases: a program at a count on a few inputs, or on one under an rlimit ----

struct peak_case {
  const char* name;
  const internal::program* program;
  int64_t count;
  std::vector<kind> kinds;  // the inputs, among them the one of the largest peak
};
void PrintTo(const peak_case& c, std::ostream* os) {
  *os << c.name;
}

struct rlimit_case {
  const char* name;
  const internal::program* program;
  int64_t count;
  kind how;
  int resource;  // RLIMIT_AS or RLIMIT_DATA
};
void PrintTo(const rlimit_case& c, std::ostream* os) {
  *os << c.name;
}

// ---- the resident need against the peak ----

// Returns every kind of input of the benchmarks.
std::vector<kind> every_kind() {
  std::vector<kind> all;
  for (const auto& [name, how] : workload::kinds) all.push_back(how);
  return all;
}

class need_against_peak : public ::testing::TestWithParam<peak_case> {};

// The check runs before the vertices are read, so its need is the peak of the input that
// takes the most: at least every input's peak, and at most 5% above the largest. The
// dump's largest is that of vertices outside the tree, each a key of T and depth.
TEST_P(need_against_peak, covers_every_input_and_is_within_5_percent_of_the_largest) {
  if (internal::sanitized) GTEST_SKIP() << "the sanitizers' shadow memory is in no need";
  if (harness::emulated) GTEST_SKIP() << harness::emulated_memory;
  const peak_case& c = GetParam();
  const uint64_t need =
      ancestry::bytes_needed(static_cast<int32_t>(c.count), c.program->options).resident;
  uint64_t largest = 0;
  for (const kind how : c.kinds) {
    const int fd = internal::input_file(how, c.count);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    child_setup setup;
    setup.path = c.program->path;
    setup.args = c.program->args;
    setup.input_fd = fd;
    const child_result r = internal::run_child(setup);
    ::close(fd);
    ASSERT_TRUE(internal::completed(r, *c.program, c.count));
    EXPECT_GE(need, r.peak) << "input " << static_cast<int>(how) << ": a need below the peak";
    largest = std::max(largest, r.peak);
  }
  EXPECT_LE(need, largest + largest / 20) << "need " << need << ", largest peak " << largest;
}

INSTANTIATE_TEST_SUITE_P(
    programs, need_against_peak,
    ::testing::Values(
        peak_case{"ancestry_1e6", &internal::plain_run, 1'000'000, {kind::random, kind::chain}},
        peak_case{"ancestry_4e6", &internal::plain_run, 4'000'000, {kind::random, kind::chain}},
        peak_case{"dump_1e6", &internal::dump_run, 1'000'000, every_kind()},
        peak_case{"dump_4e6", &internal::dump_run, 4'000'000, every_kind()},
        peak_case{
            "dump_one_row_1e6", &internal::dump_one_row, 1'000'000, {kind::random, kind::outside}},
        peak_case{"dump_unordered_4e6", &internal::dump_unordered, 4'000'000, {kind::outside}},
        peak_case{"dump_children_4e6",
                  &internal::dump_children,
                  4'000'000,
                  {kind::random, kind::outside}}),
    internal::case_name<peak_case>);

// ---- the address-space and data needs against rlimits ----

class need_against_rlimit : public ::testing::TestWithParam<rlimit_case> {
 protected:
  // Skips where no rlimit can be tried; else sets need to the case's need in the terms of its
  // rlimit, and setup to a run of its program on its input under that rlimit.
  void SetUp() override {
    if (internal::sanitized)
      GTEST_SKIP() << "an address-space or data limit breaks the AddressSanitizer runtime itself";
    if (harness::emulated) GTEST_SKIP() << harness::emulated_memory;
    const rlimit_case& c = GetParam();
    const ancestry::memory_need needs =
        ancestry::bytes_needed(static_cast<int32_t>(c.count), c.program->options);
    need = c.resource == RLIMIT_AS ? needs.address_space : needs.data;
    setup.path = c.program->path;
    setup.args = c.program->args;
    setup.input_fd = internal::input_file(c.how, c.count);
    ASSERT_GE(setup.input_fd, 0) << std::strerror(errno);
    setup.limit_resource = c.resource;
  }

  void TearDown() override {
    if (setup.input_fd >= 0) ::close(setup.input_fd);
  }

  uint64_t need = 0;
  child_setup setup;
};

// Limits stepped across the need: each run below it is refused with the message that names
// it, each at or above it completes. So the smallest limit under which a run completes is
// the need itself, and no limit gives "an allocation failed".
TEST_P(need_against_rlimit, refuses_below_the_need_and_completes_from_it) {
  const rlimit_case& c = GetParam();
  // From 1 MiB below to 1 MiB above in steps of 256 KiB, and a byte below.
  std::vector<uint64_t> limits = {need - 1};
  for (uint64_t limit = need - mib; limit <= need + mib; limit += 256 << 10)
    limits.push_back(limit);
  for (const uint64_t limit : limits) {
    setup.limit = static_cast<rlim_t>(limit);
    const child_result r = internal::run_child(setup);
    SCOPED_TRACE("limit " + std::to_string(limit) + ", need " + std::to_string(need));
    EXPECT_TRUE(limit < need ? internal::refused(r, *c.program, c.count, need)
                             : internal::completed(r, *c.program, c.count));
  }
}

// A run under a limit of its need completes, and the need is no more than 5% above what
// the run took at its peak, read as it exits: its address space (VmPeak) against RLIMIT_AS,
// and that less its mappings that are no data against RLIMIT_DATA. At a small count, 2 MiB:
// the need rounds the program's own mappings up to whole MiB.
TEST_P(need_against_rlimit, is_within_5_percent_of_the_peak_address_space) {
  const rlimit_case& c = GetParam();
  setup.limit = static_cast<rlim_t>(need);
  setup.at_exit = true;
  const child_result r = internal::run_child(setup);
  if (r.status == internal::untraceable) GTEST_SKIP() << "no process can be traced here";
  ASSERT_TRUE(internal::completed(r, *c.program, c.count));
  const internal::address_space& s = r.at_exit;
  ASSERT_GT(s.peak, 0u) << "no address space read as the run exited";
  const uint64_t peak = c.resource == RLIMIT_AS ? s.peak : internal::data_peak(s);
  EXPECT_LE(need, peak + std::max(peak / 20, 2 * mib))
      << "need " << need << ", peak " << peak << " (VmPeak " << s.peak << ", VmSize " << s.size
      << ", VmData " << s.data << " at the exit)";
}

INSTANTIATE_TEST_SUITE_P(
    programs, need_against_rlimit,
    ::testing::Values(
        rlimit_case{"ancestry_10_address_space", &internal::plain_run, 10, kind::random, RLIMIT_AS},
        rlimit_case{"ancestry_1e6_address_space", &internal::plain_run, 1'000'000, kind::random,
                    RLIMIT_AS},
        rlimit_case{"ancestry_4e6_address_space", &internal::plain_run, 4'000'000, kind::chain,
                    RLIMIT_AS},
        rlimit_case{"ancestry_1e6_data", &internal::plain_run, 1'000'000, kind::chain, RLIMIT_DATA},
        rlimit_case{"dump_1e6_address_space", &internal::dump_run, 1'000'000, kind::outside,
                    RLIMIT_AS},
        rlimit_case{"dump_1e6_data", &internal::dump_run, 1'000'000, kind::random, RLIMIT_DATA},
        rlimit_case{"dump_one_row_1e6_address_space", &internal::dump_one_row, 1'000'000,
                    kind::outside, RLIMIT_AS}),
    internal::case_name<rlimit_case>);

// ---- a real memory cgroup, with another process holding memory there ----

#if defined(ANCESTRY_SYSTEM_LINUX)  // the memory check reads cgroups on Linux alone

namespace internal {

// The files of a memory cgroup, v1's memory controller's or v2's, and the fields of its
// memory.stat that count file pages, its descendants' among them.
struct cgroup_files {
  const char* limit;
  const char* swap_limit;  // v1: memory and swap together; v2: swap alone
  const char* usage;
  const char* events;  // the file whose oom_kill line counts the processes killed there
  const char* active_file;
  const char* inactive_file;
  const char* dirty;
  const char* writeback;
};
const cgroup_files v1_files{"memory.limit_in_bytes", "memory.memsw.limit_in_bytes",
                            "memory.usage_in_bytes", "memory.oom_control",
                            "total_active_file",     "total_inactive_file",
                            "total_dirty",           "total_writeback"};
const cgroup_files v2_files{"memory.max",  "memory.swap.max", "memory.current", "memory.events",
                            "active_file", "inactive_file",   "file_dirty",     "file_writeback"};

// Returns the directory of this process's memory cgroup where it is mounted at the usual
// place, v1's memory controller's first, and sets files to its kind; or "".
std::string own_memory_cgroup(const cgroup_files*& files) {
  std::ifstream cgroup("/proc/self/cgroup");
  std::string v2_dir;
  for (std::string line; std::getline(cgroup, line);) {
    const size_t first = line.find(':');
    const size_t second = first == line.npos ? line.npos : line.find(':', first + 1);
    if (second == line.npos) continue;
    std::istringstream controllers(line.substr(first + 1, second - first - 1));
    bool memory = false;
    for (std::string name; std::getline(controllers, name, ',');)
      memory = memory || name == "memory";
    const std::string path = line.substr(second + 1);
    if (memory) {
      files = &v1_files;
      return "/sys/fs/cgroup/memory" + path;
    }
    if (line.rfind("0::", 0) == 0) v2_dir = "/sys/fs/cgroup" + path;
  }
  files = &v2_files;
  return v2_dir;
}

// Returns the number that the file at path holds, or 0 where it holds none.
uint64_t file_number(const std::string& path) {
  std::ifstream file(path);
  uint64_t n = 0;
  return file >> n ? n : 0;
}

// Returns the number on the line "name N" of the file at path, or 0 where none is.
uint64_t field_number(const std::string& path, const std::string& name) {
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    if (line.rfind(name + " ", 0) == 0)
      return std::strtoull(line.c_str() + name.size(), nullptr, 10);
  }
  return 0;
}

// Returns the clean file pages of the cgroup at dir: those of its two file lists less the
// dirty and writeback ones, no less than 0.
uint64_t clean_file_pages(const std::string& dir, const cgroup_files& files) {
  const std::string stat = dir + "/memory.stat";
  const uint64_t listed =
      field_number(stat, files.active_file) + field_number(stat, files.inactive_file);
  const uint64_t unclean = field_number(stat, files.dirty) + field_number(stat, files.writeback);
  return listed - std::min(listed, unclean);
}

// Returns the working set of the cgroup at dir: its usage less its clean file pages.
uint64_t working_set(const std::string& dir, const cgroup_files& files) {
  const uint64_t usage = file_number(dir + "/" + files.usage);
  return usage - std::min(usage, clean_file_pages(dir, files));
}

// Returns the number of processes that the kernel has killed for want of memory in the
// cgroup at dir.
uint64_t oom_kills(const std::string& dir, const cgroup_files& files) {
  return field_number(dir + "/" + files.events, "oom_kill");
}

// Sets the memory limit of the cgroup at dir, with no swap beside it. Returns whether it
// could. v1 keeps memory and swap together at or above memory alone, so the larger one
// moves first.
bool set_limit(const std::string& dir, const cgroup_files& files, uint64_t limit) {
  const std::string memory = dir + "/" + files.limit;
  const std::string swap = dir + "/" + files.swap_limit;
  const bool has_swap = ::access(swap.c_str(), F_OK) == 0;
  if (&files == &v2_files) {
    return write_text(memory, std::to_string(limit)) && (!has_swap || write_text(swap, "0"));
  }
  const bool rising = limit > file_number(memory);
  if (has_swap && rising && !write_text(swap, std::to_string(limit))) return false;
  if (!write_text(memory, std::to_string(limit))) return false;
  return !has_swap || rising || write_text(swap, std::to_string(limit));
}

// Starts a process in the cgroup whose cgroup.procs is procs that does `work` (which tells
// whether it could) and then waits until it is killed. Returns its PID once the work is done,
// or -1.
template <class Work>
pid_t start_in_cgroup(const std::string& procs, Work work) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!write_text(procs, std::to_string(::getpid())) || !work()) ::_exit(125);
    if (::write(ready[1], "r", 1) != 1) ::_exit(125);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  const bool done = pid > 0 && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  if (pid > 0 && !done) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  return done ? pid : -1;
}

// Starts a process in the cgroup whose cgroup.procs is procs that holds `bytes` of memory
// of its own, written, until it is killed. Returns its PID once it holds them, or -1.
pid_t start_holder(const std::string& procs, uint64_t bytes) {
  return start_in_cgroup(procs, [bytes] {
    void* const block =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return false;
    std::memset(block, 1, bytes);
    return true;
  });
}

// Writes a file of `bytes` at path through to the disk and drops its pages from the page
// cache, so that the next reader's cgroup is charged for them. Returns whether it could.
bool write_cache_file(const std::string& path, uint64_t bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string piece(mib, 'c');
  bool written = true;
  for (uint64_t at = 0; written && at < bytes; at += piece.size()) {
    written = ::write(fd, piece.data(), piece.size()) == static_cast<ssize_t>(piece.size());
  }
  written = written && ::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  return ::close(fd) == 0 && written;
}

// Starts a process in the cgroup whose cgroup.procs is procs that reads the file at path
// three times, so that its pages are cached, charged to that cgroup and, read again, on the
// active list; it then waits until it is killed. Returns its PID once it has read them, or -1.
pid_t start_reader(const std::string& procs, const std::string& path) {
  return start_in_cgroup(procs, [&path] {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[1 << 16];
    for (int pass = 0; pass < 3; ++pass) {
      for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno != EINTR) return false;
        if (n == 0) break;
        if (n > 0) at += n;
      }
    }
    return true;
  });
}

// Tells whether the file system that holds path keeps its files on a device, not in memory
// as tmpfs and ramfs do, whose pages are shared memory rather than file pages.
bool on_a_device(const std::string& path) {
  struct statfs fs {};
  return ::statfs(path.c_str(), &fs) == 0 && fs.f_type != TMPFS_MAGIC && fs.f_type != RAMFS_MAGIC;
}

// Tells whether the holder of that PID still runs.
bool is_running(pid_t holder) {
  int status = 0;
  return ::waitpid(holder, &status, WNOHANG) == 0;
}

// Removes the cgroup at dir, which can be removed once its last process has been reaped.
void remove_cgroup(const std::string& dir) {
  for (int tries = 0; ::rmdir(dir.c_str()) != 0 && errno == EBUSY && tries < 100; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace internal

class real_cgroup : public ::testing::Test {
 protected:
  // Makes a memory cgroup in this process's own, or skips the test where none can be made.
  void SetUp() override {
    if (internal::sanitized) GTEST_SKIP() << "the sanitizers' shadow memory is in no need";
    if (harness::emulated) GTEST_SKIP() << harness::emulated_memory;
    const std::string parent = internal::own_memory_cgroup(files);
    const std::string made = parent + "/ancestry-test-" + std::to_string(::getpid());
    if (parent.empty() || ::mkdir(made.c_str(), 0755) != 0) {
      GTEST_SKIP() << "no memory cgroup in which a child can be made (" << parent << ")";
    }
    dir = made;
  }

  // Ends the holder by its PID, removes the file and the cgroups, whatever the test did.
  void TearDown() override {
    if (holder > 0) {
      ::kill(holder, SIGKILL);
      ::waitpid(holder, nullptr, 0);
    }
    if (!cache.empty()) ::unlink(cache.c_str());
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      internal::remove_cgroup(*child);
    }
    if (!dir.empty()) internal::remove_cgroup(dir);
  }

  const internal::cgroup_files* files = nullptr;  // the kind of the cgroups
  std::string dir;                                // the cgroup made for the test, or ""
  std::vector<std::string> children;              // the cgroups made in dir
  std::string cache;                              // the file made for the test, or ""
  pid_t holder = -1;
};

// A cgroup of 300 MiB in which the holder takes 200 MiB leaves too little room for a count
// of 10^6: the run is refused before any work, and the holder lives on. Then, beside the
// holder, limits stepped across the room that the need asks for: 2 MiB below it the run is
// refused with the message, 4 MiB above it the run completes, and between them it does
// either (what the run holds at its check is charged against the room already); none is
// killed, and the holder lives on.
TEST_F(real_cgroup, refuses_what_the_room_cannot_hold_and_is_never_killed) {
  if (!internal::set_limit(dir, *files, 300 * mib)) {
    GTEST_SKIP() << "the memory limit of " << dir << " cannot be written";
  }
  const std::string procs = dir + "/cgroup.procs";
  holder = internal::start_holder(procs, 200 * mib);
  ASSERT_GT(holder, 0) << "no holder in " << dir;

  constexpr int64_t count = 1'000'000;
  const uint64_t need = ancestry::bytes_needed(count).resident;
  child_setup setup;
  setup.path = internal::plain_run.path;
  setup.input_fd = internal::input_file(kind::random, count);
  ASSERT_GE(setup.input_fd, 0) << std::strerror(errno);
  setup.procs = procs;
  const child_result busy = internal::run_child(setup);
  EXPECT_TRUE(internal::refused(busy, internal::plain_run, count, need));
  EXPECT_TRUE(internal::is_running(holder)) << "the holder was killed";

  const std::vector<int64_t> steps_kib = {-2048, -1024, -512, -128, 0, 128, 512, 1024, 2048, 4096};
  for (const int64_t step_kib : steps_kib) {
    const uint64_t room = need + static_cast<uint64_t>(step_kib * 1024);
    const uint64_t limit = internal::working_set(dir, *files) + room;
    ASSERT_TRUE(internal::set_limit(dir, *files, limit)) << limit;
    const child_result r = internal::run_child(setup);
    SCOPED_TRACE("room " + std::to_string(room) + ", need " + std::to_string(need));
    EXPECT_NE(r.signal, SIGKILL) << "killed: " << internal::describe(r);
    if (step_kib == steps_kib.front()) {
      EXPECT_TRUE(internal::refused(r, internal::plain_run, count, need));
    } else if (step_kib == steps_kib.back()) {
      EXPECT_TRUE(internal::completed(r, internal::plain_run, count));
    } else {
      EXPECT_TRUE(r.status == 1 ? internal::refused(r, internal::plain_run, count, need)
                                : internal::completed(r, internal::plain_run, count));
    }
    EXPECT_TRUE(internal::is_running(holder)) << "the holder was killed";
  }
  EXPECT_EQ(internal::oom_kills(dir, *files), 0u) << "the kernel killed a process in " << dir;
  ::close(setup.input_fd);
}

// Where the cache lies: in the cgroup of the run, or in a sibling of the run's cgroup, both
// in the cgroup that sets the limit.
struct cache_case {
  const char* name;
  bool in_a_sibling;
};
void PrintTo(const cache_case& c, std::ostream* os) {
  *os << c.name;
}

class real_cgroup_cache : public real_cgroup, public ::testing::WithParamInterface<cache_case> {};

// A file of twice the need, on a device, read three times, fills a cgroup whose limit is
// that plus half the need with clean pages, most of them on the active list: the inactive
// file pages alone would leave about half the need. The kernel drops clean pages before
// it kills, so a count of 10^6 completes there, nothing is killed, and the reader lives on.
TEST_P(real_cgroup_cache, completes_beside_a_reread_cache_that_the_kernel_reclaims) {
  const cache_case& c = GetParam();
  constexpr int64_t count = 1'000'000;
  const uint64_t need = ancestry::bytes_needed(count).resident;
  const uint64_t cache_bytes = (2 * need + mib - 1) / mib * mib;
  const uint64_t limit = cache_bytes + need / 2;
  const std::string beside = std::filesystem::path(internal::plain_run.path).parent_path();
  if (!internal::on_a_device(beside)) {
    GTEST_SKIP() << beside << " is on no device: its cached pages would be shared memory";
  }
  if (!internal::set_limit(dir, *files, limit)) {
    GTEST_SKIP() << "the memory limit of " << dir << " cannot be written";
  }
  std::string reader_cgroup = dir, run_cgroup = dir;
  if (c.in_a_sibling) {
    for (const char* name : {"/cache", "/run"}) {
      ASSERT_EQ(::mkdir((dir + name).c_str(), 0755), 0)
          << dir + name << ": " << std::strerror(errno);
      children.push_back(dir + name);
    }
    reader_cgroup = children[0];
    run_cgroup = children[1];
  }
  cache = beside + "/ancestry-cache-" + std::to_string(::getpid());
  ASSERT_TRUE(internal::write_cache_file(cache, cache_bytes))
      << cache << ": " << std::strerror(errno);
  holder = internal::start_reader(reader_cgroup + "/cgroup.procs", cache);
  ASSERT_GT(holder, 0) << "no reader in " << reader_cgroup;

  const std::string stat = dir + "/memory.stat";
  const uint64_t usage = internal::file_number(dir + "/" + files->usage);
  const uint64_t inactive = internal::field_number(stat, files->inactive_file);
  const std::string figures =
      "limit " + std::to_string(limit) + ", usage " + std::to_string(usage) + ", " +
      files->active_file + " " + std::to_string(internal::field_number(stat, files->active_file)) +
      ", " + files->inactive_file + " " + std::to_string(inactive) + ", " + files->dirty + " " +
      std::to_string(internal::field_number(stat, files->dirty)) + ", " + files->writeback + " " +
      std::to_string(internal::field_number(stat, files->writeback)) + ", need " +
      std::to_string(need);
  RecordProperty("cgroup", figures);
  // The cache is charged there and clean, and too little of it is inactive to make room.
  ASSERT_GE(internal::clean_file_pages(dir, *files), cache_bytes - cache_bytes / 10) << figures;
  ASSERT_LT(limit - std::min(limit, usage - std::min(usage, inactive)), need) << figures;

  child_setup setup;
  setup.path = internal::plain_run.path;
  setup.input_fd = internal::input_file(kind::random, count);
  ASSERT_GE(setup.input_fd, 0) << std::strerror(errno);
  setup.procs = run_cgroup + "/cgroup.procs";
  const child_result r = internal::run_child(setup);
  ::close(setup.input_fd);
  EXPECT_TRUE(internal::completed(r, internal::plain_run, count)) << figures;
  EXPECT_TRUE(internal::is_running(holder)) << "the reader was killed";
  EXPECT_EQ(internal::oom_kills(dir, *files), 0u) << "the kernel killed a process in " << dir;
}

INSTANTIATE_TEST_SUITE_P(layouts, real_cgroup_cache,
                         ::testing::Values(cache_case{"in_the_cgroup", false},
                                           cache_case{"in_a_sibling", true}),
                         internal::case_name<cache_case>);
#endif

}  // namespace
