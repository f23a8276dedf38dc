#include "batch_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "batch_orderer.h"
#include "chunk_loop.h"
#include "library_report.h"
#include "matcher.h"
#include "report_block.h"
#include "report_writer.h"
#include "skip.h"
#include "test_util.h"

namespace {

// Small batches, so that short logs cross many ranges.
constexpr std::size_t kCapacity = 3 * kMaxChunkBytes;
constexpr std::size_t kRange = kCapacity - 1;

// The report of re on the log in path, read by the pipeline's own reader,
// orderer and chunk loop on one thread with kCapacity batches. before(k) runs
// before batch k is matched, once the batches up to k + ahead are read: the
// file may change there.
std::string pipeline_report(const std::string& path, const std::string& re,
                            int ahead, const std::function<void(int)>& before) {
  Pattern pattern;
  std::string error;
  EXPECT_TRUE(pattern.compile(re.c_str(), error));
  Matcher matcher(pattern, MatchLimit{});
  const Skip skip(pattern, matcher);
  const std::string out_path = path + ".out";
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  {
    ReportWriter writer(out);
    BatchOrderer orderer(ahead + 1, kCapacity, writer);
    const int fd = open(path.c_str(), O_RDONLY);
    BatchReader reader(fd);
    std::vector<Batch*> read;
    bool more = true;
    for (int k = 0; !orderer.ended() && (more || k < int(read.size())); ++k) {
      while (more && int(read.size()) <= k + ahead) {
        Batch* batch = orderer.take_free();
        more = reader.fill(*batch);
        if (!more) {
          orderer.give_back(*batch);
          break;
        }
        orderer.enter(*batch);
        read.push_back(batch);
      }
      if (k >= int(read.size())) break;
      before(k);
      match_batch(*read[k], matcher, skip, false, orderer, reader);
      orderer.complete(*read[k]);
    }
    put_summary(writer, orderer.lines_written(), orderer.matches_written());
    writer.flush();
    close(fd);
  }
  close(out);
  return read_file(out_path);
}

// Lines of every length around a chunk and a range, so that ranges start
// at, just after and inside lines, and lines go on past several ranges.
std::string varied_log() {
  std::string log;
  const std::size_t lengths[] = {0,
                                 1,
                                 80,
                                 kMaxChunkBytes - 1,
                                 kMaxChunkBytes,
                                 kMaxChunkBytes + 1,
                                 kRange - 1,
                                 kRange,
                                 kRange + 1,
                                 3 * kRange + 7,
                                 200};
  for (int round = 0; round < 3; ++round) {
    for (const std::size_t n : lengths) {
      std::string line(n, char('a' + (n + round) % 26));
      if (n > 10) line[n / 2] = '\0';
      log += line + "\n";
    }
  }
  return log;
}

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
      EXPECT_EQ(pipeline_report(dir / "log", "^|x{4094}", ahead, [](int) {}),
                expected)
          << text.size() << " bytes, " << ahead << " read ahead";
    }
  }
}

// Where the file grows or shrinks between the reads of a scan, the report
// is that of the file as one read in order could have found it: whole up to
// where a read found its end, and never a line from after a change next to
// one from before it.
TEST(BatchReader, FileChangedDuringScanGivesReportOfAPrefix) {
  TempDir dir;
  const std::string log = varied_log();
  const std::string path = dir / "log";
  const auto report_of = [&](const std::string& text) {
    return library_report(text, "^").text;
  };
  const auto resize = [&](std::size_t size) {
    ASSERT_EQ(truncate(path.c_str(), off_t(size)), 0);
  };
  const auto append = [&](const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
  };
  const std::string more = "appended\nlines\n";

  // Grown after every batch was read, the end found stands: the lines
  // appended are not reported.
  dir.write("log", log.substr(0, 2 * kRange + 100));
  EXPECT_EQ(pipeline_report(path, "^", 3,
                            [&](int k) {
                              if (k == 0) append(more);
                            }),
            report_of(log.substr(0, 2 * kRange + 100)));

  // Grown between a batch's read and the next batch's read of its last
  // line: that line is read whole, and the end the next batch found stands.
  const std::size_t end = kRange + 100;
  dir.write("log", log.substr(0, end));
  const std::string report = pipeline_report(path, "^", 1, [&](int k) {
    if (k == 0) append(log.substr(end, 5000));
  });
  const std::size_t line_end = log.find('\n', kRange) + 1;
  EXPECT_TRUE(report == report_of(log.substr(0, end)) ||
              report == report_of(log.substr(0, line_end)))
      << report.size();

  // Shrunk into the first batch's last line once two batches are read: the
  // first ends where its read found the end, the second reports nothing.
  dir.write("log", log);
  const std::size_t cut = kRange + 10;
  EXPECT_EQ(pipeline_report(path, "^", 1,
                            [&](int k) {
                              if (k == 0) resize(cut);
                            }),
            report_of(log.substr(0, cut)));

  // Shrunk into the first range, then grown with other bytes, once three
  // batches are read: the first batch reads its last line on in the new
  // bytes, as a read in order would, and the next batch, read before, no
  // longer follows on from it, so the report ends there.
  dir.write("log", log);
  const std::string grown =
      log.substr(0, kRange - 50) + std::string(2 * kRange, 'z') + "\nzz\n";
  const std::string changed = pipeline_report(path, "^", 2, [&](int k) {
    if (k == 0) {
      resize(kRange - 50);
      append(grown.substr(kRange - 50));
    }
  });
  const std::size_t newline = grown.find('\n', kRange);
  EXPECT_EQ(changed, report_of(log.substr(0, kRange) +
                               grown.substr(kRange, newline + 1 - kRange)));
}

}  // namespace
