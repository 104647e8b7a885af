/*
 * Carries bytes between a screen and its descriptors, and puts the local terminal into raw mode
 * and back. Read polls the input together with a self-pipe, so Interrupt, SetWindowSize and the
 * SIGWINCH handler can each end a wait by writing one byte to that pipe. LocalTty::Start publishes
 * its descriptors and saved settings in globals because signal handlers receive no object; Stop
 * withdraws them. A fatal signal between the two resets the terminal before its earlier
 * disposition takes effect.
 */
#include "grille/screen/term_io.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format/format.h"

namespace grille::screen {
namespace {

// The local terminal that fatal signals restore, and the wake pipe that
// SIGWINCH writes to. One local terminal is active at a time.
std::atomic<int> g_tty_fd{-1};
std::atomic<int> g_winch_fd{-1};
// Filled in by Start before g_tty_fd is stored; OnFatal reads it only after finding a descriptor
// there.
struct termios g_saved_termios;
// Indexed by signal number, so a signal added to kFatalSignals must be below 32.
struct sigaction g_previous[32];
constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGABRT,
                                 SIGSEGV, SIGBUS, SIGFPE,  SIGILL};

void OnWinch(int) {
  // The write may change errno, which the interrupted code may be about to inspect.
  int saved_errno = errno;
  int fd = g_winch_fd.load();
  if (fd >= 0) {
    char r = 'r';
    (void)!write(fd, &r, 1);
  }
  errno = saved_errno;
}

// Gives the terminal back before the process dies of a signal, then lets
// the signal do what it did before.
void OnFatal(int signal_number) {
  // Taking the descriptor out means a second fatal signal skips the restore and goes straight to
  // the earlier disposition.
  int fd = g_tty_fd.exchange(-1);
  if (fd >= 0) {
    (void)!write(fd, kResetModes.data(), kResetModes.size());
    tcsetattr(fd, TCSANOW, &g_saved_termios);
  }
  // The signal is blocked while its handler runs, so the raised one stays pending and acts on
  // return, under the disposition put back here.
  sigaction(signal_number, &g_previous[signal_number], nullptr);
  raise(signal_number);
}

base::Error ErrnoError(const char* what) {
  return base::Errorf("%s: %s", what, std::strerror(errno));
}

}  // namespace

FdTermIo::FdTermIo(int in_fd, int out_fd, int width, int height, bool own)
    : in_fd_(in_fd), out_fd_(out_fd), own_(own), width_(width), height_(height) {
  // Non-blocking at both ends: Read drains until the pipe is empty, and a signal handler must not
  // stall on a full one. After a failure the -1 entries are skipped by poll and by the writers'
  // checks.
  if (pipe2(wake_.data(), O_CLOEXEC | O_NONBLOCK) != 0) wake_ = {-1, -1};
}

FdTermIo::~FdTermIo() {
  for (int fd : wake_) {
    if (fd >= 0) close(fd);
  }
  if (own_) {
    if (in_fd_ >= 0) close(in_fd_);
    // LocalTty passes one descriptor for both directions; it must be closed once.
    if (out_fd_ >= 0 && out_fd_ != in_fd_) close(out_fd_);
  }
}

void FdTermIo::Interrupt() {
  // The flag goes first, so a Read woken by the byte finds it set.
  interrupt_.store(true);
  char i = 'i';
  if (wake_[1] >= 0) (void)!write(wake_[1], &i, 1);
}

void FdTermIo::NotifyResize() {
  resize_.store(true);
  char r = 'r';
  if (wake_[1] >= 0) (void)!write(wake_[1], &r, 1);
}

void FdTermIo::SetWindowSize(int width, int height) {
  {
    std::lock_guard lock(size_mu_);
    width_ = width;
    height_ = height;
  }
  NotifyResize();
}

std::pair<int, int> FdTermIo::WindowSize() const {
  std::lock_guard lock(size_mu_);
  return {width_, height_};
}

