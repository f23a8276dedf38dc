// The tool built with the other matching library must write the same report.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sample_logs.h"
#include "tool_runner.h"

namespace {

// The patterns reach places where two matching libraries could report differently: an empty
// pattern, groups left unset in the middle or at the end, nested repeats that backtrack, a
// lookahead, and ten groups, one more than the report prints.
const std::vector<std::string> kPatterns = {
    "",
    "ERROR (.*) \\(code ([0-9]+)\\)( user=(\\w+))?",
    "\"(GET|POST|PUT) (\\S+) HTTP/1\\.[01]\" (\\d{3})",
    "(\\d+)\\.(\\d+)\\.(\\d+)\\.(\\d+)",
    "(a)|(b)|(user)=(\\w+)",
    "^$",
    "^\\s*$",
    "\\r$",
    "(?i)level=(WARN|error)",
    "status=(\\d+)$",
    "^(?:(\\w+)=(\\S+) ?)+$",
    "user=(x+) ",
    "(?<year>\\d{4})-(?<month>\\d\\d)-(?<day>\\d\\d)",
    "(\\w)(\\w)(\\w)(\\w)(\\w)(\\w)(\\w)(\\w)(\\w)(\\w)",
    "(a+)+$",
    "hidden",
    "\\bat\\b.*\\((\\w+)\\.java:(\\d+)\\)",
    "(?=(\\d+))\\d{2}",
};

TEST(Agreement, BothLibrariesWriteTheSameReport) {
  const std::string other = LOGREGEX_OTHER_BINARY;
  // An empty path means there is nothing to compare with, so the test is skipped instead of
  // failing.
  if (other.empty()) {
    GTEST_SKIP() << "no build with the other library was given "
                    "(LOGREGEX_OTHER_BINARY)";
  }
  TempDir dir;
  dir.write("log", mixed_log());
  for (const std::string& pattern : kPatterns) {
    const std::vector<std::string> argv = {"logregex", dir / "log", pattern};
    const ToolRun ours = run_tool(ToolOptions(LOGREGEX_BINARY, argv));
    const ToolRun theirs = run_tool(ToolOptions(other, argv));
    // EXPECT, not ASSERT: a pattern that differs is named and the patterns after it are still
    // compared.
    EXPECT_EQ(ours.out, theirs.out) << "pattern " << pattern;
    EXPECT_EQ(ours.status, theirs.status) << "pattern " << pattern;
  }
}

}  // namespace
