#ifndef LOGREGEX_SIMD_H_
#define LOGREGEX_SIMD_H_

// The vector instructions the byte searches take where the processor has
// them. The portable build takes the plain loops, so that they are tested
// too.
#if defined(__SSE2__) && !defined(LOGREGEX_PLAIN_LOOPS)
#define LOGREGEX_SSE2 1
#include <emmintrin.h>
#endif
#if defined(__aarch64__) && defined(__ARM_NEON) && \
    !defined(LOGREGEX_PLAIN_LOOPS)
#define LOGREGEX_NEON 1
#include <arm_neon.h>
#endif

#include <cstddef>
#include <cstdint>

// Each unit that includes this has its own copy of what follows, so that no
// code built for a wider processor is shared with the others.
namespace {

// The bits set in a 16-bit mask, without the library call a compiler makes
// for __builtin_popcount on processors that may lack the instruction.
inline int ones_in(unsigned mask) {
  mask -= (mask >> 1) & 0x5555u;
  mask = (mask & 0x3333u) + ((mask >> 2) & 0x3333u);
  mask = (mask + (mask >> 4)) & 0x0f0fu;
  return int((mask + (mask >> 8)) & 0x1fu);
}

// Vector operations, one struct for each instruction set, for the searches
// written once for every width (literal_lines.h): blocks of kBytes bytes,
// Load, Set, Zero, Eq, Or, And and Sub (bytewise, wrapping), Bits, a mask
// with bit i for byte i, Ones, the bits a mask has set, Any, whether a
// vector has a byte not zero, and Sum, the sum of its bytes.
#if defined(LOGREGEX_SSE2)
struct Sse2 {
  using Vector = __m128i;
  static constexpr std::size_t kBytes = 16;
  static Vector Load(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static Vector Set(char byte) { return _mm_set1_epi8(byte); }
  static Vector Zero() { return _mm_setzero_si128(); }
  static Vector Eq(Vector a, Vector b) { return _mm_cmpeq_epi8(a, b); }
  static Vector Or(Vector a, Vector b) { return _mm_or_si128(a, b); }
  static Vector And(Vector a, Vector b) { return _mm_and_si128(a, b); }
  static Vector Sub(Vector a, Vector b) { return _mm_sub_epi8(a, b); }
  static unsigned Bits(Vector a) { return unsigned(_mm_movemask_epi8(a)); }
  static int Ones(unsigned bits) { return ones_in(bits); }
  static bool Any(Vector a) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(a, Zero())) != 0xffff;
  }
  static std::int64_t Sum(Vector a) {
    const __m128i sums = _mm_sad_epu8(a, Zero());
    return _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
  }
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
  static Vector Zero() { return vdupq_n_u8(0); }
  static Vector Eq(Vector a, Vector b) { return vceqq_u8(a, b); }
  static Vector Or(Vector a, Vector b) { return vorrq_u8(a, b); }
  static Vector And(Vector a, Vector b) { return vandq_u8(a, b); }
  static Vector Sub(Vector a, Vector b) { return vsubq_u8(a, b); }
  static bool Any(Vector a) { return vmaxvq_u8(a) != 0; }
  static std::int64_t Sum(Vector a) { return vaddlvq_u8(a); }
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

}  // namespace

#endif  // LOGREGEX_SIMD_H_
