// The library floor: one call of the matching library for every chunk of a
// file, cut as logregex cuts it, read with read() into one reused buffer, and
// nothing written. No exact tool can take less on one CPU without calling the
// library less; it prints the number of chunks that matched, so that the
// calls cannot be left out.
//
// With --report it is the plain loop that writes the report too: each block
// formatted as logregex formats it into one buffer, written with write()
// whenever the next block might not fit, then the summary. Its report is
// logregex's byte for byte, deep lines included.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "chunks.h"
#include "matcher.h"
#include "memory_budget.h"
#include "report_block.h"
#include "stack_thread.h"

namespace {

// The report's bytes, written in pieces of at most kPiece.
class Report {
 public:
  static constexpr std::size_t kPiece = std::size_t{256} << 10;

  template <typename Match>
  void block(std::int64_t line, int ret, std::string_view subject,
             const Match& matcher) {
    if (used_ + block_bound(ret, subject, matcher) > buffer_.size()) write_out();
    used_ = std::size_t(write_block(buffer_.data() + used_, line, ret, subject,
                                    matcher) -
                        buffer_.data());
  }
  void put(std::string_view text) {
    std::memcpy(buffer_.data() + used_, text.data(), text.size());
    used_ += text.size();
  }
  void put_number(std::int64_t n) { put_decimal(*this, n); }
  void write_out() {
    for (std::size_t at = 0; at < used_;) {
      const ssize_t wrote = write(STDOUT_FILENO, buffer_.data() + at, used_ - at);
      if (wrote <= 0) {
        std::perror("write");
        std::exit(1);
      }
      at += std::size_t(wrote);
    }
    used_ = 0;
  }

 private:
  std::vector<char> buffer_ = std::vector<char>(kPiece);
  std::size_t used_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const bool report = argc == 4 && std::strcmp(argv[1], "--report") == 0;
  if (report) ++argv, --argc;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s [--report] FILE REGEX\n", argv[0]);
    return 2;
  }
  Pattern pattern;
  std::string error;
  if (!pattern.compile(argv[2], error)) {
    std::fprintf(stderr, "pcre_compile failed '%s'\n", error.c_str());
    return 1;
  }
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  // Writing the report, it caps the library's recursion to its stack, as the
  // tests' oracle does: without a cap, a deep line would crash it where the
  // tool reports the library's limit.
  Matcher matcher(pattern, report ? stack_match_limit(library_memory(),
                                                      stack_left())
                                  : MatchLimit{});
  std::vector<char> buffer(std::size_t{256} << 10);
  std::size_t kept = 0;
  std::int64_t matches = 0;
  std::int64_t lines = 0;
  Report out;
  for (bool at_eof = false; !at_eof;) {
    const ssize_t got = read(fd, buffer.data() + kept, buffer.size() - kept);
    if (got < 0) {
      std::perror("read");
      return 1;
    }
    at_eof = got == 0;
    const char* data = buffer.data();
    std::size_t left = kept + std::size_t(got);
    for (;;) {
      const Chunk chunk = cut_chunk(data, left, at_eof);
      if (chunk.size == 0) break;
      const int ret = matcher.match(chunk.data, int(chunk.subject_size));
      ++lines;
      matches += ret != kNoMatch;
      if (report && ret != kNoMatch) {
        out.block(lines, ret,
                  std::string_view(chunk.data, chunk.subject_size), matcher);
      }
      data += chunk.size;
      left -= chunk.size;
    }
    std::memmove(buffer.data(), data, left);
    kept = left;
  }
  if (report) {
    put_summary(out, lines, matches);
    out.write_out();
  } else {
    std::printf("%lld\n", static_cast<long long>(matches));
  }
  return 0;
}
