#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/ssh/pump_internal.h"
#include "base/ssh/session_internal.h"
#include "base/task/task.h"

namespace base::ssh::internal {
namespace pump_detail {

// User names are only kept for the program to read; longer ones are cut.
constexpr size_t kMaxUserLength = 256;
// The client's answer to the close, and the flush of the last output.
constexpr int kFinalFlushMs = 2000;

// Now plus `timeout`, kept at the clock's end for a limit past it.
std::chrono::steady_clock::time_point DeadlineAfter(std::chrono::nanoseconds timeout) {
  auto now = std::chrono::steady_clock::now();
  auto room = std::chrono::steady_clock::time_point::max() - now;
  return timeout >= room ? std::chrono::steady_clock::time_point::max() : now + timeout;
}

// Whole milliseconds until `deadline`; zero or less once it has passed.
std::chrono::milliseconds TimeLeft(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                               std::chrono::steady_clock::now());
}

}  // namespace pump_detail

int ReadFromChannel(ssh_channel channel, std::span<char> buffer) {
  return ssh_channel_read_nonblocking(channel, buffer.data(), static_cast<uint32_t>(buffer.size()),
                                      0);
}

int WriteToChannel(ssh_channel channel, std::string_view bytes, bool is_stderr) {
  auto size = static_cast<uint32_t>(bytes.size());
  return is_stderr ? ssh_channel_write_stderr(channel, bytes.data(), size)
                   : ssh_channel_write(channel, bytes.data(), size);
}

Pump::Pump(ssh_session session, Connection& conn, const SessionHandler& handler,
           std::shared_ptr<LoopWaker> waker)
    : session_(session),
      conn_(conn),
      handler_(handler),
      waker_(std::move(waker)),
      outbox_(std::make_shared<Outbox>(waker_, kMaxPendingOutput, gate_)) {}

Pump::~Pump() {
  {
    std::lock_guard gate(gate_->mu);
    gate_->write_now = nullptr;
  }
  if (peer_) peer_->HangUp();
  outbox_->HangUp();
  if (handler_thread_.joinable()) handler_thread_.join();
  if (event_ != nullptr) {
    Unregister();
    ssh_event_remove_fd(event_, conn_.wake[0]);
    ssh_event_remove_session(event_, session_);
    ssh_event_free(event_);
  }
}

void Pump::Run(std::chrono::nanoseconds handshake_timeout, Loop& loop) {
  ssh_callbacks_init(&server_cb_);
  server_cb_.userdata = this;
  server_cb_.auth_none_function = &Pump::OnAuthNone;
  server_cb_.channel_open_request_session_function = &Pump::OnChannelOpen;
  ssh_set_server_callbacks(session_, &server_cb_);
  ssh_set_auth_methods(session_, SSH_AUTH_METHOD_NONE);
  // One limit for the key exchange and the requests together: a client
  // slow in the first has that much less time for the second.
  const auto deadline = pump_detail::DeadlineAfter(handshake_timeout);
  std::chrono::milliseconds left = pump_detail::TimeLeft(deadline);
  if (left.count() <= 0) return;
  // libssh counts its limit in whole seconds; under one second left, the
  // key exchange may take one, and the requests then get none.
  long timeout_s =
      std::max<long>(1, std::chrono::duration_cast<std::chrono::seconds>(left).count());
  ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &timeout_s);
  if (ssh_handle_key_exchange(session_) != SSH_OK) return;
  ssh_set_blocking(session_, 0);
  event_ = ssh_event_new();
  if (event_ == nullptr) return;
  ssh_event_add_session(event_, session_);
  ssh_event_add_fd(event_, conn_.wake[0], POLLIN, &Pump::OnWake, this);
  if (!Handshake(deadline)) return;
  if (!StartSession()) return;
  // Serving: the loop's thread holds the session until it hands it back.
  conn_.EndHandshake();
  if (conn_.stopping.load() || !loop.Adopt(this)) return;
  released_.Wait();
  if (finished_) FinalFlush();
}

