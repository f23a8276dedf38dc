#include "batch_reader.h"

#include <cstring>

bool BatchReader::fill(Batch& batch) {
  batch.report.clear();
  batch.chunks = 0;
  batch.matches = 0;
  batch.done = false;
  std::lock_guard<std::mutex> lock(mutex_);
  char* data = batch.data.get();
  while (!done_) {
    std::memcpy(data, tail_, tail_size_);
    const std::size_t wanted = batch.capacity - tail_size_;
    const std::size_t got = read_fully(fd_, data + tail_size_, wanted, error_);
    const std::size_t size = tail_size_ + got;
    const bool at_eof = error_ == 0 && got < wanted;
    // Bytes read before a failed read count as far as they make chunks.
    batch.size = at_eof ? size : whole_chunks_size(data, size);
    tail_size_ = size - batch.size;
    std::memcpy(tail_, data + batch.size, tail_size_);
    done_ = at_eof || error_ != 0;
    if (batch.size == 0) continue;
    batch.number = next_number_++;
    return true;
  }
  return false;
}
