#include "batch_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "matcher.h"
#include "report_block.h"
#include "report_writer.h"
#include "test_util.h"

namespace {

struct KeptCase {
  const char* name;
  const char* re;
  std::size_t chunk_bytes;
  int held;
  std::size_t batch_bytes;
};

// Blocks held from chunks whose bytes are then overwritten, as a batch's
// are when its last line goes on, are put as the chunks were; blocks held
// after, from the new bytes, as those are.
class KeptChunks : public testing::TestWithParam<KeptCase> {};

TEST_P(KeptChunks, BlocksHeldBeforeTheBytesMoveAreTheOldChunks) {
  const KeptCase& c = GetParam();
  Pattern pattern;
  std::string error;
  ASSERT_TRUE(pattern.compile(c.re, error)) << error;
  Matcher matcher(pattern, MatchLimit{});
  TempDir dir;
  const int fd = open((dir / "out").c_str(), O_WRONLY | O_CREAT, 0644);
  ReportWriter out(fd);
  BatchOutput output(c.batch_bytes);
  std::string expected;
  // Each round's chunks lie in bytes of their own, as a batch's do.
  std::vector<std::vector<std::string>> rounds;
  const auto hold_round = [&](char fill) {
    std::vector<std::string>& chunks = rounds.emplace_back();
    const std::int64_t from = std::int64_t(rounds.size() - 1) * c.held;
    for (int i = 0; i < c.held; ++i) {
      // Each chunk differs, so that a block put from the wrong bytes shows.
      std::string& chunk = chunks.emplace_back(c.chunk_bytes, fill);
      chunk[std::size_t(i) % (chunk.size() - 1)] = char('0' + i % 10);
      chunk.back() = '\n';
    }
    for (int i = 0; i < c.held; ++i) {
      const std::string_view chunk = chunks[std::size_t(i)];
      const int ret = matcher.match(chunk.data(), int(chunk.size()));
      ASSERT_GT(ret, 0);
      // Past this a batch holds no more until it is the front.
      ASSERT_LE(output.bytes(), kMaxHeldReport);
      output.hold(from + i, ret, chunk, matcher);
      std::string block(block_bound(ret, chunk, matcher), '\0');
      block.resize(std::size_t(
          write_block(block.data(), 7 + from + i, ret, chunk, matcher) -
          block.data()));
      expected += block;
    }
  };
  const auto move_bytes = [&] {
    ASSERT_TRUE(output.keep_held_chunks());
    for (auto& round : rounds) {
      for (std::string& chunk : round)
        std::fill(chunk.begin(), chunk.end(), 'z');
    }
  };
  hold_round('a');
  move_bytes();
  hold_round('b');
  move_bytes();
  hold_round('c');
  output.number_from(7);
  output.gather_put(out);
  out.write_gathered();
  close(fd);
  EXPECT_EQ(read_file(dir / "out"), expected);
}

const KeptCase kKept[] = {
    {"ShortChunks", "(\\d)", 20, 50, std::size_t{256} << 10},
    {"NineGroups", "^(((((((((a*)))))))))", 300, 40, std::size_t{256} << 10},
    {"LongestChunksAcrossSegments", "(\\d)", kMaxChunkBytes, 30,
     std::size_t{256} << 10},
    {"LongestChunksInSmallSegments", "(\\d)", kMaxChunkBytes, 20,
     std::size_t{4} << 10},
    {"NoGroups", "\\d", 7, 200, std::size_t{8} << 10},
};
INSTANTIATE_TEST_SUITE_P(Cases, KeptChunks, testing::ValuesIn(kKept),
                         [](const auto& info) { return info.param.name; });

// Copies that would take a batch past what it may hold are not made: the
// batch then waits for its line numbers, as it did before copies.
TEST(KeptChunks, NotMadePastWhatABatchMayHold) {
  Pattern pattern;
  std::string error;
  ASSERT_TRUE(pattern.compile("(\\d)", error));
  Matcher matcher(pattern, MatchLimit{});
  BatchOutput output(std::size_t{256} << 10);
  const std::string chunk = std::string(kMaxChunkBytes - 2, 'a') + "1\n";
  const int ret = matcher.match(chunk.data(), int(chunk.size()));
  int held = 0;
  while (output.bytes() + 2 * chunk.size() < kMaxHeldReport) {
    output.hold(held++, ret, chunk, matcher);
  }
  const std::size_t bytes = output.bytes();
  EXPECT_FALSE(output.keep_held_chunks());
  EXPECT_EQ(output.bytes(), bytes);
  EXPECT_TRUE(output.holds_blocks());
}

}  // namespace
