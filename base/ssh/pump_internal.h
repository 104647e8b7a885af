#pragma once
// The server's connections. A connection's key exchange and requests run on
// a thread of its own (libssh's key exchange blocks); once its shell or exec
// request has come, it joins the server's `Loop`, one thread that polls the
// sockets of every started session and runs their protocol: client input to
// the program, the program's output (taken from each session's outbox) to
// the channel. When the session ends, the loop hands the connection back to
// its thread for the last flush and the hang-up. Each libssh session keeps
// its own event (it never moves between events); the session and its event
// are used by one thread at a time, and change hands only through the
// loop's mutex or the connection's `released_` signal. While the loop
// serves a connection, a program thread may also write to its channel, under
// the connection's gate (outbox_internal.h), which the loop holds whenever it
// works on the connection; that thread then also runs one turn of the
// session's event that does not wait, so the protocol's callbacks may run
// there too, under the gate. For server.cpp only.
//
// Lock order: Loop::Impl::mu is a leaf; nothing is called under it. A
// connection's ChannelGate::mu comes before its Outbox's lock.
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/errors/result.h"
#include "base/signal/signal.h"
#include "base/ssh/outbox_internal.h"
#include "base/ssh/server.h"

namespace base::ssh::internal {

struct Connection {
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Asks the connection to end its handshake (from any thread): the
  // socket's reading side is shut, so a key exchange that waits on a silent
  // client ends at once. A connection already on the loop ends when the
  // loop stops.
  void Stop();
  // From the connection's thread once its handshake is over, and before
  // libssh may close `fd` (a disconnect or a free closes it): Stop leaves
  // the descriptor alone from then on, as its number may be reused.
  void EndHandshake();

  int fd = -1;          // handed to libssh, which closes it
  std::mutex fd_mu;     // a leaf
  bool fd_open = true;  // guarded by fd_mu; false once EndHandshake ran
  std::string remote_addr;
  std::thread thread;
  Signal finished;
  std::atomic<bool> stopping{false};
  int wake[2] = {-1, -1};  // Stop writes to wake[1]; the handshake polls wake[0]
};

class Pump;

// Puts bytes on a channel's stdout or stderr stream (ssh_channel_write or
// ssh_channel_write_stderr): what it sent, or SSH_ERROR. libssh may handle
// packets inside it and so run the channel's callbacks, the pump's
// OnWontBlock among them, before it returns.
using ChannelWrite =
    std::function<int(ssh_channel channel, std::string_view bytes, bool is_stderr)>;
int WriteToChannel(ssh_channel channel, std::string_view bytes, bool is_stderr);
// Takes client input that libssh holds for a channel into `buffer`
// (ssh_channel_read_nonblocking): the bytes taken, 0 when none are held, or
// SSH_ERROR.
using ChannelRead = std::function<int(ssh_channel channel, std::span<char> buffer)>;
int ReadFromChannel(ssh_channel channel, std::span<char> buffer);

// The thread that serves every started session of a server.
class Loop {
 public:
  static Result<std::unique_ptr<Loop>> Start();
  // Stop
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Takes a connection whose session has started; false once the loop is
  // stopping (the caller keeps it). From the connection's thread.
  bool Adopt(Pump* pump);
  // Hangs up every connection it serves, refuses new ones and waits for
  // its thread. Idempotent.
  void Stop();
  const std::shared_ptr<LoopWaker>& Waker() const;

  struct Impl;

