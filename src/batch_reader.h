#ifndef LOGREGEX_BATCH_READER_H_
#define LOGREGEX_BATCH_READER_H_

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "batch.h"
#include "chunks.h"

// Reads a file into batches for any number of matcher threads, one read at a
// time: each thread reads its next batch itself, so that the bytes it matches
// are in its own cache.
class BatchReader {
 public:
  explicit BatchReader(int fd) : fd_(fd) {}

  // Fills batch with the next whole chunks of the file, empties its report
  // and numbers it. Returns false once the file is read or a read failed.
  bool fill(Batch& batch);

  // The errno of the read that failed, or 0; read once every read is done.
  int error() const { return error_; }

 private:
  const int fd_;
  // Batch numbers follow file order only because each is taken under this
  // lock, with the read that fills its batch: taken after, two threads could
  // number their batches the other way round, and the report would come out
  // of order with no data race for a sanitizer to see.
  std::mutex mutex_;
  std::uint64_t next_number_ = 0;
  // The unfinished chunk at the end of a read starts the next batch; it is
  // kept here, never in the batch, which may be written and reused before
  // the next read.
  char tail_[kMaxChunkBytes];
  std::size_t tail_size_ = 0;
  bool done_ = false;
  int error_ = 0;
};

#endif  // LOGREGEX_BATCH_READER_H_
