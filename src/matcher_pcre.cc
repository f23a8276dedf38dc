#include "matcher.h"

namespace {

// The library's recursion depth, capped so that the deepest match fits the
// matcher's stack. Its frame-size query can underestimate, so allow twice that.
unsigned long recursion_limit() {
  unsigned long library_default = 0;
  pcre_config(PCRE_CONFIG_MATCH_LIMIT_RECURSION, &library_default);
  const int frame_bytes = -pcre_exec(nullptr, nullptr, nullptr, -999, -999, 0,
                                     nullptr, 0);
  if (frame_bytes <= 0) return library_default;
  const unsigned long fits = kMatcherStackBytes / (2 * std::size_t(frame_bytes));
  return fits < library_default ? fits : library_default;
}

}  // namespace

bool Matcher::compile(const char* re, std::string& error) {
  const char* errorstr = nullptr;
  int erroffset = 0;
  p_.reset(pcre_compile(re, 0, &errorstr, &erroffset, nullptr));
  if (!p_) {
    error = errorstr;
    return false;
  }
  // Only a limit, never study data: the matcher must behave as the product's.
  int stack_recurse = 1;
  pcre_config(PCRE_CONFIG_STACKRECURSE, &stack_recurse);
  if (stack_recurse) {
    limits_.flags = PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    limits_.match_limit_recursion = recursion_limit();
  }
  return true;
}

int Matcher::match(const char* subject, int length) {
  subject_ = subject;
  pcre_extra* extra = limits_.flags ? &limits_ : nullptr;
  return pcre_exec(p_.get(), extra, subject, length, 0, 0, ovector_,
                   kOvectorSize);
}

std::int64_t Matcher::match_start() const { return ovector_[0]; }
std::int64_t Matcher::match_end() const { return ovector_[1]; }

void Matcher::copy_group(int count, int i, char* out, int size) const {
  // A group is never longer than its chunk, which always fits out, and i is
  // below count, so the copy cannot fail.
  // The library's signature lacks const; it only reads the vector.
  pcre_copy_substring(subject_, const_cast<int*>(ovector_), count, i, out,
                      size);
}
