/*
 * Compiles the pattern once, then cuts the log into chunks, matches them in order and gathers the
 * blocks and closing summary in one string. The scanning thread works on the caller's locals by
 * reference, so they are read only after join.
 */
#include "library_report.h"

#include <cstdint>
#include <string_view>

#include "chunks.h"
#include "matcher.h"
#include "memory_budget.h"
#include "report_block.h"
#include "stack_thread.h"

namespace {

// Enough for the recursion of any pattern the tests and the fuzzer write;
// the system commits only what is used.
constexpr std::size_t kOracleStack = std::size_t{256} << 20;

class StringReport {
 public:
  void put(std::string_view text) { text_ += text; }
  void put_number(std::int64_t n) { text_ += std::to_string(n); }
  std::string& text() { return text_; }

 private:
  std::string text_;
};

void scan(const std::string& log, const Pattern& pattern,
          LibraryReport& report) {
  // Computed on the thread that scans, since the limit depends on the stack left there.
  Matcher matcher(pattern, stack_match_limit(library_memory(), stack_left()));
  StringReport out;
  std::int64_t lines = 0;
  std::int64_t matches = 0;
  const char* data = log.data();
  std::size_t left = log.size();
  while (left > 0) {
    const Chunk chunk = cut_chunk(data, left, true);
    data += chunk.size;
    left -= chunk.size;
    // Counts chunks, so a line cut in two adds 2.
    ++lines;
    const int ret = matcher.match(chunk.data, int(chunk.subject_size));
    if (ret == kNoMatch) continue;
    ++matches;
    // Errors lie below kNoMatch yet count as matches and get a block.
    report.had_error |= ret < kNoMatch;
    put_block(out, lines, ret, std::string_view(chunk.data, chunk.subject_size),
              matcher);
  }
  put_summary(out, lines, matches);
  report.text = std::move(out.text());
}

}  // namespace

LibraryReport library_report(const std::string& log, const std::string& re) {
  LibraryReport report;
  Pattern pattern;
  std::string error;
  // On failure text stays empty and compiled false.
  if (!pattern.compile(re.c_str(), error)) return report;
  report.compiled = true;
  StackThread thread;
  if (thread.start(kOracleStack, [&] { scan(log, pattern, report); })) {
    thread.join();
  } else {
    scan(log, pattern, report);
  }
  return report;
}
