/*
 * Searches a stretch of memory for single bytes and for literals that allow two spellings of each
 * byte. Where vector instructions exist, whole blocks are compared at once, and a plain loop takes
 * over where a block no longer fits. The literal search first looks for starts that agree at two
 * places and compares only those in full, so the choice of places affects its speed and not its
 * result. That choice comes from counting bytes in a sample. A forward search that fails returns
 * end, while the backward one returns null.
 */
#include "byte_search.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "literal_candidates.h"
#include "simd.h"

namespace {

// How often each byte occurs in sample.
struct ByteCounts {
  std::uint64_t of[256] = {};

  explicit ByteCounts(std::string_view sample) {
    // Four tables, so that a run of one byte does not wait on its own count.
    std::uint32_t part[4][256] = {};
    std::size_t i = 0;
    for (; i + 4 <= sample.size(); i += 4) {
      for (int k = 0; k < 4; ++k) ++part[k][std::uint8_t(sample[i + k])];
    }
    // Up to three bytes are left over; any one table will do, since the four are summed.
    for (; i < sample.size(); ++i) ++part[0][std::uint8_t(sample[i])];
    for (int b = 0; b < 256; ++b) {
      // The first term is widened so that the sum is made in 64 bits and cannot wrap at 32.
      of[b] = std::uint64_t(part[0][b]) + part[1][b] + part[2][b] + part[3][b];
    }
  }
};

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
    // Bit i stands for data[i], so the lowest set bit is the earliest hit.
    if (hits != 0) return data + __builtin_ctz(unsigned(hits));
  }
#endif
  for (; data < end; ++data) {
    if (*data == one || *data == other) return data;
  }
  return end;
}

}  // namespace

const char* last_newline(const char* data, std::size_t size) {
#if defined(LOGREGEX_HAVE_MEMRCHR)
  return static_cast<const char*>(memrchr(data, '\n', size));
#else
  // The pointer steps back before it is read, so a size of 0 reads nothing and gives null.
  for (const char* p = data + size; p != data;) {
    if (*--p == '\n') return p;
  }
  return nullptr;
#endif
}

const char* find_byte_of(const char* data, const char* end,
                         std::string_view bytes) {
  // Any size but 1 reads two bytes, so bytes must not be empty, and a third would be ignored.
  if (bytes.size() == 1) {
    const void* hit = std::memchr(data, bytes[0], std::size_t(end - data));
    return hit ? static_cast<const char*>(hit) : end;
  }
  return find_either(data, end, bytes[0], bytes[1]);
}

constexpr int kTogetherSeen = 4096;

RarePlaces rarest_places(std::string_view literal, std::string_view others,
                         std::string_view sample) {
  RarePlaces places;
  if (literal.size() < 2) return places;
  const auto either = [&](std::size_t i, char byte) {
    return byte == literal[i] || byte == others[i];
  };
  const ByteCounts counts(sample);
  std::vector<std::uint64_t> alone(literal.size());
  for (std::size_t i = 0; i < literal.size(); ++i) {
    // A letter with two cases counts both; where the spellings agree, the byte counts once.
    alone[i] =
        counts.of[std::uint8_t(literal[i])] +
        (others[i] == literal[i] ? 0 : counts.of[std::uint8_t(others[i])]);
    if (alone[i] < alone[places.rarest]) places.rarest = i;
  }
  // How often each other place's byte stands where it would beside the
  // rarest, since bytes rare alone can be common together. A rarest byte so
  // common that counting would cost much gives many candidates whatever the
  // next place: a few thousand of it will do.
  std::vector<std::uint64_t> together(literal.size());
  int seen = 0;
  const char* const end = sample.data() + sample.size();
  const auto next_rarest = [&](const char* from) {
    return find_either(from, end, literal[places.rarest],
                       others[places.rarest]);
  };
  for (const char* hit = next_rarest(sample.data());
       hit != end && seen < kTogetherSeen; hit = next_rarest(hit + 1)) {
    ++seen;
    const std::size_t at = std::size_t(hit - sample.data());
    for (std::size_t i = 0; i < literal.size(); ++i) {
      // A place before the sample wraps to a huge number and fails the size test: at 0, i 0 and
      // rarest 1 give SIZE_MAX.
      const std::size_t there = at + i - places.rarest;
      if (there < sample.size() && either(i, sample[there])) ++together[i];
    }
  }
  places.next = places.rarest == 0 ? 1 : 0;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if (i == places.rarest) continue;
    // Standing together decides before rarity alone. For "3q7" with q rarest, a 7 that follows all
    // 20 q's loses to a 3 that never precedes one, though 3 occurs 300 times.
    if (std::make_pair(together[i], alone[i]) <
        std::make_pair(together[places.next], alone[places.next])) {
      places.next = i;
    }
  }
  return places;
}

const char* find_literal(const char* data, const char* end,
                         std::string_view literal, std::string_view others,
                         RarePlaces places) {
  const LiteralBytes bytes{literal.data(), others.data(), literal.size(),
                           places.rarest, places.next};
  // Without this, last_start would lie before data.
  if (std::size_t(end - data) < bytes.size) return end;
  const char* const last_start = end - bytes.size;
#if defined(LOGREGEX_SSE2) || defined(LOGREGEX_NEON)
#if defined(LOGREGEX_SSE2)
  using V = Sse2;
#else
  using V = Neon;
#endif
  const LiteralCandidates<V> candidates_in(bytes);
  // Every start in the block must leave room for the whole literal: with 16-byte vectors and a
  // 5-byte literal, at least 20 bytes must remain.
  for (; last_start - data >= std::ptrdiff_t(V::kBytes) - 1;
       data += V::kBytes) {
    // Each round clears the lowest bit, so candidates are tried in order and the first match is
    // the earliest.
    for (unsigned candidates = candidates_in.at(data); candidates != 0;
         candidates &= candidates - 1) {
      const char* at = data + __builtin_ctz(candidates);
      if (bytes.matches(at)) return at;
    }
  }
#endif
  for (; data <= last_start; ++data) {
    if (bytes.matches(data)) return data;
  }
  return end;
}
