#include "tool_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

constexpr uid_t kNobody = 65534;

[[noreturn]] void child_fail(const char* what) {
  std::perror(what);
  _exit(127);
}

void redirect(const std::string& path, int fd) {
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (file < 0 || dup2(file, fd) < 0) child_fail(path.c_str());
  close(file);
}

}  // namespace

ToolRun run_tool(const ToolOptions& options) {
  TempDir capture;
  const std::string out_path =
      options.stdout_path.empty() ? capture / "out" : options.stdout_path;
  const std::string err_path = capture / "err";
  std::vector<char*> argv;
  for (const std::string& arg : options.argv) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    redirect(out_path, STDOUT_FILENO);
    redirect(err_path, STDERR_FILENO);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) < 0) {
      child_fail("chdir");
    }
    if (options.stack_limit) {
      const rlimit limit{*options.stack_limit, *options.stack_limit};
      if (setrlimit(RLIMIT_STACK, &limit) < 0) child_fail("setrlimit");
    }
    if (options.unprivileged && geteuid() == 0 &&
        (setgroups(0, nullptr) < 0 || setgid(kNobody) < 0 ||
         setuid(kNobody) < 0)) {
      child_fail("dropping privileges");
    }
    char* const no_environment[] = {nullptr};
    execve(options.binary.c_str(), argv.data(), no_environment);
    child_fail("execve");
  }
  int wait_status = 0;
  if (waitpid(pid, &wait_status, 0) < 0) throw std::runtime_error("waitpid");
  ToolRun run;
  run.out = options.stdout_path.empty() ? read_file(out_path) : "";
  run.err = read_file(err_path);
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                      : 128 + WTERMSIG(wait_status);
  return run;
}

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "logregex-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
  // Searchable by an unprivileged run of the tool.
  chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Give back the permissions a test may have taken away, then remove.
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(path_, ignored)) {
    if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
      chmod(entry.path().c_str(), 0755);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& content) const {
  std::ofstream file(*this / name, std::ios::binary);
  file << content;
  if (!file.flush()) throw std::runtime_error("cannot write " + name);
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}
