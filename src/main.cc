#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "out_of_memory.h"
#include "scan.h"

namespace {

// Every outcome but a refused target or a lost report exits 0, even a pattern
// that does not compile: scripts written for the tool rely on these statuses.
constexpr int kExitOk = 0;
char version_text[] = "PelkVersion 1.0";

void usage(const char* program) {
  std::fprintf(stderr, "Usage: %s filename regex\n\n", program);
  std::fputs(
      "This program uses the same PCRE library, that Ostrelvane uses, and will "
      "allow you to test regular expressions against logfiles\n",
      stderr);
}

// Whether path names a regular file, following symbolic links, that the
// report cannot feed; if not, says why on standard error.
bool target_is_usable(const char* path) {
  struct stat statbuf;
  if (stat(path, &statbuf) < 0) {
    std::fprintf(stderr, "failed to stat %s, %d\n", path, errno);
    return false;
  }
  if (!S_ISREG(statbuf.st_mode)) {
    std::fprintf(stderr, "%s is not a regular file\n", path);
    return false;
  }
  // Appending the report to the file it scans would never end.
  struct stat output;
  if (fstat(STDOUT_FILENO, &output) == 0 && output.st_dev == statbuf.st_dev &&
      output.st_ino == statbuf.st_ino && statbuf.st_size > 0) {
    std::fprintf(stderr, "%s is also the output\n", path);
    return false;
  }
  return true;
}

}  // namespace

// Nothing in the program reads it: it is there for whoever inspects the
// binary, so the optimiser must keep it.
[[gnu::used]] char* versionStr = version_text;

int main(int argc, char** argv) {
  if (argc != 3) {
    // With no argument vector, or an empty name, the kernel leaves nothing
    // useful to show.
    const bool named = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0';
    usage(named ? argv[0] : "logregex");
    return kExitOk;
  }
  if (!target_is_usable(argv[1])) return kExitFailure;
  return scan_file(argv[1], argv[2]) == kScanOutputFailed ? kExitFailure
                                                          : kExitOk;
}
