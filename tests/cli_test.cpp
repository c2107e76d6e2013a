// The built executables end to end: standard output bytes, standard error and exit status
// of `ancestry` for a table of inputs, the state that `ancestry-dump` prints, standard
// streams that cannot be read or written, and the text streams of `ancestry` against those
// of the plain model built as a program. On Windows the programs' output is a text stream:
// harness::text_stream turns each expected text into it.
#include <gtest/gtest.h>

#if !defined(ANCESTRY_SYSTEM_WINDOWS)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dump_filter.h"
#include "harness.h"
#include "programs.h"

namespace {
namespace internal {

// How a process ended and what it wrote.
struct outcome {
  int status = -1;  // the exit status, or -1 when it did not exit normally
  std::string out, err;
};

// Runs the executable at path with the arguments args and the descriptor in as its standard
// input; its standard output is the descriptor out where one is given, else captured.
outcome spawn_on(const char* path, const std::vector<std::string>& args, int in, int out = -1) {
  const int captured = out < 0 ? harness::holding("") : -1;
  const int err = harness::holding("");
  outcome result;
  result.status =
      harness::run_program(harness::command(path, args), in, out < 0 ? captured : out, err);
  if (captured >= 0) {
    result.out = harness::contents(captured);
    harness::close(captured);
  }
  result.err = harness::contents(err);
  harness::close(err);
  return result;
}

// Runs the executable at path with the arguments args and input as its standard input.
outcome spawn(const char* path, const std::string& input,
              const std::vector<std::string>& args = {}) {
  const int in = harness::holding(input);
  outcome result = spawn_on(path, args, in);
  harness::close(in);
  return result;
}

// Returns the message for a count above the largest accepted one.
std::string too_large(const std::string& count) {
  return "ancestry: count " + count + " is too large; the largest accepted count is 1073741821\n";
}

// Returns text with control bytes written as \xNN, for failure messages.
std::string shown(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7f) {
      out += ch;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out.size() > 300 ? out.substr(0, 300) + "..." : out;
}

// Returns the golden dump tests/golden/<name>.txt.
std::string golden(const std::string& name) {
  return harness::file_text(std::string(ANCESTRY_GOLDEN_DIR) + "/" + name + ".txt");
}

// Returns Q random vertices after the count Q, as a program input.
std::string random_input(int32_t Q, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string text = std::to_string(Q);
  for (int32_t k = 0; k < Q; ++k) {
    text += " \n\t"[rng() % 3];
    text += std::to_string(static_cast<int64_t>(rng() % 10000) - 100);
  }
  return text;
}

}  // namespace internal

using harness::text_stream;
using harness::trace;
using internal::shown;
using internal::spawn;

struct cli_case {
  const char* name;
  std::string input;
  int status;
  std::string out;
  std::string err;  // exact text, or a regular expression when err_is_pattern
  bool err_is_pattern = false;
};

// Shows a case by its name and input in test failure messages.
void PrintTo(const cli_case& c, std::ostream* os) {
  *os << c.name << " \"" << shown(c.input) << '"';
}

class ancestry_cli : public testing::TestWithParam<cli_case> {};

TEST_P(ancestry_cli, writes_exact_output_message_and_status) {
  const cli_case& c = GetParam();
  const internal::outcome o = spawn(ANCESTRY_BIN, c.input);
  const std::string out = text_stream(c.out), err = text_stream(c.err);
  EXPECT_EQ(c.status, o.status);
  EXPECT_TRUE(o.out == out) << "stdout has " << o.out.size() << " bytes, expected " << out.size()
                            << "; begins \"" << shown(o.out) << '"';
  if (c.err_is_pattern) {
    EXPECT_TRUE(std::regex_match(o.err, std::regex(err))) << "stderr \"" << shown(o.err) << '"';
  } else {
    EXPECT_EQ(err, o.err);
  }
}

// The largest count is refused on memory grounds on any machine with less than the
// ~160 GiB its table alone needs; the figure is MiB, with at least the table's share.
const char* const memory_message =
    "ancestry: count 1073741821 needs ([0-9]+) MiB of memory, more than this process can have\n";

INSTANTIATE_TEST_SUITE_P(
    inputs, ancestry_cli,
    testing::Values(
        cli_case{"road", "2 1 4", 0, trace(2), ""},
        cli_case{"no_queries", "0", 0, "D 1\nD 1\nD 2\nD 2\nD 3\nD 3\nD 4\nD 4\n", ""},
        cli_case{"count_minus_1", "-1", 0, "D 1\nD 1\nD 2\nD 2\n", ""},
        cli_case{"count_minus_2", "-2", 0, "", ""}, cli_case{"count_minus_3", "-3 1 2", 0, "", ""},
        cli_case{"count_int_min", "-2147483648", 0, "", ""},
        cli_case{"count_below_int_min", "-99999999999999999999 5", 0, "", ""},
        cli_case{"largest_count", "1073741821 1 2 3", 1, "", memory_message, true},
        cli_case{"one_too_large", "1073741822", 1, "", internal::too_large("1073741822")},
        cli_case{"int_max", "2147483647 1", 1, "", internal::too_large("2147483647")},
        cli_case{"thirty_digits", "123456789012345678901234567890", 1, "",
                 internal::too_large("2147483647")},
        cli_case{"line_feeds", "2\n1\n4\n", 0, trace(2), ""},
        cli_case{"crlf", "2\r\n1\r\n4\r\n", 0, trace(2), ""},
        cli_case{"carriage_returns", "2\r1\r4\r", 0, trace(2), ""},
        cli_case{"tabs", "\t2\t1\t4", 0, trace(2), ""},
        cli_case{"vertical_tabs_and_form_feeds", "\v2\f1\v\f4\f", 0, trace(2), ""},
        cli_case{"mixed_white_space", "  2 \n\n 1\t\r\n 4 \v", 0, trace(2), ""},
        cli_case{"sign_and_leading_zeros", "+0003 -1 +1 007", 0, trace(3), ""},
        cli_case{"short_input", "3 7", 0, trace(3), ""},
        cli_case{"malformed_vertex", "3 1 x 4", 0, trace(3), ""},
        cli_case{"vertex_out_of_range", "3 1 99999999999 4", 0, trace(3), ""},
        cli_case{"text_after_the_last_vertex", "1 2 99", 0, trace(1), ""},
        cli_case{"empty_input", "", 0, trace(0), ""},
        cli_case{"only_white_space", " \n\t\r\v\f \n", 0, trace(0), ""},
        cli_case{"garbage_count", "x 1 2", 0, trace(0), ""},
        cli_case{"count_with_no_digits", "- 3", 0, trace(0), ""},
        cli_case{"three_thousand_queries", internal::random_input(3000, 7), 0, trace(3000), ""}),
    [](const testing::TestParamInfo<cli_case>& p) { return std::string(p.param.name); });

TEST(refusal, memory_figure_covers_at_least_the_table) {
  const internal::outcome o = spawn(ANCESTRY_BIN, "1073741821");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(o.err, m, std::regex(text_stream(memory_message)))) << shown(o.err);
  const uint64_t table_mib = uint64_t{80} * (2 * uint64_t{1073741821} + 5) >> 20;
  EXPECT_GE(std::stoull(m[1].str()), table_mib);
}

