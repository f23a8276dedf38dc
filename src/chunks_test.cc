#include "chunks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace
