// Which chunks the tool may pass over, and where a call may start: each rule
// gives the library's own result by the library's code, read in classic PCRE
// 8.39 (Debian's 8.39-15), pcre_exec.c: pcre_exec() and match(). On an
// upgrade, re-read the places each rule names; configure warns when the
// linked library is another version. PCRE2 gets no rule: it calls the
// library for every chunk.
//
// Every rule holds for the calls the tool makes, and only for them: no study
// data and no JIT (the extra block carries limits alone), no partial
// matching, match options 0, and no callout function (pcre_callout stays
// null, so a (?C) in a pattern cannot see where a call starts).
//
// 1. Rejected before the engine. When it compiles a pattern the library
//    learns a first character and a character every match needs
//    (PCRE_INFO_FIRSTCHARACTER, PCRE_INFO_REQUIREDCHAR). pcre_exec() moves
//    the start to the first occurrence of the first character (the end when
//    there is none); then, when fewer than REQ_BYTE_MAX (1000, defined in
//    pcre_internal.h) bytes remain,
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
//    fails only where it fails from the start too. Every other use of the
//    start offset in pcre_exec.c cannot act:
//    - pcre_exec() refuses an offset outside the subject: p is inside it;
//    - it checks that the offset starts a UTF-8 character: the rule is off
//      for UTF patterns;
//    - it advances a pattern that starts at a line start only past the
//      offset: a pattern that opens with a literal has a first character,
//      which is searched for instead;
//    - it steps over the LF of a CRLF only past the offset and only for the
//      CRLF, ANY and ANYCRLF newline conventions: the library's is LF, and
//      no (* setting reaches a pattern with a literal start;
//    - match() compares the start of a match with the offset for
//      PCRE_NOTEMPTY_ATSTART, which the tool never passes, and for OP_SOM
//      (\G): the rule is off for a pattern that holds \G.
//    Lookbehinds, \A and ^ compare with the subject's start.
//    Re-read: every use of start_offset in pcre_exec.c.
//
// 4. Case. After (?i), pcre_compile() makes each byte of the literal an
//    OP_CHARI (pcre_compile.c, around line 8160), and match() fails it when
//    lcc[pattern byte] != lcc[subject byte], lcc being the lower-case table
//    (pcre_exec.c, around 3318). So "the first byte that differs" in rule 2
//    means a byte outside the set lcc gives that place. The first- and
//    required-character searches take the other case from the flip-case
//    table fcc (around 6712 and 6734); they only pass over start positions,
//    and rule 1 learns their bytes from the library anyway. The tool passes
//    no tables, so both are PRIV(default_tables) (pcre_compile.c around 9076,
//    pcre_exec.c around 6547): pcre_chartables.c.dist, unless the library was
//    configured to rebuild it, where lcc lowers A-Z alone and fcc swaps the
//    case of ASCII letters alone. Only a caseless UTF pattern can give a
//    character more than one other case (OP_PROP with PT_CLIST, pcre_compile.c
//    around 8146), and no rule holds for UTF. Whatever the tables, each
//    place's set comes from the library: library_literal() probes
//    (*NO_START_OPT)(?i) and the byte, which keeps the searches and fcc out
//    of it, and gives up on a set of more than two bytes.
//
// Each rule is also checked against the linked library before it is used,
// through the scan's own matcher and so with its limits, on subjects at the
// boundaries that matter; any other result, or any error, turns the rule
// off. The checks cost at most kCheckSteps steps of the engine and
// kCheckBytes bytes read, whatever the pattern: each probe may take its
// match limit at every start position the library tries, each step reading
// the rest of the subject, and is paid for in advance.
#include "skip.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "chunks.h"
#include "skip_checks.h"

namespace {

// Bytes that stand for themselves outside a class whatever follows, while no
// option has been set: the plain run a pattern opens with is read with the
// options it is compiled with, which are none.
bool plain_literal(char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') || holds(" -_=:/,;@%&!'\"<>~#`", byte);
}

}  // namespace

LiteralStart literal_start(const std::string& re) {
  if (holds(re, '|') || re.find("(*") != std::string::npos) return {};
  constexpr std::string_view kCaseless = "(?i)";
  const bool caseless = re.compare(0, kCaseless.size(), kCaseless) == 0;
  const std::size_t from = caseless ? kCaseless.size() : 0;
  std::size_t size = 0;
  while (from + size < re.size() && plain_literal(re[from + size])) ++size;
  // Whatever follows may quantify the last byte, even past a comment, \E or
  // \Q\E; it cannot reach the bytes before it. A capturing group, which
  // ( without ? or * opens, cannot.
  const std::size_t next = from + size;
  const bool group_follows = next + 1 < re.size() && re[next] == '(' &&
                             re[next + 1] != '?' && re[next + 1] != '*';
  if (size > 0 && next < re.size() && !group_follows) --size;
  if (size == 0) return {};
  return {re.substr(from, std::min(size, kMaxLiteral)), caseless};
}

Literal library_literal(const LiteralStart& start) {
  if (!start.caseless) return Literal::exact(start.bytes);
  std::string others = start.bytes;
  for (std::size_t i = 0; i < start.bytes.size(); ++i) {
    const char byte = start.bytes[i];
    // Each byte is compiled as in the pattern, and so compared through the
    // same character tables; with no start-up searches, through lcc alone.
    Pattern alone;
    std::string error;
    const std::string probe = "(*NO_START_OPT)(?i)" + std::string(1, byte);
    if (!alone.compile(probe.c_str(), error)) {
      return {};
    }
    Matcher matcher(alone, MatchLimit{});
    std::string taken;
    for (int b = 0; b < 256; ++b) {
      const char subject = char(b);
      const int ret = matcher.match(&subject, 1);
      if (ret < kNoMatch) return {};
      if (ret != kNoMatch) taken += subject;
    }
    if (!holds(taken, byte) || taken.size() > 2) return {};
    for (const char other : taken) {
      if (other != byte) others[i] = other;
    }
  }
  return {start.bytes, others};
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
  literal_ = library_literal(literal_start(pattern.source()));
  Budget budget(facts, literal_);
  const std::string others = other_bytes(literal_, engine);
  if (!literal_.empty() &&
      !no_match_without(literal_, others, matcher, budget)) {
    literal_ = {};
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
            const char* const begin = subject.data();
            const char* const end = begin + n;
            const bool rejected = rejects_before_engine(
                n,
                [&] {
                  return std::size_t(find_byte_of(begin, end, first_) - begin);
                },
                [&](std::size_t from) {
                  return find_byte_of(begin + from, end, required_) < end;
                });
            const int ret = matcher.probe(begin, int(n), 0, kBeforeEngine);
            if (ret != kNoMatch && ret != kMatchLimitError) return false;
            if (rejected != (ret == kNoMatch)) return false;
          }
        }
      }
    }
  }
  return true;
}
