// Whole runs of tree shapes spelled by shape programs (shape.h): the dense oracle (oracle.h)
// against the plain model on small and medium lists, then the library against the oracle
// on a table of shapes of up to 589824 queries, one deeper than 2^19: every store entry,
// every table row and the trace.
#include "shape.h"

#include <gtest/gtest.h>

#include <cassert>
#include <cstdint>
#include <initializer_list>
#include <locale>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "model.h"
#include "oracle.h"
#include "run.h"

namespace {
namespace internal {

// One segment of a shape program, its length in queries (one that a length byte spells).
struct segment {
  shape::rule rule;
  int64_t length;
  uint8_t parameter;
};

// Returns the bytes of the program of the given segments, whose size byte allows the most.
std::vector<uint8_t> program(const std::vector<segment>& segments) {
  std::vector<uint8_t> bytes = {255};
  for (const segment& s : segments) {
    int b = 0;
    while (b < 256 && shape::length(static_cast<uint8_t>(b)) != s.length) ++b;
    assert(b < 256);  // a length that no byte spells is a mistake in the table
    bytes.insert(bytes.end(), {s.rule, static_cast<uint8_t>(b), s.parameter});
  }
  return bytes;
}

// What the library's run of a text keeps, flat, and the trace it wrote; status 0 asserted.
struct real_run {
  oracle::state state;
  std::string trace;
};

real_run run_library(const std::string& text) {
  const int in = harness::holding(text);
  const int out = harness::holding("");
  ancestry::run_state s;
  EXPECT_EQ(0, ancestry::run(s, in, out));
  real_run r{oracle::of_run(s), harness::contents(out)};
  harness::close(in);
  harness::close(out);
  return r;
}

// Returns the plain model's state for text, flat.
oracle::state run_model(const std::string& text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  model::state m;
  model::run(in, m, nullptr);
  return oracle::of_model(m);
}

}  // namespace internal

using internal::segment;
using shape::rule;

// Random programs of up to ten segments, cut at 2000 queries, and every rule alone at a few
// hundred: the oracle's state equals the model's, and so does the library's.
TEST(oracle, matches_the_model_on_small_and_medium_lists) {
  std::mt19937_64 rng(20261221);
  std::vector<std::vector<uint8_t>> programs;
  for (int r = 0; r < shape::rule_count; ++r) {
    for (uint8_t parameter : std::initializer_list<uint8_t>{0, 1, 3, 7, 0x25, 0x81, 0xc4}) {
      programs.push_back(internal::program(
          {{rule::chain, 24, 0}, {static_cast<rule>(r), 256, parameter}, {rule::anywhere, 40, 0}}));
    }
  }
  for (int n = 0; n < 300; ++n) {
    std::vector<uint8_t> bytes(rng() % 31);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    programs.push_back(bytes);
  }
  for (const std::vector<uint8_t>& bytes : programs) {
    const std::vector<int32_t> list = shape::decode(bytes, 2000);
    const std::string text = shape::text(list);
    const oracle::state want = internal::run_model(text);
    const oracle::state got = oracle::run(static_cast<int32_t>(list.size()), list);
    ASSERT_EQ("", oracle::first_difference(got, want)) << "program of " << bytes.size() << " bytes";
    EXPECT_EQ("", oracle::first_difference(internal::run_library(text).state, want));
  }
}

// The oracle's own fault would pass a wrong library: a table it must tell from the model's.
TEST(oracle, tells_a_wrong_state_from_the_right_one) {
  const std::vector<int32_t> list = shape::decode(internal::program({{rule::chain, 40, 0}}), 40);
  const oracle::state right = oracle::run(40, list);
  oracle::state wrong = right;
  wrong.anc[static_cast<size_t>(83 * oracle::levels + 5)] ^= 1;  // row 83 is 41 deep
  EXPECT_EQ("anc row 83 level 5: " + std::to_string(right.anc[83 * oracle::levels + 5] ^ 1) +
                ", expected " + std::to_string(right.anc[83 * oracle::levels + 5]),
            oracle::first_difference(wrong, right));
  wrong = right;
  wrong.depth.back().second = 1;
  EXPECT_NE("", oracle::first_difference(wrong, right));
  wrong = right;
  wrong.T.erase(wrong.T.begin() + 7);
  EXPECT_NE("", oracle::first_difference(wrong, right));
}

struct shape_case {
  const char* name;
  std::vector<segment> segments;
};

// Shows a case by its name in test failure messages.
void PrintTo(const shape_case& c, std::ostream* os) {
  *os << c.name;
}

class large_shape : public testing::TestWithParam<shape_case> {};

TEST_P(large_shape, library_keeps_the_oracles_state) {
  const std::vector<int32_t> list = shape::decode(internal::program(GetParam().segments), 600000);
  const auto Q = static_cast<int32_t>(list.size());
  const internal::real_run r = internal::run_library(shape::text(list));
  EXPECT_EQ("", oracle::first_difference(r.state, oracle::run(Q, list)));
  EXPECT_TRUE(r.trace == harness::trace(Q));
}

INSTANTIATE_TEST_SUITE_P(
    shapes, large_shape,
    testing::Values(
        // Deeper than the last level, then nodes hung near its end and anywhere along it.
        shape_case{"chain_past_2_to_the_19",
                   {{rule::chain, 1 << 19, 0},
                    {rule::window, 1 << 15, 0x7f},
                    {rule::anywhere, 1 << 15, 0}}},
        // 2 chains in turn near the root, then one of them on its own past 2^19: a kept path's
        // rows at every level.
        shape_case{"kept_chain_past_2_to_the_19",
                   {{rule::strands, 200, 1}, {rule::chain, 1 << 19, 0}}},
        // 32 chains grown in turn, 8192 deep: rows that read old rows at every level.
        shape_case{"strands", {{rule::strands, 1 << 18, 0x1f}}},
        // 3 chains grown in turn from the root's children, 87382 deep: each on a path of its
        // own, whose nodes outgrow the chunks set apart and move where the flat path grows.
        shape_case{"three_chains_in_turn", {{rule::strands, 1 << 18, 2}}},
        // Chains in turn begun near the root, then a bushy tree long enough for their paths
        // to be given up, then more chains near the root than paths.
        shape_case{"chains_in_turn_then_bushy_then_more_chains",
                   {{rule::star, 16, 1},
                    {rule::strands, 1 << 14, 2},
                    {rule::anywhere, 1 << 15, 0},
                    {rule::star, 16, 2},
                    {rule::strands, 1 << 15, 0x13}}},
        // A chain past 2^17, then nodes hung far behind the latest rows, and a broom's bristles.
        shape_case{
            "old_attachments_under_a_deep_chain",
            {{rule::chain, 1 << 17, 1}, {rule::old, 1 << 16, 0x9f}, {rule::star, 1 << 14, 9}}},
        // Bushy: each names one of the latest few nodes.
        shape_case{"window", {{rule::window, 1 << 18, 0x23}}},
        // Each vertex at random among the nodes, after a chain.
        shape_case{"random_after_a_chain",
                   {{rule::chain, 1 << 15, 0}, {rule::anywhere, 1 << 18, 0}}},
        // Vertices that name no node in turn with chains, and vertices said before.
        shape_case{"vertices_of_no_depth",
                   {{rule::chain, 1 << 13, 0},
                    {rule::unborn, 1 << 13, 0x10},
                    {rule::chain, 1 << 13, 0},
                    {rule::outside, 1 << 13, 0x80},
                    {rule::chain, 1 << 13, 0},
                    {rule::past, 1 << 11, 0},
                    {rule::strands, 1 << 13, 3},
                    {rule::repeat, 1 << 15, 0x4f},
                    {rule::star, 1 << 13, 0}}},
        // Short segments of every rule in turn, a few hundred times.
        shape_case{"every_rule_in_short_segments",
                   [] {
                     std::vector<segment> s;
                     for (int n = 0; n < 400; ++n) {
                       s.push_back({static_cast<rule>(n % shape::rule_count), 1 + n % 97,
                                    static_cast<uint8_t>(n * 37)});
                     }
                     return s;
                   }()}),
    [](const testing::TestParamInfo<shape_case>& p) { return std::string(p.param.name); });

// One chain grown at every other query and three grown in turn between, the first from node
// 1 and the others from node 2: the first, the flat path, outruns the other three, whose
// kept paths it overtakes in the query entries, so that their chunks move while the rows at
// their ends still read them.
TEST(chains, outrun_by_the_flat_path_keep_the_oracles_state) {
  constexpr int32_t Q = 100000;
  constexpr int order[] = {0, 1, 0, 2, 0, 3};
  int32_t tip[] = {1, 2, 2, 2};
  std::vector<int32_t> list;
  for (int32_t k = 0; k < Q; ++k) {
    int32_t& t = tip[order[k % std::size(order)]];
    list.push_back(t);
    t = 2 * k + 4;  // the query's first node
  }
  const internal::real_run r = internal::run_library(shape::text(list));
  EXPECT_EQ("", oracle::first_difference(r.state, oracle::run(Q, list)));
}

}  // namespace
