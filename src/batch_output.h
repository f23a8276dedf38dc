#ifndef LOGREGEX_BATCH_OUTPUT_H_
#define LOGREGEX_BATCH_OUTPUT_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "chunks.h"
#include "matcher.h"
#include "memory_budget.h"
#include "report_block.h"
#include "report_writer.h"

// The most a block can hold: its chunk and nine groups of at most a chunk
// each, with the texts and numbers around them: never less than
// block_bound().
constexpr std::size_t kMaxBlockBytes = kReportedPairs * (kMaxChunkBytes + 64);

// The segments a batch's blocks may need: past kMaxHeldReport a batch waits
// to be written, so it holds at most one block more, text and held matches
// together; and a segment each may be part-used.
constexpr std::size_t output_segments(std::size_t segment_bytes) {
  return (kMaxHeldReport + kMaxBlockBytes) / segment_bytes + 2;
}

// A batch's blocks, as the report's own bytes, each block copied once. A
// block's line number is known only once the batches before it are matched;
// until then the batch holds what its matches found, which point into the
// batch's bytes, and they are put as text once the number comes: by the
// putting thread when it next looks, by a thread that completes a batch once
// this one is complete, or by the flush while the putting thread holds more
// in a slow chunk (batch_orderer.h). numbering_ hands the text over between
// them. Meanwhile the blocks that have ended may be written out: the text
// lies in segments that never move, and ended_ tells how far it is complete.
class BatchOutput {
 public:
  // Segments of about the batch's own size, within kMinSegmentBytes and
  // kSegmentBytes, so that a host with little memory left gets small ones.
  explicit BatchOutput(std::size_t batch_bytes);
  BatchOutput(const BatchOutput&) = delete;
  BatchOutput& operator=(const BatchOutput&) = delete;

  // The text of one block, then its end; the putting thread's, once nothing
  // is held.
  void put(std::string_view text) {
    // Strictly less, so that no copy goes to a segment not yet made.
    if (text.size() < std::size_t(limit_ - cursor_)) {
      std::memcpy(cursor_, text.data(), text.size());
      cursor_ += text.size();
    } else {
      put_across(text);
    }
  }
  void put_number(std::int64_t n) { put_decimal(*this, n); }
  void end_block() { ended_.store(put_bytes(), std::memory_order_release); }
  // What is put; the putting thread's.
  std::size_t put_bytes() const {
    return segment_at_ + std::size_t(cursor_ - segment_);
  }

  // A block whose line number is known, then its end.
  template <typename Match>
  void put_block(std::int64_t line, int ret, std::string_view subject,
                 const Match& matcher) {
    if (block_bound(ret, subject, matcher) < std::size_t(limit_ - cursor_)) {
      cursor_ = write_block(cursor_, line, ret, subject, matcher);
    } else {
      ::put_block(*this, line, ret, subject, matcher);
    }
    end_block();
  }

  // Holds the block of a match whose line number is not known yet: that of
  // the batch's index-th chunk, whose bytes must stay where they are until
  // the block is numbered.
  void hold(std::int64_t index, int ret, std::string_view subject,
            const Matcher& matcher);
  bool holds_blocks() const {
    return held_size_.load(std::memory_order_relaxed) > 0;
  }
  // Puts every block held, the batch's first chunk being line first_line,
  // and holds no more. For the putting thread, or once the batch is matched.
  void number_from(std::int64_t first_line);
  // For another thread, while the putting thread may hold more and never
  // puts: puts the blocks held so far.
  void number_held(std::int64_t first_line);
  // For the putting thread, before the batch's bytes move: the blocks held
  // keep their chunks' bytes with them. False, and nothing kept, when that
  // takes more than a batch may hold.
  bool keep_held_chunks();

  // What the blocks take, held ones as the text they will become; for the
  // thread that holds them, while the other may put.
  std::size_t bytes() const {
    return ended() + held_text_ + held_size_.load(std::memory_order_relaxed);
  }

  // The report of the batch so far, written or not, held ones as the text
  // they will become; the putting thread's.
  std::size_t reported() const { return restarted_ + bytes(); }

