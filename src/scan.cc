#include "scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "chunk_reader.h"
#include "large_stack.h"
#include "matcher.h"
#include "report_writer.h"

namespace {

// A group's text is never longer than its chunk, so with its NUL it fits the
// copy size the chunk was read with.
constexpr int kGroupCopySize = kLineReadSize;

void report_block(ReportWriter& out, std::int64_t line, int ret,
                  std::string_view subject, const Matcher& matcher) {
  out.put("\nLine ");
  out.put_number(line);
  out.put(" matches ");
  out.put_number(ret);
  out.put(" '");
  out.put(subject);
  out.put("'\nMatch is substring ");
  // After an error the library leaves the offsets undefined.
  const bool matched = ret >= 0;
  out.put_number(matched ? matcher.match_start() : -1);
  out.put(":");
  out.put_number(matched ? matcher.match_end() : -1);
  out.put("\n");
  char substring[kGroupCopySize];
  for (int i = 1; i < ret; ++i) {
    matcher.copy_group(ret, i, substring, kGroupCopySize);
    out.put("Substring ");
    out.put_number(i);
    out.put(" is '");
    out.put(substring);
    out.put("'\n");
  }
  out.end_block();
}

int scan(const char* filename, const char* re) {
  std::int64_t line = 0;
  std::int64_t match = 0;
  Matcher matcher;
  std::string error;
  if (!matcher.compile(re, error)) {
    std::fprintf(stderr, "pcre_compile failed '%s'\n", error.c_str());
    return kScanFailed;
  }
  const int fd = open(filename, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror("fopen file failed");
    return kScanFailed;
  }
  ChunkReader reader(fd);
  ReportWriter out(STDOUT_FILENO);
  Chunk chunk;
  while (!out.failed() && reader.next(chunk)) {
    ++line;
    const int ret = matcher.match(chunk.data, int(chunk.subject_size));
    if (ret == kNoMatch) continue;
    ++match;
    report_block(out, line, ret,
                 std::string_view(chunk.data, chunk.subject_size), matcher);
  }
  if (!out.failed() && reader.error() == 0) {
    out.put("read ");
    out.put_number(line);
    out.put(" lines, ");
    out.put_number(match);
    out.put(" matches\n");
  }
  if (!out.flush()) {
    errno = out.error();
    std::perror("write stdout failed");
    return kScanOutputFailed;
  }
  if (reader.error() != 0) {
    // An incomplete scan gets no summary: its counts would mislead.
    errno = reader.error();
    std::perror("read file failed");
    return kScanFailed;
  }
  return kScanOk;
}

}  // namespace

int scan_file(const char* filename, const char* re) {
  if (filename == nullptr || re == nullptr) {
    std::fputs("scan_file: invalid args\n", stderr);
    return kScanFailed;
  }
  // The classic matcher recurses on the machine stack; its depth must not
  // depend on the stack limit of the user's shell.
  int result = kScanFailed;
  if (!run_on_large_stack(kMatcherStackBytes,
                          [&] { return scan(filename, re); }, result)) {
    std::perror("scan thread failed");
    return kScanFailed;
  }
  return result;
}
