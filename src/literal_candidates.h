#ifndef LOGREGEX_LITERAL_CANDIDATES_H_
#define LOGREGEX_LITERAL_CANDIDATES_H_

// Where a literal may start in a block of bytes, for the vector operations V
// of one instruction set (simd.h). Each unit that includes this has its own
// copy (an anonymous namespace), so that none built for a wider processor is
// shared with the others.

#include <cstddef>

namespace {

// The literal's size bytes, where at each place either literal[i] or
// others[i] will do, and the places of its rarest bytes (byte_search.h).
// Plain pointers, not a string_view: an inline function of the standard
// library used here could be built for the wider processor and then taken by
// the linker for every unit.
struct LiteralBytes {
  const char* literal;
  const char* others;
  std::size_t size;
  std::size_t rarest;
  std::size_t next;

  // Whether they all lie at at.
  bool matches(const char* at) const {
    for (std::size_t i = 0; i < size; ++i) {
      if (at[i] != literal[i] && at[i] != others[i]) return false;
    }
    return true;
  }
};

template <typename V>
class LiteralCandidates {
 public:
  using Vector = typename V::Vector;

  explicit LiteralCandidates(const LiteralBytes& bytes)
      : rarest_place_(bytes.rarest),
        next_place_(bytes.next),
        rarest_(V::Set(bytes.literal[rarest_place_])),
        other_rarest_(V::Set(bytes.others[rarest_place_])),
        next_(V::Set(bytes.literal[next_place_])),
        other_next_(V::Set(bytes.others[next_place_])) {}

  // The V::kBytes places from p, where byte i is set when a literal from
  // p + i has its two rarest bytes in place; they are read past the block,
  // up to the literal's size - 1 bytes.
  Vector in(const char* p) const {
    const Vector rarest = V::Load(p + rarest_place_);
    const Vector next = V::Load(p + next_place_);
    return V::And(V::Or(V::Eq(rarest, rarest_), V::Eq(rarest, other_rarest_)),
                  V::Or(V::Eq(next, next_), V::Eq(next, other_next_)));
  }
  // The same as a mask, with bit i for byte i.
  unsigned at(const char* p) const { return V::Bits(in(p)); }

 private:
  std::size_t rarest_place_;
  std::size_t next_place_;
  Vector rarest_;
  Vector other_rarest_;
  Vector next_;
  Vector other_next_;
};

}  // namespace

#endif  // LOGREGEX_LITERAL_CANDIDATES_H_
