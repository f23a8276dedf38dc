// Runs the real tool on small files made for each case and compares standard
// output, standard error and the exit status exactly.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "expected_report.h"
#include "test_util.h"
#include "tool_runner.h"

namespace {

// Drives a table of command lines through the built binary. For each entry the fixture fills a new
// folder, and the parameterized test turns the entry's Setting into options, starts the tool in
// that folder and compares the result. Cases that need another user or a thread limit are skipped
// where the host cannot provide them. Two separate tests need no folder: one scans a file under
// /proc, the other searches the binary's own bytes. The strings used by the table must stay
// defined before it, because objects at this scope are initialized in order of definition.
const std::string kUnclosedGroupError =
    kPcre2 ? "missing closing parenthesis" : "missing )";

// The text for a program invoked as "logregex". The case with another program name keeps what
// follows the first line by skipping two characters from the first newline, so that line must stay
// followed by an empty one.
const std::string kUsage =
    "Usage: logregex filename regex\n\n"
    "This program uses the same PCRE library, that Ostrelvane uses, and will "
    "allow you to test regular expressions against logfiles\n";

// How a case runs the tool, beyond its operands.
struct Setting {
  // Standard output is appended to this file instead of being captured.
  std::string stdout_path;
  // Keyed by resource, such as RLIMIT_NPROC. The test also looks for that key to decide whether
  // the thread-limit skips apply.
  std::map<int, rlim_t> limits;
  // As the user nobody, who cannot read "secret" nor search "locked".
  bool unprivileged = false;
};

// Each case runs in a fresh folder holding "log" (with the case's content),
// "-n" (the same content), "dir", "fifo", "link-to-log", "link-to-dir",
// "dangling", "secret" and "locked/log".
struct Case {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  // May contain NUL bytes. Such a case must give the length, as in std::string("ab\0cd\n", 6),
  // because a plain literal would end at the NUL.
  std::string content;
  std::vector<std::string> argv;  // the program's name included
  // The count given to block is the matcher's return value: one more than the highest group that
  // was set, 0 when the groups do not fit, negative on an error. So (a)|(b) on "b" gives 3 with an
  // empty first substring, and ten set groups give 0 and no substring lines.
  std::string out;
  std::string err;
  // Zero does not mean success: a bad pattern, a failed open and a failed read all end with 0. A
  // failed stat, a refused target and a failed write end with 255.
  int status;
  // Last and defaulted, so that ordinary cases can leave it out.
  Setting setting = {};
};

const Setting kAsNobody = {"", {}, true};

// Lets GoogleTest print a failing case by its name instead of dumping the object's bytes.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

// The cases also fix the order of the checks: a missing file with the pattern "(" reports the
// stat, and an unreadable file with the same pattern reports the pattern, so stat comes before
// compiling and compiling before opening. Line numbers in the report count chunks. For 102400 "y"
// and a newline, 25 chunks of 4094 take 102350 bytes, leaving 50 "y" and the newline as chunk 26,
// where "y\n" matches at 49:51.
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
    // Classic PCRE writes the first bad byte's offset and its reason code
    // (0xff: 21) where the span goes; PCRE2 gives each reason its own count.
    {"BadUtf8ShowsWhatTheLibraryWrote", "ab\n" "ab\xff\n",
     {"logregex", "log", "(*UTF)ab"},
     block(1, 1, "ab\n", "0:2") +
         (kPcre2 ? block(2, -23, "ab\xff\n", "-1:-1")
                 : block(2, -10, "ab\xff\n", "2:21")) +
         summary(2, 2),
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
    // Lets a case pass a file name that looks like an option.
    dir_.write("-n", GetParam().content);
    std::filesystem::create_directory(dir_ / "dir");
    // Nothing opens the writing end, so a plain open for reading would hang; the refusal has to
    // come from the file's type. If mkfifo fails, the assertion keeps the test body from running.
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0644), 0);
    // The targets are relative and resolve from the folder that holds the link, not from the
    // test's working directory.
    std::filesystem::create_symlink("log", dir_ / "link-to-log");
    std::filesystem::create_symlink("dir", dir_ / "link-to-dir");
    // Nothing creates "nowhere", so a stat that follows the link fails with error 2.
    std::filesystem::create_symlink("nowhere", dir_ / "dangling");
    dir_.write("secret", "a\n");
    // Stat needs no permission on the file itself, so it still succeeds here and the failure shows
    // up only at the open.
    chmod((dir_ / "secret").c_str(), 0);
    std::filesystem::create_directory(dir_ / "locked");
    dir_.write("locked/log", "a\n");
    // Must come after the file inside is written: without the search bit, a test not run as root
    // could no longer create it. For nobody, the stat of locked/log then fails with error 13.
    chmod((dir_ / "locked").c_str(), 0600);
  }

  // Root ignores permissions, so some cases run the tool as nobody, from a
  // copy it may execute.
  std::string binary_for(const Setting& setting) {
    if (!setting.unprivileged) return LOGREGEX_BINARY;
    // Throws if the copy already exists, so this may be called only once per case.
    std::filesystem::copy_file(LOGREGEX_BINARY, dir_ / "logregex");
    // Gives other users read and execute permission whatever mode the built binary had.
    chmod((dir_ / "logregex").c_str(), 0755);
    return dir_ / "logregex";
  }

  // GoogleTest makes a new fixture object for each case, so one case may append to its log without
  // changing another's files.
  TempDir dir_;
};

