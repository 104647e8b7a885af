// The gate's thread: one poll over every waiting connection and a wake-up
// descriptor; each readable connection is read once, and the walk over its
// first frame (a header and a body) goes on over the bytes that came,
// decoding the header and skipping the body, so that each byte is walked
// once however the peer splits its writes.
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

// A first frame as far as it came.
struct FirstFrame {
  std::string bytes;  // read so far
  // Reads `bytes` in place, extended as they grow.
  ObjDecoder decoder{std::string_view(), kRpcGateMaxFirstBytes};
  RpcHeader header;
  bool header_read = false;
  // What the gate's count of buffered bytes holds for it: its bytes and the
  // descriptions the walk read from them, which can take some thirty times
  // the bytes that carry them (an entry for each field of two empty names).
  size_t counted = 0;
};

struct Waiting {
  std::unique_ptr<Conn> conn;
  int fd = -1;
  Clock::time_point deadline;
  std::unique_ptr<FirstFrame> first;  // made when the first bytes come

  size_t Bytes() const { return first ? first->bytes.size() : 0; }
  size_t Counted() const { return first ? first->counted : 0; }
};

enum class Walked { kIncomplete, kBad, kWhole };

// Walks on over the bytes that came: whether they begin with a whole
// request frame, whose header is then in `first.header`.
Walked WalkFirstFrame(FirstFrame& first) {
  first.decoder.Extend(first.bytes);
  if (!first.header_read) {
    Result<bool> read = first.decoder.TryDecode(first.header);
    if (!read.ok()) return Walked::kBad;
    if (!*read) return Walked::kIncomplete;
    if (first.header.method.empty()) return Walked::kBad;  // a response first
    first.header_read = true;
  }
  Result<bool> body = first.decoder.TrySkipValue();
  if (!body.ok()) return Walked::kBad;
  return *body ? Walked::kWhole : Walked::kIncomplete;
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
  size_t buffered = 0;  // held by `waiting` (FirstFrame::counted)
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
      waiting.push_back(Waiting{std::move(conn), fd, now + options.deadline, nullptr});
    }
    while (waiting.size() > options.max_pending) {
      buffered -= waiting.front().Counted();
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
        buffered -= entry.Counted();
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
  if (!got.ok() || *got == 0 || entry.Bytes() + *got > kRpcGateMaxFirstBytes ||
      buffered + *got > kRpcGateMaxBufferedBytes) {
    (void)entry.conn->Close();
    return false;
  }
  if (!entry.first) entry.first = std::make_unique<FirstFrame>();
  FirstFrame& first = *entry.first;
  first.bytes.append(chunk, *got);
  Walked frame = WalkFirstFrame(first);
  size_t held = first.bytes.size() + first.decoder.DescriptionBytes();
  buffered += held - first.counted;
  first.counted = held;
  if (frame == Walked::kIncomplete) {
    if (buffered <= kRpcGateMaxBufferedBytes) return true;
    (void)entry.conn->Close();
    return false;
  }
  if (frame == Walked::kBad) {
    (void)entry.conn->Close();
    return false;
  }
  if (first.header.method != options.method) {
    Refuse(*entry.conn, first.header.seq, options.refusal);
    return false;
  }
  (void)entry.conn->SetReadDeadline(kNoConnDeadline);
  buffered -= first.counted;
  uint64_t seq = first.header.seq;
  std::unique_ptr<Conn> conn = NewPrefixedConn(std::move(first.bytes), std::move(entry.conn));
  entry.first.reset();
  Error refused = admit(conn, entry.deadline);
  if (refused && conn) Refuse(*conn, seq, refused.Message());
  return false;
}

}  // namespace base
