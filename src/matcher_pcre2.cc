// Runs regular expressions through PCRE2 behind the Pattern and Matcher classes. A Pattern
// compiles an expression and owns the code; a Matcher borrows that code and adds match data and,
// under a memory budget, a heap limit. match() and probe() both leave their result and offsets in
// the one State, which the accessors then read, so these describe the latest call alone. The width
// macro has to precede pcre2.h, which uses it to map the generic names to the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "matcher.h"
#include "out_of_memory.h"

// match() passes the library's result on unchanged, so callers can compare it with kNoMatch only
// while the two values agree.
static_assert(kNoMatch == PCRE2_ERROR_NOMATCH);
const int kMatchLimitError = PCRE2_ERROR_MATCHLIMIT;

namespace {

void* library_malloc(PCRE2_SIZE size, void*) { return checked_malloc(size); }
void library_free(void* memory, void*) { std::free(memory); }

// Where every allocation of the library goes; contexts made from it hold the
// library's defaults otherwise.
pcre2_general_context* memory_context() {
  // Created once, on first use, and never freed, so it serves every pattern and matcher until the
  // process ends.
  static pcre2_general_context* const context =
      pcre2_general_context_create(library_malloc, library_free, nullptr);
  if (context == nullptr) out_of_memory();
  return context;
}

struct CompileContextFree {
  void operator()(pcre2_compile_context* context) const {
    pcre2_compile_context_free(context);
  }
};

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};

struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

struct MatchContextFree {
  void operator()(pcre2_match_context* context) const {
    pcre2_match_context_free(context);
  }
};

// The library's own heap limit is in KiB.
std::uint32_t heap_limit_for(std::uint64_t heap_bytes) {
  // Rounds down to whole KiB: 65,536 bytes give 64. The minimum never raises the library's default
  // and also keeps the value within 32 bits before the cast.
  std::uint32_t library_default = 0;
  pcre2_config(PCRE2_CONFIG_HEAPLIMIT, &library_default);
  return std::uint32_t(
      std::min<std::uint64_t>(library_default, heap_bytes / 1024));
}

}  // namespace

// This library keeps its backtracking state on the heap.
LibraryMemory library_memory() { return {}; }

struct Pattern::Code {
  std::unique_ptr<pcre2_code, CodeFree> code;
};

Pattern::Pattern() = default;
Pattern::~Pattern() = default;

bool Pattern::compile(const char* re, std::string& error) {
  int errorcode = 0;
  PCRE2_SIZE erroroffset = 0;
  const std::unique_ptr<pcre2_compile_context, CompileContextFree> context(
      pcre2_compile_context_create(memory_context()));
  if (!context) out_of_memory();
  std::unique_ptr<pcre2_code, CodeFree> code(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(re), PCRE2_ZERO_TERMINATED, 0,
                    &errorcode, &erroroffset, context.get()));
  // A null code_ marks a failed compile. The Matcher constructor dereferences code_, so it needs a
  // pattern that compiled.
  code_.reset(code ? new Code{std::move(code)} : nullptr);
  if (!code_) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(errorcode, message, sizeof message);
    error = reinterpret_cast<const char*>(message);
    return false;
  }
  source_ = re;
  return true;
}

struct Matcher::State {
  // Borrowed from the Pattern, which must outlive the matcher and not be compiled again meanwhile.
  const pcre2_code* code;
  std::unique_ptr<pcre2_match_data, MatchDataFree> match_data;
  // Null while the library's defaults hold.
  std::unique_ptr<pcre2_match_context, MatchContextFree> context;
  std::uint32_t heap_limit_kib = 0;
  // Not copied: group() returns views into the caller's buffer.
  const char* subject = nullptr;
  // Starts as no match, so match_start() and match_end() give -1 before the first call.
  int ret = kNoMatch;
};

Matcher::Matcher(const Pattern& pattern, const MatchLimit& limit)
    : state_(
          new State{pattern.code_->code.get(), {}, {}, 0, nullptr, kNoMatch}) {
  State& s = *state_;
  // A pattern with more groups than these pairs still matches, but the library then returns 0;
  // hence results of 0 and up count as matches below.
  s.match_data.reset(pcre2_match_data_create(kReportedPairs, memory_context()));
  if (!s.match_data) out_of_memory();
  // The heap is the budget's, so what is granted is what is promised.
  if (limit.granted == kUnlimited) return;
  s.heap_limit_kib = heap_limit_for(limit.granted);
  s.context.reset(pcre2_match_context_create(memory_context()));
  if (!s.context) out_of_memory();
  pcre2_set_heap_limit(s.context.get(), s.heap_limit_kib);
}

Matcher::~Matcher() = default;

int Matcher::match(const char* subject, int length, int start) {
  State& s = *state_;
  s.subject = subject;
  s.ret = pcre2_match(s.code, reinterpret_cast<PCRE2_SPTR>(subject),
                      PCRE2_SIZE(length), PCRE2_SIZE(start), 0,
                      s.match_data.get(), s.context.get());
  return s.ret;
}

int Matcher::probe(const char* subject, int length, int start,
                   unsigned long match_limit) {
  State& s = *state_;
  // A copy keeps the heap limit in force for the probe, while the match limit set below never
  // reaches later match() calls.
  std::unique_ptr<pcre2_match_context, MatchContextFree> context(
      s.context ? pcre2_match_context_copy(s.context.get())
                : pcre2_match_context_create(memory_context()));
  if (!context) out_of_memory();
  std::uint32_t library_default = 0;
  pcre2_config(PCRE2_CONFIG_MATCHLIMIT, &library_default);
  pcre2_set_match_limit(context.get(), std::uint32_t(std::min<unsigned long>(
                                           match_limit, library_default)));
  s.subject = subject;
  s.ret = pcre2_match(s.code, reinterpret_cast<PCRE2_SPTR>(subject),
                      PCRE2_SIZE(length), PCRE2_SIZE(start), 0,
                      s.match_data.get(), context.get());
  return s.ret;
}

// Here k indexes single offsets, not pairs: group i starts at 2 * i and ends at 2 * i + 1.
std::int64_t Matcher::offset(int k) const {
  const PCRE2_SIZE at = pcre2_get_ovector_pointer(state_->match_data.get())[k];
  return at == PCRE2_UNSET ? -1 : std::int64_t(at);
}

// After an error, even a bad UTF-8 subject, this library writes no pair: it
// says where the bad byte is through pcre2_get_startchar() alone.
std::int64_t Matcher::match_start() const {
  return state_->ret >= 0 ? offset(0) : -1;
}

std::int64_t Matcher::match_end() const {
  return state_->ret >= 0 ? offset(1) : -1;
}

std::string_view Matcher::group(int i) const {
  const PCRE2_SIZE* ovector =
      pcre2_get_ovector_pointer(state_->match_data.get());
  const PCRE2_SIZE start = ovector[2 * i];
  const PCRE2_SIZE end = ovector[2 * i + 1];
  // With "(a)|(b)" on "b", group 1 is unset and gives an empty view, while group 2 has offsets 0
  // and 1. An end before the start, which \K in a lookahead can cause, would wrap around in the
  // unsigned subtraction.
  if (start == PCRE2_UNSET || end < start) {
    return std::string_view(state_->subject, 0);
  }
  return std::string_view(state_->subject + start, end - start);
}

// No recursion limit is set on any context here; heap_limit_kib() reports the bound instead.
unsigned long Matcher::recursion_limit() const { return 0; }

std::uint32_t Matcher::heap_limit_kib() const { return state_->heap_limit_kib; }

// The skip's rules were proven for the classic library alone.
PatternFacts Pattern::facts() const { return {}; }