struct dump_case {
  const char* input;
  const char* golden;  // the expected dump in tests/golden
};

class ancestry_dump_cli : public testing::TestWithParam<dump_case> {};

TEST_P(ancestry_dump_cli, prints_the_state_the_run_keeps) {
  const dump_case& c = GetParam();
  const internal::outcome o = spawn(ANCESTRY_DUMP_BIN, c.input);
  EXPECT_EQ(0, o.status);
  EXPECT_EQ(text_stream(internal::golden(c.golden)), o.out) << "input \"" << shown(c.input) << '"';
  EXPECT_EQ("", o.err);
}

INSTANTIATE_TEST_SUITE_P(
    inputs, ancestry_dump_cli,
    testing::Values(dump_case{"2\r\n1\r\n4\r\n", "road"}, dump_case{"3 7", "short_input"},
                    dump_case{"3 1 x 4", "malformed_input"},
                    dump_case{"2 -7 4", "outside_at_level_1"}, dump_case{"", "no_queries"},
                    dump_case{"-3", "count_minus_3"}),
    [](const testing::TestParamInfo<dump_case>& p) { return std::string(p.param.golden); });

// The dump refuses what the program refuses, in its own name; its memory figure also
// counts what the dump itself needs, which fits in what the fill gave back: at least the
// program's figure.
TEST(refusal, dump_refuses_counts_as_the_program_does_in_its_own_name) {
  for (const char* input : {"1073741822", "2147483647 1", "123456789012345678901234567890"}) {
    const internal::outcome program = spawn(ANCESTRY_BIN, input);
    const internal::outcome dump = spawn(ANCESTRY_DUMP_BIN, input);
    EXPECT_EQ(1, dump.status) << input;
    EXPECT_EQ("", dump.out) << input;
    ASSERT_EQ(0u, program.err.rfind("ancestry: ", 0)) << program.err;
    EXPECT_EQ("ancestry-dump: " + program.err.substr(10), dump.err) << input;
  }
  const internal::outcome program = spawn(ANCESTRY_BIN, "1073741821");
  const internal::outcome dump = spawn(ANCESTRY_DUMP_BIN, "1073741821");
  std::smatch p, d;
  ASSERT_TRUE(std::regex_match(program.err, p, std::regex(text_stream(memory_message))))
      << program.err;
  ASSERT_TRUE(std::regex_match(
      dump.err, d,
      std::regex(text_stream("ancestry-dump: count 1073741821 needs ([0-9]+) MiB of memory, more "
                             "than this process can have\n"))))
      << dump.err;
  EXPECT_EQ(1, dump.status);
  EXPECT_EQ("", dump.out);
  EXPECT_GE(std::stoull(d[1].str()), std::stoull(p[1].str()));
}

