#pragma once
// `DbgClient`: one connection of the telemetry feed to a telemetry server,
// over TCP or over WebSocket at "ws://<addr>/dbg.ws", delivering each record
// as a call that waits for its reply.
//
//   std::unique_ptr<DbgClient> client = TRY(DbgClient::Dial(ctx, "127.0.0.1:6831", false));
//   TRY(client->SendMsgSchema(schema_msg));
//   TRY(client->SendMsgTx(tx_msg));
//
// Every call has a deadline (kDbgCallTimeout): a server that takes a call
// and never answers would otherwise hold the sender for good, and behind it
// the machine whose outbox fills. A timeout is a failed call.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/rpc/conn.h"
#include "base/rpc/rpc.h"
#include "morvex/pkg/telemetry/dbg/msgs.h"

namespace morvex::telemetry::dbg {

// The longest one call waits for its reply; the forwarder's limit too.
inline constexpr auto kDbgCallTimeout = std::chrono::seconds(5);
// The longest a dial (TCP connect or WebSocket handshake) may take.
inline constexpr auto kDbgDialTimeout = std::chrono::seconds(5);
// The path of the feed on a server's HTTP side.
inline constexpr std::string_view kDbgWsPath = "/dbg.ws";

class DbgClient {
 public:
  // TCP: a dial error comes back unchanged. WebSocket: wrapped as
  // "websocket.Dial failed <cause>".
  static base::Result<std::unique_ptr<DbgClient>> Dial(const base::Context& ctx, std::string addr,
                                                       bool websocket);
  // Runs the feed over an open connection (tests, benchmarks).
  static std::unique_ptr<DbgClient> Over(std::unique_ptr<base::Conn> conn, std::string addr);
  ~DbgClient();
  DbgClient(const DbgClient&) = delete;
  DbgClient& operator=(const DbgClient&) = delete;

  base::Result<void> SendMsgSchema(const DbgMsgStruct& msg);
  base::Result<void> SendMsgTx(const DbgMsgTx& msg);
  // Any call: a method with one record and an empty text in reply. Used by
  // the forwarding of servers, which call other method names.
  template <typename Req>
  base::Result<void> CallEmpty(std::string_view method, const Req& req);
  // The connection, for a caller that bounds its writes as well
  // (SetWriteDeadline): a call's deadline bounds the wait for its reply.
  base::Conn& Connection() { return endpoint_->Connection(); }
  // Idempotent; calls in flight fail.
  void Close();
  // Closed once the connection has ended.
  bool IsClosed() const;
  const std::string& Addr() const { return addr_; }

 private:
  DbgClient(std::shared_ptr<base::RpcEndpoint> endpoint, std::string addr);

  std::shared_ptr<base::RpcEndpoint> endpoint_;
  std::string addr_;
};

template <typename Req>
base::Result<void> DbgClient::CallEmpty(std::string_view method, const Req& req) {
  std::string reply;
  return endpoint_->CallUntil(
      base::Background(), std::chrono::steady_clock::now() + kDbgCallTimeout, method, req, reply);
}

}  // namespace morvex::telemetry::dbg
