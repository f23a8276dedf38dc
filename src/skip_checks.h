#ifndef LOGREGEX_SKIP_CHECKS_H_
#define LOGREGEX_SKIP_CHECKS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "matcher.h"

// The probes by which Skip checks its rules on a pattern through the scan's
// own matcher, and what they may cost.

// What all the checks of one pattern may cost, in calls of the library's
// match(): about 12 ms at 6 ns a call.
inline constexpr std::uint64_t kCheckSteps = 2'000'000;
// The match limit of each probe: 0 stops at the engine, 2 lets it take its
// first step, and the checks of the start offset let a match run this far.
inline constexpr unsigned long kBeforeEngine = 0;
inline constexpr unsigned long kFirstStep = 2;
inline constexpr unsigned long kWholeMatch = 1'000;

inline bool holds(std::string_view set, char byte) {
  return set.find(byte) != std::string_view::npos;
}

// Pays for probes of the library out of kCheckSteps.
class Budget {
 public:
  explicit Budget(const PatternFacts& facts)
      : first_(facts.first_char >= 0 && facts.first_char <= 0xff &&
                       !facts.anchored && !facts.no_start_optimize
                   ? int(facts.first_char)
                   : -1) {}

  // Whether a probe of subject from start with match_limit fits what is
  // left, counting every start position the library may try.
  bool pay(std::string_view subject, std::size_t start,
           unsigned long match_limit);

 private:
  const int first_;
  std::uint64_t left_ = kCheckSteps;
};

// Bytes a chunk may hold that have no part in the literal and the learnt
// characters: a digit, a letter, a space, punctuation and a byte above 0x7f,
// each where one is free, after the bytes that bring the library to its
// engine.
std::string other_bytes(std::string_view literal, std::string_view engine);

// Rule 2's check: subjects without the literal, holding its beginnings at
// the start, the middle and the end, each followed by one of others or a
// filler, get kNoMatch from the engine's first step.
bool no_match_without(std::string_view literal, std::string_view others,
                      Matcher& matcher, Budget& budget);

// Rule 3's check: on subjects that hold the literal after beginnings of it,
// with one of others after it, a call from the literal's first occurrence
// gives the result and offsets of a call from the start.
bool same_from_literal(std::string_view literal, std::string_view others,
                       Matcher& matcher, Budget& budget);

#endif  // LOGREGEX_SKIP_CHECKS_H_
