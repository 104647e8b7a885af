// The gate's thread: one poll over every waiting connection and a wake-up
// descriptor; each readable connection is read once, and its bytes are
// tried as a first frame (a header and a body) without decoding the body.
#include "base/rpc/gate.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "base/objstream/objstream.h"
#include "base/rpc/rpc.h"
#include "base/task/task.h"

namespace base {

namespace gate_detail {

using Clock = std::chrono::steady_clock;

// Bytes taken from one readable connection at a time.
constexpr size_t kGateReadChunk = 16 * 1024;
// A Read after poll found the connection readable returns at once; this
// bounds it should the carrier disagree.
constexpr auto kGateReadSlice = std::chrono::milliseconds(5);
// A refusal is a few bytes and fits the socket's buffer; a peer that does
// not read cannot hold the gate longer than this.
constexpr auto kGateWriteTimeout = std::chrono::milliseconds(100);

struct Waiting {
  std::unique_ptr<Conn> conn;
  int fd = -1;
  Clock::time_point deadline;
  std::string bytes;  // read so far
};

enum class FirstFrame { kIncomplete, kBad, kWhole };

// Whether `bytes` begin with a whole request frame; its header in `header`.
FirstFrame Inspect(std::string_view bytes, RpcHeader& header) {
  SpanSource source(bytes);
  ObjDecoder decoder(source, kRpcGateMaxFirstBytes);
  Result<void> read = decoder.Decode(header);
  if (read.ok() && header.method.empty()) return FirstFrame::kBad;  // a response first
  if (read.ok()) read = decoder.SkipValue();
  if (read.ok()) return FirstFrame::kWhole;
  if (Is(read.error(), ErrObjStreamTruncated) || Is(read.error(), ErrObjStreamEnd)) {
    return FirstFrame::kIncomplete;
  }
  return FirstFrame::kBad;
}

// Answers request `seq` with `text` (a notification gets nothing), then
// closes.
void Refuse(Conn& conn, uint64_t seq, const std::string& text) {
  if (seq != 0) {
    ObjEncoder encoder;
    std::string frame;
    if (encoder.Encode(RpcHeader{.seq = seq, .error = text}, frame).ok() &&
        encoder.Encode(RpcEmpty{}, frame).ok()) {
      (void)conn.SetWriteDeadline(Clock::now() + kGateWriteTimeout);
      (void)conn.Write(frame);
    }
  }
  (void)conn.Close();
}

}  // namespace gate_detail

using namespace gate_detail;

struct RpcGate::State {
  RpcGateOptions options;
  Admit admit;
  int wake_fd = -1;  // an eventfd; written by Add and Close

  std::mutex mu;
  std::vector<std::unique_ptr<Conn>> incoming;  // guarded by mu; for the thread to take
  bool closed = false;                          // guarded by mu

  std::atomic<size_t> pending{0};  // the thread's count, for Pending()

  ~State() {
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void Wake() const {
    uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
  }

  void Run();
  // Reads what `entry` sent; false when it is done with (handed on or closed).
  bool Serve(Waiting& entry, size_t& buffered);
};

std::shared_ptr<RpcGate> RpcGate::New(RpcGateOptions options, Admit admit) {
  auto state = std::make_shared<State>();
  state->options = std::move(options);
  state->admit = std::move(admit);
  state->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->wake_fd >= 0) Go("rpc-gate", [state] { state->Run(); });
  return std::shared_ptr<RpcGate>(new RpcGate(state));
}

RpcGate::~RpcGate() { Close(); }

void RpcGate::Add(std::unique_ptr<Conn> conn) {
  State& state = *state_;
  auto deadline = Clock::now() + state.options.deadline;
  if (conn->PollFd() < 0 || state.wake_fd < 0) {
    // Nothing to watch it with: it goes on at once.
    if (state.admit(conn, deadline) && conn) (void)conn->Close();
    return;
  }
  {
    std::lock_guard lock(state.mu);
    if (state.closed) {
      (void)conn->Close();
      return;
    }
    state.incoming.push_back(std::move(conn));
  }
  state.Wake();
}

void RpcGate::Close() {
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed) return;
    state_->closed = true;
  }
  if (state_->wake_fd >= 0) state_->Wake();
}

