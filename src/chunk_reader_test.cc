#include "chunk_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sample_logs.h"
#include "tool_runner.h"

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

Chunks reader_chunks(const std::string& path) {
  Chunks chunks;
  ChunkReader reader(open(path.c_str(), O_RDONLY));
  Chunk chunk;
  while (reader.next(chunk)) {
    chunks.emplace_back(std::string(chunk.data, chunk.size), chunk.subject_size);
  }
  EXPECT_EQ(reader.error(), 0);
  return chunks;
}

TEST(ChunkReader, CutsChunksExactlyAsFgets) {
  TempDir dir;
  for (const std::string& content :
       {std::string(), std::string("\n\n\n"), std::string(1, '\0'),
        std::string(100000, 'y'), boundary_log(true), boundary_log(false)}) {
    dir.write("log", content);
    EXPECT_EQ(reader_chunks(dir / "log"), fgets_chunks(dir / "log"))
        << "content of " << content.size() << " bytes";
  }
}

TEST(ChunkReader, ReportsReadError) {
  ChunkReader reader(open("/proc/self/mem", O_RDONLY));
  Chunk chunk;
  EXPECT_FALSE(reader.next(chunk));
  EXPECT_EQ(reader.error(), EIO);
}

}  // namespace
