#include "chunks.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "literal_lines.h"

// The portable build takes the plain loops, so that they are tested too.
#if defined(__SSE2__) && !defined(LOGREGEX_PLAIN_LOOPS)
#define LOGREGEX_SSE2 1
#include <emmintrin.h>
#endif
#if defined(__aarch64__) && defined(__ARM_NEON) && \
    !defined(LOGREGEX_PLAIN_LOOPS)
#define LOGREGEX_NEON 1
#include <arm_neon.h>
#endif

namespace {

// The first of two bytes in [data, end), or end.
const char* find_either(const char* data, const char* end, char one,
                        char other) {
#if defined(LOGREGEX_SSE2)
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

#if defined(LOGREGEX_SSE2)
// The bits set in a 16-bit mask, without the library call a compiler makes
// for __builtin_popcount on processors that may lack the instruction.
int ones_in(unsigned mask) {
  mask -= (mask >> 1) & 0x5555u;
  mask = (mask & 0x3333u) + ((mask >> 2) & 0x3333u);
  mask = (mask + (mask >> 4)) & 0x0f0fu;
  return int((mask + (mask >> 8)) & 0x1fu);
}

// A window that holds a newline, next to another, leaves no line between
// them longer than two windows, and its byte counters cannot overflow.
constexpr std::size_t kWindowBytes = 31 * 16;
static_assert(kWindowBytes / 16 <= 255, "a byte counter overflows");
static_assert(2 * kWindowBytes - 1 <= kMaxChunkBytes,
              "a line between two windows is one chunk");

// Counts the newlines in the whole windows from data up to the first that
// holds none, and sets line to just after the last of them (data when there
// is none): no line up to there is longer than 2 * kWindowBytes - 1 bytes.
// Without a branch a block, the literal rows of the benchmark run about 7%
// faster, pinned, than with the count line by line.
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

struct Sse2 {
  using Vector = __m128i;
  static constexpr std::size_t kBytes = 16;
  static Vector Load(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static Vector Set(char byte) { return _mm_set1_epi8(byte); }
  static Vector Eq(Vector a, Vector b) { return _mm_cmpeq_epi8(a, b); }
  static Vector Or(Vector a, Vector b) { return _mm_or_si128(a, b); }
  static Vector And(Vector a, Vector b) { return _mm_and_si128(a, b); }
  static unsigned Bits(Vector a) { return unsigned(_mm_movemask_epi8(a)); }
  static int Ones(unsigned bits) { return ones_in(bits); }
};
#endif

#if defined(LOGREGEX_NEON)
struct Neon {
  using Vector = uint8x16_t;
  static constexpr std::size_t kBytes = 16;
  static Vector Load(const char* p) {
    return vld1q_u8(reinterpret_cast<const std::uint8_t*>(p));
  }
  static Vector Set(char byte) { return vdupq_n_u8(std::uint8_t(byte)); }
  static Vector Eq(Vector a, Vector b) { return vceqq_u8(a, b); }
  static Vector Or(Vector a, Vector b) { return vorrq_u8(a, b); }
  static Vector And(Vector a, Vector b) { return vandq_u8(a, b); }
  // NEON has no instruction that gathers a bit from each byte: each byte
  // keeps the bit of its place in its half, and each half is summed.
  static unsigned Bits(Vector a) {
    static const std::uint8_t kPlaces[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                             1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t bits = vandq_u8(a, vld1q_u8(kPlaces));
    return unsigned(vaddv_u8(vget_low_u8(bits))) |
           unsigned(vaddv_u8(vget_high_u8(bits))) << 8;
  }
  static int Ones(unsigned bits) { return __builtin_popcount(bits); }
};
#endif

// The one pass's plain form: the two searches it stands for.
std::int64_t count_lines_before_literal_plainly(const char* data,
                                                const char* end,
                                                const Literal& literal,
                                                const char*& stop,
                                                const char*& found) {
  found = literal.find(data, end);
  const char* newline = last_newline(data, std::size_t(found - data));
  stop = data;
  if (newline == nullptr) return 0;
  return count_line_chunks(data, newline + 1, SIZE_MAX, stop);
}

}  // namespace

#if defined(LOGREGEX_HAVE_AVX2_PASS)
// Built for AVX2 in its own unit.
std::int64_t count_lines_before_literal_avx2(
    const char* data, const char* end, const char* literal, const char* others,
    std::size_t size, const char*& stop, const char*& found);
#endif

bool can_pass(Pass way) {
  switch (way) {
    case Pass::kPlain:
      return true;
    case Pass::kSse2:
#if defined(LOGREGEX_SSE2)
      return true;
#else
      return false;
#endif
    case Pass::kAvx2:
#if defined(LOGREGEX_HAVE_AVX2_PASS)
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#else
      return false;
#endif
    case Pass::kNeon:
#if defined(LOGREGEX_NEON)
      return true;
#else
      return false;
#endif
  }
  return false;
}

std::int64_t count_lines_before_literal(const char* data, const char* end,
                                        const Literal& literal,
                                        const char*& stop, const char*& found,
                                        Pass way) {
  switch (way) {
#if defined(LOGREGEX_HAVE_AVX2_PASS)
    case Pass::kAvx2:
      return count_lines_before_literal_avx2(data, end, literal.bytes.data(),
                                             literal.others.data(),
                                             literal.size(), stop, found);
#endif
#if defined(LOGREGEX_NEON)
    case Pass::kNeon:
      return count_lines_before_literal<Neon>(data, end, literal.bytes.data(),
                                              literal.others.data(),
                                              literal.size(), stop, found);
#endif
#if defined(LOGREGEX_SSE2)
    case Pass::kSse2:
      return count_lines_before_literal<Sse2>(data, end, literal.bytes.data(),
                                              literal.others.data(),
                                              literal.size(), stop, found);
#endif
    default:
      return count_lines_before_literal_plainly(data, end, literal, stop,
                                                found);
  }
}

std::int64_t count_lines_before_literal(const char* data, const char* end,
                                        const Literal& literal,
                                        const char*& stop, const char*& found) {
  static const Pass best = can_pass(Pass::kAvx2)   ? Pass::kAvx2
                           : can_pass(Pass::kSse2) ? Pass::kSse2
                           : can_pass(Pass::kNeon) ? Pass::kNeon
                                                   : Pass::kPlain;
  return count_lines_before_literal(data, end, literal, stop, found, best);
}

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

const char* find_literal(const char* data, const char* end,
                         std::string_view literal) {
  const std::size_t size = literal.size();
  if (std::size_t(end - data) < size) return end;
  const char* const last_start = end - size;
  const auto rest_matches = [&](const char* at) {
    return std::memcmp(at + 1, literal.data() + 1, size - 1) == 0;
  };
#if defined(LOGREGEX_SSE2)
  // Candidates have both the first and the last byte in place.
  const __m128i firsts = _mm_set1_epi8(literal.front());
  const __m128i lasts = _mm_set1_epi8(literal.back());
  for (; last_start - data >= 15; data += 16) {
    const __m128i at_first =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    const __m128i at_last =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + size - 1));
    unsigned hits = unsigned(_mm_movemask_epi8(_mm_and_si128(
        _mm_cmpeq_epi8(at_first, firsts), _mm_cmpeq_epi8(at_last, lasts))));
    for (; hits != 0; hits &= hits - 1) {
      const char* at = data + __builtin_ctz(hits);
      if (rest_matches(at)) return at;
    }
  }
#endif
  for (; data <= last_start; ++data) {
    if (*data == literal.front() && rest_matches(data)) return data;
  }
  return end;
}

const char* find_literal(const char* data, const char* end,
                         std::string_view literal, std::string_view others) {
  if (others == literal) return find_literal(data, end, literal);
  const std::size_t size = literal.size();
  if (std::size_t(end - data) < size) return end;
  const char* const last_start = end - size;
  const auto rest_matches = [&](const char* at) {
    for (std::size_t i = 1; i < size; ++i) {
      if (at[i] != literal[i] && at[i] != others[i]) return false;
    }
    return true;
  };
#if defined(LOGREGEX_SSE2)
  const auto either = [](__m128i bytes, __m128i one, __m128i other) {
    return _mm_or_si128(_mm_cmpeq_epi8(bytes, one),
                        _mm_cmpeq_epi8(bytes, other));
  };
  const __m128i firsts = _mm_set1_epi8(literal.front());
  const __m128i other_firsts = _mm_set1_epi8(others.front());
  const __m128i lasts = _mm_set1_epi8(literal.back());
  const __m128i other_lasts = _mm_set1_epi8(others.back());
  for (; last_start - data >= 15; data += 16) {
    const __m128i at_first =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    const __m128i at_last =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + size - 1));
    unsigned hits = unsigned(
        _mm_movemask_epi8(_mm_and_si128(either(at_first, firsts, other_firsts),
                                        either(at_last, lasts, other_lasts))));
    for (; hits != 0; hits &= hits - 1) {
      const char* at = data + __builtin_ctz(hits);
      if (rest_matches(at)) return at;
    }
  }
#endif
  for (; data <= last_start; ++data) {
    if ((*data == literal.front() || *data == others.front()) &&
        rest_matches(data)) {
      return data;
    }
  }
  return end;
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
