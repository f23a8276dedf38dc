#include "report_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>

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
