// Which chunks the tool may pass over, and where a call may start: each rule
// gives the library's own result by the library's code, read in classic PCRE
// 8.39 (Debian's 8.39-15), pcre_exec.c: pcre_exec() and match(). On an
// upgrade, re-read the places each rule names; configure warns when the
// linked library is another version. PCRE2 gets no rule: it calls the
// library for every chunk.
//
// 1. Rejected before the engine. When it compiles a pattern the library
//    learns a first character and a character every match needs
//    (PCRE_INFO_FIRSTCHARACTER, PCRE_INFO_REQUIREDCHAR). pcre_exec() moves
//    the start to the first occurrence of the first character (the end when
//    there is none); then, when fewer than REQ_BYTE_MAX (1000) bytes remain,
//    it looks for the required character after that, and without one it
//    returns PCRE_ERROR_NOMATCH before any call of match(): no limit, verb or
//    callout has acted yet. Off for a UTF pattern (the subject is validated
//    first), back references above the ninth (the offsets need memory first)
//    and (*NO_START_OPT). Re-read: the start-of-match optimisations in
//    pcre_exec()'s loop. The bytes that move the start and the required bytes
//    are learnt by asking the library with a match limit of 0, so that any
//    call that reaches match() ends there with PCRE_ERROR_MATCHLIMIT.
//
// 2. The engine's first step. A pattern that opens with literal bytes (see
//    literal_start) and holds no alternative and no verb compiles to one
//    top-level OP_BRA of one branch whose first items are those bytes.
//    pcre_exec() sets match_call_count to 0 before the call of match() at
//    each start position; match() checks the match and recursion limits,
//    takes that OP_BRA by "goto TAIL_RECURSE" (one branch, no (*THEN)),
//    which counts against the match limit once more, and fails at the first
//    byte that differs, in that one call. So a subject that does not hold
//    the literal gets PCRE_ERROR_NOMATCH, as long as the match limit is at
//    least 2 and the recursion limit at least 1. Off for a UTF pattern and
//    back references above the ninth, whose work comes before any start
//    position. Re-read: the limit checks at the top of match(), its case
//    OP_BRA, and the loop in pcre_exec() that calls it.
//
// 3. The start offset. In a subject that holds the literal, no match starts
//    before its first occurrence p, and the calls of match() at earlier
//    start positions each end as in rule 2. The other work they are spared
//    gives the same result from p: the first-character search from p finds
//    what it would have found, and the required-character search from p
//    fails only where it fails from the start too. Of match()'s items only
//    OP_SOM (\G) sees the start offset (md->start_offset); lookbehinds, \A
//    and ^ compare with the subject's start. Off for a pattern that holds \G.
//    Re-read: every use of start_offset in pcre_exec.c.
//
// Each rule is also checked against the linked library before it is used,
// through the scan's own matcher and so with its limits, on subjects at the
// boundaries that matter; any other result, or any error, turns the rule
// off. The checks cost at most kCheckSteps steps of the engine, whatever the
// pattern: each probe may take its match limit at every start position the
// library tries, and is paid for in advance.
#include "skip.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

// What all the checks of one pattern may cost, in calls of the library's
// match(): about 12 ms at 6 ns a call.
constexpr std::uint64_t kCheckSteps = 2'000'000;
// The match limit of each probe: 0 stops at the engine, 2 lets it take its
// first step, and the checks of the start offset let a match run this far.
constexpr unsigned long kBeforeEngine = 0;
constexpr unsigned long kFirstStep = 2;
constexpr unsigned long kWholeMatch = 1'000;

bool holds(std::string_view set, char byte) {
  return set.find(byte) != std::string_view::npos;
}

// Bytes that stand for themselves outside a class whatever follows, while no
// option has been set: the plain run a pattern opens with is read with the
// options it is compiled with, which are none.
bool plain_literal(char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') || holds(" -_=:/,;@%&!'\"<>~#`", byte);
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
           unsigned long match_limit) {
    std::uint64_t starts = subject.size() - start + 1;
    if (first_ >= 0) {
      starts = 1;
      for (std::size_t i = start; i < subject.size(); ++i) {
        starts += subject[i] == char(first_);
      }
    }
    const std::uint64_t steps = starts * std::max(1ul, match_limit);
    if (steps > left_) {
      left_ = 0;
      return false;
    }
    left_ -= steps;
    return true;
  }

 private:
  const int first_;
  std::uint64_t left_ = kCheckSteps;
};

// Bytes a chunk may hold that have no part in the literal and the learnt
// characters: a digit, a letter, a space, punctuation and a byte above 0x7f,
// each where one is free, after the bytes that bring the library to its
// engine.
std::string other_bytes(std::string_view literal, std::string_view engine) {
  std::string bytes(engine);
  for (const std::string_view kind :
       {"7349", "qzQZ", " \t", ";~,+", "\xe9\x80\xc3"}) {
    for (const char byte : kind) {
      if (!holds(literal, byte) && !holds(bytes, byte)) {
        bytes += byte;
        break;
      }
    }
  }
  return bytes;
}

