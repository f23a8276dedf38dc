#ifndef LOGREGEX_LITERAL_CANDIDATES_H_
#define LOGREGEX_LITERAL_CANDIDATES_H_

// Where a literal may start in a block of bytes, for the vector operations V
// of one instruction set (simd.h). Each unit that includes this has its own
// copy (an anonymous namespace), so that none built for a wider processor is
// shared with the others.

#include <cstddef>

namespace {

// The literal's size bytes, where at each place either literal[i] or
// others[i] will do. Plain pointers, not a string_view: an inline function
// of the standard library used here could be built for the wider processor
// and then taken by the linker for every unit.
struct LiteralBytes {
  const char* literal;
  const char* others;
  std::size_t size;

  // Whether the bytes after the first lie at at.
  bool rest_matches(const char* at) const {
    for (std::size_t i = 1; i < size; ++i) {
      if (at[i] != literal[i] && at[i] != others[i]) return false;
    }
    return true;
  }
  // Whether they all do.
  bool matches(const char* at) const {
    return (at[0] == literal[0] || at[0] == others[0]) && rest_matches(at);
  }
};

template <typename V>
class LiteralCandidates {
 public:
  using Vector = typename V::Vector;

  explicit LiteralCandidates(const LiteralBytes& bytes)
      : last_place_(bytes.size - 1),
        first_(V::Set(bytes.literal[0])),
        other_first_(V::Set(bytes.others[0])),
        last_(V::Set(bytes.literal[last_place_])),
        other_last_(V::Set(bytes.others[last_place_])) {}

  // The block of V::kBytes bytes at p, where bit i is set when a literal
  // from p + i has its first and last bytes in place. block is V::Load(p);
  // the literal's last byte is read past the block.
  unsigned at(const char* p, Vector block) const {
    const Vector lasts = V::Load(p + last_place_);
    return V::Bits(
        V::And(V::Or(V::Eq(block, first_), V::Eq(block, other_first_)),
               V::Or(V::Eq(lasts, last_), V::Eq(lasts, other_last_))));
  }

 private:
  std::size_t last_place_;
  Vector first_;
  Vector other_first_;
  Vector last_;
  Vector other_last_;
};

}  // namespace

#endif  // LOGREGEX_LITERAL_CANDIDATES_H_
