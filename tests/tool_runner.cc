/*
 * Runs a program in a child process and hands back its output and how it ended. The child sends
 * its streams to files, by default in a temporary folder, so the parent can simply wait and read
 * them afterwards, with no pipe to drain. Redirection comes first, so that the message of a later
 * setup step that fails lands in the captured err.
 */
#include "tool_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "test_util.h"

namespace {

constexpr uid_t kNobody = 65534;

[[noreturn]] void child_fail(const char* what) {
  std::perror(what);
  // _exit skips the exit handlers and the buffered output copied from the test process.
  _exit(127);
}

void redirect(const std::string& path, int fd, int mode) {
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | mode, 0644);
  if (file < 0 || dup2(file, fd) < 0) child_fail(path.c_str());
  close(file);
}

void set_limit(int resource, rlim_t value) {
  // The hard limit is set too, so an unprivileged run cannot raise it again.
  const rlimit limit{value, value};
  if (setrlimit(resource, &limit) < 0) child_fail("setrlimit");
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
    redirect(out_path, STDOUT_FILENO,
             options.stdout_path.empty() ? O_TRUNC : O_APPEND);
    redirect(err_path, STDERR_FILENO, O_TRUNC);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) < 0) {
      child_fail("chdir");
    }
    if (!options.cgroup_procs.empty()) {
      const int procs = open(options.cgroup_procs.c_str(), O_WRONLY);
      const std::string pid = std::to_string(getpid());
      if (procs < 0 || write(procs, pid.data(), pid.size()) < 0) {
        child_fail(options.cgroup_procs.c_str());
      }
      close(procs);
    }
    for (const auto& [resource, value] : options.limits) {
      set_limit(resource, value);
    }
    // Last before execve, since the steps above may need root. Groups go before the user, as
    // setuid takes away the right to change them. Without root this does nothing.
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
  // A child killed by signal 11 gives 139.
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                      : 128 + WTERMSIG(wait_status);
  return run;
}
