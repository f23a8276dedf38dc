#include "literal_pass.h"

#include <cstdint>

#include "chunks.h"
#include "literal_lines.h"
#include "simd.h"

namespace {

#if defined(LOGREGEX_SSE2)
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
