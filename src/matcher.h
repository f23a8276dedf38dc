#ifndef LOGREGEX_MATCHER_H_
#define LOGREGEX_MATCHER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host_limits.h"

// Pair 0 is the whole match, pairs 1 to 9 are capture groups 1 to 9; a match
// that sets a group above the ninth reports a count of 0.
constexpr int kReportedPairs = 10;

// The result that means "no match" and nothing else.
constexpr int kNoMatch = -1;

// What the library learnt of a pattern when it compiled it, as far as the
// skip (skip.h) uses it. known is false with a library for which the skip's
// rules were never proven: the skip then stays off.
struct PatternFacts {
  bool known = false;
  // A UTF subject is validated before any search.
  bool utf = false;
  // Back references above the ninth need memory before any search.
  bool big_back_references = false;
  // (*NO_START_OPT): no search before the engine.
  bool no_start_optimize = false;
  bool anchored = false;
  // The character every match starts with and one every match needs, or -1.
  long first_char = -1;
  long required_char = -1;
};

// The result a call gives when it reaches its match limit.
extern const int kMatchLimitError;

// A compiled pattern. It is only read once compiled, so matchers on several
// threads share it. The library behind it is chosen when the tool is built.
class Pattern {
 public:
  Pattern();
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // Returns false and sets error to the library's own text when re does not
  // compile.
  bool compile(const char* re, std::string& error);

  const std::string& source() const { return source_; }
  PatternFacts facts() const;

 private:
  friend class Matcher;
  // The library's compiled pattern, as the matcher's source file defines it.
  struct Code;
  std::unique_ptr<Code> code_;
  std::string source_;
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
  ~Matcher();
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  // Runs the pattern on the first length bytes of subject, trying start
  // positions from start on. Returns the library's result: one more than the
  // highest group set, 0 when more than nine groups were set, kNoMatch, or
  // another negative error code.
  int match(const char* subject, int length, int start = 0);

  // As match, with a match limit of at most match_limit steps of the engine
  // at each start position, and the matcher's other limits.
  int probe(const char* subject, int length, int start,
            unsigned long match_limit);

  // Offset k of the last match's pairs; -1 for a group that took no part.
  std::int64_t offset(int k) const;

  // The span of the whole match after a result of 0 or more. After an error,
  // the pair the library wrote where it defines one (classic PCRE's bad UTF-8:
  // the offset of the first bad byte and the reason code), else -1 and -1.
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
  // The library's match data and limits, as the matcher's source file
  // defines them.
  struct State;
  std::unique_ptr<State> state_;
};

#endif  // LOGREGEX_MATCHER_H_
