// The built executables end to end: standard output bytes, standard error and exit status
// of `ancestry` for a table of inputs, and the state that `ancestry-dump` prints.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cassert>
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

extern char** environ;

namespace {
namespace internal {

// How a process ended and what it wrote.
struct outcome {
  int status = -1;  // the exit status, or -1 when it did not exit normally
  std::string out, err;
};

// Runs the executable at path with the arguments args and input as its standard input;
// its standard output is the file out_path where one is given.
outcome spawn(const char* path, const std::string& input, const std::vector<std::string>& args = {},
              const char* out_path = nullptr) {
  const int in = harness::holding(input);
  const int out = out_path ? ::open(out_path, O_WRONLY | O_CLOEXEC) : harness::holding("");
  assert(out >= 0);
  const int err = harness::holding("");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  std::vector<std::string> words = harness::command(path, args);
  const std::vector<char*> argv = harness::argv_of(words);
  pid_t pid = -1;
  outcome result;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
    }
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  result.out = out_path ? "" : harness::contents(out);
  result.err = harness::contents(err);
  close(in);
  close(out);
  close(err);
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
  EXPECT_EQ(c.status, o.status);
  EXPECT_TRUE(o.out == c.out) << "stdout has " << o.out.size() << " bytes, expected "
                              << c.out.size() << "; begins \"" << shown(o.out) << '"';
  if (c.err_is_pattern) {
    EXPECT_TRUE(std::regex_match(o.err, std::regex(c.err))) << "stderr \"" << shown(o.err) << '"';
  } else {
    EXPECT_EQ(c.err, o.err);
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
  ASSERT_TRUE(std::regex_match(o.err, m, std::regex(memory_message))) << shown(o.err);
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
  EXPECT_EQ(internal::golden(c.golden), o.out) << "input \"" << shown(c.input) << '"';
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
  ASSERT_TRUE(std::regex_match(program.err, p, std::regex(memory_message))) << program.err;
  ASSERT_TRUE(std::regex_match(
      dump.err, d,
      std::regex("ancestry-dump: count 1073741821 needs ([0-9]+) MiB of memory, more than this "
                 "process can have\n")))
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
    EXPECT_EQ(trace(2), o.out) << args[0];
    EXPECT_EQ("", o.err) << args[0];
  }
}

const char* const dump_usage =
    "usage: ancestry-dump [--help | --version | [STORE...] [--keys=FIRST..LAST]] < file\n";

// --help and --version, each alone, print instead of the dump and exit 0.
TEST(arguments, dump_prints_its_help_and_version) {
  const internal::outcome help = spawn(ANCESTRY_DUMP_BIN, "2 1 4", {"--help"});
  EXPECT_EQ(0, help.status);
  EXPECT_EQ(0u, help.out.rfind(dump_usage, 0)) << help.out;
  EXPECT_NE(std::string::npos, help.out.find("\n  --version  ")) << help.out;
  EXPECT_EQ(std::string::npos, help.out.find("Q 2")) << help.out;
  EXPECT_EQ("", help.err);

  const internal::outcome version = spawn(ANCESTRY_DUMP_BIN, "2 1 4", {"--version"});
  EXPECT_EQ(0, version.status);
  EXPECT_EQ(std::string("ancestry-dump ") + ANCESTRY_VERSION + "\n", version.out);
  EXPECT_TRUE(std::regex_match(version.out, std::regex("ancestry-dump [0-9]+\\.[0-9]+\\.[0-9]+\n")))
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
    EXPECT_EQ("ancestry-dump: unexpected argument '" + wrong + "'\n" + dump_usage, o.err);
  }
}

// The help and the version report a failed write as the dump does, with status 1.
TEST(arguments, dump_reports_a_full_output) {
  for (const char* option : {"--help", "--version"}) {
    const internal::outcome o = spawn(ANCESTRY_DUMP_BIN, "", {option}, "/dev/full");
    EXPECT_EQ(1, o.status) << option;
    EXPECT_EQ(
        "ancestry-dump: cannot write standard output: " + std::string(std::strerror(ENOSPC)) + "\n",
        o.err);
  }
}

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
    inputs.emplace_back(input, internal::golden(name));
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
    EXPECT_EQ("ancestry-dump: " + message + "\n" + dump_usage, o.err);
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