bool Pump::SessionGone() const {
  int status = ssh_get_status(session_);
  return fatal_ || client_closed_ || (status & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0 ||
         (channel_ != nullptr && ssh_channel_is_closed(channel_));
}

bool Pump::Handshake(std::chrono::steady_clock::time_point deadline) {
  while (!started_) {
    if (conn_.stopping.load() || SessionGone()) return false;
    std::chrono::milliseconds left = pump_detail::TimeLeft(deadline);
    if (left.count() <= 0) return false;
    int wait_ms = static_cast<int>(std::min<int64_t>(left.count(), INT_MAX));
    if (ssh_event_dopoll(event_, wait_ms) == SSH_ERROR) return false;
  }
  return authenticated_ && channel_ != nullptr;
}

bool Pump::StartSession() {
  info_.remote_addr = conn_.remote_addr;
  Result<SessionPair> pair = NewServedSessionPair(info_, outbox_);
  if (!pair.ok()) return false;
  peer_ = std::move(pair->peer);
  std::shared_ptr<Session> session = std::move(pair->session);
  // Writes to the program never block the protocol thread.
  fcntl(peer_->IoFd(), F_SETFL, fcntl(peer_->IoFd(), F_GETFL) | O_NONBLOCK);
  handler_thread_ = std::thread([handler = handler_, session] {
    // A handler that threw has failed, whatever status it set before.
    if (!RunCatchingPanics("ssh session", [&] { handler(session); }).ok()) {
      session->Exit(kPanicExitStatus);
    }
    (void)session->Close();
  });
  FlushIn();  // input that came with the requests
  return true;
}

void Pump::AddPollFds(std::vector<pollfd>& fds) const {
  std::lock_guard gate(gate_->mu);
  short events = POLLIN;
  if ((ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0) events |= POLLOUT;
  fds.push_back(pollfd{ssh_get_fd(session_), events, 0});
  if (peer_ && !pending_in_.empty()) fds.push_back(pollfd{peer_->IoFd(), POLLOUT, 0});
}

Pump::Verdict Pump::Service(std::chrono::steady_clock::time_point now, bool ready) {
  std::lock_guard gate(gate_->mu);
  if (!gate_open_) {
    gate_open_ = true;
    gate_->write_now = [this](std::string_view bytes, bool is_stderr) {
      return WriteNow(bytes, is_stderr);
    };
  }
  // Reads and handles what came, writes what libssh holds back.
  if (ready) (void)ssh_event_dopoll(event_, 0);
  if (closing_) {
    if (client_closed_ || fatal_ || (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) ||
        now >= close_deadline_) {
      return Verdict::kFinished;
    }
    return Verdict::kKeep;
  }
  if (SessionGone()) return Verdict::kHangUp;
  MoveData();
  if (fatal_) return Verdict::kHangUp;
  if (program_closed_ && pending_out_.empty() && pending_err_.empty()) {
    SendClose();
    closing_ = true;
    close_deadline_ = now + std::chrono::milliseconds(pump_detail::kFinalFlushMs);
    if (client_closed_) return Verdict::kFinished;
  }
  UpdateInterest();
  return Verdict::kKeep;
}

void Pump::MoveData() {
  MoveInput();
  if (outbox_->TakeDirty() && outbox_->Take(pending_out_, pending_err_).closed) {
    program_closed_ = true;
  }
  FlushOut(pending_out_, false);
  FlushOut(pending_err_, true);
  // A write may handle the program's descriptor (OnIoFd) or input packets
  // (OnData) and empty the program's buffer while input is still held.
  MoveInput();
}

void Pump::MoveInput() {
  // Input libssh holds comes in as the program's buffer empties: no packet
  // of the client's brings it, as its window stays shut until it is read.
  do {
    TakeHeldInput();
    FlushIn();
  } while (pending_in_.empty() && held_in_ > 0);
}

bool Pump::Closing(std::chrono::steady_clock::time_point* deadline) const {
  if (closing_) *deadline = close_deadline_;
  return closing_;
}

void Pump::Leave(Verdict verdict) {
  {
    // From here on the connection's thread holds the session.
    std::lock_guard gate(gate_->mu);
    gate_->write_now = nullptr;
  }
  // The program's reads end and its writes fail now, not once the
  // connection's thread has hung up.
  if (peer_) peer_->HangUp();
  finished_ = verdict == Verdict::kFinished;
  Signal released = released_;  // `this` may go once it is closed
  released.Close();
}

bool Pump::WriteNow(std::string_view bytes, bool is_stderr) {
  std::string& pending = is_stderr ? pending_err_ : pending_out_;
  // What the loop still holds goes first, a full socket is the loop's to
  // wait for, and a write the window cannot take whole would leave a part
  // behind to be sent by the loop later.
  if (closing_ || fatal_ || program_closed_ || channel_ == nullptr || !pending.empty() ||
      SessionGone() || (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0 ||
      ssh_channel_window_size(channel_) < bytes.size() || !outbox_->MaySkipQueue(is_stderr)) {
    return false;
  }
  uint64_t callbacks = callbacks_seen_;
  while (!bytes.empty()) {
    int n = channel_write_(channel_, bytes, is_stderr);
    if (n == SSH_ERROR) {
      fatal_ = true;
      break;
    }
    if (n <= 0) {
      pending.assign(bytes);  // sent by the loop once the client makes room
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // libssh asks for the socket's next writability after every send, even
  // one that went out whole; a turn of the session's event here, which
  // returns at once, shows it the socket and lets it send what it still
  // holds, so the loop need not wake for it. Its result is ignored, as in
  // Service: an error of the poll need not be this session's, and a session
  // that did fail shows it in SessionGone() below.
  if (!fatal_ && pending.empty() && (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0) {
    (void)ssh_event_dopoll(event_, 0);
  }
  // The loop looks again only when something is left for it: bytes libssh
  // could not send yet, a failed or ended channel, or packets handled
  // meanwhile (input, window changes, the client's close).
  if (fatal_ || !pending_out_.empty() || !pending_err_.empty() || callbacks != callbacks_seen_ ||
      SessionGone() || (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0) {
    waker_->Wake();
  }
  return true;
}

void Pump::SendClose() {
  ssh_channel_request_send_exit_status(channel_, peer_->ExitStatus());
  ssh_channel_send_eof(channel_);
  ssh_channel_close(channel_);
}

void Pump::FinalFlush() {
  // The client answered the close (or its time is up); hanging up before
  // that makes it report a connection closed by the remote host.
  ssh_set_blocking(session_, 1);
  ssh_blocking_flush(session_, pump_detail::kFinalFlushMs);
  ssh_disconnect(session_);
}

void Pump::FlushOut(std::string& pending, bool is_stderr) {
  if (fatal_) {  // the channel failed: nothing more goes to it
    pending.clear();
    return;
  }
  // libssh may run OnWontBlock inside a write: a flush of the buffer being
  // written leaves it to this one, which tries again if room came meanwhile.
  Flushing& flushing = is_stderr ? flushing_err_ : flushing_out_;
  if (flushing.busy) {
    flushing.again = true;
    return;
  }
  flushing.busy = true;
  while (!pending.empty()) {
    flushing.again = false;
    int n = channel_write_(channel_, pending, is_stderr);
    if (n == SSH_ERROR) {
      fatal_ = true;
      pending.clear();
      break;
    }
    if (n <= 0) {
      if (flushing.again) continue;
      break;  // the client's window is full: OnWontBlock comes back
    }
    pending.erase(0, static_cast<size_t>(n));
  }
  flushing.busy = false;
}

void Pump::FlushIn() {
  if (!peer_) return;
  while (!pending_in_.empty()) {
    ssize_t n =
        send(peer_->IoFd(), pending_in_.data(), pending_in_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
      pending_in_.clear();  // the program is gone; its input goes nowhere
      return;
    }
    pending_in_.erase(0, static_cast<size_t>(n));
  }
  if (client_eof_ && !in_shut_ && held_in_ == 0) {
    in_shut_ = true;
    shutdown(peer_->IoFd(), SHUT_WR);
  }
}

void Pump::TakeHeldInput() {
  while (held_in_ > 0 && pending_in_.size() < kMaxPendingInput) {
    char buffer[16 << 10];
    size_t want = std::min({held_in_, kMaxPendingInput - pending_in_.size(), sizeof buffer});
    // libssh holds at least `want` bytes, so the read takes them from its
    // buffer without handling packets, and opens the client's window again.
    int n = channel_read_(channel_, std::span<char>(buffer, want));
    if (n <= 0) {
      held_in_ = 0;  // the channel failed or ended: SessionGone says which
      return;
    }
    pending_in_.append(buffer, static_cast<size_t>(n));
    held_in_ -= std::min(held_in_, static_cast<size_t>(n));
  }
}

void Pump::UpdateInterest() {
  if (!peer_ || event_ == nullptr) return;
  short wanted = pending_in_.empty() ? 0 : POLLOUT;
  if (io_events_ == wanted) return;
  if (io_events_ != 0) ssh_event_remove_fd(event_, peer_->IoFd());
  if (wanted != 0) ssh_event_add_fd(event_, peer_->IoFd(), wanted, &Pump::OnIoFd, this);
  io_events_ = wanted;
}

void Pump::Unregister() {
  if (peer_ && event_ != nullptr && io_events_ != 0) ssh_event_remove_fd(event_, peer_->IoFd());
  io_events_ = 0;
}

// ---- callbacks ----

int Pump::OnAuthNone(ssh_session, const char* user, void* self) {
  auto* pump = static_cast<Pump*>(self);
  pump->info_.user =
      std::string(user != nullptr ? user : "").substr(0, pump_detail::kMaxUserLength);
  pump->authenticated_ = true;
  return SSH_AUTH_SUCCESS;
}

ssh_channel Pump::OnChannelOpen(ssh_session session, void* self) {
  auto* pump = static_cast<Pump*>(self);
  if (!pump->authenticated_ || pump->channel_ != nullptr) return nullptr;  // one per connection
  pump->channel_ = ssh_channel_new(session);
  if (pump->channel_ == nullptr) return nullptr;
  ssh_callbacks_init(&pump->channel_cb_);
  pump->channel_cb_.userdata = pump;
  pump->channel_cb_.channel_pty_request_function = &Pump::OnPty;
  pump->channel_cb_.channel_pty_window_change_function = &Pump::OnWindowChange;
  pump->channel_cb_.channel_shell_request_function = &Pump::OnShell;
  pump->channel_cb_.channel_exec_request_function = &Pump::OnExec;
  pump->channel_cb_.channel_data_function = &Pump::OnData;
  pump->channel_cb_.channel_eof_function = &Pump::OnEof;
  pump->channel_cb_.channel_close_function = &Pump::OnClose;
  pump->channel_cb_.channel_write_wontblock_function = &Pump::OnWontBlock;
  ssh_set_channel_callbacks(pump->channel_, &pump->channel_cb_);
  return pump->channel_;
}

int Pump::OnPty(ssh_session, ssh_channel, const char* term, int w, int h, int pw, int ph,
                void* self) {
  auto* pump = static_cast<Pump*>(self);
  if (pump->started_ || term == nullptr) return SSH_ERROR;
  Pty pty{.term = term, .window = {w, h, pw, ph}};
  if (CheckTerm(pty.term) || CheckWindow(pty.window)) return SSH_ERROR;
  pump->info_.pty = std::move(pty);
  return SSH_OK;
}

int Pump::OnWindowChange(ssh_session, ssh_channel, int w, int h, int pw, int ph, void* self) {
  auto* pump = static_cast<Pump*>(self);
  ++pump->callbacks_seen_;
  Window window{w, h, pw, ph};
  if (CheckWindow(window)) return SSH_ERROR;
  if (pump->peer_) return pump->peer_->PushWindow(window) ? SSH_OK : SSH_ERROR;
  if (!pump->info_.pty) return SSH_ERROR;
  pump->info_.pty->window = window;
  return SSH_OK;
}

int Pump::OnShell(ssh_session, ssh_channel, void* self) {
  auto* pump = static_cast<Pump*>(self);
  if (pump->started_) return SSH_ERROR;
  pump->started_ = true;
  return SSH_OK;
}

int Pump::OnExec(ssh_session, ssh_channel, const char* command, void* self) {
  auto* pump = static_cast<Pump*>(self);
  if (pump->started_ || command == nullptr) return SSH_ERROR;
  std::string text = command;
  if (text.size() > kMaxCommandLength) return SSH_ERROR;
  pump->info_.command = std::move(text);
  pump->started_ = true;
  return SSH_OK;
}

int Pump::OnData(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* self) {
  auto* pump = static_cast<Pump*>(self);
  ++pump->callbacks_seen_;
  // Input before the shell or exec request has nowhere to go; input that
  // comes with it waits in pending_in_ until the program's stream exists.
  if (is_stderr != 0 || !pump->started_) return static_cast<int>(len);
  // libssh offers all it holds each time: what is refused here stays in
  // its buffer, for TakeHeldInput, as no later packet need come to offer
  // it again.
  pump->held_in_ = 0;
  size_t room = kMaxPendingInput - std::min(kMaxPendingInput, pump->pending_in_.size());
  size_t take = std::min<size_t>(room, len);
  pump->pending_in_.append(static_cast<const char*>(data), take);
  pump->FlushIn();
  pump->held_in_ = len - take;
  return static_cast<int>(take);
}

void Pump::OnEof(ssh_session, ssh_channel, void* self) {
  auto* pump = static_cast<Pump*>(self);
  ++pump->callbacks_seen_;
  pump->client_eof_ = true;
  pump->FlushIn();
}

void Pump::OnClose(ssh_session, ssh_channel, void* self) {
  auto* pump = static_cast<Pump*>(self);
  ++pump->callbacks_seen_;
  pump->client_closed_ = true;
}

int Pump::OnWontBlock(ssh_session, ssh_channel, uint32_t, void* self) {
  // It only sends what waits, and is counted when some still waits after
  // it, for the loop to send once the client makes room. On a program
  // thread's write both buffers are empty as long as libssh sends short only
  // for a full window; the count keeps the loop looking if it does not.
  auto* pump = static_cast<Pump*>(self);
  pump->FlushOut(pump->pending_out_, false);
  pump->FlushOut(pump->pending_err_, true);
  if (!pump->pending_out_.empty() || !pump->pending_err_.empty()) ++pump->callbacks_seen_;
  return 0;
}

int Pump::OnIoFd(socket_t, int revents, void* self) {
  auto* pump = static_cast<Pump*>(self);
  if (revents & (POLLOUT | POLLHUP | POLLERR)) pump->FlushIn();
  // Only the loop takes held input in once the buffer is empty, and it no
  // longer polls the program's descriptor then: on a program thread's
  // write this tells it to look.
  if (pump->pending_in_.empty() && pump->held_in_ > 0) ++pump->callbacks_seen_;
  return 0;
}

int Pump::OnWake(socket_t fd, int, void*) {
  char drain[16];
  while (read(fd, drain, sizeof drain) > 0) {
  }
  return 0;
}

// ---- Connection ----

Connection::Connection() {
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    wake[0] = wake[1] = -1;
  }
}

Connection::~Connection() {
  for (int fd : wake) {
    if (fd >= 0) close(fd);
  }
}

void Connection::Stop() {
  stopping.store(true);
  char w = 'w';
  if (wake[1] >= 0) (void)!write(wake[1], &w, 1);
  // libssh's key exchange blocks on the socket and never sees the wake.
  std::lock_guard lock(fd_mu);
  if (fd_open && fd >= 0) shutdown(fd, SHUT_RD);
}

void Connection::EndHandshake() {
  std::lock_guard lock(fd_mu);
  fd_open = false;
}

void ServeConnection(ssh_session session, Connection& conn, const SessionHandler& handler,
                     std::chrono::nanoseconds handshake_timeout, Loop& loop) {
  {
    Pump pump(session, conn, handler, loop.Waker());
    pump.Run(handshake_timeout, loop);
  }
  conn.EndHandshake();
  ssh_disconnect(session);
}

}  // namespace base::ssh::internal
