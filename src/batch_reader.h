#ifndef LOGREGEX_BATCH_READER_H_
#define LOGREGEX_BATCH_READER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "batch.h"
#include "chunks.h"

// Reads a file into batches for any number of matcher threads: each thread
// reads its next batch itself, so that the bytes it matches are in its own
// cache.
//
// A regular file is read by ranges, each thread with its own pread, so that
// no thread waits for another's copy: a batch reads one range of the file,
// with the byte before it, and reports the lines that start in the range,
// the first of them after the range's first newline unless a line starts
// where the range does. Its last line goes on past the range, and the thread
// reads on (continue_line) to that line's newline. Where the file grows or
// shrinks between those reads, a batch may not follow on from the one before
// it; the orderer finds that at its turn (BatchOrderer::follows_on), and the
// report ends there, as it ends where a read finds the end of the file.
//
// Anything else (a pipe, a file the system shows with no size) is read in
// order, one read at a time, under a lock.
class BatchReader {
 public:
  explicit BatchReader(int fd);

  // Fills batch with whole chunks of the file, empties its report and
  // numbers it. Returns false once the file is read or a read failed.
  bool fill(Batch& batch);

  // When the last line of a batch goes on in the file, refills the batch with
  // the line's next whole chunks, up to its newline, and returns true.
  bool continue_line(Batch& batch);

  // The errno of the read that failed, or 0; read once every read is done.
  int error() const { return error_; }

 private:
  bool fill_in_order(Batch& batch);
  bool fill_range(Batch& batch);
  void note_end(Batch& batch, int error);

  const int fd_;
  bool by_ranges_ = false;
  // Batch numbers follow file order only because each is taken under this
  // lock, with the read or the range that fills its batch: taken after, two
  // threads could number their batches the other way round, and the report
  // would come out of order with no data race for a sanitizer to see.
  std::mutex mutex_;
  std::uint64_t next_number_ = 0;
  // Where the next batch's bytes start in the file.
  std::uint64_t offset_ = 0;
  // In order: the unfinished chunk at the end of a read starts the next
  // batch; it is kept here, never in the batch, which may be written and
  // reused before the next read.
  char tail_[kMaxChunkBytes];
  std::size_t tail_size_ = 0;
  bool done_ = false;
  int error_ = 0;
};

#endif  // LOGREGEX_BATCH_READER_H_
