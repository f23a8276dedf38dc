#include "pipeline.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "batch.h"
#include "batch_orderer.h"
#include "batch_reader.h"
#include "chunk_loop.h"
#include "host_limits.h"
#include "memory_budget.h"
#include "skip.h"
#include "stack_thread.h"

namespace {

// A batch in which fewer than one chunk in this many is certainly rejected
// turns the search for such chunks off for the next batches.
constexpr std::int64_t kWorthwhileSkipShare = 8;
constexpr int kBatchesWithoutSkip = 16;

// Blocks that have ended wait at most about this long to be written.
constexpr std::chrono::milliseconds kFlushPeriod(100);
constexpr std::size_t kFlushStack = std::size_t{256} << 10;

// A batch's way: read (BatchReader), matched (match_batch), written in file
// order (BatchOrderer). Every matcher thread takes batches that way in turn.
class Pipeline {
 public:
  Pipeline(int fd, const Pattern& pattern, int matchers, ReportWriter& out)
      : pattern_(pattern), reader_(fd), orderer_(matchers, out) {}

  // A matcher thread's work, with memory_bytes for each match.
  void match_batches(std::uint64_t memory_bytes);

  ScanTally tally() const {
    return {orderer_.lines_written(), orderer_.matches_written(),
            reader_.error()};
  }

 private:
  Batch* read_next();

  const Pattern& pattern_;
  // Learnt by the first matcher to start: all have the same limits.
  std::once_flag skip_learnt_;
  std::unique_ptr<const Skip> skip_;
  BatchReader reader_;
  BatchOrderer orderer_;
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
    if (!orderer_.stopped()) {
      const bool skip = can_skip && batches_without_skip == 0;
      const std::int64_t skipped =
          match_batch(*batch, matcher, *skip_, skip, orderer_);
      if (batches_without_skip > 0) {
        --batches_without_skip;
      } else if (skip && skipped * kWorthwhileSkipShare < batch->chunks) {
        batches_without_skip = kBatchesWithoutSkip;
      }
    }
    orderer_.complete(*batch);
  }
}

// A free batch filled with the next chunks of the file and in its slot;
// nullptr once the file is read or the scan stopped.
Batch* Pipeline::read_next() {
  Batch* batch = orderer_.take_free();
  if (batch == nullptr) return nullptr;
  if (!reader_.fill(*batch)) {
    orderer_.give_back(*batch);
    return nullptr;
  }
  orderer_.enter(*batch);
  return batch;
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

// One matcher thread per CPU, when the file holds work for more than one.
int matchers_for(int fd) {
  struct stat statbuf;
  if (fstat(fd, &statbuf) != 0 || statbuf.st_size <= off_t(kBatchBytes)) {
    return 1;
  }
  return usable_cpus();
}

}  // namespace

// The memory rule is memory_budget's; here it meets the system's answers.
ScanTally scan_batches(int fd, const Pattern& pattern, int matchers,
                       ReportWriter& out) {
  const LibraryMemory library{matcher_memory_wanted(),
                              matcher_memory_is_stack()};
  const MemoryBudget budget = memory_budget(
      memory_limit(), matchers > 0 ? matchers : matchers_for(fd), library);
  std::size_t stack = budget.stack_bytes;
  StartGate gate;
  const auto work = [&gate] {
    gate.arrive(stack_left());
    std::uint64_t memory_bytes = kUnlimited;
    if (Pipeline* pipeline = gate.wait(memory_bytes)) {
      pipeline->match_batches(memory_bytes);
    }
  };
  std::vector<std::unique_ptr<StackThread>> threads;
  for (int i = 0; i < budget.matchers; ++i) {
    auto thread = std::make_unique<StackThread>();
    bool started = thread->start(stack, work);
    while (!started && i == 0 && smaller_stack(stack, library) > 0) {
      stack = smaller_stack(stack, library);
      started = thread->start(stack, work);
    }
    if (!started) break;
    threads.push_back(std::move(thread));
  }
  Pipeline pipeline(fd, pattern, std::max<int>(1, int(threads.size())), out);
  {
    FlushTimer timer(out);
    if (threads.empty()) {
      pipeline.match_batches(calling_thread_match_bytes(
          budget, library, stack_left(), address_space_left()));
    } else {
      std::uint64_t memory_bytes = budget.match_bytes;
      if (library.on_stack && memory_bytes != kUnlimited) {
        memory_bytes = gate.smallest_stack(int(threads.size()));
      }
      gate.open(&pipeline, memory_bytes);
      for (auto& thread : threads) thread->join();
    }
  }
  return pipeline.tally();
}
