// The tool built with the other matching library must write the same report.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_runner.h"

namespace {

// Log lines of the kinds users scan, with CRLF endings, NUL bytes and lines
// that are longer than one chunk.
std::string mixed_log() {
  const std::vector<std::string> lines = {
      "Dec 16 08:00:01 host-4 sshd[2879]: Accepted publickey for bob from "
      "10.254.243.41 port 41468 ssh2",
      "10.128.31.155 - - [16/Dec/2026:08:00:01 +0000] \"GET /api/v1/orders/60783 "
      "HTTP/1.1\" 500 40527 \"-\" \"curl/8.9\"",
      "ts=2026-12-16T08:00:02Z level=warn msg=\"request done\" duration_ms=2572 "
      "user=alice status=503",
      "    at com.example.service.CacheLoader.process(CacheLoader.java:284)",
      "2026-12-16 08:00:03 ERROR disk full on /var (code 28)",
      "2026-12-16 08:00:04 ERROR timeout (code 504) user=carol\r",
      std::string("key=value\0hidden=after-nul", 26),
      "",
      "user=" + std::string(5000, 'x') + " status=200",
      std::string(4093, 'a'),
      std::string(4094, 'b'),
      "   ",
  };
  std::string log;
  for (int round = 0; round < 3; ++round) {
    for (const std::string& line : lines) log += line + "\n";
  }
  return log + "last line without newline user=dave";
}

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
    EXPECT_EQ(ours.out, theirs.out) << "pattern " << pattern;
    EXPECT_EQ(ours.status, theirs.status) << "pattern " << pattern;
  }
}

}  // namespace