// ancestry reads no arguments: whatever it is given, it runs on standard input as always.
TEST(arguments, ancestry_ignores_them) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"--version"}, {"-x", "input.txt"}, {""}}) {
    const internal::outcome o = spawn(ANCESTRY_BIN, "2 1 4", args);
    EXPECT_EQ(0, o.status) << args[0];
    EXPECT_EQ(text_stream(trace(2)), o.out) << args[0];
    EXPECT_EQ("", o.err) << args[0];
  }
}

const char* const dump_usage =
    "usage: ancestry-dump [--help | --version | [STORE...] [--keys=FIRST..LAST]] < file\n";

// --help and --version, each alone, print instead of the dump and exit 0.
TEST(arguments, dump_prints_its_help_and_version) {
  const internal::outcome help = spawn(ANCESTRY_DUMP_BIN, "2 1 4", {"--help"});
  EXPECT_EQ(0, help.status);
  EXPECT_EQ(0u, help.out.rfind(text_stream(dump_usage), 0)) << help.out;
  EXPECT_NE(std::string::npos, help.out.find(text_stream("\n  --version  "))) << help.out;
  EXPECT_EQ(std::string::npos, help.out.find("Q 2")) << help.out;
  EXPECT_EQ("", help.err);

  const internal::outcome version = spawn(ANCESTRY_DUMP_BIN, "2 1 4", {"--version"});
  EXPECT_EQ(0, version.status);
  EXPECT_EQ(text_stream(std::string("ancestry-dump ") + ANCESTRY_VERSION + "\n"), version.out);
  EXPECT_TRUE(std::regex_match(version.out,
                               std::regex(text_stream("ancestry-dump [0-9]+\\.[0-9]+\\.[0-9]+\n"))))
      << version.out;
  EXPECT_EQ("", version.err);
}

