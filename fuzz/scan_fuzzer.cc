// Drives the scanner with a fuzzed pattern and fuzzed file content: the input
// up to its first NUL byte is the pattern (which cannot hold a NUL), the rest
// is the file.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scan.h"

namespace {

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t wrote = write(fd, data, size);
    if (wrote <= 0) return false;
    data += wrote;
    size -= std::size_t(wrote);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The report is not looked at; only crashes and sanitizer findings count.
  const int null = open("/dev/null", O_WRONLY);
  if (null < 0 || dup2(null, STDOUT_FILENO) < 0) std::abort();
  close(null);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const void* nul = std::memchr(data, '\0', size);
  const std::size_t pattern_size =
      nul ? std::size_t(static_cast<const std::uint8_t*>(nul) - data) : size;
  const std::string pattern(reinterpret_cast<const char*>(data), pattern_size);
  const std::size_t content_start = nul ? pattern_size + 1 : size;

  const int file = memfd_create("log", MFD_CLOEXEC);
  if (file < 0 ||
      !write_all(file, data + content_start, size - content_start)) {
    std::abort();
  }
  const std::string path = "/proc/self/fd/" + std::to_string(file);
  // One matcher, or several sharing the pattern, by the length of the input.
  ScanSettings settings;
  settings.matchers = 1 + int(size % 3);
  scan_file(path.c_str(), pattern.c_str(), settings);
  close(file);
  return 0;
}
