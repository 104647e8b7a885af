#include "base/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/format/format.h"
#include "base/process/child_env.h"
#include "base/task/task.h"

namespace base {

struct Process::State {
  pid_t pid = -1;
  base::Signal exited;
  std::mutex mu;
  bool ended = false;                 // guarded by mu; once true the pid is never signalled
  int exit_status = -1;               // guarded by mu
  std::vector<Subscription> watches;  // guarded by mu; cancelled when the program ends
};

namespace process_detail {

// Waits for the end without reaping, so the pid stays taken (a zombie)
// while `ended` is set; only then is it reaped.
void Reap(const std::shared_ptr<Process::State>& state) {
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  std::vector<Subscription> watches;
  {
    std::lock_guard lock(state->mu);
    state->ended = true;
    int status = 0;
    pid_t reaped = -1;
    while ((reaped = waitpid(state->pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // Reaped elsewhere: the status is unknown, which is no clean exit.
    state->exit_status = reaped == state->pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    watches.swap(state->watches);
  }
  for (Subscription& watch : watches) watch.Cancel();
  state->exited.Close();
}

}  // namespace process_detail

// SIGCHLD ignored, as a parent may hand it on through exec, makes the kernel
// reap children as they end: their status is lost and their pid is free for
// reuse before the reaper marks them ended. The default disposition discards
// the signal just the same but keeps ended children until they are waited
// for; a handler someone installed is left alone.
void KeepChildrenForTheReaper() {
  struct sigaction current {};
  if (sigaction(SIGCHLD, nullptr, &current) != 0) return;
  bool reaps = current.sa_handler == SIG_IGN ||
               (current.sa_handler == SIG_DFL && (current.sa_flags & SA_NOCLDWAIT) != 0);
  if (!reaps) return;
  struct sigaction keep {};
  keep.sa_handler = SIG_DFL;
  sigemptyset(&keep.sa_mask);
  sigaction(SIGCHLD, &keep, nullptr);
}

Result<std::shared_ptr<Process>> Process::Start(const std::vector<std::string>& argv,
                                                const ProcessOptions& options) {
  if (argv.empty()) return Errorf("start: no program given");
  KeepChildrenForTheReaper();
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // This process's environment, the child entries laid over it, then the
  // extra ones (each replacing an inherited entry of its key).
  std::vector<std::string> entries = ChildEnvironment(options.env_extra);
  std::vector<char*> env;
  for (std::string& entry : entries) env.push_back(entry.data());
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                     fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  // Nothing else of this process: descriptors opened without close-on-exec
  // (Boost.Asio's sockets among them) would let a browser started here keep
  // this program's listening ports after it has gone.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attributes, flags);
  // The child starts with no signal blocked and default dispositions, not
  // with whatever this program's threads set up.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attributes, &all);

  pid_t pid = -1;
  bool has_slash = argv[0].find('/') != std::string::npos;
  int spawned = has_slash
                    ? posix_spawn(&pid, args[0], &actions, &attributes, args.data(), env.data())
                    : posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return Errorf("exec: \"%s\": %s", argv[0], std::strerror(spawned));

  auto state = std::make_shared<State>();
  state->pid = pid;
  Go("reap " + argv[0], [state] { process_detail::Reap(state); });
  return std::make_shared<Process>(state);
}

pid_t Process::Pid() const { return state_->pid; }
base::Signal Process::Exited() const { return state_->exited; }

int Process::ExitStatus() const {
  std::lock_guard lock(state_->mu);
  return state_->exit_status;
}

bool Process::Signal(int signal) {
  std::lock_guard lock(state_->mu);
  if (state_->ended) return false;
  return kill(state_->pid, signal) == 0;
}

void Process::KillOnDone(const Context& ctx, int signal) {
  std::weak_ptr<State> weak = state_;
  Subscription watch = ctx.Done().OnClose([weak, signal] {
    if (std::shared_ptr<State> state = weak.lock()) Process(state).Signal(signal);
  });
  std::lock_guard lock(state_->mu);
  if (state_->ended) {
    watch.Cancel();
    return;
  }
  state_->watches.push_back(std::move(watch));
}

}  // namespace base
