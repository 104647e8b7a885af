#pragma once
// Runs a program with an argument vector (no shell between) and returns its
// standard output, for tests that use command-line tools as peers.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace vantic::testing {

struct CommandResult {
  std::string out;
  int status = -1;  // exit status, or -1 when it did not exit normally
};

// `env` holds "KEY=value" entries that are added to this process's
// environment for the program (replacing the same keys).
//
// The tests that call this run other threads (an agent's tasks, servers),
// so between fork and exec the child makes only async-signal-safe calls:
// a lock that another thread held at the fork (the allocator's, the
// environment's, a sanitizer's) stays locked forever in the child, which
// then hangs or spins. Everything the child needs is built before the fork.
inline CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& dir = "",
                                const std::vector<std::string>& env = {}) {
  CommandResult result;
  if (argv.empty()) return result;
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const char* eq = std::strchr(*entry, '=');
    size_t key_size = eq != nullptr ? static_cast<size_t>(eq - *entry) + 1 : std::strlen(*entry);
    bool replaced = false;
    for (const std::string& pair : env)
      replaced |= pair.compare(0, key_size, *entry, key_size) == 0;
    if (!replaced) envp.push_back(*entry);
  }
  for (const std::string& pair : env) envp.push_back(const_cast<char*>(pair.c_str()));
  envp.push_back(nullptr);

  // Close-on-exec, so a program that another thread starts meanwhile does
  // not keep the write end open (this read would then wait for it too).
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    // dup2 clears close-on-exec on the copy.
    if (dup2(pipe_fds[1], STDOUT_FILENO) < 0) _exit(127);
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    return result;
  }
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    result.out.append(buffer, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  result.status = waited == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace vantic::testing
