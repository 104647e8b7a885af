#pragma once
// Runs a program with an argument vector (no shell between) and returns its
// standard output, for tests that use command-line tools as peers.
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vantic::testing {

struct CommandResult {
  std::string out;
  int status = -1;  // exit status, or -1 when it did not exit normally
};

inline CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& dir = "",
                                const std::vector<std::string>& env = {}) {
  CommandResult result;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    for (const std::string& pair : env) putenv(const_cast<char*>(pair.c_str()));
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace vantic::testing
