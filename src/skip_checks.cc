#include "skip_checks.h"

#include <algorithm>
#include <vector>

#include "chunks.h"

Budget::Budget(const PatternFacts& facts, const Literal& literal) {
  if (facts.first_char < 0 || facts.first_char > 0xff || facts.anchored ||
      facts.no_start_optimize) {
    return;
  }
  tried_at_ = char(facts.first_char);
  // A caseless first character is searched for in both cases.
  if (!literal.empty() && literal.bytes[0] == tried_at_[0] &&
      literal.others[0] != tried_at_[0]) {
    tried_at_ += literal.others[0];
  }
}

bool Budget::pay(std::string_view subject, std::size_t start,
                 unsigned long match_limit) {
  // A search that finds no first character leaves a start at the end.
  std::uint64_t starts = 1;
  std::uint64_t rest = 1;
  if (start < subject.size() && tried_at_.empty()) {
    // A start at each byte from start, with n bytes left: n + 1, ..., 2.
    const std::uint64_t n = subject.size() - start;
    starts += n;
    rest += n * (n + 3) / 2;
  } else if (start < subject.size()) {
    const char* const end = subject.data() + subject.size();
    for (const char* at = find_byte_of(subject.data() + start, end, tried_at_);
         at != end; at = find_byte_of(at + 1, end, tried_at_)) {
      ++starts;
      rest += std::uint64_t(end - at) + 1;
    }
  }
  const std::uint64_t limit = std::max(1ul, match_limit);
  const std::uint64_t steps = starts * limit;
  const std::uint64_t bytes = rest * limit;
  if (steps > steps_left_ || bytes > bytes_left_) {
    steps_left_ = 0;
    return false;
  }
  steps_left_ -= steps;
  bytes_left_ -= bytes;
  return true;
}

std::string other_bytes(const Literal& literal, std::string_view engine) {
  std::string bytes(engine);
  for (const std::string_view kind :
       {"7349", "qzQZ", " \t", ";~,+", "\xe9\x80\xc3"}) {
    for (const char byte : kind) {
      if (!holds(literal.bytes, byte) && !holds(literal.others, byte) &&
          !holds(bytes, byte)) {
        bytes += byte;
        break;
      }
    }
  }
  return bytes;
}

namespace {

// The bytes the checks of the literal make their subjects of: a filler in
// neither the literal nor others, and after a beginning of the literal one of
// others or the filler, each in turn.
class SubjectBytes {
 public:
  SubjectBytes(const Literal& literal, std::string_view others)
      : literal_(literal) {
    for (const char byte : {'.', '\x01', '\x7f', '\xff'}) {
      if (!holds(literal.bytes, byte) && !holds(literal.others, byte) &&
          !holds(others, byte)) {
        filler_ = byte;
        break;
      }
    }
    after_ = std::string(others) + filler_;
  }

  // False when every candidate filler is taken.
  bool usable() const { return filler_ != 0; }
  char filler() const { return filler_; }
  char next_after() { return after_[next_++ % after_.size()]; }
  // The literal's first n bytes, spelt in the next of three ways: in its
  // bytes, in the others, and in both by turns.
  std::string next_spelling(std::size_t n) {
    std::string text = literal_.bytes.substr(0, n);
    const std::size_t way = spelling_++ % 3;
    for (std::size_t i = 0; i < n; ++i) {
      if (way == 1 || (way == 2 && i % 2 == 1)) text[i] = literal_.others[i];
    }
    return text;
  }

