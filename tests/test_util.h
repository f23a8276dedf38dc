#ifndef LOGREGEX_TEST_UTIL_H_
#define LOGREGEX_TEST_UTIL_H_

#include <string>
#include <string_view>

// Sanitizers reserve more address space than any limit a test would set.
const bool kSanitized = std::string_view(LOGREGEX_SANITIZER) != "OFF";

// A fresh folder that is removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const {
    return path_ + "/" + name;
  }
  void write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

std::string read_file(const std::string& path);

// Dates the file at path an hour back, with a part below the second, as a
// log written a while ago on a local file system: the tool may read it by
// ranges.
void date_back(const std::string& path);

// Whether a log dated back in dir is read by ranges: only where the build
// can tell which file system holds it, and that one stamps every write.
bool reads_by_ranges(const TempDir& dir);

// A pseudo-terminal that passes bytes as they are, as a user's terminal
// shows them: what is written to writer() can be read from reader().
class RawTerminal {
 public:
  RawTerminal();
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  bool opened() const { return reader_ >= 0; }
  int reader() const { return reader_; }
  int writer() const { return writer_; }
  // Once a child process has the writing end, so that reads see its end.
  void close_writer();

 private:
  int reader_ = -1;
  int writer_ = -1;
};

// What can be read from fd right now, without waiting for more.
std::string readable_now(int fd);

// Log lines of the kinds users scan, with CRLF endings, NUL bytes, lines
// longer than one chunk and a last line without a newline.
std::string mixed_log();

// About 1 MiB of lines of every length near a chunk boundary, with NUL bytes
// and CRLF endings, so that chunks also straddle the reader's blocks.
std::string boundary_log(bool final_newline);

// The tool's report of scanning log with re on matchers threads, through
// the files "log" and "out" in dir.
std::string tool_report(const TempDir& dir, const std::string& log,
                        const std::string& re, int matchers);

// A group nested depth times whose first branch matches: on a run of a's,
// each character takes depth + 1 levels of the classic library's recursion.
std::string nested_group(int depth);

#endif  // LOGREGEX_TEST_UTIL_H_
