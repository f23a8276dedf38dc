#ifndef LOGREGEX_TESTS_TOOL_RUNNER_H_
#define LOGREGEX_TESTS_TOOL_RUNNER_H_

#include <sys/resource.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

struct ToolRun {
  std::string out;
  std::string err;
  int status;  // the exit status, or 128 + the signal that ended the process
};

struct ToolOptions {
  ToolOptions(std::string binary, std::vector<std::string> argv,
              std::string cwd = "")
      : binary(std::move(binary)), argv(std::move(argv)), cwd(std::move(cwd)) {}

  std::string binary;
  // The whole argument vector, the program's name included; may be empty.
  std::vector<std::string> argv;
  std::string cwd;
  // Where standard output goes instead of being captured, appended to.
  std::string stdout_path;
  // Resource limits (RLIMIT_STACK, RLIMIT_AS, ...) set before the run.
  std::map<int, rlim_t> limits;
  // Runs as the unprivileged user nobody.
  bool unprivileged = false;
  // A control group's cgroup.procs file, to run in that group.
  std::string cgroup_procs;
};

// Runs the tool and collects what it wrote and how it ended.
ToolRun run_tool(const ToolOptions& options);

#endif  // LOGREGEX_TESTS_TOOL_RUNNER_H_