// Any other argument, or more than one, is refused with status 2 before any work.
TEST(arguments, dump_refuses_any_other_with_a_usage_line) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{"x"}, "x"},
      {{"-h"}, "-h"},
      {{"--"}, "--"},
      {{"-"}, "-"},
      {{""}, ""},
      {{"--helpx"}, "--helpx"},
      {{"--version=1"}, "--version=1"},
      {{"--help", "x"}, "x"},
      {{"--help", "--help"}, "--help"},
      {{"--version", "--help"}, "--help"},
      {{"x", "--help"}, "x"},
  };
  for (const auto& [args, wrong] : cases) {
    const internal::outcome o = spawn(ANCESTRY_DUMP_BIN, "2 1 4", args);
    EXPECT_EQ(2, o.status) << wrong;
    EXPECT_EQ("", o.out) << wrong;
    EXPECT_EQ(text_stream("ancestry-dump: unexpected argument '" + wrong + "'\n" + dump_usage),
              o.err);
  }
}

#if !defined(ANCESTRY_SYSTEM_WINDOWS)  // /dev/full
// The help and the version report a failed write as the dump does, with status 1.
TEST(arguments, dump_reports_a_full_output) {
  for (const char* option : {"--help", "--version"}) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0) << std::strerror(errno);
    const int in = harness::holding("");
    const internal::outcome o = internal::spawn_on(ANCESTRY_DUMP_BIN, {option}, in, full);
    harness::close(in);
    harness::close(full);
    EXPECT_EQ(1, o.status) << option;
    EXPECT_EQ(
        "ancestry-dump: cannot write standard output: " + std::string(std::strerror(ENOSPC)) + "\n",
        o.err);
  }
}
#endif

struct stream_fault_case {
  const char* name;
  const char* path;
  std::vector<std::string> args;
  std::string input;
  bool bad_input;       // the standard input cannot be read, else the standard output written
  std::string message;  // the whole of standard error, with strerror(EBADF) after it
};

// Shows a case by its name in test failure messages.
void PrintTo(const stream_fault_case& c, std::ostream* os) {
  *os << c.name;
}

class wrong_way_stream : public testing::TestWithParam<stream_fault_case> {};

// A pipe's write end as standard input, or its read end as standard output, which every
// system refuses to read or write with EBADF: each program says which stream failed, with
// status 1, whether the failed write is the trace's last or its first of many.
TEST_P(wrong_way_stream, fails_with_the_streams_message_and_status_1) {
  const stream_fault_case& c = GetParam();
  int fds[2];
  ASSERT_TRUE(harness::make_pipe(fds));
  const int in = c.bad_input ? fds[1] : harness::holding(c.input);
  const internal::outcome o = internal::spawn_on(c.path, c.args, in, c.bad_input ? -1 : fds[0]);
  if (!c.bad_input) harness::close(in);
  harness::close(fds[0]);
  harness::close(fds[1]);
  EXPECT_EQ(1, o.status);
  EXPECT_EQ("", o.out);
  EXPECT_EQ(text_stream(c.message + std::strerror(EBADF) + "\n"), o.err);
}

INSTANTIATE_TEST_SUITE_P(
    faults, wrong_way_stream,
    testing::Values(
        stream_fault_case{"trace_in_one_write",
                          ANCESTRY_BIN,
                          {},
                          "2 1 4",
                          false,
                          "ancestry: cannot write standard output: "},
        stream_fault_case{"trace_in_many_writes",
                          ANCESTRY_BIN,
                          {},
                          "100000",
                          false,
                          "ancestry: cannot write standard output: "},
        stream_fault_case{"dump",
                          ANCESTRY_DUMP_BIN,
                          {},
                          "2 1 4",
                          false,
                          "ancestry-dump: cannot write standard output: "},
        stream_fault_case{"dump_help",
                          ANCESTRY_DUMP_BIN,
                          {"--help"},
                          "",
                          false,
                          "ancestry-dump: cannot write standard output: "},
        stream_fault_case{"dump_version",
                          ANCESTRY_DUMP_BIN,
                          {"--version"},
                          "",
                          false,
                          "ancestry-dump: cannot write standard output: "},
        stream_fault_case{
            "input", ANCESTRY_BIN, {}, "", true, "ancestry: cannot read standard input: "},
        stream_fault_case{"dump_input",
                          ANCESTRY_DUMP_BIN,
                          {},
                          "",
                          true,
                          "ancestry-dump: cannot read standard input: "}),
    [](const testing::TestParamInfo<stream_fault_case>& p) { return std::string(p.param.name); });

