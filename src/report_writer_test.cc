/*
 * Checks the report writer through real descriptors: decimal text is compared with std::to_string,
 * gathered pieces are read back from a temporary file, and a full device supplies the failing
 * write.
 */
#include "report_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "report_block.h"
#include "test_util.h"

namespace {

TEST(ReportWriter, FormatsNumbers) {
  // Both sides of the two-digit steps: 101 takes the pair "01" and then a lone 1, 4094 takes two
  // pairs. The minimum fills all 20 bytes, sign included.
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
  for (const std::int64_t n : numbers) {
    char digits[kMaxDecimalDigits];
    char* end = digits + sizeof digits;
    EXPECT_EQ(std::string(format_decimal(n, end), end), std::to_string(n));
  }
}

// Pieces gathered in any counts, more than one write takes among them, go
// out in the order they were gathered.
TEST(ReportWriter, WritesGatheredPiecesInOrder) {
  TempDir dir;
  const std::string path = dir / "out";
  const int file = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ReportWriter out(file);
  std::vector<std::string> texts;
  // All texts exist before any piece points into them, since growing the vector could move their
  // bytes.
  for (int i = 0; i < 400; ++i) texts.push_back(std::to_string(i) + ",");
  std::string expected;
  std::size_t next = 0;
  // The counts sum to 400. With room for 64, 30 after 50 forces a write first, 100 goes out as 64
  // and 36, and 155 as 64, 64 and 27.
  for (const std::size_t count : {50, 30, 100, 1, 0, 64, 155}) {
    std::vector<iovec> pieces;
    for (std::size_t i = 0; i < count; ++i, ++next) {
      pieces.push_back({texts[next].data(), texts[next].size()});
      expected += texts[next];
    }
    out.gather(pieces.data(), int(pieces.size()));
  }
  out.write_gathered();
  EXPECT_TRUE(write_summary(out, 3, 2));
  close(file);
  EXPECT_EQ(read_file(path), expected + "read 3 lines, 2 matches\n");
}

TEST(ReportWriter, RemembersFailedWrite) {
  // Opening succeeds here; only writing fails, with ENOSPC.
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  ReportWriter out(full);
  EXPECT_FALSE(write_summary(out, 1, 2));
  EXPECT_TRUE(out.failed());
  EXPECT_EQ(out.error(), ENOSPC);
  close(full);
}

}  // namespace
