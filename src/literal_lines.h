#ifndef LOGREGEX_LITERAL_LINES_H_
#define LOGREGEX_LITERAL_LINES_H_

// The one pass over a stretch of a batch, written once for each vector
// width: included by the units that build it for SSE2 and for AVX2, each with
// its own copy (an anonymous namespace), so that no code built for one
// processor is shared with the other.

#include <cstddef>
#include <cstdint>

#include "chunks.h"
#include "literal_candidates.h"

namespace {

// V is one instruction set's vector operations (simd.h).
template <typename V>
std::int64_t count_lines_before_literal(const char* data, const char* end,
                                        const LiteralBytes& literal,
                                        const char*& stop, const char*& found) {
  constexpr std::size_t kBytes = V::kBytes;
  const std::size_t size = literal.size;
  const auto chunks_of = [](std::size_t line_bytes) {
    return std::int64_t((line_bytes + kMaxChunkBytes - 1) / kMaxChunkBytes);
  };
  const typename V::Vector newline = V::Set('\n');
  const LiteralCandidates<V> candidates_in(literal);
  std::int64_t chunks = 0;
  // Where the line being read starts.
  const char* line = data;
  // Counts the lines that end at the newlines of bits, a block's mask from p.
  const auto count = [&](const char* p, unsigned bits) {
    // Only the first line to end in a block can be longer than it, and so
    // longer than a chunk; a branch that is almost never taken.
    const char* first_end = p + __builtin_ctz(bits | (1u << (kBytes - 1)));
    if ((bits != 0) & (std::size_t(first_end - line) >= kMaxChunkBytes)) {
      chunks += chunks_of(std::size_t(first_end - line) + 1) - 1;
    }
    chunks += V::Ones(bits);
    if (bits != 0) line = p + (31 - __builtin_clz(bits)) + 1;
  };
  const char* p = data;
  for (; std::size_t(end - p) >= size - 1 + kBytes; p += kBytes) {
    const typename V::Vector bytes = V::Load(p);
    const unsigned newlines = V::Bits(V::Eq(bytes, newline));
    for (unsigned candidates = candidates_in.at(p); candidates != 0;
         candidates &= candidates - 1) {
      const unsigned offset = unsigned(__builtin_ctz(candidates));
      if (literal.matches(p + offset)) {
        count(p, newlines & ((1u << offset) - 1));
        stop = line;
        found = p + offset;
        return chunks;
      }
    }
    count(p, newlines);
  }
  // The rest byte by byte: a literal may start only where it fits.
  found = end;
  for (; p < end; ++p) {
    if (std::size_t(end - p) >= size && literal.matches(p)) {
      found = p;
      break;
    }
    if (*p == '\n') {
      chunks += chunks_of(std::size_t(p - line) + 1);
      line = p + 1;
    }
  }
  stop = line;
  return chunks;
}

}  // namespace

#endif  // LOGREGEX_LITERAL_LINES_H_
