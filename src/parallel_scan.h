#ifndef LOGREGEX_PARALLEL_SCAN_H_
#define LOGREGEX_PARALLEL_SCAN_H_

#include <cstddef>
#include <cstdint>

#include "matcher.h"
#include "report_writer.h"

// The unit of work of a parallel scan: the file is read in batches of this
// many bytes, less the unfinished chunk at the end of each.
constexpr std::size_t kBatchBytes = std::size_t{256} << 10;

struct ScanTally {
  std::int64_t lines = 0;
  std::int64_t matches = 0;
  int read_error = 0;  // the errno of a failed read, or 0
};

// Reads and matches the chunks of fd on up to matchers threads, and writes
// their blocks to out in file order, exactly as a scan on one thread would.
// Returns false, having read nothing, when fewer than two matchers fit under
// the address-space limit or no thread can be made. Throws std::bad_alloc
// when memory runs out.
bool scan_in_parallel(int fd, const Pattern& pattern, int matchers,
                      ReportWriter& out, ScanTally& tally);

#endif  // LOGREGEX_PARALLEL_SCAN_H_
