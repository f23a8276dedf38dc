/*
 * Reads from a pattern's text the bytes its matches start with, and tries out whether a library
 * behaves alike when a search skips to those bytes. The two trials build subjects from a filler
 * byte, beginnings of the literal and, in the second, the literal itself, and stop at the first
 * one that disagrees. True thus means that no subject tried disagreed. Without a filler byte they
 * answer false.
 */
#include "literal_start.h"

#include <vector>

#include "chunks.h"

namespace {

bool holds(std::string_view set, char byte) {
  return set.find(byte) != std::string_view::npos;
}

// Bytes that stand for themselves wherever they are outside a class.
bool plain_literal(char byte) {
  // An inline (?x), which would change how a space or '#' is read, begins with '(' and so comes
  // after the literal has ended.
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') || holds(" -_=:/,;@%&!'\"<>~#`", byte);
}

// A byte in neither literal nor others, or 0.
char filler_for(std::string_view literal, std::string_view others) {
  for (const char byte : {'.', '\x01', '\x7f', '\x80', '\xff'}) {
    if (!holds(literal, byte) && !holds(others, byte)) return byte;
  }
  return 0;
}

// Around the classic library's search limit for the required character, and
// a whole chunk.
std::vector<std::size_t> subject_lengths(std::size_t literal_size) {
  // literal_size must be at least 1, or the unsigned subtraction wraps.
  return {0,    1,    literal_size - 1, literal_size, literal_size + 1, 999,
          1000, 1001, kMaxChunkBytes};
}

// A few lengths of a literal's beginning, each shorter than the literal.
std::vector<std::size_t> partial_lengths(std::size_t size) {
  std::vector<std::size_t> lengths;
  for (const std::size_t n :
       {std::size_t{1}, std::size_t{2}, size / 2, size - 2, size - 1}) {
    // A size of 8 gives 1, 2, 4, 6 and 7. A size of 1 gives none: size - 2 wraps to a huge number
    // and fails n < size. Repeats, as for 3, do no harm.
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
  // "abc*d" stops at '*' with three bytes and gives back the c, leaving "ab"; "a?b" leaves
  // nothing.
  return re.substr(0, size);
}

bool asserts_start_offset(const std::string& re) {
  // An escaped backslash followed by G also counts, which errs towards yes.
  return re.find("\\G") != std::string::npos;
}

bool no_match_without(
    std::string_view literal, std::string_view others,
    const std::function<bool(std::string_view subject)>& no_match) {
  const char filler = filler_for(literal, others);
  if (filler == 0) return false;
  const std::string last_bytes = std::string(others) + filler;
  const std::size_t size = literal.size();
  std::string subject;
  const auto holds_for_subject = [&] {
    const char* const begin = subject.data();
    const char* const end = begin + subject.size();
    // The last byte can complete a beginning: "ab" in a subject of three bytes, ended with 'c',
    // holds "abc". Such a subject is outside the claim and passes.
    return find_literal(begin, end, literal) != end || no_match(subject);
  };
  for (const std::size_t n : subject_lengths(size)) {
    subject.assign(n, filler);
    if (!holds_for_subject()) return false;
    for (const std::size_t partial : partial_lengths(size)) {
      // This also passes over n = 0, so back() below has a byte to write.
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

bool same_from_literal(
    std::string_view literal, std::string_view others,
    const std::function<std::string(std::string_view subject,
                                    std::size_t start)>& result) {
  const char filler = filler_for(literal, others);
  if (filler == 0) return false;
  const std::string last_bytes = std::string(others) + filler;
  const std::size_t size = literal.size();
  std::string subject;
  for (const std::size_t n : subject_lengths(size)) {
    if (n < size) continue;
    std::vector<std::size_t> partials = partial_lengths(size);
    // With 0, only filler comes before the literal.
    partials.push_back(0);
    for (const std::size_t partial : partials) {
      for (const std::size_t at : {partial + 1, (n - size) / 2, n - size}) {
        // The literal may neither overwrite the beginning placed before it nor run past the
        // subject.
        if (at < partial || at + size > n) continue;
        for (const char last : last_bytes) {
          subject.assign(n, filler);
          subject.replace(0, partial, literal.substr(0, partial));
          subject.replace(at, size, literal);
          // When the literal ends the subject, a new last byte would destroy it.
          if (at + size < n) subject.back() = last;
          const char* const begin = subject.data();
          // The first occurrence can lie before at: for "aa" with n = 3, a beginning of 1 and at =
          // 1, the subject is "aaa" and the literal is already at 0.
          const std::size_t first =
              std::size_t(find_literal(begin, begin + n, literal) - begin);
          if (result(subject, 0) != result(subject, first)) return false;
        }
      }
    }
  }
  return true;
}
