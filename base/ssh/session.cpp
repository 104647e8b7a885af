/*
 * Joins a program's end of an SSH session to the server's end through Unix socket pairs and one
 * shared state. Input reaches the program over the io socket; its output goes to the outbox when
 * the state has one, and otherwise straight to a socket. Either end can finish first: each closes
 * its own signal, shuts its descriptors and then closes the common `done`. Terminal names and
 * window sizes from a client are checked against fixed limits here too.
 */
#include "base/ssh/session.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/format/format.h"
#include "base/ssh/outbox_internal.h"
#include "base/ssh/session_internal.h"

namespace base::ssh {

// Held by both ends through a shared_ptr, so it outlives whichever is destroyed first. `done`
// follows `session_closed` or `peer_gone`, whichever closes first.
struct SessionState {
  BoundedQueue<Window> windows{kWindowChangeCapacity};
  std::atomic<int> exit_status{0};
  Signal session_closed;  // the program's side ended
  Signal peer_gone;       // the client's side ended
  Signal done;            // either side ended
  // A served session's output goes through the server's loop; none for a
  // pair over socket pairs. Set before the session is shared.
  std::shared_ptr<internal::Outbox> outbox;
};

namespace session_detail {

Error ErrnoError(const char* what) { return Errorf("%s: %s", what, std::strerror(errno)); }

// send() whole, without SIGPIPE on a closed peer.
Error SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A non-blocking descriptor with a full buffer lands here. The poll has no time limit; it
      // ends when room comes or the socket is shut, and the next send tells which.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd out{fd, POLLOUT, 0};
        poll(&out, 1, -1);
        continue;
      }
      if (errno == EPIPE || errno == ECONNRESET) return ErrSessionClosed;
      return ErrnoError("ssh session write");
    }
    // send may take only part: of 10 bytes with 4 taken, the next turn sends the last 6. After an
    // error the caller isn't told how much had already gone out.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Space and DEL fail, and so do bytes from 0x80 up, whether char is signed or not.
bool PrintableAscii(char c) { return c > 0x20 && c < 0x7F; }

}  // namespace session_detail

Error CheckTerm(std::string_view term) {
  if (term.empty()) return Errorf("%w: empty", ErrBadTerm);
  if (term.size() > kMaxTermLength) {
    return Errorf("%w: longer than %d characters", ErrBadTerm, kMaxTermLength);
  }
  for (char c : term) {
    if (!session_detail::PrintableAscii(c) || c == '/' || c == '\\') {
      return Errorf("%w: %q", ErrBadTerm, term);
    }
  }
  // Single dots pass: "a.b" is accepted, "a..b" is not. With the separators refused above, an
  // accepted name can't climb out of a directory when used as a file name.
  if (term.find("..") != std::string_view::npos) return Errorf("%w: %q", ErrBadTerm, term);
  return {};
}

Error CheckWindow(const Window& w) {
  auto cells_ok = [](int v) { return v >= 1 && v <= kMaxWindowCells; };
  auto pixels_ok = [](int v) { return v >= 0 && v <= kMaxWindowPixels; };
  // The product is taken in 64 bits so that it can't overflow int. 80x0 cells is refused, while
  // 0x0 pixels is accepted.
  if (!cells_ok(w.width) || !cells_ok(w.height) || int64_t{w.width} * w.height > kMaxWindowArea ||
      !pixels_ok(w.width_px) || !pixels_ok(w.height_px)) {
    return Errorf("%w: %dx%d cells, %dx%d pixels", ErrBadWindow, w.width, w.height, w.width_px,
                  w.height_px);
  }
  return {};
}

// ---- Session ----

Session::Session(SessionInfo info, int io_fd, int err_fd, std::shared_ptr<SessionState> state)
    : info_(std::move(info)), io_fd_(io_fd), err_fd_(err_fd), state_(std::move(state)) {}

