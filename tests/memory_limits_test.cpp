// memory_limit_under on fixture trees: proc/self/cgroup, proc/self/mountinfo,
// proc/meminfo and cgroup files written into a temporary directory, laid out as on
// cgroup v2, v1, hybrid and container systems, with missing and malformed files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "system/linux_limits.h"

namespace {
namespace internal {

constexpr uint64_t mib = uint64_t{1} << 20;
constexpr uint64_t gib = uint64_t{1} << 30;

// A file of the fixture: its path under the root and its text.
using file = std::pair<std::string, std::string>;

struct limit_case {
  const char* name;
  std::vector<file> files;
  uint64_t want;
};
void PrintTo(const limit_case& c, std::ostream* os) {
  *os << c.name;
}

// Returns a case's name, for the name of its test.
std::string case_name(const ::testing::TestParamInfo<limit_case>& param) {
  return param.param.name;
}

// Writes files under a new temporary directory and returns its path.
std::string make_tree(const std::vector<file>& files) {
  char pattern[] = "/tmp/ancestry-limits-XXXXXX";
  const char* const root = ::mkdtemp(pattern);
  if (root == nullptr) return "";
  for (const auto& [path, text] : files) {
    const std::filesystem::path full = std::filesystem::path(root) / path;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << text;
  }
  return root;
}

// Returns a meminfo of MemAvailable `available` and SwapFree `swap_free` bytes, with
// SwapTotal `swap_total` and the other fields a kernel writes around them.
file meminfo(uint64_t available, uint64_t swap_free, uint64_t swap_total) {
  const auto kb = [](uint64_t bytes) { return std::to_string(bytes >> 10) + " kB\n"; };
  return {"proc/meminfo", "MemTotal:       " + kb(64 * gib) + "MemFree:        " + kb(60 * gib) +
                              "MemAvailable:   " + kb(available) + "Buffers:        " + kb(mib) +
                              "SwapCached:     " + kb(0) + "SwapTotal:      " + kb(swap_total) +
                              "SwapFree:       " + kb(swap_free) + "HugePages_Total:       0\n"};
}

// The mountinfo line of a cgroup2 mount with the given root and mount point.
std::string v2_mount(const std::string& root, const std::string& point) {
  return "35 24 0:30 " + root + " " + point +
         " rw,nosuid,nodev,noexec,relatime shared:9 - cgroup2 cgroup2 rw,nsdelegate\n";
}

// The mountinfo line of a cgroup v1 mount with the given root, mount point and
// controllers.
std::string v1_mount(const std::string& root, const std::string& point,
                     const std::string& controllers) {
  return "40 32 0:36 " + root + " " + point + " rw,nosuid,nodev,noexec,relatime shared:17 - " +
         "cgroup cgroup rw," + controllers + "\n";
}

// Mounts that every mountinfo has, which must be passed over.
const std::string other_mounts =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
    "23 22 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
    "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n";

const std::string v1_unlimited = "9223372036854771712\n";

std::string bytes(uint64_t n) {
  return std::to_string(n) + "\n";
}

// A cgroup v2 system: the process in /user.slice/app, the mount at /sys/fs/cgroup.
std::vector<file> v2(const std::string& leaf, const std::string& parent,
                     const std::string& leaf_swap = "max\n") {
  return {{"proc/self/cgroup", "0::/user.slice/app\n"},
          {"proc/self/mountinfo", other_mounts + v2_mount("/", "/sys/fs/cgroup")},
          meminfo(40 * gib, 0, 0),
          {"sys/fs/cgroup/user.slice/app/memory.max", leaf},
          {"sys/fs/cgroup/user.slice/app/memory.swap.max", leaf_swap},
          {"sys/fs/cgroup/user.slice/memory.max", parent},
          {"sys/fs/cgroup/user.slice/memory.swap.max", "max\n"}};
}

// A cgroup v1 system: the memory controller's cgroup /docker/c1, mounted at
// /sys/fs/cgroup/memory; memsw is left out where empty.
std::vector<file> v1(const std::string& leaf, const std::string& leaf_memsw, uint64_t swap) {
  std::vector<file> files = {
      {"proc/self/cgroup",
       "12:pids:/docker/c1\n5:memory:/docker/c1\n4:cpu,cpuacct:/docker/c1\n"
       "1:name=systemd:/docker/c1\n"},
      {"proc/self/mountinfo", other_mounts +
                                  v1_mount("/", "/sys/fs/cgroup/cpu,cpuacct", "cpu,cpuacct") +
                                  v1_mount("/", "/sys/fs/cgroup/memory", "memory")},
      meminfo(40 * gib, swap, swap),
      {"sys/fs/cgroup/memory/docker/c1/memory.limit_in_bytes", leaf},
      {"sys/fs/cgroup/memory/docker/memory.limit_in_bytes", v1_unlimited},
      {"sys/fs/cgroup/memory/memory.limit_in_bytes", v1_unlimited},
      // A limit of another controller's hierarchy, which must not count.
      {"sys/fs/cgroup/cpu,cpuacct/docker/c1/memory.limit_in_bytes", bytes(mib)}};
  if (!leaf_memsw.empty()) {
    files.push_back({"sys/fs/cgroup/memory/docker/c1/memory.memsw.limit_in_bytes", leaf_memsw});
  }
  return files;
}

// Returns files with the one at path replaced by text, or without it when text is null.
std::vector<file> with(std::vector<file> files, const std::string& path, const char* text) {
  std::erase_if(files, [&](const file& f) { return f.first == path; });
  if (text != nullptr) files.push_back({path, text});
  return files;
}

// Returns files with f in place of the file at its path.
std::vector<file> with(std::vector<file> files, const file& f) {
  return with(std::move(files), f.first, f.second.c_str());
}

// Returns files with the usage files and memory.stat of the cgroup directory dir (under the
// root) added: usage in usage_name, and a memory.stat whose reclaimable field, named
// stat_name, holds reclaimable, among other fields a kernel writes (an empty stat_name
// leaves memory.stat out).
std::vector<file> using_memory(std::vector<file> files, const std::string& dir,
                               const std::string& usage_name, uint64_t usage,
                               const std::string& stat_name = "", uint64_t reclaimable = 0) {
  files = with(std::move(files), dir + "/" + usage_name, bytes(usage).c_str());
  if (!stat_name.empty()) {
    files = with(std::move(files), dir + "/memory.stat",
                 ("anon 5000000\nfile 9000000\nactive_anon 123\n" + stat_name + " " +
                  std::to_string(reclaimable) + "\nunevictable 0\n")
                     .c_str());
  }
  return files;
}

// A field of memory.stat: its name and its value.
using stat_line = std::pair<const char*, uint64_t>;

// Returns files with the usage file usage_name of the cgroup directory dir (under the root)
// holding usage, and its memory.stat holding the lines of stat.
std::vector<file> using_memory(std::vector<file> files, const std::string& dir,
                               const std::string& usage_name, uint64_t usage,
                               const std::vector<stat_line>& stat) {
  std::string text;
  for (const auto& [name, value] : stat)
    text += std::string(name) + " " + std::to_string(value) + "\n";
  return with(with(std::move(files), dir + "/" + usage_name, bytes(usage).c_str()),
              dir + "/memory.stat", text.c_str());
}

// The cgroups of v2() and v1(): the leaf and its parent.
const std::string v2_app = "sys/fs/cgroup/user.slice/app";
const std::string v2_slice = "sys/fs/cgroup/user.slice";
const std::string v1_c1 = "sys/fs/cgroup/memory/docker/c1";
const std::string v1_docker = "sys/fs/cgroup/memory/docker";

// A v1 cgroup of 512 MiB and memsw `memsw` beside 1 GiB of swap, using 400 MiB of memory
// and 600 MiB of memory and swap, 32 MiB of it inactive file pages.
std::vector<file> v1_busy(const std::string& memsw) {
  return using_memory(using_memory(v1(bytes(512 * mib), memsw, gib), v1_c1, "memory.usage_in_bytes",
                                   400 * mib, "total_inactive_file", 32 * mib),
                      v1_c1, "memory.memsw.usage_in_bytes", 600 * mib, "total_inactive_file",
                      32 * mib);
}

constexpr uint64_t no_memory_limit = ancestry::os::no_limit;

std::vector<limit_case> cases() {
  const std::string app = "sys/fs/cgroup/user.slice/app/memory.max";
  return {
      // cgroup v2: the least of the cgroup's and its ancestors' memory.max wins.
      {"v2_limit_at_the_leaf", v2(bytes(gib), bytes(4 * gib)), gib},
      {"v2_limit_at_an_ancestor", v2(bytes(3 * gib), bytes(2 * gib)), 2 * gib},
      {"v2_limit_only_at_an_ancestor", v2("max\n", bytes(2 * gib)), 2 * gib},
      {"v2_max_everywhere", v2("max\n", "max\n"), 40 * gib},
      {"v2_zero", v2("0\n", "max\n"), 0},
      {"v2_huge_value", v2(bytes(uint64_t{1} << 62), "max\n"), 40 * gib},
      {"v2_huge_value_alone", with(v2(bytes(uint64_t{1} << 62), "max\n"), "proc/meminfo", nullptr),
       no_memory_limit},
      {"v2_below_the_huge_value",
       with(v2(bytes((uint64_t{1} << 62) - 1), "max\n"), "proc/meminfo", nullptr),
       (uint64_t{1} << 62) - 1},
      // Swap adds the lesser of memory.swap.max and the machine's swap.
      {"v2_swap_below_the_machines",
       with(v2(bytes(gib), "max\n", bytes(256 * mib)), meminfo(40 * gib, 0, 2 * gib)),
       gib + 256 * mib},
      {"v2_swap_above_the_machines",
       with(v2(bytes(gib), "max\n", bytes(8 * gib)), meminfo(40 * gib, 0, 2 * gib)), 3 * gib},
      {"v2_no_swap_at_an_ancestor",
       with(with(v2(bytes(gib), "max\n"), "sys/fs/cgroup/user.slice/memory.swap.max", "0\n"),
            meminfo(40 * gib, 0, 2 * gib)),
       gib},
      {"v2_no_swap_file",
       with(with(v2(bytes(gib), "max\n"), "sys/fs/cgroup/user.slice/app/memory.swap.max", nullptr),
            meminfo(40 * gib, 0, 2 * gib)),
       3 * gib},
      // The room a cgroup leaves: its limit less its usage, less the inactive file pages
      // that it can reclaim; the least room up the tree wins.
      {"v2_room_at_the_leaf",
       using_memory(v2(bytes(gib), "max\n"), v2_app, "memory.current", 600 * mib, "inactive_file",
                    100 * mib),
       gib - 500 * mib},
      {"v2_little_room_in_the_parent_of_a_child_with_much",
       using_memory(using_memory(v2(bytes(4 * gib), bytes(2 * gib)), v2_app, "memory.current",
                                 100 * mib, "inactive_file", 0),
                    v2_slice, "memory.current", 1900 * mib, "inactive_file", 0),
       2 * gib - 1900 * mib},
      {"v2_little_room_in_a_child_of_a_parent_with_much",
       using_memory(using_memory(v2(bytes(gib), bytes(8 * gib)), v2_app, "memory.current",
                                 1000 * mib, "inactive_file", 24 * mib),
                    v2_slice, "memory.current", 2 * gib),
       48 * mib},
      // Clean file pages are reclaimable, active and inactive alike; dirty pages, pages
      // under writeback and unevictable ones are not.
      {"v2_active_file_only",
       using_memory(v2(bytes(400 * mib), "max\n"), v2_app, "memory.current", 360 * mib,
                    {{"anon", 10 * mib},
                     {"file", 350 * mib},
                     {"active_file", 350 * mib},
                     {"inactive_file", 0},
                     {"file_dirty", 0},
                     {"file_writeback", 0}}),
       390 * mib},
      {"v2_active_and_inactive_file",
       using_memory(v2(bytes(gib), "max\n"), v2_app, "memory.current", 600 * mib,
                    {{"active_file", 200 * mib}, {"inactive_file", 100 * mib}}),
       gib - 300 * mib},
      {"v2_dirty_writeback_and_unevictable_left_out",
       using_memory(v2(bytes(gib), "max\n"), v2_app, "memory.current", 600 * mib,
                    {{"active_file", 200 * mib},
                     {"inactive_file", 100 * mib},
                     {"unevictable", 30 * mib},
                     {"file_dirty", 40 * mib},
                     {"file_writeback", 20 * mib},
                     {"total_dirty", 300 * mib}}),
       gib - 360 * mib},
      {"v2_dirty_and_writeback_above_the_file_pages",
       using_memory(v2(bytes(gib), "max\n"), v2_app, "memory.current", 600 * mib,
                    {{"active_file", 10 * mib},
                     {"inactive_file", 5 * mib},
                     {"file_dirty", 12 * mib},
                     {"file_writeback", 8 * mib}}),
       gib - 600 * mib},
      // The cache of a sibling counts in the parent's usage and its memory.stat alike.
      {"v2_parent_limit_with_the_cache_in_a_sibling",
       using_memory(using_memory(v2("max\n", bytes(400 * mib)), v2_app, "memory.current", 10 * mib,
                                 {{"active_file", 0}, {"inactive_file", 0}}),
                    v2_slice, "memory.current", 370 * mib,
                    {{"active_file", 340 * mib}, {"inactive_file", 10 * mib}}),
       380 * mib},
      {"v2_usage_above_the_limit",
       using_memory(v2(bytes(gib), "max\n"), v2_app, "memory.current", 2 * gib), 0},
      {"v2_reclaimable_above_the_usage",
       using_memory(v2(bytes(gib), "max\n"), v2_app, "memory.current", 10 * mib, "inactive_file",
                    20 * mib),
       gib},
      {"v2_usage_without_memory_stat",
       using_memory(v2(bytes(gib), "max\n"), v2_app, "memory.current", 300 * mib), gib - 300 * mib},
      {"v2_memory_stat_without_inactive_file",
       using_memory(v2(bytes(gib), "max\n"), v2_app, "memory.current", 300 * mib, "inactive_anon",
                    200 * mib),
       gib - 300 * mib},
      {"v2_usage_malformed", with(v2(bytes(gib), "max\n"), v2_app + "/memory.current", "300M\n"),
       gib},
      {"v2_usage_where_no_limit_is_set",
       using_memory(v2("max\n", "max\n"), v2_app, "memory.current", 39 * gib), 40 * gib},
      {"v2_swap_room",
       using_memory(with(v2(bytes(gib), "max\n", bytes(gib)), meminfo(40 * gib, 0, 2 * gib)),
                    v2_app, "memory.swap.current", 768 * mib),
       gib + 256 * mib},
      {"v2_swap_in_use_and_memory_in_use",
       using_memory(
           using_memory(with(v2(bytes(gib), "max\n", bytes(gib)), meminfo(40 * gib, 0, 2 * gib)),
                        v2_app, "memory.swap.current", 900 * mib),
           v2_app, "memory.current", 700 * mib, "inactive_file", 100 * mib),
       (gib - 600 * mib) + (gib - 900 * mib)},
      {"v1_room",
       with(using_memory(v1(bytes(512 * mib), "", 0), v1_c1, "memory.usage_in_bytes", 300 * mib,
                         "total_inactive_file", 44 * mib),
            // the cgroup's own inactive file pages, without its children's: not the field read
            v1_c1 + "/memory.stat", "inactive_file 300000000\ntotal_inactive_file 46137344\n"),
       256 * mib},
      // v1 reads the total_ fields, which count the cgroup's descendants; its own fields
      // (0 here: the pages are its children's) are decoys.
      {"v1_active_file_only",
       using_memory(v1(bytes(400 * mib), "", 0), v1_c1, "memory.usage_in_bytes", 360 * mib,
                    {{"active_file", 0},
                     {"inactive_file", 0},
                     {"dirty", 100 * mib},
                     {"total_cache", 350 * mib},
                     {"total_inactive_file", 0},
                     {"total_active_file", 350 * mib},
                     {"total_dirty", 0},
                     {"total_writeback", 0}}),
       390 * mib},
      {"v1_dirty_writeback_and_unevictable_left_out",
       using_memory(v1(bytes(400 * mib), "", 0), v1_c1, "memory.usage_in_bytes", 360 * mib,
                    {{"writeback", 0},
                     {"total_dirty", 30 * mib},
                     {"total_writeback", 10 * mib},
                     {"total_inactive_file", 50 * mib},
                     {"total_active_file", 300 * mib},
                     {"total_unevictable", 20 * mib}}),
       350 * mib},
      {"v1_memsw_with_active_file",
       using_memory(
           using_memory(v1(bytes(512 * mib), bytes(512 * mib), gib), v1_c1, "memory.usage_in_bytes",
                        360 * mib, {{"total_active_file", 350 * mib}}),
           v1_c1, "memory.memsw.usage_in_bytes", 360 * mib, {{"total_active_file", 350 * mib}}),
       502 * mib},
      {"v1_parent_limit_with_the_cache_in_a_sibling",
       using_memory(
           using_memory(with(v1(v1_unlimited, "", 0), v1_docker + "/memory.limit_in_bytes",
                             bytes(400 * mib).c_str()),
                        v1_c1, "memory.usage_in_bytes", 10 * mib, {{"total_active_file", 0}}),
           v1_docker, "memory.usage_in_bytes", 370 * mib,
           {{"active_file", 0},
            {"total_active_file", 340 * mib},
            {"total_inactive_file", 10 * mib}}),
       380 * mib},
      {"v1_room_at_an_ancestor",
       using_memory(
           with(v1(v1_unlimited, "", 0), v1_docker + "/memory.limit_in_bytes", bytes(gib).c_str()),
           v1_docker, "memory.usage_in_bytes", 900 * mib, "total_inactive_file", 0),
       124 * mib},
      // 512 MiB of memory (144 MiB of room) and 1 GiB of swap, or memsw less.
      {"v1_memsw_room_below_memory_room_plus_swap", v1_busy(bytes(768 * mib)), 200 * mib},
      {"v1_memory_room_plus_swap_below_memsw_room", v1_busy(bytes(4 * gib)), 144 * mib + gib},
      // cgroup v1: memory.limit_in_bytes plus swap, or memsw where that is less.
      {"v1_limit", v1(bytes(512 * mib), "", 0), 512 * mib},
      {"v1_limit_plus_swap", v1(bytes(512 * mib), "", gib), 512 * mib + gib},
      {"v1_memsw_below_limit_plus_swap", v1(bytes(512 * mib), bytes(768 * mib), gib), 768 * mib},
      {"v1_memsw_above_limit_plus_swap", v1(bytes(512 * mib), bytes(4 * gib), gib),
       512 * mib + gib},
      {"v1_unlimited", v1(v1_unlimited, v1_unlimited, 0), 40 * gib},
      {"v1_unlimited_alone", with(v1(v1_unlimited, v1_unlimited, 0), "proc/meminfo", nullptr),
       no_memory_limit},
      {"v1_limit_at_an_ancestor",
       with(v1(v1_unlimited, "", 0), "sys/fs/cgroup/memory/docker/memory.limit_in_bytes",
            "300000000\n"),
       300000000},
      // Hybrid: v1's memory controller beside a cgroup2 mount without one.
      {"hybrid",
       {{"proc/self/cgroup", "4:memory:/process_api/x\n1:cpu:/\n0::/\n"},
        {"proc/self/mountinfo", other_mounts + v1_mount("/", "/sys/fs/cgroup/memory", "memory") +
                                    v2_mount("/", "/sys/fs/cgroup/unified")},
        {"sys/fs/cgroup/memory/process_api/x/memory.limit_in_bytes", bytes(700 * mib)},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", v1_unlimited},
        {"sys/fs/cgroup/unified/cgroup.procs", "1\n"},
        meminfo(40 * gib, 0, 0)},
       700 * mib},
      {"hybrid_limits_on_both",
       {{"proc/self/cgroup", "4:memory:/a\n0::/b\n"},
        {"proc/self/mountinfo", v1_mount("/", "/sys/fs/cgroup/memory", "memory") +
                                    v2_mount("/", "/sys/fs/cgroup/unified")},
        {"sys/fs/cgroup/memory/a/memory.limit_in_bytes", bytes(700 * mib)},
        {"sys/fs/cgroup/unified/b/memory.max", bytes(600 * mib)}},
       600 * mib},
      // A container: the mount's root is the container's own cgroup, so the cgroup's
      // files lie at the mount point. The same path below the mount point is a decoy.
      {"v2_container_mount_root",
       {{"proc/self/cgroup", "0::/kubepods/pod1/c1\n"},
        {"proc/self/mountinfo", other_mounts + v2_mount("/kubepods/pod1", "/sys/fs/cgroup")},
        {"sys/fs/cgroup/c1/memory.max", bytes(300 * mib)},
        {"sys/fs/cgroup/memory.max", bytes(200 * mib)},
        {"sys/fs/cgroup/kubepods/pod1/c1/memory.max", bytes(100 * mib)},
        meminfo(40 * gib, 0, 0)},
       200 * mib},
      {"v1_container_mount_root",
       {{"proc/self/cgroup", "9:memory:/docker/abc\n"},
        {"proc/self/mountinfo", v1_mount("/docker/abc", "/sys/fs/cgroup/memory", "memory")},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", bytes(256 * mib)},
        {"sys/fs/cgroup/memory/docker/abc/memory.limit_in_bytes", bytes(mib)}},
       256 * mib},
      // A mount whose root is not an ancestor of the cgroup (nor a prefix of its name
      // at a component boundary) does not hold it; a later one does.
      {"mount_root_elsewhere",
       {{"proc/self/cgroup", "0::/ab/c\n"},
        {"proc/self/mountinfo",
         v2_mount("/a", "/mnt/a") + v2_mount("/other", "/mnt/other") + v2_mount("/ab", "/mnt/ab")},
        {"mnt/a/b/c/memory.max", bytes(mib)},
        {"mnt/a/memory.max", bytes(mib)},
        {"mnt/other/memory.max", bytes(mib)},
        {"mnt/ab/c/memory.max", bytes(5 * mib)}},
       5 * mib},
      // A bind mount of the cgroup itself, listed before the whole hierarchy (and after),
      // would hide the ancestors: the mount of the shortest root is read.
      {"v1_bind_mount_of_the_leaf_first",
       with(with(with(v1(v1_unlimited, "", 0), v1_docker + "/memory.limit_in_bytes",
                      bytes(100 * mib).c_str()),
                 "proc/self/mountinfo",
                 (other_mounts + v1_mount("/docker/c1", "/run/c1/memory", "memory") +
                  v1_mount("/", "/sys/fs/cgroup/memory", "memory"))
                     .c_str()),
            "run/c1/memory/memory.limit_in_bytes", v1_unlimited.c_str()),
       100 * mib},
      {"v2_bind_mount_of_the_leaf_first",
       with(with(v2("max\n", bytes(100 * mib)), "proc/self/mountinfo",
                 (other_mounts + v2_mount("/user.slice/app", "/run/app") +
                  v2_mount("/", "/sys/fs/cgroup") + v2_mount("/user.slice/app", "/run/app"))
                     .c_str()),
            "run/app/memory.max", "max\n"),
       100 * mib},
      {"no_mount_holds_the_cgroup",
       {{"proc/self/cgroup", "0::/x\n"},
        {"proc/self/mountinfo", v2_mount("/y", "/sys/fs/cgroup")},
        {"sys/fs/cgroup/memory.max", bytes(mib)},
        {"sys/fs/cgroup/x/memory.max", bytes(mib)},
        meminfo(40 * gib, 0, 0)},
       40 * gib},
      // Spaces in mountinfo paths are written \040, a backslash \134.
      {"escaped_mount_point_and_root",
       {{"proc/self/cgroup", "0::/my box/leaf\n"},
        {"proc/self/mountinfo", v2_mount("/my\\040box", "/cg\\040mount\\134x")},
        {"cg mount\\x/leaf/memory.max", bytes(123 * mib)}},
       123 * mib},
      // Missing and malformed files set no limit.
      {"nothing_at_all", {}, no_memory_limit},
      {"only_meminfo", {meminfo(3 * gib, gib, 2 * gib)}, 4 * gib},
      {"no_cgroup_file", with(v2(bytes(gib), "max\n"), "proc/self/cgroup", nullptr), 40 * gib},
      {"no_mountinfo", with(v2(bytes(gib), "max\n"), "proc/self/mountinfo", nullptr), 40 * gib},
      {"no_meminfo", with(v2(bytes(gib), "max\n"), "proc/meminfo", nullptr), gib},
      {"limit_file_missing", with(v2("", "max\n"), app, nullptr), 40 * gib},
      {"limit_empty", with(v2("", "max\n"), app, ""), 40 * gib},
      {"limit_with_a_unit", with(v2("", "max\n"), app, "1G\n"), 40 * gib},
      {"limit_negative", with(v2("", "max\n"), app, "-5\n"), 40 * gib},
      {"limit_with_trailing_text", with(v2("", "max\n"), app, "1024 max\n"), 40 * gib},
      {"limit_beyond_64_bits", with(v2("", "max\n"), app, "99999999999999999999999\n"), 40 * gib},
      {"limit_is_a_directory", with(with(v2("", "max\n"), app, nullptr), app + "/x", "1\n"),
       40 * gib},
      {"malformed_cgroup_lines",
       with(v2(bytes(gib), "max\n"), "proc/self/cgroup", "garbage\n0:\n0::\n0::relative\n"),
       40 * gib},
      {"malformed_mountinfo_lines",
       with(v2(bytes(gib), "max\n"), "proc/self/mountinfo",
            "35 24 0:30 / /sys/fs/cgroup - cgroup2\nshort line\n\n"),
       40 * gib},
      {"cgroup_line_without_newline",
       with(v2(bytes(gib), "max\n"), "proc/self/cgroup", "0::/user.slice/app"), gib},
      // MemAvailable plus SwapFree, where the kernel reports them.
      {"meminfo_with_swap_free", {meminfo(3 * gib, 512 * mib, gib)}, 3 * gib + 512 * mib},
      {"meminfo_without_swap",
       {{"proc/meminfo", "MemTotal: 8388608 kB\nMemAvailable: 4194304 kB\n"}},
       4 * gib},
      {"meminfo_without_mem_available",
       {{"proc/meminfo", "MemTotal: 8388608 kB\nMemFree: 4194304 kB\nSwapFree: 1024 kB\n"}},
       no_memory_limit},
      {"meminfo_malformed",
       {{"proc/meminfo", "MemAvailable: lots kB\nSwapFree: 1024\nSwapTotal 5 kB\n"}},
       no_memory_limit},
  };
}

}  // namespace internal

class memory_limit_under : public ::testing::TestWithParam<internal::limit_case> {};

TEST_P(memory_limit_under, takes_the_least_limit_of_the_fixture) {
  const internal::limit_case& c = GetParam();
  const std::string root = internal::make_tree(c.files);
  ASSERT_FALSE(root.empty()) << "no temporary directory";
  EXPECT_EQ(ancestry::os::memory_limit_under(root), c.want);
  EXPECT_EQ(ancestry::os::memory_limit_under(root + "/"), c.want);
  std::filesystem::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(fixtures, memory_limit_under, ::testing::ValuesIn(internal::cases()),
                         internal::case_name);

}  // namespace
