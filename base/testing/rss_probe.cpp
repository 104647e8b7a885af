// larimo_rss_probe: runs a program and reports its true peak resident set.
//
//   larimo_rss_probe <report fd> <program> [args...]
//
// Linux carries the peak resident set of the address space a process starts
// from over its exec, so a large test process that starts a program sees a
// ru_maxrss of at least its own size. RunProgram starts this small program
// instead, which starts the real one from its own tiny address space and
// writes one line to <report fd> once it ends:
//
//   "rss <kib>"       the program's ru_maxrss
//   "exec <errno>"    the program could not be started
//
// then exits with the program's exit status, or dies of the same signal.
// Standard input, output and error pass through untouched.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Report(int fd, const char* what, long value) {
  char line[64];
  int size = std::snprintf(line, sizeof line, "%s %ld\n", what, value);
  while (size > 0) {
    ssize_t n = write(fd, line, static_cast<size_t>(size));
    if (n < 0 && errno == EINTR) continue;
    break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: larimo_rss_probe <report fd> <program> [args...]\n");
    return 125;
  }
  char* end = nullptr;
  long report = std::strtol(argv[1], &end, 10);
  if (*end != '\0' || report < 3 || fcntl(static_cast<int>(report), F_GETFD) < 0) {
    std::fprintf(stderr, "larimo_rss_probe: bad report descriptor %s\n", argv[1]);
    return 125;
  }
  const int report_fd = static_cast<int>(report);
  // The program must not inherit the report descriptor.
  fcntl(report_fd, F_SETFD, FD_CLOEXEC);

  // A failed exec sends its errno back through this pipe; a successful one
  // closes it empty.
  int exec_pipe[2];
  if (pipe2(exec_pipe, O_CLOEXEC) != 0) {
    Report(report_fd, "exec", errno);
    return 125;
  }
  pid_t pid = fork();
  if (pid < 0) {
    Report(report_fd, "exec", errno);
    return 125;
  }
  if (pid == 0) {
    close(exec_pipe[0]);
    execvp(argv[2], argv + 2);
    int failed = errno;
    ssize_t ignored = write(exec_pipe[1], &failed, sizeof failed);
    (void)ignored;
    _exit(127);
  }
  close(exec_pipe[1]);
  int failed = 0;
  ssize_t got;
  do {
    got = read(exec_pipe[0], &failed, sizeof failed);
  } while (got < 0 && errno == EINTR);
  close(exec_pipe[0]);

  int status = 0;
  rusage usage{};
  pid_t waited;
  do {
    waited = wait4(pid, &status, 0, &usage);
  } while (waited < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof failed)) {
    Report(report_fd, "exec", failed);
    return 127;
  }
  if (waited != pid) {
    Report(report_fd, "exec", errno);
    return 125;
  }
  Report(report_fd, "rss", usage.ru_maxrss);
  close(report_fd);
  if (WIFSIGNALED(status)) {
    int signal_number = WTERMSIG(status);
    // Die of the same signal, without a core file of our own.
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    signal(signal_number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal_number);
    return 128 + signal_number;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}
