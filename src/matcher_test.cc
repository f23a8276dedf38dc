#include "matcher.h"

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
#include <vector>

#include "chunks.h"
#include "report_block.h"
#include "scan.h"
#include "stack_thread.h"
#include "test_util.h"

namespace {

TEST(Matcher, GroupTextIsEmptyWhenGroupTookNoPart) {
  Pattern pattern;
  std::string error;
  ASSERT_TRUE(pattern.compile("(a)|(b)", error));
  Matcher matcher(pattern, stack_left());
  const std::string subject = "b";
  ASSERT_EQ(matcher.match(subject.data(), int(subject.size())), 3);
  EXPECT_EQ(matcher.group(1), "");
  EXPECT_EQ(matcher.group(2), "b");
}

// Runs a pattern that needs about share of the recursion limit the matcher
// has with stack_bytes of stack, and returns the library's result.
int match_share_of_limit(std::size_t stack_bytes, double share) {
  Pattern empty;
  std::string error;
  EXPECT_TRUE(empty.compile("", error));
  const unsigned long limit = Matcher(empty, stack_bytes).recursion_limit();
  // At least 20 characters, so that the levels per character stay small
  // beside the whole.
  const int depth = int(std::min(200.0, share * double(limit) / 20 - 1));
  const std::size_t length = std::size_t(share * double(limit) / (depth + 1));
  Pattern pattern;
  EXPECT_TRUE(pattern.compile(nested_group(depth).c_str(), error));
  Matcher matcher(pattern, stack_bytes);
  const std::string subject(length, 'a');
  return matcher.match(subject.data(), int(subject.size()));
}

// Every stack the matcher may get: what it asks for, each half of that down
// to the smallest a thread is made with, and the calling thread's.
TEST(Matcher, RecursionLimitFitsEveryStack) {
  if (!matcher_memory_is_stack()) {
    GTEST_SKIP() << "this library does not recurse on the stack";
  }
  std::vector<std::size_t> sizes;
  for (std::size_t size = matcher_memory_wanted(); size >= (256 << 10);
       size /= 2) {
    sizes.push_back(size);
  }
  for (const std::size_t size : sizes) {
    StackThread thread;
    ASSERT_TRUE(thread.start(size, [&] {
      const std::size_t stack_bytes = stack_left();
      EXPECT_GE(match_share_of_limit(stack_bytes, 0.95), 0) << size;
      EXPECT_EQ(match_share_of_limit(stack_bytes, 1.05), -21) << size;
    }));
    thread.join();
  }
  EXPECT_GE(match_share_of_limit(stack_left(), 0.95), 0) << "calling thread";
}

}  // namespace

