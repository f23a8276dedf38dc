// A report to a file or pipe is written in large pieces, yet a block found
// early in a slow scan is written while the scan goes on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "expected_report.h"
#include "test_util.h"

namespace {

// What the report holds when it first appears: the first block, and none of
// the blocks that only a slow chunk's end or a full buffer would let out.
struct SlowCase {
  const char* name;
  std::string log;
  std::string pattern;
  std::string first_block;
  std::string found_after_slow_chunk;
};

std::ostream& operator<<(std::ostream& os, const SlowCase& c) {
  return os << c.name;
}

// Runs of run_length a's between '!'s: each start position in a run costs
// (a+)+ twice as much as the one after it, so one chunk takes seconds.
std::string slow_chunk(int run_length) {
  std::string chunk;
  while (chunk.size() < kMaxChunk - 1) {
    chunk += std::string(std::size_t(run_length), 'a') + "!";
  }
  chunk.resize(kMaxChunk - 1);
  return chunk + "\n";
}

std::vector<SlowCase> slow_cases() {
  // Lines on which the matcher runs to its limit: more than a batch, and
  // seconds of matching on any machine.
  std::string many = "xaa\n";
  while (many.size() < (400 << 10)) {
    many += std::string(35, 'a') + "!" + std::string(100, 'b') + "\n";
  }
  const int lines = int(std::count(many.begin(), many.end(), '\n'));
  many += "end\n";
  return {
      // The last block comes after more than a buffer of blocks.
      {"ManySlowChunks", many, kRunawayPattern + "|end",
       block(1, 2, "xaa\n", "1:3") + "Substring 1 is 'aa'\n",
       block(lines + 1, 1, "end\n", "0:3")},
      {"OneSlowChunk", "hello\n" + slow_chunk(20) + "mid\n", "hello|mid|(a+)+$",
       block(1, 1, "hello\n", "0:5"), block(3, 1, "mid\n", "0:3")},
  };
}

class SlowScan : public testing::TestWithParam<SlowCase> {};

TEST_P(SlowScan, WritesFirstBlockBeforeItEnds) {
  const SlowCase& c = GetParam();
  TempDir dir;
  dir.write("log", c.log);
  // There before the child opens it, however slowly the child starts.
  dir.write("out", "");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int out =
        open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(127);
    const std::string log_path = dir / "log";
    execl(LOGREGEX_BINARY, "logregex", log_path.c_str(), c.pattern.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // The order of events decides, not a clock: the report must appear
  // before the blocks that come only once the slow work is done.
  bool running = true;
  while (running && std::filesystem::file_size(dir / "out") == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    running = waitpid(pid, nullptr, WNOHANG) == 0;
  }
  if (running) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  const std::string report = read_file(dir / "out");
  EXPECT_EQ(report.substr(0, c.first_block.size()), c.first_block);
  EXPECT_EQ(report.find(c.found_after_slow_chunk), std::string::npos)
      << "the report came only once the slow work was done";
}

INSTANTIATE_TEST_SUITE_P(Cases, SlowScan, testing::ValuesIn(slow_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
