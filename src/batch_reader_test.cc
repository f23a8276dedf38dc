#include "batch_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "batch_harness.h"
#include "library_report.h"
#include "test_util.h"

namespace {

// Read by ranges, batch after batch, a file gives the report of one read in
// order, whatever the lines' lengths, with its last line ended by a newline
// or not, and however many batches are read before the first is matched.
TEST(BatchReader, RangesGiveTheReportOfOneReadInOrder) {
  TempDir dir;
  const std::string log = varied_log();
  for (const std::string& text :
       {log, log + "last line, no newline", log.substr(0, kRange),
        log.substr(0, kRange + 1), log.substr(0, 2 * kRange - 1),
        std::string(5 * kRange, 'x'), std::string("\n")}) {
    dir.write("log", text);
    const std::string expected = library_report(text, "^|x{4094}").text;
    for (const int ahead : {0, 1, 3}) {
      EXPECT_EQ(
          pipeline_report(dir / "log", "^|x{4094}", ahead, [](int) {}).text,
          expected)
          << text.size() << " bytes, " << ahead << " read ahead";
    }
  }
}

const std::string kOld = version_log('<', 400);
const std::string kNew = version_log('>', 400);

// Whether a byte of the log as it was stands after one of the log rewritten.
bool old_after_new(const std::string& report) {
  const std::size_t first_new = report.find('>');
  return first_new != std::string::npos &&
         report.find('<', first_new) != std::string::npos;
}

void write_at(const std::string& path, const std::string& bytes,
              std::size_t offset) {
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), off_t(offset)),
            ssize_t(bytes.size()));
  close(fd);
}

void append(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  close(fd);
}

void resize(const std::string& path, std::size_t size) {
  ASSERT_EQ(truncate(path.c_str(), off_t(size)), 0);
}

struct ChangeCase {
  const char* name;
  std::string log;
  int ahead;  // batches read before the change
  std::function<void(const std::string& path)> change;
  // What one reader going front to back finds.
  std::string read;
};

// Where the file changes once some batches are read, before the first is
// matched, the report is that of one reader going front to back: what the
// batches read before the change, up to where the first of them that reads
// on after it stops, then the file as it is now.
TEST(BatchReader, FileChangedDuringScanGivesAReadingInOrder) {
  const std::string log = varied_log();
  const std::string more = "appended\nlines\n";
  const std::string grown =
      log.substr(0, kRange - 50) + std::string(2 * kRange, 'z') + "\nzz\n";
  const ChangeCase cases[] = {
      {"GrownOnceEveryRangeIsRead", log.substr(0, 2 * kRange + 100), 3,
       [&](const std::string& path) { append(path, more); },
       log.substr(0, 2 * kRange + 100) + more},
      {"GrownBeforeALastLineIsReadOn", log.substr(0, kRange + 100), 1,
       [&](const std::string& path) {
         append(path, log.substr(kRange + 100, 5000));
       },
       log.substr(0, kRange + 5100)},
      {"ShrunkIntoALastLine", log, 1,
       [](const std::string& path) { resize(path, kRange + 10); },
       log.substr(0, kRange + 10)},
      {"ShrunkThenGrownWithOtherBytes", log, 2,
       [&](const std::string& path) {
         resize(path, kRange - 50);
         append(path, grown.substr(kRange - 50));
       },
       log.substr(0, kRange) + grown.substr(kRange)},
      {"RewrittenBetweenARangeAndItsReadOn", kOld, 1,
       [](const std::string& path) { write_at(path, kNew, 0); },
       kOld.substr(0, kRange) + kNew.substr(kRange)},
  };
  TempDir dir;
  const std::string path = dir / "log";
  if (!reads_by_ranges(dir)) GTEST_SKIP() << kReadInOrder;
  for (const ChangeCase& c : cases) {
    dir.write("log", c.log);
    const HarnessReport report = pipeline_report(path, "^", c.ahead, [&](int k) {
      if (k == 0) c.change(path);
    });
    EXPECT_TRUE(report.text == library_report(c.read, "^").text) << c.name;
    EXPECT_FALSE(old_after_new(report.text)) << c.name;
    EXPECT_EQ(report.read_error, 0) << c.name;
  }
}

// The range after the first is read first, then the log is rewritten, then
// the first range is read: the first batch has the new bytes, the second the
// old ones, and no reader going front to back could have seen that.
TEST(BatchReader, RangesReadInTheOtherOrderAroundARewrite) {
  TempDir dir;
  const std::string path = dir / "log";
  dir.write("log", kOld);
  // Held reads need ranges: read in order, the first would wait for ever.
  if (!reads_by_ranges(dir)) GTEST_SKIP() << kReadInOrder;
  Gate rewritten;
  std::atomic<bool> held{false};
  const ReadAt read_at = [&](int fd, void* data, std::size_t size,
                             off_t offset) {
    if (offset == 0 && !held.exchange(true)) rewritten.wait();
    const ssize_t n = pread(fd, data, size, offset);
    if (offset == off_t(kRange - 1)) {
      write_at(path, kNew, 0);
      rewritten.open();
    }
    return n;
  };
  const HarnessReport report =
      pipeline_report(path, "^", 1, [](int) {}, read_at);
  EXPECT_TRUE(report.text == library_report(kNew, "^").text);
  EXPECT_FALSE(old_after_new(report.text));
}

