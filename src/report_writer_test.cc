#include "report_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "tool_runner.h"

namespace {

// What can be read from fd right now, without waiting for more.
std::string readable_now(int fd) {
  std::string text;
  pollfd ready{fd, POLLIN, 0};
  char buffer[4096];
  while (poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN)) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, std::size_t(got));
  }
  return text;
}

TEST(ReportWriter, FormatsNumbers) {
  const std::int64_t numbers[] = {0,   7,    9,  10,  42,
                                  99,  100,  101, 4094, -1,
                                  -21, -47, 1234567890123,
                                  std::numeric_limits<std::int64_t>::max(),
                                  std::numeric_limits<std::int64_t>::min()};
  TempDir dir;
  const std::string path = dir / "out";
  std::string expected;
  const int file = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ReportWriter out(file);
  for (const std::int64_t n : numbers) {
    out.put_number(n);
    out.put(" ");
    expected += std::to_string(n) + " ";
  }
  EXPECT_TRUE(out.flush());
  close(file);
  EXPECT_EQ(read_file(path), expected);
}

TEST(ReportWriter, KeepsTextLargerThanItsBuffer) {
  TempDir dir;
  const std::string path = dir / "out";
  const std::string large(1 << 20, 'x');
  const int file = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ReportWriter out(file);
  out.put("head ");
  out.put(large);
  out.put(" tail");
  EXPECT_TRUE(out.flush());
  close(file);
  EXPECT_EQ(read_file(path), "head " + large + " tail");
}

TEST(ReportWriter, ShowsEachBlockAtOnceOnTerminal) {
  int terminal = -1;
  int user_side = -1;
  ASSERT_EQ(openpty(&terminal, &user_side, nullptr, nullptr, nullptr), 0);
  termios raw;
  tcgetattr(user_side, &raw);
  cfmakeraw(&raw);
  tcsetattr(user_side, TCSANOW, &raw);
  ReportWriter out(user_side);
  out.put("block\n");
  out.end_block();
  EXPECT_EQ(readable_now(terminal), "block\n");
  close(terminal);
  close(user_side);
}

TEST(ReportWriter, HoldsBlocksBackOnPipe) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ReportWriter out(ends[1]);
  out.put("block\n");
  out.end_block();
  EXPECT_EQ(readable_now(ends[0]), "");
  ASSERT_TRUE(out.flush());
  EXPECT_EQ(readable_now(ends[0]), "block\n");
  close(ends[0]);
  close(ends[1]);
}

TEST(ReportWriter, RemembersFailedWrite) {
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  ReportWriter out(full);
  out.put("lost");
  EXPECT_FALSE(out.flush());
  EXPECT_TRUE(out.failed());
  EXPECT_EQ(out.error(), ENOSPC);
  close(full);
}

}  // namespace
