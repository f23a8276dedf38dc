#ifndef LOGREGEX_BATCH_ORDERER_H_
#define LOGREGEX_BATCH_ORDERER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "batch.h"
#include "batch_reader.h"
#include "report_writer.h"

// Holds the ring of batches and writes their reports to out in file order,
// whichever thread matched them.
//
// Who writes to out: the thread matching the batch whose turn it is, straight
// from its chunk loop; and the thread that completes that batch, which writes
// every done batch after it in order (writing_ admits one), then the blocks
// the next batch holds so far, before it passes the turn on with a release
// store. A thread learns that its batch's turn has come only from an acquire
// load of turn_, so out and the written counts always have exactly one user,
// handed on with the turn. The turn is stored and notified under mutex_: a
// thread that checks it under the mutex and then waits must not miss the
// notification, or it waits for ever; no sanitizer would see that.
//
// The ring holds 2 * matchers + 1 batches (one for one matcher, which
// frees each before it takes the next), each free or in flight: taken by
// take_free() and not yet freed. A batch is numbered under the reader's lock
// but enters its slot in turns_ (its number modulo their count) only after
// that lock is released. In that window its slot is empty, and its turn may
// come: complete() then stops at the empty slot as it stops at a batch still
// matching, and the batch's own thread finds the turn when it looks after
// its first chunk (take_turn) and writes the batch when it completes it.
// Numbers in flight differ by less than the count, so slots never collide.
// With that many, while one batch whose turn it is matches slowly, every
// other matcher can finish a batch behind it, match a second and still find
// one to read into.
class BatchOrderer {
 public:
  // A ring of batches batches of batch_bytes each, read by reader.
  BatchOrderer(int batches, std::size_t batch_bytes, BatchReader& reader,
               ReportWriter& out);

  // Waits for a free batch; nullptr once the scan stopped.
  Batch* take_free();
  // Frees a batch that was taken but holds nothing to match.
  void give_back(Batch& batch);
  // Puts a numbered batch in its slot of the ring, before it is matched.
  void enter(Batch& batch);

  bool is_turn(const Batch& batch) const {
    return turn_.load(std::memory_order_acquire) == batch.number;
  }
  // For the thread that holds the turn alone.
  ReportWriter& out() { return out_; }
  // Writes what the batch whose turn has come held and the thread passing
  // the turn did not; returns the line number of the batch's first chunk.
  std::int64_t take_turn(Batch& batch);
  // Waits until the batch's turn has come or the scan stopped.
  void wait_for_turn(const Batch& batch);
  // Marks the batch matched and, when its turn has come, writes it and every
  // done batch after it.
  void complete(Batch& batch);

  // Ends the scan early, once the report cannot be written.
  void stop();
  // Once a batch written ends the file, or does not follow on from the one
  // before it while the file shows no change, no batch after it reports
  // anything.
  bool ended() const { return ended_.load(std::memory_order_relaxed); }
  bool stopped() const { return stop_.load(std::memory_order_relaxed); }

  // Read once every batch is complete.
  std::int64_t lines_written() const { return lines_written_; }
  std::int64_t matches_written() const { return matches_written_; }
  // The errno of the failed read that ended the report, or 0.
  int read_error() const { return read_error_; }

 private:
  void write_batch(Batch& batch);
  // Whether batch, whose turn has come, reports the lines that follow the
  // batches written before it (batch_reader.h): else it is cut off, and
  // reports nothing. Decided once, by the user of out_, who may have the
  // rest of the file read again in order; that takes the reader's lock,
  // sometimes under mutex_, never the other way round.
  bool follows_on(Batch& batch);
  void read_rest_in_order();

  BatchReader& reader_;
  ReportWriter& out_;
  std::vector<std::unique_ptr<Batch>> batches_;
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
  // Where in the file the lines written so far end.
  std::uint64_t covered_ = 0;
  // Batches numbered below this read their ranges before the rest of the
  // file was read again in order.
  std::uint64_t first_in_order_ = 0;
  int read_error_ = 0;
  std::atomic<bool> ended_{false};
};

#endif  // LOGREGEX_BATCH_ORDERER_H_