// The bytes the checks of the literal make their subjects of: a filler in
// neither the literal nor others, and after a beginning of the literal one of
// others or the filler, each in turn.
class SubjectBytes {
 public:
  SubjectBytes(std::string_view literal, std::string_view others) {
    for (const char byte : {'.', '\x01', '\x7f', '\xff'}) {
      if (!holds(literal, byte) && !holds(others, byte)) {
        filler_ = byte;
        break;
      }
    }
    after_ = std::string(others) + filler_;
  }

  // False when every candidate filler is taken.
  bool usable() const { return filler_ != 0; }
  char filler() const { return filler_; }
  char next_after() { return after_[next_++ % after_.size()]; }

 private:
  char filler_ = 0;
  std::string after_;
  std::size_t next_ = 0;
};

// Around the literal's length, the classic library's search limit for the
// required character, and a whole chunk.
std::vector<std::size_t> subject_lengths(std::size_t literal_size) {
  constexpr std::size_t limit = Skip::required_search_limit();
  static_assert(limit + 1 < kMaxChunkBytes);
  return {0,         1,     literal_size - 1, literal_size,  literal_size + 1,
          limit - 1, limit, limit + 1,        kMaxChunkBytes};
}

// A few lengths of a literal's beginning, each shorter than the literal.
std::vector<std::size_t> partial_lengths(std::size_t size) {
  std::vector<std::size_t> lengths;
  for (const std::size_t n :
       {std::size_t{1}, std::size_t{2}, size / 2, size - 2, size - 1}) {
    if (n >= 1 && n < size) lengths.push_back(n);
  }
  return lengths;
}

// The library's result and the offsets it set, as text to compare; a result
// of 0 means that all of the reported pairs were set.
std::string result_text(int ret, const Matcher& matcher) {
  std::string text = std::to_string(ret);
  const int pairs = ret == 0 ? kReportedPairs : ret;
  for (int k = 0; k < 2 * pairs; ++k) {
    text += ' ' + std::to_string(matcher.offset(k));
  }
  return text;
}

// Rule 2's check: subjects without the literal, holding its beginnings at
// the start, the middle and the end, each followed by one of others or the
// filler, get kNoMatch from the engine's first step.
bool no_match_without(std::string_view literal, std::string_view others,
                      Matcher& matcher, Budget& budget) {
  SubjectBytes bytes(literal, others);
  if (!bytes.usable()) return false;
  const char filler = bytes.filler();
  const std::size_t size = literal.size();
  std::string subject;
  const auto no_match = [&] {
    const char* const begin = subject.data();
    const char* const end = begin + subject.size();
    if (find_literal(begin, end, literal) != end) return true;
    return budget.pay(subject, 0, kFirstStep) &&
           matcher.probe(begin, int(subject.size()), 0, kFirstStep) == kNoMatch;
  };
  for (const std::size_t n : subject_lengths(size)) {
    subject.assign(n, filler);
    if (!no_match()) return false;
    for (const std::size_t partial : partial_lengths(size)) {
      if (partial > n) continue;
      for (const std::size_t at :
           {std::size_t{0}, (n - partial) / 2, n - partial}) {
        subject.assign(n, filler);
        subject.replace(at, partial, literal.substr(0, partial));
        // The byte after the beginning ends the subject too.
        const char byte = bytes.next_after();
        if (at + partial < n) subject[at + partial] = byte;
        if (n > 0) subject.back() = byte;
        if (!no_match()) return false;
      }
    }
  }
  return true;
}

// Rule 3's check: on subjects that hold the literal after beginnings of it,
// with one of others after it, a call from the literal's first occurrence
// gives the result and offsets of a call from the start.
bool same_from_literal(std::string_view literal, std::string_view others,
                       Matcher& matcher, Budget& budget) {
  SubjectBytes bytes(literal, others);
  if (!bytes.usable()) return false;
  const char filler = bytes.filler();
  const std::size_t size = literal.size();
  std::string subject;
  const auto result_from = [&](std::size_t start, std::string& text) {
    if (!budget.pay(subject, start, kWholeMatch)) return false;
    const int ret = matcher.probe(subject.data(), int(subject.size()),
                                  int(start), kWholeMatch);
    text = result_text(ret, matcher);
    return ret >= kNoMatch;
  };
  for (const std::size_t n : subject_lengths(size)) {
    if (n < size) continue;
    std::vector<std::size_t> partials = partial_lengths(size);
    partials.push_back(0);
    for (const std::size_t partial : partials) {
      for (const std::size_t at : {partial + 1, (n - size) / 2, n - size}) {
        if (at < partial || at + size > n) continue;
        subject.assign(n, filler);
        subject.replace(0, partial, literal.substr(0, partial));
        subject.replace(at, size, literal);
        if (at + size < n) {
          subject[at + size] = bytes.next_after();
          subject.back() = subject[at + size];
        }
        const char* const begin = subject.data();
        const std::size_t first =
            std::size_t(find_literal(begin, begin + n, literal) - begin);
        std::string from_start;
        std::string from_first;
        if (!result_from(0, from_start) || !result_from(first, from_first) ||
            from_start != from_first) {
          return false;
        }
      }
    }
  }
  return true;
}

}  // namespace

