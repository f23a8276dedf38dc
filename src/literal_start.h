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

// Whether no_match holds for subjects without literal, at the lengths that
// matter to the libraries' searches before their engines, holding its
// beginnings at the start, the middle and the end, each with one of others
// (the bytes that bring a library to its engine) as its last byte.
bool no_match_without(
    std::string_view literal, std::string_view others,
    const std::function<bool(std::string_view subject)>& no_match);

#endif  // LOGREGEX_LITERAL_START_H_
