#ifndef LOGREGEX_LITERAL_PASS_H_
#define LOGREGEX_LITERAL_PASS_H_

#include <cstdint>

#include "byte_search.h"

// The ways the one pass below may be made, plainest first: vector code
// where the processor has it, chosen when the tool starts.
enum class Pass { kPlain, kSse2, kAvx2, kNeon };
bool can_pass(Pass way);

// In one pass from data, where a chunk starts, toward end: finds literal's
// first occurrence that lies wholly in [data, end) and sets found to it (end
// when there is none), and counts the chunks of the whole lines before it,
// setting stop to where they end. The same as literal.find(), then
// count_line_chunks() up to the last newline before what it found.
std::int64_t count_lines_before_literal(const char* data, const char* end,
                                        const Literal& literal,
                                        const char*& stop, const char*& found);
// The same, made the given way, which can_pass() must allow.
std::int64_t count_lines_before_literal(const char* data, const char* end,
                                        const Literal& literal,
                                        const char*& stop, const char*& found,
                                        Pass way);

#endif  // LOGREGEX_LITERAL_PASS_H_
