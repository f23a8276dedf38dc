#ifndef LOGREGEX_LITERAL_LINES_H_
#define LOGREGEX_LITERAL_LINES_H_

// The one pass over a stretch of a batch, written once for each vector
// width: included by the units that build it for SSE2 and for AVX2, each with
// its own copy (an anonymous namespace), so that no code built for one
// processor is shared with the other.

#include <cstddef>
#include <cstdint>

#include "chunks.h"

namespace {

// V gives blocks of V::kBytes bytes: Load, Set, Eq, Or, And and Bits, a mask
// with bit i for byte i, and Ones, the bits a mask has set. The literal's
// size bytes come as plain pointers: an inline function of the standard
// library used here could be built for the wider processor and then taken
// by the linker for every unit.
template <typename V>
std::int64_t count_lines_before_literal(const char* data, const char* end,
                                        const char* literal, const char* others,
                                        std::size_t size, const char*& stop,
                                        const char*& found) {
  using Vector = typename V::Vector;
  constexpr std::size_t kBytes = V::kBytes;
  const auto rest_matches = [&](const char* at) {
    for (std::size_t i = 1; i < size; ++i) {
      if (at[i] != literal[i] && at[i] != others[i]) return false;
    }
    return true;
  };
  const auto chunks_of = [](std::size_t line_bytes) {
    return std::int64_t((line_bytes + kMaxChunkBytes - 1) / kMaxChunkBytes);
  };
  const Vector newline = V::Set('\n');
  const Vector first = V::Set(literal[0]);
  const Vector other_first = V::Set(others[0]);
  const Vector last = V::Set(literal[size - 1]);
  const Vector other_last = V::Set(others[size - 1]);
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
    const Vector bytes = V::Load(p);
    const unsigned newlines = V::Bits(V::Eq(bytes, newline));
    unsigned candidates =
        V::Bits(V::And(V::Or(V::Eq(bytes, first), V::Eq(bytes, other_first)),
                       V::Or(V::Eq(V::Load(p + size - 1), last),
                             V::Eq(V::Load(p + size - 1), other_last))));
    for (; candidates != 0; candidates &= candidates - 1) {
      const unsigned offset = unsigned(__builtin_ctz(candidates));
      if (rest_matches(p + offset)) {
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
    if (std::size_t(end - p) >= size && (*p == literal[0] || *p == others[0]) &&
        rest_matches(p)) {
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
