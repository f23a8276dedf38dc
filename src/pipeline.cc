#include "pipeline.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "batch_report.h"
#include "chunks.h"
#include "host_limits.h"
#include "report_block.h"
#include "skip.h"
#include "stack_thread.h"

namespace {

// The unit of work: the file is read in batches of this many bytes, less the
// unfinished chunk at the end of each.
constexpr std::size_t kBatchBytes = std::size_t{256} << 10;
// The unfinished chunk that starts the next batch leaves room for more.
static_assert(kBatchBytes > 2 * kMaxChunkBytes);

// Under a memory limit, each matcher may use a quarter of it and all of them
// together half, so that the batches, the reports and the library's other
// memory still fit beside them.
constexpr std::uint64_t kMatcherShareOfLimit = 4;
constexpr std::uint64_t kMatchersShareOfLimit = 2;
// What each matcher needs beside: its batches and their reports.
constexpr std::uint64_t kBuffersPerMatcher = std::uint64_t{4} << 20;
// Under a limit, a library that wants no bound gets at most this much, so
// that a generous limit still leaves room for several matchers.
constexpr std::uint64_t kLargestShare = std::uint64_t{1} << 30;

// Below this a matcher's stack is not worth making.
constexpr std::size_t kSmallestStack = std::size_t{256} << 10;
// A matcher whose library does not recurse on the stack still asks for this
// much, since some systems' default is small.
constexpr std::size_t kPlainMatcherStack = std::size_t{1} << 20;

// A batch in which fewer than one chunk in this many is certainly rejected
// turns the search for such chunks off for the next batches.
constexpr std::int64_t kWorthwhileSkipShare = 8;
constexpr int kBatchesWithoutSkip = 16;

// Blocks that have ended wait at most about this long to be written.
constexpr std::chrono::milliseconds kFlushPeriod(100);
constexpr std::size_t kFlushStack = std::size_t{256} << 10;

struct Batch {
  std::unique_ptr<char[]> data{new char[kBatchBytes]};
  std::size_t size = 0;  // whole chunks only
  std::uint64_t number = 0;
  std::int64_t chunks = 0;  // once matched
  std::int64_t matches = 0;
  BatchReport report;
  bool done = false;
};

// Each matcher thread reads the next batch of the file itself, so that the
// bytes it matches are in its own cache, then matches it.
//
// Who writes to out_: the thread matching the batch whose turn it is (turn_),
// straight from its chunk loop; and the thread that completes that batch,
// which writes every done batch after it in order (writing_ admits one), then
// the blocks the next batch holds so far, before it passes the turn on with a
// release store. A thread learns that its batch's turn has come only from an
// acquire load of turn_, so out_ and the written counts always have exactly
// one user, handed on with the turn.
//
// The ring: there are 2 * matchers + 1 batches, each in flight or free, and
// an in-flight batch sits in turns_ at its number modulo their count. Numbers
// in flight differ by less than the count, so slots never collide; a matcher
// can hold one batch and read the next while the turn waits for a third.
//
// The unfinished chunk at the end of a batch's read starts the next batch;
// it is kept in tail_, which only the reading thread touches, never in the
// batch, which may be written and reused before the next read.
class Pipeline {
 public:
  Pipeline(int fd, const Pattern& pattern, int matchers, ReportWriter& out)
      : fd_(fd), pattern_(pattern), out_(out) {
    for (int i = 0; i < 2 * matchers + 1; ++i) {
      batches_.push_back(std::make_unique<Batch>());
      free_.push_back(batches_.back().get());
    }
    turns_.resize(batches_.size());
  }

  // A matcher thread's work, with memory_bytes for each match.
  void match_batches(std::uint64_t memory_bytes);

  ScanTally tally() const {
    return {lines_written_, matches_written_, read_error_};
  }

 private:
  bool is_turn(const Batch& batch) const {
    return turn_.load(std::memory_order_acquire) == batch.number;
  }
  bool stopped() const { return stop_.load(std::memory_order_relaxed); }
  void stop();
  std::int64_t match_batch(Batch& batch, Matcher& matcher, bool skip);
  std::int64_t take_turn(Batch& batch);
  void wait_for_turn(const Batch& batch);
  void complete(Batch& batch);
  void write(Batch& batch);
  Batch* read_next();
  void give_back(Batch& batch);

