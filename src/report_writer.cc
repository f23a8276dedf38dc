#include "report_writer.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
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

ReportWriter::ReportWriter(int fd) : fd_(fd), interactive_(isatty(fd) == 1) {}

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

void ReportWriter::write_pieces(const iovec* pieces, int count) {
  for (int at = 0; at < count; at += kGathered) {
    gathered_ = std::min(kGathered, count - at);
    std::copy(pieces + at, pieces + at + gathered_, gathered_pieces_);
    write_gathered();
  }
}

void ReportWriter::write_all(iovec* pieces, int count) {
  while (count > 0 && !failed()) {
    if (pieces->iov_len == 0) {
      ++pieces;
      --count;
      continue;
    }
    const ssize_t wrote = writev(fd_, pieces, count);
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
    for (std::size_t left = std::size_t(wrote); left > 0;) {
      const std::size_t taken = std::min(left, pieces->iov_len);
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + taken;
      pieces->iov_len -= taken;
      left -= taken;
      if (pieces->iov_len == 0) {
        ++pieces;
        --count;
      }
    }
  }
}
