/*
 * Checks cgroup_limits() against a table of made-up control-group trees. For each row the test
 * writes the row's files under a new temporary folder, passes that folder as the root with the
 * row's text, and compares both limits with the expected ones. The machine's own control groups
 * therefore play no part.
 */
#include "host_limits.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <map>
#include <string>

#include "test_util.h"

namespace {

// Control-group files as the kernel shows them, under a folder a test writes.
TEST(CgroupLimits, SmallestOnTheWayUpFromEachGroup) {
  // Quotas round up to whole CPUs: 150000 in a period of 100000 is 1.5 and must give 2, and 250000
  // must give 3. The number 9223372036854771712 is below kUnlimited, so a plain minimum would
  // return it; the row that has it alone expects kUnlimited.
  const struct {
    const char* name;
    std::string self_cgroup;
    std::map<std::string, std::string> files;
    int cpus;
    std::uint64_t memory_bytes;
  } rows[] = {
      {"no groups", "", {}, INT_MAX, kUnlimited},
      {"v2 without limits",
       "0::/app\n",
       {{"app/cpu.max", "max 100000\n"}, {"app/memory.max", "max\n"}},
       INT_MAX,
       kUnlimited},
      {"v2 quota rounds up",
       "0::/app\n",
       {{"app/cpu.max", "150000 100000\n"}, {"app/memory.max", "1048576\n"}},
       2,
       1048576},
      {"v2 parent limits child",
       "0::/a/b\n",
       {{"a/cpu.max", "100000 100000\n"},
        {"a/b/cpu.max", "400000 100000\n"},
        {"a/memory.max", "5000\n"},
        {"a/b/memory.max", "max\n"}},
       1,
       5000},
      {"v2 limit at the root",
       "0::/a\n",
       {{"memory.max", "7000\n"}},
       INT_MAX,
       7000},
      {"v1 controllers in folders of their own",
       "4:memory:/x/y\n3:cpu,cpuacct:/x\n1:name=systemd:/\n",
       {{"cpu/x/cpu.cfs_quota_us", "250000\n"},
        {"cpu/x/cpu.cfs_period_us", "100000\n"},
        {"memory/x/memory.limit_in_bytes", "9000\n"},
        {"memory/x/y/memory.limit_in_bytes", "9223372036854771712\n"}},
       3,
       9000},
      {"v1 writes no limit as a huge number",
       "4:memory:/x\n",
       {{"memory/x/memory.limit_in_bytes", "9223372036854771712\n"}},
       INT_MAX,
       kUnlimited},
      {"v1 no quota",
       "3:cpu:/x\n",
       {{"cpu/x/cpu.cfs_quota_us", "-1\n"},
        {"cpu/x/cpu.cfs_period_us", "100000\n"}},
       INT_MAX,
       kUnlimited},
      {"both hierarchies: the smaller holds",
       "4:memory:/m\n0::/u\n",
       {{"memory/m/memory.limit_in_bytes", "8000\n"},
        {"u/memory.max", "6000\n"}},
       INT_MAX,
       6000},
      {"bad text sets nothing",
       "0::/a\nnonsense\n5::\n",
       {{"a/cpu.max", "fast\n"}, {"a/memory.max", "lots\n"}},
       INT_MAX,
       kUnlimited},
  };
  for (const auto& row : rows) {
    // A folder for each row keeps one row's files from limiting the next.
    TempDir root;
    for (const auto& [path, content] : row.files) {
      // A file directly under the root, such as memory.max, has the root as its parent;
      // create_directories accepts a folder that exists.
      std::filesystem::create_directories(
          std::filesystem::path(root / path).parent_path());
      root.write(path, content);
    }
    const CgroupLimits limits = cgroup_limits(row.self_cgroup, root.path());
    EXPECT_EQ(limits.cpus, row.cpus) << row.name;
    EXPECT_EQ(limits.memory_bytes, row.memory_bytes) << row.name;
  }
}

}  // namespace
