#include "pipeline.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "matcher.h"
#include "report_writer.h"
#include "scan.h"
#include "test_util.h"

namespace {

// Scans fd with pattern on matchers threads into the file out_path.
ScanTally scan(int fd, const Pattern& pattern, int matchers,
               const std::string& out_path) {
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ReportWriter writer(out);
  const ScanTally tally = scan_batches(fd, pattern, scan_budget(fd, matchers),
                                       writer, kSkipFromBytes);
  close(out);
  return tally;
}

// The whole report of scanning log with re on matchers threads.
std::string scan_with(int matchers, const std::string& log,
                      const std::string& re, const std::string& out_path) {
  ScanSettings settings;
  settings.matchers = matchers;
  settings.skip_from_bytes = 0;
  settings.out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  testing::internal::CaptureStderr();
  const int result = scan_file(log.c_str(), re.c_str(), settings);
  const std::string err = testing::internal::GetCapturedStderr();
  close(settings.out_fd);
  return std::to_string(result) + "\n" + err + read_file(out_path);
}

// Lines of 4094 'a's, which the pattern above matches deeply, among others.
std::string deep_log() {
  std::string log;
  for (int i = 0; i < 24; ++i) {
    log += std::string(4094, 'a') + "\n" + std::string(20000, 'b') + "\n";
  }
  return log;
}

// Lines of width bytes and a newline, about size bytes in all.
std::string lines_of(std::size_t width, std::size_t size) {
  std::string log;
  while (log.size() < size) log += std::string(width, 'a') + "\n";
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

class PipelineOnLog : public testing::TestWithParam<LogCase> {};

// However many threads match, the report is the one a single thread writes.
TEST_P(PipelineOnLog, ReportDoesNotDependOnMatcherCount) {
  TempDir dir;
  dir.write("log", GetParam().log);
  for (const std::string& pattern : GetParam().patterns) {
    const std::string one = scan_with(1, dir / "log", pattern, dir / "out");
    for (const int matchers : {2, 3, 8}) {
      EXPECT_EQ(scan_with(matchers, dir / "log", pattern, dir / "out"), one)
          << matchers << " matchers, " << pattern;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Logs, PipelineOnLog,
    testing::Values(
        LogCase{"ChunkBoundariesNulAndCrlf",
                boundary_log(false),
                {"", "(\\d+) (a)?(b)", "b\\r$", "^$", "\\w{4094}",
                 // The match limit, hit in many chunks.
                 "(*LIMIT_MATCH=1000)(\\w+=\\d+ ab ?)+$"}},
        LogCase{"LastLineEndsInNewline", boundary_log(true), {"ab", "(a)(b)"}},
        LogCase{"SmallerThanOneBatch", mixed_log(), {"", "user=(\\w+)"}},
        LogCase{"EmptyFile", "", {""}},
        // Every chunk matches: even the smallest batch's held report passes
        // what a batch may hold, and waits.
        LogCase{
            "HeldReportPassesOneMebibyte", std::string(600 << 10, '\n'), {""}},
        // Batches take fewer bytes, so that their reports fit.
        LogCase{"ReportTenTimesTheLog",
                lines_of(99, 1500000),
                {"^(((((((((.*)))))))))"}},
        LogCase{"DeepRecursion", deep_log(), {nested_group(50)}}),
    [](const auto& info) { return std::string(info.param.name); });

// The file ends in a page the process cannot read, after several batches:
// /proc/self/mem reads the process's own memory from an address.
TEST(Pipeline, ReadErrorMidFileKeepsBlocksBeforeIt) {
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
  const int whole = open((dir / "log").c_str(), O_RDONLY);
  const ScanTally expected = scan(whole, pattern, 1, dir / "expected");
  close(whole);
  for (const int matchers : {1, 2, 8}) {
    const int fd = open("/proc/self/mem", O_RDONLY);
    ASSERT_EQ(
        lseek(fd, off_t(reinterpret_cast<std::uintptr_t>(memory)), SEEK_SET),
        off_t(reinterpret_cast<std::uintptr_t>(memory)));
    const ScanTally tally = scan(fd, pattern, matchers, dir / "out");
    close(fd);
    EXPECT_EQ(tally.read_error, EIO) << matchers;
    EXPECT_EQ(tally.lines, expected.lines) << matchers;
    EXPECT_EQ(read_file(dir / "out"), read_file(dir / "expected")) << matchers;
  }
  munmap(memory, readable);
}

// On a terminal a block appears once the blocks before it are complete, even
// while the thread that found it is still matching a slow chunk after it:
// the calling thread's flush numbers it and writes it.
TEST(Pipeline, HeldBlockReachesTerminalDuringSlowChunk) {
  // The first batch takes a moment; the second holds "hello", a chunk that
  // takes many seconds (each run of a's costs (a+)+ twice as much for every
  // a more), then "mid".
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
  log += "hello\n" + slow + "\nmid\n";
  TempDir dir;
  dir.write("log", log);
  RawTerminal terminal;
  ASSERT_TRUE(terminal.opened());
  const pid_t pid = fork();
  if (pid == 0) {
    ScanSettings settings;
    settings.matchers = 2;
    settings.out_fd = terminal.writer();
    _exit(scan_file((dir / "log").c_str(), "hello|mid|(a+)+$", settings));
  }
  terminal.close_writer();
  const std::string expected = "\nLine " + std::to_string(lines + 1) +
                               " matches 1 'hello\n'\nMatch is substring 0:5\n";
  std::string shown;
  while (shown.size() < expected.size()) {
    char buffer[4096];
    const ssize_t got = read(terminal.reader(), buffer, sizeof buffer);
    if (got <= 0) break;
    shown.append(buffer, std::size_t(got));
  }
  // The order of events decides, not a clock: "mid" is found as soon as the
  // slow chunk ends, so it is on the terminal with "hello" unless "hello"
  // came while that chunk was still matching.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  shown += readable_now(terminal.reader());
  EXPECT_EQ(shown, expected);
}

// Once the report cannot be written, every matcher stops and the scan
// returns, however many there are.
TEST(Pipeline, StopsOnceReportCannotBeWritten) {
  TempDir dir;
  dir.write("log", boundary_log(false));
  Pattern pattern;
  std::string error;
  ASSERT_TRUE(pattern.compile("", error));
  for (const int matchers : {1, 2, 8}) {
    const int fd = open((dir / "log").c_str(), O_RDONLY);
    const int full = open("/dev/full", O_WRONLY);
    ReportWriter out(full);
    scan_batches(fd, pattern, scan_budget(fd, matchers), out, kSkipFromBytes);
    EXPECT_TRUE(out.failed()) << matchers;
    EXPECT_EQ(out.error(), ENOSPC) << matchers;
    close(full);
    close(fd);
  }
}

// One matcher, on its own thread or on the calling thread, reads the file as
// cat does, each read where the one before ended, even where the file's
// times would let it read by ranges; two read by ranges.
TEST(Pipeline, OneMatcherReadsInOrder) {
  TempDir dir;
  dir.write("log", boundary_log(false));
  date_back(dir / "log");
  Pattern pattern;
  std::string error;
  ASSERT_TRUE(pattern.compile("zzzq", error));
  for (const int matchers : {0, 1, 2}) {
    std::mutex mutex;
    std::vector<std::pair<off_t, ssize_t>> reads;
    const ReadAt read_at = [&](int fd, void* data, std::size_t size,
                               off_t offset) {
      const ssize_t n = pread(fd, data, size, offset);
      std::lock_guard<std::mutex> lock(mutex);
      reads.emplace_back(offset, n);
      return n;
    };
    const int fd = open((dir / "log").c_str(), O_RDONLY);
    MemoryBudget budget = scan_budget(fd, std::max(matchers, 1));
    budget.matchers = matchers;
    const int null = open("/dev/null", O_WRONLY);
    ReportWriter out(null);
    scan_batches(fd, pattern, budget, out, 0, read_at);
    close(null);
    close(fd);
    bool in_order = reads.front().first == 0;
    for (std::size_t i = 1; i < reads.size(); ++i) {
      in_order &= reads[i].first == reads[i - 1].first + reads[i - 1].second;
    }
    EXPECT_EQ(in_order, matchers < 2 || !reads_by_ranges(dir))
        << matchers << " matchers";
  }
}

}  // namespace
