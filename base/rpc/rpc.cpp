#include "base/rpc/rpc.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <thread>
#include <vector>

#include "base/format/format.h"

namespace base {

namespace {

std::atomic<bool> diagnostics{false};  // read on every failure; no ordering needed

void Diagnose(std::string_view line) {
  if (diagnostics.load(std::memory_order_relaxed)) {
    std::fprintf(stderr, "rpc: %.*s\n", static_cast<int>(line.size()), line.data());
  }
}

// A worker with nothing to do for this long ends.
constexpr auto kWorkerIdle = std::chrono::seconds(30);

// How long a caller waiting for its response, and a worker that just
// became idle, poll before sleeping: an answer or a job that follows within
// this time is picked up without a thread wake-up, whose system call would
// otherwise be paid by the thread handing it over. Short, so a quiet
// endpoint burns almost no CPU.
constexpr auto kRpcSpin = std::chrono::microseconds(50);

// Polls `ready` for up to kRpcSpin; true once it answers true.
template <typename Ready>
bool SpinUntil(Ready ready) {
  auto until = std::chrono::steady_clock::now() + kRpcSpin;
  while (true) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (std::chrono::steady_clock::now() >= until) return ready();
    // Gives the processor to a thread that waits for one, such as the
    // reader that will hand us the result on a busy machine.
    std::this_thread::yield();
  }
}

}  // namespace

void SetRpcDiagnostics(bool on) { diagnostics.store(on, std::memory_order_relaxed); }

Error RpcClosing(const Error& err) { return Error::Wrap(err.Message(), {err, ErrRpcClose}); }

// Threads that grow with the load up to kRpcMaxWorkers and end when idle.
// A job goes to the worker that became idle last: its thread and cache are
// still warm, and a lightly loaded endpoint keeps using one or two threads.
struct RpcEndpoint::Workers {
  // One idle worker, on its own thread's stack while it waits.
  struct Idle {
    std::condition_variable wake;
    std::function<void()> job;        // guarded by mu
    bool stop = false;                // guarded by mu
    bool sleeping = false;            // guarded by mu; waits on `wake`, not polling
    std::atomic<bool> handed{false};  // a job or stop is set; lets a polling worker see it
  };

  std::mutex mu;
  std::vector<Idle*> idle;  // guarded by mu; most recently idle last
  size_t total = 0;         // guarded by mu
  bool stopping = false;    // guarded by mu
  // Requests being served; raised only by the thread reading, lowered by
  // the thread that served.
  std::atomic<size_t> serving{0};

  // False when every worker is busy and no more than `cap` may run.
  static bool Submit(const std::shared_ptr<Workers>& self, std::function<void()> job, size_t cap) {
    std::unique_lock lock(self->mu);
    if (!self->idle.empty()) {
      Idle* worker = self->idle.back();
      self->idle.pop_back();
      worker->job = std::move(job);
      worker->handed.store(true, std::memory_order_release);
      // A polling worker needs no wake-up. Under the lock: once it is
      // released the worker may run the job, end and take its condition
      // variable with it.
      if (worker->sleeping) worker->wake.notify_one();
      return true;
    }
    if (self->total >= cap) return false;
    self->total++;
    lock.unlock();
    Go("rpc-worker", [self, job = std::move(job)]() mutable { Run(self, std::move(job)); });
    return true;
  }

  static void Run(const std::shared_ptr<Workers>& self, std::function<void()> job) {
    Idle me;
    while (true) {
      job();
      job = nullptr;  // release what the job captured before waiting again
      std::unique_lock lock(self->mu);
      if (self->stopping) break;
      me.handed.store(false, std::memory_order_relaxed);
      self->idle.push_back(&me);
      lock.unlock();
      SpinUntil([&] { return me.handed.load(std::memory_order_acquire); });
      lock.lock();
      me.sleeping = true;
      bool woken =
          me.wake.wait_for(lock, kWorkerIdle, [&] { return me.job != nullptr || me.stop; });
      me.sleeping = false;
      if (!woken || me.stop) {
        std::erase(self->idle, &me);
        if (!me.job) break;
      }
      job = std::move(me.job);
      me.job = nullptr;
    }
    std::lock_guard lock(self->mu);
    std::erase(self->idle, &me);
    self->total--;
  }

