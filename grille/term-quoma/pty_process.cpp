#include "grille/term-quoma/pty_process.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <pty.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "base/format/format.h"
#include "base/process/process.h"

namespace grille::term_quoma {

std::string Command::Line() const {
  std::string line;
  for (const std::string& arg : argv) {
    if (!line.empty()) line += ' ';
    line += arg;
  }
  return line;
}

namespace {

// Arguments or environment entries of one command; more are refused
// before anything is started.
constexpr size_t kMaxCommandStrings = 1 << 16;

std::vector<char*> CStrings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

winsize WindowSize(int rows, int cols) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(std::clamp(rows, 1, 0xffff));
  size.ws_col = static_cast<unsigned short>(std::clamp(cols, 1, 0xffff));
  return size;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecChild(char* const* argv, char* const* envp, int error_pipe) {
  // Dispositions set to "ignore" survive exec; the program gets defaults.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // No descriptor of ours leaks into the program.
  syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  execvpe(argv[0], argv, envp);
  int err = errno;
  ssize_t ignored = write(error_pipe, &err, sizeof err);
  (void)ignored;
  _exit(127);
}

}  // namespace

base::Result<std::unique_ptr<PtyProcess>> PtyProcess::Start(const Command& cmd, int rows,
                                                            int cols) {
  if (cmd.argv.empty() || cmd.argv[0].empty()) {
    return base::Errorf("%w: no program given", ErrStart);
  }
  std::vector<std::string> env;
  if (cmd.env) {
    env = *cmd.env;
  } else {
    for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  }
  if (cmd.argv.size() > kMaxCommandStrings || env.size() > kMaxCommandStrings) {
    return base::Errorf("%w: more than %d arguments or environment entries", ErrStart,
                        kMaxCommandStrings);
  }
  std::vector<char*> argv = CStrings(cmd.argv);
  std::vector<char*> envp = CStrings(env);

  // With SIGCHLD ignored the kernel would reap the program as it ends, and
  // Reap would read its lost status as a clean exit.
  base::KeepChildrenForTheReaper();
  int error_pipe[2];
  if (pipe2(error_pipe, O_CLOEXEC) != 0) {
    return base::Errorf("%w: pipe: %s", ErrStart, strerror(errno));
  }
  winsize size = WindowSize(rows, cols);
  int fd = -1;
  pid_t pid = forkpty(&fd, nullptr, nullptr, &size);
  if (pid < 0) {
    int err = errno;
    close(error_pipe[0]);
    close(error_pipe[1]);
    return base::Errorf("%w: forkpty: %s", ErrStart, strerror(err));
  }
  if (pid == 0) ExecChild(argv.data(), envp.data(), error_pipe[1]);

  // The pipe closes at exec; a number in it is exec's errno.
  close(error_pipe[1]);
  int exec_errno = 0;
  ssize_t n;
  do {
    n = read(error_pipe[0], &exec_errno, sizeof exec_errno);
  } while (n < 0 && errno == EINTR);
  close(error_pipe[0]);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  std::unique_ptr<PtyProcess> child(new PtyProcess(pid, fd));
  if (n == static_cast<ssize_t>(sizeof exec_errno)) {
    child->Reap();
    return base::Errorf("%w: exec %s: %s", ErrStart, cmd.argv[0], strerror(exec_errno));
  }
  return child;
}

PtyProcess::~PtyProcess() {
  if (!reaped_.load()) {
    Signal(SIGKILL);
    Reap();
  }
  CloseFd();
}

void PtyProcess::SetSize(int rows, int cols) const {
  winsize size = WindowSize(rows, cols);
  if (fd_ >= 0) ioctl(fd_, TIOCSWINSZ, &size);
}

void PtyProcess::Signal(int signal_number) const {
  if (!reaped_.load()) kill(pid_, signal_number);
}

void PtyProcess::WaitExit() const {
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

int PtyProcess::Reap() {
  if (reaped_.load()) return status_;
  int status = 0;
  pid_t reaped = -1;
  while ((reaped = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  // Reaped elsewhere: the status is unknown, which is no clean exit.
  status_ = reaped == pid_ ? status : kUnknownStatus;
  reaped_.store(true);
  return status_;
}

void PtyProcess::CloseFd() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

base::Error ExitError(int wait_status) {
  if (wait_status == PtyProcess::kUnknownStatus) {
    return base::Errorf("%w: not known, the program was reaped elsewhere", ErrExit);
  }
  if (WIFEXITED(wait_status)) {
    int code = WEXITSTATUS(wait_status);
    if (code == 0) return {};
    return base::Errorf("%w %d", ErrExit, code);
  }
  if (WIFSIGNALED(wait_status)) {
    return base::Errorf("%w: signal: %s", ErrExit, strsignal(WTERMSIG(wait_status)));
  }
  return base::Errorf("%w: status %d", ErrExit, wait_status);
}

}  // namespace grille::term_quoma
