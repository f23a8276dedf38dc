#ifndef LOGREGEX_SKIP_H_
#define LOGREGEX_SKIP_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "matcher.h"
#include "skip_checks.h"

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

  // The engine's first step: a subject without literal() gets kNoMatch.
  // Empty when the rule is off.
  const std::string& literal() const { return literal_; }

  // The start offset: a call may start at the literal's first occurrence,
  // with the same result as from the subject's start.
  bool starts_at_literal() const { return starts_at_literal_; }

 private:
  void learn_before_engine(const PatternFacts& facts, Matcher& matcher);
  bool before_engine_agrees(Matcher& matcher) const;

  bool before_engine_ = false;
  std::string first_;
  std::string required_;
  std::string literal_;
  bool starts_at_literal_ = false;
};

#endif  // LOGREGEX_SKIP_H_
