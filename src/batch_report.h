#ifndef LOGREGEX_BATCH_REPORT_H_
#define LOGREGEX_BATCH_REPORT_H_

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "chunks.h"
#include "matcher.h"
#include "memory_budget.h"
#include "report_writer.h"

// The most a block can hold: its chunk and nine groups of at most a chunk
// each, with the texts and numbers around them.
constexpr std::size_t kMaxBlockBytes = kReportedPairs * (kMaxChunkBytes + 64);

// The report of a batch, held until the batch's turn comes: its line numbers
// are known only once the batches before it are matched, so each block keeps
// its chunk's index and is numbered as it is written out. While the thread
// matching the batch adds blocks, the thread passing the turn to it may write
// out those that have ended: blocks lie in segments that never move, and
// ended_ tells how far they are complete.
class BatchReport {
 public:
  void start_block() {
    header_at_ = size_;
    size_ += sizeof(BlockHeader);
    head_ = 0;
  }

  void put(std::string_view text) {
    copy_in(size_, text.data(), text.size());
    size_ += text.size();
  }

  void put_number(std::int64_t n) { put_decimal(*this, n); }

  // Where the line number goes: index counts the batch's chunks from 0.
  void put_line(std::int64_t index) {
    index_ = index;
    head_ = size_ - header_at_ - sizeof(BlockHeader);
  }

  void end_block() {
    const std::size_t text = size_ - header_at_ - sizeof(BlockHeader);
    const BlockHeader header{index_, std::uint32_t(head_),
                             std::uint32_t(text - head_)};
    copy_in(header_at_, &header, sizeof header);
    ended_.store(size_, std::memory_order_release);
  }

  std::size_t size() const { return size_; }

  // Writes the blocks that have ended and are not written yet, numbering the
  // batch's first chunk first_line.
  void write_to(ReportWriter& out, std::int64_t first_line) {
    const std::size_t ended = ended_.load(std::memory_order_acquire);
    while (written_ < ended) {
      BlockHeader header;
      copy_out(written_, &header, sizeof header);
      const std::size_t head = written_ + sizeof header;
      put_pieces(out, head, header.head);
      out.put_line(first_line + header.index);
      put_pieces(out, head + header.head, header.tail);
      written_ = head + header.head + header.tail;
    }
  }

  void clear() {
    size_ = 0;
    written_ = 0;
    ended_.store(0, std::memory_order_relaxed);
  }

 private:
  struct BlockHeader {
    std::int64_t index;
    std::uint32_t head;  // bytes before the line number
    std::uint32_t tail;  // bytes after it
  };

  static constexpr std::size_t kSegmentBytes = std::size_t{64} << 10;
  // A held report ends once it passes kMaxHeldReport, so it holds at most
  // one block more.
  static constexpr std::size_t kSegments =
      (kMaxHeldReport + kMaxBlockBytes + sizeof(BlockHeader)) / kSegmentBytes +
      1;
  // A matcher's share of the ring is one batch alone, or at most two and a
  // half; with their reports held and the run's one report buffer, it must
  // stay within what the memory rule sets aside.
  static_assert(5 * (kRoomyBuffer + kSegments * kSegmentBytes) / 2 +
                        kRoomyBuffer <=
                    kBuffersPerMatcher,
                "a matcher's batches and reports outgrow the memory rule");

  void copy_in(std::size_t at, const void* data, std::size_t size) {
    const char* from = static_cast<const char*>(data);
    while (size > 0) {
      if (at / kSegmentBytes >= kSegments) std::abort();
      std::unique_ptr<char[]>& segment = segments_[at / kSegmentBytes];
      if (!segment) segment.reset(new char[kSegmentBytes]);
      const std::size_t offset = at % kSegmentBytes;
      const std::size_t piece = std::min(size, kSegmentBytes - offset);
      std::memcpy(segment.get() + offset, from, piece);
      at += piece;
      from += piece;
      size -= piece;
    }
  }

  template <typename F>
  void for_each_piece(std::size_t at, std::size_t size, F f) const {
    while (size > 0) {
      const std::size_t offset = at % kSegmentBytes;
      const std::size_t piece = std::min(size, kSegmentBytes - offset);
      f(segments_[at / kSegmentBytes].get() + offset, piece);
      at += piece;
      size -= piece;
    }
  }

  void copy_out(std::size_t at, void* data, std::size_t size) const {
    char* to = static_cast<char*>(data);
    for_each_piece(at, size, [&](const char* piece, std::size_t n) {
      std::memcpy(to, piece, n);
      to += n;
    });
  }

  void put_pieces(ReportWriter& out, std::size_t at, std::size_t size) const {
    for_each_piece(at, size, [&](const char* piece, std::size_t n) {
      out.put(std::string_view(piece, n));
    });
  }

  std::array<std::unique_ptr<char[]>, kSegments> segments_;
  // The matching thread's.
  std::size_t size_ = 0;
  std::size_t header_at_ = 0;
  std::size_t head_ = 0;
  std::int64_t index_ = 0;
  std::atomic<std::size_t> ended_{0};
  // The writing thread's.
  std::size_t written_ = 0;
};

#endif  // LOGREGEX_BATCH_REPORT_H_
