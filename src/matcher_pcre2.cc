#include <new>

#include "matcher.h"

static_assert(kNoMatch == PCRE2_ERROR_NOMATCH);

// This library keeps its backtracking state on the heap.
std::size_t matcher_stack_wanted() { return 0; }

bool Pattern::compile(const char* re, std::string& error) {
  int errorcode = 0;
  PCRE2_SIZE erroroffset = 0;
  code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(re),
                            PCRE2_ZERO_TERMINATED, 0, &errorcode, &erroroffset,
                            nullptr));
  if (!code_) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(errorcode, message, sizeof message);
    error = reinterpret_cast<const char*>(message);
    return false;
  }
  return true;
}

Matcher::Matcher(const Pattern& pattern, std::size_t)
    : code_(pattern.code_.get()),
      match_data_(pcre2_match_data_create(kReportedPairs, nullptr)) {
  if (!match_data_) throw std::bad_alloc();
}

int Matcher::match(const char* subject, int length) {
  subject_ = subject;
  return pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject),
                     PCRE2_SIZE(length), 0, 0, match_data_.get(), nullptr);
}

std::int64_t Matcher::match_start() const {
  return std::int64_t(pcre2_get_ovector_pointer(match_data_.get())[0]);
}

std::int64_t Matcher::match_end() const {
  return std::int64_t(pcre2_get_ovector_pointer(match_data_.get())[1]);
}

std::string_view Matcher::group(int i) const {
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match_data_.get());
  const PCRE2_SIZE start = ovector[2 * i];
  const PCRE2_SIZE end = ovector[2 * i + 1];
  if (start == PCRE2_UNSET || end < start) return std::string_view(subject_, 0);
  return std::string_view(subject_ + start, end - start);
}

unsigned long Matcher::recursion_limit() const { return 0; }
