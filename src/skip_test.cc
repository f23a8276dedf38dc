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
#include "memory_budget.h"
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
    bool caseless = false;
  } rows[] = {
      {"ZQXJ-never-there", "ZQXJ-never-there"},
      {"ERROR (\\w+)", "ERROR "},
      {"user=(\\w+)", "user="},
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
      // A capturing group after the run cannot quantify its last byte; a
      // comment or any other ( may.
      {"ab(c)?", "ab"},
      {"ab()", "ab"},
      {"ab((?#c))?d", "ab"},
      {"ab(", "a"},
      {"ab(?#c)?", "a"},
      {"ab(?:c)", "a"},
      {"ab(?i)c", "a"},
      {"caf\xc3\xa9", "ca"},
      // Options set later apply to what follows them.
      {"ab c(?x) d # comment", "ab "},
      {"abc(?i)d", "ab"},
      {"ab#c", "ab#c"},
      // An opening (?i) compiles to nothing: what follows it, caseless.
      {"(?i)timeout", "timeout", true},
      {"(?i)accepted PUBLICKEY", "accepted PUBLICKEY", true},
      {"(?i)error (\\d+)", "error ", true},
      {"(?i)abc?", "ab", true},
      {"(?i)ab(?#c)?", "a", true},
      {"(?i)a", "a", true},
      {"(?i)", ""},
      {"(?i)(?-i)abc", ""},
      {"(?i:abc)", ""},
      {"(?i)\\Qabc\\E", ""},
      {" (?i)abc", ""},
      {"(?i)ab|c", ""},
      // Any other option, a verb or an alternative anywhere: none.
      {"(?x)ab c", ""},
      {"(?ix)abc", ""},
      {"(?I)abc", ""},
      {"(?s)abc", ""},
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
    const LiteralStart start = literal_start(row.re);
    EXPECT_EQ(start.bytes, row.literal) << row.re;
    EXPECT_EQ(start.caseless, row.caseless) << row.re;
  }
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
  constexpr std::size_t limit = kRequiredSearchLimit;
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
  // A caseless literal in every mix of cases, cut short and across the end
  // of a chunk.
  std::string mixed_case = "Error y\nERROR Y\neRrOr y\nerro y\nERRO\nerror\n";
  for (std::size_t k = 0; k <= 8; ++k) {
    mixed_case += std::string(kMaxChunkBytes - k, '.') + "eRROr y\n";
    mixed_case += std::string("ErRoR y").substr(0, k) + "\n";
  }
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
      {"literal start, a quantified group after it", "ERRO(R)?S?:", chunk_ends,
       true},
      {"literal start, alternative", "ERROR|RS:", chunk_ends, false},
      {"caseless literal", "(?i)error y", mixed_case, true},
      {"caseless literal, then groups", "(?i)error (\\w+)", mixed_case, true},
      {"caseless literal, quantified last byte", "(?i)errors?", mixed_case,
       true},
      {"caseless literal, caseful after it", "(?i)err(?-i)or", mixed_case,
       true},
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
    Matcher matcher(pattern, stack_match_limit(library_memory(), stack_left()));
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

// A caseless literal takes, for each byte, the other case the library
// compares it with; bytes that have none stand for themselves.
TEST(Skip, CaselessLiteralTakesTheLibrarysCasePairs) {
  Pattern pattern;
  std::string error;
  ASSERT_TRUE(pattern.compile("(?i)Time-out 9(\\d+)", error));
  if (!pattern.facts().known) GTEST_SKIP() << "this build has no skip";
  Matcher matcher(pattern, stack_match_limit(library_memory(), stack_left()));
  const Skip skip(pattern, matcher);
  EXPECT_EQ(skip.literal().bytes, "Time-out 9");
  EXPECT_EQ(skip.literal().others, "tIME-OUT 9");
  EXPECT_TRUE(skip.starts_at_literal());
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
  Matcher ample(pattern, stack_match_limit(library_memory(), stack_left()));
  EXPECT_EQ(Skip(pattern, ample).literal().bytes, "ERROR y");
  Matcher starved(pattern, MatchLimit{0, 0});
  EXPECT_TRUE(Skip(pattern, starved).literal().empty());
  // The required y lets the call reach the engine, which fails at once.
  const std::string subject = "ERROR xy";
  EXPECT_LT(starved.match(subject.data(), int(subject.size())), kNoMatch);

  // The x the literal drops is the required character, which the checks put
  // after the literal: each byte after it takes five levels of recursion.
  Pattern deep;
  ASSERT_TRUE(deep.compile("ax(?:((((.)))))*x", error));
  StackThread thread;
  ASSERT_TRUE(thread.start(std::size_t{128} << 10, [&] {
    Matcher matcher(deep, stack_match_limit(library_memory(), stack_left()));
    const Skip skip(deep, matcher);
    EXPECT_EQ(skip.literal().bytes, "a");
    EXPECT_FALSE(skip.starts_at_literal());
  }));
  thread.join();
}

}  // namespace