// The log with every newline one byte earlier: of the same size, as a
// writer through a shared mapping leaves it, with no time to show it.
std::string shifted(const std::string& log) {
  std::string other(log.size(), '>');
  for (std::size_t at = log.find('\n'); at != std::string::npos;
       at = log.find('\n', at + 1)) {
    other[at - 1] = '\n';
  }
  return other;
}

// One read sees the other version while the file's times stay as they were:
// the batch after it does not follow on, and the report goes on with the
// rest of the file read in order from where it stood, to the last line.
TEST(BatchReader, BatchThatDoesNotFollowOnHasTheRestReadInOrder) {
  const std::string other = shifted(kOld);
  // Where the first range's last line ends in each version.
  const std::size_t old_end = kOld.find('\n', kRange) + 1;
  const std::size_t other_end = other.find('\n', kRange) + 1;
  const struct {
    const char* name;
    off_t changed_read;
    std::string read;
  } cases[] = {
      {"SecondRange", off_t(kRange - 1), kOld},
      {"ReadOnOfTheFirst", off_t(kRange),
       kOld.substr(0, kRange) + other.substr(kRange, other_end - kRange) +
           kOld.substr(other_end)},
  };
  ASSERT_NE(old_end, other_end);
  TempDir dir;
  dir.write("log", kOld);
  if (!reads_by_ranges(dir)) GTEST_SKIP() << kReadInOrder;
  for (const auto& c : cases) {
    const ReadAt read_at = [&](int fd, void* data, std::size_t size,
                               off_t offset) -> ssize_t {
      if (offset != c.changed_read) return pread(fd, data, size, offset);
      const std::size_t n = std::min(size, other.size() - std::size_t(offset));
      std::memcpy(data, other.data() + offset, n);
      return ssize_t(n);
    };
    for (const int ahead : {1, 3}) {
      const HarnessReport report =
          pipeline_report(dir / "log", "^", ahead, [](int) {}, read_at);
      EXPECT_TRUE(report.text == library_report(c.read, "^").text)
          << c.name << ", " << ahead << " read ahead";
      EXPECT_EQ(report.read_error, 0) << c.name;
    }
  }
}

std::string without_summary(const std::string& report) {
  return report.substr(0, report.rfind('\n', report.size() - 2) + 1);
}

// One read of a scan fails or comes up short, each read going through a
// stand-in for pread; the report is that of one reader going front to back.
TEST(BatchReader, ReadErrorCountsOnlyWhereItEndsTheReport) {
  const std::string log = version_log('<', 3 * kRange / 100);
  const std::string short_log = version_log('<', 150);  // ends in range 1
  // The last line of the first range, and where it ends.
  const std::size_t last_line = log.rfind('\n', kRange - 1) + 1;
  const std::size_t line_end = log.find('\n', kRange - 1) + 1;
  const off_t second_range = off_t(kRange - 1);
  const off_t read_on = off_t(kRange);
  struct Case {
    const char* name;
    const std::string& log;
    off_t failing;  // the offset of the read that fails
    bool short_read;
    off_t held;  // a read held until the failing one is done, or -1
    std::string read;
    int error;
  };
  const Case cases[] = {
      {"InARange", log, second_range, false, -1, log.substr(0, line_end), EIO},
      {"InAReadOn", log, read_on, false, -1, log.substr(0, last_line), EIO},
      {"PastTheEnd", short_log, off_t(2 * kRange - 1), false, second_range,
       short_log, 0},
      {"ShortMidFile", log, second_range, true, -1, log, 0},
  };
  TempDir dir;
  if (!reads_by_ranges(dir)) GTEST_SKIP() << kReadInOrder;
  for (const Case& c : cases) {
    dir.write("log", c.log);
    Gate failed;
    const ReadAt read_at = [&](int fd, void* data, std::size_t size,
                               off_t offset) -> ssize_t {
      if (offset == c.held) failed.wait();
      if (offset != c.failing) return pread(fd, data, size, offset);
      failed.open();
      if (c.short_read) return pread(fd, data, size / 2, offset);
      errno = EIO;
      return -1;
    };
    for (const int ahead : {0, 2}) {
      if (c.held >= 0 && ahead == 0) continue;
      const HarnessReport report =
          pipeline_report(dir / "log", "^", ahead, [](int) {}, read_at);
      const std::string expected = library_report(c.read, "^").text;
      EXPECT_TRUE(report.text ==
                  (c.error == 0 ? expected : without_summary(expected)))
          << c.name << ", " << ahead << " read ahead";
      EXPECT_EQ(report.read_error, c.error) << c.name;
    }
  }
}

}  // namespace
