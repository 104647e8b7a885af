#pragma once
// `RpcEndpoint`: a bidirectional RPC over one connection. Both ends may call
// the other; every message is a header and a body, two object-stream values
// (objstream.h). Requests carry a sequence number counted from 1 by the
// caller; sequence 0 marks a notification, which gets no response.
//
//   auto endpoint = RpcEndpoint::New(std::move(conn), RpcServeMode::kConcurrent);
//   endpoint->Handle<PingReq, PingResp>("Ping", [](auto& caller, const PingReq& req,
//                                                  PingResp& resp) {
//     resp.text = req.text;
//     return base::Error();
//   });
//   endpoint->Start();
//   PingResp resp;
//   TRY(endpoint->Call(ctx, "Ping", PingReq{.text = "x"}, resp));
//
// Header fields: "Seq" (uint), "Method" (requests only), "Error" (responses
// only; empty on success). A handler's error travels as text in "Error"
// with the reply body as the handler left it. An unknown method is answered
// "rpc: can't find method <name>" with the header as body; a caller gets a
// non-empty "Error" as an error wrapping ErrRpcRemote, and the body is
// dropped. When the stream ends, pending calls fail with ErrRpcShutdown
// after a local Close, else with ErrRpcUnexpectedEof (or the read error).
// Input that cannot be decoded closes the connection.
//
// Serving: kConcurrent runs each request on a worker (up to kRpcMaxWorkers
// at once; past that a request is answered "rpc: server busy" and a
// notification is dropped, and the reading never waits); kInOrder runs
// them one at a time on the reading thread, in arrival order. In
// kConcurrent mode the thread that read a request serves it after handing
// the reading to an idle worker, so a request starts without a thread
// wake-up and a handler may itself call the peer. A method registered with
// HandleQuick runs on the reading thread itself, with no hand-over at all;
// what it would have to wait for, it leaves to a worker (see QuickHandler).
//
// Reading: one thread at a time holds the reading role. By default it is
// the endpoint's reading thread. Where the connection can tell when bytes
// are there (Conn::CanWaitReadable), a call finding the role free takes it
// and reads its own response, so a round trip costs one thread wake-up per
// side, as a plain socket ping-pong does (and, over TCP, one write and one
// read: the read itself waits, Conn::ReadBy). Such a caller answers other
// callers' responses that need nothing run on the way, and hands the role
// back to the reading thread, with the message in hand, on the first
// request of the peer or response with an in-order step of another call
// (they may block, and they keep their order since the role and the
// message move together); likewise after kRpcCallerReadSlice without its
// response, on a read error, or on its context's end. The reading thread of
// a kInOrder endpoint leaves the role free after it delivered a response
// and no other call waits, and takes it back after kRpcReaderPause when
// nobody holds it, or at once when a caller hands it back; a kConcurrent
// endpoint's reading thread keeps it, for the peer's requests.
//
// Lock order: role_mu_ before mu_; write_mu_ is never held with either. No
// lock is held while a handler runs or while waiting for a response.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/objstream/objstream.h"
#include "base/rpc/conn.h"
#include "base/signal/signal.h"
#include "base/task/task.h"

