// The library floor: one call of the matching library for every chunk of a
// file, cut as logregex cuts it, read with read() into one reused buffer, and
// nothing written. No exact tool can take less on one CPU without calling the
// library less; it prints the number of chunks that matched, so that the
// calls cannot be left out.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "chunks.h"
#include "matcher.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILE REGEX\n", argv[0]);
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
  Matcher matcher(pattern, MatchLimit{});
  std::vector<char> buffer(std::size_t{256} << 10);
  std::size_t kept = 0;
  std::int64_t matches = 0;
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
      matches += matcher.match(chunk.data, int(chunk.subject_size)) != kNoMatch;
      data += chunk.size;
      left -= chunk.size;
    }
    std::memmove(buffer.data(), data, left);
    kept = left;
  }
  std::printf("%lld\n", static_cast<long long>(matches));
  return 0;
}
