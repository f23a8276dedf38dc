#include "chunks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "byte_search.h"
#include "test_util.h"

namespace {

// A chunk's bytes and the size of its subject.
using Chunks = std::vector<std::pair<std::string, std::size_t>>;

// The chunks fgets with the same size delivers; a chunk's size is what the
// stream advanced, since the chunk may hold NUL bytes.
Chunks fgets_chunks(const std::string& path) {
  Chunks chunks;
  FILE* fp = std::fopen(path.c_str(), "r");
  char buffer[kLineReadSize + 1];
  long before = std::ftell(fp);
  while (std::fgets(buffer, kLineReadSize, fp) != nullptr) {
    const long after = std::ftell(fp);
    chunks.emplace_back(std::string(buffer, std::size_t(after - before)),
                        std::strlen(buffer));
    before = after;
  }
  std::fclose(fp);
  return chunks;
}

// The chunks cut_chunk finds in the whole file.
Chunks cut_chunks(const std::string& content) {
  Chunks chunks;
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const Chunk chunk = cut_chunk(data, left, true);
    chunks.emplace_back(std::string(chunk.data, chunk.size),
                        chunk.subject_size);
    data += chunk.size;
    left -= chunk.size;
  }
  return chunks;
}

TEST(CutChunk, CutsChunksExactlyAsFgets) {
  TempDir dir;
  for (const std::string& content :
       {std::string(), std::string("\n\n\n"), std::string(1, '\0'),
        std::string(100000, 'y'), boundary_log(true), boundary_log(false)}) {
    dir.write("log", content);
    EXPECT_EQ(cut_chunks(content), fgets_chunks(dir / "log"))
        << "content of " << content.size() << " bytes";
  }
}

// The file is read in batches cut here, so every cut must fall where fgets
// would end a chunk.
TEST(WholeChunksSize, StopsAfterLastWholeChunk) {
  const std::string a4094(kMaxChunkBytes, 'a');
  const struct {
    std::string data;
    std::size_t whole;
  } rows[] = {
      {"", 0},
      {"abc", 0},
      {"ab\ncd", 3},
      {"ab\ncd\n", 6},
      {std::string("a\0b\nc", 5), 4},
      {a4094, kMaxChunkBytes},
      {a4094 + "b", kMaxChunkBytes},
      {"x\n" + a4094 + a4094 + "b", 2 + 2 * kMaxChunkBytes},
      {a4094 + "\n", kMaxChunkBytes + 1},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(whole_chunks_size(row.data.data(), row.data.size()), row.whole)
        << row.data.size() << " bytes";
  }
}

// Lines of every length class the counting treats apart: within a block,
// around the windows, around a chunk, and several chunks long.
TEST(CountLineChunks, CountsAsCuttingDoesUpToTheFirstLongLine) {
  std::string lines;
  for (const std::size_t n :
       {0,   1,   15,  16,   17,   100,  494,  495,  496,  497,  989, 990, 991,
        992, 998, 999, 1000, 4093, 4094, 4095, 8188, 8189, 9000, 3,   0}) {
    lines += std::string(n, 'x') + "\n";
  }
  for (std::size_t from = 0; from < lines.size();
       from = lines.find('\n', from) + 1) {
    const std::string_view tail(lines.data() + from, lines.size() - from);
    for (const std::size_t longest : {std::size_t{999}, SIZE_MAX}) {
      // The chunks cut_chunk cuts, up to the first line that is too long.
      std::int64_t expected = 0;
      std::size_t expected_stop = 0;
      for (std::size_t line = 0; line < tail.size();) {
        const std::size_t size = tail.find('\n', line) + 1 - line;
        if (size > longest) break;
        for (std::size_t at = line; at < line + size;) {
          at += cut_chunk(tail.data() + at, line + size - at, true).size;
          ++expected;
        }
        line += size;
        expected_stop = line;
      }
      const char* stop = nullptr;
      EXPECT_EQ(count_line_chunks(tail.data(), tail.data() + tail.size(),
                                  longest, stop),
                expected)
          << "from " << from << ", longest " << longest;
      EXPECT_EQ(std::size_t(stop - tail.data()), expected_stop)
          << "from " << from << ", longest " << longest;
    }
  }
}

TEST(FindLiteral, FindsTheFirstWholeOccurrence) {
  const std::string sixteen = "0123456789abcdef";
  const struct {
    std::string data;
    std::string literal;
  } rows[] = {
      {"", "a"},
      {"a", "a"},
      {"ba", "a"},
      {"aaab", "aab"},
      {"ab", "abc"},
      {std::string(40, '.') + "ab", "abc"},
      {std::string(40, '.') + "abc", "abc"},
      {std::string(15, '.') + "abc" + std::string(20, '.'), "abc"},
      {std::string(16, '.') + "abc" + std::string(20, '.'), "abc"},
      {"a" + std::string(30, '.') + "c" + std::string(30, '.'), "a.c"},
      {sixteen + sixteen, sixteen},
      {std::string(33, '.') + sixteen.substr(0, 15), sixteen},
      {"zZQXJ-never-ther ZQXJ-never-there.", "ZQXJ-never-there"},
  };
  for (const auto& row : rows) {
    const char* begin = row.data.data();
    const char* end = begin + row.data.size();
    const std::size_t at = row.data.find(row.literal);
    EXPECT_EQ(Literal::exact(row.literal).find(begin, end) - begin,
              at == std::string::npos ? end - begin : std::ptrdiff_t(at))
        << row.literal << " in " << row.data;
  }
}

// Either byte at each place will do, at the places the vector search
// compares first (with no bytes of a log counted, t and i here) and at the
// others.
TEST(FindLiteral, TakesEitherByteAtEachPlace) {
  const std::string pad(20, '.');
  const struct {
    std::string data;
    std::ptrdiff_t at;
  } rows[] = {
      {"timeout", 0},
      {"TIMEOUT", 0},
      {"TiMeOuT", 0},
      {pad + "timeouT" + pad, 20},
      {pad + "Timeout" + pad, 20},
      {pad + "timeoux timeOut", 28},
      {pad + "timeou", -1},
      {pad + "tim3out timeout", 28},
      {"t" + pad + "imeout", -1},
      {std::string(40, 't') + "imeoUt", 39},
  };
  for (const auto& row : rows) {
    const char* begin = row.data.data();
    const char* end = begin + row.data.size();
    EXPECT_EQ(Literal("timeout", "TIMEOUT").find(begin, end) - begin,
              row.at < 0 ? end - begin : row.at)
        << row.data;
  }
}

}  // namespace
