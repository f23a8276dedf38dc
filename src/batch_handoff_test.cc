// The report stage's hand-offs, step by step on one thread: each step is what
// one thread would do (a batch's own thread, the reader or the writer), and
// after each the report so far must be the first blocks of the whole report,
// never more, never out of order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "batch_orderer.h"
#include "block_sink.h"
#include "matcher.h"
#include "report_block.h"
#include "report_writer.h"
#include "test_util.h"

namespace {

// Three batches of a log, and the lines in each; "(\d)|x" matches six of
// them: lines 1, 3, 4, 5, 7 and 8.
const std::vector<std::vector<std::string>> kBatches = {
    {"a1\n", "b\n", "c2\n"}, {"x\n", "d3\n"}, {"e\n", "f4\n", "x\n"}};
// A digit is captured by the group, while an x matches and leaves the group unset, so the expected
// blocks cover both forms of match.
constexpr const char* kPattern = "(\\d)|x";

enum class Do {
  kEnter,     // the reader: the batch enters its slot
  kChunk,     // its thread matches its next chunk
  kComplete,  // its thread hands it on (BatchOrderer::complete)
  kFlush,     // the writer, every kFlushPeriod
  kCloseOut,  // the report's reader goes away: writes fail from now on
};

struct Step {
  Do what;
  // An index into kBatches. It must be valid even for kFlush and kCloseOut, which do not act on
  // it: run() looks the batch up before it knows the kind of step.
  int batch;
  // Blocks of the whole report that out holds after the step.
  int blocks_out;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  bool interactive = false;
  bool first_ends_file = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name where it would
// otherwise dump the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The output that put_block() writes one expected block into; put_number() hands the object itself
// to put_decimal().
struct Text {
  std::string text;
  void put(std::string_view more) { text += more; }
  void put_number(std::int64_t n) { put_decimal(*this, n); }
};

// The report's blocks, as one thread matching the log in order writes them.
std::vector<std::string> blocks_in_order(const Pattern& pattern) {
  Matcher matcher(pattern, MatchLimit{});
  std::vector<std::string> blocks;
  int line = 0;
  for (const auto& batch : kBatches) {
    for (const std::string& text : batch) {
      ++line;
      const int ret = matcher.match(text.data(), int(text.size()));
      if (ret == kNoMatch) continue;
      Text block;
      put_block(block, line, ret, text, matcher);
      blocks.push_back(block.text);
    }
  }
  return blocks;
}

// Plays all the threads of the report stage on the one that calls run(): it fills the batches up
// front, keeps a sink and a chunk count for each, and collects what reaches the pipe. Nothing runs
// beside it to notify a waiting step, so a step that waits would hang the test.
class Stage {
 public:
  explicit Stage(const Case& c) : no_file_(-1, false) {
    std::string error;
    EXPECT_TRUE(pattern_.compile(kPattern, error));
    matcher_ = std::make_unique<Matcher>(pattern_, MatchLimit{});
    EXPECT_EQ(pipe(pipe_), 0);
    // The write end stays open in this process, so a read of the empty pipe, as after a step that
    // wrote nothing, would otherwise wait for ever.
    fcntl(pipe_[0], F_SETFL, O_NONBLOCK);
    out_ = std::make_unique<ReportWriter>(pipe_[1]);
    // The ring must hold at least every batch of the log: all are taken below before one is
    // written and freed, and take_free() would wait for ever on an empty ring.
    orderer_ = std::make_unique<BatchOrderer>(
        int(kBatches.size()) + 1, std::size_t{16} << 10, no_file_, *out_);
    std::uint64_t at = 0;
    for (std::size_t k = 0; k < kBatches.size(); ++k) {
      Batch* batch = orderer_->take_free();
      std::string bytes;
      for (const std::string& line : kBatches[k]) bytes += line;
      std::memcpy(batch->data.get(), bytes.data(), bytes.size());
      batch->read.number = k;
      batch->read.size = bytes.size();
      // Read in order and starting where the batch before ends, a batch is never found to leave a
      // gap, so the orderer has no cause to turn to no_file_, which has no file behind it.
      batch->read.in_order = true;
      batch->read.starts_at = at;
      // Sets both ends to the running offset after this batch: batch 0 holds 3 + 2 + 3 bytes and
      // covers 0 to 8, batch 1 covers 8 to 13, batch 2 covers 13 to 20.
      batch->read.covered_end = batch->read.read_end = at += bytes.size();
      // With first_ends_file, numbering batch 0 ends the report, so the later batches are cut off
      // although they hold matching lines.
      batch->read.ends_file =
          k + 1 == kBatches.size() || (k == 0 && c.first_ends_file);
      batches_.push_back(batch);
      sinks_.push_back(nullptr);
      next_chunk_.push_back(0);
    }
    interactive_ = c.interactive;
  }
  ~Stage() {
    if (pipe_[0] >= 0) close(pipe_[0]);
    close(pipe_[1]);
  }

  const Pattern& pattern() const { return pattern_; }
  BatchOrderer& orderer() { return *orderer_; }

