// The vector searches against plain loops written here byte by byte: the
// byte searches and every way this build and processor can make the one
// pass, on data with high bytes, NULs and newlines.
#include "byte_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "chunks.h"
#include "literal_pass.h"

namespace {

const char* plain_find_byte_of(const char* data, const char* end,
                               std::string_view bytes) {
  for (; data < end; ++data) {
    if (bytes.find(*data) != std::string_view::npos) return data;
  }
  return end;
}

const char* plain_last_newline(const char* data, const char* end) {
  for (const char* p = end; p != data;) {
    if (*--p == '\n') return p;
  }
  return nullptr;
}

const char* plain_find(const char* data, const char* end,
                       const Literal& literal) {
  for (; std::size_t(end - data) >= literal.size(); ++data) {
    std::size_t i = 0;
    while (i < literal.size() &&
           (data[i] == literal.bytes[i] || data[i] == literal.others[i])) {
      ++i;
    }
    if (i == literal.size()) return data;
  }
  return end;
}

// The chunks of the whole lines in [data, end), and where they end.
std::int64_t plain_line_chunks(const char* data, const char* end,
                               const char*& stop) {
  std::int64_t chunks = 0;
  std::size_t line = 0;
  stop = data;
  for (const char* p = data; p < end; ++p) {
    ++line;
    if (*p == '\n') {
      chunks += std::int64_t((line + kMaxChunkBytes - 1) / kMaxChunkBytes);
      line = 0;
      stop = p + 1;
    }
  }
  return chunks;
}

// Every search from data + from gives what the plain loops give.
void expect_plain_results(const std::string& data, std::size_t from,
                          const Literal& literal, const std::string& where) {
  const char* const begin = data.data() + from;
  const char* const end = data.data() + data.size();
  const char* const want_found = plain_find(begin, end, literal);
  const char* want_stop = nullptr;
  const std::int64_t want = plain_line_chunks(begin, want_found, want_stop);
  EXPECT_EQ(literal.find(begin, end), want_found) << where;
  const char* stop = nullptr;
  EXPECT_EQ(count_line_chunks(begin, want_stop, SIZE_MAX, stop), want) << where;
  EXPECT_EQ(stop, want_stop) << where;
  EXPECT_EQ(last_newline(begin, std::size_t(want_found - begin)),
            plain_last_newline(begin, want_found))
      << where;
  for (const std::string_view bytes :
       {std::string_view("\n"), std::string_view("\n\0", 2),
        std::string_view("\x80\xff"),
        std::string_view(literal.bytes).substr(0, 1)}) {
    EXPECT_EQ(find_byte_of(begin, end, bytes),
              plain_find_byte_of(begin, end, bytes))
        << where;
  }
  for (const Pass way : {Pass::kPlain, Pass::kSse2, Pass::kAvx2, Pass::kNeon}) {
    if (!can_pass(way)) continue;
    const char* found = nullptr;
    EXPECT_EQ(count_lines_before_literal(begin, end, literal, stop, found, way),
              want)
        << "way " << int(way) << ", " << where;
    EXPECT_EQ(stop, want_stop) << "way " << int(way) << ", " << where;
    EXPECT_EQ(found, want_found) << "way " << int(way) << ", " << where;
  }
}

// The place a search compares first is that of the byte the log itself
// holds least often, both cases counted for a caseless literal: on a log
// where a byte is common, its place is not chosen, whatever a table of other
// logs would say of it. The second is the place whose byte least often
// stands at its distance from the first.
TEST(RarestPlaces, ComeFromTheBytesOfTheLogItself) {
  const auto times = [](const std::string& text, int n) {
    std::string log;
    for (int i = 0; i < n; ++i) log += text;
    return log;
  };
  struct Case {
    const char* name;
    std::string log;
    std::string bytes;
    std::string others;
    std::size_t rarest;
    std::size_t next;
  };
  const Case cases[] = {
      {"FieldsSeparatedByBars", times("id|30002312|q|Step_A|ok\n", 100),
       "|Step_Q", "|Step_Q", 6, 1},
      {"HashesInEveryLine", times("# row\n", 100), "#qx", "#qx", 1, 2},
      {"CapitalsCountForACaselessLiteral", times("WARN ERROR JOB\n", 100),
       "job", "JOB", 0, 2},
      {"NulBytes", times(std::string("a\0\0b\n", 5), 100),
       std::string("x\0y", 3), std::string("x\0y", 3), 0, 2},
      // 7 is as rare as q alone, but always follows it; 3 never precedes it.
      {"RareAloneButCommonTogether",
       times("q7 ", 20) + times("3 ", 300), "3q7", "3q7", 1, 0},
      {"NoLog", "", "abc", "abc", 0, 1},
      {"OneByte", "qqq", "q", "q", 0, 0},
  };
  for (const Case& c : cases) {
    const RarePlaces places = rarest_places(c.bytes, c.others, c.log);
    EXPECT_EQ(places.rarest, c.rarest) << c.name;
    EXPECT_EQ(places.next, c.next) << c.name;
  }
}

const Literal kLiterals[] = {
    Literal::exact("q"),
    Literal::exact("ZQXJ-never-there"),
    {"timeout", "TIMEOUT"},
    Literal::exact("\x80\xff"),
    Literal::exact(std::string("a\0b", 3)),
    Literal::exact(std::string(40, 'k') + "!"),
};

// A literal starting at every place around the end of a line's first
// chunk, after a short line and a line on either side of a chunk's size, in a
// line that ends with the literal, a little after it, or not at all; the rest
// is made of bytes that are neither letters nor plain text, and of the
// literal's own first, last and rarest bytes, which make candidates that
// fail.
TEST(VectorSearches, GiveThePlainLoopsResultsAcrossAChunksEnd) {
  std::mt19937 random(11);
  for (const Literal& literal : kLiterals) {
    const std::string alphabet = std::string("\0\x80\xff\xc3. \t", 7) +
                                 literal.bytes.front() + literal.others.back() +
                                 literal.bytes[literal.rare.rarest] +
                                 literal.others[literal.rare.next];
    const auto filler = [&](std::size_t n) {
      std::string bytes(n, '.');
      for (char& byte : bytes) byte = alphabet[random() % alphabet.size()];
      return bytes;
    };
    for (const std::size_t before : {4093, 4094, 4095}) {
      for (std::size_t at = kMaxChunkBytes - literal.size() - 34;
           at <= kMaxChunkBytes + 34; ++at) {
        for (const std::size_t after : {0, 1, 40}) {
          for (const bool newline : {true, false}) {
            std::string line = filler(at) + literal.others.substr(0, 1) +
                               literal.bytes.substr(1) + filler(after);
            // A first line of any length moves the newlines across the
            // vector blocks.
            std::string data =
                filler(random() % 33) + "\n" + filler(before - 1) + "\n" + line;
            if (newline) data += "\n";
            expect_plain_results(
                data, 0, literal,
                "at " + std::to_string(at) + " after a line of " +
                    std::to_string(before) + ", then " + std::to_string(after) +
                    (newline ? " and a newline" : ""));
          }
        }
      }
    }
  }
}

// Stretches with lines of every length around the vector blocks, the
// pass's windows and a chunk, and the literal, in either case, cut short,
// across blocks and at the end.
TEST(VectorSearches, GiveThePlainLoopsResultsOnLinesOfEveryLength) {
  std::mt19937 random(7);
  const auto pick = [&](std::size_t n) { return std::size_t(random() % n); };
  const Literal literals[] = {Literal::exact("q"),
                              Literal::exact("zq"),
                              Literal::exact("ZQXJ-never"),
                              {"timeout", "TIMEOUT"},
                              {"a-b", "A-B"}};
  const std::size_t lengths[] = {0,    1,    14,   15,   16,   17,   31,   32,
                                 33,   63,   64,   200,  1023, 1024, 1025, 2047,
                                 2048, 2049, 4093, 4094, 4095, 9000, 20000};
  for (int round = 0; round < 3000; ++round) {
    const Literal& literal = literals[pick(std::size(literals))];
    std::string data;
    const std::size_t lines = 1 + pick(8);
    for (std::size_t i = 0; i < lines; ++i) {
      std::string line(lengths[pick(std::size(lengths))], '.');
      if (!line.empty() && pick(3) == 0) {
        // The literal, or its beginning, in a mix of its two spellings.
        const std::size_t n = 1 + pick(literal.size());
        for (std::size_t k = 0; k < n && k < line.size(); ++k) {
          const std::size_t at = line.size() - std::min(line.size(), n) + k;
          line[at] = pick(2) ? literal.bytes[k] : literal.others[k];
        }
        if (pick(2) == 0)
          std::rotate(line.begin(), line.begin() + pick(line.size()),
                      line.end());
      }
      data += line;
      if (i + 1 < lines || pick(2)) data += '\n';
    }
    const std::size_t from = pick(std::min<std::size_t>(data.size() + 1, 40));
    // A chunk starts at from when it follows a newline.
    if (from > 0 && data[from - 1] != '\n') continue;
    expect_plain_results(data, from, literal, "round " + std::to_string(round));
  }
}

}  // namespace
