// The tool under the host's limits: the stack, the address space and a
// memory control group. Whatever the limits, the report is the library's own
// or the tool says it ran out of memory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "expected_report.h"
#include "host_limits.h"
#include "test_util.h"
#include "tool_runner.h"

namespace {

// Patterns that recurse deeply in the matcher on a chunk of 4094 bytes. The
// report must not depend on the stack limit of the user's shell.
struct DeepCase {
  const char* name;
  std::string pattern;
  std::string chunk;
  std::string out;
};

std::ostream& operator<<(std::ostream& os, const DeepCase& c) {
  return os << c.name;
}

std::string ab_chunk() {
  std::string chunk;
  while (chunk.size() < kMaxChunk) chunk += "ab";
  return chunk;
}

// A run of count empty groups per character: each adds a level.
std::string group_run(int count) {
  std::string pattern = "(?:a";
  for (int i = 0; i < count; ++i) pattern += "(?:|x)";
  return pattern + ")*$";
}

std::vector<DeepCase> deep_cases() {
  std::vector<DeepCase> cases = {
      {"StarredNestedGroups", "((((a|b))))*x", ab_chunk(), summary(1, 0)},
      {"StarredAlternation", "(.|\\n)*", ab_chunk(),
       block(1, 2, ab_chunk(), "0:4094") + "Substring 1 is 'b'\n" +
           summary(1, 1)},
      {"FiftyLevelsPerCharacter", nested_group(50), a4094,
       block(1, 1, a4094, "0:4094") + summary(1, 1)},
      // About 823,000 levels, which the library reaches with ample stack.
      {"TwoHundredLevelsPerCharacter", nested_group(200), a4094,
       block(1, 1, a4094, "0:4094") + summary(1, 1)},
  };
  if (!kPcre2) {
    // Needs more levels than the matcher's stack is allowed to hold.
    cases.push_back(
        {"BeyondRecursionLimit", group_run(600), a4094,
         block(1, kRecursionLimitError, a4094, "-1:-1") + summary(1, 1)});
  }
  return cases;
}

constexpr rlim_t kStackLimits[] = {rlim_t{1} << 20, rlim_t{8} << 20,
                                   RLIM_INFINITY};

class DeepRecursion
    : public testing::TestWithParam<std::tuple<DeepCase, rlim_t>> {};

TEST_P(DeepRecursion, ReportDoesNotDependOnStackLimit) {
  const auto& [c, stack_limit] = GetParam();
  TempDir dir;
  dir.write("log", c.chunk);
  ToolOptions options(LOGREGEX_BINARY, {"logregex", "log", c.pattern},
                      dir.path());
  options.limits[RLIMIT_STACK] = stack_limit;
  const ToolRun run = run_tool(options);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeepRecursion,
                         testing::Combine(testing::ValuesIn(deep_cases()),
                                          testing::ValuesIn(kStackLimits)),
                         [](const auto& info) {
                           const rlim_t limit = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param).name) +
                                  "_Stack" +
                                  (limit == RLIM_INFINITY
                                       ? "Unlimited"
                                       : std::to_string(limit >> 10) + "K");
                         });

// Under any address-space limit the tool that starts at all writes the whole
// report, or says it ran out of memory and exits 255: never a crash, never a
// report cut short with status 0.
TEST(AddressSpaceLimit, WholeReportOrOneMessage) {
  if (kSanitized) GTEST_SKIP() << "sanitizers need more address space";
  TempDir dir;
  // Large enough for the parallel scan.
  dir.write("log", boundary_log(false));
  const std::vector<std::string> argv = {"logregex", dir / "log",
                                         "(\\d+) (a)?(b)"};
  const std::string report = run_tool(ToolOptions(LOGREGEX_BINARY, argv)).out;
  std::vector<rlim_t> limits;
  for (rlim_t kib = 2048; kib < 16384; kib += 256) limits.push_back(kib);
  for (rlim_t kib = 16384; kib <= 600000; kib *= 1.5) limits.push_back(kib);
  int reports = 0;
  rlim_t tightest = 0;
  for (const rlim_t kib : limits) {
    ToolOptions options(LOGREGEX_BINARY, {"logregex"});
    options.limits[RLIMIT_AS] = kib << 10;
    if (run_tool(options).status != 0) continue;  // too little to start
    if (tightest == 0) tightest = kib;
    options.argv = argv;
    const ToolRun run = run_tool(options);
    if (run.status == 0) {
      ++reports;
      EXPECT_EQ(run.out, report) << kib << " KiB";
      EXPECT_EQ(run.err, "") << kib << " KiB";
    } else {
      EXPECT_EQ(run.err, "out of memory\n") << kib << " KiB";
      EXPECT_EQ(run.status, 255) << kib << " KiB";
    }
  }
  // The sweep starts where the tool cannot, so its first run has the least
  // memory any run can have; whether that still ends in a message depends on
  // the library's and the system's libraries' size.
  EXPECT_GT(tightest, limits.front()) << "no limit was too tight to start";
  EXPECT_GT(reports, 0);
}