  const int fd_;
  const Pattern& pattern_;
  // Learnt by the first matcher to start: all have the same limits.
  std::once_flag skip_learnt_;
  std::unique_ptr<const Skip> skip_;
  ReportWriter& out_;
  std::vector<std::unique_ptr<Batch>> batches_;

  // Reading, one thread at a time.
  std::mutex read_mutex_;
  std::uint64_t next_number_ = 0;
  char tail_[kMaxChunkBytes];
  std::size_t tail_size_ = 0;
  bool reading_done_ = false;
  int read_error_ = 0;

  std::mutex mutex_;
  std::condition_variable freed_;
  std::condition_variable turn_passed_;
  std::vector<Batch*> free_;
  std::vector<Batch*> turns_;
  bool writing_ = false;

  std::atomic<std::uint64_t> turn_{0};
  std::atomic<bool> stop_{false};
  // Only the user of out_ touches these.
  std::int64_t lines_written_ = 0;
  std::int64_t matches_written_ = 0;
};

void Pipeline::match_batches(std::uint64_t memory_bytes) {
  Matcher matcher(pattern_, memory_bytes);
  std::call_once(skip_learnt_,
                 [&] { skip_ = std::make_unique<Skip>(pattern_, matcher); });
  const bool can_skip = skip_->enabled();
  // Where the library certainly rejects few chunks, looking for them
  // costs more than it saves: a stretch of the file is then matched without.
  int batches_without_skip = 0;
  while (Batch* batch = read_next()) {
    if (!stopped()) {
      const bool skip = can_skip && batches_without_skip == 0;
      const std::int64_t skipped = match_batch(*batch, matcher, skip);
      if (batches_without_skip > 0) {
        --batches_without_skip;
      } else if (skip && skipped * kWorthwhileSkipShare < batch->chunks) {
        batches_without_skip = kBatchesWithoutSkip;
      }
    }
    complete(*batch);
  }
}

void Pipeline::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_ = true;
  freed_.notify_all();
  turn_passed_.notify_all();
}

// Returns how many chunks were passed over as certainly rejected.
std::int64_t Pipeline::match_batch(Batch& batch, Matcher& matcher, bool skip) {
  const char* data = batch.data.get();
  std::size_t left = batch.size;
  ChunkSkip rejected(*skip_, data + left);
  std::int64_t skipped = 0;
  std::int64_t index = 0;
  // Set once the batch's turn has come: from then on its blocks go straight
  // out, as they would on one thread.
  std::int64_t first_line = 0;
  for (; left > 0 && !stopped(); ++index) {
    // A chunk the skip rejects gets kNoMatch without a call, and whole lines
    // of them are only counted: the library would give each kNoMatch (see
    // skip.cc), so the report is the same as with every call.
    if (skip) {
      const char* stop = data;
      const std::int64_t chunks = rejected.rejected_lines(data, stop);
      if (chunks > 0) {
        skipped += chunks;
        index += chunks - 1;
        left -= std::size_t(stop - data);
        data = stop;
        continue;
      }
    }
    const Chunk chunk = cut_chunk(data, left, true);
    data += chunk.size;
    left -= chunk.size;
    int ret = kNoMatch;
    std::size_t start = 0;
    if (skip && rejected.rejects(chunk.data, chunk.subject_size, start)) {
      ++skipped;
    } else {
      ret = matcher.match(chunk.data, int(chunk.subject_size), int(start));
    }
    if (first_line == 0 && is_turn(batch)) first_line = take_turn(batch);
    if (ret != kNoMatch) {
      ++batch.matches;
      const std::string_view subject(chunk.data, chunk.subject_size);
      if (first_line != 0) {
        put_block(out_, first_line + index, ret, subject, matcher);
        out_.end_block();
      } else {
        batch.report.start_block();
        put_block(batch.report, index, ret, subject, matcher);
        batch.report.end_block();
      }
    }
    if (first_line != 0) {
      if (out_.failed()) stop();
    } else if (batch.report.size() > kMaxHeldReport) {
      wait_for_turn(batch);
    }
  }
  batch.chunks = index;
  return skipped;
}

