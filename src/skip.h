#ifndef LOGREGEX_SKIP_H_
#define LOGREGEX_SKIP_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "chunks.h"
#include "matcher.h"

// The bytes every match of re starts with, read from its text: the plain
// bytes it opens with, up to the first byte whose meaning could depend on
// what follows or on options, less the last of them when anything follows
// (a quantifier, perhaps after a comment or \E, may make it optional). Empty
// when re holds | or (* anywhere: an alternative could start a match with
// other bytes, and a verb changes how the engine steps. At most kMaxLiteral
// bytes: a prefix of it is just as certain, and the checks cost its square.
std::string literal_start(const std::string& re);
constexpr std::size_t kMaxLiteral = 64;

// Whether re may use \G, which asserts the offset a call starts at.
bool asserts_start_offset(const std::string& re);

// What the library certainly decides about a chunk without a match, by
// three rules, each proven in skip.cc and checked against the library, with
// the matcher's own limits, before it is used; a rule that is not proven or
// fails a check stays off, and with all three off every chunk goes to the
// library.
class Skip {
 public:
  // Learns the rules for pattern and checks them with probes of matcher,
  // which must have the limits of every matcher of the scan.
  Skip(const Pattern& pattern, Matcher& matcher);

  bool enabled() const { return before_engine_ || !literal_.empty(); }

  // Rejected before the engine. The four calls below are only meaningful
  // when it holds.
  bool before_engine() const { return before_engine_; }
  // The bytes that move the start (none: the pattern has no first
  // character), and the bytes of the required character; up to two each.
  const std::string& first() const { return first_; }
  const std::string& required() const { return required_; }

  // Whether the library returns kNoMatch on a subject of n bytes before its
  // engine, given the offset of its first byte of first() (n when none) and
  // whether a byte of required() lies at or after required_from(first_at).
  bool rejects(std::size_t n, std::size_t first_at, bool required_after) const {
    return n - first_at < kRequiredSearchLimit && !required_after;
  }
  std::size_t required_from(std::size_t first_at) const {
    return first_.empty() ? 0 : first_at + 1;
  }
  // Without a first character, a subject this long or longer always
  // reaches the engine.
  static constexpr std::size_t required_search_limit() {
    return kRequiredSearchLimit;
  }

  // The engine's first step: a subject without literal() gets kNoMatch.
  // Empty when the rule is off.
  const std::string& literal() const { return literal_; }

  // The start offset: a call may start at the literal's first occurrence,
  // with the same result as from the subject's start.
  bool starts_at_literal() const { return starts_at_literal_; }

 private:
  static constexpr std::size_t kRequiredSearchLimit = 1000;

  void learn_before_engine(const PatternFacts& facts, Matcher& matcher);
  bool before_engine_agrees(Matcher& matcher) const;

  bool before_engine_ = false;
  std::string first_;
  std::string required_;
  std::string literal_;
  bool starts_at_literal_ = false;
};

// Finds across a batch the chunks that a Skip rejects, with searches that
// each pass over the batch once: a cursor keeps the next occurrence of its
// bytes until a chunk passes it. The cursors are asked at offsets that never
// decrease within a batch.
class ChunkSkip {
 public:
  ChunkSkip(const Skip& skip, const char* end)
      : skip_(skip),
        first_(skip.first(), end, find_byte_of),
        required_(skip.required(), end, find_byte_of),
        literal_(skip.literal(), end, find_literal) {}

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
    std::size_t first_at = 0;
    if (!skip_.first().empty()) {
      first_at = std::min(n, std::size_t(first_.next(subject) - subject));
    }
    const std::size_t from = skip_.required_from(first_at);
    const bool required_after =
        from < n && required_.next(subject + from) < subject + n;
    return skip_.rejects(n, first_at, required_after);
  }

  // Counts the chunks from chunk, where a chunk starts, to the end of the
  // last line before the next literal or, without one, the next byte that
  // could let a chunk reach the engine: all of them are rejected. Without a
  // literal or a first character, a chunk as long as the search limit
  // reaches the engine too. Sets stop to where they end.
  std::int64_t rejected_lines(const char* chunk, const char*& stop) {
    const bool by_literal = !skip_.literal().empty();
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
        any_length ? SIZE_MAX : Skip::required_search_limit() - 1;
    return count_line_chunks(chunk, newline + 1, longest, stop);
  }

 private:
  class Cursor {
   public:
    using Find = const char* (*)(const char*, const char*, std::string_view);
    Cursor(std::string_view bytes, const char* end, Find find)
        : bytes_(bytes), end_(end), find_(find) {}
    const char* next(const char* from) {
      if (from > at_ || from < asked_) at_ = find_(from, end_, bytes_);
      asked_ = from;
      return at_;
    }

   private:
    std::string_view bytes_;
    const char* end_;
    Find find_;
    const char* at_ = nullptr;
    const char* asked_ = nullptr;
  };

  // Below this distance, cutting the chunks one by one costs no more.
  static constexpr std::ptrdiff_t kWorthCounting = 256;

  const Skip& skip_;
  Cursor first_;
  Cursor required_;
  Cursor literal_;
  // A next byte with no newline between it and the chunks before it.
  const char* no_newline_before_ = nullptr;
};

#endif  // LOGREGEX_SKIP_H_
