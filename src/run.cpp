#include "run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "input.h"

namespace ancestry {

namespace internal {

inline constexpr uint64_t mib = uint64_t{1} << 20;

// This program's own memory beside what its modules allocate, as built with glibc and
// libstdc++ on x86-64 (measured there at 2.3, 5.7 and 0.5 MiB, rounded up): the resident
// pages of its code, libraries, stack and heap, their address space, and of that the
// private writable part.
inline constexpr uint64_t own_resident = 3 * mib;
inline constexpr uint64_t own_address_space = 7 * mib;
inline constexpr uint64_t own_data = 1 * mib;

int fail(const run_options& options, const char* what, int error) {
  std::fprintf(stderr, "%s: %s: %s\n", options.program, what, std::strerror(error));
  return 1;
}

int fail_memory(int32_t Q, const run_options& options, uint64_t bytes, const char* why) {
  std::fprintf(stderr, "%s: count %d needs %llu MiB of memory, %s\n", options.program, Q,
               static_cast<unsigned long long>((bytes + mib - 1) / mib), why);
  return 1;
}

// Returns the need that a message about memory names: the first of the address-space, data
// and resident needs that is over its limit, else the first whose limit is set.
uint64_t named_need(const memory_need& need, const memory_need& limit) {
  if (need.address_space > limit.address_space) return need.address_space;
  if (need.data > limit.data) return need.data;
  if (need.resident > limit.resident) return need.resident;
  if (limit.address_space != os::no_limit) return need.address_space;
  return limit.data != os::no_limit ? need.data : need.resident;
}

// Checks the count just read from in: that the input could be read, that the table's row
// count fits, and that the run's memory can be had. Returns 0 to go on, or 1 after a
// message, the input released.
int check_count(input& in, int32_t Q, const run_options& options) {
  if (in.error != 0) return fail(options, "cannot read standard input", in.error);
  if (Q > max_count) {
    release(in);
    std::fprintf(stderr, "%s: count %d is too large; the largest accepted count is %d\n",
                 options.program, Q, max_count);
    return 1;
  }
  const memory_need need = bytes_needed(Q, options);
  const memory_need limit = os::memory_available();
  if (need.resident > limit.resident || need.address_space > limit.address_space ||
      need.data > limit.data) {
    release(in);
    return fail_memory(Q, options, named_need(need, limit), "more than this process can have");
  }
  return 0;
}

// Reads the Q query vertices of s from in into s.Qs, then releases the input. Once the
// input has ended or failed no read stores a value, so the last one stored repeats. Returns
// 0, or 1 after a message where the input could not be read.
int read_vertices(input& in, run_state& s, const run_options& options) {
  const auto count = static_cast<size_t>(std::max(s.Q, 0));
  s.Qs.reserve(count);
  while (s.Qs.size() < count && read_int(in, s.X)) s.Qs.push_back(s.X);
  release(in);
  if (in.error != 0) return fail(options, "cannot read standard input", in.error);
  s.Qs.resize(count, s.X);
  return 0;
}

// Applies every query of s.Qs to s.stores, the depths of their nodes going to s.entries.
void grow_tree(run_state& s) {
  s.entries = make_query_entries(static_cast<int32_t>(s.Qs.size()));
  grow(s.stores, s.Qs, query_depths(s.entries));
}

// Allocates the table of s and fills it, writing the trace to out_fd (none when out_fd <
// 0). Returns 0, or 1 after a message where the trace could not be written.
int fill_table(run_state& s, int out_fd, const run_options& options) {
  s.anc = make_table(table_rows(s.Q));
  if (out_fd < 0) {
    fill_and_trace(s.anc, s.stores, std::move(s.entries), nullptr);
    return 0;
  }
  trace_writer out = make_trace_writer(out_fd);
  fill_and_trace(s.anc, s.stores, std::move(s.entries), &out);
  if (!flush(out)) return fail(options, "cannot write standard output", out.out.error);
  return 0;
}

}  // namespace internal

memory_need bytes_needed(int32_t Q, const run_options& options, const os::page_sizes& p) {
  const uint64_t count = Q > 0 ? static_cast<uint64_t>(Q) : 0;
  const uint64_t table = table_bytes(table_rows(Q));
  const uint64_t list = query_list_bytes(Q);  // an empty list allocates no block
  const uint64_t entries = query_entries_bytes(Q);
  // Kept to the end: the table, the query list and the reader's buffer.
  const uint64_t kept_resident = os::block_resident(table, p) +
                                 (count > 0 ? os::block_resident(list, p) : 0) +
                                 default_input_capacity;
  const uint64_t kept_mapped = os::block_mapped(table, p) +
                               (count > 0 ? os::block_mapped(list, p) : 0) + default_input_capacity;
  // While the fill runs: the fill's buffers (whole pages, a page more each) and the trace
  // writer's buffer beside the query entries.
  const uint64_t buffers = fill_buffer_bytes(Q) + 5 * p.small + default_output_capacity;
  const uint64_t buffers_resident =
      fill_buffer_resident(Q, p.small) + 5 * p.small + default_output_capacity;
  // Once the fill has given back the query entries and its buffer: what options add.
  const uint64_t block = count * options.block_bytes_per_query;
  const uint64_t after_resident =
      (block > 0 ? os::block_resident(block, p) : 0) + options.bytes_fixed;
  const uint64_t after_mapped = (block > 0 ? os::block_mapped(block, p) : 0) + options.bytes_fixed;
  const uint64_t resident =
      kept_resident + std::max(os::block_resident(entries, p) + buffers_resident, after_resident);
  const uint64_t mapped =
      kept_mapped + std::max(os::block_mapped(entries, p) + buffers, after_mapped);
  return {internal::own_resident + resident, internal::own_address_space + mapped,
          internal::own_data + mapped};
}

int fail_allocation(int32_t Q, const run_options& options) {
  // The limits that do not change as the run allocates; and nothing is allocated here,
  // where memory has run out.
  return internal::fail_memory(Q, options,
                               internal::named_need(bytes_needed(Q, options), os::memory_limits()),
                               "and an allocation failed");
}

void fill_and_trace(table& anc, const tree_stores& t, query_entries entries, trace_writer* trace) {
  fill_state fill = start_fill(anc, t, std::move(entries));
  if (trace) trace_rows(*trace, std::max<int64_t>(fill.filled - 1, 0));  // rows from 1
  while (!trace || trace->out.error == 0) {
    const int64_t rows = fill_next(fill);
    if (rows == 0) return;
    if (trace) trace_rows(*trace, rows);
  }
}

int run(run_state& s, int in_fd, int out_fd, const run_options& options) {
  bool counted = false;  // a message about memory names the count once it is known
  input in;              // outside the try: a run that ends early gives back the unread input
  try {
    in = make_input(in_fd);
    read_int(in, s.Q);
    counted = true;
    if (const int status = internal::check_count(in, s.Q, options); status != 0) return status;
    s.stores = load_initial();
    if (const int status = internal::read_vertices(in, s, options); status != 0) return status;
    internal::grow_tree(s);
    return internal::fill_table(s, out_fd, options);
  } catch (const std::bad_alloc&) {
    release(in);
    if (!counted) {
      std::fprintf(stderr, "%s: out of memory before the count was read\n", options.program);
      return 1;
    }
    return fail_allocation(s.Q, options);
  }
}

}  // namespace ancestry