  // With the writer's lock: gathers in out the blocks that have ended and are
  // not written yet, or everything put, once nothing puts; they stay where
  // they are until out writes what it gathered.
  void gather_ended(ReportWriter& out) { gather_to(out, ended()); }
  void gather_put(ReportWriter& out) { gather_to(out, put_bytes()); }
  // For the putting thread, with the writer's lock, once everything put is
  // written and nothing is held: the text starts again at the first segment.
  void restart();

  void clear();

 private:
  static constexpr std::size_t kSegmentBytes = std::size_t{64} << 10;
  static constexpr std::size_t kMinSegmentBytes = std::size_t{4} << 10;
  static constexpr std::size_t kMaxSegments = output_segments(kMinSegmentBytes);
  // A matcher's share of the ring is one batch alone, or at most two and a
  // half; with their blocks, it must stay within what the memory rule sets
  // aside. Smaller segments take no more.
  static_assert(5 *
                        (kRoomyBuffer + kBatchLineRoom +
                         output_segments(kSegmentBytes) * kSegmentBytes) /
                        2 <=
                    kBuffersPerMatcher,
                "a matcher's batches and reports outgrow the memory rule");

  struct Held;
  struct Span;
  class HeldMatch;
  // A held match from at on, and where it ends.
  std::size_t write_held(std::size_t at, const Held& held, const Span* spans);
  std::size_t read_held(std::size_t at, Held& held, Span* spans) const;
  // A chunk's copy, like a held match, lies within one segment.
  static_assert(kMaxChunkBytes <= kMinSegmentBytes,
                "a held chunk's copy must fit in a segment");
  std::size_t chunk_start(std::size_t at, std::size_t size) const {
    return segment_bytes_ - offset_in(at) < size
               ? at - offset_in(at) + segment_bytes_
               : at;
  }

  // The text takes segments from the first up, the held matches from the
  // last down, so that together they need no more than either could alone.
  static std::size_t text_segment(std::size_t k) { return k; }
  std::size_t held_segment(std::size_t k) const {
    return segment_count_ - 1 - k;
  }

  std::size_t ended() const { return ended_.load(std::memory_order_acquire); }
  void gather_to(ReportWriter& out, std::size_t end);

  // The text from at on, in the segments it reaches.
  void copy_in(std::size_t at, const char* data, std::size_t size);
  void make_segment(std::size_t k, bool text);

  std::size_t segment_of(std::size_t at) const { return at >> segment_shift_; }
  std::size_t offset_in(std::size_t at) const {
    return at & (segment_bytes_ - 1);
  }
  std::size_t segments_in(std::size_t bytes) const {
    return segment_of(bytes + segment_bytes_ - 1);
  }

  // A held match lies within one segment: where too little is left for the
  // largest, the next starts the next segment.
  static constexpr std::size_t kMaxHeldBytes = 128;
  std::size_t record_start(std::size_t at) const {
    return segment_bytes_ - offset_in(at) < kMaxHeldBytes
               ? at - offset_in(at) + segment_bytes_
               : at;
  }
  char* held_place(std::size_t at) const {
    return segments_[held_segment(segment_of(at))].get() + offset_in(at);
  }

  void put_across(std::string_view text);
  // With numbering_ held.
  void number_all(std::int64_t first_line);
  void number_up_to(std::size_t end, std::int64_t first_line);

  // A power of two, so that finding a place in the segments takes no
  // division.
  const int segment_shift_;
  const std::size_t segment_bytes_;
  const std::size_t segment_count_;
  std::array<std::unique_ptr<char[]>, kMaxSegments> segments_;
  // Of whichever thread puts (numbering_ hands them over): where the text
  // goes on, in the segment that starts at segment_at_ in the text and ends
  // at limit_.
  char* cursor_ = nullptr;
  char* limit_ = nullptr;
  char* segment_ = nullptr;
  std::size_t segment_at_ = 0;
  // The holding thread's, read by the other to keep the text and the held
  // matches apart.
  std::atomic<std::size_t> held_size_{0};
  // The putting thread's: the most the held matches will take as text.
  std::size_t held_text_ = 0;
  // One thread at a time numbers held blocks: those before held_numbered_
  // are put.
  std::mutex numbering_;
  std::size_t held_numbered_ = 0;
  std::atomic<std::size_t> ended_{0};
  // The writing thread's.
  std::size_t written_ = 0;
  // The putting thread's: the text put before the last restart.
  std::size_t restarted_ = 0;
};

#endif  // LOGREGEX_BATCH_OUTPUT_H_
