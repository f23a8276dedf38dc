#include "report_writer.h"

#include <unistd.h>

#include <cerrno>

namespace {

// "00" to "99", so that a number is written two digits at a time, with half
// as many divisions.
struct DigitPairs {
  char text[200];
  constexpr DigitPairs() : text() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = char('0' + i / 10);
      text[2 * i + 1] = char('0' + i % 10);
    }
  }
};
constexpr DigitPairs kDigitPairs;

}  // namespace

ReportWriter::ReportWriter(int fd, std::size_t capacity)
    : fd_(fd),
      interactive_(isatty(fd) == 1),
      capacity_(capacity),
      buffer_(new char[capacity]) {}

char* format_decimal(std::int64_t n, char* end) {
  char* first = end;
  // Work in unsigned so that the most negative value has a magnitude.
  std::uint64_t magnitude = n < 0 ? 0 - std::uint64_t(n) : std::uint64_t(n);
  while (magnitude >= 100) {
    first -= 2;
    std::memcpy(first, kDigitPairs.text + 2 * (magnitude % 100), 2);
    magnitude /= 100;
  }
  if (magnitude >= 10) {
    first -= 2;
    std::memcpy(first, kDigitPairs.text + 2 * magnitude, 2);
  } else {
    *--first = char('0' + magnitude);
  }
  if (n < 0) *--first = '-';
  return first;
}

void ReportWriter::write_put() {
  write_all(buffer_.get() + written_, used_ - written_);
  used_ = written_ = 0;
  ended_.store(0, std::memory_order_relaxed);
}

void ReportWriter::put_large(std::string_view text) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  write_put();
  if (text.size() > capacity_) {
    write_all(text.data(), text.size());
    return;
  }
  std::memcpy(buffer_.get(), text.data(), text.size());
  used_ = text.size();
}

void ReportWriter::flush_ended() {
  std::lock_guard<std::mutex> lock(write_mutex_);
  const std::size_t ended = ended_.load(std::memory_order_acquire);
  if (ended <= written_) return;
  write_all(buffer_.get() + written_, ended - written_);
  written_ = ended;
}

bool ReportWriter::flush() {
  std::lock_guard<std::mutex> lock(write_mutex_);
  write_put();
  return !failed();
}

void ReportWriter::write_all(const char* data, std::size_t size) {
  while (size > 0 && !failed()) {
    const ssize_t wrote = write(fd_, data, size);
    if (wrote < 0) {
      if (errno != EINTR) error_.store(errno, std::memory_order_relaxed);
      continue;
    }
    // Nothing written and no error would loop for ever; a full device is the
    // likely cause, and what coreutils' full_write says too.
    if (wrote == 0) {
      error_.store(ENOSPC, std::memory_order_relaxed);
      break;
    }
    data += wrote;
    size -= std::size_t(wrote);
  }
}
