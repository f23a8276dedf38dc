// Binaries that must write the same report as the tool: the straightforward
// stdio scanner, one library call per chunk, built with the same library; the tool built
// with the same library another way (the system's or from source), also on
// patterns where the libraries differ; and the tool built with the other
// matching library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"
#include "tool_runner.h"

namespace {

const std::vector<std::string> kPatterns = {
    "",
    "ERROR (.*) \\(code ([0-9]+)\\)( user=(\\w+))?",
    "\"(GET|POST|PUT) (\\S+) HTTP/1\\.[01]\" (\\d{3})",
    "(\\d+)\\.(\\d+)\\.(\\d+)\\.(\\d+)",
    "(a)|(b)|(user)=(\\w+)",
    "(\\d+) (a)?(b)",
    "(x+)|(user)=(\\w+)",
    "^$",
    "^\\s*$",
    "\\r$",
    "(?i)level=(WARN|error)",
    "status=(\\d+)$",
    "^(?:(\\w+)=(\\S+) ?)+$",
    "(?<year>\\d{4})-(?<month>\\d\\d)-(?<day>\\d\\d)",
    "(\\w)(\\w)(\\w)(\\w)(\\w)(\\w)(\\w)(\\w)(\\w)(\\w)",
    "(a+)+$",
    "hidden",
    "\\w{4094}",
    "\\bat\\b.*\\((\\w+)\\.java:(\\d+)\\)",
    "(?=(\\d+))\\d{2}",
};

// Patterns on which classic PCRE and PCRE2 give different reports.
const std::vector<std::string> kLibraryDifferences = {
    "(a)(x)?(x)?(x)?(x)?(x)?(x)?(x)?(x)?(b)",
    "^(.|(.)(?1)\\2)$",
    "(?:(*COMMIT))b",
    "(a*)*b",
    "(?=a\\Kb)ab",
    "a[\\CD]b",
    "[\\d-z]+",
    "ab\\idef",
    "(*UTF8)caf(.)",
    "\\8",
};

struct Reference {
  const char* name;
  std::string binary;
  const char* missing;  // why a build may lack it
  bool same_library;
};

std::ostream& operator<<(std::ostream& os, const Reference& r) {
  return os << r.name;
}

class SameReport : public testing::TestWithParam<Reference> {};

TEST_P(SameReport, OnEveryLogAndPattern) {
  const Reference& reference = GetParam();
  if (reference.binary.empty()) GTEST_SKIP() << reference.missing;
  TempDir dir;
  dir.write("mixed", mixed_log());
  // Larger than a unit of parallel work, so the threaded scan runs too.
  dir.write("boundaries", boundary_log(false));
  for (const char* log : {"mixed", "boundaries"}) {
    std::vector<std::string> patterns = kPatterns;
    if (reference.same_library) {
      patterns.insert(patterns.end(), kLibraryDifferences.begin(),
                      kLibraryDifferences.end());
    }
    for (const std::string& pattern : patterns) {
      const std::vector<std::string> argv = {"logregex", dir / log, pattern};
      const ToolRun ours = run_tool(ToolOptions(LOGREGEX_BINARY, argv));
      const ToolRun theirs = run_tool(ToolOptions(reference.binary, argv));
      EXPECT_EQ(ours.out, theirs.out) << log << " with " << pattern;
      EXPECT_EQ(ours.err, theirs.err) << log << " with " << pattern;
      EXPECT_EQ(ours.status, theirs.status) << log << " with " << pattern;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    References, SameReport,
    testing::Values(
        Reference{"StdioScanner", LOGREGEX_STDIO_SCANNER, "", false},
        Reference{"SameLibrary", LOGREGEX_SAME_LIBRARY_BINARY,
                  "no build with the same library was given "
                  "(LOGREGEX_SAME_LIBRARY_BINARY)",
                  true},
        Reference{"OtherLibrary", LOGREGEX_OTHER_BINARY,
                  "no build with the other library was given "
                  "(LOGREGEX_OTHER_BINARY)",
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
