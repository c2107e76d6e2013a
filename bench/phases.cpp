// ancestry-phases: micro-benchmarks of the phases of a run, to see where the time goes.
//
// Each benchmark takes the workload kind (0 random, 1 chain, 2 star, 3 outside, 4 mixed,
// 5 deep, 6 recent, 7 broom, 8 braid, 9 strands) and the count Q. "read" parses the input
// text with the program's reader, "grow" creates the stores and applies every query,
// "table" allocates a table and writes each byte once as the floor does, "fill" allocates
// and fills the table without the trace, "fill_mapped" fills one table allocated and mapped
// beforehand again and again (the fill's own work, without the cost of fresh memory), and
// "fill_trace" fills with the trace written to /dev/null: its difference from "fill" is
// the trace's cost, which "trace" measures alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ancestors.h"
#include "input.h"
#include "run.h"
#include "trace.h"
#include "tree.h"
#include "workload.h"

namespace {

namespace internal {

// Returns the query vertices of (kind, Q), generated once and kept for later calls.
const ancestry::query_list& queries(int64_t how, int32_t Q) {
  static std::map<std::pair<int64_t, int32_t>, ancestry::query_list> cache;
  auto [it, fresh] = cache.try_emplace({how, Q});
  if (fresh) {
    workload::rng g{workload::default_seed};
    it->second.reserve(static_cast<size_t>(Q));
    for (int32_t k = 0; k < Q; ++k) {
      it->second.push_back(workload::vertex(static_cast<workload::kind>(how), g, k, Q));
    }
  }
  return it->second;
}

// Returns a descriptor of an unlinked file holding the input text of (kind, Q).
int input_file(int64_t how, int32_t Q) {
  std::string text = std::to_string(Q) + "\n";
  char number[16];
  for (int32_t v : queries(how, Q)) {
    char* end = std::to_chars(number, number + sizeof number, v).ptr;
    *end++ = '\n';
    text.append(number, end);
  }
  std::FILE* f = std::tmpfile();
  if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() ||
      std::fflush(f) != 0) {
    throw std::runtime_error("cannot write a temporary input file");
  }
  return ::dup(::fileno(f));  // the FILE is dropped; the descriptor keeps the file
}

// The stores after the growth, and the entries it wrote the depths in, for one fill.
struct grown {
  ancestry::tree_stores t;
  ancestry::query_entries entries;
};

// Returns the stores after the growth over the queries of (kind, Q), and its entries.
grown grow_tree(int64_t how, int32_t Q) {
  grown g{ancestry::load_initial(), ancestry::make_query_entries(Q)};
  ancestry::grow(g.t, queries(how, Q), ancestry::query_depths(g.entries));
  return g;
}

// Names the benchmark's run by its workload kind.
void label(benchmark::State& state) {
  state.SetLabel(std::string(workload::kinds[state.range(0)].first));
}

}  // namespace internal

// Reading: the count and Q vertices into a list, with the program's reader.
void read_phase(benchmark::State& state) {
  const auto Q = static_cast<int32_t>(state.range(1));
  const int fd = internal::input_file(state.range(0), Q);
  for (auto _ : state) {
    ::lseek(fd, 0, SEEK_SET);
    ancestry::input in = ancestry::make_input(fd);
    int32_t count = 0, X = 0;
    ancestry::read_int(in, count);
    std::vector<int32_t> Qs;
    Qs.reserve(static_cast<size_t>(count));
    while (Qs.size() < static_cast<size_t>(count) && ancestry::read_int(in, X)) Qs.push_back(X);
    benchmark::DoNotOptimize(Qs.data());
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations() * Q);
  internal::label(state);
}

// Growth: creating the stores and applying every query.
void grow_phase(benchmark::State& state) {
  const auto Q = static_cast<int32_t>(state.range(1));
  const ancestry::query_list& Qs = internal::queries(state.range(0), Q);
  for (auto _ : state) {
    ancestry::tree_stores t = ancestry::load_initial();
    ancestry::query_entries entries = ancestry::make_query_entries(Q);
    ancestry::grow(t, Qs, ancestry::query_depths(entries));
    benchmark::DoNotOptimize(entries.entry.get());
  }
  state.SetItemsProcessed(state.iterations() * Q);
  internal::label(state);
}

