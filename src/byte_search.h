#ifndef LOGREGEX_BYTE_SEARCH_H_
#define LOGREGEX_BYTE_SEARCH_H_

#include <cstddef>
#include <string>
#include <string_view>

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

// Bytes to look for, where at each place others[i] will do as well as
// bytes[i]: the other case of a letter that is compared without regard to
// case, else the byte itself.
struct Literal {
  std::string bytes;
  std::string others;

  static Literal exact(std::string bytes) { return {bytes, bytes}; }
  bool empty() const { return bytes.empty(); }
  std::size_t size() const { return bytes.size(); }
  // The first occurrence that lies wholly in [data, end), or end.
  const char* find(const char* data, const char* end) const {
    return find_literal(data, end, bytes, others);
  }
};

// The last newline in [data, data + size), or nullptr.
const char* last_newline(const char* data, std::size_t size);

#endif  // LOGREGEX_BYTE_SEARCH_H_
