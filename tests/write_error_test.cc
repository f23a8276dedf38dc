// Once the report cannot be written, the scan stops, and what was written is
// the start of the report that a working output gets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

// Several batches of lines that all match the empty pattern: a report of
// about 3 MB, written while later batches are matched.
std::string many_lines() {
  std::string log;
  for (int i = 0; log.size() < (2 << 20); ++i) {
    log += "line " + std::to_string(i) + " of a log that every pattern finds\n";
  }
  return log;
}

struct Ended {
  std::string err;
  int status = 0;  // as waitpid gives it
};

// Runs the tool on log with the empty pattern, its output to out_fd and its
// standard error to a file, with SIGPIPE ignored or not.
Ended run_tool_to(const TempDir& dir, int out_fd, bool ignore_sigpipe,
                  const std::function<void()>& while_running) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open((dir / "err").c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (err < 0 || dup2(out_fd, STDOUT_FILENO) < 0 ||
        dup2(err, STDERR_FILENO) < 0) {
      _exit(127);
    }
    signal(SIGPIPE, ignore_sigpipe ? SIG_IGN : SIG_DFL);
    const std::string log = dir / "log";
    execl(LOGREGEX_BINARY, "logregex", log.c_str(), "",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out_fd);
  while_running();
  Ended ended;
  waitpid(pid, &ended.status, 0);
  ended.err = read_file(dir / "err");
  return ended;
}

std::string full_report(const TempDir& dir) {
  const int out =
      open((dir / "full").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const Ended ended = run_tool_to(dir, out, false, [] {});
  EXPECT_EQ(ended.status, 0);
  return read_file(dir / "full");
}

// The reader of the pipe reads a little of the report and goes away: the
// tool ends by SIGPIPE, as any writer does, or with its message and 255
// where SIGPIPE is ignored.
TEST(WriteError, ReaderOfPipeExits) {
  TempDir dir;
  dir.write("log", many_lines());
  const std::string full = full_report(dir);
  for (const bool ignore_sigpipe : {false, true}) {
    int pipe_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
    std::string read_part;
    const Ended ended = run_tool_to(dir, pipe_ends[1], ignore_sigpipe, [&] {
      char buffer[4096];
      while (read_part.size() < (100 << 10)) {
        const ssize_t got = read(pipe_ends[0], buffer, sizeof buffer);
        if (got <= 0) break;
        read_part.append(buffer, std::size_t(got));
      }
      close(pipe_ends[0]);
    });
    EXPECT_EQ(full.compare(0, read_part.size(), read_part), 0);
    if (ignore_sigpipe) {
      ASSERT_TRUE(WIFEXITED(ended.status));
      EXPECT_EQ(WEXITSTATUS(ended.status), 255);
      EXPECT_EQ(ended.err, "write stdout failed: Broken pipe\n");
    } else {
      ASSERT_TRUE(WIFSIGNALED(ended.status));
      EXPECT_EQ(WTERMSIG(ended.status), SIGPIPE);
    }
  }
}

// The device fills up part way through the report.
TEST(WriteError, DeviceFills) {
  TempDir dir;
  dir.write("log", many_lines());
  const std::string full = full_report(dir);
  const std::string small = dir / "small";
  std::filesystem::create_directory(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a small file system here";
  }
  const int out =
      open((small + "/report").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const Ended ended = run_tool_to(dir, out, false, [] {});
  const std::string written = read_file(small + "/report");
  umount(small.c_str());
  ASSERT_TRUE(WIFEXITED(ended.status));
  EXPECT_EQ(WEXITSTATUS(ended.status), 255);
  EXPECT_EQ(ended.err, "write stdout failed: No space left on device\n");
  EXPECT_GT(written.size(), 0u);
  EXPECT_LT(written.size(), full.size());
  EXPECT_EQ(full.compare(0, written.size(), written), 0);
}

// The report's lines, sorted: what a file shared by several writers must
// hold of each, whatever the order their writes met in.
std::vector<std::string> sorted_lines(const std::string& text, int copies) {
  std::vector<std::string> lines;
  for (int i = 0; i < copies; ++i) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Several runs write to one file at once, each opening it for appending as
// `>>` does, or all through one descriptor and its offset: none loses a byte
// of another's report.
TEST(SharedOutput, EveryRunKeepsEveryByte) {
  TempDir dir;
  dir.write("log", many_lines());
  const std::string full = full_report(dir);
  const std::string path = dir / "shared";
  constexpr int kRuns = 3;
  for (const bool one_descriptor : {false, true}) {
    const int shared = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<pid_t> pids;
    for (int i = 0; i < kRuns; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        const int out =
            one_descriptor ? shared : open(path.c_str(), O_WRONLY | O_APPEND);
        if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(127);
        const std::string log = dir / "log";
        execl(LOGREGEX_BINARY, "logregex", log.c_str(), "",
              static_cast<char*>(nullptr));
        _exit(127);
      }
      pids.push_back(pid);
    }
    close(shared);
    for (const pid_t pid : pids) {
      int status = 0;
      waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string written = read_file(path);
    EXPECT_EQ(written.size(), kRuns * full.size()) << one_descriptor;
    EXPECT_TRUE(sorted_lines(written, 1) == sorted_lines(full, kRuns))
        << one_descriptor;
  }
}

}  // namespace
