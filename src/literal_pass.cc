/*
 * Picks, by what the build and the processor allow, how one pass over a batch finds a literal and
 * counts the line chunks before it. The short overload settles on a way at its first call and
 * hands it to the long one, which branches to a vector form or to the plain one. The vector forms
 * share the template of literal_lines.h; the plain form makes two searches instead, with the same
 * results. Data must start where a chunk starts, since lines are counted from there.
 */
#include "literal_pass.h"

#include <cstdint>

#if defined(LOGREGEX_HAVE_AVX2_PASS) && defined(LOGREGEX_HAVE_CPU_FEATURE_ACTIVE)
#include <sys/platform/x86.h>
#elif defined(LOGREGEX_HAVE_AVX2_PASS)
#include <cpuid.h>
#endif

#include "chunks.h"
#include "literal_lines.h"
#include "simd.h"

namespace {

// Borrows the literal's bytes, so the literal must outlive the result. Only the SSE2 and NEON
// branches call it, hence the attribute for builds with neither.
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
  // For "ab\ncd\nxyLIT" and the literal LIT, found is at 8 and the last newline before it at 5, so
  // the chunks of [0, 6) are counted. With no newline before found, no whole line precedes it:
  // stop stays at data and the count is 0.
  found = literal.find(data, end);
  const char* newline = last_newline(data, std::size_t(found - data));
  stop = data;
  if (newline == nullptr) return 0;
  return count_line_chunks(data, newline + 1, SIZE_MAX, stop);
}

#if defined(LOGREGEX_HAVE_AVX2_PASS)
// Not the compiler's __builtin_cpu_supports: its runtime asks the processor
// about every feature as the program starts, and on a virtual machine each
// question traps to the host. The C library has asked already; without its
// answers, the processor is asked here, once a literal is passed over.
bool has_avx2_and_popcnt() {
#if defined(LOGREGEX_HAVE_CPU_FEATURE_ACTIVE)
  return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(POPCNT);
#else
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  // OSXSAVE has to be tested before xgetbv, which faults where the system has not enabled it.
  if ((c & bit_POPCNT) == 0 || (c & bit_AVX) == 0 || (c & bit_OSXSAVE) == 0) {
    return false;
  }
  // The system must save the vector registers' upper halves.
  unsigned saved = 0, high = 0;
  __asm__("xgetbv" : "=a"(saved), "=d"(high) : "c"(0));
  // Both bits must be set: 7 passes, while 3 leaves only 2 after the mask and fails.
  if ((saved & 6) != 6) return false;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_AVX2) != 0;
#endif
}
#endif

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
      return has_avx2_and_popcnt();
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
      // LiteralBytes is a separate type in each unit, being in an anonymous namespace, so its
      // fields cross to the AVX2 unit one by one.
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
      // Takes kPlain and whatever way this build leaves out.
      return count_lines_before_literal_plainly(data, end, literal, stop,
                                                found);
  }
}

std::int64_t count_lines_before_literal(const char* data, const char* end,
                                        const Literal& literal,
                                        const char*& stop, const char*& found) {
  // Initialised once, even when several threads make the first call together, so the processor is
  // not asked again for each stretch.
  static const Pass best = can_pass(Pass::kAvx2)   ? Pass::kAvx2
                           : can_pass(Pass::kSse2) ? Pass::kSse2
                           : can_pass(Pass::kNeon) ? Pass::kNeon
                                                   : Pass::kPlain;
  return count_lines_before_literal(data, end, literal, stop, found, best);
}
