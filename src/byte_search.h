#ifndef LOGREGEX_BYTE_SEARCH_H_
#define LOGREGEX_BYTE_SEARCH_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

// The first byte in [data, end) that is one of bytes (one or two of them), or
// end.
const char* find_byte_of(const char* data, const char* end,
                         std::string_view bytes);

// The two places of a literal a search compares first, so that few places
// it looks at more closely fail: the place whose bytes sample (a part of the
// log being read) holds least often, a place counting both its bytes; then
// the place whose bytes least often stand at their distance from those in
// sample, of places alike the rarer alone, then the first. The same place
// twice in a literal of one byte; the first two with no sample.
struct RarePlaces {
  std::size_t rarest = 0;
  std::size_t next = 0;
};
RarePlaces rarest_places(std::string_view literal, std::string_view others,
                         std::string_view sample);

// The first occurrence of literal (not empty) that lies wholly in
// [data, end), or end, where at each place i either literal[i] or others[i]
// will do (the other case of a letter; the same byte where there is none);
// compared first at places.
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
        rare(rarest_places(this->bytes, this->others, {})) {}
  static Literal exact(std::string bytes) { return {bytes, bytes}; }

  void compare_first_where_rare(std::string_view sample) {
    rare = rarest_places(bytes, others, sample);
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