// Wherever the tool starts at all, the README's example gets its report, and
// a line deeper than tight limits allow gets the block of the library's
// limit until the limit allows its match: never "out of memory", which the
// tool once said where the plain scan ran, counting no memory for what the
// process maps when it starts.
TEST(TightLimits, ExampleAndDeepLineRunWhereverTheToolStarts) {
  if (kSanitized) GTEST_SKIP() << "sanitizers need more address space";
  TempDir dir;
  dir.write("example", "alpha\nerror 42 here\nomega\n");
  const std::string deep_line = "x" + std::string(2500, 'a') + "y\n";
  dir.write("deep", deep_line);
  const std::string example_report = block(2, 2, "error 42 here\n", "0:8") +
                                     "Substring 1 is '42'\n" + summary(3, 1);
  const std::string deep_match = block(1, 3, deep_line, "0:2502") +
                                 "Substring 1 is 'a'\nSubstring 2 is 'a'\n" +
                                 summary(1, 1);
  const int limit_error = kPcre2 ? -63 : kRecursionLimitError;
  const std::string deep_limit =
      block(1, limit_error, deep_line, "-1:-1") + summary(1, 1);
  constexpr rlim_t kKiB = 1024;
  // Beyond what the usage text needs: a compiled pattern, an open file and
  // the smallest buffers, and in the address space the matcher's reserved
  // stack. PCRE2 takes its heap when it first matches, after the flush thread
  // has taken its stack, so it needs more data than that to be sure of it.
  const struct {
    int resource;
    rlim_t more_kib;
  } limits[] = {{RLIMIT_AS, 512},
                {RLIMIT_DATA, kPcre2 ? rlim_t{512} : rlim_t{128}}};
  for (const auto [resource, more_kib] : limits) {
    ToolOptions options(LOGREGEX_BINARY, {"logregex"}, dir.path());
    rlim_t lowest = 64;
    for (;; lowest += 32) {
      ASSERT_LT(lowest, 64 * kKiB) << "the tool never starts";
      options.limits[resource] = lowest * kKiB;
      if (run_tool(options).status == 0) break;
    }
    bool matched = false;
    for (rlim_t kib = lowest + more_kib; kib <= 64 * kKiB; kib += 1024) {
      options.limits[resource] = kib * kKiB;
      const std::string where =
          std::to_string(kib) + " KiB of " +
          (resource == RLIMIT_AS ? "address space" : "data");
      options.argv = {"logregex", "example", "error ([0-9]+)"};
      const ToolRun example = run_tool(options);
      EXPECT_EQ(example.out, example_report) << where;
      EXPECT_EQ(example.err, "") << where;
      EXPECT_EQ(example.status, 0) << where;
      options.argv = {"logregex", "deep", "x((a))*y"};
      const ToolRun deep = run_tool(options);
      // PCRE2's heap is only capped, never set aside, so where it cannot
      // grow to its limit the scan ends with the one message.
      if (kPcre2 && deep.status == 255) {
        EXPECT_EQ(deep.err, "out of memory\n") << where;
        continue;
      }
      EXPECT_EQ(deep.err, "") << where;
      EXPECT_EQ(deep.status, 0) << where;
      if (deep.out == deep_match) {
        matched = true;
      } else {
        EXPECT_FALSE(matched) << where << ": a larger limit matched";
        EXPECT_EQ(deep.out, deep_limit) << where;
      }
    }
    EXPECT_TRUE(matched) << "64 MiB never matched the deep line";
  }
}

