#include "chunk_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr std::size_t kBlockBytes = std::size_t{128} << 10;

}  // namespace

ChunkReader::ChunkReader(int fd) : fd_(fd), block_(new char[kBlockBytes]) {}

ChunkReader::~ChunkReader() { close(fd_); }

bool ChunkReader::next(Chunk& chunk) {
  for (;;) {
    const char* start = block_.get() + begin_;
    const std::size_t available = end_ - begin_;
    const std::size_t window = std::min(available, kMaxChunkBytes);
    std::size_t size = 0;
    if (const void* newline = std::memchr(start, '\n', window)) {
      size = static_cast<const char*>(newline) - start + 1;
    } else if (available >= kMaxChunkBytes || (at_eof_ && available > 0)) {
      size = window;
    } else if (at_eof_ || !refill()) {
      return false;
    }
    if (size > 0) {
      chunk = {start, size};
      begin_ += size;
      return true;
    }
  }
}

// Keeps the unfinished chunk and appends the next block of the file to it.
bool ChunkReader::refill() {
  const std::size_t kept = end_ - begin_;
  std::memmove(block_.get(), block_.get() + begin_, kept);
  begin_ = 0;
  end_ = kept;
  ssize_t got;
  do {
    got = read(fd_, block_.get() + end_, kBlockBytes - end_);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    error_ = errno;
    return false;
  }
  if (got == 0) at_eof_ = true;
  end_ += std::size_t(got);
  return true;
}
