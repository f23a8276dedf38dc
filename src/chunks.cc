#include "chunks.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The first of two bytes in [data, end), or end.
const char* find_either(const char* data, const char* end, char one,
                        char other) {
#if defined(__SSE2__)
  const __m128i ones = _mm_set1_epi8(one);
  const __m128i others = _mm_set1_epi8(other);
  for (; end - data >= 16; data += 16) {
    const __m128i bytes =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    const int hits = _mm_movemask_epi8(_mm_or_si128(
        _mm_cmpeq_epi8(bytes, ones), _mm_cmpeq_epi8(bytes, others)));
    if (hits != 0) return data + __builtin_ctz(unsigned(hits));
  }
#endif
  for (; data < end; ++data) {
    if (*data == one || *data == other) return data;
  }
  return end;
}

// The first newline or NUL byte in [data, data + size), or nullptr. NUL bytes
// are rare, so one pass for both usually settles a chunk and its subject: on
// one CPU, about 7% faster on every benchmark row than two memchr calls.
const char* find_newline_or_nul(const char* data, std::size_t size) {
  const char* const end = data + size;
  const char* hit = find_either(data, end, '\n', '\0');
  return hit == end ? nullptr : hit;
}

}  // namespace

Chunk cut_chunk(const char* data, std::size_t size, bool at_eof) {
  const std::size_t window = std::min(size, kMaxChunkBytes);
  const char* hit = find_newline_or_nul(data, window);
  std::size_t subject = window;
  if (hit != nullptr && *hit == '\0') {
    subject = std::size_t(hit - data);
    hit = static_cast<const char*>(std::memchr(hit, '\n', window - subject));
  }
  // A newline ends the chunk.
  if (hit != nullptr) {
    const std::size_t chunk = std::size_t(hit - data) + 1;
    return {data, chunk, std::min(subject, chunk)};
  }
  // So does a full window, and the end of the file.
  if (window == kMaxChunkBytes || at_eof) return {data, window, subject};
  // Otherwise the chunk goes on in data not read yet.
  return {data, 0, 0};
}

const char* last_newline(const char* data, std::size_t size) {
#if defined(LOGREGEX_HAVE_MEMRCHR)
  return static_cast<const char*>(memrchr(data, '\n', size));
#else
  for (const char* p = data + size; p != data;) {
    if (*--p == '\n') return p;
  }
  return nullptr;
#endif
}

std::size_t whole_chunks_size(const char* data, std::size_t size) {
  const char* newline = last_newline(data, size);
  const std::size_t lines = newline ? std::size_t(newline - data) + 1 : 0;
  // The last line goes on in pieces of kMaxChunkBytes.
  return lines + (size - lines) / kMaxChunkBytes * kMaxChunkBytes;
}

const char* find_byte_of(const char* data, const char* end,
                         std::string_view bytes) {
  if (bytes.size() == 1) {
    const void* hit = std::memchr(data, bytes[0], std::size_t(end - data));
    return hit ? static_cast<const char*>(hit) : end;
  }
  return find_either(data, end, bytes[0], bytes[1]);
}

std::int64_t count_line_chunks(const char* data, const char* end,
                               std::size_t longest, const char*& stop) {
  std::int64_t chunks = 0;
  const char* line = data;
  const auto count = [&](const char* newline) {
    const std::size_t size = std::size_t(newline - line) + 1;
    if (size > longest) return false;
    chunks += std::int64_t((size + kMaxChunkBytes - 1) / kMaxChunkBytes);
    line = newline + 1;
    return true;
  };
#if defined(__SSE2__)
  const __m128i newline = _mm_set1_epi8('\n');
  for (; end - data >= 16; data += 16) {
    unsigned hits = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), newline)));
    for (; hits != 0; hits &= hits - 1) {
      if (!count(data + __builtin_ctz(hits))) {
        stop = line;
        return chunks;
      }
    }
  }
#endif
  for (; data < end; ++data) {
    if (*data == '\n' && !count(data)) break;
  }
  stop = line;
  return chunks;
}

std::size_t read_fully(int fd, char* data, std::size_t size, int& error) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    got += std::size_t(n);
  }
  return got;
}
