#pragma once
// mRPC over WebSocket: a byte stream carried in binary messages (message
// boundaries mean nothing; a text message ends the connection with an
// error), the server's origin and key checks, and dialling.
//
//   std::unique_ptr<base::Conn> conn = TRY(DialWebSocketConn(ctx, "ws://127.0.0.1:8080/rpc",
//                                                            "key", 3s));
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/rpc/conn.h"

namespace base::http {
class WebSocket;
struct Request;
}  // namespace base::http

namespace morvex::rpc {

// The exact answers of a refused upgrade.
inline constexpr std::string_view kForbiddenOriginBody = R"({"error": "forbidden origin"})";
inline constexpr std::string_view kUnauthorizedBody = R"({"error": "unauthorized"})";

// A WebSocket as a byte stream. `ctx` bounds its reads and writes. A close
// by the peer reads as the end of the stream; closing the stream, or its
// end, aborts the socket.
std::unique_ptr<base::Conn> NewWebSocketConn(base::http::WebSocket socket, std::string local,
                                             std::string remote, base::Context ctx);
// The same over a socket its owner keeps too, to close it with a status
// (WebSocket::Close) before the stream goes.
std::unique_ptr<base::Conn> NewWebSocketConn(std::shared_ptr<base::http::WebSocket> socket,
                                             std::string local, std::string remote,
                                             base::Context ctx);

// Dials "ws://..." offering "X-API-Key" and `key` as subprotocols when the
// key is not empty; the dial fails when `timeout` passes.
base::Result<std::unique_ptr<base::Conn>> DialWebSocketConn(const base::Context& ctx,
                                                            std::string_view url,
                                                            std::string_view key,
                                                            std::chrono::nanoseconds timeout);

// Whether the request's Origin passes `allowed`: entries are host names or
// shell patterns ("*" any run without "/"), or URLs whose host counts; ports
// never count. An empty list admits requests without an Origin, same-origin
// and loopback ones, nothing else; a list of only blank entries admits
// nothing (base::http::OriginInList).
bool WebSocketOriginAllowed(const base::http::Request& request,
                            const std::vector<std::string>& allowed);
// The request's key: the "X-API-Key" header, else the first subprotocol
// other than "X-API-Key" (a browser cannot set headers on a WebSocket, so
// it offers ["X-API-Key", key]); "" when there is none.
std::string WebSocketRequestKey(const base::http::Request& request);
// Whether the key came as a subprotocol after "X-API-Key": the upgrade must
// then answer with "X-API-Key", or a browser aborts the handshake.
bool WebSocketKeyOffered(const base::http::Request& request);
// Whether the request's key (above) is one of `keys`, compared in constant
// time. An empty list admits every request.
bool WebSocketKeyAllowed(const base::http::Request& request, const std::vector<std::string>& keys);

}  // namespace morvex::rpc
