#include "pipeline.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "batch.h"
#include "batch_orderer.h"
#include "batch_reader.h"
#include "block_sink.h"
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
        reader_(fd, budget.matchers > 1, read_at),
        orderer_(budget.batches, budget.batch_bytes, reader_, out) {}

  // A matcher thread's work, within limit for each match.
  void match_batches(const MatchLimit& limit);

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
  // Learnt by the first matcher to read a batch: all have the same limits.
  std::once_flag skip_learnt_;
  std::unique_ptr<const Skip> skip_;
  BatchReader reader_;
  BatchOrderer orderer_;
};

void Pipeline::match_batches(const MatchLimit& limit) {
  Matcher matcher(pattern_, limit);
  Batch* batch = read_next();
  std::call_once(skip_learnt_, [&] { learn_skip(matcher, batch); });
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
    }
    orderer_.complete(*batch);
  }
  orderer_.leave();
}

// The rules of the skip, by the first matcher to read a batch: a literal is
// compared first where the bytes that batch read are rare.
void Pipeline::learn_skip(Matcher& matcher, const Batch* first) {
  if (reader_.size_at_open() < skip_from_bytes_) {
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
    matchers =
        fstat(fd, &statbuf) == 0
            ? matchers_wanted(std::uint64_t(statbuf.st_size), usable_cpus())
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
  start_matchers(budget, library, [&](std::size_t stack) {
    auto thread = std::make_unique<StackThread>();
    const bool made = thread->start(stack, [&] {
      pipeline.match_batches(thread_match_limit(budget, library, stack_left()));
    });
    if (made) threads.push_back(std::move(thread));
    return made;
  });
  BatchOrderer& orderer = pipeline.orderer();
  if (threads.empty()) {
    // A thread of its own writes the blocks of a slow chunk; where none can
    // be made, they wait for the chunk to end.
    StackThread flusher;
    flusher.start(kFlushThreadStack, [&] { orderer.flush_while_matching(1); });
    pipeline.match_batches(calling_thread_match_limit(
        budget, library, stack_left(), address_space_left()));
    flusher.join();
  } else {
    orderer.flush_while_matching(int(threads.size()));
    for (auto& thread : threads) thread->join();
  }
  return pipeline.tally();
}

ScanTally scan_batches(int fd, const Pattern& pattern, int matchers,
                       ReportWriter& out) {
  return scan_batches(fd, pattern, scan_budget(fd, matchers), out,
                      kSkipFromBytes);
}