 private:
  explicit Loop(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

namespace loop_detail {

// One turn's servicing of `pumps`: `service(pump, i)` each and keep those it
// answers kKeep, in order; `leave(pump, verdict)` the others. `leave` may
// destroy its pump, so a pump leaves only once it is out of `pumps`'s kept
// part. Whatever throws, `pumps` then holds exactly the pumps that have not
// left: the kept, the one whose service threw and those not yet served;
// the caller hands those back to their threads, each once.
template <typename P, typename Service, typename Leave>
void ServeEach(std::vector<P*>& pumps, Service&& service, Leave&& leave) {
  size_t kept = 0;
  size_t decided = 0;  // pumps[kept, decided) have left or moved down
  struct Unwind {
    std::vector<P*>& pumps;
    size_t& kept;
    size_t& decided;
    ~Unwind() {
      pumps.erase(pumps.begin() + static_cast<std::ptrdiff_t>(kept),
                  pumps.begin() + static_cast<std::ptrdiff_t>(decided));
    }
  } unwind{pumps, kept, decided};
  for (size_t i = 0; i < pumps.size(); ++i) {
    P* pump = pumps[i];
    auto verdict = service(pump, i);
    decided = i + 1;
    if (verdict == std::decay_t<decltype(verdict)>::kKeep) {
      pumps[kept++] = pump;
    } else {
      leave(pump, verdict);
    }
  }
}

}  // namespace loop_detail

// Runs the connection until the client or the program ends it, or Stop.
void ServeConnection(ssh_session session, Connection& conn, const SessionHandler& handler,
                     std::chrono::nanoseconds handshake_timeout, Loop& loop);

// The protocol state of one connection: first on the connection's thread
// (handshake), then on the loop's (serving), then back on the connection's
// (hang-up). libssh calls the callbacks from inside ssh_event_dopoll on
// whichever thread holds the connection then (while serving, a program
// thread holds it for its write through the gate).
class Pump {
 public:
  Pump(ssh_session session, Connection& conn, const SessionHandler& handler,
       std::shared_ptr<LoopWaker> waker);
  ~Pump();
  Pump(const Pump&) = delete;
  Pump& operator=(const Pump&) = delete;

  // On the connection's thread: handshake, then the loop, then the last
  // flush. `handshake_timeout` bounds the key exchange and the requests
  // together, from this call on; none left, the client is refused at once.
  void Run(std::chrono::nanoseconds handshake_timeout, Loop& loop);

  // ---- on the loop's thread ----
  enum class Verdict { kKeep, kHangUp, kFinished };
  // Adds what the loop polls for this connection now: the session's
  // socket, and the program's input while input waits for it.
  void AddPollFds(std::vector<pollfd>& fds) const;
  // Runs the protocol when a polled descriptor is ready (`ready`), then
  // moves input and output along; kFinished once the close has been sent
  // and answered (or its time is up), kHangUp when the client is gone or
  // the channel failed.
  Verdict Service(std::chrono::steady_clock::time_point now, bool ready);
  // When the close is waiting for the client's answer.
  bool Closing(std::chrono::steady_clock::time_point* deadline) const;
  // Hands the connection back to its thread. The pump may be destroyed as
  // soon as this returns.
  void Leave(Verdict verdict);

  // ---- on a program thread, under the gate ----
  // Writes `bytes` to the channel at once when nothing waits before them
  // and the channel takes them whole; false when they are to be queued.
  // Wakes the loop only when it has something to do for the connection
  // afterwards (bytes libssh still holds, packets handled meanwhile).
  bool WriteNow(std::string_view bytes, bool is_stderr);

 private:
  // Reaches the flushes and the write callback with a channel of its own.
  friend class PumpTestPeer;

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
  static int OnWake(socket_t fd, int revents, void* self);

  // Serves the requests until the shell or exec request, by `deadline`.
  bool Handshake(std::chrono::steady_clock::time_point deadline);
  bool StartSession();
  // Sends the exit status, the end of output and the channel's close.
  void SendClose();
  void FinalFlush();
  bool SessionGone() const;
  // Input and output along, after the protocol's poll.
  void MoveData();
  // Held input into the program's buffer and on to the program, until the
  // buffer stays non-empty or nothing is held.
  void MoveInput();
  void FlushOut(std::string& pending, bool is_stderr);
  void FlushIn();
  // Moves client input that OnData refused, which libssh still holds, into
  // pending_in_ as far as it has room. Never from inside OnData.
  void TakeHeldInput();
  // Registers the program's input descriptor on the event for what the
  // pump waits on now.
  void UpdateInterest();
  void Unregister();

  ssh_session session_;
  Connection& conn_;
  const SessionHandler& handler_;
  std::shared_ptr<LoopWaker> waker_;
  std::shared_ptr<ChannelGate> gate_ = std::make_shared<ChannelGate>();
  std::shared_ptr<Outbox> outbox_;
  ssh_event event_ = nullptr;  // the session's, with the program's input and the wake pipe
  ssh_channel channel_ = nullptr;
  ChannelWrite channel_write_ = &WriteToChannel;  // every write to channel_
  ChannelRead channel_read_ = &ReadFromChannel;   // every read of held input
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
  size_t held_in_ = 0;       // client input refused by OnData, still in libssh's buffer
  std::string pending_out_;  // program output not yet on the channel
  std::string pending_err_;
  // A FlushOut of that buffer is under way. libssh may handle a window
  // adjustment inside a write and call OnWontBlock, whose flush would send
  // again the bytes the outer write is still sending.
  struct Flushing {
    bool busy = false;
    bool again = false;  // room came during a write: the outer flush tries again
  };
  Flushing flushing_out_;
  Flushing flushing_err_;
  bool in_shut_ = false;         // the program's input was ended
  bool program_closed_ = false;  // the program closed and all it wrote was taken
  bool closing_ = false;         // the close was sent; waiting for the client's
  std::chrono::steady_clock::time_point close_deadline_;
  short io_events_ = 0;     // what the input descriptor is registered for
  bool gate_open_ = false;  // program threads may write through the gate
  // Counts the protocol's callbacks that may leave the loop something to
  // do (input, its end, the close, window changes, output still held after
  // the client made room), so a write on a program thread that made libssh
  // handle packets tells the loop to look; some leave nothing, at the cost
  // of one wake.
  uint64_t callbacks_seen_ = 0;

  // Closed by Leave; `finished_` is written before it.
  Signal released_;
  bool finished_ = false;
};

}  // namespace base::ssh::internal