Session::~Session() {
  (void)Close();
  close(io_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

BoundedQueue<Window> Session::WindowChanges() const { return state_->windows; }

Result<size_t> Session::Read(std::span<char> buffer) {
  while (true) {
    ssize_t n = recv(io_fd_, buffer.data(), buffer.size(), 0);
    // 0 means end of input: the peer hung up, or this session was closed.
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno == ECONNRESET) return size_t{0};
    return session_detail::ErrnoError("ssh session read");
  }
}

Error Session::Write(std::string_view bytes) {
  if (state_->session_closed.IsClosed()) return ErrSessionClosed;
  if (state_->outbox) return state_->outbox->Put(bytes, false);
  return session_detail::SendAll(io_fd_, bytes);
}

Error Session::WriteStderr(std::string_view bytes) {
  if (state_->session_closed.IsClosed()) return ErrSessionClosed;
  if (state_->outbox) return state_->outbox->Put(bytes, true);
  return session_detail::SendAll(err_fd_, bytes);
}

void Session::Exit(int status) { state_->exit_status.store(status); }

Error Session::Close() {
  // Only the first call gets past this line, so closing again, as the destructor does, is
  // harmless.
  if (!state_->session_closed.Close()) return {};
  // shutdown, not close: another thread may be reading the descriptor, and
  // a closed number could be reused under it.
  shutdown(io_fd_, SHUT_RDWR);
  if (err_fd_ >= 0) shutdown(err_fd_, SHUT_RDWR);
  if (state_->outbox) state_->outbox->Close();
  // Last, so that whoever wakes on `done` finds the sockets shut and the outbox closed.
  state_->done.Close();
  return {};
}

Signal Session::Done() const { return state_->done; }

// ---- SessionPeer ----

SessionPeer::SessionPeer(int io_fd, int err_fd, std::shared_ptr<SessionState> state)
    : io_fd_(io_fd), err_fd_(err_fd), state_(std::move(state)) {}

SessionPeer::~SessionPeer() {
  HangUp();
  close(io_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

bool SessionPeer::PushWindow(const Window& window) {
  // An Error converts to true when it holds a failure, so this drops invalid sizes.
  if (CheckWindow(window)) return false;
  // Only the peer pushes, so after dropping the oldest there is room.
  while (!state_->windows.TryPush(window).ok()) {
    // TryPush fails on a closed queue as well, where popping never makes room; without this check
    // the loop would not end after HangUp.
    if (state_->windows.IsClosed()) return false;
    (void)state_->windows.TryPop();
  }
  return true;
}

void SessionPeer::HangUp() {
  // Leaves `session_closed` open: the program's later writes fail through the shut socket or the
  // outbox instead.
  if (!state_->peer_gone.Close()) return;
  shutdown(io_fd_, SHUT_RDWR);
  if (err_fd_ >= 0) shutdown(err_fd_, SHUT_RDWR);
  if (state_->outbox) state_->outbox->HangUp();
  state_->windows.Close();
  state_->done.Close();
}

int SessionPeer::ExitStatus() const { return state_->exit_status.load(); }

Signal SessionPeer::SessionClosed() const { return state_->session_closed; }

Result<SessionPair> NewSessionPair(SessionInfo info) {
  int io[2];
  int err[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, io) != 0) {
    return session_detail::ErrnoError("ssh session socketpair");
  }
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, err) != 0) {
    // Built before the closes, which may overwrite errno.
    Error e = session_detail::ErrnoError("ssh session socketpair");
    close(io[0]);
    close(io[1]);
    return e;
  }
  auto state = std::make_shared<SessionState>();
  SessionPair pair;
  pair.session = std::make_shared<Session>(std::move(info), io[0], err[0], state);
  pair.peer = std::make_unique<SessionPeer>(io[1], err[1], state);
  return pair;
}

namespace internal {

// Needs only the io pair, for input: with an outbox set, both output streams bypass the sockets,
// and -1 marks the absent error descriptor that the closing code skips.
Result<SessionPair> NewServedSessionPair(SessionInfo info, std::shared_ptr<Outbox> outbox) {
  int io[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, io) != 0) {
    return session_detail::ErrnoError("ssh session socketpair");
  }
  auto state = std::make_shared<SessionState>();
  state->outbox = std::move(outbox);
  SessionPair pair;
  pair.session = std::make_shared<Session>(std::move(info), io[0], -1, state);
  pair.peer = std::make_unique<SessionPeer>(io[1], -1, state);
  return pair;
}

}  // namespace internal

}  // namespace base::ssh