  void Stop() {
    std::lock_guard lock(mu);
    stopping = true;
    for (Idle* worker : idle) {
      worker->stop = true;
      worker->handed.store(true, std::memory_order_release);
      if (worker->sleeping) worker->wake.notify_one();
    }
  }
};

// The connection as the decoder reads it: a read inside a frame (past its
// header, or inside an item) must bring a byte within the idle timeout,
// while the stream may rest between frames for ever. Used by the holder of
// the reading role only.
class RpcEndpoint::Source final : public ByteSource {
 public:
  explicit Source(Conn& conn) : conn_(conn) {}
  Result<size_t> Read(char* data, size_t size) override {
    (void)conn_.SetReadDeadline(std::chrono::steady_clock::now() + idle_timeout_);
    return conn_.Read(data, size);
  }
  Result<size_t> ReadIdle(char* data, size_t size) override {
    if (in_frame_) return Read(data, size);
    if (idle_until_ != kNoConnDeadline) {
      std::optional<size_t> got = TRY(conn_.ReadBy(data, size, idle_until_));
      if (!got) return ErrNothingYet();
      return *got;
    }
    (void)conn_.SetReadDeadline(kNoConnDeadline);
    return conn_.Read(data, size);
  }
  void SetInFrame(bool in_frame) { in_frame_ = in_frame; }
  // Until when a read between frames waits; kNoConnDeadline: for ever.
  void SetIdleUntil(std::chrono::steady_clock::time_point until) { idle_until_ = until; }
  std::chrono::nanoseconds idle_timeout_ = kRpcReadIdleTimeout;  // set before Start

  // What a read between frames fails with when nothing came by its time:
  // the decoder is then between items as before, and may read on.
  static const Error& ErrNothingYet() {
    static const Error& nothing = Error::Sentinel("rpc: nothing to read yet");
    return nothing;
  }

 private:
  Conn& conn_;
  bool in_frame_ = false;
  std::chrono::steady_clock::time_point idle_until_ = kNoConnDeadline;
};

std::shared_ptr<RpcEndpoint> RpcEndpoint::New(std::unique_ptr<Conn> conn, RpcServeMode mode) {
  return std::shared_ptr<RpcEndpoint>(new RpcEndpoint(std::move(conn), mode));
}

RpcEndpoint::RpcEndpoint(std::unique_ptr<Conn> conn, RpcServeMode mode)
    : conn_(std::move(conn)),
      mode_(mode),
      workers_(std::make_shared<Workers>()),
      caller_reads_(conn_->CanWaitReadable()) {
  source_ = std::make_unique<Source>(*conn_);
  decoder_ = std::make_unique<ObjDecoder>(*source_);
}

void RpcEndpoint::SetReadIdleTimeout(std::chrono::nanoseconds timeout) {
  source_->idle_timeout_ = timeout;
}

Result<void> RpcEndpoint::ReadHeader(RpcHeader& header,
                                     std::chrono::steady_clock::time_point until) {
  source_->SetInFrame(false);
  source_->SetIdleUntil(until);
  Result<void> read = decoder_->DecodeZeroed(header);
  source_->SetIdleUntil(kNoConnDeadline);
  TRY(std::move(read));
  source_->SetInFrame(true);
  return Ok();
}

RpcEndpoint::~RpcEndpoint() {
  workers_->Stop();
  (void)conn_->Close();
}

void RpcEndpoint::Start() {
  Go("rpc-reader", [self = shared_from_this()] { self->ReadLoop(); });
}

