#ifndef LOGREGEX_REPORT_WRITER_H_
#define LOGREGEX_REPORT_WRITER_H_

#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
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
// own memory and go out through write_now, one thread at a time; the summary
// is put through the writer's own small buffer. The first failed write is
// remembered and everything after it is dropped.
class ReportWriter {
 public:
  explicit ReportWriter(int fd);
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;

  void put(std::string_view text) {
    if (text.size() > sizeof buffer_ - used_) {
      put_large(text);
      return;
    }
    std::memcpy(buffer_ + used_, text.data(), text.size());
    used_ += text.size();
  }

  void put_number(std::int64_t n) { put_decimal(*this, n); }

  // Writes everything put so far, then the pieces, which it uses up; any
  // thread may call it, one at a time, while none puts text.
  void write_now(iovec* pieces, int count);

  // Writes everything put so far; returns false when any write so far has
  // failed. Only the thread that puts text calls it.
  bool flush();

  bool interactive() const { return interactive_; }
  bool failed() const { return error() != 0; }
  // The errno of the first failed write, or 0.
  int error() const { return error_.load(std::memory_order_relaxed); }

 private:
  // Writes what is in the buffer and empties it; write_mutex_ is held.
  void write_put();
  void put_large(std::string_view text);
  void write_all(const char* data, std::size_t size);
  void write_all(iovec* pieces, int count);

  const int fd_;
  const bool interactive_;
  // Room for the summary, which is all that is put here.
  char buffer_[256];
  std::size_t used_ = 0;  // the putting thread's
  std::mutex write_mutex_;
  std::atomic<int> error_{0};
};

#endif  // LOGREGEX_REPORT_WRITER_H_
