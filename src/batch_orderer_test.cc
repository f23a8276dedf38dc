#include "batch_orderer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "block_sink.h"
#include "chunk_loop.h"
#include "matcher.h"
#include "report_block.h"
#include "report_writer.h"
#include "skip.h"
#include "test_util.h"

namespace {

constexpr std::size_t kBatchBytes = std::size_t{16} << 10;

// Batches of a file read in order, by hand: batch k holds lines[k], and the
// report is written to a file.
class Orderer {
 public:
  explicit Orderer(const std::vector<std::string>& lines,
                   const char* re = "(\\d)|x",
                   std::size_t batch_bytes = kBatchBytes)
      : fd_(open((dir_ / "out").c_str(), O_WRONLY | O_CREAT, 0644)),
        out_(fd_),
        no_file_(-1, false),
        orderer_(int(lines.size()) + 1, batch_bytes, no_file_, out_) {
    std::string error;
    EXPECT_TRUE(pattern_.compile(re, error));
    std::uint64_t at = 0;
    for (const std::string& text : lines) {
      Batch* batch = orderer_.take_free();
      std::memcpy(batch->data.get(), text.data(), text.size());
      batch->read.number = batches_.size();
      batch->read.size = text.size();
      batch->read.in_order = true;
      batch->read.starts_at = at;
      batch->read.covered_end = batch->read.read_end = at += text.size();
      batch->read.ends_file = batches_.size() + 1 == lines.size();
      batches_.push_back(batch);
    }
  }
  ~Orderer() { close(fd_); }

  Batch& batch(int k) { return *batches_[std::size_t(k)]; }
  BatchOrderer& orderer() { return orderer_; }
  const Pattern& pattern() const { return pattern_; }

  // Matches batch k whole and completes it.
  void match(int k) {
    Matcher matcher(pattern_, MatchLimit{});
    BlockSink sink(batch(k), orderer_, false);
    match_batch(batch(k), matcher, Skip(), false, sink, no_file_);
    orderer_.complete(batch(k));
  }

  std::string report() {
    EXPECT_TRUE(write_summary(out_, orderer_.lines(), orderer_.matches()));
    return read_file(dir_ / "out");
  }