void RpcEndpoint::Close() {
  closing_.store(true, std::memory_order_release);
  // Closing the connection first wakes a writer blocked under write_mu_.
  (void)conn_->Close();
  {
    std::lock_guard lock(mu_);
    closed_.store(true, std::memory_order_release);
  }
  // A pausing reading thread takes the role and meets the closed stream.
  std::lock_guard lock(role_mu_);
  role_cv_.notify_all();
}

Result<void> RpcEndpoint::WriteFrame(const std::string& bytes) {
  Result<void> written = conn_->Write(bytes);
  if (!written.ok()) {
    Diagnose(Sprintf("writing: %s", written.error().Message()));
    if (closing_.load(std::memory_order_acquire)) return ErrRpcShutdown;
  }
  return written;
}

Result<uint64_t> RpcEndpoint::AddPending(std::shared_ptr<Pending> pending) {
  std::lock_guard lock(mu_);
  if (closed_.load(std::memory_order_acquire)) return Error(ErrRpcShutdown);
  uint64_t seq = next_seq_++;
  pending_.emplace(seq, std::move(pending));
  return seq;
}

void RpcEndpoint::DropPending(uint64_t seq) {
  std::lock_guard lock(mu_);
  pending_.erase(seq);
}

Result<void> RpcEndpoint::Wait(const Context& ctx, std::chrono::steady_clock::time_point deadline,
                               uint64_t seq, const std::shared_ptr<Pending>& pending) {
  if (caller_reads_ && TakeRoleAsCaller()) {
    ReadForCall(ctx, deadline, pending);
    if (pending->done.IsClosed()) {
      if (pending->err) return pending->err;
      return Ok();
    }
  }
  if (SpinUntil([&] { return pending->done.IsClosed(); })) {
    if (pending->err) return pending->err;
    return Ok();
  }
  WaitResult waited = WaitAny(ctx, deadline, {pending->done});
  if (waited.reason != WaitReason::kSignal) {
    DropPending(seq);
    if (waited.reason == WaitReason::kDeadline) return ErrDeadlineExceeded;
    return ctx.Err();
  }
  if (pending->err) return pending->err;
  return Ok();
}

// The reading thread. In kConcurrent mode a request is served on the
// thread that read it, once an idle worker has taken over the reading: the
// request's handler starts without a thread wake-up in between, and the
// connection always has a reader, so a handler may wait for an answer from
// the peer. A quick method runs right here and the reading goes on.
void RpcEndpoint::ReadLoop() {
  while (true) {
    // Also when the role is ours: a caller may have handed it back, with a
    // message, between our last delivery and now.
    Handover handed;
    AwaitRole(handed);
    if (handed.failed) {
      Finish(handed.error);
      return;
    }
    if (handed.response) {
      Deliver(handed.response, true);
      continue;
    }
    Request request = std::move(handed.request);
    if (request.method == nullptr) {
      RpcHeader header;
      Result<void> read = ReadHeader(header);
      if (read.ok() && !header.method.empty()) {
        read = ReadRequest(header, request);
      } else if (read.ok()) {
        Result<std::shared_ptr<Pending>> pending = ReadResponse(header);
        if (pending.ok() && *pending) Deliver(*pending, true);
        if (!pending.ok()) read = pending.error();
      }
      if (!read.ok()) {
        Finish(read.error());
        return;
      }
    }
    if (request.method == nullptr) continue;
    if (!Dispatch(request)) return;
  }
}

