/*
 * Opens a connection, puts an RPC endpoint on it and sends feed records as calls. Dial chooses TCP
 * or WebSocket and passes the connection to Over, where the endpoint is built and started; both
 * send methods go through CallEmpty and differ in the method name.
 */
#include "morvex/pkg/telemetry/dbg/client.h"

#include "base/format/format.h"
#include "base/rpc/conn.h"
#include "morvex/pkg/rpc/websocket.h"

namespace morvex::telemetry::dbg {

DbgClient::DbgClient(std::shared_ptr<base::RpcEndpoint> endpoint, std::string addr)
    : endpoint_(std::move(endpoint)), addr_(std::move(addr)) {}

DbgClient::~DbgClient() { Close(); }

base::Result<std::unique_ptr<DbgClient>> DbgClient::Dial(const base::Context& ctx, std::string addr,
                                                         bool websocket) {
  RegisterTypes();
  std::unique_ptr<base::Conn> conn;
  if (websocket) {
    base::Result<std::unique_ptr<base::Conn>> dialed =
        rpc::DialWebSocketConn(ctx, "ws://" + addr + std::string(kDbgWsPath), "", kDbgDialTimeout);
    if (!dialed.ok()) return base::Errorf("websocket.Dial failed %w", dialed.error());
    conn = std::move(*dialed);
  } else {
    conn = TRY(base::DialTcp(ctx, addr, kDbgDialTimeout));
  }
  return Over(std::move(conn), std::move(addr));
}

std::unique_ptr<DbgClient> DbgClient::Over(std::unique_ptr<base::Conn> conn, std::string addr) {
  // Repeated here because Over can also be called directly, without Dial.
  RegisterTypes();
  auto endpoint = base::RpcEndpoint::New(std::move(conn), base::RpcServeMode::kInOrder);
  endpoint->Start();
  // The constructor is private, so std::make_unique could not reach it.
  return std::unique_ptr<DbgClient>(new DbgClient(std::move(endpoint), std::move(addr)));
}

base::Result<void> DbgClient::SendMsgSchema(const DbgMsgStruct& msg) {
  return CallEmpty(kMethodSchema, msg);
}

base::Result<void> DbgClient::SendMsgTx(const DbgMsgTx& msg) { return CallEmpty(kMethodTx, msg); }

// Leaves endpoint_ in place after closing, so IsClosed still has an endpoint to ask.
void DbgClient::Close() {
  if (endpoint_) endpoint_->Close();
}

bool DbgClient::IsClosed() const { return endpoint_->IsClosed(); }

}  // namespace morvex::telemetry::dbg
