#include "literal_pass.h"

#include <cstdint>

#include "chunks.h"
#include "literal_lines.h"
#include "simd.h"

namespace {

[[maybe_unused]] LiteralBytes bytes_of(const Literal& literal) {
  return {literal.bytes.data(), literal.others.data(), literal.size(),
          literal.rare.rarest, literal.rare.next};
}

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
    std::size_t size, std::size_t rarest, std::size_t next, const char*& stop,
    const char*& found);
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
      return count_lines_before_literal_avx2(
          data, end, literal.bytes.data(), literal.others.data(),
          literal.size(), literal.rare.rarest, literal.rare.next, stop, found);
#endif
#if defined(LOGREGEX_NEON)
    case Pass::kNeon:
      return count_lines_before_literal<Neon>(data, end, bytes_of(literal),
                                              stop, found);
#endif
#if defined(LOGREGEX_SSE2)
    case Pass::kSse2:
      return count_lines_before_literal<Sse2>(data, end, bytes_of(literal),
                                              stop, found);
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