  void run(const Step& step) {
    Batch& batch = *batches_[std::size_t(step.batch)];
    switch (step.what) {
      case Do::kEnter:
        orderer_->enter(batch);
        break;
      case Do::kChunk:
        chunk(step.batch);
        break;
      case Do::kComplete:
        // Can write more than this batch: if batch 1 was completed first, completing batch 0
        // numbers both and takes the report to four blocks at once.
        orderer_->complete(batch);
        break;
      case Do::kFlush:
        // Acts on whichever batch is the front; the batch in the step only tells the reader of the
        // table which one that is.
        orderer_->flush_front();
        break;
      case Do::kCloseOut:
        // Whatever is still in the pipe is lost once its read end closes, so it is taken first; -1
        // then keeps shown() and the destructor off the closed descriptor.
        shown_ += readable_now(pipe_[0]);
        close(pipe_[0]);
        pipe_[0] = -1;
        break;
    }
  }

  // What out holds so far.
  const std::string& shown() {
    // Reading empties the pipe, so the text is added to what earlier steps showed.
    if (pipe_[0] >= 0) shown_ += readable_now(pipe_[0]);
    return shown_;
  }

 private:
  // Made at the batch's first chunk, after its kEnter step; a batch completed without a chunk step
  // never has one.
  BlockSink& sink(int k) {
    auto& sink = sinks_[std::size_t(k)];
    if (!sink) {
      sink = std::make_unique<BlockSink>(*batches_[std::size_t(k)], *orderer_,
                                         interactive_);
    }
    return *sink;
  }

  // Does for one chunk what a matching thread does: match, put the block, count, tell the sink.
  // The steps must not ask for more chunks than the batch has, since the count indexes its lines.
  void chunk(int k) {
    Batch& batch = *batches_[std::size_t(k)];
    BlockSink& to = sink(k);
    const std::string& line =
        kBatches[std::size_t(k)][std::size_t(next_chunk_[std::size_t(k)])];
    const std::size_t at = batch.read.first + offset_of(k);
    const int ret = matcher_->match(batch.data.get() + at, int(line.size()));
    if (ret != kNoMatch && to.going_on()) {
      ++batch.found.matches;
      to.put(next_chunk_[std::size_t(k)], ret,
             std::string_view(batch.data.get() + at, line.size()), *matcher_);
    }
    batch.found.chunks = ++next_chunk_[std::size_t(k)];
    to.chunk_done();
  }

  // Depends on the count of chunks done, so it must be called before that count goes up: with two
  // done in batch 0 it gives 3 + 2 = 5, where "c2" starts.
  std::size_t offset_of(int k) const {
    std::size_t at = 0;
    for (int i = 0; i < next_chunk_[std::size_t(k)]; ++i) {
      at += kBatches[std::size_t(k)][std::size_t(i)].size();
    }
    return at;
  }