std::string literal_start(const std::string& re) {
  if (holds(re, '|') || re.find("(*") != std::string::npos) return {};
  std::size_t size = 0;
  while (size < re.size() && plain_literal(re[size])) ++size;
  // Whatever follows may quantify the last byte, even past a comment, \E or
  // \Q\E; it cannot reach the bytes before it.
  if (size > 0 && size < re.size()) --size;
  return re.substr(0, std::min(size, kMaxLiteral));
}

bool asserts_start_offset(const std::string& re) {
  return re.find("\\G") != std::string::npos;
}

Skip::Skip(const Pattern& pattern, Matcher& matcher) {
  const PatternFacts facts = pattern.facts();
  if (!facts.known || facts.utf || facts.big_back_references) return;
  learn_before_engine(facts, matcher);
  std::string engine = first_ + required_;
  for (const long byte : {facts.first_char, facts.required_char}) {
    if (byte >= 0 && byte <= 0xff && !holds(engine, char(byte))) {
      engine += char(byte);
    }
  }
  Budget budget(facts);
  literal_ = literal_start(pattern.source());
  const std::string others = other_bytes(literal_, engine);
  if (!literal_.empty() &&
      !no_match_without(literal_, others, matcher, budget)) {
    literal_.clear();
  }
  starts_at_literal_ = !literal_.empty() &&
                       !asserts_start_offset(pattern.source()) &&
                       same_from_literal(literal_, others, matcher, budget);
}

void Skip::learn_before_engine(const PatternFacts& facts, Matcher& matcher) {
  if (facts.no_start_optimize || facts.required_char < 0 ||
      facts.required_char > 0xff) {
    return;
  }
  // An anchored pattern's first character is not searched for.
  const bool has_first = facts.first_char >= 0 && !facts.anchored;
  if (has_first && facts.first_char > 0xff) return;
  const char first_char = char(facts.first_char);
  const char required_char = char(facts.required_char);
  // Whether the call reached the engine; false for any other result too.
  const auto reaches_engine = [&](const std::string& subject, bool& reached) {
    const int ret =
        matcher.probe(subject.data(), int(subject.size()), 0, kBeforeEngine);
    reached = ret == kMatchLimitError;
    return reached || ret == kNoMatch;
  };
  bool known = true;
  for (int b = 0; b < 256 && known; ++b) {
    const char byte = char(b);
    bool reached = false;
    if (has_first) {
      // The start moves to the byte only if it is a first character; then
      // the required character after it lets the engine run.
      known = reaches_engine({byte, required_char}, reached);
      if (reached) first_ += byte;
    }
    const std::string subject =
        has_first ? std::string{first_char, byte} : std::string{byte};
    known = known && reaches_engine(subject, reached);
    if (reached) required_ += byte;
  }
  before_engine_ = known &&
                   (!has_first || (!first_.empty() && first_.size() <= 2)) &&
                   !required_.empty() && required_.size() <= 2 &&
                   before_engine_agrees(matcher);
  if (!before_engine_) {
    first_.clear();
    required_.clear();
  }
}

// Rule 1's check, on subjects at its boundaries: lengths around the search
// limit, the first and required characters (in each case) at, before and
// after the places that count. Each probe stops at the engine, so its cost
// is that of the library's searches.
bool Skip::before_engine_agrees(Matcher& matcher) const {
  char filler = 0;
  for (const char byte : {'.', ' ', 'z', '0', '\x01', '\x7f', '\x80', '\xff'}) {
    if (!holds(first_, byte) && !holds(required_, byte)) filler = byte;
  }
  if (filler == 0) return false;
  const std::string firsts = first_.empty() ? std::string(1, filler) : first_;
  const std::size_t limit = kRequiredSearchLimit;
  std::string subject;
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, limit - 1, limit,
                              limit + 1, kMaxChunkBytes}) {
    for (const std::size_t first_at :
         {n, std::size_t{0}, n - 1, n - limit - 1, n - limit, n - limit + 1}) {
      if (first_at > n) continue;
      for (const char first : firsts) {
        for (const std::size_t required_at :
             {n, first_at, first_at + 1, n - 1, first_at - 1}) {
          for (const char required : required_) {
            subject.assign(n, filler);
            if (first_at < n) subject[first_at] = first;
            if (required_at < n) subject[required_at] = required;
            // The rule, as the scan applies it.
            const char* const begin = subject.data();
            const char* const end = begin + n;
            const std::size_t at =
                first_.empty()
                    ? 0
                    : std::size_t(find_byte_of(begin, end, first_) - begin);
            const std::size_t from = required_from(at);
            const bool after =
                from < n && find_byte_of(begin + from, end, required_) < end;
            const int ret = matcher.probe(begin, int(n), 0, kBeforeEngine);
            if (ret != kNoMatch && ret != kMatchLimitError) return false;
            if (rejects(n, at, after) != (ret == kNoMatch)) return false;
          }
        }
      }
    }
  }
  return true;
}
