#include "matcher.h"

bool Matcher::compile(const char* re, std::string& error) {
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
  match_data_.reset(pcre2_match_data_create(kReportedPairs, nullptr));
  if (!match_data_) {
    error = "out of memory";
    return false;
  }
  return true;
}

int Matcher::match(const char* subject, int length) {
  return pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject),
                     PCRE2_SIZE(length), 0, 0, match_data_.get(), nullptr);
}

std::int64_t Matcher::match_start() const {
  return std::int64_t(pcre2_get_ovector_pointer(match_data_.get())[0]);
}

std::int64_t Matcher::match_end() const {
  return std::int64_t(pcre2_get_ovector_pointer(match_data_.get())[1]);
}

void Matcher::copy_group(int, int i, char* out, int size) const {
  PCRE2_SIZE length = PCRE2_SIZE(size);
  // An unset group is an error to the library but an empty text in the report.
  if (pcre2_substring_copy_bynumber(match_data_.get(), i,
                                    reinterpret_cast<PCRE2_UCHAR*>(out),
                                    &length) < 0) {
    out[0] = '\0';
  }
}
