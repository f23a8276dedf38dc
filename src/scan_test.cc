#include "scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "matcher.h"
#include "pipeline.h"
#include "report_writer.h"
#include "test_util.h"

namespace {

TEST(ScanFile, RefusesNullArguments) {
  for (const auto& [filename, re] :
       {std::pair<const char*, const char*>{nullptr, "a"}, {"log", nullptr}}) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(scan_file(filename, re), kScanFailed);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "scan_file: invalid args\n");
  }
}

struct ScanRun {
  std::string out;
  std::string err;
  int result;
};

ScanRun scan_with(int matchers, const std::string& log, const std::string& re,
                  const std::string& out_path) {
  ScanSettings settings;
  settings.matchers = matchers;
  settings.out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  testing::internal::CaptureStderr();
  const int result = scan_file(log.c_str(), re.c_str(), settings);
  ScanRun run{"", testing::internal::GetCapturedStderr(), result};
  close(settings.out_fd);
  if (out_path != "/dev/full") run.out = read_file(out_path);
  return run;
}

// Lines of 4094 'a's, which the pattern above matches deeply, among others.
std::string deep_log() {
  std::string log;
  for (int i = 0; i < 24; ++i) {
    log += std::string(4094, 'a') + "\n" + std::string(20000, 'b') + "\n";
  }
  return log;
}

struct LogCase {
  const char* name;
  std::string log;
  std::vector<std::string> patterns;
};

std::ostream& operator<<(std::ostream& os, const LogCase& c) {
  return os << c.name;
}

class MatcherCount : public testing::TestWithParam<LogCase> {};

