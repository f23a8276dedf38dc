// The straightforward scanner, the reference tests' oracle and the
// benchmark's baseline: stdio line reads, strlen, and printf for every report
// line. It is built with the library logregex uses; the few calls that differ
// come first.
#include <cstdio>
#include <cstring>

namespace {

constexpr int kLineReadSize = 4095;
constexpr int kReportedPairs = 10;

}  // namespace

#if defined(LOGREGEX_USE_PCRE2)
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace {

pcre2_code* p;
pcre2_match_data* data;

bool compile(const char* re) {
  int errorcode = 0;
  PCRE2_SIZE erroroffset = 0;
  p = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(re), PCRE2_ZERO_TERMINATED, 0,
                    &errorcode, &erroroffset, nullptr);
  if (p == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(errorcode, message, sizeof message);
    std::fprintf(stderr, "pcre_compile failed '%s'\n", message);
    return false;
  }
  data = pcre2_match_data_create(kReportedPairs, nullptr);
  return true;
}

int match(const char* buffer) {
  return pcre2_match(p, reinterpret_cast<PCRE2_SPTR>(buffer),
                     std::strlen(buffer), 0, 0, data, nullptr);
}

long offset(int i) { return long(pcre2_get_ovector_pointer(data)[i]); }

// After an error this library writes no pair.
bool pair_written(int ret) { return ret >= 0; }

void copy_group(const char*, int, int i, char* substring) {
  PCRE2_SIZE length = kLineReadSize;
  if (pcre2_substring_copy_bynumber(
          data, i, reinterpret_cast<PCRE2_UCHAR*>(substring), &length) < 0) {
    substring[0] = '\0';
  }
}

}  // namespace
#else
#include <pcre.h>

namespace {

pcre* p;
int ovector[kReportedPairs * 3];

bool compile(const char* re) {
  const char* errorstr = nullptr;
  int erroffset = 0;
  p = pcre_compile(re, 0, &errorstr, &erroffset, nullptr);
  if (p == nullptr) {
    std::fprintf(stderr, "pcre_compile failed '%s'\n", errorstr);
    return false;
  }
  return true;
}

int match(const char* buffer) {
  return pcre_exec(p, nullptr, buffer, int(std::strlen(buffer)), 0, 0, ovector,
                   kReportedPairs * 3);
}

long offset(int i) { return ovector[i]; }

// After bad UTF-8 the library writes where and why; after other errors the
// vector holds what an earlier line left.
bool pair_written(int ret) { return ret >= 0 || ret == PCRE_ERROR_BADUTF8; }

void copy_group(const char* buffer, int ret, int i, char* substring) {
  pcre_copy_substring(buffer, ovector, ret, i, substring, kLineReadSize);
}

}  // namespace
#endif

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILE REGEX\n", argv[0]);
    return 2;
  }
  if (!compile(argv[2])) return 1;
  FILE* fp = std::fopen(argv[1], "r");
  if (fp == nullptr) {
    std::perror("fopen file failed");
    return 1;
  }
  char buffer[kLineReadSize + 1];
  char substring[kLineReadSize + 1];
  long line = 0;
  long match_count = 0;
  while (std::fgets(buffer, kLineReadSize, fp) != nullptr) {
    ++line;
    const int ret = match(buffer);
    if (ret == -1) continue;  // no match, with either library
    std::printf("\nLine %ld matches %d '%s'\n", line, ret, buffer);
    ++match_count;
    const bool written = pair_written(ret);
    std::printf("Match is substring %ld:%ld\n", written ? offset(0) : -1,
                written ? offset(1) : -1);
    for (int i = 1; i < ret; ++i) {
      copy_group(buffer, ret, i, substring);
      std::printf("Substring %d is '%s'\n", i, substring);
    }
  }
  std::fclose(fp);
  std::printf("read %ld lines, %ld matches\n", line, match_count);
  return 0;
}
