#include "block_sink.h"

#include "memory_budget.h"
#include "report_block.h"

BlockSink::BlockSink(Batch& batch, BatchOrderer& orderer, bool interactive)
    : batch_(batch), orderer_(orderer), interactive_(interactive) {
  learn_first_line();
}

void BlockSink::put(std::int64_t index, int ret, std::string_view subject,
                    const Matcher& matcher) {
  if (first_line_ == 0) {
    batch_.output.hold(index, ret, subject, matcher);
    return;
  }
  // The front batch writes its text before the block would take it past the
  // batch's size, so that it needs no more segments than that size takes.
  // Far from that size no block can, and its bound is not worked out twice.
  const std::size_t put = batch_.output.put_bytes();
  if (front_ && !interactive_ && put > 0 &&
      put + kMaxBlockBytes > batch_.capacity &&
      put + block_bound(ret, subject, matcher) > batch_.capacity) {
    orderer_.write_own(batch_);
  }
  batch_.output.put_block(first_line_ + index, ret, subject, matcher);
}

void BlockSink::look_around() {
  learn_first_line();
  if (!front_ && batch_.output.bytes() > kMaxHeldReport) {
    orderer_.wait_for_front(batch_);
    learn_first_line();
  }
  if (!front_) return;
  const std::size_t bytes = batch_.output.put_bytes();
  if (interactive_ ? bytes > 0 : bytes >= batch_.capacity) {
    orderer_.write_own(batch_);
  }
}

void BlockSink::keep_no_bytes() {
  learn_first_line();
  // Waiting for the batches before to be matched would keep a matcher idle
  // behind each batch that ends in a long line.
  if (!batch_.output.holds_blocks() || batch_.output.keep_held_chunks()) {
    return;
  }
  orderer_.wait_for_first_line(batch_);
  const std::int64_t first_line =
      batch_.order.first_line.load(std::memory_order_acquire);
  if (first_line == 0) return;
  batch_.output.number_from(first_line);
  first_line_ = first_line;
  learn_first_line();
}

// Its held blocks are put as text first, so that the text stays in order.
// The flush may be putting some of them: the batch waits for it rather than
// hold more, since once it is the front nothing else stops it holding past
// what its segments take.
void BlockSink::learn_first_line() {
  if (first_line_ == 0) {
    const std::int64_t first_line =
        batch_.order.first_line.load(std::memory_order_acquire);
    if (first_line == 0) return;
    if (batch_.output.holds_blocks()) batch_.output.number_from(first_line);
    first_line_ = first_line;
  }
  if (!front_) front_ = orderer_.is_front(batch_);
}
