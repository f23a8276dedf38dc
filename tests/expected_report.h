#ifndef LOGREGEX_TESTS_EXPECTED_REPORT_H_
#define LOGREGEX_TESTS_EXPECTED_REPORT_H_

#include <cstddef>
#include <string>

// What the tool writes, for the tests that run it to compare with.

// The library the binary was built with, as the build says.
const bool kPcre2 = std::string(LOGREGEX_LIBRARY) == "pcre2";
const int kMatchLimitError = kPcre2 ? -47 : -8;
inline constexpr int kRecursionLimitError = -21;  // the classic library's only

inline constexpr std::size_t kMaxChunk = 4094;
const std::string a4093(kMaxChunk - 1, 'a');
const std::string a4094(kMaxChunk, 'a');

// Fails the match limit on the line below after a long backtrack.
const std::string kRunawayPattern = "(a+)+$";
const std::string kRunawayLine = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!\n";

inline std::string block(int line, int count, const std::string& chunk,
                         const std::string& span) {
  return "\nLine " + std::to_string(line) + " matches " +
         std::to_string(count) + " '" + chunk + "'\nMatch is substring " +
         span + "\n";
}

inline std::string summary(int lines, int matches) {
  return "read " + std::to_string(lines) + " lines, " +
         std::to_string(matches) + " matches\n";
}

#endif  // LOGREGEX_TESTS_EXPECTED_REPORT_H_
