/*
 * Implements Pattern and Matcher with the classic PCRE library. A Pattern owns the compiled code
 * and a Matcher borrows it, so the Pattern must outlive its matchers and must not be compiled
 * again while they are in use. match() and probe() leave their subject, result and offsets in the
 * Matcher's State, where the accessors read them; these therefore describe the latest call only.
 */
#include <pcre.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "matcher.h"
#include "out_of_memory.h"

// matcher.h writes the number out without including pcre.h; the build stops if the two ever
// differ.
static_assert(kNoMatch == PCRE_ERROR_NOMATCH);
const int kMatchLimitError = PCRE_ERROR_MATCHLIMIT;

namespace {

// The library's stack use per recursion level. Its documented query is a
// call with every argument null and -999 as length and start offset, which
// returns the size negated.
std::size_t frame_bytes() {
  const int negated =
      pcre_exec(nullptr, nullptr, nullptr, -999, -999, 0, nullptr, 0);
  // An answer that is not negative becomes 0, which library_memory() takes to mean that the
  // library does not recurse on the stack.
  return negated < 0 ? std::size_t(-negated) : 0;
}

}  // namespace

LibraryMemory library_memory() {
  int stack_recurse = 1;
  pcre_config(PCRE_CONFIG_STACKRECURSE, &stack_recurse);
  LibraryMemory library;
  library.frame_bytes = frame_bytes();
  library.on_stack = stack_recurse != 0 && library.frame_bytes > 0;
  pcre_config(PCRE_CONFIG_MATCH_LIMIT_RECURSION, &library.most_levels);
  return library;
}

// Sole owner of the compiled pattern; it cannot be copied, so the pattern is freed once.
struct Pattern::Code {
  explicit Code(pcre* p) : p(p) {}
  ~Code() { pcre_free(p); }
  Code(const Code&) = delete;
  Code& operator=(const Code&) = delete;
  pcre* const p;
};

Pattern::Pattern() = default;
Pattern::~Pattern() = default;

bool Pattern::compile(const char* re, std::string& error) {
  // These hooks are global to the library, so they are set before it allocates anything here, and
  // compile() must not run while another thread matches.
  pcre_malloc = checked_malloc;
  pcre_stack_malloc = checked_malloc;
  const char* errorstr = nullptr;
  int erroffset = 0;
  pcre* p = pcre_compile(re, 0, &errorstr, &erroffset, nullptr);
  if (p == nullptr) {
    // After a failure the earlier pattern is gone too, and facts() reports nothing known.
    code_.reset();
    error = errorstr;
    return false;
  }
  code_ = std::make_unique<Code>(p);
  source_ = re;
  return true;
}

struct Matcher::State {
  // Room for the reported pairs plus the third the library uses as workspace.
  static constexpr int kOvectorSize = kReportedPairs * 3;
  // Borrowed from the Pattern, which frees it.
  const pcre* p;
  // Its flags stay 0 while no limit is set; match() and recursion_limit() rely on that.
  pcre_extra limits{};
  int ovector[kOvectorSize] = {};
  const char* subject = nullptr;
  int ret = kNoMatch;
  // A recursion limit below what the host's limits promise.
  bool short_of_promise = false;
};

Matcher::Matcher(const Pattern& pattern, const MatchLimit& limit)
    : state_(new State{pattern.code_->p}) {
  // Only a limit, never study data: the matcher must behave as the product's.
  if (limit.granted != kUnlimited) {
    State& s = *state_;
    s.limits.flags = PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    s.limits.match_limit_recursion = static_cast<unsigned long>(limit.granted);
    // With 1000 levels promised and 400 granted this is true; with 1000 granted it is false.
    s.short_of_promise = limit.granted < limit.promised;
  }
}

Matcher::~Matcher() = default;

int Matcher::match(const char* subject, int length, int start) {
  State& s = *state_;
  s.subject = subject;
  // Null leaves the library to its own default limits.
  const pcre_extra* extra = s.limits.flags ? &s.limits : nullptr;
  s.ret = pcre_exec(s.p, extra, subject, length, start, 0, s.ovector,
                    State::kOvectorSize);
  // At the full promised depth the error is an ordinary result, as a host with the same limits
  // would report it too. Only a smaller grant makes the result depend on this run's memory.
  if (s.ret == PCRE_ERROR_RECURSIONLIMIT && s.short_of_promise) {
    out_of_memory();
  }
  return s.ret;
}

