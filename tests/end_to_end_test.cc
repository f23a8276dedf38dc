// Runs the real tool on small files made for each case and compares standard
// output, standard error and the exit status exactly.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_util.h"
#include "tool_runner.h"

namespace {

// The library the binary was built with, as the build says.
const bool kPcre2 = std::string(LOGREGEX_LIBRARY) == "pcre2";
const std::string kUnclosedGroupError =
    kPcre2 ? "missing closing parenthesis" : "missing )";
const int kMatchLimitError = kPcre2 ? -47 : -8;
constexpr int kRecursionLimitError = -21;  // the classic library's only

// Sanitizers reserve more address space than any limit a test would set.
const bool kSanitized = std::string(LOGREGEX_SANITIZER) != "OFF";

const std::string kUsage =
    "Usage: logregex filename regex\n\n"
    "This program uses the same PCRE library, that Ostrelvane uses, and will "
    "allow you to test regular expressions against logfiles\n";

// Fails the match limit on the line below after a long backtrack.
const std::string kRunawayPattern = "(a+)+$";
const std::string kRunawayLine = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!\n";

std::string block(int line, int count, const std::string& chunk,
                  const std::string& span) {
  return "\nLine " + std::to_string(line) + " matches " +
         std::to_string(count) + " '" + chunk + "'\nMatch is substring " +
         span + "\n";
}

std::string summary(int lines, int matches) {
  return "read " + std::to_string(lines) + " lines, " +
         std::to_string(matches) + " matches\n";
}

// How a case runs the tool, beyond its operands.
struct Setting {
  // Standard output is appended to this file instead of being captured.
  std::string stdout_path;
  std::map<int, rlim_t> limits;
  // As the user nobody, who cannot read "secret" nor search "locked".
  bool unprivileged = false;
};

// Each case runs in a fresh folder holding "log" (with the case's content),
// "-n" (the same content), "dir", "fifo", "link-to-log", "link-to-dir",
// "dangling", "secret" and "locked/log".
struct Case {
  const char* name;
  std::string content;
  std::vector<std::string> argv;  // the program's name included
  std::string out;
  std::string err;
  int status;
  Setting setting = {};
};

const Setting kAsNobody = {"", {}, true};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

constexpr std::size_t kMaxChunk = 4094;
const std::string a4093(kMaxChunk - 1, 'a');
const std::string a4094(kMaxChunk, 'a');

const std::vector<Case> kCases = {
    // Command line and target checks.
    {"NoOperandsShowsUsage", "", {"logregex"}, "", kUsage, 0},
    {"OneOperandShowsUsage", "", {"logregex", "log"}, "", kUsage, 0},
    {"ThreeOperandsShowUsage", "", {"logregex", "log", "a", "b"}, "", kUsage, 0},
    {"UsageNamesProgramAsInvoked", "", {"./bin/lr"}, "",
     "Usage: ./bin/lr filename regex\n\n" + kUsage.substr(kUsage.find('\n') + 2),
     0},
    {"EmptyProgramNameShowsLogregex", "", {""}, "", kUsage, 0},
    {"EmptyArgumentVectorShowsLogregex", "", {}, "", kUsage, 0},
    {"MissingFileFailsStat", "", {"logregex", "missing", "("}, "",
     "failed to stat missing, 2\n", 255},
    {"DanglingLinkFailsStat", "", {"logregex", "dangling", "a"}, "",
     "failed to stat dangling, 2\n", 255},
    {"PathThroughFileFailsStat", "", {"logregex", "log/x", "a"}, "",
     "failed to stat log/x, 20\n", 255},
    {"DirectoryIsRefused", "", {"logregex", "dir", "a"}, "",
     "dir is not a regular file\n", 255},
    {"FifoIsRefused", "", {"logregex", "fifo", "a"}, "",
     "fifo is not a regular file\n", 255},
    {"LinkToDirectoryIsRefusedByItsName", "", {"logregex", "link-to-dir", "a"},
     "", "link-to-dir is not a regular file\n", 255},
    {"LinkToFileIsScanned", "b\n", {"logregex", "link-to-log", "b"},
     block(1, 1, "b\n", "0:1") + summary(1, 1), "", 0},
    {"HyphenOperandsAreOperands", "-v\n", {"logregex", "-n", "-v"},
     block(1, 1, "-v\n", "0:2") + summary(1, 1), "", 0},

    // Compiling the pattern.
    {"BadPatternIsReported", "a\n", {"logregex", "log", "("}, "",
     "pcre_compile failed '" + kUnclosedGroupError + "'\n", 0},

    // The report.
    {"ReportsExample", "alpha\nerror 42 here\nomega\n",
     {"logregex", "log", "error ([0-9]+)"},
     block(2, 2, "error 42 here\n", "0:8") + "Substring 1 is '42'\n" +
         summary(3, 1),
     "", 0},
    {"EmptyFileHasOnlySummary", "", {"logregex", "log", "a"}, summary(0, 0), "",
     0},
    {"EmptyPatternMatchesEveryChunk", "x\n\ny\n", {"logregex", "log", ""},
     block(1, 1, "x\n", "0:0") + block(2, 1, "\n", "0:0") +
         block(3, 1, "y\n", "0:0") + summary(3, 3),
     "", 0},
    {"LastLineWithoutNewlineClosesQuoteOnItsLine", "x\nend",
     {"logregex", "log", "end"}, block(2, 1, "end", "0:3") + summary(2, 1), "",
     0},
    {"CarriageReturnStaysInChunk", "a b\r\n", {"logregex", "log", "b(.)"},
     block(1, 2, "a b\r\n", "2:4") + "Substring 1 is '\r'\n" + summary(1, 1),
     "", 0},
    {"ChunkEndsAtNulByte", std::string("ab\0cd\n", 6),
     {"logregex", "log", "b"}, block(1, 1, "ab", "1:2") + summary(1, 1), "", 0},
    {"TextAfterNulByteIsNotMatched", std::string("ab\0cd\n", 6),
     {"logregex", "log", "c"}, summary(1, 0), "", 0},
    {"UnsetMiddleGroupIsEmpty", "b\n", {"logregex", "log", "(a)|(b)"},
     block(1, 3, "b\n", "0:1") + "Substring 1 is ''\nSubstring 2 is 'b'\n" +
         summary(1, 1),
     "", 0},
    {"UnsetLastGroupIsNotPrinted", "a\n", {"logregex", "log", "(a)(b)?"},
     block(1, 2, "a\n", "0:1") + "Substring 1 is 'a'\n" + summary(1, 1), "", 0},
    {"NineGroupsAreAllPrinted", "abcdefghi\n",
     {"logregex", "log", "(a)(b)(c)(d)(e)(f)(g)(h)(i)"},
     block(1, 10, "abcdefghi\n", "0:9") +
         "Substring 1 is 'a'\nSubstring 2 is 'b'\nSubstring 3 is 'c'\n"
         "Substring 4 is 'd'\nSubstring 5 is 'e'\nSubstring 6 is 'f'\n"
         "Substring 7 is 'g'\nSubstring 8 is 'h'\nSubstring 9 is 'i'\n" +
         summary(1, 1),
     "", 0},
    {"TenGroupsSetReportCountZero", "abcdefghij\n",
     {"logregex", "log", "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)"},
     block(1, 0, "abcdefghij\n", "0:10") + summary(1, 1), "", 0},
    {"MatcherErrorIsCountedWithUnknownSpan", kRunawayLine,
     {"logregex", "log", kRunawayPattern},
     block(1, kMatchLimitError, kRunawayLine, "-1:-1") + summary(1, 1), "", 0},
    {"MatcherErrorAfterMatchDoesNotReuseSpan", "xaa\n" + kRunawayLine,
     {"logregex", "log", kRunawayPattern},
     block(1, 2, "xaa\n", "1:3") + "Substring 1 is 'aa'\n" +
         block(2, kMatchLimitError, kRunawayLine, "-1:-1") + summary(2, 2),
     "", 0},

    // Chunking: at most 4094 bytes, newline included.
    {"Line4093FitsOneChunk", a4093 + "\n", {"logregex", "log", ""},
     block(1, 1, a4093 + "\n", "0:0") + summary(1, 1), "", 0},
    {"Line4094LeavesNewlineAlone", a4094 + "\n", {"logregex", "log", ""},
     block(1, 1, a4094, "0:0") + block(2, 1, "\n", "0:0") + summary(2, 2), "",
     0},
    {"Line4095SplitsAfter4094", a4094 + "b\n", {"logregex", "log", "a*"},
     block(1, 1, a4094, "0:4094") + block(2, 1, "b\n", "0:0") + summary(2, 2),
     "", 0},
    {"MatchDoesNotCrossChunks", a4094 + "b\n", {"logregex", "log", "ab"},
     summary(2, 0), "", 0},
    {"LongLineIsReadInPieces", std::string(102400, 'y') + "\n",
     {"logregex", "log", "y\n"},
     block(26, 1, std::string(50, 'y') + "\n", "49:51") + summary(26, 1), "",
     0},
    {"FileOfOnlyNewlines", "\n\n", {"logregex", "log", "^$"},
     block(1, 1, "\n", "0:0") + block(2, 1, "\n", "0:0") + summary(2, 2), "",
     0},
    {"FileOfOneNulByte", std::string(1, '\0'), {"logregex", "log", ""},
     block(1, 1, "", "0:0") + summary(1, 1), "", 0},
    {"OptionalByteAfterCommentMatchesWithoutIt",
     "GET http://a.example/x\nGET https://b.example/y\n",
     {"logregex", "log", "https(?#optional TLS)?://(\\S+)"},
     block(1, 2, "GET http://a.example/x\n", "4:22") +
         "Substring 1 is 'a.example/x'\n" +
         block(2, 2, "GET https://b.example/y\n", "4:23") +
         "Substring 1 is 'b.example/y'\n" + summary(2, 2),
     "", 0},
    {"OptionalByteAfterQuoteEndMatchesWithoutIt", "abde abcde\n",
     {"logregex", "log", "abc\\E?de"},
     block(1, 1, "abde abcde\n", "0:4") + summary(1, 1), "", 0},
    {"DeepGroupsAfterLiteralStartAreMatchedNotCrashed", "hello\n",
     {"logregex", "log", "ab(?:((((.)))))*x"}, summary(1, 0), "", 0},
    {"PatternOf10000Characters", a4094 + "\n",
     {"logregex", "log", std::string(10000, 'a')}, summary(2, 0), "", 0},
    {"CompileFailsAtLastByte", "a\n", {"logregex", "log", "abc\\"}, "",
     "pcre_compile failed '\\ at end of pattern'\n", 0},

    // What the system refuses.
    {"UnsearchableFolderFailsStat", "", {"logregex", "locked/log", "a"}, "",
     "failed to stat locked/log, 13\n", 255, kAsNobody},
    {"UnreadableFileFailsOpen", "", {"logregex", "secret", "a"}, "",
     "fopen file failed: Permission denied\n", 0, kAsNobody},
    {"BadPatternIsReportedBeforeOpen", "", {"logregex", "secret", "("}, "",
     "pcre_compile failed '" + kUnclosedGroupError + "'\n", 0, kAsNobody},
    // The first read of this regular file fails with EIO.
    {"ReadErrorStopsScanWithoutSummary", "",
     {"logregex", "/proc/self/mem", "a"}, "",
     "read file failed: Input/output error\n", 0},
    {"FailedWriteIsReportedWithStatus255", "a\n", {"logregex", "log", ""}, "",
     "write stdout failed: No space left on device\n", 255,
     {"/dev/full", {}, false}},
    {"ReportAppendedToItsLogIsRefused", "a\n", {"logregex", "log", "a"}, "",
     "log is also the output\n", 255, {"log", {}, false}},
    {"ReportToItsEmptyLogIsWritten", "", {"logregex", "log", "a"}, "", "", 0,
     {"log", {}, false}},
    {"NoThreadLeftRunsOnCallingThread", "error 42\n",
     {"logregex", "log", "error ([0-9]+)"},
     block(1, 2, "error 42\n", "0:8") + "Substring 1 is '42'\n" + summary(1, 1),
     "", 0, {"", {{RLIMIT_NPROC, 1}}, true}},
};

class EndToEnd : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    dir_.write("log", GetParam().content);
    dir_.write("-n", GetParam().content);
    std::filesystem::create_directory(dir_ / "dir");
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0644), 0);
    std::filesystem::create_symlink("log", dir_ / "link-to-log");
    std::filesystem::create_symlink("dir", dir_ / "link-to-dir");
    std::filesystem::create_symlink("nowhere", dir_ / "dangling");
    dir_.write("secret", "a\n");
    chmod((dir_ / "secret").c_str(), 0);
    std::filesystem::create_directory(dir_ / "locked");
    dir_.write("locked/log", "a\n");
    chmod((dir_ / "locked").c_str(), 0600);
  }

  // Root ignores permissions, so some cases run the tool as nobody, from a
  // copy it may execute.
  std::string binary_for(const Setting& setting) {
    if (!setting.unprivileged) return LOGREGEX_BINARY;
    std::filesystem::copy_file(LOGREGEX_BINARY, dir_ / "logregex");
    chmod((dir_ / "logregex").c_str(), 0755);
    return dir_ / "logregex";
  }

  TempDir dir_;
};

