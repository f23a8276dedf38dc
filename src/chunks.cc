#include "chunks.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "byte_search.h"
#include "simd.h"

namespace {

// The first newline or NUL byte in [data, data + size), or nullptr. NUL bytes
// are rare, so one pass for both usually settles a chunk and its subject,
// where two memchr calls would read the chunk twice.
const char* find_newline_or_nul(const char* data, std::size_t size) {
  const char* const end = data + size;
  const char* hit = find_byte_of(data, end, std::string_view("\n\0", 2));
  return hit == end ? nullptr : hit;
}

#if defined(LOGREGEX_SSE2)
// A window that holds a newline, next to another, leaves no line between
// them longer than two windows, and its byte counters cannot overflow.
constexpr std::size_t kWindowBytes = 31 * 16;
static_assert(kWindowBytes / 16 <= 255, "a byte counter overflows");
static_assert(2 * kWindowBytes - 1 <= kMaxChunkBytes,
              "a line between two windows is one chunk");

// Counts the newlines in the whole windows from data up to the first that
// holds none, and sets line to just after the last of them (data when there
// is none): no line up to there is longer than 2 * kWindowBytes - 1 bytes.
// Without a branch a block: counted line by line, every short line costs a
// branch that the processor cannot foresee.
std::int64_t count_short_lines(const char* data, const char* end,
                               const char*& line) {
  const __m128i newline = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  std::int64_t newlines = 0;
  const char* window = data;
  for (; std::size_t(end - window) >= kWindowBytes; window += kWindowBytes) {
    __m128i counts = zero;
    __m128i seen = zero;
    for (std::size_t at = 0; at < kWindowBytes; at += 16) {
      const __m128i hits = _mm_cmpeq_epi8(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + at)),
          newline);
      counts = _mm_sub_epi8(counts, hits);
      seen = _mm_or_si128(seen, hits);
    }
    if (_mm_movemask_epi8(seen) == 0) break;
    const __m128i sums = _mm_sad_epu8(counts, zero);
    newlines += _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
  }
  line = window == data ? data
                        : last_newline(window - kWindowBytes, kWindowBytes) + 1;
  return newlines;
}
#endif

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

std::size_t whole_chunks_size(const char* data, std::size_t size) {
  const char* newline = last_newline(data, size);
  const std::size_t lines = newline ? std::size_t(newline - data) + 1 : 0;
  // The last line goes on in pieces of kMaxChunkBytes.
  return lines + (size - lines) / kMaxChunkBytes * kMaxChunkBytes;
}

std::int64_t count_line_chunks(const char* data, const char* end,
                               std::size_t longest, const char*& stop) {
  std::int64_t chunks = 0;
  const char* line = data;
#if defined(LOGREGEX_SSE2)
  if (longest >= 2 * kWindowBytes - 1) {
    chunks = count_short_lines(data, end, line);
    data = line;
  }
#endif
  // Counts the line that ends at newline; false, leaving it, when it is too
  // long.
  const auto count = [&](const char* newline) {
    const std::size_t size = std::size_t(newline - line) + 1;
    if (size > longest) return false;
    chunks += std::int64_t((size + kMaxChunkBytes - 1) / kMaxChunkBytes);
    line = newline + 1;
    return true;
  };
#if defined(LOGREGEX_SSE2)
  // Only the first line to end in a block of 16 bytes can be long: the others
  // are shorter than the block, so each is one chunk and none is too long.
  static_assert(16 <= kMaxChunkBytes);
  const __m128i newline = _mm_set1_epi8('\n');
  for (; longest >= 16 && end - data >= 16; data += 16) {
    const unsigned hits = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), newline)));
    if (hits == 0) continue;
    if (!count(data + __builtin_ctz(hits))) {
      stop = line;
      return chunks;
    }
    chunks += ones_in(hits) - 1;
    line = data + (31 - __builtin_clz(hits)) + 1;
  }
#endif
  for (; data < end; ++data) {
    if (*data == '\n' && !count(data)) break;
  }
  stop = line;
  return chunks;
}