bool RpcEndpoint::Dispatch(Request& request) {
  std::shared_ptr<RpcEndpoint> self = shared_from_this();
  if (mode_ == RpcServeMode::kInOrder) {
    request.method->serve(self, request.seq, std::move(request.body));
    return true;
  }
  // Only the thread reading raises `serving`, and before the next reader
  // starts, so the cap is never passed. The threads are the serving ones
  // and one reader.
  bool room = workers_->serving.load() < kRpcMaxWorkers;
  if (room && request.method->quick) {
    workers_->serving++;
    std::function<void()> rest = request.method->quick(self, request.seq, std::move(request.body));
    if (!rest) {
      workers_->serving--;
      return true;
    }
    auto job = [self, rest = std::move(rest)] {
      rest();
      self->workers_->serving--;
    };
    // A worker is always there below the cap: the threads number at most
    // the serving requests and this one.
    if (!Workers::Submit(workers_, job, kRpcMaxWorkers + 1)) job();
    return true;
  }
  bool handed = false;
  if (room) {
    workers_->serving++;
    handed = Workers::Submit(
        workers_, [self] { self->ReadLoop(); }, kRpcMaxWorkers + 1);
    if (!handed) workers_->serving--;
  }
  if (!handed) {
    Diagnose(Sprintf("busy, refusing %s", request.name));
    if (request.seq != 0) {
      RpcHeader answer{.seq = request.seq, .error = ErrRpcBusy.Message()};
      (void)SendFrame(answer, RpcEmpty{});
    }
    return true;
  }
  request.method->serve(self, request.seq, std::move(request.body));
  workers_->serving--;
  return false;
}

bool RpcEndpoint::TakeRoleAsCaller() {
  std::lock_guard lock(role_mu_);
  if (reader_ != Reader::kNone) return false;
  reader_ = Reader::kCaller;
  return true;
}

// Gives the role up: to the reading thread with `handover`, or when `hand`
// is false and no other call waits, to nobody (the reading thread takes it
// after its pause).
void RpcEndpoint::ReleaseRoleAsCaller(Handover handover, bool hand) {
  std::unique_lock lock(role_mu_);
  if (!hand) {
    std::lock_guard pending_lock(mu_);
    hand = !pending_.empty() || closed_.load(std::memory_order_acquire);
  }
  if (!hand) {
    reader_ = Reader::kNone;
    return;
  }
  reader_ = Reader::kThread;
  handover_ = std::move(handover);
  lock.unlock();
  role_cv_.notify_all();
}

// The reading thread: takes what a caller handed over with the role.
// Without the role, waits until a caller hands it back, or takes it once
// it is free after a pause.
void RpcEndpoint::AwaitRole(Handover& handed) {
  std::unique_lock lock(role_mu_);
  while (true) {
    if (reader_ == Reader::kThread) break;
    // Closed while nobody reads: someone must meet the end of the stream.
    role_cv_.wait_for(lock, kRpcReaderPause, [&] {
      return reader_ == Reader::kThread ||
             (reader_ == Reader::kNone && closed_.load(std::memory_order_acquire));
    });
    if (reader_ == Reader::kNone) reader_ = Reader::kThread;
  }
  handed = std::move(handover_);
  handover_ = Handover();
}

void RpcEndpoint::ReadForCall(const Context& ctx, std::chrono::steady_clock::time_point deadline,
                              const std::shared_ptr<Pending>& mine) {
  auto until = std::chrono::steady_clock::now() + kRpcCallerReadSlice;
  if (deadline != kNoDeadline) until = std::min(until, deadline);
  Handover handover;
  bool hand = false;
  while (!mine->done.IsClosed()) {
    // A message that has begun is read to its end, as the reading thread
    // would; between messages the slice, the deadline and the context
    // count. The read waits in the read itself, so that an answer costs one
    // system call; the socket's receive timeout is a floor, not a bound:
    // the kernel may wake it some milliseconds after the slice has ended.
    if (!decoder_->HasBuffered()) {
      if (ctx.Err() || std::chrono::steady_clock::now() >= until) break;
    }
    RpcHeader header;
    Result<void> read = ReadHeader(header, until);
    if (!read.ok() && Is(read.error(), Source::ErrNothingYet())) continue;
    if (read.ok() && !header.method.empty()) {
      read = ReadRequest(header, handover.request);
      if (read.ok() && handover.request.method != nullptr) {
        hand = true;  // served by the reading thread, in order
        break;
      }
    } else if (read.ok()) {
      Result<std::shared_ptr<Pending>> pending = ReadResponse(header);
      if (pending.ok() && *pending) {
        if (*pending != mine && (*pending)->in_order && !(*pending)->err) {
          handover.response = std::move(*pending);
          hand = true;
          break;
        }
        Deliver(*pending, false);
      }
      if (!pending.ok()) read = pending.error();
    }
    if (!read.ok()) {
      handover = Handover{.error = read.error(), .failed = true};
      hand = true;
      break;
    }
  }
  ReleaseRoleAsCaller(std::move(handover), hand);
}

