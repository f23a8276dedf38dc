#include "report_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>

#include "memory_budget.h"
#include "test_util.h"

namespace {

TEST(ReportWriter, FormatsNumbers) {
  const std::int64_t numbers[] = {0,
                                  7,
                                  9,
                                  10,
                                  42,
                                  99,
                                  100,
                                  101,
                                  4094,
                                  -1,
                                  -21,
                                  -47,
                                  1234567890123,
                                  std::numeric_limits<std::int64_t>::max(),
                                  std::numeric_limits<std::int64_t>::min()};
  TempDir dir;
  const std::string path = dir / "out";
  std::string expected;
  const int file = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ReportWriter out(file, kRoomyBuffer);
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
  ReportWriter out(file, kRoomyBuffer);
  out.put("head ");
  out.put(large);
  out.put(" tail");
  EXPECT_TRUE(out.flush());
  close(file);
  EXPECT_EQ(read_file(path), "head " + large + " tail");
}

// A terminal shows each block at once; a pipe or file gets large writes, and
// the blocks that have ended when another thread asks for them.
struct Output {
  const char* name;
  bool terminal;
};

class ReportWriterOutput : public testing::TestWithParam<Output> {};

TEST_P(ReportWriterOutput, WritesBlocksThatHaveEnded) {
  RawTerminal terminal;
  ASSERT_TRUE(terminal.opened());
  int ends[2] = {terminal.reader(), terminal.writer()};
  if (!GetParam().terminal) {
    ASSERT_EQ(pipe(ends), 0);
  }
  ReportWriter out(ends[1], kRoomyBuffer);
  out.put("block\n");
  out.end_block();
  EXPECT_EQ(readable_now(ends[0]), GetParam().terminal ? "block\n" : "");
  out.put("unfinished");
  out.flush_ended();
  EXPECT_EQ(readable_now(ends[0]), GetParam().terminal ? "" : "block\n");
  if (!GetParam().terminal) {
    close(ends[0]);
    close(ends[1]);
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, ReportWriterOutput,
                         testing::Values(Output{"Terminal", true},
                                         Output{"Pipe", false}),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

TEST(ReportWriter, RemembersFailedWrite) {
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  ReportWriter out(full, kRoomyBuffer);
  out.put("lost");
  EXPECT_FALSE(out.flush());
  EXPECT_TRUE(out.failed());
  EXPECT_EQ(out.error(), ENOSPC);
  close(full);
}

}  // namespace
