#ifndef LOGREGEX_BATCH_H_
#define LOGREGEX_BATCH_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "batch_output.h"
#include "memory_budget.h"

// The unit of work: the file is read in batches of at most capacity bytes
// (as the memory budget decides, fewer where reports are large: BatchReader::
// fit_to_report), less the unfinished chunk at the end of each. A
// batch is filled by BatchReader, matched by match_batch on one matcher
// thread, numbered and written in file order as BatchOrderer decides, which
// then frees it. Each part below has one owner, who alone writes it; the others
// read it only once the owner has handed the batch on.
struct Batch {
  // Room for the first read of its last line on, after the bytes it reads,
  // so that the blocks it holds still find their chunks (BatchOutput).
  static constexpr std::size_t kLineRoom = kBatchLineRoom;

  explicit Batch(std::size_t capacity)
      : data(new char[capacity + kLineRoom]),
        capacity(capacity),
        output(capacity) {}

  std::unique_ptr<char[]> data;
  // The unfinished chunk that starts the next batch leaves room for more.
  const std::size_t capacity;

  // The reader's: filled when the batch is taken, and by the matching thread
  // as it reads the last line on, before the batch is complete.
  struct Read {
    std::size_t first = 0;     // where its first chunk starts in data
    std::size_t size = 0;      // whole chunks only
    std::uint64_t number = 0;  // in file order, from 0
    // What of the file it reports (BatchReader says how they are found): the
    // lines from starts_at, or none when no line starts among the bytes it
    // read (kNoLine), up to covered_end once matched; read_end is where the
    // bytes it read for its own end.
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
    // The file's size or times differed from those it had when opened,
    // after the batch's last read of it.
    bool changed = false;
  } read;
  static constexpr std::uint64_t kNoLine = UINT64_MAX;

  // The matching thread's, read by the orderer once the batch is complete.
  struct Found {
    std::int64_t chunks = 0;
    std::int64_t matches = 0;
  } found;

  // Its blocks: the matching thread's until the batch is complete, save
  // what BatchOutput lets the writing thread read.
  BatchOutput output;

  // The orderer's, under its mutex, save the atomics: done, stored by the
  // matching thread, and those it reads after every chunk.
  struct Order {
    std::atomic<bool> done{false};  // complete: matched
    // Whether it reports anything, decided once at latest when the batches
    // before it are complete: it is cut off once the report has ended, when
    // it read a range before the rest of the file was read again in order,
    // or when it does not follow on from them; then the rest is read again.
    bool checked = false;
    std::atomic<bool> cut_off{false};
    // The line number of its first chunk, once the batches before it are
    // complete and it is not cut off; 0 until then.
    std::atomic<std::int64_t> first_line{0};
    // Complete, and what it held is put as text: it can be written.
    bool numbered = false;
  } order;
};

#endif  // LOGREGEX_BATCH_H_