namespace base {

// The texts of these errors are fixed; peers and logs classify them.
inline const Error& ErrRpcShutdown = Error::Sentinel("rpc: connection is shut down");
inline const Error& ErrRpcUnexpectedEof = Error::Sentinel("rpc: unexpected end of stream");
inline const Error& ErrRpcUnknownMethod = Error::Sentinel("rpc: can't find method");
inline const Error& ErrRpcBusy = Error::Sentinel("rpc: server busy");
// Wrapped by an error whose text came from the peer.
inline const Error& ErrRpcRemote = Error::Sentinel("rpc: remote error");
// Wrapped by a handler's error when the connection must end once that error
// is answered: the peer broke an order it may not break. RpcClosing keeps
// the error's text, which is what the peer reads.
inline const Error& ErrRpcClose = Error::Sentinel("rpc: closing the connection");

// Requests one endpoint serves at once in kConcurrent mode: bounds the
// threads a peer can make us start.
inline constexpr size_t kRpcMaxWorkers = 64;
// How long a call reading its own response waits for it before handing
// the reading back to the reading thread and sleeping: a fast answer
// costs no hand-over, and a slow one (or a context that ends meanwhile)
// keeps the caller out of the reading for at most this long.
inline constexpr auto kRpcCallerReadSlice = std::chrono::milliseconds(2);
// How long the reading thread leaves the role free after delivering a
// response, for the next call to read its own: the longest a message of
// the peer may wait unread between calls.
inline constexpr auto kRpcReaderPause = std::chrono::milliseconds(5);
// How long a message that has begun may go without a further byte before
// the connection ends (the stream may rest for ever between messages):
// a peer that declares a large message and stalls holds our reader and
// what it sent only this long.
inline constexpr auto kRpcReadIdleTimeout = std::chrono::seconds(30);

struct RpcHeader {
  uint64_t seq = 0;
  std::string method;
  std::string error;
  LARIMO_RECORD(RpcHeader, "rpc.Header", LARIMO_FIELD(seq, R"(obj:"Seq")"),
                LARIMO_FIELD(method, R"(obj:"Method")"), LARIMO_FIELD(error, R"(obj:"Error")"))
};

// A body without fields.
struct RpcEmpty {
  LARIMO_RECORD(RpcEmpty, "rpc.Empty")
};

enum class RpcServeMode { kConcurrent, kInOrder };

// `err` with its text unchanged, answered and then followed by the end of
// the connection (ErrRpcClose).
Error RpcClosing(const Error& err);

// Turns the layer's diagnostic lines (read, write and protocol errors, on
// stderr) on or off for the whole process.
void SetRpcDiagnostics(bool on);

class RpcEndpoint : public std::enable_shared_from_this<RpcEndpoint> {
 public:
  template <typename Req, typename Resp>
  using Handler =
      std::function<Error(const std::shared_ptr<RpcEndpoint>& caller, const Req& req, Resp& resp)>;

  static std::shared_ptr<RpcEndpoint> New(std::unique_ptr<Conn> conn, RpcServeMode mode);
  ~RpcEndpoint();
  RpcEndpoint(const RpcEndpoint&) = delete;
  RpcEndpoint& operator=(const RpcEndpoint&) = delete;

  // The part of a quick handler's work left for a worker: it runs there
  // with the same request and response, and its error is the answer's.
  template <typename Req, typename Resp>
  using Rest = std::function<Error(const Req& req, Resp& resp)>;
  // A handler that runs on the reading thread, so it must return without
  // waiting: no lock another thread may hold for long, no other thread's
  // work, no call to the peer (nobody would read its answer). What it would
  // wait for it leaves in `rest`: all of it (having done nothing yet), or
  // the part after the wait. With `rest` set the request takes a worker as
  // Handle's do, with the same cap; past it the request is answered busy
  // before the handler runs.
  template <typename Req, typename Resp>
  using QuickHandler = std::function<Error(const std::shared_ptr<RpcEndpoint>& caller,
                                           const Req& req, Resp& resp, Rest<Req, Resp>& rest)>;

  // A handler that may keep the request it was given (no copy of it).
  template <typename Req, typename Resp>
  using KeepingHandler = std::function<Error(const std::shared_ptr<RpcEndpoint>& caller,
                                             std::shared_ptr<Req> req, Resp& resp)>;

  // Registers a method; call before Start.
  template <typename Req, typename Resp>
  void Handle(std::string method, Handler<Req, Resp> handler);
  template <typename Req, typename Resp>
  void HandleKeeping(std::string method, KeepingHandler<Req, Resp> handler);
  template <typename Req, typename Resp>
  void HandleQuick(std::string method, QuickHandler<Req, Resp> handler);
  // Starts the reading thread. It keeps the endpoint alive until the
  // connection ends.
  void Start();

