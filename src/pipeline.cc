#include "pipeline.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "batch.h"
#include "batch_orderer.h"
#include "batch_reader.h"
#include "block_sink.h"
#include "chunk_loop.h"
#include "first_batch_clock.h"
#include "host_limits.h"
#include "memory_budget.h"
#include "skip.h"
#include "stack_thread.h"

namespace {

// A batch in which fewer than one chunk in this many is certainly rejected
// turns the search for such chunks off for the next batches.
constexpr std::int64_t kWorthwhileSkipShare = 8;
constexpr int kBatchesWithoutSkip = 16;
// When the calling thread first looks whether the first batch is matched: a
// light one takes a tenth of it. Each later look waits twice as long, so
// that blocks that end meanwhile wait for the flush no longer than the first
// batch itself takes.
constexpr std::chrono::microseconds kFirstLook(500);
// The bytes of a batch counted to learn which of a literal's bytes are rare
// in the log: enough for a byte at one in a thousand to show some sixty
// times.
constexpr std::size_t kRareBytesSample = std::size_t{64} << 10;

// A batch's way: read (BatchReader), matched (match_batch), written in file
// order (BatchOrderer). Every matcher thread takes batches that way in turn.
class Pipeline {
 public:
  Pipeline(int fd, const Pattern& pattern, const MemoryBudget& budget,
           ReportWriter& out, std::uint64_t skip_from_bytes,
           const ReadAt& read_at)
      : pattern_(pattern),
        skip_from_bytes_(skip_from_bytes),
        interactive_(out.interactive()),
        several_matchers_(budget.matchers > 1),
        reader_(fd, budget.matchers > 1, read_at),
        orderer_(budget.batches, budget.batch_bytes, reader_, out) {}

  // A matcher thread's work, within limit for each match.
  void match_batches(const MatchLimit& limit);

  FirstBatchClock& first_batch() { return first_batch_; }
  std::uint64_t file_bytes() const { return reader_.size_at_open(); }

  BatchOrderer& orderer() { return orderer_; }

  ScanTally tally() const {
    return {orderer_.lines(), orderer_.matches(), orderer_.read_error()};
  }

 private:
  void learn_skip(Matcher& matcher, const Batch* first);
  Batch* read_next();

  const Pattern& pattern_;
  const std::uint64_t skip_from_bytes_;
  const bool interactive_;
  const bool several_matchers_;
  // Learnt by the first matcher to read a batch: all have the same limits.
  std::once_flag skip_learnt_;
  std::unique_ptr<const Skip> skip_;
  BatchReader reader_;
  BatchOrderer orderer_;
  FirstBatchClock first_batch_;
};

void Pipeline::match_batches(const MatchLimit& limit) {
  Matcher matcher(pattern_, limit);
  const auto began = FirstBatchClock::Clock::now();
  Batch* batch = read_next();
  const auto read = FirstBatchClock::Clock::now() - began;
  bool first = false;
  std::call_once(skip_learnt_, [&] {
    first_batch_.read(read);
    learn_skip(matcher, batch);
    first_batch_.matching();
    first = true;
  });
  // A copy of its own, so that no thread reads the rules from a cache line
  // that another thread's writes keep taking away.
  const Skip rules = *skip_;
  const bool can_skip = rules.enabled();
  // Where the library certainly rejects few chunks, looking for them
  // costs more than it saves: a stretch of the file is then matched without.
  int batches_without_skip = 0;
  for (; batch != nullptr; batch = read_next()) {
    if (!orderer_.stopped()) {
      const bool skip = can_skip && batches_without_skip == 0;
      BlockSink sink(*batch, orderer_, interactive_);
      const std::int64_t skipped =
          match_batch(*batch, matcher, rules, skip, sink, reader_);
      if (batches_without_skip > 0) {
        --batches_without_skip;
      } else if (skip && skipped * kWorthwhileSkipShare < batch->found.chunks) {
        batches_without_skip = kBatchesWithoutSkip;
      }
      // One matcher's batch is always the next to be written, and never
      // waits for its turn.
      if (several_matchers_ && batch->read.starts_at != Batch::kNoLine) {
        reader_.fit_to_report(batch->read.covered_end - batch->read.starts_at,
                              batch->output.reported());
      }
    }
    orderer_.complete(*batch);
    if (first) {
      first_batch_.matched();
      first = false;
    }
  }
  orderer_.leave();
  first_batch_.matched();
}

// The rules of the skip, by the first matcher to read a batch: a literal is
// compared first where the bytes that batch read are rare.
void Pipeline::learn_skip(Matcher& matcher, const Batch* first) {
  const std::uint64_t checks_cost =
      literal_start(pattern_.source()).caseless ? kCaselessChecksCost : 1;
  if (reader_.size_at_open() < skip_from_bytes_ * checks_cost) {
    skip_ = std::make_unique<Skip>();
    return;
  }
  auto skip = std::make_unique<Skip>(pattern_, matcher);
  if (first != nullptr) {
    skip->compare_first_where_rare(
        {first->data.get() + first->read.first,
         std::min(first->read.size, kRareBytesSample)});
  }
  skip_ = std::move(skip);
}

// A free batch filled with the next chunks of the file and in its slot;
// nullptr once the file is read or the scan stopped.
Batch* Pipeline::read_next() {
  if (orderer_.ended()) return nullptr;
  Batch* batch = orderer_.take_free();
  if (batch == nullptr) return nullptr;
  if (!reader_.fill(*batch)) {
    orderer_.give_back(*batch);
    return nullptr;
  }
  orderer_.enter(*batch);
  return batch;
}

}  // namespace

