/*
 * Serves a file's chunks out of one buffer, where begin_ to end_ marks the bytes read but not yet
 * handed out. next() looks for a chunk's end in that stretch; when it can't tell yet, refill()
 * moves the stretch to the front and reads more behind it. That move is what invalidates the
 * pointers of earlier chunks.
 */
#include "chunk_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::size_t kBlockBytes = std::size_t{256} << 10;

// The first newline or NUL byte in [data, data + size), or nullptr. NUL bytes
// are rare, so one pass for both usually settles a chunk and its subject.
const char* find_newline_or_nul(const char* data, std::size_t size) {
  const char* const end = data + size;
#if defined(__SSE2__)
  const __m128i newline = _mm_set1_epi8('\n');
  const __m128i nul = _mm_setzero_si128();
  for (; end - data >= 16; data += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    const int hits = _mm_movemask_epi8(_mm_or_si128(
        _mm_cmpeq_epi8(bytes, newline), _mm_cmpeq_epi8(bytes, nul)));
    if (hits != 0) return data + __builtin_ctz(unsigned(hits));
  }
#endif
  for (; data < end; ++data) {
    if (*data == '\n' || *data == '\0') return data;
  }
  return nullptr;
}

}  // namespace

ChunkReader::ChunkReader(int fd) : fd_(fd), block_(new char[kBlockBytes]) {}

ChunkReader::~ChunkReader() { close(fd_); }

bool ChunkReader::next(Chunk& chunk) {
  for (;;) {
    const char* start = block_.get() + begin_;
    const std::size_t available = end_ - begin_;
    // A line of 4094 bytes and a newline thus gives a full chunk, then one of the newline alone.
    const std::size_t window = std::min(available, kMaxChunkBytes);
    const char* hit = find_newline_or_nul(start, window);
    std::size_t subject = window;
    // A NUL ends the subject but not the chunk: "ab", NUL, "c", newline gives subject 2 and size
    // 5.
    if (hit != nullptr && *hit == '\0') {
      subject = std::size_t(hit - start);
      hit = static_cast<const char*>(std::memchr(hit, '\n', window - subject));
    }
    // Stays 0 after a successful refill, so that the loop starts over with a fresh start and
    // window.
    std::size_t size = 0;
    if (hit != nullptr) {
      size = std::size_t(hit - start) + 1;
    } else if (available >= kMaxChunkBytes || (at_eof_ && available > 0)) {
      size = window;
    } else if (at_eof_ || !refill()) {
      return false;
    }
    if (size > 0) {
      // Without a NUL, subject is still the whole window, which may run into later lines; size
      // caps it.
      chunk = {start, size, std::min(subject, size)};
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
  // next() refills only with less than kMaxChunkBytes left, so the read had room and 0 means the
  // end of the file.
  if (got == 0) at_eof_ = true;
  end_ += std::size_t(got);
  return true;
}
