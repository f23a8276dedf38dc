#ifndef LOGREGEX_MATCHER_H_
#define LOGREGEX_MATCHER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host_limits.h"

#if defined(LOGREGEX_USE_PCRE2)
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#else
#include <pcre.h>
#endif

// Pair 0 is the whole match, pairs 1 to 9 are capture groups 1 to 9; a match
// that sets a group above the ninth reports a count of 0.
constexpr int kReportedPairs = 10;

// The result that means "no match" and nothing else.
constexpr int kNoMatch = -1;

// A compiled pattern. It is only read once compiled, so matchers on several
// threads share it. The library behind it is chosen when the tool is built.
class Pattern {
 public:
  // Returns false and sets error to the library's own text when re does not
  // compile.
  bool compile(const char* re, std::string& error);

 private:
  friend class Matcher;
  friend class RejectFilter;
  std::string source_;
#if defined(LOGREGEX_USE_PCRE2)
  struct CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
  };
  std::unique_ptr<pcre2_code, CodeFree> code_;
#else
  struct PcreFree {
    void operator()(pcre* p) const { pcre_free(p); }
  };
  std::unique_ptr<pcre, PcreFree> p_;
#endif
};

// What the library decides about a chunk without a match, where that is
// certain, by two rules.
//
// Before its engine: the classic library learns two facts when it compiles a
// pattern, a first character and a character every match needs. At the start
// of a subject it moves to the first occurrence of the first character (the
// end when there is none); then, when fewer than 1000 bytes remain, it looks
// for the required character after that, and without one it returns kNoMatch
// at once: no limit, verb or callout has acted yet. The filter learns both
// characters' byte sets by asking the library itself.
//
// The engine's first step, in both libraries: where a pattern starts with
// plain literal bytes and holds no verb or alternative, the engine at any
// start position steps into the pattern and compares those bytes first. A
// subject that does not hold them anywhere fails at every start, and the
// library returns kNoMatch, as long as its limits let the engine take that
// step (see Matcher::enters_engine). In a subject that holds them, no match
// starts before their first occurrence, so a call may start there.
//
// PCRE2's checks before its engine follow rules of their own, so its build
// uses the second rule alone. The filter checks each rule against real calls
// on boundary subjects; where anything is unknown or disagrees, that rule
// stays off, and with both off every chunk goes to the library.
class RejectFilter {
 public:
  explicit RejectFilter(const Pattern& pattern);

  bool enabled() const { return before_engine_ || !literal_.empty(); }

  // Whether the rule before the engine holds; the four calls below are only
  // meaningful when it does.
  bool before_engine() const { return before_engine_; }
  // The bytes that move the start (none: the pattern has no first
  // character), and the bytes of the required character; up to two each.
  const std::string& first() const { return first_; }
  const std::string& required() const { return required_; }

  // Whether the library returns kNoMatch on a subject of n bytes before its
  // engine, given the offset of its first byte of first() (n when none) and
  // whether a byte of required() lies after it (from that offset on when the
  // pattern has no first character).
  bool rejects(std::size_t n, std::size_t first_at, bool required_after) const {
    return n - first_at < kRequiredSearchLimit && !required_after;
  }

  // The bytes every match starts with, when the rule of the engine's first
  // steps holds; empty otherwise.
  const std::string& literal() const { return literal_; }

  // Whether a call may start at the literal's first occurrence, since no
  // match starts before it, with the same result as from the subject's
  // start.
  bool starts_at_literal() const {
    return !literal_.empty() && starts_at_literal_;
  }

  // Without a first character, a subject this long or longer always
  // reaches the engine.
  static constexpr std::size_t required_search_limit() {
    return kRequiredSearchLimit;
  }

  // The offset at which the search for the required character starts.
  std::size_t required_from(std::size_t first_at) const {
    return first_.empty() ? 0 : first_at + 1;
  }

 private:
  // The library searches for the required character only when fewer bytes
  // than this remain.
  static constexpr std::size_t kRequiredSearchLimit = 1000;

  void learn_before_engine(const Pattern& pattern);
  bool agrees_with_library(const Pattern& pattern) const;
  bool literal_agrees_with_library(const Pattern& pattern) const;

  bool before_engine_ = false;
  // False when the library may end a call before its loop for reasons of its
  // own, whatever the subject: a UTF subject is validated, and back
  // references above the ninth need memory.
  bool literal_possible_ = false;
  std::string first_;
  std::string required_;
  std::string literal_;
  bool starts_at_literal_ = false;
};

// The memory a Matcher should have: for the classic library, the stack its
// recursion needs to reach the depth it reaches with ample stack on any chunk
// a log is likely to hold; kUnlimited when it needs no bound (PCRE2 keeps its
// backtracking state on the heap, as the classic library may be built to).
std::uint64_t matcher_memory_wanted();

// Whether that memory is the stack of the thread that runs the Matcher.
bool matcher_memory_is_stack();

// Runs a pattern and keeps the offsets of its last match. Each thread has its
// own.
class Matcher {
 public:
  // memory_bytes is how much memory the library may use for one match (the
  // stack the calling thread has left, when matcher_memory_is_stack()), or
  // kUnlimited: its recursion depth or heap is capped to fit it.
  Matcher(const Pattern& pattern, std::uint64_t memory_bytes);
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  // Whether the library's engine may take a step at all: false when its
  // limits end every match with an error as soon as the engine starts.
  bool enters_engine() const;

  // Runs the pattern on the first length bytes of subject, trying start
  // positions from start on. Returns the library's result: one more than the
  // highest group set, 0 when more than nine groups were set, kNoMatch, or
  // another negative error code.
  int match(const char* subject, int length, int start = 0);

  // The span of the whole match; only meaningful after a result of 0 or more.
  std::int64_t match_start() const;
  std::int64_t match_end() const;

  // Group i of the last match, for i below its result; empty when the group
  // took no part. Valid while the subject is.
  std::string_view group(int i) const;

  // The deepest recursion the library may use here; 0 when it has no such
  // limit.
  unsigned long recursion_limit() const;

  // The most heap the library may take for one match, in KiB; 0 when this
  // library keeps to its own default.
  std::uint32_t heap_limit_kib() const;

 private:
#if defined(LOGREGEX_USE_PCRE2)
  struct MatchDataFree {
    void operator()(pcre2_match_data* data) const {
      pcre2_match_data_free(data);
    }
  };
  struct MatchContextFree {
    void operator()(pcre2_match_context* context) const {
      pcre2_match_context_free(context);
    }
  };
  const pcre2_code* code_;
  std::unique_ptr<pcre2_match_data, MatchDataFree> match_data_;
  // Null while the library's defaults hold.
  std::unique_ptr<pcre2_match_context, MatchContextFree> context_;
  std::uint32_t heap_limit_kib_ = 0;
#else
  // Room for the reported pairs plus the third the library uses as workspace.
  static constexpr int kOvectorSize = kReportedPairs * 3;
  const pcre* p_;
  pcre_extra limits_{};
  int ovector_[kOvectorSize] = {};
#endif
  const char* subject_ = nullptr;
};

#endif  // LOGREGEX_MATCHER_H_
