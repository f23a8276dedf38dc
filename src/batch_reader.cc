#include "batch_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "file_times.h"

BatchReader::BatchReader(int fd, bool by_ranges, ReadAt read_at)
    : fd_(fd), read_at_(std::move(read_at)) {
  regular_ = fstat(fd, &at_open_) == 0 && S_ISREG(at_open_.st_mode) &&
             at_open_.st_size > 0;
  in_order_ = !regular_ || !by_ranges || !writes_show_from_now(fd, at_open_);
}

bool BatchReader::fill(Batch& batch) {
  batch.read = Batch::Read();
  std::unique_lock<std::mutex> lock(mutex_);
  if (done_) return false;
  const std::size_t bytes =
      std::min(batch.capacity, batch_bytes_.load(std::memory_order_relaxed));
  if (in_order_) return fill_in_order(batch, bytes);
  // The byte before the range, then the range.
  const std::uint64_t begin = offset_;
  offset_ += bytes - 1;
  batch.read.number = next_number_++;
  lock.unlock();
  fill_range(batch, begin, bytes - 1);
  return true;
}

void BatchReader::fit_to_report(std::uint64_t bytes, std::size_t report_bytes) {
  if (bytes == 0) return;
  const std::uint64_t fit =
      bytes * (kMaxHeldReport / 2) / std::max<std::size_t>(report_bytes, 1);
  batch_bytes_.store(
      std::size_t(std::min<std::uint64_t>(
          std::max<std::uint64_t>(fit, kMinBatchBytes), SIZE_MAX)),
      std::memory_order_relaxed);
}

std::uint64_t BatchReader::read_in_order_from(std::uint64_t offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  in_order_ = true;
  offset_ = offset;
  tail_size_ = 0;
  done_ = false;
  return next_number_;
}

// Reads until size bytes are in, the file ends or a read fails; returns how
// many bytes were read, and sets error to the failed read's errno. A file
// read by ranges is read at offset; anything else where it stands.
std::size_t BatchReader::read_fully(char* data, std::size_t size,
                                    std::uint64_t offset, int& error) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n =
        regular_ ? read_at_(fd_, data + got, size - got, off_t(offset + got))
                 : read(fd_, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    got += std::size_t(n);
  }
  return got;
}

// A truncation sets the size before it zeroes the pages it cuts, so a read
// racing it may return zeros that no version of the file held: by the time
// the read returns, they lie past the size, and are taken as its end.
std::size_t BatchReader::within_size(Batch& batch, std::uint64_t offset,
                                     std::size_t got) const {
  struct stat now;
  if (fstat(fd_, &now) != 0) {
    batch.read.changed = true;
    return got;
  }
  batch.read.changed = size_or_times_differ(now, at_open_);
  const std::uint64_t size = std::uint64_t(now.st_size);
  if (size >= offset + got) return got;
  return size > offset ? std::size_t(size - offset) : 0;
}

// Under the lock, so the reads come one after the other in file order.
bool BatchReader::fill_in_order(Batch& batch, std::size_t bytes) {
  char* data = batch.data.get();
  while (!done_) {
    std::memcpy(data, tail_, tail_size_);
    const std::size_t wanted = bytes - tail_size_;
    int error = 0;
    std::size_t got =
        read_fully(data + tail_size_, wanted, offset_ + tail_size_, error);
    if (regular_ && got > 0)
      got = within_size(batch, offset_ + tail_size_, got);
    const std::size_t size = tail_size_ + got;
    const bool at_eof = error == 0 && got < wanted;
    // Bytes read before a failed read count as far as they make chunks.
    batch.read.first = 0;
    batch.read.size = at_eof ? size : whole_chunks_size(data, size);
    tail_size_ = size - batch.read.size;
    std::memcpy(tail_, data + batch.read.size, tail_size_);
    done_ = at_eof || error != 0;
    // A failed read ends the report even where it adds no chunk.
    if (batch.read.size == 0 && error == 0) continue;
    batch.read.in_order = true;
    batch.read.ends_file = done_;
    batch.read.read_error = error;
    batch.read.starts_at = offset_;
    batch.read.read_end = batch.read.covered_end = offset_ += batch.read.size;
    batch.read.number = next_number_++;
    return true;
  }
  return false;
}

