#ifndef LOGREGEX_REPORT_WRITER_H_
#define LOGREGEX_REPORT_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>

// Room for any std::int64_t in decimal, its sign included.
constexpr std::size_t kMaxDecimalDigits = 20;

// Writes n in decimal so that it ends just before end; returns its start.
char* format_decimal(std::int64_t n, char* end);

// Writes the report to a file descriptor through one large buffer. On a
// terminal each block is shown as soon as it is complete; elsewhere no block
// waits longer than kFlushDelayMs once the scan asks (flush_if_due). The first
// failed write is remembered and everything after it is dropped.
class ReportWriter {
 public:
  static constexpr long kFlushDelayMs = 200;

  explicit ReportWriter(int fd);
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
    // Most numbers in a report are single digits (counts, group numbers):
    // about 5% faster on the benchmark's empty-pattern row.
    if (n >= 0 && n < 10 && used_ < capacity_) {
      buffer_[used_++] = char('0' + n);
      return;
    }
    char digits[kMaxDecimalDigits];
    char* end = digits + sizeof digits;
    const char* first = format_decimal(n, end);
    put(std::string_view(first, std::size_t(end - first)));
  }

  // A line number: written as it comes, unlike in a parallel scan's batches.
  void put_line(std::int64_t line) { put_number(line); }

  void end_block() {
    if (interactive_) {
      flush();
    } else if (pending_since_ == 0) {
      pending_since_ = now_ms();
    }
  }

  // Writes what a block left in the buffer once it has waited long enough.
  void flush_if_due() {
    if (pending_since_ != 0 && now_ms() - pending_since_ >= kFlushDelayMs) {
      flush();
    }
  }

  // Returns false when any write so far has failed.
  bool flush();

  bool failed() const { return error_ != 0; }
  // The errno of the first failed write, or 0.
  int error() const { return error_; }

 private:
  static long now_ms() {
    timespec now;
    // Coarse is enough for a delay of this size, and cheap enough to ask for
    // after every chunk.
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return long(now.tv_sec) * 1000 + now.tv_nsec / 1000000 + 1;
  }

  void put_large(std::string_view text);
  void write_all(const char* data, std::size_t size);

  int fd_;
  bool interactive_;
  std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  long pending_since_ = 0;  // when the oldest block not written ended, or 0
  int error_ = 0;
};

#endif  // LOGREGEX_REPORT_WRITER_H_
