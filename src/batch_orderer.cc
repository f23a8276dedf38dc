#include "batch_orderer.h"

BatchOrderer::BatchOrderer(int batches, std::size_t batch_bytes,
                           BatchReader& reader, ReportWriter& out)
    : reader_(reader), out_(out) {
  for (int i = 0; i < batches; ++i) {
    batches_.push_back(std::make_unique<Batch>(batch_bytes));
    free_.push_back(batches_.back().get());
  }
  turns_.resize(batches_.size());
}

Batch* BatchOrderer::take_free() {
  std::unique_lock<std::mutex> lock(mutex_);
  freed_.wait(lock, [&] { return !free_.empty() || stopped(); });
  if (stopped()) return nullptr;
  Batch* batch = free_.back();
  free_.pop_back();
  return batch;
}

void BatchOrderer::give_back(Batch& batch) {
  std::lock_guard<std::mutex> lock(mutex_);
  free_.push_back(&batch);
  freed_.notify_one();
}

void BatchOrderer::enter(Batch& batch) {
  std::lock_guard<std::mutex> lock(mutex_);
  turns_[batch.number % turns_.size()] = &batch;
}

std::int64_t BatchOrderer::take_turn(Batch& batch) {
  const std::int64_t first_line = lines_written_ + 1;
  if (!follows_on(batch)) return first_line;
  batch.report.write_to(out_, first_line);
  out_.end_block();
  return first_line;
}

void BatchOrderer::wait_for_turn(const Batch& batch) {
  std::unique_lock<std::mutex> lock(mutex_);
  turn_passed_.wait(lock, [&] { return is_turn(batch) || stopped(); });
}

void BatchOrderer::complete(Batch& batch) {
  std::unique_lock<std::mutex> lock(mutex_);
  batch.done = true;
  if (writing_ || !is_turn(batch)) return;
  writing_ = true;
  for (;;) {
    const std::uint64_t turn = turn_.load(std::memory_order_relaxed);
    Batch* next = turns_[turn % turns_.size()];
    if (next == nullptr || !next->done) break;
    lock.unlock();
    write_batch(*next);
    lock.lock();
    turns_[turn % turns_.size()] = nullptr;
    free_.push_back(next);
    freed_.notify_one();
    // A batch still matching, perhaps a slow chunk, gets the blocks it holds
    // out now rather than when its thread next looks up.
    Batch* after = turns_[(turn + 1) % turns_.size()];
    if (after != nullptr && !after->done && follows_on(*after)) {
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

void BatchOrderer::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_ = true;
  freed_.notify_all();
  turn_passed_.notify_all();
}

void BatchOrderer::write_batch(Batch& batch) {
  if (!follows_on(batch)) {
    if (batch.ends_report) ended_.store(true, std::memory_order_relaxed);
    return;
  }
  batch.report.write_to(out_, lines_written_ + 1);
  lines_written_ += batch.chunks;
  matches_written_ += batch.matches;
  if (batch.starts_at != Batch::kNoLine) covered_ = batch.covered_end;
  out_.end_block();
  if (out_.failed()) stop();
  if (batch.ends_file) {
    read_error_ = batch.read_error;
    ended_.store(true, std::memory_order_relaxed);
  } else if (!batch.in_order && batches_.size() > 1 && reader_.changed()) {
    // Batches after this one may have been read before its last read: the
    // file may have changed between, and they may hold older bytes.
    read_rest_in_order();
  }
}

bool BatchOrderer::follows_on(Batch& batch) {
  if (!batch.checked) {
    batch.checked = true;
    bool cut_off = true;
    if (ended()) {
      batch.ends_report = true;
    } else if (batch.number < first_in_order_) {
      // A range read before the rest of the file was read again.
    } else if (batch.starts_at == Batch::kNoLine
                   ? covered_ < batch.read_end
                   : batch.starts_at != covered_) {
      // The file changed between the reads, or where no look could show it.
      if (reader_.changed()) {
        read_rest_in_order();
      } else {
        batch.ends_report = true;
      }
    } else {
      cut_off = false;
    }
    batch.cut_off.store(cut_off, std::memory_order_relaxed);
  }
  return !batch.cut_off.load(std::memory_order_relaxed);
}

// The batches written so far were read before the file changed, or in order
// after it; what follows them is read again in order, after every read of
// theirs.
void BatchOrderer::read_rest_in_order() {
  first_in_order_ = reader_.read_in_order_from(covered_);
}
