#ifndef LOGREGEX_CHUNK_SKIP_H_
#define LOGREGEX_CHUNK_SKIP_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "byte_search.h"
#include "chunks.h"
#include "literal_pass.h"
#include "skip.h"

// Finds across a batch the chunks that a Skip rejects, with searches that
// each pass over the batch once: a cursor keeps the next occurrence of its
// bytes until a chunk passes it. The cursors are asked at offsets that never
// decrease within a batch. The literal's search counts the lines before it
// in the same pass.
class ChunkSkip {
 public:
  ChunkSkip(const Skip& skip, const char* end)
      : skip_(skip),
        end_(end),
        first_(skip, end,
               [](const Skip& skip, const char* from, const char* to) {
                 return find_byte_of(from, to, skip.first());
               }),
        required_(skip, end,
                  [](const Skip& skip, const char* from, const char* to) {
                    return find_byte_of(from, to, skip.required());
                  }),
        literal_(skip, end,
                 [](const Skip& skip, const char* from, const char* to) {
                   return skip.literal().find(from, to);
                 }) {}

  // Whether the library rejects the subject of n bytes; when it may not,
  // sets start to the offset a call may start at with the same result.
  bool rejects(const char* subject, std::size_t n, std::size_t& start) {
    start = 0;
    if (!skip_.literal().empty()) {
      const std::size_t at = std::size_t(literal_.next(subject) - subject);
      if (at + skip_.literal().size() > n) return true;
      if (skip_.starts_at_literal()) start = at;
    }
    if (!skip_.before_engine()) return false;
    return skip_.rejects_before_engine(
        n, [&] { return std::size_t(first_.next(subject) - subject); },
        [&](std::size_t from) {
          return required_.next(subject + from) < subject + n;
        });
  }

  // Counts the chunks from chunk, where a chunk starts, to the end of the
  // last line before the next literal or, without one, the next byte that
  // could let a chunk reach the engine: all of them are rejected. Without a
  // literal or a first character, a chunk as long as the search limit
  // reaches the engine too. Sets stop to where they end.
  std::int64_t rejected_lines(const char* chunk, const char*& stop) {
    const bool by_literal = !skip_.literal().empty();
    if (by_literal && !literal_.knows(chunk)) {
      const char* found = nullptr;
      const std::int64_t chunks =
          count_lines_before_literal(chunk, end_, skip_.literal(), stop, found);
      literal_.learn(chunk, found);
      return chunks;
    }
    // The literal's next occurrence is never before the next first
    // character's, so where both rules hold it reaches further.
    const bool any_length = by_literal || !skip_.first().empty();
    const char* next = by_literal               ? literal_.next(chunk)
                       : !skip_.first().empty() ? first_.next(chunk)
                                                : required_.next(chunk);
    stop = chunk;
    if (next - chunk < kWorthCounting || next == no_newline_before_) return 0;
    const char* newline = last_newline(chunk, std::size_t(next - chunk));
    if (newline == nullptr) {
      no_newline_before_ = next;
      return 0;
    }
    const std::size_t longest =
        any_length ? SIZE_MAX : kRequiredSearchLimit - 1;
    return count_line_chunks(chunk, newline + 1, longest, stop);
  }

 private:
  class Cursor {
   public:
    using Find = const char* (*)(const Skip&, const char*, const char*);
    Cursor(const Skip& skip, const char* end, Find find)
        : skip_(skip), end_(end), find_(find) {}
    const char* next(const char* from) {
      if (!knows(from)) at_ = find_(skip_, from, end_);
      asked_ = from;
      return at_;
    }
    // Whether the next occurrence from from is known without a search.
    bool knows(const char* from) const { return from >= asked_ && from <= at_; }
    // The next occurrence from from, found by another search.
    void learn(const char* from, const char* at) {
      asked_ = from;
      at_ = at;
    }

   private:
    const Skip& skip_;
    const char* end_;
    Find find_;
    const char* at_ = nullptr;
    const char* asked_ = nullptr;
  };

  // Below this distance, cutting the chunks one by one costs no more.
  static constexpr std::ptrdiff_t kWorthCounting = 256;

  const Skip& skip_;
  const char* const end_;
  Cursor first_;
  Cursor required_;
  Cursor literal_;
  // A next byte with no newline between it and the chunks before it.
  const char* no_newline_before_ = nullptr;
};

#endif  // LOGREGEX_CHUNK_SKIP_H_
