#include "batch_orderer.h"

#include <algorithm>

BatchOrderer::BatchOrderer(int batches, std::size_t batch_bytes,
                           BatchReader& reader, ReportWriter& out)
    : reader_(reader),
      out_(out),
      batch_bytes_(batch_bytes),
      in_use_(std::size_t(batches)),
      turns_(std::size_t(batches)) {
  batches_.reserve(turns_.size());
  free_.reserve(turns_.size());
  to_number_.reserve(turns_.size());
}

Batch* BatchOrderer::take_free() {
  std::unique_lock<std::mutex> lock(free_mutex_);
  // A batch is made when first wanted: a small log, or one matcher, needs
  // few of the ring's.
  freed_.wait(lock, [&] {
    return !free_.empty() || batches_.size() < in_use_ || stopped();
  });
  if (stopped()) return nullptr;
  if (free_.empty()) {
    batches_.push_back(std::make_unique<Batch>(batch_bytes_));
    free_.push_back(batches_.back().get());
  }
  Batch* batch = free_.back();
  free_.pop_back();
  // What the last use of the batch found is gone; the reader fills the rest.
  batch->found = Batch::Found();
  batch->output.clear();
  batch->order.done.store(false, std::memory_order_relaxed);
  batch->order.checked = false;
  batch->order.cut_off.store(false, std::memory_order_relaxed);
  batch->order.first_line.store(0, std::memory_order_relaxed);
  batch->order.numbered = false;
  return batch;
}

void BatchOrderer::use_batches(int batches) {
  std::lock_guard<std::mutex> lock(free_mutex_);
  in_use_ = std::min(std::size_t(batches), turns_.size());
  freed_.notify_all();
}

void BatchOrderer::give_back(Batch& batch) {
  std::lock_guard<std::mutex> lock(free_mutex_);
  free_.push_back(&batch);
  freed_.notify_one();
}

// Only a batch that is the next to be numbered needs the lock: numbering
// stores where it stopped before it looks at that slot, and a batch stores
// itself in its slot before it looks where numbering stopped, so that one
// of the two sees the other.
void BatchOrderer::enter(Batch& batch) {
  turns_[batch.read.number % turns_.size()].store(&batch);
  if (numbered_.load() != batch.read.number) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (batch.read.number == numbered_.load(std::memory_order_relaxed)) {
    give_first_line(batch);
  }
}

void BatchOrderer::write_own(Batch& batch) {
  {
    std::lock_guard<std::mutex> out_lock(out_mutex_);
    batch.output.gather_put(out_);
    out_.write_gathered();
    batch.output.restart();
  }
  if (out_.failed()) stop();
}

void BatchOrderer::wait_for_front(const Batch& batch) {
  std::unique_lock<std::mutex> lock(mutex_);
  moved_on_.wait(lock, [&] {
    return is_front(batch) || stopped() ||
           batch.order.cut_off.load(std::memory_order_relaxed);
  });
}

void BatchOrderer::wait_for_first_line(const Batch& batch) {
  std::unique_lock<std::mutex> lock(mutex_);
  moved_on_.wait(lock, [&] {
    return batch.order.first_line.load(std::memory_order_relaxed) != 0 ||
           stopped() || batch.order.cut_off.load(std::memory_order_relaxed);
  });
}

// Only the batch that numbering waits for takes the lock, as in enter():
// the others are numbered, and written, by the thread that completes it;
// except that while blocks wait to be put as text, every completing thread
// takes some.
void BatchOrderer::complete(Batch& batch) {
  // Once done, the batch may be numbered, written and filled again at once.
  const std::uint64_t number = batch.read.number;
  batch.order.done.store(true);
  if (numbered_.load() != number &&
      to_number_count_.load(std::memory_order_relaxed) == 0) {
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  number_complete();
  // What complete batches held is put as text by the threads that complete
  // batches, side by side, before it is written in order.
  while (!to_number_.empty()) {
    Batch* numbered = to_number_.back();
    to_number_.pop_back();
    to_number_count_.store(to_number_.size(), std::memory_order_relaxed);
    lock.unlock();
    numbered->output.number_from(
        numbered->order.first_line.load(std::memory_order_relaxed));
    lock.lock();
    numbered->order.numbered = true;
  }
  // A thread already writing complete batches goes on to this one too.
  if (writing_) return;
  writing_ = true;
  for (;;) {
    Batch* fronts[kWrittenTogether];
    int count = 0;
    for (std::uint64_t next = front_.load(std::memory_order_relaxed);
         count < kWrittenTogether; ++next, ++count) {
      fronts[count] = slot(next);
      if (fronts[count] == nullptr || !fronts[count]->order.numbered) break;
    }
    if (count == 0) break;
    lock.unlock();
    write_complete(fronts, count);
    {
      std::lock_guard<std::mutex> free_lock(free_mutex_);
      free_.insert(free_.end(), fronts, fronts + count);
      for (int i = 0; i < count; ++i) freed_.notify_one();
    }
    lock.lock();
    moved_on_.notify_all();
  }
  writing_ = false;
  if (out_.failed()) stop_locked();
}

void BatchOrderer::leave() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++left_;
  all_left_.notify_one();
}

