#ifndef LOGREGEX_LITERAL_LINES_H_
#define LOGREGEX_LITERAL_LINES_H_

// The one pass over a stretch of a batch, written once for each vector
// width: included by the units that build it for SSE2 and for AVX2, each with
// its own copy (an anonymous namespace), so that no code built for one
// processor is shared with the other.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "chunks.h"
#include "literal_candidates.h"

namespace {

// Every whole window of kLineWindowBytes from where the pass starts: a line
// longer than a chunk holds a stretch of kMaxChunkBytes bytes with no
// newline, and so at least one whole window with none.
constexpr std::size_t kLineWindowBytes = 1024;
static_assert(2 * kLineWindowBytes - 1 <= kMaxChunkBytes,
              "a line longer than a chunk holds a whole window");

// V is one instruction set's vector operations (simd.h).
template <typename V>
std::int64_t count_lines_before_literal(const char* data, const char* end,
                                        const LiteralBytes& literal,
                                        const char*& stop, const char*& found) {
  using Vector = typename V::Vector;
  constexpr std::size_t kBytes = V::kBytes;
  // A window is read two blocks a step, and each of its byte counters counts
  // at most one newline a block.
  static_assert(
      kLineWindowBytes % (2 * kBytes) == 0 && kLineWindowBytes / kBytes <= 255,
      "a window's counters overflow");
  const std::size_t size = literal.size;
  const auto chunks_of = [](std::size_t line_bytes) {
    return std::int64_t((line_bytes + kMaxChunkBytes - 1) / kMaxChunkBytes);
  };
  const Vector newline = V::Set('\n');
  // Where the line that holds the byte at p starts, looking back from p.
  const auto line_of = [&](const char* p) {
    for (; std::size_t(p - data) >= kBytes; p -= kBytes) {
      const unsigned newlines = V::Bits(V::Eq(V::Load(p - kBytes), newline));
      if (newlines != 0) return p - kBytes + (32 - __builtin_clz(newlines));
    }
    while (p != data && p[-1] != '\n') --p;
    return p;
  };
  const LiteralCandidates<V> candidates_in(literal);
  // Every newline ends a line of one chunk; a line longer than a chunk adds
  // the rest of its chunks once the pass has passed its newline. Whether a
  // line is that long is looked at only in a window with no newline, so the
  // cost of a block does not depend on where lines end.
  std::int64_t chunks = 0;
  const char* long_end = nullptr;
  std::int64_t long_more = 0;
  // Whether the literal starts at one of the candidates of the block at p,
  // whose newlines are those before it: then sets found and stop, and
  // counts the newlines before it.
  const auto literal_in = [&](const char* p, unsigned candidates,
                              unsigned newlines) {
    for (; candidates != 0; candidates &= candidates - 1) {
      const unsigned offset = unsigned(__builtin_ctz(candidates));
      if (literal.matches(p + offset)) {
        found = p + offset;
        const unsigned before = newlines & ((1u << offset) - 1);
        chunks += V::Ones(before);
        if (long_end != nullptr && long_end < found) chunks += long_more;
        stop = before != 0 ? p + (32 - __builtin_clz(before)) : line_of(p);
        return true;
      }
    }
    return false;
  };
  const char* p = data;
  while (std::size_t(end - p) >= size - 1 + kLineWindowBytes) {
    const char* const window = p;
    Vector counts = V::Zero();
    Vector seen = V::Zero();
    for (; p != window + kLineWindowBytes; p += 2 * kBytes) {
      const Vector first = V::Eq(V::Load(p), newline);
      const Vector second = V::Eq(V::Load(p + kBytes), newline);
      const Vector first_candidates = candidates_in.in(p);
      const Vector second_candidates = candidates_in.in(p + kBytes);
      if (V::Any(V::Or(first_candidates, second_candidates))) {
        // The two blocks one by one, after the newlines counted so far.
        const std::int64_t before_them = chunks;
        chunks += V::Sum(counts);
        const unsigned first_newlines = V::Bits(first);
        if (literal_in(p, V::Bits(first_candidates), first_newlines)) {
          return chunks;
        }
        chunks += V::Ones(first_newlines);
        if (literal_in(p + kBytes, V::Bits(second_candidates),
                       V::Bits(second))) {
          return chunks;
        }
        chunks = before_them;
      }
      counts = V::Sub(V::Sub(counts, first), second);
      seen = V::Or(seen, V::Or(first, second));
    }
    chunks += V::Sum(counts);
    if (!V::Any(seen) && (long_end == nullptr || long_end < window)) {
      // The window lies in a line that may be longer than a chunk.
      if (long_end != nullptr) chunks += long_more;
      const char* const line = line_of(window);
      const void* ends = std::memchr(p, '\n', std::size_t(end - p));
      long_end = ends == nullptr ? end : static_cast<const char*>(ends);
      long_more = chunks_of(std::size_t(long_end - line) + 1) - 1;
    }
  }
  for (; std::size_t(end - p) >= size - 1 + kBytes; p += kBytes) {
    const unsigned newlines = V::Bits(V::Eq(V::Load(p), newline));
    if (literal_in(p, candidates_in.at(p), newlines)) return chunks;
    chunks += V::Ones(newlines);
  }
  if (long_end != nullptr && long_end < p) chunks += long_more;
  // The rest byte by byte: a literal may start only where it fits.
  const char* line = line_of(p);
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
