// The pipeline under the host's memory limits, in a child process each.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scan.h"
#include "test_util.h"

namespace {

// Scans log with re in a child process, after set_up (which sets its
// limits); returns the child's wait status: exit 0 for a complete report,
// 126 when set_up failed.
int scan_in_child(const std::function<bool()>& set_up, int matchers,
                  const std::string& log, const std::string& re,
                  const std::string& out_path) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (!set_up()) _exit(126);
    ScanSettings settings;
    settings.matchers = matchers;
    settings.skip_from_bytes = 0;
    settings.out_fd =
        open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    _exit(scan_file(log.c_str(), re.c_str(), settings) == kScanOk ? 0 : 1);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  return status;
}

// The memory each matcher gets follows the host's limits alone, so a deep
// pattern gives the same report however many matchers share the limit.
TEST(Pipeline, SameReportUnderMemoryLimits) {
  if (kSanitized) GTEST_SKIP() << "sanitizers need more address space";
  std::string long_lines;
  while (long_lines.size() < (300 << 10)) {
    long_lines +=
        std::string(4094, 'a') + "\n" + std::string(50000, 'b') + "\n";
  }
  std::string batches;
  while (batches.size() < (1000 << 10)) {
    batches +=
        std::string(3000, 'a') + "x\n" + std::string(260 << 10, 'c') + "\n";
  }
  std::string groups_then_alternation = "^";
  for (int i = 0; i < 1000; ++i) groups_then_alternation += "(x)?";
  groups_then_alternation += "(?:a|b)*c";
  std::string ab_lines;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 2000; ++j) ab_lines += "ab";
    ab_lines += "xc\n";
  }
  while (ab_lines.size() < (300 << 10))
    ab_lines += std::string(1000, 'd') + "\n";
  std::string empty_groups = "(?:";
  for (int i = 0; i < 100; ++i) empty_groups += "(?:|z)";
  empty_groups += "a)*x";
  const struct {
    const char* name;
    int resource;
    rlim_t limit;
    const std::string& log;
    std::string pattern;
  } rows[] = {
      {"address space, nested groups", RLIMIT_AS, rlim_t{600} << 20, long_lines,
       nested_group(50)},
      {"address space, many groups", RLIMIT_AS, rlim_t{200} << 20, ab_lines,
       groups_then_alternation},
      {"data size, empty groups", RLIMIT_DATA, rlim_t{400} << 20, batches,
       empty_groups},
  };
  TempDir dir;
  for (const auto& row : rows) {
    dir.write("log", row.log);
    const auto limited = [&](int matchers) {
      const int status = scan_in_child(
          [&] {
            // Beyond what the test program, forked, already maps (after
            // other tests, threads' heaps among it), which the scan counts.
            std::ifstream statm("/proc/self/statm");
            rlim_t size = 0, resident = 0, shared = 0, text = 0, lib = 0,
                   data = 0;
            statm >> size >> resident >> shared >> text >> lib >> data;
            const rlim_t used = (row.resource == RLIMIT_AS ? size : data) *
                                rlim_t(sysconf(_SC_PAGESIZE));
            const rlimit value{used + row.limit, used + row.limit};
            return setrlimit(row.resource, &value) == 0;
          },
          matchers, dir / "log", row.pattern, dir / "out");
      EXPECT_EQ(status, 0) << row.name << ", " << matchers;
      return read_file(dir / "out");
    };
    const std::string one = limited(1);
    for (const int matchers : {2, 8}) {
      EXPECT_TRUE(limited(matchers) == one) << row.name << ", " << matchers;
    }
  }
}

// With the address space all but full but free memory left in the heap, no
// matcher thread can be made and the scan runs on the calling thread, whose
// stack cannot grow much: a deep pattern must then meet the recursion limit,
// never the end of the stack.
TEST(Pipeline, NearlyFullAddressSpaceEndsInReportOrMessage) {
  if (kSanitized) GTEST_SKIP() << "sanitizers need more address space";
  TempDir dir;
  dir.write("log",
            std::string(4094, 'a') + "\n" + std::string(4094, 'a') + "\n");
  const std::string pattern = nested_group(50);
  for (rlim_t headroom = 0; headroom <= (1 << 20); headroom += 64 << 10) {
    const int status = scan_in_child(
        [&] {
#if defined(M_TRIM_THRESHOLD) && defined(M_MMAP_THRESHOLD)
          // Memory the heap keeps once freed, for the scan's buffers.
          mallopt(M_TRIM_THRESHOLD, 64 << 20);
          mallopt(M_MMAP_THRESHOLD, 64 << 20);
          std::vector<std::unique_ptr<char[]>> blocks;
          for (int i = 0; i < 64; ++i) blocks.emplace_back(new char[64 << 10]);
          blocks.clear();
#endif
          std::ifstream statm("/proc/self/statm");
          rlim_t pages = 0;
          statm >> pages;
          const rlim_t limit = pages * rlim_t(sysconf(_SC_PAGESIZE)) + headroom;
          const rlimit value{limit, limit};
          return setrlimit(RLIMIT_AS, &value) == 0;
        },
        0, dir / "log", pattern, dir / "out");
    EXPECT_TRUE(WIFEXITED(status) &&
                (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 255))
        << (headroom >> 10) << " KiB left: status " << status;
  }
}

}  // namespace