size_t RpcGate::Pending() const { return state_->pending.load(std::memory_order_relaxed); }

void RpcGate::State::Run() {
  std::deque<Waiting> waiting;  // oldest first, so deadlines ascend
  std::vector<pollfd> polled;
  size_t buffered = 0;  // bytes held by `waiting`
  while (true) {
    // Take the new connections; past the cap, the oldest go.
    std::vector<std::unique_ptr<Conn>> added;
    {
      std::lock_guard lock(mu);
      if (closed) break;
      added.swap(incoming);
    }
    auto now = Clock::now();
    for (std::unique_ptr<Conn>& conn : added) {
      int fd = conn->PollFd();
      waiting.push_back(Waiting{std::move(conn), fd, now + options.deadline, {}});
    }
    while (waiting.size() > options.max_pending) {
      buffered -= waiting.front().bytes.size();
      (void)waiting.front().conn->Close();
      waiting.pop_front();
    }
    pending.store(waiting.size(), std::memory_order_relaxed);

    // Wait for bytes, a wake-up or the first deadline.
    polled.assign(1, pollfd{wake_fd, POLLIN, 0});
    for (const Waiting& entry : waiting) polled.push_back(pollfd{entry.fd, POLLIN, 0});
    int timeout_ms = -1;
    if (!waiting.empty()) {
      auto left = waiting.front().deadline - Clock::now();
      timeout_ms = static_cast<int>(
          std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    }
    int ready = ::poll(polled.data(), polled.size(), timeout_ms);
    if (ready < 0 && errno != EINTR) break;
    if (polled[0].revents != 0) {
      uint64_t count;
      (void)!::read(wake_fd, &count, sizeof count);
    }

    // Serve the readable ones, then close those past their deadline.
    now = Clock::now();
    std::deque<Waiting> kept;
    for (size_t i = 0; i < waiting.size(); ++i) {
      Waiting& entry = waiting[i];
      bool keep = true;
      if (polled[i + 1].revents != 0) keep = Serve(entry, buffered);
      if (keep && entry.deadline <= now) {
        (void)entry.conn->Close();
        keep = false;
      }
      if (keep) {
        kept.push_back(std::move(entry));
      } else {
        buffered -= entry.bytes.size();
      }
    }
    waiting.swap(kept);
  }
  for (Waiting& entry : waiting) (void)entry.conn->Close();
  pending.store(0, std::memory_order_relaxed);
  std::lock_guard lock(mu);
  for (std::unique_ptr<Conn>& conn : incoming) (void)conn->Close();
  incoming.clear();
}

bool RpcGate::State::Serve(Waiting& entry, size_t& buffered) {
  char chunk[kGateReadChunk];
  (void)entry.conn->SetReadDeadline(Clock::now() + kGateReadSlice);
  Result<size_t> got = entry.conn->Read(chunk, sizeof chunk);
  if (!got.ok() && IsNetTimeout(got.error())) return true;  // nothing after all
  if (!got.ok() || *got == 0 || entry.bytes.size() + *got > kRpcGateMaxFirstBytes ||
      buffered + *got > kRpcGateMaxBufferedBytes) {
    (void)entry.conn->Close();
    return false;
  }
  entry.bytes.append(chunk, *got);
  buffered += *got;
  RpcHeader header;
  FirstFrame frame = Inspect(entry.bytes, header);
  if (frame == FirstFrame::kIncomplete) return true;
  if (frame == FirstFrame::kBad) {
    (void)entry.conn->Close();
    return false;
  }
  if (header.method != options.method) {
    Refuse(*entry.conn, header.seq, options.refusal);
    return false;
  }
  (void)entry.conn->SetReadDeadline(kNoConnDeadline);
  buffered -= entry.bytes.size();
  std::unique_ptr<Conn> conn = NewPrefixedConn(std::move(entry.bytes), std::move(entry.conn));
  entry.bytes.clear();
  Error refused = admit(conn, entry.deadline);
  if (refused && conn) Refuse(*conn, header.seq, refused.Message());
  return false;
}

}  // namespace base
