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
// wake-up and a handler may itself call the peer.
//
// Lock order: write_mu_ and mu_ are never held together. No lock is held
// while a handler runs or while waiting for a response.
#include <atomic>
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

// Requests one endpoint serves at once in kConcurrent mode: bounds the
// threads a peer can make us start.
inline constexpr size_t kRpcMaxWorkers = 64;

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

  // Registers a method; call before Start.
  template <typename Req, typename Resp>
  void Handle(std::string method, Handler<Req, Resp> handler);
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
  // Closed once the reading has ended.
  Signal Disconnected() const { return disconnected_; }
  Conn& Connection() { return *conn_; }

 private:
  struct Pending {
    Signal done;
    Error err;                       // written before done closes
    std::shared_ptr<void> response;  // read into before done closes
    Result<void> (*read)(ObjDecoder& decoder, void* response) = nullptr;
    std::function<void()> in_order;  // run by the reader after a good response
  };
  struct Method {
    std::function<Result<std::shared_ptr<void>>(ObjDecoder& decoder)> read;
    std::function<void(const std::shared_ptr<RpcEndpoint>& self, uint64_t seq,
                       std::shared_ptr<void> request)>
        serve;
  };
  struct Workers;
  // A request read and waiting to be served.
  struct Request {
    const Method* method = nullptr;  // none: nothing to serve
    std::string_view name;           // the method's name, kept by methods_
    uint64_t seq = 0;
    std::shared_ptr<void> body;
  };

  RpcEndpoint(std::unique_ptr<Conn> conn, RpcServeMode mode);

  template <typename T>
  Result<void> SendFrame(const RpcHeader& header, const T& body);
  Result<void> WriteFrame(const std::string& bytes);
  // Registers a pending call and returns its number; ErrRpcShutdown after close.
  Result<uint64_t> AddPending(std::shared_ptr<Pending> pending);
  void DropPending(uint64_t seq);
  Result<void> Wait(const Context& ctx, std::chrono::steady_clock::time_point deadline,
                    uint64_t seq, const std::shared_ptr<Pending>& pending);
  void ReadLoop();
  Result<void> ReadOne(Request& request);
  Result<void> ReadRequest(const RpcHeader& header, Request& out);
  Result<void> TakeResponse(const RpcHeader& header);
  void Finish(const Error& cause);

  std::unique_ptr<Conn> conn_;
  const RpcServeMode mode_;
  std::map<std::string, Method, std::less<>> methods_;  // written before Start only
  std::shared_ptr<Workers> workers_;                    // shared with worker threads

  std::mutex write_mu_;  // one frame at a time on the wire
  ObjEncoder encoder_;   // guarded by write_mu_
  std::string frame_;    // guarded by write_mu_

  std::mutex mu_;
  uint64_t next_seq_ = 1;                                 // guarded by mu_
  std::map<uint64_t, std::shared_ptr<Pending>> pending_;  // guarded by mu_
  std::atomic<bool> closed_{false};                       // no more calls; publishes Close
  std::atomic<bool> closing_{false};                      // Close was called locally
  Signal disconnected_;
  std::unique_ptr<ObjDecoder> decoder_;  // used by the reading thread only
};

template <typename Req, typename Resp>
void RpcEndpoint::Handle(std::string method, Handler<Req, Resp> handler) {
  Method entry;
  entry.read = [](ObjDecoder& decoder) -> Result<std::shared_ptr<void>> {
    auto request = std::make_shared<Req>();
    TRY(decoder.Decode(*request));
    return std::shared_ptr<void>(std::move(request));
  };
  entry.serve = [name = method, handler = std::move(handler)](
                    const std::shared_ptr<RpcEndpoint>& self, uint64_t seq,
                    std::shared_ptr<void> request) {
    Resp response{};
    Error err;
    Result<void> run = RunCatchingPanics("rpc " + name, [&] {
      err = handler(self, *static_cast<const Req*>(request.get()), response);
    });
    if (!run.ok()) err = run.error();
    if (seq == 0) return;  // a notification: its error is dropped
    RpcHeader header{.seq = seq, .error = err ? err.Message() : std::string()};
    (void)self->SendFrame(header, response);
  };
  methods_.insert_or_assign(std::move(method), std::move(entry));
}

template <typename T>
Result<void> RpcEndpoint::SendFrame(const RpcHeader& header, const T& body) {
  std::lock_guard lock(write_mu_);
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

template <typename Req, typename Resp>
Result<void> RpcEndpoint::CallUntil(const Context& ctx,
                                    std::chrono::steady_clock::time_point deadline,
                                    std::string_view method, const Req& req, Resp& resp,
                                    std::function<void(Resp&)> in_order) {
  auto pending = std::make_shared<Pending>();
  auto response = std::make_shared<Resp>();
  pending->response = response;
  if (in_order) {
    pending->in_order = [in_order = std::move(in_order), raw = response.get()] { in_order(*raw); };
  }
  pending->read = [](ObjDecoder& decoder, void* out) {
    return decoder.Decode(*static_cast<Resp*>(out));
  };
  uint64_t seq = TRY(AddPending(pending));
  Result<void> sent = SendFrame(RpcHeader{.seq = seq, .method = std::string(method)}, req);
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
  return SendFrame(RpcHeader{.seq = 0, .method = std::string(method)}, req);
}

}  // namespace base
