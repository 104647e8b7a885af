#pragma once
// `RpcGate`: holds accepted connections until their first request has come
// whole, all of them on one thread, so that a connection which never speaks
// costs a descriptor and a few hundred bytes instead of threads. A first
// request for the expected method is handed on together with its bytes;
// any other first request is answered with the refusal and closed, and so
// are connections that stay silent past the deadline, send more than a
// first request may hold, or send what does not decode.
//
//   auto gate = RpcGate::New({.method = "Hello", .refusal = "not connected"},
//                            [](std::unique_ptr<Conn>& conn, auto deadline) {
//                              Serve(std::move(conn), deadline);
//                              return Error();
//                            });
//   while (true) gate->Add(TRY(listener->Accept()));
//
// Connections whose carrier has no PollFd are handed on at once, unread.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/errors/error.h"
#include "base/rpc/conn.h"

namespace base {

// How long a connection may take to send its first request whole.
inline constexpr auto kRpcGateDeadline = std::chrono::seconds(10);
// Connections waiting for their first request; past it the one that has
// waited longest is closed, so a flood of silent connections cannot keep a
// newer one out.
inline constexpr size_t kRpcGateMaxPending = 4096;
// Bytes a first request may take: a hello of 65536 state names fits.
inline constexpr size_t kRpcGateMaxFirstBytes = 1u << 20;
// Bytes all waiting connections may hold together, with the descriptions
// the walks of their first requests read from them; a connection whose
// bytes would pass it is closed.
inline constexpr size_t kRpcGateMaxBufferedBytes = 32u << 20;

struct RpcGateOptions {
  std::string method;   // the one method a connection may begin with
  std::string refusal;  // the error answered to any other first request
  std::chrono::nanoseconds deadline = kRpcGateDeadline;
  size_t max_pending = kRpcGateMaxPending;
};

class RpcGate {
 public:
  // Takes `conn`, whose reads give the first request's bytes again before
  // the rest, and returns no error; or leaves it and returns the error the
  // first request is answered with before the connection closes. `deadline`
  // is the one the connection had at the gate. Runs on the gate's thread:
  // it must not wait long.
  using Admit = std::function<Error(std::unique_ptr<Conn>& conn,
                                    std::chrono::steady_clock::time_point deadline)>;

  static std::shared_ptr<RpcGate> New(RpcGateOptions options, Admit admit);
  // Closes the connections still waiting.
  ~RpcGate();
  RpcGate(const RpcGate&) = delete;
  RpcGate& operator=(const RpcGate&) = delete;

  void Add(std::unique_ptr<Conn> conn);
  // Closes the waiting connections and refuses later ones; idempotent.
  void Close();
  // Connections waiting for their first request (the gate thread's count).
  size_t Pending() const;

  struct State;

 private:
  explicit RpcGate(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;  // shared with the gate's thread
};

}  // namespace base