  // The order of the members matters: they are destroyed last to first, so the sinks go before the
  // orderer they refer to, and the orderer before the writer and reader it refers to.
  Pattern pattern_;
  std::unique_ptr<Matcher> matcher_;
  int pipe_[2] = {-1, -1};
  BatchReader no_file_;
  std::unique_ptr<ReportWriter> out_;
  std::unique_ptr<BatchOrderer> orderer_;
  // Owned by the orderer. A written batch returns to its free list but is not filled again, as
  // only the constructor takes batches.
  std::vector<Batch*> batches_;
  std::vector<std::unique_ptr<BlockSink>> sinks_;
  std::vector<int> next_chunk_;
  bool interactive_ = false;
  std::string shown_;
};

// Every batch matched whole and handed on, from batch `from` on.
std::vector<Step> rest_of(int from, int blocks_before) {
  std::vector<Step> steps;
  int blocks = blocks_before;
  for (int k = from; k < int(kBatches.size()); ++k) {
    steps.push_back({Do::kEnter, k, blocks});
    for (std::size_t i = 0; i < kBatches[std::size_t(k)].size(); ++i) {
      steps.push_back({Do::kChunk, k, blocks});
    }
    // Each batch has two matching lines, and without a flush or a terminal they come out only when
    // it completes: rest_of(0, 0) expects 2, 4 and then 6 blocks.
    blocks += 2;
    steps.push_back({Do::kComplete, k, blocks});
  }
  return steps;
}

std::vector<Step> then(std::vector<Step> steps, const std::vector<Step>& more) {
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

// clang-format off
const std::vector<Case> kCases = {
    {"AllInOrder", rest_of(0, 0)},
    {"BlockHeldThenNumberedByItsThread",
     then({{Do::kEnter, 0, 0}, {Do::kEnter, 1, 0}, {Do::kChunk, 1, 0},
           {Do::kChunk, 0, 0}, {Do::kChunk, 0, 0}, {Do::kChunk, 0, 0},
           {Do::kFlush, 0, 2}, {Do::kComplete, 0, 2}, {Do::kChunk, 1, 2},
           {Do::kFlush, 1, 4}, {Do::kComplete, 1, 4}},
          rest_of(2, 4))},
    {"BatchCompleteBeforeItIsTheFrontIsWrittenWhenTheFrontMovesOn",
     then({{Do::kEnter, 0, 0}, {Do::kEnter, 1, 0}, {Do::kChunk, 1, 0},
           {Do::kChunk, 1, 0}, {Do::kComplete, 1, 0}, {Do::kChunk, 0, 0},
           {Do::kFlush, 0, 1}, {Do::kChunk, 0, 1}, {Do::kChunk, 0, 1},
           {Do::kComplete, 0, 4}},
          rest_of(2, 4))},
    {"BatchThatHeldEveryBlockIsNumberedAsItCompletes",
     then({{Do::kEnter, 0, 0}, {Do::kEnter, 1, 0}, {Do::kChunk, 1, 0},
           {Do::kChunk, 1, 0}, {Do::kChunk, 0, 0}, {Do::kChunk, 0, 0},
           {Do::kChunk, 0, 0}, {Do::kComplete, 0, 2}, {Do::kComplete, 1, 4}},
          rest_of(2, 4))},
    {"SlowChunkWithBlocksWaiting",
     then({{Do::kEnter, 0, 0}, {Do::kEnter, 1, 0}, {Do::kChunk, 1, 0},
           {Do::kChunk, 0, 0}, {Do::kChunk, 0, 0}, {Do::kChunk, 0, 0},
           {Do::kComplete, 0, 2},
           // Batch 1's thread is in a slow chunk from here on.
           {Do::kFlush, 1, 3}, {Do::kFlush, 1, 3}, {Do::kChunk, 1, 3},
           {Do::kFlush, 1, 4}, {Do::kComplete, 1, 4}},
          rest_of(2, 4))},
    {"OnATerminalEachBlockBeforeTheNextChunk",
     {{Do::kEnter, 0, 0}, {Do::kEnter, 1, 0}, {Do::kChunk, 1, 0},
      {Do::kChunk, 0, 1}, {Do::kChunk, 0, 1}, {Do::kChunk, 0, 2},
      {Do::kComplete, 0, 2}, {Do::kChunk, 1, 4}, {Do::kComplete, 1, 4},
      {Do::kEnter, 2, 4}, {Do::kChunk, 2, 4}, {Do::kChunk, 2, 5},
      {Do::kChunk, 2, 6}},
     true},
    {"WriteErrorPartWayLeavesAPrefix",
     {{Do::kEnter, 0, 0}, {Do::kEnter, 1, 0}, {Do::kChunk, 0, 0},
      {Do::kFlush, 0, 1}, {Do::kCloseOut, 0, 1}, {Do::kChunk, 0, 1},
      {Do::kChunk, 0, 1}, {Do::kChunk, 1, 1}, {Do::kComplete, 0, 1},
      {Do::kChunk, 1, 1}, {Do::kComplete, 1, 1}, {Do::kEnter, 2, 1},
      {Do::kComplete, 2, 1}}},
    {"CutOffBatchReportsNothing",
     {{Do::kEnter, 0, 0}, {Do::kEnter, 1, 0}, {Do::kChunk, 1, 0},
      {Do::kComplete, 1, 0}, {Do::kChunk, 0, 0}, {Do::kChunk, 0, 0},
      {Do::kChunk, 0, 0}, {Do::kFlush, 0, 2}, {Do::kComplete, 0, 2},
      {Do::kEnter, 2, 2}, {Do::kChunk, 2, 2}, {Do::kFlush, 2, 2},
      {Do::kComplete, 2, 2}},
     false, true},
};
// clang-format on

class Handoffs : public testing::TestWithParam<Case> {};

TEST_P(Handoffs, ReportSoFarIsAPrefixOfTheWholeReport) {
  // A write to a pipe whose reader has gone fails with EPIPE, as the tool
  // sees it with SIGPIPE ignored.
  struct sigaction ignore = {}, before = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &before);
  const Case& c = GetParam();
  Stage stage(c);
  const std::vector<std::string> blocks = blocks_in_order(stage.pattern());
  // The steps expect up to six blocks, and the loop below indexes the list by that number without
  // a check.
  ASSERT_EQ(blocks.size(), 6u);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    stage.run(step);
    std::string expected;
    for (int b = 0; b < step.blocks_out; ++b)
      expected += blocks[std::size_t(b)];
    // Compared after each step, not just at the end, so that a block written too early fails at
    // the step that let it out.
    ASSERT_EQ(stage.shown(), expected) << "after step " << i;
  }
  const bool closed = c.steps.end() !=
                      std::find_if(c.steps.begin(), c.steps.end(), [](auto& s) {
                        return s.what == Do::kCloseOut;
                      });
  // Only a failed write stops the scan here. A batch that ends the file sets ended() instead, so
  // the cut-off case must leave stopped() false.
  EXPECT_EQ(stage.orderer().stopped(), closed);
  sigaction(SIGPIPE, &before, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, Handoffs, testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