// However many threads match, the report is the one a single thread writes.
TEST_P(MatcherCount, DoesNotChangeReport) {
  TempDir dir;
  dir.write("log", GetParam().log);
  for (const std::string& pattern : GetParam().patterns) {
    const ScanRun one = scan_with(1, dir / "log", pattern, dir / "out");
    EXPECT_EQ(one.result, kScanOk);
    for (const int matchers : {2, 3, 8}) {
      const ScanRun many =
          scan_with(matchers, dir / "log", pattern, dir / "out");
      EXPECT_EQ(many.out, one.out) << matchers << " matchers, " << pattern;
      EXPECT_EQ(many.err, one.err) << matchers << " matchers, " << pattern;
      EXPECT_EQ(many.result, one.result)
          << matchers << " matchers, " << pattern;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Logs, MatcherCount,
    testing::Values(
        LogCase{"ChunkBoundariesNulAndCrlf",
                boundary_log(false),
                {"", "(\\d+) (a)?(b)", "b\\r$", "^$", "\\w{4094}",
                 // The match limit, hit in many chunks.
                 "(*LIMIT_MATCH=1000)(\\w+=\\d+ ab ?)+$"}},
        LogCase{"LastLineEndsInNewline", boundary_log(true), {"ab", "(a)(b)"}},
        LogCase{"SmallerThanOneBatch", mixed_log(), {"", "user=(\\w+)"}},
        LogCase{"EmptyFile", "", {""}},
        // Every chunk matches: a batch's held report passes 1 MiB and waits.
        LogCase{
            "HeldReportPassesOneMebibyte", std::string(600 << 10, '\n'), {""}},
        LogCase{"DeepRecursion", deep_log(), {nested_group(50)}}),
    [](const auto& info) { return std::string(info.param.name); });

// The file ends in a page the process cannot read, after several batches:
// /proc/self/mem reads the process's own memory from an address.
TEST(MatcherCount, ReadErrorMidFileKeepsBlocksBeforeIt) {
  const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
  const std::size_t readable = ((700 << 10) / page + 1) * page;
  void* mapped = mmap(nullptr, readable + page, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  char* memory = static_cast<char*>(mapped);
  std::string log = mixed_log();
  while (log.size() < readable) log += log;
  log.resize(readable);
  log.back() = '\n';
  std::memcpy(memory, log.data(), readable);
  munmap(memory + readable, page);
  TempDir dir;
  dir.write("log", log);
  Pattern pattern;
  std::string error;
  ASSERT_TRUE(pattern.compile("user=(\\w+)|^$", error));
  const auto scan = [&](int fd, int matchers, const std::string& out_path) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ReportWriter writer(out);
    const ScanTally tally = scan_batches(fd, pattern, matchers, writer);
    writer.flush();
    close(out);
    return tally;
  };
  const int whole = open((dir / "log").c_str(), O_RDONLY);
  const ScanTally expected = scan(whole, 1, dir / "expected");
  close(whole);
  for (const int matchers : {1, 2, 8}) {
    const int fd = open("/proc/self/mem", O_RDONLY);
    ASSERT_EQ(
        lseek(fd, off_t(reinterpret_cast<std::uintptr_t>(memory)), SEEK_SET),
        off_t(reinterpret_cast<std::uintptr_t>(memory)));
    const ScanTally tally = scan(fd, matchers, dir / "out");
    close(fd);
    EXPECT_EQ(tally.read_error, EIO) << matchers;
    EXPECT_EQ(tally.lines, expected.lines) << matchers;
    EXPECT_EQ(read_file(dir / "out"), read_file(dir / "expected")) << matchers;
  }
  munmap(memory, readable);
}

// Sanitizers reserve more address space than any limit a test would set.
const bool kSanitized = std::string(LOGREGEX_SANITIZER) != "OFF";

// Scans in a child process under a resource limit; returns the report and
// the child's exit status.
std::pair<std::string, int> scan_limited(int matchers, const std::string& log,
                                         const std::string& re,
                                         const std::string& out_path,
                                         int resource, rlim_t limit) {
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit value{limit, limit};
    if (setrlimit(resource, &value) != 0) _exit(126);
    ScanSettings settings;
    settings.matchers = matchers;
    settings.out_fd =
        open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    _exit(scan_file(log.c_str(), re.c_str(), settings) == kScanOk ? 0 : 1);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  return {read_file(out_path), status};
}

// The memory each matcher gets follows the host's limits alone, so a deep
// pattern gives the same report however many matchers share the limit.
TEST(MatcherCount, SameReportUnderMemoryLimits) {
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
    const auto one = scan_limited(1, dir / "log", row.pattern, dir / "out",
                                  row.resource, row.limit);
    EXPECT_EQ(one.second, 0) << row.name;
    for (const int matchers : {2, 8}) {
      const auto many = scan_limited(matchers, dir / "log", row.pattern,
                                     dir / "out", row.resource, row.limit);
      EXPECT_EQ(many.second, 0) << row.name << ", " << matchers;
      EXPECT_TRUE(many.first == one.first) << row.name << ", " << matchers;
    }
  }
}

// With the address space all but full but free memory left in the heap, no
// matcher thread can be made and the scan runs on the calling thread, whose
// stack cannot grow much: a deep pattern must then meet the recursion limit,
// never the end of the stack.
TEST(MatcherCount, NearlyFullAddressSpaceEndsInReportOrMessage) {
  if (kSanitized) GTEST_SKIP() << "sanitizers need more address space";
  TempDir dir;
  dir.write("log",
            std::string(4094, 'a') + "\n" + std::string(4094, 'a') + "\n");
  const std::string pattern = nested_group(50);
  for (rlim_t headroom = 0; headroom <= (1 << 20); headroom += 64 << 10) {
    const pid_t pid = fork();
    if (pid == 0) {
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
      if (setrlimit(RLIMIT_AS, &value) != 0) _exit(126);
      ScanSettings settings;
      settings.out_fd =
          open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      _exit(scan_file((dir / "log").c_str(), pattern.c_str(), settings) ==
                    kScanOk
                ? 0
                : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) &&
                (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 255))
        << (headroom >> 10) << " KiB left: status " << status;
  }
}

// On a terminal a block appears once the blocks before it are complete, even
// while the thread that found it is still matching a slow chunk after it.
TEST(MatcherCount, HeldBlockReachesTerminalDuringSlowChunk) {
  // The first batch takes a while; the second starts with a match, then a
  // chunk that takes many seconds: each run of a's costs (a+)+ twice as
  // much for every a more.
  std::string runs;
  for (int i = 0; i < 10; ++i) runs += std::string(17, 'a') + "!";
  std::string log = runs + "\n";
  int lines = 1;
  while (log.size() < (256 << 10)) {
    const std::size_t line =
        std::min<std::size_t>(100, (256 << 10) - log.size());
    log += std::string(line - 1, 'b') + "\n";
    ++lines;
  }
  std::string slow;
  while (slow.size() < 4000) slow += std::string(20, 'a') + "!";
  log += "hello\n" + slow + "\n";
  TempDir dir;
  dir.write("log", log);
  int terminal = -1;
  int child_side = -1;
  ASSERT_EQ(openpty(&terminal, &child_side, nullptr, nullptr, nullptr), 0);
  termios raw;
  tcgetattr(child_side, &raw);
  cfmakeraw(&raw);
  tcsetattr(child_side, TCSANOW, &raw);
  const pid_t pid = fork();
  if (pid == 0) {
    ScanSettings settings;
    settings.matchers = 2;
    settings.out_fd = child_side;
    _exit(scan_file((dir / "log").c_str(), "hello|(a+)+$", settings));
  }
  close(child_side);
  const std::string expected = "\nLine " + std::to_string(lines + 1) +
                               " matches 1 'hello\n'\nMatch is substring 0:5\n";
  std::string shown;
  // Long enough for an emulated CPU; the slow chunk still takes far longer.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (shown.size() < expected.size() &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd ready{terminal, POLLIN, 0};
    if (poll(&ready, 1, 50) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got <= 0) break;
    shown.append(buffer, std::size_t(got));
  }
  const bool running = waitpid(pid, nullptr, WNOHANG) == 0;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(terminal);
  EXPECT_EQ(shown, expected);
  EXPECT_TRUE(running) << "the slow chunk ended too soon to show anything";
}

TEST(MatcherCount, FailedWriteIsReportedOnce) {
  TempDir dir;
  dir.write("log", boundary_log(false));
  for (const int matchers : {1, 2, 8}) {
    const ScanRun run = scan_with(matchers, dir / "log", "", "/dev/full");
    EXPECT_EQ(run.err, "write stdout failed: No space left on device\n")
        << matchers;
    EXPECT_EQ(run.result, kScanOutputFailed) << matchers;
  }
}

}  // namespace
