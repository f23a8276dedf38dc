// The tool's block reader and report writer must write exactly what the
// straightforward stdio scanner of the benchmark writes.
#include <string>

#include <gtest/gtest.h>

#include "sample_logs.h"
#include "tool_runner.h"

namespace {

TEST(Baseline, SameReportAsStdioScanner) {
  const std::string baseline = LOGREGEX_BASELINE;
  if (baseline.empty()) {
    GTEST_SKIP() << "the baseline scanner is built only with classic PCRE";
  }
  TempDir dir;
  dir.write("boundaries", boundary_log(false));
  dir.write("mixed", mixed_log());
  for (const char* log : {"boundaries", "mixed"}) {
    for (const char* pattern :
         {"", "(\\d+) (a)?(b)", "b\\r$", "^$", "(x+)|(user)=(\\w+)", "\\w{4094}"}) {
      const std::vector<std::string> argv = {"logregex", dir / log, pattern};
      const ToolRun ours = run_tool(ToolOptions(LOGREGEX_BINARY, argv));
      const ToolRun theirs = run_tool(ToolOptions(baseline, argv));
      EXPECT_EQ(ours.out, theirs.out) << log << " with " << pattern;
      EXPECT_EQ(ours.status, 0);
    }
  }
}

}  // namespace