struct stream_case {
  const char* name;
  std::string input;
  int64_t count;  // the count that both read, the same on every system
};

// Shows a case by its name and input in test failure messages.
void PrintTo(const stream_case& c, std::ostream* os) {
  *os << c.name << " \"" << shown(c.input) << '"';
}

// Returns an input of count Q with random vertices, each after white space of any kind
// (CR LF and lone CRs among it) and, with `ends` set, now and then a Ctrl-Z or a NUL.
std::string stream_input(int32_t Q, uint64_t seed, bool ends) {
  static const char* const separators[] = {" ", "\n", "\r\n", "\r", "\t", " \r\n\r\n", "\r\r\n"};
  std::mt19937_64 rng(seed);
  std::string text = std::to_string(Q);
  for (int32_t k = 0; k < Q; ++k) {
    text += separators[rng() % std::size(separators)];
    if (ends && rng() % 500 == 0) text += rng() % 2 ? '\x1a' : '\0';
    text += std::to_string(static_cast<int64_t>(rng() % 100000) - 1000);
  }
  return text;
}

class text_streams : public testing::TestWithParam<stream_case> {};

// ancestry and the plain model built as a program, which reads with std::cin and writes with
// printf, read and write the system's text streams alike on the same bytes: on Windows CR
// LF is LF, a Ctrl-Z ends the input and each line ends in CR LF; elsewhere a Ctrl-Z is a
// byte that no number takes.
TEST_P(text_streams, ancestry_writes_the_bytes_and_status_of_the_model) {
  const stream_case& c = GetParam();
  const internal::outcome model = spawn(ANCESTRY_MODEL_BIN, c.input);
  const internal::outcome real = spawn(ANCESTRY_BIN, c.input);
  EXPECT_EQ(0, model.status);
  EXPECT_EQ(model.status, real.status);
  const auto [at, _] =
      std::mismatch(real.out.begin(), real.out.end(), model.out.begin(), model.out.end());
  const auto offset = static_cast<size_t>(at - real.out.begin());
  EXPECT_TRUE(real.out == model.out)
      << real.out.size() << " bytes, the model's " << model.out.size() << "; from byte " << offset
      << " \"" << shown(real.out.substr(offset, 40)) << "\", the model's \""
      << shown(model.out.substr(std::min(offset, model.out.size()), 40)) << '"';
  EXPECT_TRUE(real.out == text_stream(trace(c.count))) << "count " << c.count;
  EXPECT_EQ("", real.err);
  EXPECT_EQ("", model.err);
}

INSTANTIATE_TEST_SUITE_P(
    inputs, text_streams,
    testing::Values(stream_case{"crlf", "2\r\n1\r\n4\r\n", 2},
                    stream_case{"crlf_then_a_number_cut_by_the_end", "3\r\n1\r\n4\r\n15", 3},
                    stream_case{"count_cut_by_the_end", "12", 12},
                    stream_case{"lone_carriage_returns", "2\r1\r\r4\r", 2},
                    stream_case{"carriage_return_at_the_end", "4 1 2\r", 4},
                    stream_case{"ctrl_z_between_vertices", "3 1\x1a 4 9", 3},
                    stream_case{"ctrl_z_ends_the_count",
                                "1\x1a"
                                "2 3",
                                1},
                    stream_case{"ctrl_z_first",
                                "\x1a"
                                "3 1 2 3",
                                0},
                    stream_case{"ctrl_z_after_crlf", "2\r\n\x1a\r\n1 4", 2},
                    stream_case{"ctrl_z_at_the_end", "2 1 4\x1a", 2},
                    stream_case{"ctrl_z_at_the_end_after_crlf", "2\r\n1\r\n4\r\n\x1a", 2},
                    stream_case{"crlf_across_buffers", stream_input(30000, 11, false), 30000},
                    stream_case{"random_1", stream_input(1, 1, true), 1},
                    stream_case{"random_2", stream_input(200, 2, true), 200},
                    stream_case{"random_3", stream_input(2000, 3, true), 2000},
                    stream_case{"random_4", stream_input(20000, 4, true), 20000}),
    [](const testing::TestParamInfo<stream_case>& p) { return std::string(p.param.name); });

