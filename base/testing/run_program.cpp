#include "base/testing/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/process/child_env.h"

namespace base {
namespace {

// Closes a descriptor once; -1 means closed.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Retries a call that a signal interrupted.
template <typename Call>
auto Retry(Call call) {
  decltype(call()) got;
  do {
    got = call();
  } while (got < 0 && errno == EINTR);
  return got;
}

// What the spawned program's descriptors 0, 1 and 2 become: a descriptor of
// ours to duplicate, or -1 for /dev/null, or kKeep for the test's own.
constexpr int kKeep = -2;
struct Redirects {
  int in = -1;
  int out = kKeep;
  int err = kKeep;
};

// Starts the program; the pid, or -1 with `error` set.
// `report`, when not -1, becomes the program's descriptor kReportFd.
constexpr int kReportFd = 3;
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& dir, const Redirects& redirects, std::string& error,
            int report = -1) {
  if (argv.empty()) {
    error = "no program given";
    return -1;
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // This process's environment with the child entries (base/process) and
  // `env` laid over it.
  std::vector<std::string> entries = ChildEnvironment(env);
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // dup2 clears close-on-exec on the copy; the originals stay close-on-exec.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int targets[3] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
  const int sources[3] = {redirects.in, redirects.out, redirects.err};
  for (int i = 0; i < 3; ++i) {
    if (sources[i] == kKeep) continue;
    if (sources[i] < 0) {
      posix_spawn_file_actions_addopen(&actions, targets[i], "/dev/null",
                                       i == 0 ? O_RDONLY : O_WRONLY, 0);
    } else {
      posix_spawn_file_actions_adddup2(&actions, sources[i], targets[i]);
    }
  }
  // Last, so that a source above that happened to be kReportFd was already
  // duplicated.
  if (report >= 0) posix_spawn_file_actions_adddup2(&actions, report, kReportFd);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

  // The program starts with no blocked signals and SIGPIPE at its default,
  // whatever this thread blocks or this process ignores.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    error = "start " + argv[0] + ": " + std::strerror(spawned);
    return -1;
  }
  return pid;
}

// Waits for the program: its exit status, or -1 when a signal ended it.
// `max_rss_kib`, when given, receives its peak resident set.
int Reap(pid_t pid, std::string& error, long* max_rss_kib = nullptr) {
  int status = 0;
  rusage usage{};
  if (Retry([&] { return wait4(pid, &status, 0, &usage); }) != pid) {
    error = std::string("wait4: ") + std::strerror(errno);
    return -1;
  }
  if (max_rss_kib != nullptr) *max_rss_kib = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes to a pipe whose reader may have gone: EPIPE comes back as an error
// instead of a SIGPIPE ending the test. SIGPIPE is blocked for this thread
// only, and a SIGPIPE raised by this write is taken off the pending set
// before the mask is restored.
ssize_t WriteNoSigpipe(int fd, const char* data, size_t size) {
  sigset_t pipe_set, old_mask, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
  ssize_t n = Retry([&] { return write(fd, data, size); });
  int saved = errno;
  if (n < 0 && saved == EPIPE && !was_pending) {
    timespec zero{};
    Retry([&] { return sigtimedwait(&pipe_set, nullptr, &zero); });
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = saved;
  return n;
}

// Feeds `input` to `in_fd` while draining `out_fd` and `err_fd` into their
// strings, until both outputs end; the input pipe is closed when written
// or when the program stops reading. Any descriptor may be -1.
void Exchange(int in_fd, const std::string& input, int out_fd, std::string& out, int err_fd,
              std::string& err) {
  size_t written = 0;
  if (in_fd >= 0 && input.empty()) CloseFd(in_fd);
  if (in_fd >= 0) fcntl(in_fd, F_SETFL, fcntl(in_fd, F_GETFL) | O_NONBLOCK);
  char buffer[65536];
  while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
    pollfd fds[3];
    int count = 0, out_index = -1, err_index = -1, in_index = -1;
    if (out_fd >= 0) fds[out_index = count++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[err_index = count++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[in_index = count++] = {in_fd, POLLOUT, 0};
    if (poll(fds, static_cast<nfds_t>(count), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (in_index >= 0 && fds[in_index].revents != 0) {
      ssize_t n = WriteNoSigpipe(in_fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if ((n < 0 && errno != EAGAIN) || written == input.size()) CloseFd(in_fd);
    }
    auto drain = [&](int index, int& fd, std::string& text) {
      if (index < 0 || fds[index].revents == 0) return;
      ssize_t n = Retry([&] { return read(fd, buffer, sizeof buffer); });
      if (n > 0) {
        text.append(buffer, static_cast<size_t>(n));
      } else {
        CloseFd(fd);
      }
    };
    drain(out_index, out_fd, out);
    drain(err_index, err_fd, err);
  }
  CloseFd(in_fd);
  CloseFd(out_fd);
  CloseFd(err_fd);
}

// A close-on-exec pipe: {read end, write end}, or false with `error` set.
bool MakePipe(int fds[2], std::string& error) {
  if (pipe2(fds, O_CLOEXEC) == 0) return true;
  error = std::string("pipe: ") + std::strerror(errno);
  fds[0] = fds[1] = -1;
  return false;
}

// An unlinked close-on-exec temporary file, or -1.
int MakeTempFile(std::string& error) {
  const char* root = std::getenv("TMPDIR");
  std::string pattern = (root != nullptr && *root != '\0') ? root : "/tmp";
  pattern += "/larimo-run.XXXXXX";
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "temporary file " + pattern + ": " + std::strerror(errno);
    return -1;
  }
  unlink(pattern.c_str());
  return fd;
}

// The whole content of a file from its start.
std::string ReadFromStart(int fd) {
  std::string text;
  char buffer[65536];
  lseek(fd, 0, SEEK_SET);
  ssize_t n;
  while ((n = Retry([&] { return read(fd, buffer, sizeof buffer); })) > 0)
    text.append(buffer, static_cast<size_t>(n));
  return text;
}

// Reads the probe's report ("rss <kib>" or "exec <errno>") into `result`.
void ReadProbeReport(int fd, const std::string& program, ProgramResult& result) {
  std::string text;
  char buffer[256];
  ssize_t n;
  while (text.size() < sizeof buffer &&
         (n = Retry([&] { return read(fd, buffer, sizeof buffer); })) > 0)
    text.append(buffer, static_cast<size_t>(n));
  long value = 0;
  if (std::sscanf(text.c_str(), "rss %ld", &value) == 1) {
    result.max_rss_kib = value;
  } else if (std::sscanf(text.c_str(), "exec %ld", &value) == 1) {
    result.status = -1;
    result.max_rss_kib = 0;
    result.error = "start " + program + ": " + std::strerror(static_cast<int>(value));
  } else if (result.error.empty()) {
    result.status = -1;
    result.error = "rss probe " LARIMO_RSS_PROBE_PATH " gave no report";
  }
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv, const ProgramOptions& options) {
  ProgramResult result;
  // Parent ends: [0] writes standard input, [1] reads output, [2] errors.
  // Child ends are closed right after the spawn.
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  int out_file = -1;
  auto close_all = [&] {
    for (int* fds : {in_pipe, out_pipe, err_pipe}) {
      CloseFd(fds[0]);
      CloseFd(fds[1]);
    }
    CloseFd(out_file);
  };

  // The descriptors the program gets.
  Redirects redirects;
  if (!options.input.empty() && !MakePipe(in_pipe, result.error)) return result;
  redirects.in = in_pipe[0];
  if (options.output_through_file) {
    out_file = MakeTempFile(result.error);
    if (out_file < 0) return result;
    redirects.out = out_file;
  } else {
    if (!MakePipe(out_pipe, result.error)) return result;
    redirects.out = out_pipe[1];
  }
  switch (options.stderr_to) {
    case StderrTo::kInherit:
      redirects.err = kKeep;
      break;
    case StderrTo::kNull:
      redirects.err = -1;
      break;
    case StderrTo::kStdout:
      redirects.err = redirects.out;
      break;
    case StderrTo::kCapture:
      if (!MakePipe(err_pipe, result.error)) {
        close_all();
        return result;
      }
      redirects.err = err_pipe[1];
      break;
  }

  // With measure_peak_rss the probe starts the program and reports its
  // peak through report_pipe.
  int report_pipe[2] = {-1, -1};
  std::vector<std::string> probe_argv;
  if (options.measure_peak_rss && !argv.empty()) {
    if (!MakePipe(report_pipe, result.error)) {
      close_all();
      return result;
    }
    probe_argv = {LARIMO_RSS_PROBE_PATH, std::to_string(kReportFd)};
    probe_argv.insert(probe_argv.end(), argv.begin(), argv.end());
  }
  pid_t pid = Spawn(probe_argv.empty() ? argv : probe_argv, options.env, options.dir, redirects,
                    result.error, report_pipe[1]);
  CloseFd(in_pipe[0]);
  CloseFd(out_pipe[1]);
  CloseFd(err_pipe[1]);
  CloseFd(report_pipe[1]);
  if (pid < 0) {
    CloseFd(report_pipe[0]);
    close_all();
    return result;
  }

  // Talk to it, then reap it.
  Exchange(in_pipe[1], options.input, out_pipe[0], result.out, err_pipe[0], result.err);
  in_pipe[1] = out_pipe[0] = err_pipe[0] = -1;  // Exchange closed them
  result.status = Reap(pid, result.error, &result.max_rss_kib);
  if (report_pipe[0] >= 0) {
    ReadProbeReport(report_pipe[0], argv[0], result);
    CloseFd(report_pipe[0]);
  }
  if (out_file >= 0) result.out = ReadFromStart(out_file);
  close_all();
  return result;
}

ChildProgram ChildProgram::Start(const std::vector<std::string>& argv,
                                 const ChildOptions& options) {
  ChildProgram child;
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
  if (options.pipe_input && !MakePipe(in_pipe, child.error_)) return child;
  if (options.pipe_output && !MakePipe(out_pipe, child.error_)) {
    CloseFd(in_pipe[0]);
    CloseFd(in_pipe[1]);
    return child;
  }
  Redirects redirects;
  redirects.in = in_pipe[0];
  redirects.out = options.pipe_output ? out_pipe[1] : kKeep;
  switch (options.stderr_to) {
    case StderrTo::kInherit:
    case StderrTo::kCapture:
      redirects.err = kKeep;
      break;
    case StderrTo::kNull:
      redirects.err = -1;
      break;
    case StderrTo::kStdout:
      redirects.err = options.pipe_output ? out_pipe[1] : kKeep;
      break;
  }
  pid_t pid = Spawn(argv, options.env, options.dir, redirects, child.error_);
  CloseFd(in_pipe[0]);
  CloseFd(out_pipe[1]);
  if (pid < 0) {
    CloseFd(in_pipe[1]);
    CloseFd(out_pipe[0]);
    return child;
  }
  child.pid_ = pid;
  if (in_pipe[1] >= 0) child.in_ = fdopen(in_pipe[1], "w");
  if (out_pipe[0] >= 0) child.out_ = fdopen(out_pipe[0], "r");
  return child;
}

ChildProgram::ChildProgram(ChildProgram&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_(std::exchange(other.in_, nullptr)),
      out_(std::exchange(other.out_, nullptr)),
      error_(std::move(other.error_)) {}

ChildProgram& ChildProgram::operator=(ChildProgram&& other) noexcept {
  if (this != &other) {
    Release();
    pid_ = std::exchange(other.pid_, -1);
    in_ = std::exchange(other.in_, nullptr);
    out_ = std::exchange(other.out_, nullptr);
    error_ = std::move(other.error_);
  }
  return *this;
}

ChildProgram::~ChildProgram() { Release(); }

void ChildProgram::Release() {
  CloseInput();
  if (out_ != nullptr) std::fclose(out_);
  out_ = nullptr;
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    std::string ignored;
    Reap(pid_, ignored);
  }
  pid_ = -1;
}

std::string ChildProgram::ReadLine() {
  std::string line;
  if (out_ == nullptr) return line;
  for (int c; (c = std::fgetc(out_)) != EOF && c != '\n';) line.push_back(static_cast<char>(c));
  return line;
}

std::string ChildProgram::ReadAll() {
  std::string text;
  if (out_ == nullptr) return text;
  char buffer[65536];
  while (size_t got = std::fread(buffer, 1, sizeof buffer, out_)) text.append(buffer, got);
  return text;
}

void ChildProgram::CloseInput() {
  if (in_ == nullptr) return;
  // A program that already left makes the flush fail with EPIPE, not kill us.
  sigset_t pipe_set, old_mask;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
  std::fclose(in_);
  timespec zero{};
  while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  in_ = nullptr;
}

void ChildProgram::Kill(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

int ChildProgram::Wait() {
  CloseInput();
  if (pid_ <= 0) return -1;
  int status = Reap(pid_, error_);
  pid_ = -1;
  return status;
}

}  // namespace base
