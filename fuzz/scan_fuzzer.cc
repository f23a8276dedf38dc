// Drives the scanner with a fuzzed pattern and fuzzed file content: the input
// up to its first NUL byte is the pattern (which cannot hold a NUL), the rest
// is the file. The report must be the one a call of the library for every
// chunk gives, so a finding is a crash, a sanitizer's report or a report
// that differs.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "library_report.h"
#include "scan.h"

namespace {

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t wrote = write(fd, data, size);
    if (wrote <= 0) return false;
    data += wrote;
    size -= std::size_t(wrote);
  }
  return true;
}

std::string read_all(int fd) {
  std::string text;
  char buffer[65536];
  if (lseek(fd, 0, SEEK_SET) != 0) std::abort();
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) std::abort();
    if (got == 0) return text;
    text.append(buffer, std::size_t(got));
  }
}

int memory_file(const char* name) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) std::abort();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const void* nul = std::memchr(text, '\0', size);
  const std::size_t pattern_size =
      nul ? std::size_t(static_cast<const char*>(nul) - text) : size;
  const std::string pattern(text, pattern_size);
  const std::size_t content_start = nul ? pattern_size + 1 : size;
  const std::string log(text + content_start, size - content_start);

  const int file = memory_file("log");
  if (!write_all(file, log.data(), log.size())) std::abort();
  const std::string path = "/proc/self/fd/" + std::to_string(file);
  // One matcher, or several sharing the pattern, by the length of the input.
  ScanSettings settings;
  settings.matchers = 1 + int(size % 3);
  settings.skip_from_bytes = 0;
  settings.out_fd = memory_file("report");
  const int result = scan_file(path.c_str(), pattern.c_str(), settings);
  const std::string report = read_all(settings.out_fd);
  close(settings.out_fd);
  close(file);

  // An error's code may depend on the stack each side had.
  const LibraryReport expected = library_report(log, pattern);
  if (result == kScanOk && expected.compiled && !expected.had_error &&
      report != expected.text) {
    std::fprintf(stderr, "report differs from the library's for pattern '%s'\n",
                 pattern.c_str());
    std::abort();
  }
  return 0;
}
