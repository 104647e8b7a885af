#pragma once
// `Session`: one SSH session as the program sees it — the pseudo-terminal
// request (terminal type and first window), window changes, the session's
// input and output stream, its error stream, the remote address, the exit
// status and closing. The server (server.h) makes one per session channel;
// tests and in-process peers make a pair with NewSessionPair and play the
// client through the `SessionPeer`.
//
//   base::Result<base::ssh::SessionPair> pair = base::ssh::NewSessionPair(
//       {.pty = base::ssh::Pty{"xterm", {80, 24}}, .remote_addr = "127.0.0.1:5000"});
//   base::ssh::Session& s = *pair->session;
//   TRY(s.Write("hello\r\n"));                 // the peer reads it from IoFd()
//   pair->peer->PushWindow({100, 30});         // arrives in s.WindowChanges()
//   s.Exit(0); s.Close();                      // the client sees status 0 and EOF
//
// Streams are socket pairs: the session's side is read and written by the
// program (blocking, never SIGPIPE), the peer's side by a test. A session
// the server makes reads its input the same way, but its output and error
// stream go to the server's loop thread without a socket (a write waits
// only while a lot is queued). Closing either side ends the other side's
// reads.
#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/queue/bounded_queue.h"
#include "base/signal/signal.h"

namespace base::ssh {

// Terminal types are names in the terminal database (short words such as
// "xterm-256color"); longer ones are refused.
inline constexpr size_t kMaxTermLength = 64;
// A window dimension in cells is 1 up to this; a terminal larger than this
// would make every frame megabytes long.
inline constexpr int kMaxWindowCells = 4096;
// Cells of a whole window (width times height), as a screen keeps two
// buffers of 64-byte cells for it: a 2048x512 terminal, larger than any
// display shows in a legible font, takes 128 MiB. Both sides at their
// limit would take 2 GiB per session, and every login is accepted.
inline constexpr int kMaxWindowArea = 1 << 20;
// Pixel dimensions are informational; anything up to this is kept.
inline constexpr int kMaxWindowPixels = 1 << 16;
// Window changes not yet taken by the program; past this the oldest is
// dropped (only the latest size matters).
inline constexpr size_t kWindowChangeCapacity = 16;

inline const Error& ErrNoPty = Error::Sentinel("no pty requested");
inline const Error& ErrBadTerm = Error::Sentinel("bad terminal type");
inline const Error& ErrBadWindow = Error::Sentinel("bad window size");
inline const Error& ErrSessionClosed = Error::Sentinel("ssh session closed");

// A terminal window: cells, and pixels (0 when unknown).
struct Window {
  int width = 0;
  int height = 0;
  int width_px = 0;
  int height_px = 0;
  bool operator==(const Window&) const = default;
};

// A pseudo-terminal request.
struct Pty {
  std::string term;
  Window window;
};

// Whether a terminal type may be used: 1..kMaxTermLength printable ASCII
// characters without "/", "\" or "..", so it can never name a path outside
// the terminal database. ErrBadTerm otherwise.
Error CheckTerm(std::string_view term);
// Whether a window may be used: cells 1..kMaxWindowCells a side and at
// most kMaxWindowArea in all, pixels 0..kMaxWindowPixels. ErrBadWindow
// otherwise.
Error CheckWindow(const Window& window);

// What a session knows from its requests.
struct SessionInfo {
  std::optional<Pty> pty;   // none: no pseudo-terminal was requested
  std::string remote_addr;  // "host:port"
  std::string user;
  std::string command;  // the exec request's command; empty for a shell
};

// Shared by a session and its peer: the exit status and the end signals.
struct SessionState;

class Session {
 public:
  Session(SessionInfo info, int io_fd, int err_fd, std::shared_ptr<SessionState> state);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The pseudo-terminal request, or none.
  const std::optional<Pty>& PtyRequest() const { return info_.pty; }
  const std::string& RemoteAddr() const { return info_.remote_addr; }
  const std::string& User() const { return info_.user; }
  const std::string& Command() const { return info_.command; }
  // Valid window changes in arrival order; closed when the client is gone.
  BoundedQueue<Window> WindowChanges() const;

  // The input stream as a descriptor (a socket; reads give 0 at its end).
  // Owned by the session; valid until it is destroyed.
  int InputFd() const { return io_fd_; }
  // Reads what the client typed; 0 at the end of input.
  Result<size_t> Read(std::span<char> buffer);
  // Writes all of `bytes` to the client's terminal.
  Error Write(std::string_view bytes);
  Error WriteStderr(std::string_view bytes);

  // The status the client gets when the session closes (default 0).
  void Exit(int status);
  // Ends the session from this side: the client gets the exit status, end
  // of output and the channel's close. Later writes fail; idempotent.
  Error Close();
  // Closed when either side has ended the session.
  Signal Done() const;

 private:
  SessionInfo info_;
  int io_fd_;
  int err_fd_;
  std::shared_ptr<SessionState> state_;
};

// The client's end of a session: the server's pump, or a test.
class SessionPeer {
 public:
  SessionPeer(int io_fd, int err_fd, std::shared_ptr<SessionState> state);
  // Hangs up.
  ~SessionPeer();
  SessionPeer(const SessionPeer&) = delete;
  SessionPeer& operator=(const SessionPeer&) = delete;

  // Read the session's output and write its input here.
  int IoFd() const { return io_fd_; }
  // Read the session's error stream here.
  int ErrFd() const { return err_fd_; }
  // Offers a window change; an invalid one is refused (false). When the
  // queue is full the oldest waiting change is dropped.
  bool PushWindow(const Window& window);
  // The client is gone: the session's input ends, its window changes
  // close, and its writes fail. Idempotent.
  void HangUp();
  // The status set with Session::Exit.
  int ExitStatus() const;
  // Closed once the session closed its side (Session::Close).
  Signal SessionClosed() const;

 private:
  int io_fd_;
  int err_fd_;
  std::shared_ptr<SessionState> state_;
};

struct SessionPair {
  std::shared_ptr<Session> session;
  std::unique_ptr<SessionPeer> peer;
};

// A session and its peer over fresh socket pairs. The request is taken as
// it is: the server checks what clients send, and the program checks again
// what it uses.
Result<SessionPair> NewSessionPair(SessionInfo info);

}  // namespace base::ssh
