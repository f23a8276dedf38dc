#include "skip.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "chunks.h"
#include "library_report.h"
#include "matcher.h"
#include "scan.h"
#include "stack_thread.h"
#include "test_util.h"

namespace {

// Each byte of a literal is one every match starts with: nothing the library
// reads after it may make it optional or change its meaning.
TEST(LiteralStart, TakesOnlyBytesNothingCanMakeOptional) {
  const std::string long_run(100, 'Q');
  const struct {
    std::string re;
    std::string literal;
  } rows[] = {
      {"ZQXJ-never-there", "ZQXJ-never-there"},
      {"ERROR (\\w+)", "ERROR"},
      {"user=(\\w+)", "user"},
      {"a", "a"},
      {"", ""},
      {"a?", ""},
      // A comment, a lone \E or an empty \Q\E between a byte and its
      // quantifier.
      {"https(?#optional TLS)?://(\\S+)", "http"},
      {"abc\\E?de", "ab"},
      {"abc\\E*\\d", "ab"},
      {"abc\\Q\\E+d", "ab"},
      {"ab(?#)*?(\\w+)", "a"},
      // Quantifiers of every kind, {,2} among them: a literal in classic
      // PCRE, dropped all the same.
      {"abc{0}d", "ab"},
      {"abc{,2}d", "ab"},
      {"abc{2,}d", "ab"},
      {"abc*?d", "ab"},
      {"abc++d", "ab"},
      {"abc?+d", "ab"},
      // Escaped literal bytes, quoted runs and other items end the run.
      {"ab\\x63*d", "a"},
      {"ab\\143?d", "a"},
      {"ab\\Qc.d\\Ee", "a"},
      {"ab.c", "a"},
      {"ab[c]d", "a"},
      {"ab$", "a"},
      {"ab^", "a"},
      {"ab)", "a"},
      {"caf\xc3\xa9", "ca"},
      // Options set later apply to what follows them.
      {"ab c(?x) d # comment", "ab "},
      {"abc(?i)d", "ab"},
      {"ab#c", "ab#c"},
      // An option, a verb or an alternative anywhere: none.
      {"(?i)abc", ""},
      {"(?x)ab c", ""},
      {"(*UTF8)abc", ""},
      {"ab(*COMMIT)c", ""},
      {"abc\\Q(*\\E", ""},
      {"ab|cd", ""},
      {"ab(?:c|d)", ""},
      {"\\Qabc\\E", ""},
      // A long run gives its first kMaxLiteral bytes.
      {long_run, long_run.substr(0, kMaxLiteral)},
      {long_run + "?", long_run.substr(0, kMaxLiteral)},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(literal_start(row.re), row.literal) << row.re;
  }
}

std::string tool_report(const TempDir& dir, const std::string& log,
                        const std::string& re, int matchers) {
  dir.write("log", log);
  ScanSettings settings;
  settings.matchers = matchers;
  settings.out_fd =
      open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_EQ(scan_file((dir / "log").c_str(), re.c_str(), settings), kScanOk);
  close(settings.out_fd);
  return read_file(dir / "out");
}

// A line of n bytes of filler with text at offset at.
std::string line_with(std::size_t n, std::size_t at, const std::string& text) {
  std::string line(n, '.');
  line.replace(at, text.size(), text);
  line.resize(n);
  return line + "\n";
}

// With a match limit of 0 every call that enters the engine reports -8, so
// each of these reports shows exactly which chunks reached it: a chunk
// passed over that the engine should have seen, or the other way round,
// changes the report.
TEST(Skip, PassesOverOnlyWhatTheLibraryGivesNoMatch) {
  const std::string limit0 = "(*LIMIT_MATCH=0)";
  std::string lengths;
  constexpr std::size_t limit = Skip::required_search_limit();
  for (const std::size_t n :
       {std::size_t{0}, std::size_t{1}, limit - 2, limit - 1, limit, limit + 1,
        kMaxChunkBytes - 1, kMaxChunkBytes, kMaxChunkBytes + 1,
        std::size_t{5000}}) {
    lengths += std::string(n, '.') + "\n";
    for (const std::size_t at :
         {std::size_t{0}, n / 2, n - (limit - 1), n - limit, n - (limit + 1)}) {
      if (at >= n) continue;
      lengths += line_with(n, at, "E");
      lengths += line_with(n, at, "ERROR ");
      lengths += line_with(n, at, "error ");
      lengths += line_with(n, at, "E ");
      if (at > 0) lengths += line_with(n, at - 1, " E");
    }
  }
  const std::string nul_before = std::string("xx\0ERROR y\n", 11) +
                                 std::string("ERR\0OR y\n", 9) +
                                 std::string("ERROR\0 y\n", 9) + "ERROR y\n";
  const std::string near = "xERROR y\nERROR\ny ERROR\nxxE y\n";
  // The literal at, across and just after the end of a chunk, and cut short.
  std::string chunk_ends;
  for (std::size_t k = 0; k <= 8; ++k) {
    chunk_ends += std::string(kMaxChunkBytes - k, '.') + "ERROR y\n";
    chunk_ends += std::string("ERROR y").substr(0, k) + "\n";
  }
  chunk_ends += "ERROR:\nERRORS:\nERRO:\nERRORS\nERROR y\n";
  const std::string urls = "GET http://a.example/x\nGET https://b.example/y\n";
  const std::string optional_c = "abde abcde\nab1 abc2 abcc3 a4\nax abx a\n";
  const std::string deep = "hello\nab" + std::string(4000, 'y') + "\nabyyx\n";
  const struct {
    const char* name;
    std::string pattern;
    std::string log;
    bool skips;
  } rows[] = {
      {"first and required character", limit0 + "ERROR (\\w+)", lengths, true},
      {"caseless", limit0 + "(?i)error (\\w+)", lengths, true},
      {"caseless first character only", limit0 + "(?i:e)RROR (\\w+)", lengths,
       true},
      {"required character only", limit0 + "\\w+ROR ", lengths, true},
      {"matching for real", "ERROR (\\w+)", lengths, true},
      {"NUL before the first character", limit0 + "ERROR y", nul_before, true},
      {"no start optimisation", "(*NO_START_OPT)" + limit0 + "ERROR y", lengths,
       false},
      {"UTF-8", "(*UTF8)" + limit0 + "ERROR y", lengths, false},
      {"no required character", limit0 + "E", lengths, false},
      {"\\K", limit0 + "ER\\KROR y", near, true},
      {"lookbehind before the first character", limit0 + "(?<=x)ERROR y", near,
       true},
      {"lookbehind, matching", "(?<=x)ERROR y", near, true},
      {"anchored", limit0 + "^\\w+-\\d", lengths + "ab-1\n", true},
      {"back reference above the ninth",
       limit0 + "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)\\10E", lengths, false},
      {"literal start", "ERROR y", chunk_ends, true},
      {"literal start, NUL before", "ERROR y", nul_before, true},
      {"literal start, quantified last byte", "ERRORS?:", chunk_ends, true},
      {"literal start, then groups", "ERROR (\\w+)", chunk_ends, true},
      {"literal start, alternative", "ERROR|RS:", chunk_ends, false},
      {"literal start, lookbehind before it", "ERROR(?<=x.{5}) y", near, true},
      {"literal start, \\G", "ERROR(?<=\\GERROR) y", near + "ERROR y\n", true},
      {"literal start, back reference above the ninth",
       "E(a)?(b)?(c)?(d)?(e)?(f)?(g)?(h)?(i)?(j)?\\10", chunk_ends, false},
      // What a byte's quantifier may follow.
      {"comment, then a quantifier", "https(?#optional TLS)?://(\\S+)", urls,
       true},
      {"\\E, then a quantifier", "abc\\E?de", optional_c, true},
      {"\\E, then a star", "abc\\E*\\d", optional_c, true},
      {"empty \\Q\\E, then a plus", "abc\\Q\\E+\\d", optional_c, true},
      {"comment, then a lazy star", "ab(?#)*?(\\w+)", optional_c, true},
      {"literal start, deep groups after it", "ab(?:((((.)))))*x", deep, true},
  };
  TempDir dir;
  for (const auto& row : rows) {
    Pattern pattern;
    std::string error;
    ASSERT_TRUE(pattern.compile(row.pattern.c_str(), error)) << row.name;
    Matcher matcher(pattern, stack_left());
    EXPECT_EQ(Skip(pattern, matcher).enabled(),
              row.skips && pattern.facts().known)
        << row.name;
    const std::string expected = library_report(row.log, row.pattern).text;
    for (const int matchers : {1, 2}) {
      EXPECT_TRUE(tool_report(dir, row.log, row.pattern, matchers) == expected)
          << row.name << ", " << matchers << " matchers";
    }
  }
}

// The checks call the library through the scan's matcher, with its limits:
// where they end every call as the engine starts, the rules of the literal
// stay off, and a pattern that recurses deep after its literal stops at the
// recursion limit that fits a small stack, as every call of the scan does.
TEST(Skip, ChecksKeepToTheMatchersLimits) {
  Pattern pattern;
  std::string error;
  ASSERT_TRUE(pattern.compile("ERROR y", error));
  if (!pattern.facts().known) GTEST_SKIP() << "this build has no skip";
  Matcher ample(pattern, stack_left());
  EXPECT_EQ(Skip(pattern, ample).literal(), "ERROR y");
  Matcher starved(pattern, 1);
  EXPECT_EQ(Skip(pattern, starved).literal(), "");
  // The required y lets the call reach the engine, which fails at once.
  const std::string subject = "ERROR xy";
  EXPECT_LT(starved.match(subject.data(), int(subject.size())), kNoMatch);

  // The x the literal drops is the required character, which the checks put
  // after the literal: each byte after it takes five levels of recursion.
  Pattern deep;
  ASSERT_TRUE(deep.compile("ax(?:((((.)))))*x", error));
  StackThread thread;
  ASSERT_TRUE(thread.start(std::size_t{128} << 10, [&] {
    Matcher matcher(deep, stack_left());
    const Skip skip(deep, matcher);
    EXPECT_EQ(skip.literal(), "a");
    EXPECT_FALSE(skip.starts_at_literal());
  }));
  thread.join();
}

}  // namespace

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
    // Plain bytes first, and no limit, which would hide them. Only bounded
    // quantifiers follow, so that no match backtracks for long.
    const std::size_t plain = 1 + pick(4);
    for (std::size_t i = 0; i < plain; ++i) re += kAtoms[pick(kPlainAtoms)];
    pattern.start = re;
    // What may stand between a byte and its quantifier, or change the
    // meaning of what follows.
    static const char* const kBetween[] = {
        "",      "",         "",          "",          "\\E",    "\\Q\\E",
        "(?#c)", "(?#)",     "(?i)",      "(?x) #c\n", "(?-i)",  "\\x61",
        "\\145", "\\Qa.\\E", "(*COMMIT)", "(*THEN)",   "(*SKIP)"};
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
        n = Skip::required_search_limit() - 7 + pick(14);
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
      const std::string piece = start.substr(0, 1 + pick(start.size()));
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

