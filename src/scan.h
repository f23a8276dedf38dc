#ifndef LOGREGEX_SCAN_H_
#define LOGREGEX_SCAN_H_

#include <cstdint>

#include "pipeline.h"

// Results of scan_file.
constexpr int kScanOk = 0;
constexpr int kScanFailed = -1;
// The report could not be written to standard output.
constexpr int kScanOutputFailed = -2;

struct ScanSettings {
  // How many threads match chunks; 0 means one for each CPU the process may
  // use once the file holds more than one unit of work. Tests set it.
  int matchers = 0;
  // Where the report goes.
  int out_fd = 1;
  // The smallest file in which the scan looks for the chunks the library
  // certainly rejects. Tests set 0, so that their small logs meet the search.
  std::uint64_t skip_from_bytes = kSkipFromBytes;
};

// Compiles the pattern re, runs it on every chunk of the file filename, and
// writes a report block for every chunk that is not a plain no-match and a
// closing summary to standard output. A failure is reported on standard
// error and returns kScanFailed or kScanOutputFailed; when memory runs out,
// the process ends with a message.
int scan_file(const char* filename, const char* re);
int scan_file(const char* filename, const char* re,
              const ScanSettings& settings);

#endif  // LOGREGEX_SCAN_H_
