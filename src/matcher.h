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

// Without a first character, a subject this long or longer always reaches
// the engine: the classic library looks for a required character only in
// shorter ones (REQ_BYTE_MAX, defined in pcre_internal.h).
inline constexpr std::size_t kRequiredSearchLimit = 1000;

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

// What the library needs of memory: whether it recurses on the machine stack
// (else it keeps its backtracking state on the heap), and then its stack
// frame per level of recursion in this build and its own recursion limit.
struct LibraryMemory {
  bool on_stack = false;
  std::size_t frame_bytes = 0;
  unsigned long most_levels = 0;
};

LibraryMemory library_memory();

// What one match may use, in the library's own unit: levels of recursion
// for a library that recurses on the stack, bytes of heap for one that does
// not; kUnlimited for no bound. promised is what the host's limits give every
// match (memory_budget.h); granted is what the thread that matches holds, at
// most that.
struct MatchLimit {
  std::uint64_t promised = kUnlimited;
  std::uint64_t granted = kUnlimited;
};

// Runs a pattern and keeps the offsets of its last match. Each thread has its
// own.
class Matcher {
 public:
  // The library's recursion depth or heap is capped at limit.granted. A
  // match that reaches that cap while it is below limit.promised ends the
  // process through out_of_memory(): the report would differ from that of a
  // host with the memory the limits promise.
  Matcher(const Pattern& pattern, const MatchLimit& limit);
  ~Matcher();
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  // Runs the pattern on the first length bytes of subject, trying start
  // positions from start on. Returns the library's result: one more than the
  // highest group set, 0 when more than nine groups were set, kNoMatch, or
  // another negative error code.
  int match(const char* subject, int length, int start = 0);

  // As match, with a match limit of at most match_limit steps of the engine
  // at each start position, and the matcher's other limits; a probe that
  // reaches the recursion limit only gets its error.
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