RuleCounts rule_counts(const Skip& skip, const std::string& log) {
  RuleCounts counts;
  const char* data = log.data();
  std::size_t left = log.size();
  while (left > 0) {
    const Chunk chunk = cut_chunk(data, left, true);
    const std::string_view subject(chunk.data, chunk.subject_size);
    data += chunk.size;
    left -= chunk.size;
    if (!skip.literal().empty()) {
      const std::size_t at = subject.find(skip.literal());
      if (at == std::string_view::npos) {
        ++counts.literal;
        continue;
      }
      counts.start_offset += skip.starts_at_literal() && at > 0;
    }
    if (!skip.before_engine()) continue;
    std::size_t first_at = 0;
    if (!skip.first().empty()) {
      first_at = std::min(subject.find_first_of(skip.first()), subject.size());
    }
    const std::size_t from = skip.required_from(first_at);
    const bool after =
        from < subject.size() &&
        subject.find_first_of(skip.required(), from) != std::string_view::npos;
    counts.before_engine += skip.rejects(subject.size(), first_at, after);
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
  while (runs < 400 || std::chrono::steady_clock::now() < end) {
    const RandomPattern random_re = random_pattern(random);
    const std::string& re = random_re.re;
    Pattern pattern;
    std::string error;
    if (!pattern.compile(re.c_str(), error)) continue;
    const std::string log = random_log(random, random_re.start);
    ++runs;
    Matcher matcher(pattern, stack_left());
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
}

}  // namespace