int Matcher::probe(const char* subject, int length, int start,
                   unsigned long match_limit) {
  State& s = *state_;
  // A copy, so that the match limit does not carry over to later calls of match().
  pcre_extra limits = s.limits;
  unsigned long library_default = 0;
  pcre_config(PCRE_CONFIG_MATCH_LIMIT, &library_default);
  limits.flags |= PCRE_EXTRA_MATCH_LIMIT;
  // The caller can lower the library's limit but not raise it: with a default of 1000, asking for
  // 50 gives 50 and asking for 5000 gives 1000.
  limits.match_limit = std::min(match_limit, library_default);
  s.subject = subject;
  s.ret = pcre_exec(s.p, &limits, subject, length, start, 0, s.ovector,
                    State::kOvectorSize);
  return s.ret;
}

// k counts single offsets, not pairs: group 3 has 6 and 7. From 20 on the vector is the library's
// workspace.
std::int64_t Matcher::offset(int k) const { return state_->ovector[k]; }

namespace {

// After other errors the library leaves the vector as it was.
bool pair_written(int ret) { return ret >= 0 || ret == PCRE_ERROR_BADUTF8; }

}  // namespace

std::int64_t Matcher::match_start() const {
  return pair_written(state_->ret) ? state_->ovector[0] : -1;
}

std::int64_t Matcher::match_end() const {
  return pair_written(state_->ret) ? state_->ovector[1] : -1;
}

std::string_view Matcher::group(int i) const {
  const int start = state_->ovector[2 * i];
  const int end = state_->ovector[2 * i + 1];
  // A group that took no part has -1 for its start. An end before the start, which \K in a
  // lookahead can cause, would wrap to a huge length.
  if (start < 0 || end < start) return std::string_view(state_->subject, 0);
  return std::string_view(state_->subject + start, std::size_t(end - start));
}

unsigned long Matcher::recursion_limit() const {
  // 0 says that the constructor set no limit; the library's default still applies.
  return state_->limits.flags ? state_->limits.match_limit_recursion : 0;
}

std::uint32_t Matcher::heap_limit_kib() const { return 0; }

PatternFacts Pattern::facts() const {
  if (!code_) return {};
  const pcre* p = code_->p;
  unsigned long options = 0;
  int first_flags = 0;
  int required_flags = 0;
  std::uint32_t first_char = 0;
  std::uint32_t required_char = 0;
  int backref_max = 0;
  // One failed query discards all the answers, so known is never true beside a value that was not
  // filled in. Each variable must have the type the library writes for its query.
  if (pcre_fullinfo(p, nullptr, PCRE_INFO_OPTIONS, &options) != 0 ||
      pcre_fullinfo(p, nullptr, PCRE_INFO_FIRSTCHARACTERFLAGS, &first_flags) !=
          0 ||
      pcre_fullinfo(p, nullptr, PCRE_INFO_FIRSTCHARACTER, &first_char) != 0 ||
      pcre_fullinfo(p, nullptr, PCRE_INFO_REQUIREDCHARFLAGS, &required_flags) !=
          0 ||
      pcre_fullinfo(p, nullptr, PCRE_INFO_REQUIREDCHAR, &required_char) != 0 ||
      pcre_fullinfo(p, nullptr, PCRE_INFO_BACKREFMAX, &backref_max) != 0) {
    return {};
  }
  PatternFacts facts;
  facts.known = true;
  facts.utf = (options & PCRE_UTF8) != 0;
  // \9 still fits the ten pairs, 0 to 9; \10 does not.
  facts.big_back_references = backref_max >= kReportedPairs;
  facts.no_start_optimize = (options & PCRE_NO_START_OPTIMIZE) != 0;
  facts.anchored = (options & PCRE_ANCHORED) != 0;
  // The flag decides, not the character, since 0 is a valid character. A flag of 2 means that
  // matches start at the subject's start or after a newline, which names no first character and
  // leaves -1.
  if (first_flags == 1) facts.first_char = long(first_char);
  if (required_flags != 0) facts.required_char = long(required_char);
  return facts;
}
