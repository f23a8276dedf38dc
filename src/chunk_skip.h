#ifndef LOGREGEX_CHUNK_SKIP_H_
#define LOGREGEX_CHUNK_SKIP_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "chunks.h"
#include "matcher.h"

// Finds across a batch the chunks that the library rejects before its engine
// (see RejectFilter), with searches that each pass over the batch once: a
// cursor keeps the next byte of a set until a chunk passes it. The cursors
// are asked at offsets that never decrease within a batch, and the result
// is the library's own, so skipping a chunk changes nothing in the report.
class ChunkSkip {
 public:
  ChunkSkip(const RejectFilter& filter, const char* end)
      : filter_(filter),
        first_(filter.first(), end),
        required_(filter.required(), end) {}

  bool rejects(const char* subject, std::size_t n) {
    std::size_t first_at = 0;
    if (!filter_.first().empty()) {
      first_at = std::min(n, std::size_t(first_.next(subject) - subject));
    }
    const std::size_t from = filter_.required_from(first_at);
    const bool required_after =
        from < n && required_.next(subject + from) < subject + n;
    return filter_.rejects(n, first_at, required_after);
  }

  // Counts the chunks from chunk, where a chunk starts, to the end of the
  // last line before the next byte that could let a chunk reach the engine:
  // all of them are rejected. Without a first character, a chunk as long as
  // the search limit reaches it too. Sets stop to where they end.
  std::int64_t rejected_lines(const char* chunk, const char*& stop) {
    const bool by_first = !filter_.first().empty();
    const char* next = by_first ? first_.next(chunk) : required_.next(chunk);
    stop = chunk;
    if (next - chunk < kWorthCounting || next == no_newline_before_) return 0;
    const char* newline = last_newline(chunk, std::size_t(next - chunk));
    if (newline == nullptr) {
      no_newline_before_ = next;
      return 0;
    }
    const std::size_t longest =
        by_first ? SIZE_MAX : filter_.required_search_limit() - 1;
    return count_line_chunks(chunk, newline + 1, longest, stop);
  }

 private:
  class Cursor {
   public:
    Cursor(std::string_view bytes, const char* end)
        : bytes_(bytes), end_(end) {}
    const char* next(const char* from) {
      if (from > at_ || from < asked_) at_ = find_byte_of(from, end_, bytes_);
      asked_ = from;
      return at_;
    }

   private:
    std::string_view bytes_;
    const char* end_;
    const char* at_ = nullptr;
    const char* asked_ = nullptr;
  };

  // Below this distance, cutting the chunks one by one costs no more.
  static constexpr std::ptrdiff_t kWorthCounting = 256;

  const RejectFilter& filter_;
  Cursor first_;
  Cursor required_;
  // A next byte with no newline between it and the chunks before it.
  const char* no_newline_before_ = nullptr;
};

#endif  // LOGREGEX_CHUNK_SKIP_H_