TEST_P(EndToEnd, Runs) {
  const Case& c = GetParam();
  ToolOptions options(binary_for(c.setting), c.argv, dir_.path());
  const std::string& to = c.setting.stdout_path;
  options.stdout_path = to.empty() || to[0] == '/' ? to : dir_ / to;
  options.limits = c.setting.limits;
  options.unprivileged = c.setting.unprivileged;
  if (options.unprivileged) {
    ToolOptions probe = options;
    probe.argv = {"logregex"};
    probe.limits.clear();
    if (run_tool(probe).status != 0) GTEST_SKIP() << "cannot run as nobody";
  }
  const bool limits_threads = options.limits.count(RLIMIT_NPROC) != 0;
  if (limits_threads && kSanitized) {
    GTEST_SKIP() << "the sanitizers' runtime needs a thread of its own";
  }
  const ToolRun run = run_tool(options);
  if (limits_threads && run.status == 127) {
    GTEST_SKIP() << "nobody has other processes here: " << run.err;
  }
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(run.status, c.status);
  if (c.setting.stdout_path == "log") {
    const std::string report = c.status == 0 ? summary(0, 0) : "";
    EXPECT_EQ(read_file(dir_ / "log"), c.content + report);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// Patterns that recurse deeply in the matcher on a chunk of 4094 bytes. The
// report must not depend on the stack limit of the user's shell.
struct DeepCase {
  const char* name;
  std::string pattern;
  std::string chunk;
  std::string out;
};

std::ostream& operator<<(std::ostream& os, const DeepCase& c) {
  return os << c.name;
}

std::string ab_chunk() {
  std::string chunk;
  while (chunk.size() < kMaxChunk) chunk += "ab";
  return chunk;
}

// A run of count empty groups per character: each adds a level.
std::string group_run(int count) {
  std::string pattern = "(?:a";
  for (int i = 0; i < count; ++i) pattern += "(?:|x)";
  return pattern + ")*$";
}

std::vector<DeepCase> deep_cases() {
  std::vector<DeepCase> cases = {
      {"StarredNestedGroups", "((((a|b))))*x", ab_chunk(), summary(1, 0)},
      {"StarredAlternation", "(.|\\n)*", ab_chunk(),
       block(1, 2, ab_chunk(), "0:4094") + "Substring 1 is 'b'\n" +
           summary(1, 1)},
      {"FiftyLevelsPerCharacter", nested_group(50), a4094,
       block(1, 1, a4094, "0:4094") + summary(1, 1)},
      // About 823,000 levels, which the library reaches with ample stack.
      {"TwoHundredLevelsPerCharacter", nested_group(200), a4094,
       block(1, 1, a4094, "0:4094") + summary(1, 1)},
  };
  if (!kPcre2) {
    // Needs more levels than the matcher's stack is allowed to hold.
    cases.push_back({"BeyondRecursionLimit", group_run(600), a4094,
                     block(1, kRecursionLimitError, a4094, "-1:-1") +
                         summary(1, 1)});
  }
  return cases;
}

constexpr rlim_t kStackLimits[] = {rlim_t{1} << 20, rlim_t{8} << 20,
                                   RLIM_INFINITY};

class DeepRecursion
    : public testing::TestWithParam<std::tuple<DeepCase, rlim_t>> {};

TEST_P(DeepRecursion, ReportDoesNotDependOnStackLimit) {
  const auto& [c, stack_limit] = GetParam();
  TempDir dir;
  dir.write("log", c.chunk);
  ToolOptions options(LOGREGEX_BINARY, {"logregex", "log", c.pattern},
                      dir.path());
  options.limits[RLIMIT_STACK] = stack_limit;
  const ToolRun run = run_tool(options);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeepRecursion,
    testing::Combine(testing::ValuesIn(deep_cases()),
                     testing::ValuesIn(kStackLimits)),
    [](const auto& info) {
      const rlim_t limit = std::get<1>(info.param);
      return std::string(std::get<0>(info.param).name) + "_Stack" +
             (limit == RLIM_INFINITY ? "Unlimited"
                                     : std::to_string(limit >> 10) + "K");
    });

// Under any address-space limit the tool that starts at all writes the whole
// report, or says it ran out of memory and exits 255: never a crash, never a
// report cut short with status 0.
TEST(AddressSpaceLimit, WholeReportOrOneMessage) {
  if (kSanitized) GTEST_SKIP() << "sanitizers need more address space";
  TempDir dir;
  // Large enough for the parallel scan.
  dir.write("log", boundary_log(false));
  const std::vector<std::string> argv = {"logregex", dir / "log",
                                         "(\\d+) (a)?(b)"};
  const std::string report = run_tool(ToolOptions(LOGREGEX_BINARY, argv)).out;
  std::vector<rlim_t> limits;
  for (rlim_t kib = 2048; kib < 16384; kib += 256) limits.push_back(kib);
  for (rlim_t kib = 16384; kib <= 600000; kib *= 1.5) limits.push_back(kib);
  int reports = 0;
  int out_of_memory = 0;
  for (const rlim_t kib : limits) {
    ToolOptions options(LOGREGEX_BINARY, {"logregex"});
    options.limits[RLIMIT_AS] = kib << 10;
    if (run_tool(options).status != 0) continue;  // too little to start
    options.argv = argv;
    const ToolRun run = run_tool(options);
    if (run.status == 0) {
      ++reports;
      EXPECT_EQ(run.out, report) << kib << " KiB";
      EXPECT_EQ(run.err, "") << kib << " KiB";
    } else {
      ++out_of_memory;
      EXPECT_EQ(run.err, "out of memory\n") << kib << " KiB";
      EXPECT_EQ(run.status, 255) << kib << " KiB";
    }
  }
  EXPECT_GT(out_of_memory, 0) << "no limit was tight enough to fail";
  EXPECT_GT(reports, 0);
}

// A memory control group of its own below the test's, limited to
// limit_bytes; its path is empty where the system does not let the test
// make one.
class MemoryGroup {
 public:
  explicit MemoryGroup(std::uint64_t limit_bytes) {
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    while (path_.empty() && std::getline(groups, line)) {
      const std::size_t first = line.find(':');
      const std::size_t second = line.find(':', first + 1);
      if (first == std::string::npos || second == std::string::npos) continue;
      const std::string controllers = line.substr(first + 1, second - first - 1);
      std::string parent = "/sys/fs/cgroup";
      std::string limit_file = "memory.max";
      if (("," + controllers + ",").find(",memory,") != std::string::npos) {
        parent += "/memory";
        limit_file = "memory.limit_in_bytes";
      } else if (!controllers.empty()) {
        continue;
      }
      parent += line.substr(second + 1);
      const std::string path =
          parent + "/logregex-test-" + std::to_string(getpid());
      if (mkdir(path.c_str(), 0755) != 0) continue;
      std::ofstream limit(path + "/" + limit_file);
      limit << limit_bytes << std::flush;
      if (limit) {
        path_ = path;
      } else {
        rmdir(path.c_str());
      }
    }
  }
  ~MemoryGroup() {
    if (!path_.empty()) rmdir(path_.c_str());
  }
  MemoryGroup(const MemoryGroup&) = delete;
  MemoryGroup& operator=(const MemoryGroup&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A deep chunk touches as much stack (or heap) as its matcher may use, so
// that must fit the memory control group: the chunk reports the library's
// limit instead of the tool being killed.
TEST(MemoryGroupLimit, DeepChunkReportsLimitInsteadOfBeingKilled) {
  if (kSanitized) GTEST_SKIP() << "sanitizers need more memory";
  TempDir dir;
  dir.write("log", a4094);
  ToolOptions options(LOGREGEX_BINARY, {"logregex", "log", nested_group(200)},
                      dir.path());
  {
    MemoryGroup group(std::uint64_t{128} << 20);
    if (group.path().empty()) {
      GTEST_SKIP() << "this system does not let the test make a memory group";
    }
    options.cgroup_procs = group.path() + "/cgroup.procs";
    const ToolRun run = run_tool(options);
    const int heap_limit_error = -63;
    EXPECT_EQ(run.out, block(1, kPcre2 ? heap_limit_error : kRecursionLimitError,
                             a4094, "-1:-1") +
                           summary(1, 1));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
}

// A report to a file or pipe is written in large pieces, but a block found
// early in a slow scan does not wait for the end, nor for a slow chunk after
// it: killed within seconds, the tool has already written it.
struct SlowCase {
  const char* name;
  std::string log;
  std::string pattern;
  std::string first_block;
};

std::ostream& operator<<(std::ostream& os, const SlowCase& c) {
  return os << c.name;
}

// Runs of run_length a's between '!'s: each start position in a run costs
// (a+)+ twice as much as the one after it, so one chunk takes seconds.
std::string slow_chunk(int run_length) {
  std::string chunk;
  while (chunk.size() < kMaxChunk - 1) {
    chunk += std::string(std::size_t(run_length), 'a') + "!";
  }
  chunk.resize(kMaxChunk - 1);
  return chunk + "\n";
}

std::vector<SlowCase> slow_cases() {
  // Lines on which the matcher runs to its limit: more than a batch, and
  // seconds of matching on any machine.
  std::string many = "xaa\n";
  while (many.size() < (400 << 10)) {
    many += std::string(35, 'a') + "!" + std::string(100, 'b') + "\n";
  }
  return {
      {"ManySlowChunks", many, kRunawayPattern,
       block(1, 2, "xaa\n", "1:3") + "Substring 1 is 'aa'\n"},
      {"OneSlowChunk", "hello\n" + slow_chunk(20), "hello|(a+)+$",
       block(1, 1, "hello\n", "0:5")},
  };
}

class SlowScan : public testing::TestWithParam<SlowCase> {};

TEST_P(SlowScan, WritesFirstBlockBeforeItEnds) {
  const SlowCase& c = GetParam();
  TempDir dir;
  dir.write("log", c.log);
  // There before the child opens it, however slowly the child starts.
  dir.write("out", "");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int out =
        open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(127);
    const std::string log_path = dir / "log";
    execl(LOGREGEX_BINARY, "logregex", log_path.c_str(), c.pattern.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // Far more than the flush delay, far less than the scan takes.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(3);
  bool written = false;
  bool running = true;
  while (running && !written && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    written = std::filesystem::file_size(dir / "out") > 0;
    running = waitpid(pid, nullptr, WNOHANG) == 0;
  }
  if (running) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  EXPECT_TRUE(written) << "nothing was written within 3 seconds";
  EXPECT_TRUE(running) << "the report came only at the end";
  EXPECT_EQ(read_file(dir / "out").substr(0, c.first_block.size()),
            c.first_block);
}

INSTANTIATE_TEST_SUITE_P(Cases, SlowScan, testing::ValuesIn(slow_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(Binary, CarriesVersionText) {
  const std::string text = std::string("PelkVersion 1.0") + '\0';
  EXPECT_NE(read_file(LOGREGEX_BINARY).find(text), std::string::npos);
}

}  // namespace