base::Result<ReadResult> FdTermIo::Read(std::span<char> buffer,
                                        std::optional<std::chrono::nanoseconds> timeout) {
  ReadResult result;
  pollfd fds[2] = {{in_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  int wait_ms = -1;
  if (timeout) {
    // Rounds up: 0.4 ms becomes 1, not 0, so a caller waiting for a deadline does not spin just
    // before it.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(*timeout).count();
    wait_ms = ms < 0 ? 0 : static_cast<int>(ms);
  }
  int ready = poll(fds, 2, wait_ms);
  if (ready < 0) {
    if (errno == EINTR) return result;
    return ErrnoError("poll");
  }
  if (fds[1].revents & POLLIN) {
    char drain[64];
    ssize_t n;
    while ((n = read(wake_[0], drain, sizeof drain)) > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        if (drain[i] == 'r') resize_.store(true);  // SIGWINCH writes only to the pipe
      }
    }
  }
  result.interrupted = interrupt_.exchange(false);
  result.resized = resize_.exchange(false);
  // Returns before touching the input, which stays queued for the next reader.
  if (result.interrupted) return result;
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
    // `buffer` must not be empty: a zero-byte read returns 0, which counts as the end of input.
    ssize_t n = read(in_fd_, buffer.data(), buffer.size());
    if (n > 0) {
      result.size = static_cast<size_t>(n);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      result.end = true;
    }
  }
  return result;
}

base::Error FdTermIo::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(out_fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd out{out_fd_, POLLOUT, 0};
        poll(&out, 1, -1);
        continue;
      }
      return ErrnoError("write");
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

struct LocalTty::Saved {
  struct termios termios;
};

base::Result<std::unique_ptr<LocalTty>> LocalTty::Open() {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return ErrnoError("open /dev/tty");
  return std::unique_ptr<LocalTty>(new LocalTty(fd));
}

LocalTty::LocalTty(int fd) : FdTermIo(fd, fd, 80, 24, true), saved_(std::make_unique<Saved>()) {}

// Runs before the base destructor closes the descriptor that Stop still needs.
LocalTty::~LocalTty() { (void)Stop(); }

base::Error LocalTty::Start() {
  if (raw_) return {};
  if (tcgetattr(in_fd_, &saved_->termios) != 0) return ErrnoError("tcgetattr");
  struct termios raw = saved_->termios;
  raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  // Without output processing a newline moves down without returning to column one.
  raw.c_oflag &= ~OPOST;
  raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(in_fd_, TCSAFLUSH, &raw) != 0) return ErrnoError("tcsetattr");
  raw_ = true;
  // The settings precede the descriptor, and both precede the handlers that use them.
  g_saved_termios = saved_->termios;
  g_tty_fd.store(in_fd_);
  g_winch_fd.store(wake_[1]);
  struct sigaction action {};
  action.sa_handler = OnWinch;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, nullptr);
  struct sigaction fatal {};
  fatal.sa_handler = OnFatal;
  sigemptyset(&fatal.sa_mask);
  fatal.sa_flags = SA_RESETHAND;
  for (int signal_number : kFatalSignals)
    sigaction(signal_number, &fatal, &g_previous[signal_number]);
  return {};
}

base::Error LocalTty::Stop() {
  if (!raw_) return {};
  raw_ = false;
  for (int signal_number : kFatalSignals)
    sigaction(signal_number, &g_previous[signal_number], nullptr);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigaction(SIGWINCH, &action, nullptr);
  g_winch_fd.store(-1);
  g_tty_fd.store(-1);
  if (tcsetattr(in_fd_, TCSAFLUSH, &saved_->termios) != 0) return ErrnoError("tcsetattr");
  return {};
}

std::pair<int, int> LocalTty::WindowSize() const {
  struct winsize size {};
  // A terminal that reports zero columns or rows falls back to the stored size, 80 by 24 unless
  // SetWindowSize changed it.
  if (ioctl(out_fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    return {size.ws_col, size.ws_row};
  }
  return FdTermIo::WindowSize();
}

}  // namespace grille::screen
