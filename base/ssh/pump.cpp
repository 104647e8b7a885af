#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "base/ssh/pump_internal.h"
#include "base/task/task.h"

namespace base::ssh::internal {
namespace pump_detail {

// Bytes moved from the program to the channel at once.
constexpr size_t kOutputChunkBytes = 32 << 10;
// User names are only kept for the program to read; longer ones are cut.
constexpr size_t kMaxUserLength = 256;
// The client's answer to the close, and the flush of the last output.
constexpr int kFinalFlushMs = 2000;

// The protocol state of one connection; touched only by the connection's
// thread (libssh calls the callbacks from inside ssh_event_dopoll there).
class Pump {
 public:
  Pump(ssh_session session, Connection& conn, const SessionHandler& handler)
      : session_(session), conn_(conn), handler_(handler) {}
  ~Pump();

  void Run(std::chrono::nanoseconds handshake_timeout);

 private:
  // ---- libssh callbacks (userdata is the Pump) ----
  static int OnAuthNone(ssh_session, const char* user, void* self);
  static ssh_channel OnChannelOpen(ssh_session, void* self);
  static int OnPty(ssh_session, ssh_channel, const char* term, int w, int h, int pw, int ph,
                   void* self);
  static int OnWindowChange(ssh_session, ssh_channel, int w, int h, int pw, int ph, void* self);
  static int OnShell(ssh_session, ssh_channel, void* self);
  static int OnExec(ssh_session, ssh_channel, const char* command, void* self);
  static int OnData(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* self);
  static void OnEof(ssh_session, ssh_channel, void* self);
  static void OnClose(ssh_session, ssh_channel, void* self);
  static int OnWontBlock(ssh_session, ssh_channel, uint32_t, void* self);
  static int OnIoFd(socket_t fd, int revents, void* self);
  static int OnErrFd(socket_t fd, int revents, void* self);
  static int OnWake(socket_t fd, int revents, void* self);

  bool Handshake(std::chrono::nanoseconds timeout);
  bool StartSession();
  void Serve();
  void Finish();
  bool SessionGone() const;
  // Reads the program's stream into `pending` (when it is empty) and moves
  // it to the channel as far as the window allows.
  void PumpOut(int fd, std::string& pending, bool& eof, bool is_stderr);
  void FlushOut(std::string& pending, bool is_stderr);
  void FlushIn();
  // Registers the program's descriptors for what the pump waits on now.
  void UpdateInterest();
  void Register(int fd, short& current, short wanted, ssh_event_callback cb);

  ssh_session session_;
  Connection& conn_;
  const SessionHandler& handler_;
  ssh_event event_ = nullptr;
  ssh_channel channel_ = nullptr;
  ssh_server_callbacks_struct server_cb_{};
  ssh_channel_callbacks_struct channel_cb_{};

  SessionInfo info_;
  bool authenticated_ = false;
  bool started_ = false;  // a shell or exec request came
  bool client_closed_ = false;
  bool client_eof_ = false;
  bool fatal_ = false;