// ---- selections: the stores and keys that ancestry-dump's arguments name ----

struct selection_case {
  std::vector<std::string> args;
  std::set<std::string> stores;  // what the arguments select: the stores,
  int64_t first, last;           // and the keys
};

// Each selection prints the full dump's lines of its stores and keys, in the dump's order
// whatever the arguments' order, on every golden input and on 3000 random queries.
TEST(arguments, dump_prints_the_selected_stores_and_keys) {
  const std::set<std::string> all{"Q", "Qs", "T", "par", "depth", "anc"};
  const std::vector<selection_case> cases{
      {{"anc", "--keys=6"}, {"anc"}, 6, 6},
      {{"T"}, {"T"}, INT32_MIN, INT32_MAX},
      {{"depth", "T", "--keys=-7..4"}, {"T", "depth"}, -7, 4},
      {{"--keys=..3", "anc", "Q"}, {"Q", "anc"}, INT32_MIN, 3},
      {{"--keys=5.."}, all, 5, INT32_MAX},
      {{"--keys=.."}, all, INT32_MIN, INT32_MAX},
      {{"--keys=-2147483648..2147483647"}, all, INT32_MIN, INT32_MAX},
      {{"--keys=-2147483648"}, all, INT32_MIN, INT32_MIN},
      {{"Qs", "Q", "--keys=100"}, {"Q", "Qs"}, 100, 100},
      {{"par", "par", "--keys=8"}, {"par"}, 8, 8},
      {{"anc", "depth", "par", "T", "Qs", "Q"}, all, INT32_MIN, INT32_MAX},
      {{"anc", "--keys=2147483647"}, {"anc"}, INT32_MAX, INT32_MAX},
      {{"--keys=-1..-1", "T", "depth"}, {"T", "depth"}, -1, -1},
  };
  std::vector<std::pair<std::string, std::string>> inputs;  // (input, full dump)
  for (const auto& [input, name] :
       std::vector<std::pair<std::string, std::string>>{{"2 1 4", "road"},
                                                        {"2 -7 1000", "outside"},
                                                        {"2 -2147483648 2147483647", "int_limits"},
                                                        {"3 7", "short_input"},
                                                        {"", "no_queries"},
                                                        {"-3", "count_minus_3"}}) {
    inputs.emplace_back(input, text_stream(internal::golden(name)));
  }
  const std::string random = internal::random_input(3000, 11);
  inputs.emplace_back(random, spawn(ANCESTRY_DUMP_BIN, random).out);
  for (const selection_case& c : cases) {
    for (const auto& [input, full] : inputs) {
      const internal::outcome o = spawn(ANCESTRY_DUMP_BIN, input, c.args);
      const std::string shown_args = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
      EXPECT_EQ(0, o.status) << shown_args;
      EXPECT_EQ("", o.err) << shown_args;
      EXPECT_TRUE(o.out == harness::filter_dump(full, c.stores, c.first, c.last))
          << shown_args << " on \"" << shown(input) << "\": \"" << shown(o.out) << '"';
    }
  }
  // A selection can hold no line at all: rows past the table, keys that nothing names.
  EXPECT_EQ("", spawn(ANCESTRY_DUMP_BIN, "2 1 4", {"anc", "--keys=9..2147483647"}).out);
  EXPECT_EQ("", spawn(ANCESTRY_DUMP_BIN, "2 1 4", {"T", "par", "depth", "--keys=..-1"}).out);
}

