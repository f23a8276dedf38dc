#ifndef LOGREGEX_REPORT_WRITER_H_
#define LOGREGEX_REPORT_WRITER_H_

#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// Room for any std::int64_t in decimal, its sign included.
constexpr std::size_t kMaxDecimalDigits = 20;

// Writes n in decimal so that it ends just before end; returns its start.
char* format_decimal(std::int64_t n, char* end);

// Puts n in decimal to any out with put(text).
template <typename Out>
void put_decimal(Out& out, std::int64_t n) {
  char digits[kMaxDecimalDigits];
  char* end = digits + sizeof digits;
  const char* first = format_decimal(n, end);
  out.put(std::string_view(first, std::size_t(end - first)));
}

// Writes the report to a file descriptor. The blocks lie in their batches'
// own memory and go out through gather and write_gathered, one thread at a
// time (the orderer's out_mutex_); the summary is put through the writer's own
// small buffer once they are written. The first failed write is remembered and
// everything after it is dropped.
class ReportWriter {
 public:
  explicit ReportWriter(int fd);
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;

  // Pieces of the report to write after those gathered before, in one
  // writev with them by write_gathered(): so that the small reports of
  // several batches take one system call. They must stay where they are
  // until then.
  void gather(const iovec* pieces, int count) {
    if (count > kGathered - gathered_) write_gathered();
    if (count > kGathered) {
      write_pieces(pieces, count);
      return;
    }
    std::copy(pieces, pieces + count, gathered_pieces_ + gathered_);
    gathered_ += count;
  }
  void write_gathered() {
    write_all(gathered_pieces_, gathered_);
    gathered_ = 0;
  }

  bool interactive() const { return interactive_; }
  bool failed() const { return error() != 0; }
  // The errno of the first failed write, or 0.
  int error() const { return error_.load(std::memory_order_relaxed); }

 private:
  void write_all(iovec* pieces, int count);
  void write_pieces(const iovec* pieces, int count);

  const int fd_;
  const bool interactive_;
  std::atomic<int> error_{0};
  static constexpr int kGathered = 64;
  iovec gathered_pieces_[kGathered];
  int gathered_ = 0;
};

#endif  // LOGREGEX_REPORT_WRITER_H_
