#include "scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "chunk_reader.h"
#include "cpus.h"
#include "matcher.h"
#include "parallel_scan.h"
#include "report_block.h"
#include "report_writer.h"
#include "stack_thread.h"

namespace {

class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() {
    if (fd_ >= 0) close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

ScanTally scan_on_one_thread(int fd, Matcher& matcher, ReportWriter& out) {
  ScanTally tally;
  ChunkReader reader(fd);
  Chunk chunk;
  while (!out.failed() && reader.next(chunk)) {
    ++tally.lines;
    const int ret = matcher.match(chunk.data, int(chunk.subject_size));
    if (ret != kNoMatch) {
      ++tally.matches;
      put_block(out, tally.lines, ret,
                std::string_view(chunk.data, chunk.subject_size), matcher);
      out.end_block();
    }
    out.flush_if_due();
  }
  tally.read_error = reader.error();
  return tally;
}

// One matcher thread per CPU, when the file holds work for more than one.
int matchers_for(int fd, const ScanSettings& settings) {
  if (settings.matchers > 0) return settings.matchers;
  struct stat statbuf;
  if (fstat(fd, &statbuf) != 0 || statbuf.st_size <= off_t(kBatchBytes)) {
    return 1;
  }
  return usable_cpus();
}

int scan(const char* filename, const char* re, const ScanSettings& settings) {
  Pattern pattern;
  std::string error;
  if (!pattern.compile(re, error)) {
    // The text names the classic library's call with either library: users'
    // scripts look for it.
    std::fprintf(stderr, "pcre_compile failed '%s'\n", error.c_str());
    return kScanFailed;
  }
  const OpenFile file(open(filename, O_RDONLY | O_CLOEXEC));
  if (file.fd() < 0) {
    // The text of the stdio version this tool replaces; callers rely on it.
    std::perror("fopen file failed");
    return kScanFailed;
  }
  ReportWriter out(settings.out_fd);
  ScanTally tally;
  const int matchers = matchers_for(file.fd(), settings);
  if (matchers <= 1 ||
      !scan_in_parallel(file.fd(), pattern, matchers, out, tally)) {
    // The classic matcher recurses on the machine stack; its depth must not
    // depend on the stack limit of the user's shell.
    run_with_stack(matcher_stack_wanted(), [&](std::size_t stack_bytes) {
      Matcher matcher(pattern, stack_bytes);
      tally = scan_on_one_thread(file.fd(), matcher, out);
    });
  }
  // An incomplete scan gets no summary: its counts would mislead.
  if (!out.failed() && tally.read_error == 0) {
    put_summary(out, tally.lines, tally.matches);
  }
  if (!out.flush()) {
    errno = out.error();
    std::perror("write stdout failed");
    return kScanOutputFailed;
  }
  if (tally.read_error != 0) {
    errno = tally.read_error;
    std::perror("read file failed");
    return kScanFailed;
  }
  return kScanOk;
}

}  // namespace

int scan_file(const char* filename, const char* re) {
  return scan_file(filename, re, ScanSettings());
}

int scan_file(const char* filename, const char* re,
              const ScanSettings& settings) {
  if (filename == nullptr || re == nullptr) {
    std::fputs("scan_file: invalid args\n", stderr);
    return kScanFailed;
  }
  try {
    return scan(filename, re, settings);
  } catch (const std::bad_alloc&) {
    std::fputs("out of memory\n", stderr);
    return kScanOutOfMemory;
  }
}
