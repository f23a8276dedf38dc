#ifndef LOGREGEX_SKIP_H_
#define LOGREGEX_SKIP_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "byte_search.h"
#include "chunks.h"
#include "matcher.h"
#include "skip_checks.h"

// The bytes every match of re starts with, read from its text: the plain
// bytes it opens with, up to the first byte whose meaning could depend on
// what follows or on options, less the last of them when anything follows
// (a quantifier, perhaps after a comment or \E, may make it optional). After
// an opening (?i), which compiles to nothing, the same, compared without
// regard to case. Empty when re holds | or (* anywhere: an alternative could
// start a match with other bytes, and a verb changes how the engine steps.
// At most kMaxLiteral bytes: a prefix of it is just as certain, and the
// checks cost its square.
struct LiteralStart {
  std::string bytes;
  bool caseless = false;
};
LiteralStart literal_start(const std::string& re);
constexpr std::size_t kMaxLiteral = 64;

// The literal as the library compares it: for a caseless one, each byte with
// the other byte the library takes for it, as a pattern of that byte alone
// after (?i) finds; empty when any byte has more than one other.
Literal library_literal(const LiteralStart& start);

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
  // With every rule off, for a scan that would not gain what the checks cost.
  Skip() = default;

  // The literal is compared first at the places whose bytes sample, a part
  // of the log itself, holds least often; they change only the speed.
  void compare_first_where_rare(std::string_view sample) {
    if (!literal_.empty()) literal_.compare_first_where_rare(sample);
  }

  bool enabled() const { return before_engine_ || !literal_.empty(); }

  // Rejected before the engine. The four calls below are only meaningful
  // when it holds.
  bool before_engine() const { return before_engine_; }
  // The bytes that move the start (none: the pattern has no first
  // character), and the bytes of the required character; up to two each.
  const std::string& first() const { return first_; }
  const std::string& required() const { return required_; }

  // Whether the library returns kNoMatch on a subject of n bytes before its
  // engine: first_at() gives the offset of the subject's first byte of
  // first() (n or more when none), and required_after(from) whether a byte
  // of required() lies at or after from and before n. The scan, the check
  // of this rule and its tests all apply it through this function.
  template <typename FirstAt, typename RequiredAfter>
  bool rejects_before_engine(std::size_t n, FirstAt first_at,
                             RequiredAfter required_after) const {
    // pcre_exec() moves the start to the first character, then searches for
    // the required character only after it, and only in a short remainder.
    const std::size_t at = first_.empty() ? 0 : std::min(n, first_at());
    const std::size_t from = first_.empty() ? 0 : at + 1;
    return n - at < kRequiredSearchLimit && !(from < n && required_after(from));
  }

  // The engine's first step: a subject without literal() gets kNoMatch.
  // Empty when the rule is off.
  const Literal& literal() const { return literal_; }

  // The start offset: a call may start at the literal's first occurrence,
  // with the same result as from the subject's start.
  bool starts_at_literal() const { return starts_at_literal_; }

 private:
  void learn_before_engine(const PatternFacts& facts, Matcher& matcher);
  bool before_engine_agrees(Matcher& matcher) const;

  bool before_engine_ = false;
  std::string first_;
  std::string required_;
  Literal literal_;
  bool starts_at_literal_ = false;
};

#endif  // LOGREGEX_SKIP_H_