// Writes what the batch held and the thread passing the turn did not, and
// returns the line number of its first chunk.
std::int64_t Pipeline::take_turn(Batch& batch) {
  const std::int64_t first_line = lines_written_ + 1;
  batch.report.write_to(out_, first_line);
  out_.end_block();
  return first_line;
}

void Pipeline::wait_for_turn(const Batch& batch) {
  std::unique_lock<std::mutex> lock(mutex_);
  turn_passed_.wait(lock, [&] { return is_turn(batch) || stopped(); });
}

// Marks the batch done and, when its turn has come, writes it and every
// done batch after it.
void Pipeline::complete(Batch& batch) {
  std::unique_lock<std::mutex> lock(mutex_);
  batch.done = true;
  if (writing_ || !is_turn(batch)) return;
  writing_ = true;
  for (;;) {
    const std::uint64_t turn = turn_.load(std::memory_order_relaxed);
    Batch* next = turns_[turn % turns_.size()];
    if (next == nullptr || !next->done) break;
    lock.unlock();
    write(*next);
    lock.lock();
    turns_[turn % turns_.size()] = nullptr;
    free_.push_back(next);
    freed_.notify_one();
    // A batch still matching, perhaps a slow chunk, gets the blocks it holds
    // out now rather than when its thread next looks up.
    Batch* after = turns_[(turn + 1) % turns_.size()];
    if (after != nullptr && !after->done) {
      lock.unlock();
      after->report.write_to(out_, lines_written_ + 1);
      out_.end_block();
      lock.lock();
    }
    turn_.store(turn + 1, std::memory_order_release);
    turn_passed_.notify_all();
  }
  writing_ = false;
}

void Pipeline::write(Batch& batch) {
  batch.report.write_to(out_, lines_written_ + 1);
  lines_written_ += batch.chunks;
  matches_written_ += batch.matches;
  out_.end_block();
  if (out_.failed()) stop();
}

// Takes a free batch and fills it with the next whole chunks of the file;
// returns nullptr once the file is read or the scan stopped.
Batch* Pipeline::read_next() {
  Batch* batch = nullptr;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [&] { return !free_.empty() || stopped(); });
    if (stopped()) return nullptr;
    batch = free_.back();
    free_.pop_back();
  }
  batch->report.clear();
  std::lock_guard<std::mutex> reading(read_mutex_);
  char* data = batch->data.get();
  while (!reading_done_ && !stopped()) {
    std::memcpy(data, tail_, tail_size_);
    const std::size_t wanted = kBatchBytes - tail_size_;
    const std::size_t got =
        read_fully(fd_, data + tail_size_, wanted, read_error_);
    const std::size_t size = tail_size_ + got;
    const bool at_eof = read_error_ == 0 && got < wanted;
    // Bytes read before a failed read count as far as they make chunks.
    batch->size = at_eof ? size : whole_chunks_size(data, size);
    tail_size_ = size - batch->size;
    std::memcpy(tail_, data + batch->size, tail_size_);
    reading_done_ = at_eof || read_error_ != 0;
    if (batch->size == 0) continue;
    batch->chunks = 0;
    batch->matches = 0;
    batch->done = false;
    std::lock_guard<std::mutex> lock(mutex_);
    batch->number = next_number_++;
    turns_[batch->number % turns_.size()] = batch;
    return batch;
  }
  give_back(*batch);
  return nullptr;
}

void Pipeline::give_back(Batch& batch) {
  std::lock_guard<std::mutex> lock(mutex_);
  free_.push_back(&batch);
  freed_.notify_one();
}

// Holds the matcher threads until all have started, then tells them the
// memory each match may use: with stacks of one size, all get one recursion
// limit, whichever thread takes a chunk.
class StartGate {
 public:
  void arrive(std::size_t stack_left) {
    std::lock_guard<std::mutex> lock(mutex_);
    smallest_stack_ = std::min(smallest_stack_, stack_left);
    ++arrived_;
    changed_.notify_all();
  }