namespace {

// A report as the library itself gives it, one call for every chunk.
class StringReport {
 public:
  void put(std::string_view text) { text_ += text; }
  void put_number(std::int64_t n) { text_ += std::to_string(n); }
  void put_line(std::int64_t line) { put_number(line); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

std::string library_report(const std::string& log, const std::string& re) {
  Pattern pattern;
  std::string error;
  EXPECT_TRUE(pattern.compile(re.c_str(), error)) << re;
  Matcher matcher(pattern, kUnlimited);
  StringReport out;
  std::int64_t lines = 0;
  std::int64_t matches = 0;
  const char* data = log.data();
  std::size_t left = log.size();
  while (left > 0) {
    const Chunk chunk = cut_chunk(data, left, true);
    data += chunk.size;
    left -= chunk.size;
    ++lines;
    const int ret = matcher.match(chunk.data, int(chunk.subject_size));
    if (ret == kNoMatch) continue;
    ++matches;
    put_block(out, lines, ret, std::string_view(chunk.data, chunk.subject_size),
              matcher);
  }
  put_summary(out, lines, matches);
  return out.text();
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
TEST(RejectFilter, PassesOverOnlyWhatTheLibraryRejectsBeforeItsEngine) {
  const std::string limit0 = "(*LIMIT_MATCH=0)";
  std::string lengths;
  for (const std::size_t n :
       {0, 1, 998, 999, 1000, 1001, 4093, 4094, 4095, 5000}) {
    lengths += std::string(n, '.') + "\n";
    for (const std::size_t at :
         {std::size_t{0}, n / 2, n - 999, n - 1000, n - 1001}) {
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
  };
  TempDir dir;
  for (const auto& row : rows) {
    Pattern pattern;
    std::string error;
    ASSERT_TRUE(pattern.compile(row.pattern.c_str(), error)) << row.name;
#if !defined(LOGREGEX_USE_PCRE2)
    EXPECT_EQ(RejectFilter(pattern).enabled(), row.skips) << row.name;
#endif
    const std::string expected = library_report(row.log, row.pattern);
    for (const int matchers : {1, 2}) {
      EXPECT_TRUE(tool_report(dir, row.log, row.pattern, matchers) == expected)
          << row.name << ", " << matchers << " matchers";
    }
  }
}

// Where the library's limits end every call as the engine starts, a subject
// without the literal still gets an error, not kNoMatch: then no chunk may
// be passed over by the literal.
TEST(RejectFilter, LiteralNeedsAnEngineThatMayStart) {
  Pattern pattern;
  std::string error;
  ASSERT_TRUE(pattern.compile("ERROR y", error));
  ASSERT_EQ(RejectFilter(pattern).literal(), "ERROR y");
  EXPECT_TRUE(Matcher(pattern, kUnlimited).enters_engine());
  EXPECT_TRUE(Matcher(pattern, std::uint64_t{1} << 30).enters_engine());
  Matcher starved(pattern, 1);
  EXPECT_FALSE(starved.enters_engine());
  // The required y lets the call reach the engine.
  const std::string subject = "ERROR xy";
  EXPECT_LT(starved.match(subject.data(), int(subject.size())), kNoMatch);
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
    static const char* const kBounded[] = {"", "", "?", "{2}", "{1,3}"};
    re += kBounded[pick(std::size(kBounded))];
    const std::size_t pieces = pick(3);
    for (std::size_t i = 0; i < pieces; ++i) {
      re += kAtoms[pick(std::size(kAtoms))];
      re += kBounded[pick(std::size(kBounded))];
    }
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
        n = 993 + pick(14);
        break;
      case 2:
        n = 4088 + pick(14);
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

// Chunks of log the filter lets the scan pass over, by its rule.
int rejected_chunks(const RejectFilter& filter, const std::string& log) {
  int rejected = 0;
  const char* data = log.data();
  std::size_t left = log.size();
  while (left > 0) {
    const Chunk chunk = cut_chunk(data, left, true);
    const std::string_view subject(chunk.data, chunk.subject_size);
    data += chunk.size;
    left -= chunk.size;
    if (!filter.literal().empty() &&
        subject.find(filter.literal()) == std::string_view::npos) {
      ++rejected;
      continue;
    }
    if (!filter.before_engine()) continue;
    std::size_t first_at = 0;
    if (!filter.first().empty()) {
      first_at =
          std::min(subject.find_first_of(filter.first()), subject.size());
    }
    const std::size_t from = filter.required_from(first_at);
    const bool after = from < subject.size() &&
                       subject.find_first_of(filter.required(), from) !=
                           std::string_view::npos;
    rejected += filter.rejects(subject.size(), first_at, after);
  }
  return rejected;
}

// Random patterns and lines near the boundaries: the tool's report is the
// library's own. LOGREGEX_DIFFERENTIAL_SECONDS runs it for longer.
TEST(RejectFilter, AgreesWithTheLibraryOnRandomPatternsAndLines) {
  const char* seconds_text = std::getenv("LOGREGEX_DIFFERENTIAL_SECONDS");
  const auto end =
      std::chrono::steady_clock::now() +
      std::chrono::seconds(seconds_text ? std::atoi(seconds_text) : 0);
  std::mt19937 random(seconds_text ? unsigned(std::time(nullptr)) : 11);
  TempDir dir;
  int runs = 0;
  int runs_that_skip = 0;
  long skipped = 0;
  while (runs < 400 || std::chrono::steady_clock::now() < end) {
    const RandomPattern random_re = random_pattern(random);
    const std::string& re = random_re.re;
    Pattern pattern;
    std::string error;
    if (!pattern.compile(re.c_str(), error)) continue;
    const std::string log = random_log(random, random_re.start);
    ++runs;
    const int rejected = rejected_chunks(RejectFilter(pattern), log);
    runs_that_skip += rejected > 0;
    skipped += rejected;
    const std::string expected = library_report(log, re);
    ASSERT_TRUE(tool_report(dir, log, re, 1 + runs % 2) == expected)
        << "pattern " << re << " on a log of " << log.size() << " bytes";
  }
  std::cout << runs << " runs, " << runs_that_skip << " of them passed over "
            << skipped << " chunks\n";
}

}  // namespace
