#include "byte_search.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "literal_candidates.h"
#include "simd.h"

namespace {

// Parts per million of each byte in logs: the mean over the bench's three
// log kinds (bench/make_log.py) and a Debian host's dpkg, alternatives and
// apt logs, each weighted alike.
constexpr std::uint32_t kLogByteFrequency[256] = {
    0,     0,     0,     0,     0,     0,     0,     0,      // 0x00
    0,     0,     8798,  0,     0,     2744,  0,     0,      // 0x08
    0,     0,     0,     0,     0,     0,     0,     0,      // 0x10
    0,     0,     0,     0,     0,     0,     0,     0,      // 0x18
    68125, 1,     4313,  0,     0,     426,   0,     21,     // 0x20
    5020,  4627,  0,     7861,  5307,  32769, 35581, 25489,  // 0x28
    37945, 43716, 40869, 17555, 24602, 14624, 26117, 10744,  // 0x30
    10853, 11483, 21047, 1,     555,   6657,  555,   1,      // 0x38
    1,     4976,  4193,  4523,  5683,  5033,  4747,  529,    // 0x40
    1152,  866,   1,     5,     434,   81,    840,   1298,   // 0x48
    1319,  5,     1159,  1573,  3633,  1212,  10,    105,    // 0x50
    2,     0,     1651,  2261,  0,     2245,  0,     3533,   // 0x58
    0,     48828, 17288, 23578, 28688, 46407, 9991,  11840,  // 0x60
    7799,  28376, 3742,  6573,  22572, 20550, 23846, 22438,  // 0x68
    17844, 1361,  25600, 33322, 34387, 22871, 9585,  2050,   // 0x70
    3304,  2744,  2382,  0,     0,     0,     533,   0,      // 0x78
    0,     0,     0,     0,     0,     0,     6,     0,      // 0x80
    0,     0,     0,     0,     0,     0,     0,     0,      // 0x88
    0,     1,     6,     0,     0,     0,     0,     0,      // 0x90
    0,     0,     0,     0,     0,     0,     0,     0,      // 0x98
    0,     1,     0,     0,     0,     0,     0,     0,      // 0xA0
    0,     0,     0,     0,     0,     1,     0,     0,      // 0xA8
    0,     0,     0,     0,     0,     0,     0,     0,      // 0xB0
    0,     0,     1,     0,     0,     0,     0,     0,      // 0xB8
    0,     0,     0,     2,     0,     1,     0,     0,      // 0xC0
    0,     0,     0,     0,     0,     0,     0,     0,      // 0xC8
    0,     0,     0,     0,     0,     0,     0,     0,      // 0xD0
    0,     0,     0,     0,     0,     0,     0,     0,      // 0xD8
    0,     0,     6,     0,     0,     0,     0,     0,      // 0xE0
    0,     0,     0,     0,     0,     0,     0,     0,      // 0xE8
    0,     0,     0,     0,     0,     0,     0,     0,      // 0xF0
    0,     0,     0,     0,     0,     0,     0,     0,      // 0xF8
};

std::uint32_t frequency_at(std::string_view literal, std::string_view others,
                           std::size_t i) {
  const std::uint32_t byte = kLogByteFrequency[std::uint8_t(literal[i])];
  return others[i] == literal[i]
             ? byte
             : byte + kLogByteFrequency[std::uint8_t(others[i])];
}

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
  for (const char* p = data + size; p != data;) {
    if (*--p == '\n') return p;
  }
  return nullptr;
#endif
}

const char* find_byte_of(const char* data, const char* end,
                         std::string_view bytes) {
  if (bytes.size() == 1) {
    const void* hit = std::memchr(data, bytes[0], std::size_t(end - data));
    return hit ? static_cast<const char*>(hit) : end;
  }
  return find_either(data, end, bytes[0], bytes[1]);
}

const char* find_literal(const char* data, const char* end,
                         std::string_view literal) {
  return find_literal(data, end, literal, literal);
}

RarePlaces rarest_places(std::string_view literal, std::string_view others) {
  RarePlaces places;
  if (literal.size() < 2) return places;
  const auto rarer = [&](std::size_t a, std::size_t b) {
    return frequency_at(literal, others, a) < frequency_at(literal, others, b);
  };
  places.next = 1;
  if (rarer(1, 0)) std::swap(places.rarest, places.next);
  for (std::size_t i = 2; i < literal.size(); ++i) {
    if (rarer(i, places.rarest)) {
      places.next = places.rarest;
      places.rarest = i;
    } else if (rarer(i, places.next)) {
      places.next = i;
    }
  }
  return places;
}

const char* find_literal(const char* data, const char* end,
                         std::string_view literal, std::string_view others) {
  return find_literal(data, end, literal, others,
                      rarest_places(literal, others));
}

const char* find_literal(const char* data, const char* end,
                         std::string_view literal, std::string_view others,
                         RarePlaces places) {
  const LiteralBytes bytes{literal.data(), others.data(), literal.size(),
                           places.rarest, places.next};
  if (std::size_t(end - data) < bytes.size) return end;
  const char* const last_start = end - bytes.size;
#if defined(LOGREGEX_SSE2) || defined(LOGREGEX_NEON)
#if defined(LOGREGEX_SSE2)
  using V = Sse2;
#else
  using V = Neon;
#endif
  const LiteralCandidates<V> candidates_in(bytes);
  for (; last_start - data >= std::ptrdiff_t(V::kBytes) - 1;
       data += V::kBytes) {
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
