#ifndef LOGREGEX_CHUNKS_H_
#define LOGREGEX_CHUNKS_H_

#include <cstddef>
#include <cstdint>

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

// The first chunk of [data, data + size), which starts where a chunk starts,
// as fgets with kLineReadSize would cut it: up to and including a newline,
// or kMaxChunkBytes bytes. With more data to come, a shorter piece is not a
// chunk yet and the result has size 0; at the end of the file it is.
Chunk cut_chunk(const char* data, std::size_t size, bool at_eof);

// How many bytes of [data, data + size), which starts where a chunk starts,
// make whole chunks even if more data follows.
std::size_t whole_chunks_size(const char* data, std::size_t size);

// Counts the chunks of the lines in [data, end), which starts where a chunk
// starts and ends after a newline, up to the first line (or rest of one)
// longer than longest bytes: sets stop to where the counted lines end.
std::int64_t count_line_chunks(const char* data, const char* end,
                               std::size_t longest, const char*& stop);

#endif  // LOGREGEX_CHUNKS_H_