  // Sends a request and waits for its response, or for the context.
  // `in_order`, when given, runs on the reading thread with the decoded
  // response before the caller wakes, so it is ordered with the requests
  // the peer sent before its response (kInOrder mode serves them there).
  template <typename Req, typename Resp>
  Result<void> Call(const Context& ctx, std::string_view method, const Req& req, Resp& resp,
                    std::function<void(Resp&)> in_order = nullptr) {
    return CallUntil(ctx, kNoDeadline, method, req, resp, std::move(in_order));
  }
  // Call with a deadline of its own: ErrDeadlineExceeded once it passes.
  // Cheaper than a context with a timeout, which needs the timer thread.
  template <typename Req, typename Resp>
  Result<void> CallUntil(const Context& ctx, std::chrono::steady_clock::time_point deadline,
                         std::string_view method, const Req& req, Resp& resp,
                         std::function<void(Resp&)> in_order = nullptr);
  // Sends a notification.
  template <typename Req>
  Result<void> Notify(std::string_view method, const Req& req);

  // Shuts the connection; pending and later calls fail with ErrRpcShutdown.
  // Does not wait for the reading thread. Idempotent.
  void Close();
  bool IsClosed() const { return closed_.load(std::memory_order_acquire); }
  // Replaces kRpcReadIdleTimeout for this endpoint; call before Start.
  void SetReadIdleTimeout(std::chrono::nanoseconds timeout);
  // Closed once the reading has ended.
  Signal Disconnected() const { return disconnected_; }
  Conn& Connection() { return *conn_; }

 private:
  struct Pending {
    Signal done;
    Error err;                 // written before done closes
    void* response = nullptr;  // read into before done closes; a PendingFor's value
    Result<void> (*read)(ObjDecoder& decoder, void* response) = nullptr;
    std::function<void()> in_order;  // run by the reader after a good response
  };
  // A pending call with the response it is read into, made in one block.
  template <typename Resp>
  struct PendingFor : Pending {
    Resp value{};
  };
  struct Method {
    std::function<Result<std::shared_ptr<void>>(ObjDecoder& decoder)> read;
    std::function<void(const std::shared_ptr<RpcEndpoint>& self, uint64_t seq,
                       std::shared_ptr<void> request)>
        serve;
    // Quick methods: runs the handler and answers, or returns the rest of
    // the work, which answers when run.
    std::function<std::function<void()>(const std::shared_ptr<RpcEndpoint>& self, uint64_t seq,
                                        std::shared_ptr<void> request)>
        quick;
  };
  struct Workers;
  class Source;
  // A request read and waiting to be served.
  struct Request {
    const Method* method = nullptr;  // none: nothing to serve
    std::string_view name;           // the method's name, kept by methods_
    uint64_t seq = 0;
    std::shared_ptr<void> body;
  };
  // Who holds the reading role.
  enum class Reader { kNone, kThread, kCaller };
  // What a caller hands the reading thread with the role.
  struct Handover {
    Request request;                    // read, to be served first
    std::shared_ptr<Pending> response;  // read, its in-order step and wake-up left
    Error error;                        // the reading failed with this
    bool failed = false;
  };

  RpcEndpoint(std::unique_ptr<Conn> conn, RpcServeMode mode);

  template <typename T>
  Result<void> SendFrame(const RpcHeader& header, const T& body);
  // SendFrame of a request (seq 0: a notification) with the header kept
  // for requests, whose method name so keeps its room from call to call.
  template <typename T>
  Result<void> SendRequest(uint64_t seq, std::string_view method, const T& body);
  // Encodes and writes one frame; write_mu_ held.
  template <typename T>
  Result<void> WriteFrameLocked(const RpcHeader& header, const T& body);
  // Answers a request (a notification's error is dropped), then ends the
  // connection when the error asks for it.
  template <typename T>
  void Answer(uint64_t seq, const Error& err, const T& body);
  Result<void> WriteFrame(const std::string& bytes);
  // Registers a pending call and returns its number; ErrRpcShutdown after close.
  Result<uint64_t> AddPending(std::shared_ptr<Pending> pending);
  void DropPending(uint64_t seq);
  Result<void> Wait(const Context& ctx, std::chrono::steady_clock::time_point deadline,
                    uint64_t seq, const std::shared_ptr<Pending>& pending);
  void ReadLoop();
  // Serves a request on the reading thread; false when the thread must
  // stop reading (another took the reading over).
  bool Dispatch(Request& request);
  // The next header, into `header` at its zero value; the body that
  // follows it is read under the stall deadline (Source). Between frames
  // the read waits until `until` at most, and then fails with
  // Source::ErrNothingYet, having read nothing of the header's value.
  Result<void> ReadHeader(RpcHeader& header,
                          std::chrono::steady_clock::time_point until = kNoConnDeadline);
  Result<void> ReadRequest(const RpcHeader& header, Request& out);
  // The pending call a response belongs to, with the body read into it (or
  // its error set); none when nobody waits for it any more.
  Result<std::shared_ptr<Pending>> ReadResponse(const RpcHeader& header);
  // Runs a response's in-order step and wakes its caller; on the reading
  // thread, leaves the role free first when no other call waits.
  void Deliver(const std::shared_ptr<Pending>& pending, bool by_thread);
  void Finish(const Error& cause);
  // The reading role (role_mu_).
  bool TakeRoleAsCaller();
  void ReleaseRoleAsCaller(Handover handover, bool hand);
  void AwaitRole(Handover& handed);
  // Reads as the caller of `mine` until its response is there, or until
  // the role must go back to the reading thread.
  void ReadForCall(const Context& ctx, std::chrono::steady_clock::time_point deadline,
                   const std::shared_ptr<Pending>& mine);

