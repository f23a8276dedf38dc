#ifndef LOGREGEX_TESTS_TOOL_RUNNER_H_
#define LOGREGEX_TESTS_TOOL_RUNNER_H_

#include <sys/resource.h>

#include <optional>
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
  // Where standard output goes instead of being captured.
  std::string stdout_path;
  std::optional<rlim_t> stack_limit;
  // Runs as the unprivileged user nobody.
  bool unprivileged = false;
};

// Runs the tool and collects what it wrote and how it ended.
ToolRun run_tool(const ToolOptions& options);

// A fresh folder that is removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const {
    return path_ + "/" + name;
  }
  void write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

std::string read_file(const std::string& path);

#endif  // LOGREGEX_TESTS_TOOL_RUNNER_H_