 private:
  TempDir dir_;
  const int fd_;
  ReportWriter out_;
  BatchReader no_file_;
  BatchOrderer orderer_;
  Pattern pattern_;
  std::vector<Batch*> batches_;
};

const std::vector<std::string> kLines = {"a1\nb\nc2\n", "x\nd3\n",
                                         "e\nf4\nx\n"};

// What one thread matching the batches in order writes.
std::string in_order_report() {
  Orderer one(kLines);
  for (int k = 0; k < 3; ++k) {
    one.orderer().enter(one.batch(k));
    one.match(k);
  }
  return one.report();
}

// Whatever order the batches are matched and complete in, and whether their
// first lines are known when they start, the report is that of one thread.
TEST(BatchOrderer, ReportsInFileOrderWhateverTheOrderOfCompletion) {
  const std::string expected = in_order_report();
  EXPECT_NE(expected.find("Line 8 matches 1 'x\n'"), std::string::npos);
  const std::vector<std::vector<int>> orders = {
      {0, 1, 2}, {1, 0, 2}, {2, 1, 0}, {1, 2, 0}, {0, 2, 1}, {2, 0, 1}};
  for (const std::vector<int>& order : orders) {
    Orderer run(kLines);
    for (int k = 0; k < 3; ++k) run.orderer().enter(run.batch(k));
    for (const int k : order) run.match(k);
    EXPECT_EQ(run.report(), expected) << order[0] << order[1] << order[2];
  }
}

// A batch is numbered under the reader's lock and enters its slot after it:
// the batch before it can complete in between while its slot is still
// empty. It must learn its first line when it enters.
TEST(BatchOrderer, FirstLineComesBeforeBatchEntersItsSlot) {
  Orderer run(kLines);
  run.orderer().enter(run.batch(0));
  run.match(0);
  EXPECT_EQ(run.batch(1).order.first_line.load(), 0);
  run.orderer().enter(run.batch(1));
  EXPECT_EQ(run.batch(1).order.first_line.load(), 4);
  EXPECT_TRUE(run.orderer().is_front(run.batch(1)));
  run.match(1);
  run.orderer().enter(run.batch(2));
  run.match(2);
  EXPECT_EQ(run.report(), in_order_report());
}

// A batch that learns its first line between two chunks puts the blocks it
// held first, then the others straight away.
TEST(BatchOrderer, LearnsItsFirstLineBetweenChunks) {
  Orderer run(kLines);
  for (int k = 0; k < 3; ++k) run.orderer().enter(run.batch(k));
  Matcher matcher(run.pattern(), MatchLimit{});
  Batch& second = run.batch(1);
  BlockSink sink(second, run.orderer(), false);
  const auto match_line = [&](std::int64_t index, const char* line) {
    const int ret = matcher.match(line, int(std::strlen(line)));
    if (ret != kNoMatch) {
      ++second.found.matches;
      sink.put(index, ret, line, matcher);
    }
    sink.chunk_done();
  };
  match_line(0, "x\n");
  EXPECT_TRUE(second.output.holds_blocks());
  run.match(0);
  match_line(1, "d3\n");
  EXPECT_FALSE(second.output.holds_blocks());
  second.found.chunks = 2;
  run.orderer().complete(second);
  run.match(2);
  EXPECT_EQ(run.report(), in_order_report());
}

// A batch whose last line goes on past the room after its bytes moves them.
// It keeps the chunks of the blocks it holds, rather than wait until the
// batches before it are matched: else a matcher idles behind every batch
// that ends in a long line.
TEST(BatchOrderer, BatchWhoseBytesMoveDoesNotWaitForThoseBefore) {
  Orderer run(kLines);
  for (int k = 0; k < 3; ++k) run.orderer().enter(run.batch(k));
  Batch& second = run.batch(1);
  std::atomic<bool> kept{false};
  std::thread mover([&] {
    Matcher matcher(run.pattern(), MatchLimit{});
    BlockSink sink(second, run.orderer(), false);
    const std::string_view chunk(second.data.get(), 2);
    const int ret = matcher.match(chunk.data(), int(chunk.size()));
    ++second.found.matches;
    sink.put(0, ret, chunk, matcher);
    sink.chunk_done();
    sink.keep_no_bytes();
    kept = true;
    std::memset(second.data.get(), '-', 1);
    second.found.chunks = 2;
    sink.put(1, matcher.match("d3\n", 3), "d3\n", matcher);
    ++second.found.matches;
    run.orderer().complete(second);
  });
  const auto waited = std::chrono::steady_clock::now();
  while (!kept.load() &&
         std::chrono::steady_clock::now() - waited < std::chrono::seconds(10)) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(kept.load()) << "the batch waited for the one before";
  run.match(0);
  mover.join();
  run.match(2);
  EXPECT_EQ(run.report(), in_order_report());
}

// A batch that held all it may waits for the front. When it becomes the
// front, the flush may be putting its held blocks as text: the batch must
// not hold more meanwhile, whatever the schedule, or its blocks outgrow its
// segments and the process aborts. Each round races the two threads anew.
TEST(BatchOrderer, FrontThatHeldAllItMayHoldsNoMoreWhileTheFlushNumbersIt) {
  // Lines whose blocks are ten times their size, nine groups each holding
  // the whole line: a block held takes little, one put as text much.
  constexpr std::size_t kLine = 1000;
  std::string lines;
  for (int i = 0; i < 250; ++i) lines += std::string(kLine - 1, 'b') + "\n";
  const std::vector<std::string> batches = {"a\n", lines};
  const char* re = "^(((((((((.*)))))))))";
  const auto report_of = [&](bool race) {
    Orderer run(batches, re, std::size_t{256} << 10);
    for (int k = 0; k < 2; ++k) run.orderer().enter(run.batch(k));
    if (!race) {
      run.match(0);
      run.match(1);
      return run.report();
    }
    // The batch's own thread, chunk by chunk, says when it holds all it may:
    // at its next look it waits for the front.
    std::atomic<bool> held_all{false};
    std::thread second([&] {
      Matcher matcher(run.pattern(), MatchLimit{});
      Batch& batch = run.batch(1);
      BlockSink sink(batch, run.orderer(), false);
      for (std::size_t at = 0; at < batch.read.size; at += kLine) {
        const char* line = batch.data.get() + at;
        const std::int64_t index = std::int64_t(at / kLine);
        const int ret = matcher.match(line, int(kLine));
        if (ret != kNoMatch && sink.going_on()) {
          ++batch.found.matches;
          sink.put(index, ret, std::string_view(line, kLine), matcher);
        }
        batch.found.chunks = index + 1;
        if (batch.output.bytes() > kMaxHeldReport) held_all = true;
        sink.chunk_done();
      }
      run.orderer().complete(batch);
    });
    while (!held_all.load()) std::this_thread::yield();
    std::atomic<bool> done{false};
    std::thread flush([&] {
      while (!done.load()) run.orderer().flush_front();
    });
    run.match(0);
    second.join();
    done = true;
    flush.join();
    return run.report();
  };
  const std::string expected = report_of(false);
  for (int round = 0; round < 100; ++round) {
    ASSERT_EQ(report_of(true), expected) << "round " << round;
  }
}

}  // namespace