void BatchOrderer::flush_while_matching(int matchers) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!all_left_.wait_for(lock, kFlushPeriod,
                             [&] { return left_ >= matchers; })) {
    lock.unlock();
    flush_front();
    lock.lock();
  }
}

// The small reports of batches of a light pattern take one system call.
void BatchOrderer::write_complete(Batch* const* fronts, int count) {
  std::lock_guard<std::mutex> out_lock(out_mutex_);
  for (int i = 0; i < count; ++i) {
    if (!fronts[i]->order.cut_off.load(std::memory_order_relaxed)) {
      fronts[i]->output.gather_put(out_);
    }
  }
  out_.write_gathered();
  for (int i = 0; i < count; ++i) {
    turns_[fronts[i]->read.number % turns_.size()].store(
        nullptr, std::memory_order_relaxed);
  }
  front_.store(fronts[count - 1]->read.number + 1, std::memory_order_release);
}

void BatchOrderer::flush_front() {
  std::lock_guard<std::mutex> out_lock(out_mutex_);
  Batch* front = slot(front_.load(std::memory_order_relaxed));
  if (front == nullptr ||
      front->order.cut_off.load(std::memory_order_relaxed)) {
    return;
  }
  const std::int64_t first_line =
      front->order.first_line.load(std::memory_order_acquire);
  if (first_line == 0) return;
  // Its thread may be in a slow chunk, with blocks held since before the
  // batch learnt its first line.
  if (front->output.holds_blocks()) front->output.number_held(first_line);
  front->output.gather_ended(out_);
  out_.write_gathered();
}

void BatchOrderer::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_locked();
}

void BatchOrderer::stop_locked() {
  stop_ = true;
  {
    std::lock_guard<std::mutex> free_lock(free_mutex_);
    freed_.notify_all();
  }
  moved_on_.notify_all();
}

void BatchOrderer::number_complete() {
  for (Batch* batch; (batch = slot(numbered_.load(std::memory_order_relaxed),
                                   std::memory_order_seq_cst)) != nullptr;
       numbered_.store(numbered_.load(std::memory_order_relaxed) + 1)) {
    if (!batch->order.done.load()) {
      give_first_line(*batch);
      return;
    }
    batch->order.numbered = true;
    if (!follows_on(*batch)) continue;
    give_first_line(*batch);
    if (batch->output.holds_blocks()) {
      batch->order.numbered = false;
      to_number_.push_back(batch);
      to_number_count_.store(to_number_.size(), std::memory_order_relaxed);
    }
    lines_ += batch->found.chunks;
    matches_ += batch->found.matches;
    if (batch->read.starts_at != Batch::kNoLine) {
      covered_ = batch->read.covered_end;
    }
    if (batch->read.ends_file) {
      read_error_ = batch->read.read_error;
      ended_.store(true, std::memory_order_relaxed);
    } else if (!batch->read.in_order && turns_.size() > 1 &&
               batch->read.changed) {
      // Batches after this one may have been read before its last read: the
      // file may have changed between, and they may hold older bytes.
      read_rest_in_order();
    }
  }
}

void BatchOrderer::give_first_line(Batch& batch) {
  if (batch.order.first_line.load(std::memory_order_relaxed) != 0) return;
  if (follows_on(batch)) {
    batch.order.first_line.store(lines_ + 1, std::memory_order_release);
  }
  moved_on_.notify_all();
}

bool BatchOrderer::follows_on(Batch& batch) {
  if (!batch.order.checked) {
    batch.order.checked = true;
    bool cut_off = true;
    if (ended() || batch.read.number < first_in_order_) {
      // Past the end of the report, or a range read before the rest of the
      // file was read again.
    } else if (batch.read.starts_at == Batch::kNoLine
                   ? covered_ < batch.read.read_end
                   : batch.read.starts_at != covered_) {
      // The file changed between the reads, whether its times show it or
      // not. Batches read in order always follow on, so the rest is read
      // again once at most.
      read_rest_in_order();
    } else {
      cut_off = false;
    }
    batch.order.cut_off.store(cut_off, std::memory_order_relaxed);
  }
  return !batch.order.cut_off.load(std::memory_order_relaxed);
}

// The batches numbered so far were read before the file changed, or in order
// after it; what follows them is read again in order, after every read of
// theirs.
void BatchOrderer::read_rest_in_order() {
  first_in_order_ = reader_.read_in_order_from(covered_);
}
