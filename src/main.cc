#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "scan.h"

namespace {

constexpr int kExitOk = 0;
// What the shell sees of exit(-1).
constexpr int kExitFailure = 255;

char version_text[] = "PelkVersion 1.0";

[[noreturn]] void usage(const char* program) {
  std::fprintf(stderr, "Usage: %s filename regex\n\n", program);
  std::fputs(
      "This program uses the same PCRE library, that Ostrelvane uses, and will "
      "allow you to test regular expressions against logfiles\n",
      stderr);
  std::exit(kExitOk);
}

// Ends the process unless path names a regular file, following symbolic links.
void check_target(const char* path) {
  struct stat statbuf;
  if (stat(path, &statbuf) < 0) {
    std::fprintf(stderr, "failed to stat %s, %d\n", path, errno);
    std::exit(kExitFailure);
  }
  if (!S_ISREG(statbuf.st_mode)) {
    std::fprintf(stderr, "%s is not a regular file\n", path);
    std::exit(kExitFailure);
  }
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
  }
  check_target(argv[1]);
  if (scan_file(argv[1], argv[2]) == kScanOutputFailed) return kExitFailure;
  return kExitOk;
}
