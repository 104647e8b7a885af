#pragma once
// WebSocket connections, from either end: the server side comes from
// Responder::AcceptWebSocket (server.h), the client side from DialWebSocket.
//
//   base::http::WebSocket socket = TRY(base::http::DialWebSocket(ctx, "ws://127.0.0.1:8080/ws"));
//   TRY(socket.Write(ctx, base::http::Message::Text("hello")));
//   base::http::Message reply = TRY(socket.Read(ctx));
//   TRY(socket.Close(ctx));
//
// Writes from any number of threads go through one queue per socket, so one
// frame is on the wire at a time. Reads are for one thread at a time.
// Dropping the last handle closes the connection without a handshake.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/http/message.h"
#include "base/signal/signal.h"

namespace base::http {

// The connection is closed (by either end, a failure or a time-out).
inline const Error& ErrWebSocketClosed = Error::Sentinel("websocket closed");
// A message larger than the socket's limit arrived; the socket is closed
// with status 1009.
inline const Error& ErrMessageTooBig = Error::Sentinel("websocket message too big");
// More messages or bytes wait to be written than the socket's limits allow.
inline const Error& ErrSendQueueFull = Error::Sentinel("websocket send queue full");
// A queued message was not written within the socket's write time-out: the
// peer stopped reading, and the connection is closed.
inline const Error& ErrWriteTimeout = Error::Sentinel("websocket write timed out");
// The handshake failed (refused, wrong answer or time-out).
inline const Error& ErrHandshake = Error::Sentinel("websocket handshake failed");

// Large enough for a whole page of patches, small enough that one peer cannot
// make us hold an unbounded message in memory.
inline constexpr size_t kDefaultMaxMessageBytes = 1 << 20;
// Messages queued for writing before Send refuses more: a peer that stops
// reading must not make us buffer without end.
inline constexpr size_t kDefaultMaxQueuedMessages = 1024;
// Bytes queued for writing before Send refuses more: with the count alone,
// a thousand large messages to a peer that stops reading would be held.
// Room for a few of the largest messages a live page sends (8 MiB).
inline constexpr size_t kDefaultMaxQueuedBytes = 32 << 20;
// Time a queued message may wait until it is on the wire, counted from the
// Send that queued it; past it the socket is closed, so a peer that stops
// reading cannot hold what was sent to it for ever.
inline constexpr std::chrono::seconds kDefaultWriteTimeout{30};

enum class MessageKind { kText, kBinary };

struct Message {
  MessageKind kind = MessageKind::kText;
  std::string data;

  static Message Text(std::string data) { return {MessageKind::kText, std::move(data)}; }
  static Message Binary(std::string data) { return {MessageKind::kBinary, std::move(data)}; }
  bool operator==(const Message&) const = default;
};

struct WebSocketOptions {
  size_t max_message_bytes = kDefaultMaxMessageBytes;
  size_t max_queued_messages = kDefaultMaxQueuedMessages;
  size_t max_queued_bytes = kDefaultMaxQueuedBytes;
  std::chrono::nanoseconds write_timeout = kDefaultWriteTimeout;
  // Limit on the opening and the closing handshakes.
  std::chrono::nanoseconds handshake_timeout = std::chrono::seconds(30);
  // Server: the subprotocol to answer with (Sec-WebSocket-Protocol), if any.
  // Client: the subprotocols to offer, comma-separated.
  std::string subprotocol;
  // Client: extra handshake headers (Origin, Authorization, ...).
  Headers headers;
};

class WebSocket {
 public:
  struct Impl;  // internal/websocket_impl.h
  explicit WebSocket(std::shared_ptr<Impl> impl);
  WebSocket(WebSocket&&) noexcept;
  WebSocket& operator=(WebSocket&&) noexcept;
  ~WebSocket();

  // The next whole message. Fails with ErrWebSocketClosed once the
  // connection is closed (CloseCode() tells the peer's status), with
  // ErrMessageTooBig past the limit, and with ctx.Err() when the context
  // ends first, which also closes the connection.
  Result<Message> Read(const Context& ctx);
  // The same without waiting: `done` gets the message or the error on the
  // socket's thread and must not block. One read at a time, as with Read;
  // `done` may start the next one.
  void ReadAsync(std::function<void(Result<Message>)> done);

  // Queues `message` and waits until it is written.
  Result<void> Write(const Context& ctx, Message message);
  // Queues `message` without waiting; `written` (if any) is called on the
  // socket's thread with the outcome and must not block. Fails with
  // ErrSendQueueFull past max_queued_messages or max_queued_bytes (the
  // message is dropped; the socket stays open). `write_timeout`, when given,
  // replaces the socket's write_timeout for this message alone, so a socket
  // whose large messages may take long can still hold its small ones to a
  // shorter limit.
  Result<void> Send(Message message, std::function<void(Error)> written = {},
                    std::optional<std::chrono::nanoseconds> write_timeout = std::nullopt);

  // Sends a close frame with `code` and `reason` after the queued messages and
  // waits for the peer's answer (up to the handshake limit).
  Result<void> Close(const Context& ctx, int code = 1000, std::string_view reason = "");
  // Closes the connection at once, without a handshake.
  void Abort();

  // Closed once the connection is gone, after every dropped message's
  // `written` callback has run.
  Signal Closed() const;
  // The status and reason of the peer's close frame; 0 and "" when none came.
  int CloseCode() const;
  std::string CloseReason() const;
  // The subprotocol agreed in the handshake, "" if none.
  std::string Subprotocol() const;

 private:
  std::shared_ptr<Impl> impl_;  // shared with the operations in flight
};

// Opens a client connection to a "ws://host:port/path" URL (loopback peers and
// tests; no TLS). The handshake carries options.headers.
Result<WebSocket> DialWebSocket(const Context& ctx, std::string_view url,
                                WebSocketOptions options = {});

}  // namespace base::http
