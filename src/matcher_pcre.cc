#include <string>
#include <string_view>

#include "chunks.h"
#include "literal_start.h"
#include "matcher.h"
#include "out_of_memory.h"

static_assert(kNoMatch == PCRE_ERROR_NOMATCH);

namespace {

// The classic library recurses on the stack once per backtracking point.
// Depths up to this many levels come out as they would with unlimited stack.
constexpr unsigned long kWantedLevels = 2'000'000;
// What the stack must keep beside the recursion: the scanner's own frames
// and the library's calls that do not recurse.
constexpr std::size_t kStackSlack = std::size_t{64} << 10;

// The library's stack use per recursion level. Its documented query is a
// call with every argument null and -999 as length and start offset, which
// returns the size negated.
std::size_t frame_bytes() {
  const int negated =
      pcre_exec(nullptr, nullptr, nullptr, -999, -999, 0, nullptr, 0);
  return negated < 0 ? std::size_t(-negated) : 0;
}

bool recurses_on_stack() {
  int stack_recurse = 1;
  pcre_config(PCRE_CONFIG_STACKRECURSE, &stack_recurse);
  return stack_recurse != 0 && frame_bytes() > 0;
}

// Nine levels of ten: some levels need up to 16 bytes more than the query says.
unsigned long levels_that_fit(std::size_t stack_bytes) {
  if (stack_bytes <= kStackSlack) return 0;
  return (stack_bytes - kStackSlack) / frame_bytes() / 10 * 9;
}

}  // namespace

std::uint64_t matcher_memory_wanted() {
  if (!recurses_on_stack()) return kUnlimited;
  return kWantedLevels / 9 * 10 * frame_bytes() + kStackSlack;
}

bool matcher_memory_is_stack() { return recurses_on_stack(); }

bool Pattern::compile(const char* re, std::string& error) {
  pcre_malloc = checked_malloc;
  pcre_stack_malloc = checked_malloc;
  const char* errorstr = nullptr;
  int erroffset = 0;
  p_.reset(pcre_compile(re, 0, &errorstr, &erroffset, nullptr));
  if (!p_) {
    error = errorstr;
    return false;
  }
  source_ = re;
  return true;
}

Matcher::Matcher(const Pattern& pattern, std::uint64_t memory_bytes)
    : p_(pattern.p_.get()) {
  // Only a limit, never study data: the matcher must behave as the product's.
  if (recurses_on_stack() && memory_bytes != kUnlimited) {
    unsigned long library_default = 0;
    pcre_config(PCRE_CONFIG_MATCH_LIMIT_RECURSION, &library_default);
    const unsigned long fits = levels_that_fit(std::size_t(memory_bytes));
    limits_.flags = PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    limits_.match_limit_recursion =
        fits < library_default ? fits : library_default;
  }
}

bool Matcher::enters_engine() const {
  // The engine counts its first step against both limits before it takes it.
  unsigned long match_limit = 0;
  pcre_config(PCRE_CONFIG_MATCH_LIMIT, &match_limit);
  return match_limit > 0 &&
         (limits_.flags == 0 || limits_.match_limit_recursion > 0);
}

int Matcher::match(const char* subject, int length, int start) {
  subject_ = subject;
  const pcre_extra* extra = limits_.flags ? &limits_ : nullptr;
  return pcre_exec(p_, extra, subject, length, start, 0, ovector_,
                   kOvectorSize);
}

std::int64_t Matcher::match_start() const { return ovector_[0]; }
std::int64_t Matcher::match_end() const { return ovector_[1]; }

std::string_view Matcher::group(int i) const {
  const int start = ovector_[2 * i];
  const int end = ovector_[2 * i + 1];
  if (start < 0 || end < start) return std::string_view(subject_, 0);
  return std::string_view(subject_ + start, std::size_t(end - start));
}

unsigned long Matcher::recursion_limit() const {
  return limits_.flags ? limits_.match_limit_recursion : 0;
}

std::uint32_t Matcher::heap_limit_kib() const { return 0; }

namespace {

// Runs the pattern with a match limit of 0: entering the engine then fails at
// once, so kNoMatch means the library decided before its engine.
int run_without_engine(const pcre* p, const std::string& subject) {
  pcre_extra extra{};
  extra.flags = PCRE_EXTRA_MATCH_LIMIT;
  extra.match_limit = 0;
  int ovector[kReportedPairs * 3];
  return pcre_exec(p, &extra, subject.data(), int(subject.size()), 0, 0,
                   ovector, kReportedPairs * 3);
}

// The library's result for subject when the call starts at start, as text.
std::string result_from(const pcre* p, std::string_view subject,
                        std::size_t start) {
  int ovector[kReportedPairs * 3];
  const int ret = pcre_exec(p, nullptr, subject.data(), int(subject.size()),
                            int(start), 0, ovector, kReportedPairs * 3);
  return result_text(ret, ovector, kReportedPairs);
}

bool holds(std::string_view set, char byte) {
  return set.find(byte) != std::string_view::npos;
}

}  // namespace

