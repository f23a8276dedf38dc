#ifndef LOGREGEX_BATCH_H_
#define LOGREGEX_BATCH_H_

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
  std::size_t size = 0;      // whole chunks only
  std::uint64_t number = 0;  // in file order, from 0
  std::int64_t chunks = 0;   // once matched
  std::int64_t matches = 0;
  BatchReport report;
  // Matched. Set under the orderer's mutex; cleared without it by the reader,
  // which is safe because the batch then came from take_free() and is in no
  // slot, so no other thread can reach it.
  bool done = false;
};

#endif  // LOGREGEX_BATCH_H_
