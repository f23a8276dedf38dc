#ifndef LOGREGEX_CHUNKS_H_
#define LOGREGEX_CHUNKS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// The first byte in [data, end) that is one of bytes (one or two of them), or
// end.
const char* find_byte_of(const char* data, const char* end,
                         std::string_view bytes);

// The first occurrence of literal (not empty) that lies wholly in
// [data, end), or end.
const char* find_literal(const char* data, const char* end,
                         std::string_view literal);

// As find_literal, where at each place i either literal[i] or others[i] will
// do (the other case of a letter; the same byte where there is none).
const char* find_literal(const char* data, const char* end,
                         std::string_view literal, std::string_view others);

// Bytes to look for, where at each place others[i] will do as well as
// bytes[i]: the other case of a letter that is compared without regard to
// case, else the byte itself.
struct Literal {
  std::string bytes;
  std::string others;

  static Literal exact(std::string bytes) { return {bytes, bytes}; }
  bool empty() const { return bytes.empty(); }
  std::size_t size() const { return bytes.size(); }
  // The first occurrence that lies wholly in [data, end), or end.
  const char* find(const char* data, const char* end) const {
    return find_literal(data, end, bytes, others);
  }
};

// The ways the one pass below may be made, plainest first: vector code
// where the processor has it, chosen when the tool starts.
enum class Pass { kPlain, kSse2, kAvx2, kNeon };
bool can_pass(Pass way);

// In one pass from data, where a chunk starts, toward end: finds literal's
// first occurrence that lies wholly in [data, end) and sets found to it (end
// when there is none), and counts the chunks of the whole lines before it,
// setting stop to where they end. The same as literal.find(), then
// count_line_chunks() up to the last newline before what it found.
std::int64_t count_lines_before_literal(const char* data, const char* end,
                                        const Literal& literal,
                                        const char*& stop, const char*& found);
// The same, made the given way, which can_pass() must allow.
std::int64_t count_lines_before_literal(const char* data, const char* end,
                                        const Literal& literal,
                                        const char*& stop, const char*& found,
                                        Pass way);

// The last newline in [data, data + size), or nullptr.
const char* last_newline(const char* data, std::size_t size);

// Counts the chunks of the lines in [data, end), which starts where a chunk
// starts and ends after a newline, up to the first line (or rest of one)
// longer than longest bytes: sets stop to where the counted lines end.
std::int64_t count_line_chunks(const char* data, const char* end,
                               std::size_t longest, const char*& stop);

#endif  // LOGREGEX_CHUNKS_H_
