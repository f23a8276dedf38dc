#ifndef LOGREGEX_BATCH_H_
#define LOGREGEX_BATCH_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "batch_report.h"
#include "chunks.h"

// The unit of work: the file is read in batches of capacity bytes (as the
// memory budget decides), less the unfinished chunk at the end of each. A
// batch is filled by BatchReader, matched by match_batch on one matcher
// thread, and written in its turn by BatchOrderer, which then frees it.
struct Batch {
  explicit Batch(std::size_t capacity)
      : data(new char[capacity]), capacity(capacity) {}

  std::unique_ptr<char[]> data;
  // The unfinished chunk that starts the next batch leaves room for more.
  const std::size_t capacity;

  // Filled by the reader, and by the matching thread as it reads the last
  // line on, before the batch is complete; read by the orderer after, and
  // at its turn for what the first read fills.
  std::size_t first = 0;     // where its first chunk starts in data
  std::size_t size = 0;      // whole chunks only
  std::uint64_t number = 0;  // in file order, from 0
  // What of the file it reports (BatchReader says how they are found): the
  // lines from starts_at, or none when no line starts among the bytes it
  // read (kNoLine), up to covered_end once matched; read_end is where the
  // bytes it read for its own end.
  static constexpr std::uint64_t kNoLine = UINT64_MAX;
  std::uint64_t starts_at = 0;
  std::uint64_t read_end = 0;
  std::uint64_t covered_end = 0;
  // The file ended, or a read failed with read_error, in the batch's reads:
  // no later batch reports anything.
  bool ends_file = false;
  int read_error = 0;
  // Its last line goes on in the file from continue_at.
  bool line_goes_on = false;
  std::uint64_t continue_at = 0;
  // Read in order, one read after another, rather than by a range.
  bool in_order = false;

  // Decided by the orderer, at the batch's turn: the batch reports nothing
  // (cut_off) once the report has ended, when it read a range before the rest
  // of the file was read again in order, or when it does not follow on from
  // the batches before it; then the report ends there (ends_report) unless
  // the file shows a change, and the rest is read again. The thread passing
  // the turn may decide it while the batch's own thread is matching and
  // looking at it after every chunk, so it stands apart from the report's
  // last fields, which the thread writing held blocks writes.
  std::atomic<bool> cut_off{false};
  bool ends_report = false;
  bool checked = false;

  // Found by the matching thread.
  std::int64_t chunks = 0;  // once matched
  std::int64_t matches = 0;
  BatchReport report;
  // Matched. Set under the orderer's mutex; cleared without it by the reader,
  // which is safe because the batch then came from take_free() and is in no
  // slot, so no other thread can reach it.
  bool done = false;
};

#endif  // LOGREGEX_BATCH_H_
