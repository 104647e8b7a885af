#include "base/context/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace base {
namespace interrupt_detail {

// The write end of the active watch's pipe; -1 when none is active. Read by
// the signal handler, so it is a lock-free atomic.
std::atomic<int> g_write_fd{-1};

void OnSignal(int) {
  int saved = errno;
  int fd = g_write_fd.load(std::memory_order_acquire);
  if (fd >= 0) (void)::write(fd, "s", 1);
  errno = saved;
}

}  // namespace interrupt_detail

struct InterruptWatch::Saved {
  struct sigaction interrupt {};
  struct sigaction terminate {};
};

Result<std::unique_ptr<InterruptWatch>> InterruptWatch::Start(const Context& parent) {
  using interrupt_detail::g_write_fd;
  std::unique_ptr<InterruptWatch> watch(new InterruptWatch());
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error::New("interrupt watch: no pipe");
  int none = -1;
  if (!g_write_fd.compare_exchange_strong(none, fds[1], std::memory_order_acq_rel)) {
    ::close(fds[0]);
    ::close(fds[1]);
    return ErrInterruptWatched;
  }
  watch->read_fd_ = fds[0];
  watch->write_fd_ = fds[1];
  auto [ctx, cancel] = WithCancel(parent);
  watch->ctx_ = ctx;
  watch->cancel_ = cancel;
  watch->saved_ = std::make_unique<Saved>();
  struct sigaction action {};
  action.sa_handler = interrupt_detail::OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &watch->saved_->interrupt);
  ::sigaction(SIGTERM, &action, &watch->saved_->terminate);
  // A byte is a signal; the end of the pipe is the watch going.
  int read_fd = fds[0];
  watch->reader_ = std::thread([read_fd, cancel = cancel] {
    char byte = 0;
    while (true) {
      ssize_t got = ::read(read_fd, &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got == 1) cancel();
      if (got <= 0) return;
    }
  });
  return watch;
}

InterruptWatch::~InterruptWatch() {
  if (!saved_) return;  // never started
  ::sigaction(SIGINT, &saved_->interrupt, nullptr);
  ::sigaction(SIGTERM, &saved_->terminate, nullptr);
  interrupt_detail::g_write_fd.store(-1, std::memory_order_release);
  ::close(write_fd_);
  if (reader_.joinable()) reader_.join();
  ::close(read_fd_);
  cancel_();
}

}  // namespace base
