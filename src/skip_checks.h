#ifndef LOGREGEX_SKIP_CHECKS_H_
#define LOGREGEX_SKIP_CHECKS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "byte_search.h"
#include "chunks.h"
#include "matcher.h"

// The probes by which Skip checks its rules on a pattern through the scan's
// own matcher, and what they may cost.

// What all the checks of one pattern may cost: calls of the library's
// match(), about 12 ms at 6 ns a call, and the bytes those calls may read,
// since one call may read the rest of its subject (a possessive \X*+ in a
// lookahead does): 0.15 s at 3 ns a byte, the slowest reading we know (a
// caseless back reference). A plain literal's checks take a fifth of it.
inline constexpr std::uint64_t kCheckSteps = 2'000'000;
inline constexpr std::uint64_t kCheckBytes = 50'000'000;
// The match limit of each probe: 0 stops at the engine, 2 lets it take its
// first step, and the checks of the start offset let a match run this far,
// or on subjects as long as the search limit, where a step may read a
// thousand bytes, a tenth of it.
inline constexpr unsigned long kBeforeEngine = 0;
inline constexpr unsigned long kFirstStep = 2;
inline constexpr unsigned long kWholeMatch = 1'000;
inline constexpr unsigned long kLongWholeMatch = 100;

inline bool holds(std::string_view set, char byte) {
  return set.find(byte) != std::string_view::npos;
}

// Pays for probes of the library out of kCheckSteps and kCheckBytes.
class Budget {
 public:
  // For the checks of literal, with which the pattern of facts opens.
  Budget(const PatternFacts& facts, const Literal& literal);

  // Whether a probe of subject from start with match_limit fits what is
  // left, counting every start position the library may try and the rest of
  // the subject from each.
  bool pay(std::string_view subject, std::size_t start,
           unsigned long match_limit);

 private:
  // The bytes at which the library tries a match (the first character's,
  // in one case or two), or none where it tries at every byte.
  std::string tried_at_;
  std::uint64_t steps_left_ = kCheckSteps;
  std::uint64_t bytes_left_ = kCheckBytes;
};

// Bytes a chunk may hold that have no part in the literal and the learnt
// characters: a digit, a letter, a space, punctuation and a byte above 0x7f,
// each where one is free, after the bytes that bring the library to its
// engine.
std::string other_bytes(const Literal& literal, std::string_view engine);

// Rule 2's check: subjects without the literal, holding its beginnings at
// the start, the middle and the end, each followed by one of others or a
// filler, get kNoMatch from the engine's first step. A caseless literal is
// spelt in turn in its bytes, in their other cases and in both mixed.
bool no_match_without(const Literal& literal, std::string_view others,
                      Matcher& matcher, Budget& budget);

// Rule 3's check: on subjects that hold the literal after beginnings of it,
// with one of others after it, a call from the literal's first occurrence
// gives the result and offsets of a call from the start.
bool same_from_literal(const Literal& literal, std::string_view others,
                       Matcher& matcher, Budget& budget);

#endif  // LOGREGEX_SKIP_CHECKS_H_
