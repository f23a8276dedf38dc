#ifndef LOGREGEX_MATCHER_H_
#define LOGREGEX_MATCHER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#if defined(LOGREGEX_USE_PCRE2)
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#else
#include <pcre.h>
#endif

// Pair 0 is the whole match, pairs 1 to 9 are capture groups 1 to 9; a match
// that sets a group above the ninth reports a count of 0.
constexpr int kReportedPairs = 10;

// The result that means "no match" and nothing else.
constexpr int kNoMatch = -1;

// The matcher runs on a stack of its own this large; the classic library
// recurses on it and its recursion limit is derived from this size.
constexpr std::size_t kMatcherStackBytes = std::size_t{512} << 20;

// A compiled pattern and the offsets of its last match. The library behind it
// is chosen when the tool is built.
class Matcher {
 public:
  // Returns false and sets error to the library's own text when re does not
  // compile.
  bool compile(const char* re, std::string& error);

  // Runs the pattern on the first length bytes of subject. Returns the
  // library's result: one more than the highest group set, 0 when more than
  // nine groups were set, kNoMatch, or another negative error code.
  int match(const char* subject, int length);

  // The span of the whole match; only meaningful after a result of 0 or more.
  std::int64_t match_start() const;
  std::int64_t match_end() const;

  // Copies group i of the last match (count = its result) into out as a
  // NUL-terminated text; a group that took no part yields an empty text.
  void copy_group(int count, int i, char* out, int size) const;

 private:
#if defined(LOGREGEX_USE_PCRE2)
  struct CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
  };
  struct MatchDataFree {
    void operator()(pcre2_match_data* data) const {
      pcre2_match_data_free(data);
    }
  };
  std::unique_ptr<pcre2_code, CodeFree> code_;
  std::unique_ptr<pcre2_match_data, MatchDataFree> match_data_;
#else
  struct PcreFree {
    void operator()(pcre* p) const { pcre_free(p); }
  };
  // Room for the reported pairs plus the third the library uses as workspace.
  static constexpr int kOvectorSize = kReportedPairs * 3;
  std::unique_ptr<pcre, PcreFree> p_;
  pcre_extra limits_{};
  int ovector_[kOvectorSize] = {};
  const char* subject_ = nullptr;
#endif
};

#endif  // LOGREGEX_MATCHER_H_
