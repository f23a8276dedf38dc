#ifndef LOGREGEX_LITERAL_START_H_
#define LOGREGEX_LITERAL_START_H_

#include <functional>
#include <string>
#include <string_view>

// The bytes every match of re starts with, read from its text as either
// library reads it with the options patterns are compiled with: empty unless
// it starts with plain literal bytes. An alternative could start a match with
// other bytes, and a verb such as (*THEN) or a leading (*LIMIT_MATCH=n)
// changes how the engine takes its first step, so a pattern holding either
// anywhere has none.
std::string literal_start(const std::string& re);

// Whether re may use \G, which asserts the offset a call starts at: a pattern
// without it finds the same match wherever the call starts, as long as no
// match can start before that.
bool asserts_start_offset(const std::string& re);

// Whether no_match holds for subjects without literal, at the lengths that
// matter to the libraries' searches before their engines, holding its
// beginnings at the start, the middle and the end, each with one of others
// (the bytes that bring a library to its engine) as its last byte.
bool no_match_without(
    std::string_view literal, std::string_view others,
    const std::function<bool(std::string_view subject)>& no_match);

// A library's result and the offsets it set, as text to compare; a result of
// 0 means that all of the ovector's pairs were set.
template <typename Offset>
std::string result_text(int ret, const Offset* ovector, int ovector_pairs) {
  std::string text = std::to_string(ret);
  const int pairs = ret == 0 ? ovector_pairs : ret;
  for (int i = 0; i < 2 * pairs; ++i) {
    text += ' ' + std::to_string(ovector[i]);
  }
  return text;
}

// Whether result, the library's result with the offsets it sets, is the same
// for calls that start at the literal's first occurrence as for calls that
// start at 0, on subjects at those lengths holding the literal after its
// beginnings, and one of others after it.
bool same_from_literal(
    std::string_view literal, std::string_view others,
    const std::function<std::string(std::string_view subject,
                                    std::size_t start)>& result);

#endif  // LOGREGEX_LITERAL_START_H_
