#ifndef LOGREGEX_REPORT_WRITER_H_
#define LOGREGEX_REPORT_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

// Writes the report to a file descriptor through one large buffer. On a
// terminal each block is shown as soon as it is complete. The first failed
// write is remembered and everything after it is dropped.
class ReportWriter {
 public:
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
    // Most numbers in a report are single digits: counts, group numbers.
    if (n >= 0 && n < 10 && used_ < capacity_) {
      buffer_[used_++] = char('0' + n);
      return;
    }
    put_long_number(n);
  }

  void end_block() {
    if (interactive_) flush();
  }

  // Returns false when any write so far has failed.
  bool flush();

  bool failed() const { return error_ != 0; }
  // The errno of the first failed write, or 0.
  int error() const { return error_; }

 private:
  void put_long_number(std::int64_t n);
  void put_large(std::string_view text);
  void write_all(const char* data, std::size_t size);

  int fd_;
  bool interactive_;
  std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  int error_ = 0;
};

#endif  // LOGREGEX_REPORT_WRITER_H_