// What the scan keeps does not grow with the log: wherever the data limit
// lets the example through, a log of many batches, each line a block, gets
// its whole report too. Blocks put lazily once asked for memory that the
// flush thread had taken by then, and such a log then ran out of memory
// just above where the example ran.
TEST(TightLimits, LogOfManyBatchesRunsWhereverTheExampleDoes) {
  if (kSanitized) GTEST_SKIP() << "sanitizers need more memory";
  TempDir dir;
  dir.write("example", "alpha\nerror 42 here\nomega\n");
  std::string log;
  for (int i = 0; log.size() < (std::size_t{600} << 10); ++i) {
    log +=
        "error " + std::to_string(i) + " in " + std::string(i % 97, 'x') + "\n";
  }
  dir.write("log", log);
  ToolOptions options(LOGREGEX_BINARY, {"logregex", "log", "error ([0-9]+)"},
                      dir.path());
  const ToolRun unlimited = run_tool(options);
  ASSERT_EQ(unlimited.status, 0);
  // PCRE2 takes its heap when it first matches, after the flush thread has
  // taken its stack, so the example itself may fail in places above where it
  // first runs: only the limits where it runs count.
  constexpr rlim_t kKiB = 1024;
  int compared = 0;
  for (rlim_t kib = 64; kib <= 1024 && compared < 32; kib += 8) {
    options.limits[RLIMIT_DATA] = kib * kKiB;
    options.argv = {"logregex", "example", "error ([0-9]+)"};
    if (run_tool(options).status != 0) continue;
    ++compared;
    options.argv = {"logregex", "log", "error ([0-9]+)"};
    const ToolRun run = run_tool(options);
    EXPECT_EQ(run.err, "") << kib << " KiB of data";
    EXPECT_EQ(run.status, 0) << kib << " KiB of data";
    EXPECT_TRUE(run.out == unlimited.out) << kib << " KiB of data";
  }
  EXPECT_EQ(compared, 32) << "the example ran under too few limits";
}

// A memory control group of its own below the test's, limited to
// limit_bytes; its path is empty where the system does not let the test
// make one.
class MemoryGroup {
 public:
  explicit MemoryGroup(std::uint64_t limit_bytes) {
    for (const MemoryLimitFile& file :
         memory_limit_files(read_file("/proc/self/cgroup"), "/sys/fs/cgroup")) {
      const std::string path = file.hierarchy + file.group + "/logregex-test-" +
                               std::to_string(getpid());
      if (mkdir(path.c_str(), 0755) != 0) continue;
      std::ofstream limit(path + "/" + file.name);
      limit << limit_bytes << std::flush;
      if (limit) {
        path_ = path;
        return;
      }
      rmdir(path.c_str());
    }
  }
  ~MemoryGroup() {
    if (!path_.empty()) rmdir(path_.c_str());
  }
  MemoryGroup(const MemoryGroup&) = delete;
  MemoryGroup& operator=(const MemoryGroup&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A deep chunk touches as much stack (or heap) as its matcher may use, so
// that must fit the memory control group: the chunk reports the library's
// limit instead of the tool being killed.
TEST(MemoryGroupLimit, DeepChunkReportsLimitInsteadOfBeingKilled) {
  if (kSanitized) GTEST_SKIP() << "sanitizers need more memory";
  TempDir dir;
  dir.write("log", a4094);
  ToolOptions options(LOGREGEX_BINARY, {"logregex", "log", nested_group(200)},
                      dir.path());
  {
    MemoryGroup group(std::uint64_t{128} << 20);
    if (group.path().empty()) {
      GTEST_SKIP() << "this system does not let the test make a memory group";
    }
    options.cgroup_procs = group.path() + "/cgroup.procs";
    const ToolRun run = run_tool(options);
    const int heap_limit_error = -63;
    EXPECT_EQ(run.out,
              block(1, kPcre2 ? heap_limit_error : kRecursionLimitError, a4094,
                    "-1:-1") +
                  summary(1, 1));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
}

}  // namespace
