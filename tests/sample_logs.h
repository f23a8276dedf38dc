#ifndef LOGREGEX_TESTS_SAMPLE_LOGS_H_
#define LOGREGEX_TESTS_SAMPLE_LOGS_H_

#include <string>

// Log lines of the kinds users scan, with CRLF endings, NUL bytes, lines
// longer than one chunk and a last line without a newline.
std::string mixed_log();

// About 1 MiB of lines of every length near a chunk boundary, with NUL bytes
// and CRLF endings, so that chunks also straddle the reader's blocks.
std::string boundary_log(bool final_newline);

#endif  // LOGREGEX_TESTS_SAMPLE_LOGS_H_
