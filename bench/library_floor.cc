// The library floor: one call of the matching library for every chunk of a
// mapped file, cut as logregex cuts it, and nothing written. No exact tool
// can take less on one CPU without calling the library less; it prints the
// number of chunks that matched, so that the calls cannot be left out.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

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
  struct stat statbuf;
  if (fd < 0 || fstat(fd, &statbuf) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  const std::size_t size = std::size_t(statbuf.st_size);
  const char* data = size == 0
                         ? nullptr
                         : static_cast<const char*>(mmap(
                               nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
  if (data == MAP_FAILED) {
    std::perror("mmap");
    return 1;
  }
  Matcher matcher(pattern, MatchLimit{});
  std::int64_t matches = 0;
  for (std::size_t left = size; left > 0;) {
    const Chunk chunk = cut_chunk(data, left, true);
    matches += matcher.match(chunk.data, int(chunk.subject_size)) != kNoMatch;
    data += chunk.size;
    left -= chunk.size;
  }
  std::printf("%lld\n", static_cast<long long>(matches));
  return 0;
}
