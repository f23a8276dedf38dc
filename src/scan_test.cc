#include "scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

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
        LogCase{"DeepRecursion", deep_log(), {nested_group(50)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MatcherCount, ReadErrorEndsReportWithoutSummary) {
  TempDir dir;
  for (const int matchers : {1, 2, 8}) {
    // The first read of this regular file fails with EIO.
    const ScanRun run = scan_with(matchers, "/proc/self/mem", "a", dir / "out");
    EXPECT_EQ(run.out, "") << matchers;
    EXPECT_EQ(run.err, "read file failed: Input/output error\n") << matchers;
    EXPECT_EQ(run.result, kScanFailed) << matchers;
  }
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
