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

// Holds the ring of batches, numbers their lines and writes their blocks to
// out in file order, whichever thread matched them.
//
// A batch is numbered once it and every batch before it are complete: it
// then reports its lines from the one after theirs, or nothing (cut off). The
// first batch still matching learns its first line as soon as those before it
// are complete, and from then on its thread puts its blocks as text straight
// away (BlockSink). A complete batch that holds blocks is numbered by the
// thread that completes the last batch before it, outside the lock; so what
// stays in order is only the count of lines and the write().
//
// Who writes to out: the thread that writes complete, numbered batches in
// order (writing_ admits one); a batch's own thread, once it is the front
// (front_), whose blocks are then next in the report; and the flush timer,
// for the front batch in a slow chunk. All write with out_mutex_ held, and
// front_ moves on only under it, so a batch is freed only once nothing
// writes it.
// A move of front_ and a first line given are notified under mutex_, after
// they are stored: a thread that checks one under the mutex and then waits
// must not miss the notification, or it waits for ever; no sanitizer would
// see that.
//
// The ring holds 2 * matchers + 1 batches (one for one matcher, which
// frees each before it takes the next), each free or in flight: taken by
// take_free() and not yet freed. A batch gets its place in file order from
// the reader under its lock but enters its slot in turns_ (that place modulo
// their count) only after that lock is released. In that window its slot is
// empty: numbering stops there as it stops at a batch still matching, and
// enter() gives the batch its first line if the batches before it are
// complete by then.
// Numbers in flight differ by less than the count, so slots never collide.
// With that many, while one batch matches slowly, every other matcher can
// finish a batch behind it, match a second and still find one to read into.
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

  // Whether the batch's blocks are the next in the report: then its own
  // thread may write what it has put (write_front).
  bool is_front(const Batch& batch) const {
    return front_.load(std::memory_order_acquire) == batch.read.number;
  }
  // Writes everything the front batch has put, and lets it put from the
  // start of its text again; stops the scan once a write fails.
  void write_front(Batch& batch);
  // Waits until the batch is the front, or learns that it reports nothing.
  void wait_for_front(const Batch& batch);
  // Waits until the batch learns its first line, or that it reports nothing.
  void wait_for_first_line(const Batch& batch);
  // Marks the batch matched; numbers and writes what that allows.
  void complete(Batch& batch);
  // Writes the blocks the front batch has ended while it is matching, and
  // those it still holds.
  void flush_front();

  // Ends the scan early, once the report cannot be written.
  void stop();
  // Once a batch numbered ends the file, no batch after it reports anything.
  bool ended() const { return ended_.load(std::memory_order_relaxed); }
  bool stopped() const { return stop_.load(std::memory_order_relaxed); }

  // Read once every batch is complete.
  std::int64_t lines() const { return lines_; }
  std::int64_t matches() const { return matches_; }
  // The errno of the failed read that ended the report, or 0.
  int read_error() const { return read_error_; }

 private:
  // The batch numbered number, once it has entered its slot and until it is
  // written; with one batch in the ring, its slot may still hold the one
  // before.
  Batch* slot(std::uint64_t number) const {
    Batch* batch =
        turns_[number % turns_.size()].load(std::memory_order_acquire);
    return batch != nullptr && batch->read.number == number ? batch : nullptr;
  }
  // With mutex_ held: numbers every complete batch it can, and gives the
  // first batch still matching its first line.
  void number_complete();
  void give_first_line(Batch& batch);
  void write_numbered(std::unique_lock<std::mutex>& lock);
  // Whether batch, whose batches before are complete, reports the lines
  // that follow theirs (batch_reader.h): else it is cut off, and reports
  // nothing. Decided once, with mutex_ held; it may have the rest of the file
  // read again in order, which takes the reader's lock under mutex_, never
  // the other way round.
  bool follows_on(Batch& batch);
  void read_rest_in_order();

  BatchReader& reader_;
  ReportWriter& out_;
  std::vector<std::unique_ptr<Batch>> batches_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::condition_variable moved_on_;
  std::vector<Batch*> free_;
  std::vector<std::atomic<Batch*>> turns_;
  // Complete batches that hold blocks, numbered but not put as text yet.
  std::vector<Batch*> to_put_;
  std::uint64_t numbered_ = 0;
  bool writing_ = false;
  std::mutex out_mutex_;
  std::atomic<std::uint64_t> front_{0};
  std::atomic<bool> stop_{false};
  // Under mutex_.
  std::int64_t lines_ = 0;
  std::int64_t matches_ = 0;
  // Where in the file the lines numbered so far end.
  std::uint64_t covered_ = 0;
  // Batches numbered below this read their ranges before the rest of the
  // file was read again in order.
  std::uint64_t first_in_order_ = 0;
  int read_error_ = 0;
  std::atomic<bool> ended_{false};
};

#endif  // LOGREGEX_BATCH_ORDERER_H_
