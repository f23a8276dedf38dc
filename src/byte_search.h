#ifndef LOGREGEX_BYTE_SEARCH_H_
#define LOGREGEX_BYTE_SEARCH_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

// The first byte in [data, end) that is one of bytes (one or two of them), or
// end.
const char* find_byte_of(const char* data, const char* end,
                         std::string_view bytes);

// The first occurrence of literal (not empty) that lies wholly in
// [data, end), or end.
const char* find_literal(const char* data, const char* end,
                         std::string_view literal);

// As find_literal, where at each place i either literal[i] or others[i] will
// do (the other case of a letter; the same byte where there is none).
const char* find_literal(const char* data, const char* end,
                         std::string_view literal, std::string_view others);

// How often each byte occurs in what was counted: a sample of the log being
// read.
struct ByteCounts {
  std::uint64_t of[256] = {};
  void count(std::string_view sample);
};

// The two places of a literal whose bytes counts holds least often, the
// rarer first, a place's count being that of both its bytes; of places
// counted alike, the first; the same place twice in a literal of one byte. A
// search compares the bytes there first, so that few places it looks at more
// closely fail.
struct RarePlaces {
  std::size_t rarest = 0;
  std::size_t next = 0;
};
RarePlaces rarest_places(std::string_view literal, std::string_view others,
                         const ByteCounts& counts);

// As find_literal, with the literal's rarest_places.
const char* find_literal(const char* data, const char* end,
                         std::string_view literal, std::string_view others,
                         RarePlaces places);

// Bytes to look for, where at each place others[i] will do as well as
// bytes[i]: the other case of a letter that is compared without regard to
// case, else the byte itself.
struct Literal {
  Literal() = default;
  // Compared first at its first two places, until the log's own bytes
  // choose others.
  Literal(std::string bytes, std::string others)
      : bytes(std::move(bytes)),
        others(std::move(others)),
        rare(rarest_places(this->bytes, this->others, ByteCounts())) {}
  static Literal exact(std::string bytes) { return {bytes, bytes}; }

  void compare_first_where_rare(const ByteCounts& counts) {
    rare = rarest_places(bytes, others, counts);
  }

  bool empty() const { return bytes.empty(); }
  std::size_t size() const { return bytes.size(); }
  // The first occurrence that lies wholly in [data, end), or end.
  const char* find(const char* data, const char* end) const {
    return find_literal(data, end, bytes, others, rare);
  }

  std::string bytes;
  std::string others;
  RarePlaces rare;
};

// The last newline in [data, data + size), or nullptr.
const char* last_newline(const char* data, std::size_t size);

#endif  // LOGREGEX_BYTE_SEARCH_H_
