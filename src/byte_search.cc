#include "byte_search.h"

#include <cstring>

#include "simd.h"

namespace {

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
  const std::size_t size = literal.size();
  if (std::size_t(end - data) < size) return end;
  const char* const last_start = end - size;
  const auto rest_matches = [&](const char* at) {
    return std::memcmp(at + 1, literal.data() + 1, size - 1) == 0;
  };
#if defined(LOGREGEX_SSE2)
  // Candidates have both the first and the last byte in place.
  const __m128i firsts = _mm_set1_epi8(literal.front());
  const __m128i lasts = _mm_set1_epi8(literal.back());
  for (; last_start - data >= 15; data += 16) {
    const __m128i at_first =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    const __m128i at_last =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + size - 1));
    unsigned hits = unsigned(_mm_movemask_epi8(_mm_and_si128(
        _mm_cmpeq_epi8(at_first, firsts), _mm_cmpeq_epi8(at_last, lasts))));
    for (; hits != 0; hits &= hits - 1) {
      const char* at = data + __builtin_ctz(hits);
      if (rest_matches(at)) return at;
    }
  }
#endif
  for (; data <= last_start; ++data) {
    if (*data == literal.front() && rest_matches(data)) return data;
  }
  return end;
}

const char* find_literal(const char* data, const char* end,
                         std::string_view literal, std::string_view others) {
  if (others == literal) return find_literal(data, end, literal);
  const std::size_t size = literal.size();
  if (std::size_t(end - data) < size) return end;
  const char* const last_start = end - size;
  const auto rest_matches = [&](const char* at) {
    for (std::size_t i = 1; i < size; ++i) {
      if (at[i] != literal[i] && at[i] != others[i]) return false;
    }
    return true;
  };
#if defined(LOGREGEX_SSE2)
  const auto either = [](__m128i bytes, __m128i one, __m128i other) {
    return _mm_or_si128(_mm_cmpeq_epi8(bytes, one),
                        _mm_cmpeq_epi8(bytes, other));
  };
  const __m128i firsts = _mm_set1_epi8(literal.front());
  const __m128i other_firsts = _mm_set1_epi8(others.front());
  const __m128i lasts = _mm_set1_epi8(literal.back());
  const __m128i other_lasts = _mm_set1_epi8(others.back());
  for (; last_start - data >= 15; data += 16) {
    const __m128i at_first =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    const __m128i at_last =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + size - 1));
    unsigned hits = unsigned(
        _mm_movemask_epi8(_mm_and_si128(either(at_first, firsts, other_firsts),
                                        either(at_last, lasts, other_lasts))));
    for (; hits != 0; hits &= hits - 1) {
      const char* at = data + __builtin_ctz(hits);
      if (rest_matches(at)) return at;
    }
  }
#endif
  for (; data <= last_start; ++data) {
    if ((*data == literal.front() || *data == others.front()) &&
        rest_matches(data)) {
      return data;
    }
  }
  return end;
}