void RpcEndpoint::Finish(const Error& cause) {
  Error err;
  if (closing_.load(std::memory_order_acquire)) {
    err = ErrRpcShutdown;
  } else if (Is(cause, ErrObjStreamEnd)) {
    err = ErrRpcUnexpectedEof;
  } else {
    err = cause;
    Diagnose(Sprintf("reading: %s", cause.Message()));
  }
  (void)conn_->Close();
  std::map<uint64_t, std::shared_ptr<Pending>> failed;
  {
    std::lock_guard lock(mu_);
    closed_.store(true, std::memory_order_release);
    failed.swap(pending_);
  }
  for (auto& [seq, pending] : failed) {
    pending->err = err;
    pending->done.Close();
  }
  workers_->Stop();
  disconnected_.Close();
}

Result<void> RpcEndpoint::ReadRequest(const RpcHeader& header, Request& out) {
  auto found = methods_.find(header.method);
  if (found == methods_.end()) {
    TRY(decoder_->SkipValue());
    Diagnose(Sprintf("can't find method %s", header.method));
    if (header.seq != 0) {
      std::string text = Sprintf("%s %s", ErrRpcUnknownMethod.Message(), header.method);
      RpcHeader answer{.seq = header.seq, .error = text};
      (void)SendFrame(answer, answer);
    }
    return Ok();
  }
  Result<std::shared_ptr<void>> request = found->second.read(*decoder_);
  if (!request.ok()) {
    // The stream cannot be trusted past a body that failed to decode.
    if (header.seq != 0) {
      RpcHeader answer{.seq = header.seq, .error = request.error().Message()};
      (void)SendFrame(answer, RpcEmpty{});
    }
    return request.error();
  }
  out.method = &found->second;
  out.name = found->first;
  out.seq = header.seq;
  out.body = std::move(*request);
  return Ok();
}

Result<std::shared_ptr<RpcEndpoint::Pending>> RpcEndpoint::ReadResponse(const RpcHeader& header) {
  std::shared_ptr<Pending> pending;
  {
    std::lock_guard lock(mu_);
    auto found = pending_.find(header.seq);
    if (found != pending_.end()) {
      pending = std::move(found->second);
      pending_.erase(found);
    }
  }
  if (!pending) {
    TRY(decoder_->SkipValue());  // nobody waits for it any more
    return pending;
  }
  if (!header.error.empty()) {
    pending->err = Error::Wrap(header.error, {ErrRpcRemote});
    Result<void> skipped = decoder_->SkipValue();
    if (!skipped.ok()) {
      pending->done.Close();
      return skipped.error();
    }
    return pending;
  }
  Result<void> read = pending->read(*decoder_, pending->response);
  if (!read.ok()) {
    // The stream cannot be trusted past it: the caller gets the error and
    // the reading ends.
    pending->err = read.error();
    pending->done.Close();
    return read.error();
  }
  return pending;
}

void RpcEndpoint::Deliver(const std::shared_ptr<Pending>& pending, bool by_thread) {
  if (!pending->err && pending->in_order) {
    (void)RunCatchingPanics("rpc response", pending->in_order);
  }
  if (by_thread && caller_reads_ && mode_ == RpcServeMode::kInOrder) {
    // The next call reads its own response: free the role before waking
    // this caller, unless another call waits for the reading. A serving
    // endpoint's thread keeps it: the peer's requests are its traffic, and
    // a pause would hold them up.
    std::lock_guard lock(role_mu_);
    std::lock_guard pending_lock(mu_);
    if (pending_.empty() && !closed_.load(std::memory_order_acquire)) reader_ = Reader::kNone;
  }
  pending->done.Close();
}

}  // namespace base
