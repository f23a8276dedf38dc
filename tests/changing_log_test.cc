// A log that grows, shrinks or is replaced while the tool reads it: the tool
// ends as after any scan, never by a signal, and its report is that of the
// bytes a reading from the start would find.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "memory_budget.h"
#include "pipeline.h"
#include "test_util.h"
#include "tool_runner.h"

namespace {

// Every line matches, so that the report fills the pipe long before the tool
// has read the log: while the test does not read the pipe, the tool cannot
// read more than its ring of batches ahead of what it wrote.
std::string numbered_lines(const std::string& prefix, int count) {
  std::string text;
  char line[128];
  for (int i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line,
                  "%s %07d of a log that changes as it is read\n",
                  prefix.c_str(), i);
    text += line;
  }
  return text;
}

// At most two CPUs of the ones the test may use, so that the tool's ring, and
// with it how far it reads ahead of its report, stays small on any host.
void use_two_cpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return;
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&two) < 2; ++cpu) {
    if (CPU_ISSET(cpu, &set)) CPU_SET(cpu, &two);
  }
  sched_setaffinity(0, sizeof two, &two);
}

constexpr int kLogLines = 150'000;

// The bytes of the ring the tool takes on two CPUs, by its own budget. A
// build that cannot read its affinity runs a matcher on every CPU online.
std::size_t tool_ring_bytes() {
  TempDir dir;
  dir.write("log", numbered_lines("line", kLogLines));
  cpu_set_t before;
  const bool had = sched_getaffinity(0, sizeof before, &before) == 0;
  use_two_cpus();
  const int fd = open((dir / "log").c_str(), O_RDONLY);
  const MemoryBudget budget = scan_budget(fd, 0);
  close(fd);
  if (had) sched_setaffinity(0, sizeof before, &before);
  return std::size_t(budget.batches) * budget.batch_bytes;
}

// At least 7 MiB, and three times the tool's ring: far more than the ring
// and the report's buffer hold, so that the change comes before the tool has
// read to the middle of the log.
const std::string& whole_log() {
  static const std::string log = [] {
    const std::size_t line_bytes = numbered_lines("line", 1).size();
    return numbered_lines(
        "line", std::max(kLogLines, int(3 * tool_ring_bytes() / line_bytes)));
  }();
  return log;
}
// About 1 MB: more than one batch's range, so that a reader that stops at the
// size it saw first leaves some out.
const std::string& other_lines() {
  static const std::string other = numbered_lines("other", 20'000);
  return other;
}
const char kPattern[] = "^(line|lane|other) (\\d+)";

void append(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  close(fd);
}

struct ChangeCase {
  const char* name;
  // Changes the log at path in dir while the tool reads it, and gives the
  // bytes that a reading from the start finds after that.
  std::function<std::string(const TempDir& dir, const std::string& path)>
      change;
  // Rewritten in place: a reading from the start finds the log as it was up
  // to some line, and the bytes change gives from there.
  bool in_place = false;
};

// Where the first line of text that the report shows rewritten starts, or
// text's end.
std::size_t first_rewritten_line(const std::string& report,
                                 const std::string& text) {
  const std::size_t quote = report.find("'lane ");
  if (quote == std::string::npos) return text.size();
  const std::size_t block = report.rfind("Line ", quote);
  long line = std::stol(report.substr(block + 5));
  std::size_t at = 0;
  while (--line > 0) at = text.find('\n', at) + 1;
  return at;
}

std::ostream& operator<<(std::ostream& os, const ChangeCase& c) {
  return os << c.name;
}

std::string shrink_to(const std::string& path, std::size_t size) {
  EXPECT_EQ(truncate(path.c_str(), off_t(size)), 0);
  return whole_log().substr(0, size);
}

const ChangeCase kChanges[] = {
    {"Grows",
     [](const TempDir&, const std::string& path) {
       append(path, other_lines());
       return whole_log() + other_lines();
     }},
    {"ShrinksToALineEnd",
     [](const TempDir&, const std::string& path) {
       const std::string& log = whole_log();
       return shrink_to(path, log.find('\n', log.size() / 2) + 1);
     }},
    {"ShrinksIntoALine",
     [](const TempDir&, const std::string& path) {
       return shrink_to(path, whole_log().size() / 2);
     }},
    {"ShrinksThenGrowsWithOtherLines",
     [](const TempDir&, const std::string& path) {
       const std::string kept = shrink_to(path, whole_log().size() / 2);
       append(path, other_lines());
       return kept + other_lines();
     }},
    {"IsRewrittenInPlace",
     [](const TempDir& dir, const std::string& path) {
       // Each line's first bytes change, "line" to "lane", so that a line
       // is old or new as a whole and marks where a reading from the start
       // found the log rewritten.
       std::string rewritten = whole_log();
       for (std::size_t at = 0; at < rewritten.size();
            at = rewritten.find('\n', at) + 1) {
         rewritten[at + 1] = 'a';
       }
       const int fd = open(path.c_str(), O_WRONLY);
       EXPECT_EQ(pwrite(fd, rewritten.data(), rewritten.size(), 0),
                 ssize_t(rewritten.size()));
       close(fd);
       (void)dir;
       return rewritten;
     },
     true},
    {"IsReplaced",
     [](const TempDir& dir, const std::string& path) {
       // The tool holds the file it opened; the new one is another file.
       dir.write("new", other_lines());
       EXPECT_EQ(rename((dir / "new").c_str(), path.c_str()), 0);
       return whole_log();
     }},
};

class ChangingLog
    : public testing::TestWithParam<std::tuple<ChangeCase, bool>> {};

TEST_P(ChangingLog, ReportIsThatOfWhatAReadingFromTheStartFinds) {
  TempDir dir;
  const std::string path = dir / "log";
  const std::string err_path = dir / "err";
  const ChangeCase& change = std::get<0>(GetParam());
  dir.write("log", whole_log());
  if (std::get<1>(GetParam())) date_back(path);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    use_two_cpus();
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT, 0644);
    if (err < 0 || dup2(report[1], STDOUT_FILENO) < 0 ||
        dup2(err, STDERR_FILENO) < 0) {
      _exit(127);
    }
    close(report[0]);
    execl(LOGREGEX_BINARY, "logregex", path.c_str(), kPattern,
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(report[1]);
  // The first byte of the report: the tool has opened the log and read its
  // start, and stalls on the pipe before it reads past its ring.
  std::string out(1, '\0');
  ASSERT_EQ(read(report[0], out.data(), 1), 1);
  std::string found = change.change(dir, path);
  char buffer[1 << 16];
  for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) > 0;) {
    out.append(buffer, std::size_t(got));
  }
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(dir / "err"), "");

  if (change.in_place) {
    const std::size_t at = first_rewritten_line(out, found);
    found = whole_log().substr(0, at) + found.substr(at);
  }
  TempDir still;
  still.write("log", found);
  const ToolRun expected = run_tool(
      ToolOptions(LOGREGEX_BINARY, {"logregex", still / "log", kPattern}));
  ASSERT_EQ(expected.status, 0);
  // Not EXPECT_EQ: a mismatch would print megabytes.
  EXPECT_TRUE(out == expected.out)
      << "report of " << out.size() << " bytes, not the " << expected.out.size()
      << " bytes of the log as changed; they part at byte "
      << std::distance(out.begin(),
                       std::mismatch(out.begin(), out.end(),
                                     expected.out.begin(), expected.out.end())
                           .first);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangingLog,
    testing::Combine(testing::ValuesIn(kChanges), testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "_WrittenLongAgo" : "_WrittenJustNow");
    });

}  // namespace
