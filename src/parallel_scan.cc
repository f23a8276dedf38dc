#include "parallel_scan.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "chunk_reader.h"
#include "report_block.h"
#include "stack_thread.h"

namespace {

// Under an address-space limit, each matcher gets at least this much of it
// for its batches, its report and its stack, or fewer matchers run.
constexpr std::size_t kAddressSpacePerMatcher = std::size_t{32} << 20;

int matchers_that_fit(int matchers) {
  rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return matchers;
  }
  return int(std::min<rlim_t>(rlim_t(matchers),
                              limit.rlim_cur / kAddressSpacePerMatcher));
}

// A batch whose report grows past this waits for its turn to be written, so
// that a report much larger than its log does not pile up in memory.
constexpr std::size_t kMaxHeldReport = std::size_t{1} << 20;

// The report of a batch, formatted before the batch knows its first line: a
// batch's line numbers are known only once the batches before it are
// matched, so they are put in as it is written out.
class BatchReport {
 public:
  void put(std::string_view text) {
    if (text.size() > capacity_ - size_) grow(text.size());
    std::memcpy(text_.get() + size_, text.data(), text.size());
    size_ += text.size();
  }

  void put_number(std::int64_t n) {
    char digits[kMaxDecimalDigits];
    char* end = digits + sizeof digits;
    const char* first = format_decimal(n, end);
    put(std::string_view(first, std::size_t(end - first)));
  }

  // index counts the batch's chunks from 0.
  void put_line(std::int64_t index) { lines_.push_back({size_, index}); }

  std::size_t size() const { return size_; }

  void write_to(ReportWriter& out, std::int64_t first_line) {
    std::size_t written = 0;
    for (const LineMark& mark : lines_) {
      out.put(std::string_view(text_.get() + written, mark.at - written));
      out.put_number(first_line + mark.index);
      written = mark.at;
    }
    out.put(std::string_view(text_.get() + written, size_ - written));
    size_ = 0;
    lines_.clear();
  }

 private:
  struct LineMark {
    std::size_t at;  // where in the text the number goes
    std::int64_t index;
  };

  void grow(std::size_t more) {
    const std::size_t capacity = std::max(2 * capacity_, size_ + more);
    std::unique_ptr<char[]> text(new char[capacity]);
    std::memcpy(text.get(), text_.get(), size_);
    text_ = std::move(text);
    capacity_ = capacity;
  }

  // Enough for most batches' reports from the start.
  std::size_t capacity_ = kBatchBytes / 4;
  std::unique_ptr<char[]> text_{new char[capacity_]};
  std::size_t size_ = 0;
  std::vector<LineMark> lines_;
};

struct Batch {
  std::unique_ptr<char[]> data{new char[kBatchBytes]};
  std::size_t size = 0;  // whole chunks only
  std::uint64_t number = 0;
  std::int64_t chunks = 0;  // once matched
  BatchReport report;
  std::int64_t matches = 0;
  bool done = false;
};

// Each matcher thread reads the next batch of the file itself, so that the
// bytes it matches are in its own cache, then reports into it; the batch
// whose turn it is goes out as it is matched, and the ones after it when they
// are done and their turn comes. A fixed number of batches bounds the memory
// whatever the speed of the reader of the report.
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

  // The matcher threads' work.
  void match_batches(std::size_t stack_bytes);

  bool out_of_memory() const { return out_of_memory_; }
  int read_error() const { return read_error_; }
  std::int64_t lines() const { return lines_written_; }
  std::int64_t matches() const { return matches_written_; }

 private:
  bool is_turn(const Batch& batch) const {
    return turn_.load(std::memory_order_acquire) == batch.number;
  }
  void match_batch(Batch& batch, Matcher& matcher);
  void wait_for_turn(const Batch& batch);
  void complete(Batch& batch);
  void write(Batch& batch);
  Batch* read_next();
  void give_back(Batch& batch);

  const int fd_;
  const Pattern& pattern_;
  ReportWriter& out_;
  std::vector<std::unique_ptr<Batch>> batches_;

  // Reading, one thread at a time.
  std::mutex read_mutex_;
  std::uint64_t next_number_ = 0;
  // The unfinished chunk at the end of the last batch read, which starts the
  // next one; it may lie in a batch already written and freed.
  const char* tail_ = nullptr;
  std::size_t tail_size_ = 0;
  bool reading_done_ = false;
  int read_error_ = 0;

  std::mutex mutex_;
  std::condition_variable freed_;
  std::condition_variable turn_passed_;
  std::vector<Batch*> free_;
  std::vector<Batch*> turns_;  // batches in flight, by number modulo size
  bool writing_ = false;
  bool out_of_memory_ = false;

  // The number of the batch whose report is written next. Only the thread
  // holding that batch writes, so out_ and the counts below need no lock.
  std::atomic<std::uint64_t> turn_{0};
  std::atomic<bool> stop_{false};
  std::int64_t lines_written_ = 0;
  std::int64_t matches_written_ = 0;
};

