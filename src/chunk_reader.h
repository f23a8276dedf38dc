#ifndef LOGREGEX_CHUNK_READER_H_
#define LOGREGEX_CHUNK_READER_H_

#include <cstddef>
#include <memory>

// A line is read with a size of 4095, as fgets is given it: room for 4094
// bytes and the terminating NUL. Longer lines arrive as several chunks.
constexpr int kLineReadSize = 4095;
constexpr std::size_t kMaxChunkBytes = kLineReadSize - 1;

struct Chunk {
  const char* data;
  std::size_t size;  // newline included; NUL bytes too
  // Up to the first NUL byte: what strlen finds in the chunk fgets stores,
  // and so the matcher's subject and the text the report prints.
  std::size_t subject_size;
};

// Cuts a file into the chunks that fgets with kLineReadSize would deliver: a
// chunk ends after a newline, after kMaxChunkBytes bytes, or at the end of the
// file. The file is read in large blocks and chunks point into them.
class ChunkReader {
 public:
  // Takes ownership of fd.
  explicit ChunkReader(int fd);
  ~ChunkReader();
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;

  // Returns false at the end of the file or after a read error. A chunk stays
  // valid until the next call.
  bool next(Chunk& chunk);

  // The errno of the read that failed, or 0.
  int error() const { return error_; }

 private:
  bool refill();

  int fd_;
  std::unique_ptr<char[]> block_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool at_eof_ = false;
  int error_ = 0;
};

#endif  // LOGREGEX_CHUNK_READER_H_