  std::unique_ptr<SessionPeer> peer_;
  std::thread handler_thread_;
  std::string pending_in_;   // client input not yet written to the program
  std::string pending_out_;  // program output not yet on the channel
  std::string pending_err_;
  bool out_eof_ = false;
  bool err_eof_ = false;
  bool in_shut_ = false;  // the program's input was ended
  short io_events_ = 0;   // what the descriptors are registered for
  short err_events_ = 0;
};

Pump::~Pump() {
  if (peer_) peer_->HangUp();
  if (handler_thread_.joinable()) handler_thread_.join();
  if (event_ != nullptr) {
    if (peer_) {
      if (io_events_ != 0) ssh_event_remove_fd(event_, peer_->IoFd());
      if (err_events_ != 0) ssh_event_remove_fd(event_, peer_->ErrFd());
    }
    ssh_event_remove_fd(event_, conn_.wake[0]);
    ssh_event_remove_session(event_, session_);
    ssh_event_free(event_);
  }
}

void Pump::Run(std::chrono::nanoseconds handshake_timeout) {
  ssh_callbacks_init(&server_cb_);
  server_cb_.userdata = this;
  server_cb_.auth_none_function = &Pump::OnAuthNone;
  server_cb_.channel_open_request_session_function = &Pump::OnChannelOpen;
  ssh_set_server_callbacks(session_, &server_cb_);
  ssh_set_auth_methods(session_, SSH_AUTH_METHOD_NONE);
  long timeout_s = std::max<long>(
      1, std::chrono::duration_cast<std::chrono::seconds>(handshake_timeout).count());
  ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &timeout_s);
  if (ssh_handle_key_exchange(session_) != SSH_OK) return;
  ssh_set_blocking(session_, 0);
  event_ = ssh_event_new();
  if (event_ == nullptr) return;
  ssh_event_add_session(event_, session_);
  ssh_event_add_fd(event_, conn_.wake[0], POLLIN, &Pump::OnWake, this);
  if (!Handshake(handshake_timeout)) return;
  if (!StartSession()) return;
  Serve();
}

bool Pump::SessionGone() const {
  int status = ssh_get_status(session_);
  return fatal_ || client_closed_ || (status & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0 ||
         (channel_ != nullptr && ssh_channel_is_closed(channel_));
}

bool Pump::Handshake(std::chrono::nanoseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!started_) {
    if (conn_.stopping.load() || SessionGone()) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (ssh_event_dopoll(event_, static_cast<int>(left.count())) == SSH_ERROR) return false;
  }
  return authenticated_ && channel_ != nullptr;
}

bool Pump::StartSession() {
  info_.remote_addr = conn_.remote_addr;
  Result<SessionPair> pair = NewSessionPair(info_);
  if (!pair.ok()) return false;
  peer_ = std::move(pair->peer);
  std::shared_ptr<Session> session = std::move(pair->session);
  // Writes to the program never block the protocol thread.
  fcntl(peer_->IoFd(), F_SETFL, fcntl(peer_->IoFd(), F_GETFL) | O_NONBLOCK);
  fcntl(peer_->ErrFd(), F_SETFL, fcntl(peer_->ErrFd(), F_GETFL) | O_NONBLOCK);
  handler_thread_ = std::thread([handler = handler_, session] {
    (void)RunCatchingPanics("ssh session", [&] { handler(session); });
    (void)session->Close();
  });
  UpdateInterest();
  return true;
}

void Pump::Serve() {
  while (!conn_.stopping.load() && !SessionGone()) {
    if (out_eof_ && err_eof_ && pending_out_.empty() && pending_err_.empty()) {
      Finish();
      return;
    }
    if (ssh_event_dopoll(event_, -1) == SSH_ERROR) return;
    FlushIn();
    FlushOut(pending_out_, false);
    FlushOut(pending_err_, true);
    UpdateInterest();
  }
}

void Pump::Finish() {
  ssh_channel_request_send_exit_status(channel_, peer_->ExitStatus());
  ssh_channel_send_eof(channel_);
  ssh_channel_close(channel_);
  // The client answers with its own close; hanging up before that makes
  // it report a connection closed by the remote host.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFinalFlushMs);
  while (!client_closed_ && !conn_.stopping.load() &&
         (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) == 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (ssh_event_dopoll(event_, static_cast<int>(left.count())) == SSH_ERROR) break;
  }
  ssh_set_blocking(session_, 1);
  ssh_blocking_flush(session_, kFinalFlushMs);
  ssh_disconnect(session_);
}

void Pump::PumpOut(int fd, std::string& pending, bool& eof, bool is_stderr) {
  if (eof || !pending.empty()) return;
  char buffer[kOutputChunkBytes];
  ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n > 0) {
    pending.assign(buffer, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    eof = true;
  }
  FlushOut(pending, is_stderr);
}

void Pump::FlushOut(std::string& pending, bool is_stderr) {
  while (!pending.empty()) {
    int n = is_stderr ? ssh_channel_write_stderr(channel_, pending.data(),
                                                 static_cast<uint32_t>(pending.size()))
                      : ssh_channel_write(channel_, pending.data(),
                                          static_cast<uint32_t>(pending.size()));
    if (n == SSH_ERROR) {
      fatal_ = true;
      pending.clear();
      return;
    }
    if (n <= 0) return;  // the client's window is full: OnWontBlock comes back
    pending.erase(0, static_cast<size_t>(n));
  }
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
  if (client_eof_ && !in_shut_) {
    in_shut_ = true;
    shutdown(peer_->IoFd(), SHUT_WR);
  }
}

void Pump::Register(int fd, short& current, short wanted, ssh_event_callback cb) {
  if (current == wanted) return;
  if (current != 0) ssh_event_remove_fd(event_, fd);
  if (wanted != 0) ssh_event_add_fd(event_, fd, wanted, cb, this);
  current = wanted;
}

void Pump::UpdateInterest() {
  if (!peer_) return;
  short io = 0;
  if (!out_eof_ && pending_out_.empty()) io |= POLLIN;
  if (!pending_in_.empty()) io |= POLLOUT;
  Register(peer_->IoFd(), io_events_, io, &Pump::OnIoFd);
  short err = (!err_eof_ && pending_err_.empty()) ? POLLIN : 0;
  Register(peer_->ErrFd(), err_events_, err, &Pump::OnErrFd);
}

// ---- callbacks ----

int Pump::OnAuthNone(ssh_session, const char* user, void* self) {
  auto* pump = static_cast<Pump*>(self);
  pump->info_.user = std::string(user != nullptr ? user : "").substr(0, kMaxUserLength);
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
  if (is_stderr != 0 || !pump->peer_) return static_cast<int>(len);  // nowhere to go
  size_t room = kMaxPendingInput - std::min(kMaxPendingInput, pump->pending_in_.size());
  size_t take = std::min<size_t>(room, len);
  pump->pending_in_.append(static_cast<const char*>(data), take);
  pump->FlushIn();
  return static_cast<int>(take);
}

void Pump::OnEof(ssh_session, ssh_channel, void* self) {
  auto* pump = static_cast<Pump*>(self);
  pump->client_eof_ = true;
  pump->FlushIn();
}

void Pump::OnClose(ssh_session, ssh_channel, void* self) {
  static_cast<Pump*>(self)->client_closed_ = true;
}

int Pump::OnWontBlock(ssh_session, ssh_channel, uint32_t, void* self) {
  auto* pump = static_cast<Pump*>(self);
  pump->FlushOut(pump->pending_out_, false);
  pump->FlushOut(pump->pending_err_, true);
  return 0;
}

int Pump::OnIoFd(socket_t fd, int revents, void* self) {
  auto* pump = static_cast<Pump*>(self);
  if (revents & POLLOUT) pump->FlushIn();
  if (revents & (POLLIN | POLLHUP | POLLERR)) {
    pump->PumpOut(fd, pump->pending_out_, pump->out_eof_, false);
  }
  return 0;
}

int Pump::OnErrFd(socket_t fd, int revents, void* self) {
  auto* pump = static_cast<Pump*>(self);
  if (revents & (POLLIN | POLLHUP | POLLERR)) {
    pump->PumpOut(fd, pump->pending_err_, pump->err_eof_, true);
  }
  return 0;
}

int Pump::OnWake(socket_t fd, int, void*) {
  char drain[16];
  while (read(fd, drain, sizeof drain) > 0) {
  }
  return 0;
}

}  // namespace pump_detail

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
}

void ServeConnection(ssh_session_struct* session, Connection& conn, const SessionHandler& handler,
                     std::chrono::nanoseconds handshake_timeout) {
  {
    pump_detail::Pump pump(session, conn, handler);
    pump.Run(handshake_timeout);
  }
  ssh_disconnect(session);
}

}  // namespace base::ssh::internal
