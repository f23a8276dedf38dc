#ifndef LOGREGEX_REPORT_BLOCK_H_
#define LOGREGEX_REPORT_BLOCK_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "matcher.h"
#include "report_writer.h"

// The report's texts, for any match with match_start(), match_end() and
// group(i) as Matcher has them.

// The most a block takes: its texts, its numbers at their widest, the subject
// and the groups.
template <typename Match>
std::size_t block_bound(int ret, std::string_view subject,
                        const Match& matcher) {
  std::size_t bound = 128 + subject.size();
  for (int i = 1; i < ret; ++i) bound += 32 + matcher.group(i).size();
  return bound;
}

namespace report_text {

inline char* copy(char* to, std::string_view text) {
  std::memcpy(to, text.data(), text.size());
  return to + text.size();
}

inline char* decimal(char* to, std::int64_t n) {
  // Most numbers in a report are single digits (counts, group numbers).
  if (n >= 0 && n < 10) {
    *to = char('0' + n);
    return to + 1;
  }
  // Comparisons, not divisions, so that the length takes no chain of them.
  static constexpr std::uint64_t kTens[] = {10ull,
                                            100ull,
                                            1000ull,
                                            10000ull,
                                            100000ull,
                                            1000000ull,
                                            10000000ull,
                                            100000000ull,
                                            1000000000ull,
                                            10000000000ull,
                                            100000000000ull,
                                            1000000000000ull,
                                            10000000000000ull,
                                            100000000000000ull,
                                            1000000000000000ull,
                                            10000000000000000ull,
                                            100000000000000000ull,
                                            1000000000000000000ull,
                                            10000000000000000000ull};
  const std::uint64_t magnitude =
      n < 0 ? 0 - std::uint64_t(n) : std::uint64_t(n);
  std::size_t digits = 1;
  while (digits <= sizeof kTens / sizeof kTens[0] &&
         magnitude >= kTens[digits - 1]) {
    ++digits;
  }
  const std::size_t length = digits + (n < 0 ? 1 : 0);
  format_decimal(n, to + length);
  return to + length;
}

}  // namespace report_text

// Writes the block at to, which has room for block_bound() bytes; returns
// where it ends.
template <typename Match>
char* write_block(char* to, std::int64_t line, int ret,
                  std::string_view subject, const Match& matcher) {
  using report_text::copy;
  using report_text::decimal;
  to = copy(to, "\nLine ");
  to = decimal(to, line);
  to = copy(to, " matches ");
  to = decimal(to, ret);
  to = copy(to, " '");
  to = copy(to, subject);
  to = copy(to, "'\nMatch is substring ");
  to = decimal(to, matcher.match_start());
  *to++ = ':';
  to = decimal(to, matcher.match_end());
  *to++ = '\n';
  for (int i = 1; i < ret; ++i) {
    to = copy(to, "Substring ");
    to = decimal(to, i);
    to = copy(to, " is '");
    to = copy(to, matcher.group(i));
    to = copy(to, "'\n");
  }
  return to;
}

// The block, for any out with put(text).
template <typename Out, typename Match>
void put_block(Out& out, std::int64_t line, int ret, std::string_view subject,
               const Match& matcher) {
  std::string text(block_bound(ret, subject, matcher), '\0');
  const char* end = write_block(text.data(), line, ret, subject, matcher);
  out.put(std::string_view(text.data(), std::size_t(end - text.data())));
}

template <typename Out>
void put_summary(Out& out, std::int64_t lines, std::int64_t matches) {
  out.put("read ");
  out.put_number(lines);
  out.put(" lines, ");
  out.put_number(matches);
  out.put(" matches\n");
}

#endif  // LOGREGEX_REPORT_BLOCK_H_