// Bad arguments end the dump with status 2 before any work: a message that names the
// argument, then the usage line.
TEST(arguments, dump_refuses_bad_selections_with_a_usage_line) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{"t"}, "unexpected argument 't'"},
      {{"T", "Par"}, "unexpected argument 'Par'"},
      {{"T:"}, "unexpected argument 'T:'"},
      {{"--keysx"}, "unexpected argument '--keysx'"},
      {{"--keys5"}, "unexpected argument '--keys5'"},
      {{"-keys=5"}, "unexpected argument '-keys=5'"},
      {{"T", "--help"}, "unexpected argument '--help'"},
      {{"--version", "T"}, "unexpected argument 'T'"},
      {{"--keys"}, "malformed key range '--keys'"},
      {{"--keys="}, "malformed key range '--keys='"},
      {{"--keys=x"}, "malformed key range '--keys=x'"},
      {{"--keys=1..x"}, "malformed key range '--keys=1..x'"},
      {{"--keys=+4"}, "malformed key range '--keys=+4'"},
      {{"--keys= 4"}, "malformed key range '--keys= 4'"},
      {{"--keys=4 "}, "malformed key range '--keys=4 '"},
      {{"--keys=-"}, "malformed key range '--keys=-'"},
      {{"--keys=0x10"}, "malformed key range '--keys=0x10'"},
      {{"--keys=1.5"}, "malformed key range '--keys=1.5'"},
      {{"--keys=1...3"}, "malformed key range '--keys=1...3'"},
      {{"--keys=1..2..3"}, "malformed key range '--keys=1..2..3'"},
      {{"--keys=1-3"}, "malformed key range '--keys=1-3'"},
      {{"--keys=99999999999..x"}, "malformed key range '--keys=99999999999..x'"},
      {{"--keys=5..3"}, "empty key range '--keys=5..3'"},
      {{"--keys=-1..-2"}, "empty key range '--keys=-1..-2'"},
      {{"--keys=2147483647..-2147483648"}, "empty key range '--keys=2147483647..-2147483648'"},
      {{"--keys=2147483648"}, "key outside 32 bits in '--keys=2147483648'"},
      {{"--keys=-2147483649.."}, "key outside 32 bits in '--keys=-2147483649..'"},
      {{"--keys=..99999999999999999999"}, "key outside 32 bits in '--keys=..99999999999999999999'"},
      {{"--keys=99999999999..1"}, "key outside 32 bits in '--keys=99999999999..1'"},
      {{"--keys=1", "--keys=2"}, "key range given twice: '--keys=2'"},
      {{"--keys=1", "T", "--keys=1"}, "key range given twice: '--keys=1'"},
      {{"--keys=1", "--keys"}, "key range given twice: '--keys'"},
      {{"--keys=x", "--keys=1"}, "malformed key range '--keys=x'"},
      {{"x", "--keys=x"}, "unexpected argument 'x'"},
  };
  for (const auto& [args, message] : cases) {
    const internal::outcome o = spawn(ANCESTRY_DUMP_BIN, "2 1 4", args);
    EXPECT_EQ(2, o.status) << message;
    EXPECT_EQ("", o.out) << message;
    EXPECT_EQ(text_stream("ancestry-dump: " + message + "\n" + dump_usage), o.err);
  }
}

// The help gives the whole syntax: the stores by name and the forms of the key range.
TEST(arguments, dump_help_gives_the_selection_syntax) {
  const internal::outcome help = spawn(ANCESTRY_DUMP_BIN, "", {"--help"});
  EXPECT_EQ(0, help.status);
  for (const char* part : {"[STORE...]", "--keys=FIRST..LAST", "Q, Qs, T, par, depth or anc",
                           "either end may be", "K alone is K..K"}) {
    EXPECT_NE(std::string::npos, help.out.find(part)) << part << " in:\n" << help.out;
  }
}

}  // namespace