RejectFilter::RejectFilter(const Pattern& pattern) {
  learn_before_engine(pattern);
  literal_ = literal_start(pattern.source_);
  if (!literal_.empty() && !literal_agrees_with_library(pattern)) {
    literal_.clear();
  }
  starts_at_literal_ =
      !literal_.empty() && !asserts_start_offset(pattern.source_) &&
      same_from_literal(literal_, first_ + required_,
                        [&](std::string_view subject, std::size_t start) {
                          return result_from(pattern.p_.get(), subject, start);
                        });
}

void RejectFilter::learn_before_engine(const Pattern& pattern) {
  const pcre* p = pattern.p_.get();
  unsigned long options = 0;
  int first_flags = 0;
  int required_flags = 0;
  std::uint32_t first_char = 0;
  std::uint32_t required_char = 0;
  int backref_max = 0;
  if (pcre_fullinfo(p, nullptr, PCRE_INFO_OPTIONS, &options) != 0 ||
      pcre_fullinfo(p, nullptr, PCRE_INFO_FIRSTCHARACTERFLAGS, &first_flags) !=
          0 ||
      pcre_fullinfo(p, nullptr, PCRE_INFO_FIRSTCHARACTER, &first_char) != 0 ||
      pcre_fullinfo(p, nullptr, PCRE_INFO_REQUIREDCHARFLAGS, &required_flags) !=
          0 ||
      pcre_fullinfo(p, nullptr, PCRE_INFO_REQUIREDCHAR, &required_char) != 0 ||
      pcre_fullinfo(p, nullptr, PCRE_INFO_BACKREFMAX, &backref_max) != 0) {
    return;
  }
  // A UTF subject is validated, and back references above the ninth need
  // memory, before the search: either can end the call otherwise. Without a
  // required character the engine always runs.
  if ((options & PCRE_UTF8) != 0 || backref_max >= kReportedPairs) return;
  literal_possible_ = true;
  if ((options & PCRE_NO_START_OPTIMIZE) != 0 || required_flags == 0 ||
      required_char > 0xff) {
    return;
  }
  // An anchored pattern's first character is not searched for.
  const bool has_first = first_flags == 1 && (options & PCRE_ANCHORED) == 0;
  if (has_first && first_char > 0xff) return;
  for (int b = 0; b < 256; ++b) {
    const char byte = char(b);
    if (has_first) {
      // The start moves to the byte only if it is a first character; then
      // the required character after it lets the engine run.
      const int ret = run_without_engine(p, {byte, char(required_char)});
      if (ret != kNoMatch && ret != PCRE_ERROR_MATCHLIMIT) return;
      if (ret == PCRE_ERROR_MATCHLIMIT) first_ += byte;
    }
    const std::string subject =
        has_first ? std::string{char(first_char), byte} : std::string{byte};
    const int ret = run_without_engine(p, subject);
    if (ret != kNoMatch && ret != PCRE_ERROR_MATCHLIMIT) return;
    if (ret == PCRE_ERROR_MATCHLIMIT) required_ += byte;
  }
  if ((has_first && (first_.empty() || first_.size() > 2)) ||
      required_.empty() || required_.size() > 2) {
    first_.clear();
    required_.clear();
    return;
  }
  before_engine_ = agrees_with_library(pattern);
}

// Compares the rule with the library itself on subjects at its boundaries:
// lengths around the search limit, the first and required characters (in
// each case) at, before and after the places that count.
bool RejectFilter::agrees_with_library(const Pattern& pattern) const {
  char filler = 0;
  for (const char byte : {'.', ' ', 'z', '0', '\x01', '\x7f', '\x80', '\xff'}) {
    if (!holds(first_, byte) && !holds(required_, byte)) filler = byte;
  }
  if (filler == 0) return false;
  const std::string firsts = first_.empty() ? std::string(1, filler) : first_;
  const std::size_t limit = kRequiredSearchLimit;
  std::string subject;
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, limit - 1, limit,
                              limit + 1, std::size_t{4094}}) {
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
            const int ret = run_without_engine(pattern.p_.get(), subject);
            if (ret != kNoMatch && ret != PCRE_ERROR_MATCHLIMIT) return false;
            if (rejects(n, at, after) != (ret == kNoMatch)) return false;
          }
        }
      }
    }
  }
  return true;
}

// The library finds no match in subjects without the literal.
bool RejectFilter::literal_agrees_with_library(const Pattern& pattern) const {
  if (!literal_possible_) return false;
  return no_match_without(
      literal_, first_ + required_, [&](std::string_view s) {
        int ovector[kReportedPairs * 3];
        return pcre_exec(pattern.p_.get(), nullptr, s.data(), int(s.size()), 0,
                         0, ovector, kReportedPairs * 3) == kNoMatch;
      });
}
