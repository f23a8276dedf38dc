#ifndef LOGREGEX_REPORT_BLOCK_H_
#define LOGREGEX_REPORT_BLOCK_H_

#include <cstdint>
#include <string_view>

#include "matcher.h"

// The report's texts, for any out with put(text), put_number(n) and
// put_line(line), and any match with match_start(), match_end() and
// group(i) as Matcher has them.

template <typename Out, typename Match>
void put_block(Out& out, std::int64_t line, int ret, std::string_view subject,
               const Match& matcher) {
  out.put("\nLine ");
  out.put_line(line);
  out.put(" matches ");
  out.put_number(ret);
  out.put(" '");
  out.put(subject);
  out.put("'\nMatch is substring ");
  out.put_number(matcher.match_start());
  out.put(":");
  out.put_number(matcher.match_end());
  out.put("\n");
  for (int i = 1; i < ret; ++i) {
    out.put("Substring ");
    out.put_number(i);
    out.put(" is '");
    out.put(matcher.group(i));
    out.put("'\n");
  }
}

template <typename Out>
void put_summary(Out& out, std::int64_t lines, std::int64_t matches) {
  out.put("read ");
  out.put_number(lines);
  out.put(" lines, ");
  out.put_number(matches);
  out.put(" matches\n");
}

#endif  // LOGREGEX_REPORT_BLOCK_H_
