// Random patterns and lines near the boundaries, with the syntax that
// changes meaning without looking like it: the tool's report, with its skip,
// is the library's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <random>
#include <string>
#include <string_view>

#include "chunk_skip.h"
#include "chunks.h"
#include "library_report.h"
#include "matcher.h"
#include "memory_budget.h"
#include "skip.h"
#include "stack_thread.h"
#include "test_util.h"

namespace {

struct RandomPattern {
  std::string re;
  // The plain bytes it starts with, if any.
  std::string start;
};

RandomPattern random_pattern(std::mt19937& random) {
  static const char* const kAtoms[] = {
      "a", "E",   "e",   "R",     "r",      " ",   "x",    "-",   "0",
      ".", "\\w", "\\d", "[a-e]", "(?i:e)", "\\s", "[^.]", "\\K", "(?<!a..)"};
  // The first kPlainAtoms atoms stand for themselves.
  constexpr std::size_t kPlainAtoms = 9;
  static const char* const kQuantifiers[] = {"",  "",    "",   "*",    "+",
                                             "?", "{2}", "*?", "{1,3}"};
  const auto pick = [&](std::size_t n) { return std::size_t(random() % n); };
  RandomPattern pattern;
  std::string& re = pattern.re;
  if (pick(2) == 0) {
    // Plain bytes first, perhaps caseless, and no limit, which would hide
    // them. Only bounded quantifiers follow, so that no match backtracks for
    // long.
    if (pick(3) == 0) re += "(?i)";
    const std::size_t plain = 1 + pick(4);
    const std::size_t from = re.size();
    for (std::size_t i = 0; i < plain; ++i) re += kAtoms[pick(kPlainAtoms)];
    pattern.start = re.substr(from);
    // What may stand between a byte and its quantifier, or change the
    // meaning of what follows.
    static const char* const kBetween[] = {
        "",        "",        "",      "",         "\\E",
        "\\Q\\E",  "(?#c)",   "(?#)",  "(?i)",     "(?x) #c\n",
        "(?-i)",   "\\x61",   "\\145", "\\Qa.\\E", "(*COMMIT)",
        "(*THEN)", "(*SKIP)", "(x)",   "()",       "(e|r)"};
    re += kBetween[pick(std::size(kBetween))];
    static const char* const kBounded[] = {
        "", "", "?", "{2}", "{1,3}", "*", "*?", "?+", "{0}", "{,2}", "++"};
    re += kBounded[pick(std::size(kBounded))];
    const std::size_t pieces = pick(3);
    for (std::size_t i = 0; i < pieces; ++i) {
      re += kAtoms[pick(std::size(kAtoms))];
      re += kBounded[pick(5)];
    }
    // Deep groups after the literal recurse once a byte at several levels.
    if (pick(10) == 0) re += "(?:((((.)))))*x";
    return pattern;
  }
  // A low limit keeps a backtracking pattern quick; 0 shows each call that
  // entered the engine.
  re += pick(2) == 0 ? "(*LIMIT_MATCH=0)" : "(*LIMIT_MATCH=20000)";
  if (pick(30) == 0) re += "(*NO_START_OPT)";
  if (pick(5) == 0) re += "(?i)";
  if (pick(7) == 0) re += "^";
  if (pick(20) == 0) re += "(?<=x)";
  const std::size_t pieces = 1 + pick(6);
  for (std::size_t i = 0; i < pieces; ++i) {
    std::string piece = kAtoms[pick(std::size(kAtoms))];
    if (pick(5) == 0) {
      piece = "(" + piece +
              (pick(2) ? "|" + std::string(kAtoms[pick(10)]) : "") + ")";
    }
    re += piece + kQuantifiers[pick(std::size(kQuantifiers))];
  }
  if (pick(8) == 0) re += "$";
  return pattern;
}

// Lines near the boundaries, with the bytes patterns look for here and
// there, and with start, whole or cut short, at their ends and elsewhere.
std::string random_log(std::mt19937& random, const std::string& start) {
  static const char kBytes[] = "aEeRr xX-0";
  const auto pick = [&](std::size_t n) { return std::size_t(random() % n); };
  std::string log;
  const std::size_t lines = 1 + pick(12);
  for (std::size_t i = 0; i < lines; ++i) {
    std::size_t n = 0;
    switch (pick(4)) {
      case 0:
        n = pick(6);
        break;
      case 1:
        n = kRequiredSearchLimit - 7 + pick(14);
        break;
      case 2:
        n = kMaxChunkBytes - 6 + pick(14);
        break;
      default:
        n = pick(200);
        break;
    }
    std::string line(n, '.');
    const std::size_t marks = pick(4);
    for (std::size_t m = 0; m < marks && n > 0; ++m) {
      line[pick(n)] = kBytes[pick(sizeof kBytes - 1)];
    }
    if (!start.empty() && n > 0 && pick(2) == 0) {
      std::string piece = start.substr(0, 1 + pick(start.size()));
      // In either case, whether or not the pattern is caseless.
      for (char& byte : piece) {
        if (pick(3) == 0 && std::isalpha(static_cast<unsigned char>(byte))) {
          byte = char(byte ^ 0x20);
        }
      }
      const std::size_t at = pick(3) == 0 ? n - std::min(n, piece.size())
                             : n > kMaxChunkBytes && pick(2) == 0
                                 ? kMaxChunkBytes - pick(piece.size() + 1)
                                 : pick(n);
      line.replace(at, piece.size(), piece);
      line.resize(n);
    }
    if (n > 0 && pick(15) == 0) line[pick(n)] = '\0';
    log += line;
    if (i + 1 < lines || pick(2)) log += "\n";
  }
  return log;
}

// How many chunks of log each rule passes over or lets start later.
struct RuleCounts {
  int before_engine = 0;
  int literal = 0;
  int start_offset = 0;
};

// Counted with the scan's own ChunkSkip, which applies the rules.
RuleCounts rule_counts(const Skip& skip, const std::string& log) {
  RuleCounts counts;
  const char* data = log.data();
  std::size_t left = log.size();
  ChunkSkip rejected(skip, data + left);
  while (left > 0) {
    const Chunk chunk = cut_chunk(data, left, true);
    const std::string_view subject(chunk.data, chunk.subject_size);
    data += chunk.size;
    left -= chunk.size;
    std::size_t start = 0;
    if (rejected.rejects(chunk.data, chunk.subject_size, start)) {
      const bool without_literal =
          !skip.literal().empty() &&
          skip.literal().find(subject.data(),
                              subject.data() + subject.size()) ==
              subject.data() + subject.size();
      ++(without_literal ? counts.literal : counts.before_engine);
    } else {
      counts.start_offset += start > 0;
    }
  }
  return counts;
}

// Random patterns and lines near the boundaries: the tool's report is the
// library's own. LOGREGEX_DIFFERENTIAL_SECONDS runs it for longer.
TEST(Skip, AgreesWithTheLibraryOnRandomPatternsAndLines) {
  const char* seconds_text = std::getenv("LOGREGEX_DIFFERENTIAL_SECONDS");
  const auto end =
      std::chrono::steady_clock::now() +
      std::chrono::seconds(seconds_text ? std::atoi(seconds_text) : 0);
  std::mt19937 random(seconds_text ? unsigned(std::time(nullptr)) : 11);
  TempDir dir;
  int runs = 0;
  RuleCounts runs_reaching;
  // PCRE2 has no rules to apply.
  bool rules_proven = false;
  while (runs < 400 || std::chrono::steady_clock::now() < end) {
    const RandomPattern random_re = random_pattern(random);
    const std::string& re = random_re.re;
    Pattern pattern;
    std::string error;
    if (!pattern.compile(re.c_str(), error)) continue;
    rules_proven |= pattern.facts().known;
    const std::string log = random_log(random, random_re.start);
    ++runs;
    Matcher matcher(pattern, stack_match_limit(library_memory(), stack_left()));
    const RuleCounts counts = rule_counts(Skip(pattern, matcher), log);
    runs_reaching.before_engine += counts.before_engine > 0;
    runs_reaching.literal += counts.literal > 0;
    runs_reaching.start_offset += counts.start_offset > 0;
    const std::string expected = library_report(log, re).text;
    ASSERT_TRUE(tool_report(dir, log, re, 1 + runs % 2) == expected)
        << "pattern " << re << " on a log of " << log.size() << " bytes";
  }
  std::cout << runs << " runs; runs that reached each rule: before the engine "
            << runs_reaching.before_engine << ", the literal "
            << runs_reaching.literal << ", the start offset "
            << runs_reaching.start_offset << "\n";
  // On the fixed seed each rule must have had its say, or a rule that has
  // quietly stopped firing would pass unseen.
  if (seconds_text == nullptr && rules_proven) {
    EXPECT_GT(runs_reaching.before_engine, 0);
    EXPECT_GT(runs_reaching.literal, 0);
    EXPECT_GT(runs_reaching.start_offset, 0);
  }
}

}  // namespace