// The memory rule is memory_budget's; here it meets the system's answers.
MemoryBudget scan_budget(int fd, int matchers) {
  if (matchers <= 0) {
    struct stat statbuf;
    const std::uint64_t size =
        fstat(fd, &statbuf) == 0 ? std::uint64_t(statbuf.st_size) : 0;
    // The CPUs, read from the system's files, are asked for only where they
    // may count.
    matchers = matchers_wanted(size, 2) > 1
                   ? matchers_wanted(size, usable_cpus())
                   : 1;
  }
  return memory_budget({memory_limit(), memory_left(), matchers,
                        std::size_t(sysconf(_SC_PAGESIZE))},
                       library_memory());
}

ScanTally scan_batches(int fd, const Pattern& pattern,
                       const MemoryBudget& budget, ReportWriter& out,
                       std::uint64_t skip_from_bytes, const ReadAt& read_at) {
  const LibraryMemory library = library_memory();
  Pipeline pipeline(fd, pattern, budget, out, skip_from_bytes, read_at);
  std::vector<std::unique_ptr<StackThread>> threads;
  std::size_t granted = 0;
  const auto start = [&](std::size_t stack) {
    auto thread = std::make_unique<StackThread>();
    const bool made = thread->start(stack, [&budget, &library, &pipeline] {
      pipeline.match_batches(thread_match_limit(budget, library, stack_left()));
    });
    if (made) {
      threads.push_back(std::move(thread));
      granted = stack;
      if (budget.matchers > 1) {
        pipeline.orderer().use_batches(2 * int(threads.size()) + 1);
      }
    }
    return made;
  };
  MemoryBudget first = budget;
  first.matchers = std::min(budget.matchers, 1);
  start_matchers(first, library, start);
  BatchOrderer& orderer = pipeline.orderer();
  if (threads.empty()) {
    // A thread of its own writes the blocks of a slow chunk; where none can
    // be made, they wait for the chunk to end.
    StackThread flusher;
    flusher.start(kFlushThreadStack, [&] { orderer.flush_while_matching(1); });
    pipeline.match_batches(calling_thread_match_limit(
        budget, library, stack_left(), address_space_left()));
    flusher.join();
    return pipeline.tally();
  }
  // More matchers as the first batch shows what the rest will take: at
  // least as long as it has taken so far, looked at once it is read (while
  // the skip's checks run), and after ever longer waits until it is matched.
  const std::uint64_t size = pipeline.file_bytes();
  const std::uint64_t rest =
      size > budget.batch_bytes ? size - budget.batch_bytes : 0;
  const auto began = FirstBatchClock::Clock::now();
  auto wait = kFirstLook;
  while (int(threads.size()) < budget.matchers) {
    const FirstBatchClock::Seen seen =
        pipeline.first_batch().wait_until(began + wait);
    const int wanted = matchers_for_work(seen.seconds, rest, budget.batch_bytes,
                                         budget.matchers);
    // Every other matcher gets the first one's stack, or does not run.
    bool refused = false;
    while (int(threads.size()) < wanted && !(refused = !start(granted))) {
    }
    if (seen.matched || refused) break;
    if (FirstBatchClock::Clock::now() >= began + wait) wait *= 2;
  }
  orderer.flush_while_matching(int(threads.size()));
  for (auto& thread : threads) thread->join();
  return pipeline.tally();
}