  std::unique_ptr<Conn> conn_;
  const RpcServeMode mode_;
  std::map<std::string, Method, std::less<>> methods_;  // written before Start only
  std::shared_ptr<Workers> workers_;                    // shared with worker threads

  std::mutex write_mu_;       // one frame at a time on the wire
  ObjEncoder encoder_;        // guarded by write_mu_
  std::string frame_;         // guarded by write_mu_
  RpcHeader request_header_;  // guarded by write_mu_

  std::mutex mu_;
  uint64_t next_seq_ = 1;                                 // guarded by mu_
  std::map<uint64_t, std::shared_ptr<Pending>> pending_;  // guarded by mu_
  std::atomic<bool> closed_{false};                       // no more calls; publishes Close
  std::atomic<bool> closing_{false};                      // Close was called locally
  Signal disconnected_;
  std::unique_ptr<Source> source_;       // the decoder's view of conn_
  std::unique_ptr<ObjDecoder> decoder_;  // used by the holder of the reading role only

  const bool caller_reads_;  // calls may take the reading role
  std::mutex role_mu_;
  std::condition_variable role_cv_;  // the reading thread waits for the role
  Reader reader_ = Reader::kThread;  // guarded by role_mu_
  Handover handover_;                // guarded by role_mu_
};

template <typename Req, typename Resp>
void RpcEndpoint::Handle(std::string method, Handler<Req, Resp> handler) {
  HandleKeeping<Req, Resp>(std::move(method),
                           [handler = std::move(handler)](const std::shared_ptr<RpcEndpoint>& self,
                                                          std::shared_ptr<Req> req, Resp& resp) {
                             return handler(self, *req, resp);
                           });
}

template <typename Req, typename Resp>
void RpcEndpoint::HandleKeeping(std::string method, KeepingHandler<Req, Resp> handler) {
  Method entry;
  entry.read = [](ObjDecoder& decoder) -> Result<std::shared_ptr<void>> {
    auto request = std::make_shared<Req>();
    TRY(decoder.DecodeZeroed(*request));
    return std::shared_ptr<void>(std::move(request));
  };
  // The task name is made once, and the work goes to RunCatchingPanics by
  // reference: a request then allocates neither.
  entry.serve = [label = "rpc " + method, handler = std::move(handler)](
                    const std::shared_ptr<RpcEndpoint>& self, uint64_t seq,
                    std::shared_ptr<void> request) {
    Resp response{};
    Error err;
    auto work = [&] {
      err = handler(self, std::static_pointer_cast<Req>(std::move(request)), response);
    };
    Result<void> run = RunCatchingPanics(label, std::ref(work));
    if (!run.ok()) err = run.error();
    self->Answer(seq, err, response);
  };
  methods_.insert_or_assign(std::move(method), std::move(entry));
}

template <typename Req, typename Resp>
void RpcEndpoint::HandleQuick(std::string method, QuickHandler<Req, Resp> handler) {
  Handle<Req, Resp>(
      method, [handler](const std::shared_ptr<RpcEndpoint>& self, const Req& req, Resp& resp) {
        // In-order serving or a handed-over request: the rest runs right here.
        Rest<Req, Resp> rest;
        Error err = handler(self, req, resp, rest);
        return rest ? rest(req, resp) : err;
      });
  Method& entry = methods_.find(method)->second;
  entry.quick = [label = "rpc " + method, handler = std::move(handler)](
                    const std::shared_ptr<RpcEndpoint>& self, uint64_t seq,
                    std::shared_ptr<void> request) -> std::function<void()> {
    auto response = std::make_shared<Resp>();
    Rest<Req, Resp> rest;
    Error err;
    auto work = [&] {
      err = handler(self, *static_cast<const Req*>(request.get()), *response, rest);
    };
    Result<void> run = RunCatchingPanics(label, std::ref(work));
    if (!run.ok()) {
      err = run.error();
      rest = nullptr;
    }
    auto answer = [self, seq](const Error& error, const Resp& body) {
      self->Answer(seq, error, body);
    };
    if (!rest) {
      answer(err, *response);
      return nullptr;
    }
    return [label, rest = std::move(rest), request = std::move(request), response, answer] {
      Error later;
      Result<void> ran = RunCatchingPanics(
          label, [&] { later = rest(*static_cast<const Req*>(request.get()), *response); });
      answer(ran.ok() ? later : ran.error(), *response);
    };
  };
}

template <typename T>
Result<void> RpcEndpoint::SendFrame(const RpcHeader& header, const T& body) {
  std::lock_guard lock(write_mu_);
  return WriteFrameLocked(header, body);
}

template <typename T>
Result<void> RpcEndpoint::SendRequest(uint64_t seq, std::string_view method, const T& body) {
  std::lock_guard lock(write_mu_);
  request_header_.seq = seq;
  request_header_.method.assign(method);
  return WriteFrameLocked(request_header_, body);
}

template <typename T>
Result<void> RpcEndpoint::WriteFrameLocked(const RpcHeader& header, const T& body) {
  if (closed_.load(std::memory_order_acquire)) return ErrRpcShutdown;
  frame_.clear();
  size_t mark = encoder_.Mark();
  Result<void> encoded = encoder_.Encode(header, frame_);
  if (encoded.ok()) encoded = encoder_.Encode(body, frame_);
  if (!encoded.ok()) {
    encoder_.Rollback(mark);
    return encoded;
  }
  return WriteFrame(frame_);
}

template <typename T>
void RpcEndpoint::Answer(uint64_t seq, const Error& err, const T& body) {
  if (seq != 0) {
    (void)SendFrame(RpcHeader{.seq = seq, .error = err ? err.Message() : std::string()}, body);
  }
  if (err && Is(err, ErrRpcClose)) Close();
}

template <typename Req, typename Resp>
Result<void> RpcEndpoint::CallUntil(const Context& ctx,
                                    std::chrono::steady_clock::time_point deadline,
                                    std::string_view method, const Req& req, Resp& resp,
                                    std::function<void(Resp&)> in_order) {
  auto made = std::make_shared<PendingFor<Resp>>();
  Resp* response = &made->value;
  std::shared_ptr<Pending> pending = std::move(made);
  pending->response = response;
  if (in_order) {
    // The reader runs it while it holds the pending call, and so its value.
    pending->in_order = [in_order = std::move(in_order), response] { in_order(*response); };
  }
  // The response is read once, into the zero value made here.
  pending->read = [](ObjDecoder& decoder, void* out) {
    return decoder.DecodeZeroed(*static_cast<Resp*>(out));
  };
  uint64_t seq = TRY(AddPending(pending));
  Result<void> sent = SendRequest(seq, method, req);
  if (!sent.ok()) {
    DropPending(seq);
    return sent;
  }
  TRY(Wait(ctx, deadline, seq, pending));
  resp = std::move(*response);
  return Ok();
}

template <typename Req>
Result<void> RpcEndpoint::Notify(std::string_view method, const Req& req) {
  return SendRequest(0, method, req);
}

}  // namespace base
