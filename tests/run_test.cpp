// Whole runs of the library: hand-derived golden dumps, random and adversarial query lists
// compared with the plain model (stores, table and trace), and a chain deep enough to
// fill all 20 levels.
#include "run.h"

#include "harness.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <locale>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dump_filter.h"
#include "dump_text.h"
#include "model.h"
#include "workload.h"

namespace {
namespace internal {

// The case being run, so that a process killed by a sanitizer report or a crash in the
// middle of a long loop still names its seed and input.
std::string current_case;

// Writes the current case to standard error; async-signal-safe apart from reading it.
void show_current_case() {
  if (current_case.empty()) return;
  constexpr char head[] = "\n*** died while running: ";
  harness::write_some(2, head, sizeof head - 1);
  harness::write_some(2, current_case.data(), current_case.size());
  harness::write_some(2, "\n", 1);
}

// Shows the current case, then dies of the signal as before.
extern "C" void on_fatal_signal(int sig) {
  show_current_case();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

#if defined(__SANITIZE_ADDRESS__)
// Called by the undefined-behaviour sanitizer before each report; with recovery off the
// process then exits without running the death callback.
extern "C" void __ubsan_on_report() {
  show_current_case();
}
#endif

// Installs the reporting of the current case once, before any test runs.
const bool death_report_installed = [] {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers handle the fatal signals themselves and call this before dying.
  __sanitizer_set_death_callback(show_current_case);
#else
  for (int sig : {SIGABRT, SIGSEGV, SIGFPE}) std::signal(sig, on_fatal_signal);
#ifdef SIGBUS  // none on Windows
  std::signal(SIGBUS, on_fatal_signal);
#endif
#endif
  return true;
}();

// Names the case being run for as long as it lives.
struct running_case {
  explicit running_case(std::string description) { current_case = std::move(description); }
  ~running_case() { current_case.clear(); }
  running_case(const running_case&) = delete;
  running_case& operator=(const running_case&) = delete;
};

// What a run of the library on some input left behind.
struct real_run {
  ancestry::run_state state;
  int status = -1;
  std::string trace;
};

// Runs the library on text; the trace is captured when with_trace is set.
void run_real(const std::string& text, real_run& r, bool with_trace) {
  const int in = harness::holding(text);
  const int out = with_trace ? harness::holding("") : -1;
  r.status = ancestry::run(r.state, in, out);
  if (with_trace) {
    r.trace = harness::contents(out);
    harness::close(out);
  }
  harness::close(in);
}

// What a run of the model on the same input left behind.
struct model_run {
  model::state state;
  std::string trace;
};

// Runs the model on text in the C locale, capturing its trace.
void run_model(const std::string& text, model_run& m) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  std::FILE* const trace = harness::scratch_stream();
  model::run(in, m.state, trace);
  m.trace = harness::close_stream(trace);
}

// Returns the first line where a and b differ, with its number, or "" when they are equal.
std::string first_difference(const std::string& a, const std::string& b) {
  if (a == b) return "";
  std::istringstream x(a), y(b);
  std::string lx, ly;
  for (int line = 1;; ++line) {
    const bool more_x = static_cast<bool>(std::getline(x, lx));
    const bool more_y = static_cast<bool>(std::getline(y, ly));
    if (!more_x && !more_y) return "same lines, different bytes";
    if (!more_x) lx = "<end>";
    if (!more_y) ly = "<end>";
    if (lx != ly || !more_x || !more_y) {
      return "line " + std::to_string(line) + ": \"" + lx + "\" vs \"" + ly + "\"";
    }
  }
}

// Returns text with control bytes written as \xNN, shortened past max_shown bytes.
std::string shown(const std::string& text, size_t max_shown = 600) {
  std::string out;
  for (size_t i = 0; i < text.size() && i < max_shown; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  if (text.size() > max_shown) out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

// Runs both the library and the model on text and returns "" when their final state,
// trace and status agree, else what differs first.
std::string compare_with_model(const std::string& text) {
  real_run r;
  run_real(text, r, true);
  model_run m;
  run_model(text, m);
  if (r.status != 0) return "status " + std::to_string(r.status);
  if (r.state.X != m.state.X) {
    return "X " + std::to_string(r.state.X) + " vs model " + std::to_string(m.state.X);
  }
  if (r.state.anc.rows != m.state.rows) {
    return "rows " + std::to_string(r.state.anc.rows) + " vs model " + std::to_string(m.state.rows);
  }
  if (std::string d = first_difference(harness::dump_text(r.state), model::dump(m.state));
      !d.empty()) {
    return "dump " + d;
  }
  if (std::string d = first_difference(r.trace, m.trace); !d.empty()) return "trace " + d;
  return "";
}

// Appends v to text as the input might spell it: plain, with a '+' or with leading zeros.
void spell(std::mt19937_64& rng, std::string& text, int64_t v) {
  const uint64_t style = rng() % 16;
  if (style == 0 && v >= 0) text += '+';
  if (style == 1) {
    text += v < 0 ? "-000" : "000";
    text += std::to_string(v < 0 ? -v : v);
    return;
  }
  text += std::to_string(v);
}

// Returns the white space between two numbers, of every C-locale kind.
std::string separator(std::mt19937_64& rng) {
  static const char* const kinds[] = {" ",    " ",  " ",  "\n", "\t",
                                      "\r\n", "\r", "\v", "\f", " \n\t "};
  return kinds[rng() % std::size(kinds)];
}

// Picks query k's vertex for a count of Q by one of the named kinds.
int64_t pick_vertex(std::mt19937_64& rng, int kind, int64_t k, int64_t Q, int64_t fixed) {
  auto in_range = [&rng](int64_t lo, int64_t hi) {
    return lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(hi - lo + 1));
  };
  switch (kind) {
    case 0:  // an existing node
      return in_range(0, 2 * k + 3);
    case 1:  // a node created by this or a later query
      return in_range(2 * k + 4, 2 * Q + 5);
    case 2:  // one of the query's own new nodes
      return 2 * k + 4 + in_range(0, 1);
    case 3:
      return in_range(0, 3);
    case 4:
      return rng() % 2 ? in_range(-10, -1) : in_range(INT32_MIN, -1);
    case 5:
      return static_cast<int32_t>(rng());
    case 6: {
      const int64_t limits[] = {INT32_MIN, INT32_MIN + 1, INT32_MAX - 1, INT32_MAX};
      return limits[rng() % 4];
    }
    case 7:  // the row past the last node, and its neighbours
      return 2 * Q + 3 + in_range(0, 2);
    case 8:  // the newest node, so the tree grows deep
      return k == 0 ? in_range(1, 3) : 2 * k + 2 + in_range(0, 1);
    default:  // one vertex again and again
      return fixed;
  }
}

inline constexpr int vertex_kinds = 10;

// Returns a random input text for the given seed: a count, query vertices of one kind or
// of mixed kinds, and now and then short input, garbage or an out-of-range number.
std::string random_input(uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string text;
  if (rng() % 8 == 0) text += separator(rng);

  int64_t Q = 0;
  const uint64_t size_class = rng() % 20;
  if (size_class < 12) {
    Q = static_cast<int64_t>(rng() % 41);
  } else if (size_class < 17) {
    Q = 41 + static_cast<int64_t>(rng() % 200);
  } else if (size_class < 18) {
    Q = 401 + static_cast<int64_t>(rng() % 1600);
  } else {
    // Counts that give no queries, and counts spelled oddly or not at all.
    static const char* const odd[] = {"-1",           "-2", "-3",   "-100", "-2147483648",
                                      "-99999999999", "x",  "",     "+",    "-",
                                      "0x5",          "+3", "0005", "3.7"};
    text += odd[rng() % std::size(odd)];
    text += separator(rng);
    for (int k = 0; k < 6; ++k) text += std::to_string(rng() % 10) + separator(rng);
    return text;
  }
  spell(rng, text, Q);

  const bool mixed = rng() % 2 == 0;
  const int case_kind = static_cast<int>(rng() % vertex_kinds);
  const int64_t fixed = pick_vertex(rng, static_cast<int>(rng() % 9), 0, Q, 0);
  const uint64_t damage = rng() % 8;  // 0: short input, 1: garbage, 2: out of range
  const int64_t damage_at = Q == 0 ? 0 : static_cast<int64_t>(rng() % static_cast<uint64_t>(Q));
  for (int64_t k = 0; k < Q; ++k) {
    if (k == damage_at && damage == 0) return text;
    text += separator(rng);
    if (k == damage_at && damage == 1) {
      static const char* const garbage[] = {"x", "-", "+", "--1", "+-2", ".5", "\x80", "#"};
      text += garbage[rng() % std::size(garbage)];
      continue;
    }
    if (k == damage_at && damage == 2) {
      static const char* const far[] = {"2147483648", "-2147483649", "99999999999999999999",
                                        "-9223372036854775809"};
      text += far[rng() % std::size(far)];
      continue;
    }
    const int kind = mixed ? static_cast<int>(rng() % vertex_kinds) : case_kind;
    spell(rng, text, pick_vertex(rng, kind, k, Q, fixed));
  }
  // Text after the last vertex is never read, whatever it is.
  if (rng() % 4 == 0) text += separator(rng) + "17 x 2147483648";
  if (rng() % 2 == 0) text += separator(rng);
  return text;
}

// Returns the input of a count Q with the vertices vertex(k), one per line.
std::string list_input(int32_t Q, const std::function<int64_t(int64_t)>& vertex) {
  std::string text = std::to_string(Q) + "\n";
  for (int64_t k = 0; k < Q; ++k) text += std::to_string(vertex(k)) + "\n";
  return text;
}

// Returns the golden dump tests/golden/<name>.txt.
std::string golden(const std::string& name) {
  return harness::file_text(std::string(ANCESTRY_GOLDEN_DIR) + "/" + name + ".txt");
}

}  // namespace internal

using internal::compare_with_model;
using internal::shown;

struct golden_case {
  const char* input;
  const char* name;  // of the expected dump in tests/golden
};

// Shows a case by its input and golden file in test failure messages.
void PrintTo(const golden_case& c, std::ostream* os) {
  *os << '"' << shown(c.input) << "\" -> " << c.name;
}

class golden_dump : public testing::TestWithParam<golden_case> {};

TEST_P(golden_dump, library_and_model_keep_exactly_the_hand_derived_state) {
  const golden_case& c = GetParam();
  const std::string expected = internal::golden(c.name);
  internal::real_run r;
  internal::run_real(c.input, r, false);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(expected, harness::dump_text(r.state)) << "input \"" << shown(c.input) << '"';
  internal::model_run m;
  internal::run_model(c.input, m);
  EXPECT_EQ(expected, model::dump(m.state)) << "model, input \"" << shown(c.input) << '"';
}

INSTANTIATE_TEST_SUITE_P(
    edge_cases, golden_dump,
    testing::Values(golden_case{"0", "no_queries"}, golden_case{"", "no_queries"},
                    golden_case{" \n\t\r\v\f ", "no_queries"}, golden_case{"x 1 2", "no_queries"},
                    golden_case{"-1", "count_minus_1"}, golden_case{"-2", "count_minus_2"},
                    golden_case{"-3", "count_minus_3"},
                    golden_case{"-2147483648 1 2", "count_int_min"},
                    golden_case{"-99999999999 1 2", "count_int_min"}, golden_case{"2 1 4", "road"},
                    golden_case{"+2\r\n1\r\n004", "road"}, golden_case{"2 5 6", "self_naming"},
                    golden_case{"2 7 7", "later_7_7"}, golden_case{"2 7 1", "later_7_1"},
                    golden_case{"2 -7 1000", "outside"},
                    golden_case{"2 -2147483648 2147483647", "int_limits"},
                    golden_case{"3 1 5 7", "chain"}, golden_case{"2 -7 4", "outside_at_level_1"},
                    golden_case{"1 0", "root_named"}, golden_case{"2 1 1", "same_node_twice"},
                    golden_case{"3 7", "short_input"}, golden_case{"3 1 x 4", "malformed_input"}),
    [](const testing::TestParamInfo<golden_case>& p) {
      return std::string(p.param.name) + "_" + std::to_string(p.index);
    });

// The random seeds run in blocks, each a test of its own, so that ctest spreads them out.
inline constexpr uint64_t seeds_per_block = 75;

class random_block : public testing::TestWithParam<uint64_t> {};

TEST_P(random_block, query_lists_match_the_model) {
  for (uint64_t seed = GetParam() * seeds_per_block + 1; seed <= (GetParam() + 1) * seeds_per_block;
       ++seed) {
    const std::string text = internal::random_input(seed);
    const internal::running_case running("seed " + std::to_string(seed) + " input \"" +
                                         shown(text) + '"');
    EXPECT_EQ("", compare_with_model(text)) << "seed " << seed << " input \"" << shown(text) << '"';
  }
}

INSTANTIATE_TEST_SUITE_P(differential, random_block, testing::Range(uint64_t{0}, uint64_t{8}));

struct adversarial_case {
  const char* name;
  int64_t (*vertex)(int64_t k, int64_t Q);  // the vertex of query k for a count of Q
};

// Shows a case by its name in test failure messages.
void PrintTo(const adversarial_case& c, std::ostream* os) {
  *os << c.name;
}

class adversarial : public testing::TestWithParam<adversarial_case> {};

TEST_P(adversarial, query_list_matches_the_model) {
  // 1500 queries: deep enough for level 10 on a chain, long enough for every shape.
  const int32_t Q = 1500;
  const adversarial_case& c = GetParam();
  const std::string text = internal::list_input(Q, [&c](int64_t k) { return c.vertex(k, Q); });
  const internal::running_case running(std::string(c.name) + ", input \"" + shown(text) + '"');
  EXPECT_EQ("", compare_with_model(text)) << c.name << ", input \"" << shown(text) << '"';
}

INSTANTIATE_TEST_SUITE_P(
    differential, adversarial,
    testing::Values(
        adversarial_case{"chain_through_each_b",
                         [](int64_t k, int64_t) -> int64_t { return k == 0 ? 1 : 2 * k + 3; }},
        adversarial_case{"chain_through_each_a",
                         [](int64_t k, int64_t) -> int64_t { return k == 0 ? 2 : 2 * k + 2; }},
        adversarial_case{"star_on_the_root", [](int64_t, int64_t) -> int64_t { return 0; }},
        adversarial_case{"star_on_node_5", [](int64_t, int64_t) -> int64_t { return 5; }},
        adversarial_case{"each_names_its_own_b",
                         [](int64_t k, int64_t) -> int64_t { return 2 * k + 5; }},
        adversarial_case{"each_names_its_own_a",
                         [](int64_t k, int64_t) -> int64_t { return 2 * k + 4; }},
        adversarial_case{"each_names_the_last_node",
                         [](int64_t, int64_t Q) -> int64_t { return 2 * Q + 3; }},
        adversarial_case{"each_names_the_row_past_the_nodes",
                         [](int64_t, int64_t Q) -> int64_t { return 2 * Q + 4; }},
        adversarial_case{"each_names_the_next_query_b",
                         [](int64_t k, int64_t) -> int64_t { return 2 * k + 7; }},
        adversarial_case{"all_int_min", [](int64_t, int64_t) -> int64_t { return INT32_MIN; }},
        adversarial_case{"all_int_max", [](int64_t, int64_t) -> int64_t { return INT32_MAX; }},
        adversarial_case{
            "chain_with_each_node_named_twice",
            [](int64_t k, int64_t) -> int64_t { return k < 2 ? 1 : 2 * (k / 2 * 2) + 3; }},
        adversarial_case{"heap_node_m_gets_2m_and_2m_plus_1",
                         [](int64_t k, int64_t) -> int64_t { return k < 2 ? 1 : k + 2; }},
        // Each names a node of one of the eight queries before, picked by a hash of k: a
        // deep tree (depth 219) whose successive pairs' ancestors lie at no fixed stride.
        adversarial_case{"each_names_a_node_of_a_recent_query",
                         [](int64_t k, int64_t) -> int64_t {
                           uint64_t h = static_cast<uint64_t>(k) * 0x9e3779b97f4a7c15ULL;
                           h ^= h >> 29;
                           const auto back = static_cast<int64_t>(1 + h % 8);
                           return k < 8 ? 1
                                        : 2 * (k - back) + 4 + static_cast<int64_t>((h >> 3) & 1);
                         }},
        // An out-of-tree vertex at the top of a chain is carried up to the levels 2^j = depth.
        adversarial_case{"chain_under_an_outside_vertex",
                         [](int64_t k, int64_t) -> int64_t { return k == 0 ? -7 : 2 * k + 3; }}),
    [](const testing::TestParamInfo<adversarial_case>& p) { return std::string(p.param.name); });

TEST(deep_chain, all_twenty_levels_follow_the_parent_chain) {
  // Query 0 names 1 and query k > 0 names 2k+3, the b node of query k-1, so the nodes of
  // query k sit at depth k+2 and the node at depth t >= 2 on the chain is 2t+1. 2^19
  // queries make the deepest nodes 2^19 + 1 deep, past the last level.
  const int32_t Q = 1 << 19;
  const std::string text =
      internal::list_input(Q, [](int64_t k) { return k == 0 ? 1 : 2 * k + 3; });
  internal::real_run r;
  internal::run_real(text, r, false);
  ASSERT_EQ(0, r.status);
  ASSERT_EQ(2 * int64_t{Q} + 5, r.state.anc.rows);
  auto on_chain = [](int64_t t) -> int32_t {
    return t == 0 ? 0 : t == 1 ? 1 : static_cast<int32_t>(2 * t + 1);
  };
  // Plain loops over the raw block: 21 million entries are checked, in a debug build too.
  const int32_t* entry = r.state.anc.entry.get();
  int64_t wrong = 0;
  for (int64_t row = 0; row < r.state.anc.rows; ++row, entry += ancestry::levels) {
    const int64_t depth = row < 4 ? (row == 0 ? 0 : 1) : row == 2 * Q + 4 ? -1 : (row - 4) / 2 + 2;
    for (int j = 0; j < ancestry::levels; ++j) {
      const int64_t t = depth - (int64_t{1} << j);
      const int32_t want = t < 0   ? 0
                           : t < 2 ? static_cast<int32_t>(t)
                                   : static_cast<int32_t>(2 * t + 1);
      if (entry[j] != want && wrong++ < 10) {
        ADD_FAILURE() << "row " << row << " level " << j << ": " << entry[j] << ", expected "
                      << want;
      }
    }
  }
  EXPECT_EQ(0, wrong);
  // The deepest rows hold a node at level 19 itself.
  EXPECT_EQ(on_chain(Q + 1 - (1 << 19)),
            r.state.anc.entry[static_cast<size_t>((2 * Q + 3) * ancestry::levels + 19)]);
}

}  // namespace

namespace {

using ancestry::internal::group_queries;
using ancestry::internal::recent_queries;

struct edge_case {
  const char* name;
  int64_t (*vertex)(int64_t k);  // the vertex of query k
};

// Shows a case by its name in test failure messages.
void PrintTo(const edge_case& c, std::ostream* os) {
  *os << c.name;
}

// Returns a node of query k - back, or node 1 where there is none: with the b node its
// row is the same, so a or b is taken by k's parity.
int64_t node_back(int64_t k, int64_t back) {
  return k < back ? 1 : 2 * (k - back) + 4 + (k & 1);
}

// Returns a number in 0 .. n-1 that looks random in k: the first output of the workloads'
// generator seeded with k, modulo n.
int64_t scatter(int64_t k, int64_t n) {
  workload::rng g{static_cast<uint64_t>(k)};
  return static_cast<int64_t>(g.next() % static_cast<uint64_t>(n));
}

class buffer_edges : public testing::TestWithParam<edge_case> {};

// The rows are filled in groups of queries, level by level, and the latest queries' rows
// are read from a buffer of their own: these trees put the ancestors that rows read inside
// their own group at several levels, at the group's edges, at the buffer's and far behind it.
TEST_P(buffer_edges, query_list_matches_the_model) {
  const int32_t Q = 3 * recent_queries + group_queries + 5;
  const edge_case& c = GetParam();
  const std::string text = internal::list_input(Q, c.vertex);
  const internal::running_case running(c.name);
  EXPECT_EQ("", compare_with_model(text)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    grouped_fill, buffer_edges,
    testing::Values(
        // Each group's queries form a chain from a node far behind in the table, so the
        // rows of a group read each other at every level that the group spans.
        edge_case{"chains_within_each_group",
                  [](int64_t k) {
                    return k % group_queries == 0 ? node_back(k, recent_queries + 1)
                                                  : node_back(k, 1);
                  }},
        // Distances that step over the group's and the buffer's edges, in turn.
        edge_case{"distances_at_the_edges",
                  [](int64_t k) {
                    const int64_t back[] = {1,
                                            2,
                                            3,
                                            group_queries - 1,
                                            group_queries,
                                            group_queries + 1,
                                            recent_queries - group_queries,
                                            recent_queries - 1,
                                            recent_queries,
                                            recent_queries + 1,
                                            2 * recent_queries};
                    return node_back(k, back[k % std::size(back)]);
                  }},
        // The oldest query still in the buffer and the newest one just out of it.
        edge_case{"just_inside_and_just_outside_the_buffer",
                  [](int64_t k) { return node_back(k, recent_queries - 1 + (k / 3 % 2) * 2); }},
        // Each names a node about a thousand queries back: rows at depth 8 and more whose
        // ancestors 4 and 8 up are out of the buffer, off the path.
        edge_case{"steps_of_about_a_thousand_queries",
                  [](int64_t k) { return node_back(k, 1024 + scatter(k, 256)); }},
        // Each names a random earlier node: ancestors far back, mostly among the first queries.
        edge_case{"random_tree", [](int64_t k) { return scatter(k, 2 * k + 4); }}),
    [](const testing::TestParamInfo<edge_case>& p) { return std::string(p.param.name); });

// The fill keeps one path down from the root and reads the rows of its nodes' children
// from it: these trees move on and off that path, hang rows read from the table under
// rows read from the path inside one group, and name vertices whose depth says nothing of
// their parent's (nodes not made yet, outside ones, the initial ones).
INSTANTIATE_TEST_SUITE_P(
    root_path, buffer_edges,
    testing::Values(
        // A chain, then nodes hung at random along it, under those (one step off the path,
        // whose parent is on it) and under those again (two steps off).
        edge_case{"chain_then_hung_along_it",
                  [](int64_t k) {
                    if (k < 2 * recent_queries) return node_back(k, 1);
                    return k % 3 == 0
                               ? node_back(2 * recent_queries - 1 - scatter(k, recent_queries), 0)
                               : node_back(k, 1);
                  }},
        // Period 4: extend a chain; its end's child, which moves the path's end; the chain's
        // end again, read from the path; that one's child, read from the table and from the
        // row before, which the path set.
        edge_case{"table_rows_under_path_rows_in_one_group",
                  [](int64_t k) {
                    const int64_t back[] = {4, 1, 2, 1};
                    return node_back(k, back[k % 4]);
                  }},
        // Two chains extended in turn: one stays on the path, the other is read from the table.
        edge_case{"two_chains_in_turn", [](int64_t k) { return node_back(k, 2); }},
        // A chain whose every third query names a vertex whose depth is 1 although its parent
        // is no initial node: a node not made yet, its own, one outside the tree; then 0, 2, 3.
        edge_case{"chain_with_vertices_of_no_depth",
                  [](int64_t k) -> int64_t {
                    if (k % 3 != 2) return node_back(k, k % 3 == 0 ? 2 : 1);
                    const int64_t odd[] = {2 * k + 10, 2 * k + 4, 2 * k + 5, -7,
                                           2147483647, 0,         2,         3};
                    return odd[k / 3 % std::size(odd)];
                  }},
        // A bushy start, then a chain from an initial node once the path has grown elsewhere.
        edge_case{"chain_that_starts_late",
                  [](int64_t k) {
                    if (k < group_queries + 7) return scatter(k, 2 * k + 4);
                    return k == group_queries + 7 ? int64_t{2} : node_back(k, 1);
                  }}),
    [](const testing::TestParamInfo<edge_case>& p) { return std::string(p.param.name); });

TEST(deep_chain, random_attachments_past_the_last_level_match_the_model) {
  // A chain of 2^19 + 1024 queries, deeper than the last level reaches, then queries that
  // name random nodes of its deeper half: rows that need all 19 levels, each read from a
  // row anywhere in the chain, far outside the buffer of the latest rows.
  const int64_t chain = (int64_t{1} << 19) + 1024;
  const auto Q = static_cast<int32_t>(chain + 6000);
  std::mt19937_64 rng(20261218);
  std::vector<int64_t> vertex(static_cast<size_t>(Q));
  for (int64_t k = 0; k < Q; ++k) {
    const auto c = static_cast<int64_t>(rng() % static_cast<uint64_t>(chain / 2)) + chain / 2;
    vertex[static_cast<size_t>(k)] = k == 0 ? 1 : k < chain ? 2 * k + 3 : 2 * c + 4 + (k & 1);
  }
  const std::string text =
      internal::list_input(Q, [&vertex](int64_t k) { return vertex[static_cast<size_t>(k)]; });
  internal::real_run r;
  internal::run_real(text, r, true);
  internal::model_run m;
  internal::run_model(text, m);
  ASSERT_EQ(0, r.status);
  ASSERT_EQ(m.state.rows, r.state.anc.rows);
  // The whole table, entry by entry, and the trace.
  const int32_t* entry = r.state.anc.entry.get();
  int64_t wrong = 0;
  for (size_t i = 0; i < m.state.anc.size(); ++i) {
    if (entry[i] != m.state.anc[i] && wrong++ < 10) {
      ADD_FAILURE() << "row " << i / ancestry::levels << " level " << i % ancestry::levels << ": "
                    << entry[i] << ", model " << m.state.anc[i];
    }
  }
  EXPECT_EQ(0, wrong);
  EXPECT_TRUE(r.trace == m.trace) << internal::first_difference(r.trace, m.trace);
  // Some rows of attached nodes hold a node at level 19 itself.
  int64_t at_level_19 = 0;
  for (int64_t row = 2 * chain + 4; row < 2 * int64_t{Q} + 4; ++row) {
    at_level_19 += entry[row * ancestry::levels + 19] != 0;
  }
  EXPECT_GT(at_level_19, 0);
}

class workload_kind : public testing::TestWithParam<std::pair<std::string_view, workload::kind>> {};

// The benchmarks' workloads are the shapes the fill is tuned on: each at 20000 queries (a
// last group that is not full, strands' level 9 read from rows older than the buffer, deep's
// attached rows reaching level 13), the whole state and the trace against the model.
TEST_P(workload_kind, query_list_matches_the_model) {
  const int32_t Q = 20000;
  const std::string_view name = GetParam().first;
  const workload::kind how = GetParam().second;
  workload::rng g{workload::default_seed};
  const std::string text = internal::list_input(
      Q, [&g, how](int64_t k) -> int64_t { return workload::vertex(how, g, k, Q); });
  const internal::running_case running{std::string(name)};
  EXPECT_EQ("", compare_with_model(text)) << name;
}

INSTANTIATE_TEST_SUITE_P(benchmarks, workload_kind, testing::ValuesIn(workload::kinds),
                         [](const testing::TestParamInfo<workload_kind::ParamType>& p) {
                           return std::string(p.param.first);
                         });

}  // namespace

// ---- selective dumps: each the full dump filtered by store and key ----

namespace {

using ancestry::dump_selection;
using ancestry::key_range;

// Returns the names of the stores that d prints.
std::set<std::string> store_set(const dump_selection& d) {
  std::set<std::string> names;
  for (size_t i = 0; i < ancestry::store_count; ++i) {
    if (d.stores[i]) names.emplace(ancestry::store_names[i]);
  }
  return names;
}

// Returns the selection of the stores named by the bits of `stores` (bit i: store i) and
// the keys first .. last.
dump_selection selection(unsigned stores, int32_t first, int32_t last) {
  dump_selection d;
  for (size_t i = 0; i < ancestry::store_count; ++i) d.stores[i] = (stores >> i & 1) != 0;
  d.keys = key_range{first, last};
  return d;
}

// Describes d for failure messages.
std::string describe(const dump_selection& d) {
  std::string text;
  for (const std::string& name : store_set(d)) text += name + " ";
  return text + "--keys=" + std::to_string(d.keys.first) + ".." + std::to_string(d.keys.last);
}

// Returns "" when the dump of s that d selects is the full dump `full` filtered, else the
// first line where they differ.
std::string check_selection(const ancestry::run_state& s, const std::string& full,
                            const dump_selection& d) {
  const std::string expected = harness::filter_dump(full, store_set(d), d.keys.first, d.keys.last);
  return internal::first_difference(harness::dump_text(s, d), expected);
}

inline constexpr unsigned all_stores = (1u << ancestry::store_count) - 1;

// Selections whose ranges end on the edges of every part of the keys: the 32-bit ends,
// the named vertices below the nodes, the initial nodes, a query's pair, the key past the
// nodes and the rows past the table, ranges that hold no key at all; each with every
// store and with a few sets of stores.
std::vector<dump_selection> edge_selections() {
  const std::vector<key_range> ranges{{INT32_MIN, INT32_MAX},
                                      {INT32_MIN, INT32_MIN},
                                      {INT32_MAX, INT32_MAX},
                                      {INT32_MIN, -1},
                                      {-7, -7},
                                      {-1, 0},
                                      {0, 3},
                                      {4, 5},
                                      {6, 8},
                                      {8, 8},
                                      {9, INT32_MAX},
                                      {1000, 1000},
                                      {-6, -1},
                                      {2147483646, INT32_MAX}};
  // Every store; each alone; T and depth, the two that order the named vertices; and the
  // stores that order none.
  std::vector<unsigned> stores{all_stores, 0b000100, 0b010000, 0b010100, 0b101011};
  for (unsigned i = 0; i < ancestry::store_count; ++i) stores.push_back(1u << i);
  std::vector<dump_selection> all;
  for (const key_range& r : ranges) {
    for (const unsigned set : stores) all.push_back(selection(set, r.first, r.last));
  }
  return all;
}

class selective_dump : public testing::TestWithParam<golden_case> {};

// On each golden input, every edge selection prints the full dump's lines of its stores and
// keys, and so the golden dump's.
TEST_P(selective_dump, prints_the_golden_dump_filtered) {
  const golden_case& c = GetParam();
  internal::real_run r;
  internal::run_real(c.input, r, false);
  ASSERT_EQ(0, r.status);
  const std::string full = internal::golden(c.name);
  ASSERT_EQ(full, harness::dump_text(r.state));
  for (const dump_selection& d : edge_selections()) {
    EXPECT_EQ("", check_selection(r.state, full, d)) << describe(d);
  }
}

INSTANTIATE_TEST_SUITE_P(
    golden, selective_dump,
    testing::Values(golden_case{"0", "no_queries"}, golden_case{"-1", "count_minus_1"},
                    golden_case{"-2", "count_minus_2"}, golden_case{"-3", "count_minus_3"},
                    golden_case{"2 1 4", "road"}, golden_case{"2 5 6", "self_naming"},
                    golden_case{"2 7 1", "later_7_1"}, golden_case{"2 -7 1000", "outside"},
                    golden_case{"2 -2147483648 2147483647", "int_limits"},
                    golden_case{"3 1 5 7", "chain"}, golden_case{"2 -7 4", "outside_at_level_1"},
                    golden_case{"1 0", "root_named"}, golden_case{"2 1 1", "same_node_twice"},
                    golden_case{"3 7", "short_input"}),
    [](const testing::TestParamInfo<golden_case>& p) { return std::string(p.param.name); });

// Returns a large input for the seed whose named vertices that are no nodes fill the dump's
// room for them many times over: a vertex named by more queries than that room, a cluster
// of nearby vertices below the nodes and another from the key past the nodes up, all in
// a few buckets of every level of its count, besides nodes, the 32-bit ends and vertices
// spread over all 32 bits; in proportions drawn from the seed.
std::string crowded_input(uint64_t seed, int32_t& Q) {
  std::mt19937_64 rng(seed);
  Q = 20000 + static_cast<int32_t>(rng() % 40000);
  std::vector<uint64_t> weights(7);
  for (uint64_t& w : weights) w = rng() % 4 == 0 ? 0 : 1 + rng() % 10;
  weights[static_cast<size_t>(rng() % weights.size())] += 40;
  const uint64_t total = std::accumulate(weights.begin(), weights.end(), uint64_t{0}) + 1;
  const int64_t hot = -1 - static_cast<int64_t>(rng() % 100);
  const int64_t low = -static_cast<int64_t>(rng() % 4000000000 / 2) - 200;
  const int64_t past = 2 * int64_t{Q} + 4;
  std::string text = std::to_string(Q);
  for (int64_t k = 0; k < Q; ++k) {
    uint64_t pick = rng() % total, kind = 0;
    while (kind < weights.size() && pick >= weights[kind]) pick -= weights[kind++];
    int64_t v = 0;
    switch (kind) {
      case 0:
        v = hot;
        break;
      case 1:
        v = low + static_cast<int64_t>(rng() % 3000);
        break;
      case 2:
        v = past + static_cast<int64_t>(rng() % 1500);
        break;
      case 3:
        v = static_cast<int64_t>(rng() % static_cast<uint64_t>(2 * k + 4));
        break;
      case 4:
        v = static_cast<int32_t>(rng());
        break;
      case 5:
        v = std::array<int64_t, 4>{INT32_MIN, INT32_MAX, past, past - 1}[rng() % 4];
        break;
      default:
        v = 2 * k + 4 + static_cast<int64_t>(rng() % 4);
        break;  // its own or later
    }
    text += ' ' + std::to_string(v);
  }
  return text;
}

// Returns a random selection for a dump of count Q: random stores, and a range whose ends
// are drawn near the edges of the parts of the keys or anywhere in 32 bits.
dump_selection random_selection(std::mt19937_64& rng, int32_t Q) {
  const int64_t past = 2 * int64_t{Q} + 4;
  const auto end = [&rng, past]() -> int64_t {
    const int64_t near[] = {INT32_MIN, -5000, -1, 0, 4, past / 2, past - 1, past, past + 700};
    const int64_t v = rng() % 4 == 0
                          ? static_cast<int32_t>(rng())
                          : near[rng() % std::size(near)] + static_cast<int64_t>(rng() % 5) - 2;
    return std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
  };
  int64_t first = end(), last = end();
  if (first > last) std::swap(first, last);
  if (rng() % 6 == 0) first = INT32_MIN;
  if (rng() % 6 == 0) last = INT32_MAX;
  const unsigned stores =
      rng() % 3 == 0 ? all_stores : 1 + static_cast<unsigned>(rng() % all_stores);
  return selection(stores, static_cast<int32_t>(first), static_cast<int32_t>(last));
}

class crowded_dump : public testing::TestWithParam<uint64_t> {};

// Large inputs crowded with named vertices that are no nodes: the full dump against the
// plain model, then random selections against the full dump filtered.
TEST_P(crowded_dump, matches_the_model_and_every_selection_filters_it) {
  const uint64_t seed = GetParam();
  int32_t Q = 0;
  const std::string text = crowded_input(seed, Q);
  const internal::running_case running("crowded seed " + std::to_string(seed));
  ASSERT_EQ("", compare_with_model(text)) << "seed " << seed;
  internal::real_run r;
  internal::run_real(text, r, false);
  ASSERT_EQ(0, r.status) << "seed " << seed;
  const std::string full = harness::dump_text(r.state);
  std::mt19937_64 rng(seed);
  for (int i = 0; i < 12; ++i) {
    const dump_selection d = random_selection(rng, Q);
    EXPECT_EQ("", check_selection(r.state, full, d)) << "seed " << seed << ", " << describe(d);
  }
}

INSTANTIATE_TEST_SUITE_P(differential, crowded_dump, testing::Range(uint64_t{1}, uint64_t{13}));

// The random inputs of the model comparison, with random selections against the full dump.
TEST(selective_dump, random_inputs_filter_the_full_dump) {
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    const std::string text = internal::random_input(seed);
    internal::real_run r;
    internal::run_real(text, r, false);
    ASSERT_EQ(0, r.status) << "seed " << seed;
    const std::string full = harness::dump_text(r.state);
    std::mt19937_64 rng(seed);
    for (int i = 0; i < 4; ++i) {
      const dump_selection d = random_selection(rng, r.state.Q);
      EXPECT_EQ("", check_selection(r.state, full, d))
          << "seed " << seed << ", " << describe(d) << ", input \"" << shown(text) << '"';
    }
  }
}

}  // namespace