TEST_P(EndToEnd, Runs) {
  const Case& c = GetParam();
  ToolOptions options(binary_for(c.setting), c.argv, dir_.path());
  const std::string& to = c.setting.stdout_path;
  // Empty stays empty, which means capture; "/dev/full" is kept as it is; "log" becomes the file
  // in the case's folder, the same one the tool scans.
  options.stdout_path = to.empty() || to[0] == '/' ? to : dir_ / to;
  options.limits = c.setting.limits;
  options.unprivileged = c.setting.unprivileged;
  if (options.unprivileged) {
    // A trial run that only prints the usage text and should exit with 0. Its limits are cleared
    // so that a failure points to running as nobody and not to the case's own limit.
    ToolOptions probe = options;
    probe.argv = {"logregex"};
    probe.limits.clear();
    if (run_tool(probe).status != 0) GTEST_SKIP() << "cannot run as nobody";
  }
  // The system counts this limit per user and does not hold root to it, which is why the case that
  // sets it also runs as nobody. With a limit of 1, the tool's first thread uses up the allowance.
  const bool limits_threads = options.limits.count(RLIMIT_NPROC) != 0;
  if (limits_threads && kSanitized) {
    GTEST_SKIP() << "the sanitizers' runtime needs a thread of its own";
  }
  const ToolRun run = run_tool(options);
  // Processes nobody already has count towards the limit and can keep the tool from starting at
  // all. Without the thread limit, 127 is not excused and fails the status comparison below.
  if (limits_threads && run.status == 127) {
    GTEST_SKIP() << "nobody has other processes here: " << run.err;
  }
  // Cases that redirect the output expect an empty string here, since nothing is captured.
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(run.status, c.status);
  // Reads the log back to see what was appended. The refused run must leave "a\n" untouched, while
  // the empty log must end up holding just "read 0 lines, 0 matches\n".
  if (c.setting.stdout_path == "log") {
    const std::string report = c.status == 0 ? summary(0, 0) : "";
    EXPECT_EQ(read_file(dir_ / "log"), c.content + report);
  }
}

// Uses the case's name as the suffix, giving names such as Cases/EndToEnd.Runs/FifoIsRefused that
// a filter can select.
INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// Its size says it is empty, yet it holds a line.
TEST(Binary, ReadsFileThatSaysItIsEmpty) {
  struct stat statbuf;
  const std::string version = read_file("/proc/version");
  // Size 0 is the point of the test: a scan that relied on it would report no lines. The final
  // newline is needed because the expected block closes its quote after it.
  if (stat("/proc/version", &statbuf) != 0 || statbuf.st_size != 0 ||
      version.empty() || version.back() != '\n') {
    GTEST_SKIP() << "no /proc/version of one line and size 0 here";
  }
  const ToolRun run =
      run_tool(ToolOptions(LOGREGEX_BINARY, {"logregex", "/proc/version", ""}));
  // The empty pattern matches at 0:0 whatever the text says, so the expectation does not depend on
  // the running kernel.
  EXPECT_EQ(run.out, block(1, 1, version, "0:0") + summary(1, 1));
  EXPECT_EQ(run.status, 0);
}

TEST(Binary, CarriesVersionText) {
  // The NUL is added separately because the constructor would stop at one inside the literal. It
  // ties the match to the end of the stored string, so a longer text such as "1.01" would not
  // pass.
  const std::string text = std::string("PelkVersion 1.0") + '\0';
  EXPECT_NE(read_file(LOGREGEX_BINARY).find(text), std::string::npos);
}

}  // namespace