// The floor's table: one allocation, each row written once with streaming stores.
void table_phase(benchmark::State& state) {
  const auto Q = static_cast<int32_t>(state.range(1));
  const int64_t rows = ancestry::table_rows(Q);
  alignas(16) const int32_t zeros[ancestry::levels] = {};
  for (auto _ : state) {
    ancestry::table anc = ancestry::make_table(rows);
    for (int64_t r = 0; r < rows; ++r) {
      ancestry::stream_copy(anc.entry.get() + ancestry::levels * r, zeros, sizeof zeros / 16);
    }
    ancestry::stream_fence();
    benchmark::DoNotOptimize(anc.entry.get());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

// The table: allocating it and filling every row from the grown stores, with or
// without the trace (to /dev/null).
void fill(benchmark::State& state, bool with_trace) {
  const auto Q = static_cast<int32_t>(state.range(1));
  const int null_fd = ::open("/dev/null", O_WRONLY);
  const int64_t rows = ancestry::table_rows(Q);
  for (auto _ : state) {
    state.PauseTiming();  // the fill takes the growth's query entries, so each fill grows anew
    internal::grown g = internal::grow_tree(state.range(0), Q);
    state.ResumeTiming();
    ancestry::trace_writer out = ancestry::make_trace_writer(null_fd);
    ancestry::table anc = ancestry::make_table(rows);
    ancestry::fill_and_trace(anc, g.t, std::move(g.entries), with_trace ? &out : nullptr);
    if (with_trace) ancestry::flush(out);
    benchmark::DoNotOptimize(anc.entry.get());
    benchmark::ClobberMemory();
  }
  ::close(null_fd);
  state.SetItemsProcessed(state.iterations() * rows);
  internal::label(state);
}

// Filling without the trace.
void fill_phase(benchmark::State& state) {
  fill(state, false);
}

// Filling one table, mapped beforehand, without the trace.
void fill_mapped_phase(benchmark::State& state) {
  const auto Q = static_cast<int32_t>(state.range(1));
  ancestry::table anc = ancestry::make_table(ancestry::table_rows(Q));
  for (auto _ : state) {
    state.PauseTiming();  // the fill takes the growth's query entries, so each fill grows anew
    internal::grown g = internal::grow_tree(state.range(0), Q);
    state.ResumeTiming();
    ancestry::fill_and_trace(anc, g.t, std::move(g.entries), nullptr);
    benchmark::DoNotOptimize(anc.entry.get());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * Q);
  internal::label(state);
}

// Filling with the trace.
void fill_trace_phase(benchmark::State& state) {
  fill(state, true);
}

// The trace alone: the lines of every row of a table of count Q, written to /dev/null.
void trace_phase(benchmark::State& state) {
  const auto Q = static_cast<int32_t>(state.range(1));
  const int null_fd = ::open("/dev/null", O_WRONLY);
  const int64_t rows = ancestry::table_rows(Q);
  for (auto _ : state) {
    ancestry::trace_writer out = ancestry::make_trace_writer(null_fd);
    ancestry::trace_rows(out, rows - 1);
    ancestry::flush(out);
  }
  ::close(null_fd);
  state.SetItemsProcessed(state.iterations() * rows);
}

}  // namespace

BENCHMARK(read_phase)->ArgsProduct({{0, 3}, {1000000}})->Unit(benchmark::kMillisecond);
BENCHMARK(grow_phase)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1000000}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(table_phase)->Args({0, 1000000})->Unit(benchmark::kMillisecond);
BENCHMARK(fill_phase)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1000000}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(fill_mapped_phase)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1000000, 10000000}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(fill_trace_phase)->ArgsProduct({{0, 1}, {1000000}})->Unit(benchmark::kMillisecond);
BENCHMARK(trace_phase)->Args({0, 1000000})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
