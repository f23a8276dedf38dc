#ifndef LOGREGEX_BATCH_READER_H_
#define LOGREGEX_BATCH_READER_H_

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "batch.h"
#include "chunks.h"
#include "memory_budget.h"

// The fewest bytes a batch takes to fit its report (fit_to_report): below
// this the hand-offs of a batch would cost more than its matching.
constexpr std::size_t kMinBatchBytes = std::size_t{16} << 10;

// How the reader reads a regular file at an offset: pread, or a test's
// stand-in that fails, comes up short or changes the file at a chosen read.
using ReadAt =
    std::function<ssize_t(int fd, void* data, std::size_t size, off_t offset)>;

// Reads a file into batches for any number of matcher threads: each thread
// reads its next batch itself, so that the bytes it matches are in its own
// cache.
//
// A regular file may be read by ranges, each thread with its own pread, so
// that no thread waits for another's copy: a batch reads one range of the
// file, with the byte before it, and reports the lines that start in the
// range, the first of them after the range's first newline unless a line
// starts where the range does. Its last line goes on past the range, and the
// thread reads on (continue_line) to that line's newline.
//
// Ranges read by several threads come in any order, so their bytes are what
// one reader going front to back could have seen only while the file does
// not change. After each read the reader looks at the file (fstat): what lies
// past its size is taken as its end, and the batch notes whether the file
// changed (Read::changed). Once a batch read by range is complete and others
// may have been read meanwhile, the orderer looks at that note; from the
// first change it sees, and from any batch that does not follow on from the one
// before it, it has the rest of the file read again in order from where the
// report stands (read_in_order_from). So ranges are read only where they are
// wanted (more than one matcher) and the file's times show every write from now
// on (file_times.h); any other file is read in order from the start, as cat
// reads it. A store through a shared mapping shows in no time: a batch that
// does not follow on catches some such changes, not all.
//
// Anything else (a pipe, a file the system shows with no size) is read in
// order, one read at a time, under a lock.
class BatchReader {
 public:
  // Reads fd by ranges where by_ranges and its file allows.
  BatchReader(int fd, bool by_ranges, ReadAt read_at = pread);

  // Fills batch with whole chunks of the file, empties its report and
  // numbers it. Returns false once the file is read.
  bool fill(Batch& batch);

  // When the last line of a batch goes on in the file, refills the batch with
  // the line's next whole chunks, up to its newline, and returns true.
  bool continue_line(Batch& batch);
  // Whether continue_line will move the bytes matched so far: only from the
  // second read on of the line, which the first left unfinished.
  static bool moves_bytes(const Batch& batch) {
    return batch.read.line_goes_on &&
           batch.read.continue_at != batch.read.read_end;
  }

  // The size of a regular file when opened; UINT64_MAX for anything else.
  std::uint64_t size_at_open() const {
    return S_ISREG(at_open_.st_mode) ? std::uint64_t(at_open_.st_size)
                                     : UINT64_MAX;
  }

  // A batch of the file's bytes had a report of report_bytes: the batches
  // read from now on take as many bytes as give about half of what a batch
  // may hold before it waits for its turn (kMaxHeldReport), up to their
  // capacity, so that a pattern whose report is larger than the log keeps
  // every matcher busy. For any thread; the report is the same whatever the
  // batches' sizes.
  void fit_to_report(std::uint64_t bytes, std::size_t report_bytes);

  // From now on, reads the file in order from offset. Returns the number of
  // the first batch so read: a batch numbered before it, and not yet
  // written, read a range and reports nothing.
  std::uint64_t read_in_order_from(std::uint64_t offset);

 private:
  bool fill_in_order(Batch& batch, std::size_t wanted);
  void fill_range(Batch& batch, std::uint64_t begin, std::size_t range);
  std::size_t read_fully(char* data, std::size_t size, std::uint64_t offset,
                         int& error);
  // Of got bytes read at offset, those within the file's size now; notes in
  // the batch whether the file differs from when it was opened.
  std::size_t within_size(Batch& batch, std::uint64_t offset,
                          std::size_t got) const;
  void note_end(Batch& batch, int error);

  const int fd_;
  const ReadAt read_at_;
  // A regular file with bytes in it when opened, and its state then.
  bool regular_ = false;
  struct stat at_open_ = {};
  // Batch numbers follow file order only because each is taken under this
  // lock, with the read or the range that fills its batch: taken after, two
  // threads could number their batches the other way round, and the report
  // would come out of order with no data race for a sanitizer to see.
  std::mutex mutex_;
  bool in_order_ = true;
  std::uint64_t next_number_ = 0;
  // Where the next batch's bytes start in the file.
  std::uint64_t offset_ = 0;
  // In order: the unfinished chunk at the end of a read starts the next
  // batch; it is kept here, never in the batch, which may be written and
  // reused before the next read.
  char tail_[kMaxChunkBytes];
  std::size_t tail_size_ = 0;
  bool done_ = false;
  // The bytes a batch takes, at most its capacity.
  std::atomic<std::size_t> batch_bytes_{SIZE_MAX};
};

#endif  // LOGREGEX_BATCH_READER_H_
