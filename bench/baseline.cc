// The straightforward scanner the benchmark measures logregex against: stdio
// line reads, strlen, and printf for every report line.
#include <pcre.h>

#include <cstdio>
#include <cstring>

namespace {

// fgets counts the NUL in this size, so a read holds at most 4094 characters; a longer line
// arrives in pieces, each matched and counted as a line of its own.
constexpr int kLineReadSize = 4095;
// PCRE uses two thirds of the vector for results: 30 ints give 10 pairs, the whole match and nine
// groups. When more are set it returns 0, and the loop below prints no group.
constexpr int kOvectorSize = 30;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILE REGEX\n", argv[0]);
    return 2;
  }
  const char* errorstr = nullptr;
  int erroffset = 0;
  pcre* p = pcre_compile(argv[2], 0, &errorstr, &erroffset, nullptr);
  if (p == nullptr) {
    std::fprintf(stderr, "pcre_compile failed '%s'\n", errorstr);
    return 1;
  }
  FILE* fp = std::fopen(argv[1], "r");
  if (fp == nullptr) {
    std::perror("fopen file failed");
    return 1;
  }
  char buffer[kLineReadSize + 1];
  char substring[kLineReadSize + 1];
  int ovector[kOvectorSize];
  long line = 0;
  long match = 0;
  while (std::fgets(buffer, kLineReadSize, fp) != nullptr) {
    ++line;
    const int ret = pcre_exec(p, nullptr, buffer, int(std::strlen(buffer)), 0,
                              0, ovector, kOvectorSize);
    // Other errors go on to be printed and counted as matches, with -1:-1 as the span.
    if (ret == PCRE_ERROR_NOMATCH) continue;
    std::printf("\nLine %ld matches %d '%s'\n", line, ret, buffer);
    ++match;
    if (ret < 0) ovector[0] = ovector[1] = -1;
    std::printf("Match is substring %d:%d\n", ovector[0], ovector[1]);
    for (int i = 1; i < ret; ++i) {
      pcre_copy_substring(buffer, ovector, ret, i, substring, kLineReadSize);
      std::printf("Substring %d is '%s'\n", i, substring);
    }
  }
  std::fclose(fp);
  std::printf("read %ld lines, %ld matches\n", line, match);
  pcre_free(p);
  return 0;
}
