#ifndef LOGREGEX_REPORT_WRITER_H_
#define LOGREGEX_REPORT_WRITER_H_

#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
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

// Writes the report to a file descriptor through one large buffer. One
// thread at a time puts text (the scan hands that role on with its turn);
// any thread may meanwhile write out the blocks that have ended. On a
// terminal each block is written as soon as it ends. The first failed write
// is remembered and everything after it is dropped.
class ReportWriter {
 public:
  // A buffer of capacity bytes.
  ReportWriter(int fd, std::size_t capacity);
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;

  void put(std::string_view text) {
    if (text.size() > capacity_ - used_) {
      put_large(text);
      return;
    }
    std::memcpy(buffer_.get() + used_, text.data(), text.size());
    used_ += text.size();
  }

  void put_number(std::int64_t n) {
    // Most numbers in a report are single digits (counts, group numbers),
    // which need no conversion.
    if (n >= 0 && n < 10 && used_ < capacity_) {
      buffer_[used_++] = char('0' + n);
      return;
    }
    put_decimal(*this, n);
  }

  void put_line(std::int64_t line) { put_number(line); }

  void end_block() {
    if (interactive_) {
      flush();
    } else {
      ended_.store(used_, std::memory_order_release);
    }
  }

  // Writes the blocks that have ended and are not written yet. Any thread
  // may call it while another puts text.
  void flush_ended();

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
  const std::size_t capacity_;
  const std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;  // the putting thread's
  // The end of the last block that ended: written to ended_ by the putting
  // thread, and reset only with write_mutex_ held.
  std::atomic<std::size_t> ended_{0};
  std::mutex write_mutex_;
  std::size_t written_ = 0;  // with write_mutex_ held
  std::atomic<int> error_{0};
};

#endif  // LOGREGEX_REPORT_WRITER_H_
