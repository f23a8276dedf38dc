// A log truncated while it is read: the bytes a read returns past the new
// end are not the file's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "batch_harness.h"
#include "batch_reader.h"
#include "library_report.h"
#include "test_util.h"

namespace {

void resize(const std::string& path, std::size_t size) {
  ASSERT_EQ(truncate(path.c_str(), off_t(size)), 0);
}

// A truncation sets the file's size before it zeroes the pages it cuts, so a
// read racing it can return zeros past the new end, which no version of the
// file held. The stand-in truncates the file at one read and returns such
// zeros: the report is that of the file up to its new end.
TEST(BatchReader, ZerosReadPastATruncationAreNotTheFiles) {
  const std::string log = version_log('<', 5 * kRange / 100);
  const struct {
    const char* name;
    off_t racing;      // the offset of the read that races the truncation
    std::size_t size;  // the file's size after it
  } cases[] = {
      {"FirstRange", 0, kRange / 2},
      {"ReadOnOfTheFirst", off_t(kRange), kRange + 10},
      {"LaterRange", off_t(2 * kRange - 1), 2 * kRange + kRange / 2},
  };
  TempDir dir;
  const std::string path = dir / "log";
  if (!reads_by_ranges(dir)) GTEST_SKIP() << kReadInOrder;
  for (const auto& c : cases) {
    for (const int ahead : {0, 1, 3}) {
      dir.write("log", log);
      const ReadAt read_at = [&](int fd, void* data, std::size_t size,
                                 off_t offset) -> ssize_t {
        const ssize_t n = pread(fd, data, size, offset);
        if (offset != c.racing || n <= 0) return n;
        resize(path, c.size);
        const std::size_t kept = c.size - std::size_t(offset);
        std::memset(static_cast<char*>(data) + kept, 0, std::size_t(n) - kept);
        return n;
      };
      const HarnessReport report = pipeline_report(
          path, "^", ahead, [](int) {}, read_at);
      EXPECT_TRUE(report.text ==
                  library_report(log.substr(0, c.size), "^").text)
          << c.name << ", " << ahead << " read ahead";
      EXPECT_EQ(report.text.find('\0'), std::string::npos) << c.name;
    }
  }
}

// Read in order, a batch ends where the file now ends, past zeros as well.
TEST(BatchReader, InOrderReadEndsAtATruncationItRaced) {
  TempDir dir;
  const std::string log = version_log('<', 100);
  const std::string path = dir / "log";
  dir.write("log", log);
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  BatchReader reader(
      fd, false, [&](int fd, void* data, std::size_t size, off_t offset) {
        const ssize_t n = pread(fd, data, size, offset);
        if (n <= 250) return n;
        resize(path, 250);
        std::memset(static_cast<char*>(data) + 250, 0, std::size_t(n) - 250);
        return n;
      });
  Batch batch(kCapacity);
  ASSERT_TRUE(reader.fill(batch));
  EXPECT_EQ(batch.read.size, 250u);
  EXPECT_TRUE(batch.read.ends_file);
  close(fd);
}

}  // namespace
