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

// The bits set in a 16-bit mask, without the library call a compiler makes
// for __builtin_popcount on processors that may lack the instruction. Each
// unit has its own copy, so none built for a wider processor is shared.
static inline int ones_in(unsigned mask) {
  mask -= (mask >> 1) & 0x5555u;
  mask = (mask & 0x3333u) + ((mask >> 2) & 0x3333u);
  mask = (mask + (mask >> 4)) & 0x0f0fu;
  return int((mask + (mask >> 8)) & 0x1fu);
}

#endif  // LOGREGEX_SIMD_H_
