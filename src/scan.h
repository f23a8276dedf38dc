#ifndef LOGREGEX_SCAN_H_
#define LOGREGEX_SCAN_H_

// Results of scan_file.
constexpr int kScanOk = 0;
constexpr int kScanFailed = -1;
// The report could not be written to standard output.
constexpr int kScanOutputFailed = -2;

// Compiles the pattern re, runs it on every chunk of the file filename, and
// writes a report block for every chunk that is not a plain no-match and a
// closing summary to standard output. A failure is reported on standard
// error and returns kScanFailed or kScanOutputFailed.
int scan_file(const char* filename, const char* re);

#endif  // LOGREGEX_SCAN_H_
