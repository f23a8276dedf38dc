/*
 * Gives tests a scratch folder, a raw terminal, generated logs and an in-process run of the
 * scanner. tool_report ties these together: it writes a log into the caller's TempDir, hands
 * scan_file a descriptor on a second file there, and returns that file's text. The log builders
 * yield the same bytes on every call, so reports from different settings can be compared. The
 * folder and terminal are released by their destructors, so they must outlive whatever still uses
 * their paths or descriptors.
 */
#include "test_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "file_times.h"
#include "scan.h"

TempDir::TempDir() {
  // mkdtemp replaces the X's in this buffer, so path_ is taken from it only after the call.
  std::string pattern =
      (std::filesystem::temp_directory_path() / "logregex-test-XXXXXX")
          .string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
  // Searchable by an unprivileged run of the tool.
  chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Give back the permissions a test may have taken away, then remove.
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(path_, ignored)) {
    // The iterator enters a folder only when it advances, so permissions restored here let it
    // descend. Links are left out because chmod would follow them and change a target outside the
    // tree.
    if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
      chmod(entry.path().c_str(), 0755);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& content) const {
  std::ofstream file(*this / name, std::ios::binary);
  file << content;
  if (!file.flush()) throw std::runtime_error("cannot write " + name);
}

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

void date_back(const std::string& path) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const timespec an_hour_ago = {now.tv_sec - 3600, 250'000'000};
  const timespec times[2] = {an_hour_ago, an_hour_ago};
  // A failed ASSERT returns from this function only; the caller carries on.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

bool reads_by_ranges(const TempDir& dir) {
  dir.write("probe", "a log\n");
  const std::string path = dir / "probe";
  date_back(path);
  const int fd = open(path.c_str(), O_RDONLY);
  struct stat state;
  const bool ranges =
      fd >= 0 && fstat(fd, &state) == 0 && writes_show_from_now(fd, state);
  if (fd >= 0) close(fd);
  return ranges;
}

RawTerminal::RawTerminal() {
  if (openpty(&reader_, &writer_, nullptr, nullptr, nullptr) != 0) {
    reader_ = writer_ = -1;
    return;
  }
  termios raw;
  tcgetattr(writer_, &raw);
  // Without raw mode the terminal would turn each "\n" written into "\r\n", and reports would not
  // compare equal.
  cfmakeraw(&raw);
  tcsetattr(writer_, TCSANOW, &raw);
}

RawTerminal::~RawTerminal() {
  close_writer();
  if (reader_ >= 0) close(reader_);
}

void RawTerminal::close_writer() {
  if (writer_ >= 0) close(writer_);
  // Marks it closed, so the destructor does not close the number again after it may have been
  // reused.
  writer_ = -1;
}

std::string readable_now(int fd) {
  std::string text;
  pollfd ready{fd, POLLIN, 0};
  char buffer[4096];
  // Polling before each read with a zero timeout keeps read from blocking once the pending bytes
  // are taken.
  while (poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN)) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, std::size_t(got));
  }
  return text;
}

std::string tool_report(const TempDir& dir, const std::string& log,
                        const std::string& re, int matchers) {
  dir.write("log", log);
  ScanSettings settings;
  settings.matchers = matchers;
  settings.skip_from_bytes = 0;
  settings.out_fd =
      open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int result = scan_file((dir / "log").c_str(), re.c_str(), settings);
  close(settings.out_fd);
  EXPECT_EQ(result, kScanOk) << re;
  return read_file(dir / "out");
}

std::string mixed_log() {
  // The NUL entry passes its length, 26, since the literal would otherwise end at the NUL. 4093
  // a's and a newline fill one 4094-byte fgets read of the stdio scanner; 4094 b's push the
  // newline into a second.
  const std::vector<std::string> lines = {
      "Dec 16 08:00:01 host-4 sshd[2879]: Accepted publickey for bob from "
      "10.254.243.41 port 41468 ssh2",
      "10.128.31.155 - - [16/Dec/2026:08:00:01 +0000] \"GET "
      "/api/v1/orders/60783 "
      "HTTP/1.1\" 500 40527 \"-\" \"curl/8.9\"",
      "ts=2026-12-16T08:00:02Z level=warn msg=\"request done\" "
      "duration_ms=2572 "
      "user=alice status=503",
      "    at com.example.service.CacheLoader.process(CacheLoader.java:284)",
      "2026-12-16 08:00:03 ERROR disk full on /var (code 28)",
      "2026-12-16 08:00:04 ERROR timeout (code 504) user=carol\r",
      std::string("key=value\0hidden=after-nul", 26),
      "",
      "user=" + std::string(5000, 'x') + " status=200",
      std::string(4093, 'a'),
      std::string(4094, 'b'),
      "   ",
  };
  std::string log;
  for (int round = 0; round < 3; ++round) {
    for (const std::string& line : lines) log += line + "\n";
  }
  return log + "last line without newline user=dave";
}

std::string boundary_log(bool final_newline) {
  const std::size_t lengths[] = {0,    1,    80,   4092, 4093, 4094,
                                 4095, 4096, 8187, 8188, 8189, 12000};
  // The fixed seed makes the log repeatable.
  std::mt19937 random(7);
  std::string log;
  while (log.size() < (std::size_t{1} << 20)) {
    const std::size_t length = lengths[random() % std::size(lengths)];
    std::string line;
    while (line.size() < length) line += "key=42 ab ";
    // Cuts the 10-byte repeats to size: 4092 takes 410 of them, 4100 bytes, less 8.
    line.resize(length);
    if (length > 2 && random() % 5 == 0) line[random() % length] = '\0';
    if (length > 0 && random() % 7 == 0) line.back() = '\r';
    log += line + "\n";
  }
  if (!final_newline) log += "tail without newline";
  return log;
}

std::string nested_group(int depth) {
  std::string pattern = "a";
  // Each turn wraps the last, so depth 2 gives "(?:(?:a|x)|x)*$" and depth 0 gives "a*$".
  for (int i = 0; i < depth; ++i) pattern = "(?:" + pattern + "|x)";
  return pattern + "*$";
}
