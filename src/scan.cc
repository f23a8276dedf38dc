#include "scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "matcher.h"
#include "memory_budget.h"
#include "out_of_memory.h"
#include "pipeline.h"
#include "report_block.h"
#include "report_writer.h"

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

// Whether the file holds nothing as it stands now. Such a run needs neither
// the host's limits nor a matcher thread, whose start would cost more than
// all the rest. A byte is asked for, since some files that say they are empty
// are not (those of /proc).
bool holds_nothing(int fd) {
  struct stat statbuf;
  char byte;
  return fstat(fd, &statbuf) == 0 && statbuf.st_size == 0 &&
         pread(fd, &byte, 1, 0) == 0;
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
  const ScanTally tally =
      holds_nothing(file.fd())
          ? ScanTally()
          : scan_batches(file.fd(), pattern,
                         scan_budget(file.fd(), settings.matchers), out,
                         settings.skip_from_bytes);
  // An incomplete scan gets no summary: its counts would mislead.
  if (!out.failed() && tally.read_error == 0) {
    write_summary(out, tally.lines, tally.matches);
  }
  if (out.failed()) {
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
  end_on_out_of_memory();
  return scan(filename, re, settings);
}
