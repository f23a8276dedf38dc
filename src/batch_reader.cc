#include "batch_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr std::size_t kFirstReadOn = 4096;

// Reads from fd at offset until size bytes are in, the file ends or a read
// fails, and returns how many bytes were read; error is set to the failed
// read's errno.
std::size_t pread_fully(int fd, char* data, std::size_t size,
                        std::uint64_t offset, int& error) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = pread(fd, data + got, size - got, off_t(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    got += std::size_t(n);
  }
  return got;
}

void start(Batch& batch) {
  batch.report.clear();
  batch.chunks = 0;
  batch.matches = 0;
  batch.done = false;
  batch.ends_file = false;
  batch.line_goes_on = false;
  batch.cut_off.store(false, std::memory_order_relaxed);
  batch.checked = false;
  batch.first = 0;
}

}  // namespace

BatchReader::BatchReader(int fd) : fd_(fd) {
  struct stat statbuf;
  by_ranges_ = fstat(fd, &statbuf) == 0 && S_ISREG(statbuf.st_mode) &&
               statbuf.st_size > 0;
}

bool BatchReader::fill(Batch& batch) {
  start(batch);
  return by_ranges_ ? fill_range(batch) : fill_in_order(batch);
}

bool BatchReader::fill_in_order(Batch& batch) {
  std::lock_guard<std::mutex> lock(mutex_);
  char* data = batch.data.get();
  while (!done_) {
    std::memcpy(data, tail_, tail_size_);
    const std::size_t wanted = batch.capacity - tail_size_;
    const std::size_t got = read_fully(fd_, data + tail_size_, wanted, error_);
    const std::size_t size = tail_size_ + got;
    const bool at_eof = error_ == 0 && got < wanted;
    // Bytes read before a failed read count as far as they make chunks.
    batch.first = 0;
    batch.size = at_eof ? size : whole_chunks_size(data, size);
    tail_size_ = size - batch.size;
    std::memcpy(tail_, data + batch.size, tail_size_);
    done_ = at_eof || error_ != 0;
    if (batch.size == 0) continue;
    batch.ends_file = done_;
    batch.starts_at = offset_;
    batch.read_end = batch.covered_end = offset_ += batch.size;
    batch.number = next_number_++;
    return true;
  }
  return false;
}

bool BatchReader::fill_range(Batch& batch) {
  // The byte before the range, then the range.
  const std::size_t range = batch.capacity - 1;
  std::uint64_t begin = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (done_) return false;
    begin = offset_;
    offset_ += range;
    batch.number = next_number_++;
  }
  char* data = batch.data.get();
  int error = 0;
  std::size_t got = 0;
  if (begin == 0) {
    data[0] = '\n';
    got = 1 + pread_fully(fd_, data + 1, range, 0, error);
  } else {
    got = pread_fully(fd_, data, range + 1, begin - 1, error);
  }
  const bool at_eof = error == 0 && got < range + 1;
  batch.read_end = begin + (got > 0 ? got - 1 : 0);
  if (at_eof || error != 0) note_end(batch, error);
  // The lines that start in the range: after its first newline, or from its
  // start when the byte before it ends a line.
  const char* first =
      got == 0 ? nullptr
      : data[0] == '\n'
          ? data
          : static_cast<const char*>(std::memchr(data, '\n', got));
  if (first == nullptr || std::size_t(first - data) + 1 >= got) {
    batch.starts_at = Batch::kNoLine;
    batch.size = 0;
    return true;
  }
  const std::size_t skip = std::size_t(first - data) + 1;
  const std::size_t size = got - skip;
  batch.first = skip;
  batch.starts_at = begin - 1 + skip;
  batch.size = at_eof ? size : whole_chunks_size(data + skip, size);
  batch.covered_end = batch.starts_at + batch.size;
  batch.continue_at = batch.read_end;
  batch.line_goes_on = error == 0 && !at_eof && data[got - 1] != '\n';
  return true;
}

bool BatchReader::continue_line(Batch& batch) {
  if (!batch.line_goes_on) return false;
  char* data = batch.data.get();
  // What is left of the line after the whole chunks matched so far.
  const std::size_t kept = std::size_t(batch.continue_at - batch.covered_end);
  std::memmove(data, data + batch.first + batch.size, kept);
  batch.first = 0;
  int error = 0;
  // Most lines end within a few bytes of the range: the first read on takes
  // a page, so that reading by ranges copies little more than the file.
  const std::size_t room = batch.capacity - kept;
  const bool first = batch.continue_at == batch.read_end;
  const std::size_t wanted = first ? std::min(room, kFirstReadOn) : room;
  const std::size_t got =
      pread_fully(fd_, data + kept, wanted, batch.continue_at, error);
  const bool at_eof = error == 0 && got < wanted;
  batch.continue_at += got;
  const std::size_t size = kept + got;
  const char* newline =
      static_cast<const char*>(std::memchr(data + kept, '\n', got));
  if (newline != nullptr) {
    // What lies after the newline, and where the read ended, are the next
    // batches' to find.
    batch.size = std::size_t(newline - data) + 1;
    batch.line_goes_on = false;
  } else {
    if (at_eof || error != 0) note_end(batch, error);
    batch.size = at_eof ? size : whole_chunks_size(data, size);
    batch.line_goes_on = error == 0 && !at_eof;
  }
  batch.covered_end += batch.size;
  return batch.size > 0;
}

// A read found the end of the file, or failed: no more ranges are taken, and
// the report ends with this batch.
void BatchReader::note_end(Batch& batch, int error) {
  std::lock_guard<std::mutex> lock(mutex_);
  done_ = true;
  batch.ends_file = true;
  if (error_ == 0) error_ = error;
}