void Pipeline::match_batches(std::size_t stack_bytes) {
  std::unique_ptr<Matcher> matcher;
  while (Batch* batch = read_next()) {
    try {
      if (!matcher) matcher = std::make_unique<Matcher>(pattern_, stack_bytes);
      if (!stop_.load(std::memory_order_relaxed)) match_batch(*batch, *matcher);
    } catch (const std::bad_alloc&) {
      std::lock_guard<std::mutex> lock(mutex_);
      out_of_memory_ = true;
      stop_ = true;
    }
    complete(*batch);
  }
}

void Pipeline::match_batch(Batch& batch, Matcher& matcher) {
  const char* data = batch.data.get();
  std::size_t left = batch.size;
  std::int64_t index = 0;
  // Set once the batch's turn has come: from then on its blocks go straight
  // out, as a scan on one thread shows them.
  std::int64_t first_line = 0;
  for (; left > 0 && !stop_.load(std::memory_order_relaxed); ++index) {
    const Chunk chunk = cut_chunk(data, left, true);
    data += chunk.size;
    left -= chunk.size;
    const int ret = matcher.match(chunk.data, int(chunk.subject_size));
    if (first_line == 0 && is_turn(batch)) {
      first_line = lines_written_ + 1;
      if (batch.report.size() > 0) {
        batch.report.write_to(out_, first_line);
        out_.end_block();
      }
    }
    if (ret != kNoMatch) {
      ++batch.matches;
      const std::string_view subject(chunk.data, chunk.subject_size);
      if (first_line != 0) {
        put_block(out_, first_line + index, ret, subject, matcher);
        out_.end_block();
      } else {
        put_block(batch.report, index, ret, subject, matcher);
      }
    }
    if (first_line != 0) {
      out_.flush_if_due();
      if (out_.failed()) stop_ = true;
    } else if (batch.report.size() > kMaxHeldReport) {
      wait_for_turn(batch);
    }
  }
  batch.chunks = index;
}

void Pipeline::wait_for_turn(const Batch& batch) {
  std::unique_lock<std::mutex> lock(mutex_);
  turn_passed_.wait(lock, [&] { return is_turn(batch) || stop_; });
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
  out_.flush_if_due();
  if (out_.failed()) stop_ = true;
}

// Takes a free batch and fills it with the next whole chunks of the file;
// returns nullptr once the file is read.
Batch* Pipeline::read_next() {
  Batch* batch = nullptr;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [&] { return !free_.empty(); });
    batch = free_.back();
    free_.pop_back();
  }
  std::lock_guard<std::mutex> reading(read_mutex_);
  char* data = batch->data.get();
  while (!reading_done_ && !stop_.load(std::memory_order_relaxed)) {
    if (tail_size_ > 0) std::memmove(data, tail_, tail_size_);
    const std::size_t wanted = kBatchBytes - tail_size_;
    const std::size_t got =
        read_fully(fd_, data + tail_size_, wanted, read_error_);
    const std::size_t size = tail_size_ + got;
    const bool at_eof = read_error_ == 0 && got < wanted;
    // Bytes read before a failed read count as far as they make chunks.
    batch->size = at_eof ? size : whole_chunks_size(data, size);
    tail_ = data + batch->size;
    tail_size_ = size - batch->size;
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

}  // namespace

bool scan_in_parallel(int fd, const Pattern& pattern, int matchers,
                      ReportWriter& out, ScanTally& tally) {
  matchers = matchers_that_fit(matchers);
  if (matchers < 2) return false;
  Pipeline pipeline(fd, pattern, matchers, out);
  std::vector<std::unique_ptr<StackThread>> threads;
  const std::size_t stack = stack_for_each_of(matchers, matcher_stack_wanted());
  for (int i = 0; i < matchers; ++i) {
    auto thread = std::make_unique<StackThread>();
    if (!thread->start(stack, [&](std::size_t stack_bytes) {
          pipeline.match_batches(stack_bytes);
        })) {
      break;
    }
    threads.push_back(std::move(thread));
  }
  if (threads.empty()) return false;
  for (auto& thread : threads) thread->join();
  tally.read_error = pipeline.read_error();
  if (pipeline.out_of_memory()) throw std::bad_alloc();
  tally.lines = pipeline.lines();
  tally.matches = pipeline.matches();
  return true;
}
