#ifndef LOGREGEX_REPORT_BLOCK_H_
#define LOGREGEX_REPORT_BLOCK_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The block's texts and numbers, in order, to emit.text() and emit.number():
// the one place that says what a block holds.
template <typename Emit, typename Match>
void emit_block(Emit& emit, std::int64_t line, int ret,
                std::string_view subject, const Match& matcher) {
  emit.text("\nLine ");
  emit.number(line);
  emit.text(" matches ");
  emit.number(ret);
  emit.text(" '");
  emit.text(subject);
  emit.text("'\nMatch is substring ");
  emit.number(matcher.match_start());
  emit.text(":");
  emit.number(matcher.match_end());
  emit.text("\n");
  for (int i = 1; i < ret; ++i) {
    emit.text("Substring ");
    emit.number(i);
    emit.text(" is '");
    emit.text(matcher.group(i));
    emit.text("'\n");
  }
}

namespace report_text {

struct ToMemory {
  char* to;
  void text(std::string_view text) { to = copy(to, text); }
  void number(std::int64_t n) { to = decimal(to, n); }
};

template <typename Out>
struct ToOut {
  Out& out;
  void text(std::string_view text) { out.put(text); }
  void number(std::int64_t n) { out.put_number(n); }
};

}  // namespace report_text

// Writes the block at to, which has room for block_bound() bytes; returns
// where it ends.
template <typename Match>
char* write_block(char* to, std::int64_t line, int ret,
                  std::string_view subject, const Match& matcher) {
  report_text::ToMemory emit{to};
  emit_block(emit, line, ret, subject, matcher);
  return emit.to;
}

// The block, piece by piece, for any out with put(text) and put_number(n):
// it takes no memory of its own, however large the block.
template <typename Out, typename Match>
void put_block(Out& out, std::int64_t line, int ret, std::string_view subject,
               const Match& matcher) {
  report_text::ToOut<Out> emit{out};
  emit_block(emit, line, ret, subject, matcher);
}

template <typename Out>
void put_summary(Out& out, std::int64_t lines, std::int64_t matches) {
  out.put("read ");
  out.put_number(lines);
  out.put(" lines, ");
  out.put_number(matches);
  out.put(" matches\n");
}

// Writes the summary, once the blocks are written, in one piece; false when
// any write of the report has failed.
inline bool write_summary(ReportWriter& out, std::int64_t lines,
                          std::int64_t matches) {
  struct Line {
    char text[2 * kMaxDecimalDigits + 32];
    char* end = text;
    void put(std::string_view text) { end = report_text::copy(end, text); }
    void put_number(std::int64_t n) { end = report_text::decimal(end, n); }
  } line;
  put_summary(line, lines, matches);
  const iovec piece{line.text, std::size_t(line.end - line.text)};
  out.gather(&piece, 1);
  out.write_gathered();
  return !out.failed();
}

#endif  // LOGREGEX_REPORT_BLOCK_H_