 private:
  const Literal& literal_;
  char filler_ = 0;
  std::string after_;
  std::size_t next_ = 0;
  std::size_t spelling_ = 0;
};

// Around the literal's length and the classic library's search limit for
// the required character. Nothing in the rules changes at a greater length,
// and a probe may cost its subject's length at each step.
std::vector<std::size_t> subject_lengths(std::size_t literal_size) {
  constexpr std::size_t limit = kRequiredSearchLimit;
  static_assert(limit + 1 < kMaxChunkBytes);
  return {0,         1,     literal_size - 1, literal_size, literal_size + 1,
          limit - 1, limit, limit + 1};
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

// The library's result and the offsets it set, as text to compare; a result
// of 0 means that all of the reported pairs were set.
std::string result_text(int ret, const Matcher& matcher) {
  std::string text = std::to_string(ret);
  const int pairs = ret == 0 ? kReportedPairs : ret;
  for (int k = 0; k < 2 * pairs; ++k) {
    text += ' ' + std::to_string(matcher.offset(k));
  }
  return text;
}

}  // namespace

bool no_match_without(const Literal& literal, std::string_view others,
                      Matcher& matcher, Budget& budget) {
  SubjectBytes bytes(literal, others);
  if (!bytes.usable()) return false;
  std::string subject;
  const auto no_match = [&] {
    const char* const begin = subject.data();
    const char* const end = begin + subject.size();
    if (literal.find(begin, end) != end) return true;
    return budget.pay(subject, 0, kFirstStep) &&
           matcher.probe(begin, int(subject.size()), 0, kFirstStep) == kNoMatch;
  };
  const std::size_t size = literal.size();
  for (const std::size_t n : subject_lengths(size)) {
    subject.assign(n, bytes.filler());
    if (!no_match()) return false;
    // The whole literal too: a search that misses a spelling the library
    // takes must fail here.
    std::vector<std::size_t> partials = partial_lengths(size);
    partials.push_back(size);
    for (const std::size_t partial : partials) {
      if (partial > n) continue;
      for (const std::size_t at :
           {std::size_t{0}, (n - partial) / 2, n - partial}) {
        subject.assign(n, bytes.filler());
        subject.replace(at, partial, bytes.next_spelling(partial));
        // The byte after the beginning ends the subject too.
        const char byte = bytes.next_after();
        if (at + partial < n) subject[at + partial] = byte;
        if (n > 0) subject.back() = byte;
        if (!no_match()) return false;
      }
    }
  }
  return true;
}

bool same_from_literal(const Literal& literal, std::string_view others,
                       Matcher& matcher, Budget& budget) {
  SubjectBytes bytes(literal, others);
  if (!bytes.usable()) return false;
  const char filler = bytes.filler();
  const std::size_t size = literal.size();
  std::string subject;
  const auto result_from = [&](std::size_t start, std::string& text) {
    const unsigned long limit = subject.size() < kRequiredSearchLimit - 1
                                    ? kWholeMatch
                                    : kLongWholeMatch;
    if (!budget.pay(subject, start, limit)) return false;
    const int ret =
        matcher.probe(subject.data(), int(subject.size()), int(start), limit);
    text = result_text(ret, matcher);
    return ret >= kNoMatch;
  };
  for (const std::size_t n : subject_lengths(size)) {
    if (n < size) continue;
    std::vector<std::size_t> partials = partial_lengths(size);
    partials.push_back(0);
    // On a long subject the literal's place matters only as far as it is
    // near either end.
    const bool long_subject = n >= kRequiredSearchLimit - 1;
    const std::size_t middle = (n - size) / 2;
    for (const std::size_t partial : partials) {
      for (const std::size_t at : {partial + 1, middle, n - size}) {
        if (at < partial || at + size > n) continue;
        if (long_subject && at == middle) continue;
        subject.assign(n, filler);
        subject.replace(0, partial, bytes.next_spelling(partial));
        subject.replace(at, size, bytes.next_spelling(size));
        if (at + size < n) {
          subject[at + size] = bytes.next_after();
          subject.back() = subject[at + size];
        }
        const char* const begin = subject.data();
        const std::size_t first =
            std::size_t(literal.find(begin, begin + n) - begin);
        std::string from_start;
        std::string from_first;
        if (!result_from(0, from_start) || !result_from(first, from_first) ||
            from_start != from_first) {
          return false;
        }
      }
    }
  }
  return true;
}
