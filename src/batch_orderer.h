#ifndef LOGREGEX_BATCH_ORDERER_H_
#define LOGREGEX_BATCH_ORDERER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "batch.h"
#include "batch_reader.h"
#include "report_writer.h"

// Blocks that have ended wait at most about this long to be written.
constexpr std::chrono::milliseconds kFlushPeriod(100);

// The one owner of where the report stands: it holds the ring of batches,
// numbers their lines, and decides which batch's text goes out next (the
// front) and who writes it; other threads put text and hand it on.
//
// The hand-offs, with the lock that guards each:
//   take_free()       ring -> reader: a free batch, once written.  free_mutex_
//   enter()           reader -> ring: the batch in its slot; the   atomics;
//                     lock only when it is the next to number.     mutex_
//   number_complete() ring -> batch: its first line once those     mutex_
//                     before it are complete, or cut off: it
//                     reports nothing. Read between chunks.
//   write_own()       the front's own thread writes what it put,   out_mutex_
//                     while that text is in its processor's cache.
//   complete()        batch -> ring: matched, with its counts;     atomics;
//                     the lock only for the next batch to number,
//                     or while blocks wait to be put as text.      mutex_
//                     A batch it lets be numbered that still holds
//                     blocks goes to to_number_; a completing thread
//                     takes it and puts them as text outside       numbering_
//                     mutex_, so that batches complete side by side
//                     are put side by side; then marks it numbered. mutex_
//                     Then, unless another thread is at it
//                     (writing_), the same thread writes the
//   write_complete()  front while it is numbered: what is left of  out_mutex_
//                     it and of the numbered batches after it, in
//                     one write; moves the front on, frees them.    mutex_
//   flush_front()     every kFlushPeriod the calling thread writes out_mutex_,
//                     what the front has ended and numbers what it then
//                     held (its thread may be in a slow chunk).     numbering_
// The front moves only under out_mutex_, so a batch is never freed while it
// is written. No thread holds mutex_ and out_mutex_ at once; free_mutex_ is
// taken alone or within mutex_, so that a thread waiting for a free batch
// keeps no other off mutex_. A move of the front and a first line given are
// notified under mutex_, after they are stored: a thread that checks one
// under the mutex and then waits must not miss the notification, or it waits
// for ever; no sanitizer would see that. Threads are woken under the locks:
// woken after, they take the lock from the writing thread, whose every delay
// all others wait for.
//
// The ring holds 2 * matchers + 1 batches (one for one matcher, which frees
// each before it takes the next), each free or in flight: taken by
// take_free() and not yet freed. A batch gets its place in file order from
// the reader under its lock but enters its slot in turns_ (that place modulo
// their count) only after that lock is released. In that window its slot is
// empty: numbering stops there as at a batch still matching, and enter()
// gives the batch its first line if those before it are complete by then.
// Numbers in flight differ by less than the count, so slots never collide.
// With that many, while one batch matches slowly, every other matcher can
// finish a batch behind it, match a second and still find one to read into.
class BatchOrderer {
 public:
  // A ring of batches batches of batch_bytes each, read by reader.
  BatchOrderer(int batches, std::size_t batch_bytes, BatchReader& reader,
               ReportWriter& out);

  // The reader's side. Waits for a free batch; nullptr once the scan stopped.
  Batch* take_free();
  // Lets the ring make up to batches of its batches, as many as the
  // matchers running need: a batch more in flight is only more memory
  // touched.
  void use_batches(int batches);
  // Frees a batch that was taken but holds nothing to match.
  void give_back(Batch& batch);
  // Puts a numbered batch in its slot of the ring, before it is matched.
  void enter(Batch& batch);

  // The matching thread's side. Whether the batch's blocks are the next in
  // the report: then its thread may write what it has put.
  bool is_front(const Batch& batch) const {
    return front_.load(std::memory_order_acquire) == batch.read.number;
  }
  // Writes everything the front batch has put, and lets it put from the
  // start of its text again; stops the scan once a write fails.
  void write_own(Batch& batch);
  // Waits until the batch is the front, or learns that it reports nothing.
  void wait_for_front(const Batch& batch);
  // Waits until the batch learns its first line, or that it reports nothing.
  void wait_for_first_line(const Batch& batch);
  // Marks the batch matched; numbers and writes what that allows.
  void complete(Batch& batch);
  // Once a matcher takes no more batches.
  void leave();

  // flush_front every kFlushPeriod until matchers matchers have left.
  void flush_while_matching(int matchers);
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
  Batch* slot(std::uint64_t number,
              std::memory_order order = std::memory_order_acquire) const {
    Batch* batch = turns_[number % turns_.size()].load(order);
    return batch != nullptr && batch->read.number == number ? batch : nullptr;
  }
  // Writes what is left of the complete front and of up to
  // kWrittenTogether - 1 complete batches after it, and moves the front on.
  static constexpr int kWrittenTogether = 16;
  void write_complete(Batch* const* fronts, int count);
  void stop_locked();
  // With mutex_ held: numbers every complete batch it can, and gives the
  // first batch still matching its first line.
  void number_complete();
  void give_first_line(Batch& batch);
  // Whether batch, whose batches before are complete, reports the lines
  // that follow theirs (batch_reader.h): else it is cut off, and reports
  // nothing. Decided once, with mutex_ held; it may have the rest of the file
  // read again in order, which takes the reader's lock under mutex_, never
  // the other way round.
  bool follows_on(Batch& batch);
  void read_rest_in_order();

  BatchReader& reader_;
  ReportWriter& out_;
  const std::size_t batch_bytes_;
  // Made as they are first taken, up to in_use_ of one for each of turns_.
  std::vector<std::unique_ptr<Batch>> batches_;
  std::size_t in_use_;
  std::mutex mutex_;
  // Guards the batches free and made, below mutex_: taken with it held, or
  // alone.
  std::mutex free_mutex_;
  std::condition_variable freed_;
  std::condition_variable moved_on_;
  std::condition_variable all_left_;
  std::vector<Batch*> free_;
  // Complete batches whose held blocks no thread has yet put as text.
  std::vector<Batch*> to_number_;
  std::atomic<std::size_t> to_number_count_{0};
  std::vector<std::atomic<Batch*>> turns_;
  // The next batch to number; written under mutex_.
  std::atomic<std::uint64_t> numbered_{0};
  bool writing_ = false;
  int left_ = 0;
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
