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
// own memory and go out through write_now, one thread at a time (the
// orderer's out_mutex_); the summary is put through the writer's own small
// buffer once they are written. The first failed write is remembered and
// everything after it is dropped.
class ReportWriter {
 public:
  explicit ReportWriter(int fd);
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;

  void put(std::string_view text) {
    for (;;) {
      const std::size_t piece = std::min(text.size(), sizeof buffer_ - used_);
      std::memcpy(buffer_ + used_, text.data(), piece);
      used_ += piece;
      text.remove_prefix(piece);
      if (text.empty()) return;
      write_put();
    }
  }

  void put_number(std::int64_t n) { put_decimal(*this, n); }

  // Writes the pieces, which it uses up.
  void write_now(iovec* pieces, int count) { write_all(pieces, count); }

  // Writes everything put so far; returns false when any write so far has
  // failed.
  bool flush() {
    write_put();
    return !failed();
  }

  bool interactive() const { return interactive_; }
  bool failed() const { return error() != 0; }
  // The errno of the first failed write, or 0.
  int error() const { return error_.load(std::memory_order_relaxed); }

 private:
  // Writes what is in the buffer and empties it.
  void write_put();
  void write_all(iovec* pieces, int count);

  const int fd_;
  const bool interactive_;
  // Room for the summary, which is all that is put here.
  char buffer_[256];
  std::size_t used_ = 0;
  std::atomic<int> error_{0};
};

#endif  // LOGREGEX_REPORT_WRITER_H_