void BatchReader::fill_range(Batch& batch, std::uint64_t begin,
                             std::size_t range) {
  char* data = batch.data.get();
  int error = 0;
  std::size_t got = 0;
  if (begin == 0) {
    data[0] = '\n';
    got = 1 + within_size(batch, 0, read_fully(data + 1, range, 0, error));
  } else {
    got = within_size(batch, begin - 1,
                      read_fully(data, range + 1, begin - 1, error));
  }
  const bool at_eof = error == 0 && got < range + 1;
  batch.read.read_end = begin + (got > 0 ? got - 1 : 0);
  if (at_eof || error != 0) note_end(batch, error);
  // The lines that start in the range: after its first newline, or from its
  // start when the byte before it ends a line.
  const char* first =
      got == 0 ? nullptr
      : data[0] == '\n'
          ? data
          : static_cast<const char*>(std::memchr(data, '\n', got));
  if (first == nullptr || std::size_t(first - data) + 1 >= got) {
    batch.read.starts_at = Batch::kNoLine;
    batch.read.size = 0;
    return;
  }
  const std::size_t skip = std::size_t(first - data) + 1;
  const std::size_t size = got - skip;
  batch.read.first = skip;
  batch.read.starts_at = begin - 1 + skip;
  batch.read.size = at_eof ? size : whole_chunks_size(data + skip, size);
  batch.read.covered_end = batch.read.starts_at + batch.read.size;
  batch.read.continue_at = batch.read.read_end;
  batch.read.line_goes_on = error == 0 && !at_eof && data[got - 1] != '\n';
}

bool BatchReader::continue_line(Batch& batch) {
  if (!batch.read.line_goes_on) return false;
  char* data = batch.data.get();
  // What is left of the line after the whole chunks matched so far.
  std::size_t from = batch.read.first + batch.read.size;
  const std::size_t kept =
      std::size_t(batch.read.continue_at - batch.read.covered_end);
  // Most lines end within a few bytes of the range: the first read on takes
  // a page, so that reading by ranges copies little more than the file, and
  // takes it into the room after the range, so that the chunks before stay
  // where they are.
  std::size_t wanted = Batch::kLineRoom;
  if (moves_bytes(batch)) {
    std::memmove(data, data + from, kept);
    from = 0;
    wanted = batch.capacity - kept;
  }
  int error = 0;
  const std::size_t got = within_size(
      batch, batch.read.continue_at,
      read_fully(data + from + kept, wanted, batch.read.continue_at, error));
  const bool at_eof = error == 0 && got < wanted;
  batch.read.continue_at += got;
  batch.read.first = from;
  data += from;
  const std::size_t size = kept + got;
  const char* newline =
      static_cast<const char*>(std::memchr(data + kept, '\n', got));
  if (newline != nullptr) {
    // What lies after the newline, and where the read ended, are the next
    // batches' to find.
    batch.read.size = std::size_t(newline - data) + 1;
    batch.read.line_goes_on = false;
  } else {
    if (at_eof || error != 0) note_end(batch, error);
    batch.read.size = at_eof ? size : whole_chunks_size(data, size);
    batch.read.line_goes_on = error == 0 && !at_eof;
  }
  batch.read.covered_end += batch.read.size;
  return batch.read.size > 0;
}

// A read found the end of the file, or failed: no more ranges are taken, and
// the batch ends the report if it is written. Once the file is read in order
// again, the ranges still being read report nothing, and have no say.
void BatchReader::note_end(Batch& batch, int error) {
  batch.read.ends_file = true;
  batch.read.read_error = error;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!in_order_) done_ = true;
}
