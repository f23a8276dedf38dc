// The one pass built for AVX2 (and POPCNT, which every processor with AVX2
// has): the rest of the tool runs on any x86-64 processor, which calls this
// only where it may.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "literal_lines.h"

namespace {

struct Avx2 {
  using Vector = __m256i;
  static constexpr std::size_t kBytes = 32;
  static Vector Load(const char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static Vector Set(char byte) { return _mm256_set1_epi8(byte); }
  static Vector Zero() { return _mm256_setzero_si256(); }
  static Vector Eq(Vector a, Vector b) { return _mm256_cmpeq_epi8(a, b); }
  static Vector Or(Vector a, Vector b) { return _mm256_or_si256(a, b); }
  static Vector And(Vector a, Vector b) { return _mm256_and_si256(a, b); }
  static Vector Sub(Vector a, Vector b) { return _mm256_sub_epi8(a, b); }
  static unsigned Bits(Vector a) { return unsigned(_mm256_movemask_epi8(a)); }
  static int Ones(unsigned bits) { return __builtin_popcount(bits); }
  static bool Any(Vector a) { return !_mm256_testz_si256(a, a); }
  static std::int64_t Sum(Vector a) {
    const __m256i sums = _mm256_sad_epu8(a, Zero());
    return _mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
           _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3);
  }
};

}  // namespace

// The literal's bytes come as plain pointers: a type of the units built for
// any processor would bring inline code that the linker could take from here.
std::int64_t count_lines_before_literal_avx2(
    const char* data, const char* end, const char* literal, const char* others,
    std::size_t size, std::size_t rarest, std::size_t next, const char*& stop,
    const char*& found) {
  return count_lines_before_literal<Avx2>(
      data, end, {literal, others, size, rarest, next}, stop, found);
}
