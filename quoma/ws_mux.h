#pragma once
// Byte streams inside a live page's WebSocket: each binary message is one
// frame, byte 0 the stream id (0 to 255) and the rest that stream's data, in
// both directions. A stream reads, writes, closes and keeps deadlines like a
// network connection.
//
//   quoma::Opts opts;
//   opts.WsMux = [](const base::Context& ctx, std::shared_ptr<quoma::WsMux> mux) {
//     std::shared_ptr<quoma::WsStream> stream = mux->Open(1);
//     char buffer[4096];
//     while (true) {
//       base::Result<size_t> n = stream->Read(buffer);
//       if (!n.ok()) return;
//       (void)stream->Write(std::string_view(buffer, *n));  // echo
//     }
//   };
//
// Incoming data waits in a per-stream buffer until read. A stream whose
// unread data would pass kMaxUnreadStreamBytes (a frame for a stream that
// holds nothing always fits), or the budget its page shares between all its
// connections (WsMuxBudget), fails (ErrStreamOverflow) instead of holding
// back the connection's other messages. A peer names at most kMaxPeerStreams streams per
// connection; frames for further new ids are dropped. An empty frame is queued only when its stream
// has nothing queued, so empty frames cannot pile up.
//
// Lock order: the multiplexer's mu_, then a stream's mu_; neither is held
// while writing to the socket or while a deadline timer is waited for.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/signal/signal.h"

namespace quoma {

// Read on a stream that was closed (and did not fail otherwise).
inline const base::Error& ErrStreamEnd = base::Error::Sentinel("EOF");
// Write on a closed stream.
inline const base::Error& ErrClosedPipe = base::Error::Sentinel("io: read/write on closed pipe");
// The stream's reader fell behind by more than kMaxUnreadStreamBytes.
inline const base::Error& ErrStreamOverflow = base::Error::Sentinel("quoma: stream unread limit");

// Data a stream holds for its reader. Past it the stream fails: a reader that
// stops reading must not stall the page's events or grow memory without end.
inline constexpr size_t kMaxUnreadStreamBytes = 8 << 20;
// Data held for readers by all the streams of one page, every connection
// together: without it, a peer naming many streams (or opening many tabs)
// would make the page hold kMaxUnreadStreamBytes for each.
inline constexpr size_t kMaxUnreadPageBytes = 32 << 20;
// Streams a peer may bring into being on one connection by naming new ids;
// streams the program opens itself do not count.
inline constexpr size_t kMaxPeerStreams = 32;
// Charged for every queued frame on top of its data (its string and queue
// slot), so that many tiny frames count against the limits too.
inline constexpr size_t kFrameOverheadBytes = 64;

// The unread bytes that the streams sharing it may hold together; one per
// page, shared by the multiplexers of its connections.
class WsMuxBudget {
 public:
  explicit WsMuxBudget(size_t max_bytes = kMaxUnreadPageBytes) : max_bytes_(max_bytes) {}
  // Takes `bytes` when they fit; false (and nothing taken) otherwise.
  bool TryTake(size_t bytes);
  void Give(size_t bytes);
  size_t Held() const { return held_.load(); }

 private:
  const size_t max_bytes_;
  std::atomic<size_t> held_{0};  // the sum of what was taken and not given back
};

class WsMux;

// The address both ends of a stream report.
struct WsMuxAddr {
  std::string Network() const { return "quoma"; }
  std::string String() const { return "quoma"; }
};

class WsStream : public std::enable_shared_from_this<WsStream> {
 public:
  struct PassKey {};
  WsStream(PassKey, std::weak_ptr<WsMux> mux, std::shared_ptr<WsMuxBudget> budget, uint8_t id);
  ~WsStream();

  // Waits for data; a zero-length frame reads as 0 bytes without error.
  // After Close: ErrStreamEnd, or the failure that closed the stream.
  base::Result<size_t> Read(std::span<char> buffer);
  // Sends one frame; ErrClosedPipe once closed.
  base::Result<size_t> Write(std::string_view data);
  // Idempotent.
  void Close();
  bool Closed() const { return closed_.load(); }
  uint8_t Id() const { return id_; }

