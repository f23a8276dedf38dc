#include "literal_start.h"

#include <vector>

#include "chunks.h"

namespace {

bool holds(std::string_view set, char byte) {
  return set.find(byte) != std::string_view::npos;
}

// Bytes that stand for themselves wherever they are outside a class.
bool plain_literal(char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') || holds(" -_=:/,;@%&!'\"<>~#`", byte);
}

// A few lengths of a literal's beginning, each shorter than the literal.
std::vector<std::size_t> partial_lengths(std::size_t size) {
  std::vector<std::size_t> lengths;
  for (const std::size_t n :
       {std::size_t{1}, std::size_t{2}, size / 2, size - 2, size - 1}) {
    if (n >= 1 && n < size) lengths.push_back(n);
  }
  return lengths;
}

}  // namespace

std::string literal_start(const std::string& re) {
  if (holds(re, '|') || re.find("(*") != std::string::npos) return {};
  std::size_t size = 0;
  while (size < re.size() && plain_literal(re[size])) ++size;
  // A quantifier applies to the byte before it alone.
  if (size > 0 && size < re.size() && holds("?*+{", re[size])) --size;
  return re.substr(0, size);
}

bool no_match_without(
    std::string_view literal, std::string_view others,
    const std::function<bool(std::string_view subject)>& no_match) {
  char filler = 0;
  for (const char byte : {'.', '\x01', '\x7f', '\x80', '\xff'}) {
    if (!holds(literal, byte) && !holds(others, byte)) filler = byte;
  }
  if (filler == 0) return false;
  const std::string last_bytes = std::string(others) + filler;
  const std::size_t size = literal.size();
  std::string subject;
  const auto holds_for_subject = [&] {
    const char* const begin = subject.data();
    const char* const end = begin + subject.size();
    return find_literal(begin, end, literal) != end || no_match(subject);
  };
  // Around the classic library's search limit for the required character,
  // and a whole chunk.
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, size - 1, size,
                              size + 1, std::size_t{999}, std::size_t{1000},
                              std::size_t{1001}, kMaxChunkBytes}) {
    subject.assign(n, filler);
    if (!holds_for_subject()) return false;
    for (const std::size_t partial : partial_lengths(size)) {
      if (partial > n) continue;
      for (const std::size_t at :
           {std::size_t{0}, (n - partial) / 2, n - partial}) {
        for (const char last : last_bytes) {
          subject.assign(n, filler);
          subject.replace(at, partial, literal.substr(0, partial));
          subject.back() = last;
          if (!holds_for_subject()) return false;
        }
      }
    }
  }
  return true;
}
