#ifndef LOGREGEX_TESTS_LIBRARY_REPORT_H_
#define LOGREGEX_TESTS_LIBRARY_REPORT_H_

#include <string>

// The report of log scanned with re as the library itself gives it: one call
// for every chunk, from its start, on a thread with a large stack.
struct LibraryReport {
  std::string text;
  bool compiled = false;
  // Some call ended in an error, whose code may depend on the limits.
  bool had_error = false;
};

LibraryReport library_report(const std::string& log, const std::string& re);

#endif  // LOGREGEX_TESTS_LIBRARY_REPORT_H_