  // The least stack any of threads threads has left.
  std::size_t smallest_stack(int threads) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return arrived_ == threads; });
    return smallest_stack_;
  }

  void open(Pipeline* pipeline, std::uint64_t memory_bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    pipeline_ = pipeline;
    memory_bytes_ = memory_bytes;
    open_ = true;
    changed_.notify_all();
  }

  Pipeline* wait(std::uint64_t& memory_bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
    memory_bytes = memory_bytes_;
    return pipeline_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  std::size_t smallest_stack_ = SIZE_MAX;
  bool open_ = false;
  Pipeline* pipeline_ = nullptr;
  std::uint64_t memory_bytes_ = kUnlimited;
};

// Writes the blocks that have ended every kFlushPeriod while a scan runs, so
// that none waits for the buffer to fill or for a long match to end. A
// terminal gets each block as it ends and needs none.
class FlushTimer {
 public:
  explicit FlushTimer(ReportWriter& out) : out_(out) {
    if (!out.interactive()) thread_.start(kFlushStack, [this] { run(); });
  }

  ~FlushTimer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_all();
    thread_.join();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopped_.wait_for(lock, kFlushPeriod, [this] { return stop_; })) {
      out_.flush_ended();
    }
  }

  ReportWriter& out_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  StackThread thread_;
};

struct MatcherMemory {
  std::uint64_t bytes;  // for each match, or kUnlimited
  int matchers;
};

// What each matcher may use and how many fit, from the host's limits alone.
MatcherMemory matcher_memory(int matchers) {
  const std::uint64_t limit = memory_limit();
  const std::uint64_t wanted = matcher_memory_wanted();
  if (limit == kUnlimited) return {wanted, matchers};
  const std::uint64_t bytes = std::max<std::uint64_t>(
      1, std::min(wanted == kUnlimited ? kLargestShare : wanted,
                  limit / kMatcherShareOfLimit));
  const std::uint64_t fit =
      std::min(limit / kMatchersShareOfLimit / bytes,
               limit / kMatcherShareOfLimit / kBuffersPerMatcher);
  return {bytes,
          int(std::clamp<std::uint64_t>(fit, 1, std::uint64_t(matchers)))};
}

// One matcher thread per CPU, when the file holds work for more than one.
int matchers_for(int fd) {
  struct stat statbuf;
  if (fstat(fd, &statbuf) != 0 || statbuf.st_size <= off_t(kBatchBytes)) {
    return 1;
  }
  return usable_cpus();
}

}  // namespace

ScanTally scan_batches(int fd, const Pattern& pattern, int matchers,
                       ReportWriter& out) {
  const MatcherMemory memory =
      matcher_memory(matchers > 0 ? matchers : matchers_for(fd));
  const bool on_stack = matcher_memory_is_stack() && memory.bytes != kUnlimited;
  std::size_t stack = on_stack ? std::size_t(memory.bytes) : kPlainMatcherStack;
  StartGate gate;
  const auto work = [&gate] {
    gate.arrive(stack_left());
    std::uint64_t memory_bytes = kUnlimited;
    if (Pipeline* pipeline = gate.wait(memory_bytes)) {
      pipeline->match_batches(memory_bytes);
    }
  };
  std::vector<std::unique_ptr<StackThread>> threads;
  for (int i = 0; i < memory.matchers; ++i) {
    auto thread = std::make_unique<StackThread>();
    bool started = thread->start(stack, work);
    // Only the first stack shrinks until the system grants it; a later
    // thread gets the same or does not run.
    while (!started && i == 0 && on_stack && stack / 2 >= kSmallestStack) {
      stack /= 2;
      started = thread->start(stack, work);
    }
    if (!started) break;
    threads.push_back(std::move(thread));
  }
  Pipeline pipeline(fd, pattern, std::max<int>(1, int(threads.size())), out);
  {
    FlushTimer timer(out);
    std::uint64_t memory_bytes = memory.bytes;
    if (threads.empty()) {
      // The calling thread's stack grows as it is used, which an address
      // space that refused every thread's stack may not allow.
      if (on_stack) {
        memory_bytes = std::min<std::uint64_t>(
            {memory_bytes, stack_left(), address_space_left() / 2});
      }
      pipeline.match_batches(memory_bytes);
    } else {
      if (on_stack) memory_bytes = gate.smallest_stack(int(threads.size()));
      gate.open(&pipeline, memory_bytes);
      for (auto& thread : threads) thread->join();
    }
  }
  return pipeline.tally();
}