  WsMuxAddr LocalAddr() const { return {}; }
  WsMuxAddr RemoteAddr() const { return {}; }
  // The zero time_point removes the deadline. A passed deadline fails the
  // stream with base::ErrDeadlineExceeded.
  void SetDeadline(std::chrono::steady_clock::time_point when);
  void SetReadDeadline(std::chrono::steady_clock::time_point when);
  void SetWriteDeadline(std::chrono::steady_clock::time_point when);

 private:
  friend class WsMux;
  // Queues incoming data for the reader; fails the stream past the limit.
  void Feed(std::string_view data);
  void Fail(base::Error err);
  void StartTimer(base::Signal& timer, std::chrono::steady_clock::time_point when);

  // Gives every queued byte back to the budget.
  void ReleaseLocked();

  std::weak_ptr<WsMux> mux_;
  std::shared_ptr<WsMuxBudget> budget_;
  const uint8_t id_;
  std::atomic<bool> closed_{false};
  std::once_flag close_once_;
  mutable std::mutex mu_;
  std::condition_variable readable_;  // with mu_
  std::deque<std::string> chunks_;    // guarded by mu_; frames not yet read
  size_t read_offset_ = 0;            // guarded by mu_; into chunks_.front()
  size_t unread_bytes_ = 0;           // guarded by mu_; charged, with frame overheads
  base::Error err_;                   // guarded by mu_; the first failure
  base::Signal read_timer_;           // guarded by mu_; closing it stops the timer
  base::Signal write_timer_;          // guarded by mu_
  bool has_read_timer_ = false;       // guarded by mu_
  bool has_write_timer_ = false;      // guarded by mu_
};

class WsMux : public std::enable_shared_from_this<WsMux> {
 public:
  // Writes one binary message, whole; fails when the connection is gone.
  using FrameWriter =
      std::function<base::Result<void>(const base::Context& ctx, std::string frame)>;

  // `budget` is the page's, shared with its other connections; none gives
  // this multiplexer one of its own.
  WsMux(base::Context ctx, FrameWriter writer, std::shared_ptr<WsMuxBudget> budget = nullptr);

  // The stream of `id`, made on first use; the same one later, also once
  // closed. After Close of the multiplexer a new id gives a closed stream.
  std::shared_ptr<WsStream> Open(uint8_t id);
  // One incoming binary message; an empty one is ignored, data for a closed
  // stream is dropped, and so is a frame for a new id once the peer has
  // named kMaxPeerStreams.
  void Feed(std::string_view message);
  // One frame of `data` on stream `id`; the data length on success.
  base::Result<size_t> Send(uint8_t id, std::string_view data);
  // Closes every stream; idempotent.
  void Close();
  const base::Context& Context() const { return ctx_; }

  // How a stream's deadline timer waits: until `when` (false), or until
  // `stop` closes first (true: the deadline was cleared or replaced).
  using DeadlineWait =
      std::function<bool(const base::Signal& stop, std::chrono::steady_clock::time_point when)>;
  // Replaces the wait on the steady clock, for tests that stand in for the
  // clock; set before any deadline is.
  void SetDeadlineWait(DeadlineWait wait) { deadline_wait_ = std::move(wait); }

 private:
  friend class WsStream;
  std::shared_ptr<WsStream> OpenLocked(uint8_t id);

  base::Context ctx_;
  FrameWriter writer_;
  std::shared_ptr<WsMuxBudget> budget_;
  DeadlineWait deadline_wait_;  // set before use, read by stream timers
  std::mutex mu_;
  std::array<std::shared_ptr<WsStream>, 256> streams_;  // guarded by mu_
  size_t peer_streams_ = 0;                             // guarded by mu_; made by Feed
  bool closed_ = false;                                 // guarded by mu_
};

}  // namespace quoma
