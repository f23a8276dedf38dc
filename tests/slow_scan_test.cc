// A report to a file or pipe is written in large pieces, yet a block found
// early in a slow scan is written while the scan goes on, as it is on a
// terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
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

enum class Target { kFile, kPipe, kTerminal };

// The report as it first appears on target, with the tool still running if
// the order of events is right.
std::string first_appearance(const TempDir& dir, const SlowCase& c,
                             Target target) {
  int ends[2] = {-1, -1};
  RawTerminal terminal;
  if (target == Target::kPipe) {
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
  } else if (target == Target::kTerminal) {
    EXPECT_TRUE(terminal.opened());
    ends[0] = terminal.reader();
    ends[1] = terminal.writer();
  } else {
    // There before the child opens it, however slowly the child starts.
    dir.write("out", "");
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const int out =
        target == Target::kFile
            ? open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
            : ends[1];
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(127);
    const std::string log_path = dir / "log";
    execl(LOGREGEX_BINARY, "logregex", log_path.c_str(), c.pattern.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  if (target == Target::kPipe) close(ends[1]);
  if (target == Target::kTerminal) terminal.close_writer();
  // The order of events decides, not a clock: the report must appear
  // before the blocks that come only once the slow work is done.
  const auto appeared = [&] {
    if (target == Target::kFile) {
      return std::filesystem::file_size(dir / "out") > 0;
    }
    pollfd ready{ends[0], POLLIN, 0};
    return poll(&ready, 1, 0) == 1;
  };
  bool running = true;
  while (running && !appeared()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    running = waitpid(pid, nullptr, WNOHANG) == 0;
  }
  const std::string report =
      target == Target::kFile ? read_file(dir / "out") : readable_now(ends[0]);
  if (running) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (target == Target::kPipe) close(ends[0]);
  return report;
}

const char* target_name(Target target) {
  switch (target) {
    case Target::kFile:
      return "File";
    case Target::kPipe:
      return "Pipe";
    case Target::kTerminal:
      break;
  }
  return "Terminal";
}

class SlowScan : public testing::TestWithParam<std::tuple<SlowCase, Target>> {};

TEST_P(SlowScan, WritesFirstBlockBeforeItEnds) {
  const auto& [c, target] = GetParam();
  TempDir dir;
  dir.write("log", c.log);
  const std::string report = first_appearance(dir, c, target);
  EXPECT_EQ(report.substr(0, c.first_block.size()), c.first_block);
  EXPECT_EQ(report.find(c.found_after_slow_chunk), std::string::npos)
      << "the report came only once the slow work was done";
}

INSTANTIATE_TEST_SUITE_P(Cases, SlowScan,
                         testing::Combine(testing::ValuesIn(slow_cases()),
                                          testing::Values(Target::kFile,
                                                          Target::kPipe,
                                                          Target::kTerminal)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  target_name(std::get<1>(info.param));
                         });

}  // namespace
