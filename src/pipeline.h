#ifndef LOGREGEX_PIPELINE_H_
#define LOGREGEX_PIPELINE_H_

#include <cstdint>

#include "batch_reader.h"
#include "matcher.h"
#include "memory_budget.h"
#include "report_writer.h"

struct ScanTally {
  std::int64_t lines = 0;
  std::int64_t matches = 0;
  int read_error = 0;  // the errno of a failed read, or 0
};

// The memory a scan of fd takes on up to matchers threads (0: one for each
// CPU the process may use, once the file holds more than one batch), from
// the host's limits as they stand now.
MemoryBudget scan_budget(int fd, int matchers);

// A file smaller than this is matched without looking for the chunks the
// library certainly rejects (skip.h): the checks that start the search may
// cost at most a quarter of what it can save. Measured here pinned, they
// take 0.12 ms for a plain literal, and the search saves up to 0.47 ms a
// megabyte of log; a caseless literal's checks take three times as long,
// and so wait for a file three times as large (kCaselessChecksCost).
constexpr std::uint64_t kSkipFromBytes = std::uint64_t{1} << 20;
constexpr std::uint64_t kCaselessChecksCost = 3;

// Reads the chunks of fd in batches, matches them on the budget's threads,
// and writes their blocks to out in file order, looking for the chunks the
// library rejects when the file has skip_from_bytes or more. The report is
// the same whatever the number of threads: every match of a run gets the
// same limit, decided by the host's limits alone (memory_budget.h). When
// memory is tight or no thread can be made, matches on the calling thread.
// One matcher reads the file in order, as cat does (batch_reader.h).
ScanTally scan_batches(int fd, const Pattern& pattern,
                       const MemoryBudget& budget, ReportWriter& out,
                       std::uint64_t skip_from_bytes,
                       const ReadAt& read_at = pread);

#endif  // LOGREGEX_PIPELINE_H_
