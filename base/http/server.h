#pragma once
// An HTTP/1.1 server: a listener, keep-alive connections, and handlers that
// answer now or later, stream a body, or take the connection as a WebSocket.
//
//   base::http::Router router;
//   router.Handle("GET /hello/{name}", [](base::http::Request& request) {
//     return base::http::Response::Text(200, "hello " + request.PathValue("name"));
//   });
//   base::http::Server server = TRY(base::http::Server::Start(router.AsHandler(), {}));
//   uint16_t port = server.Port();  // options.port 0 picks a free one
//   ...
//   server.Close();  // also done by the destructor
//
// Every request runs on a handler thread of its own (threads are reused and
// grow up to a limit), so a handler that blocks never stalls another
// connection. Connections are read and written on the server's I/O threads.
// The listener binds 127.0.0.1 unless told otherwise, and logs a warning
// when it binds anything that is not a loopback address.
//
// Lock order: the server's session lock, then the worker lock; neither is
// held while a handler runs or during I/O.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/http/message.h"
#include "base/http/websocket.h"
#include "base/signal/signal.h"

namespace base::http {

// The connection is gone or the server closed before the answer could go out.
inline const Error& ErrConnectionClosed = Error::Sentinel("http connection closed");
// The request was answered already.
inline const Error& ErrAlreadyAnswered = Error::Sentinel("http request already answered");
// The listener could not be opened.
inline const Error& ErrListen = Error::Sentinel("http listen failed");
// The server holds as many WebSockets as it may; the client got a 503.
inline const Error& ErrTooManyWebSockets = Error::Sentinel("too many websockets");
// The answer could not be written as given (a status out of range, a header
// field past 64 KiB); the client got a 500 instead.
inline const Error& ErrBadResponse = Error::Sentinel("http response refused");

// Room for cookies and tokens without letting one client make us hold an
// unbounded header block (answered 431).
inline constexpr size_t kDefaultMaxHeaderBytes = 64 << 10;
// Header fields of one request, a chunked body's trailer included (431
// past it). The byte limit alone lets a client send some 16,000 empty
// fields of 4 bytes, each held at about 60 bytes while its request is
// served (near 1 MiB a request); browsers send a few dozen.
inline constexpr size_t kDefaultMaxHeaderFields = 256;
// Request bodies above this are refused with 413 before they are read.
inline constexpr size_t kDefaultMaxBodyBytes = 8 << 20;
// Handler threads alive at once; past it requests wait for a free thread, so
// a flood of blocking requests cannot exhaust the process's threads.
inline constexpr size_t kDefaultMaxHandlerThreads = 1024;
// WebSockets open at once. A handler that takes its request as a WebSocket
// usually keeps its thread for the socket's life; such threads do not count
// against max_handler_threads (plain requests always find one), so this cap
// is what bounds them. Past it an upgrade is answered 503.
inline constexpr size_t kDefaultMaxWebSockets = 1024;
// HTTP connections open at once (a WebSocket leaves this count when it is
// handed over and counts under max_websockets instead). Past it a new
// connection is answered 503 and closed, so idle connections cannot take
// every descriptor of the process; below the usual 1024 descriptors, to
// leave room for the rest of the process.
inline constexpr size_t kDefaultMaxConnections = 512;

struct ServerOptions {
  // Loopback by default; anything else is logged as a warning.
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // 0: a free port, see Server::Port()
  size_t max_header_bytes = kDefaultMaxHeaderBytes;
  size_t max_header_fields = kDefaultMaxHeaderFields;
  size_t max_body_bytes = kDefaultMaxBodyBytes;
  // From the request's first byte to the end of its header block.
  std::chrono::nanoseconds header_timeout = std::chrono::seconds(10);
  // Reading a body once the header is in.
  std::chrono::nanoseconds body_timeout = std::chrono::seconds(60);
  // A keep-alive connection waiting for its next request.
  std::chrono::nanoseconds idle_timeout = std::chrono::seconds(120);
  // Writing one answer or one piece of a streamed body.
  std::chrono::nanoseconds write_timeout = std::chrono::seconds(60);
  size_t io_threads = 1;
  size_t max_handler_threads = kDefaultMaxHandlerThreads;
  size_t max_websockets = kDefaultMaxWebSockets;
  size_t max_connections = kDefaultMaxConnections;
};

struct ResponderState;

// Writes a streamed body (chunked) piece by piece; see Responder::StartStream.
// An answer to HEAD, or with a status that has no body (1xx, 204, 304),
// sends its header alone: there the pieces are dropped.
// An HTTP/1.0 client gets the pieces as they are, and the connection's
// close ends the body.
class BodyWriter {
 public:
  explicit BodyWriter(std::shared_ptr<ResponderState> state);
  BodyWriter(BodyWriter&&) noexcept;
  BodyWriter& operator=(BodyWriter&&) noexcept;
  // Finishes the body if Finish or Abort was not called.
  ~BodyWriter();

  // Writes `piece` and waits until it is on the wire. Empty pieces are skipped.
  Result<void> Write(std::string_view piece);
  // Ends the body; the connection stays open for the next request.
  Result<void> Finish();
  // Closes the connection without ending the body: the client sees a cut-off
  // stream.
  void Abort();

 private:
  std::shared_ptr<ResponderState> state_;
};

// The answering end of one request. Copies share one answer; the first
// answer counts. If every copy is dropped without an answer, the client gets
// a 500, so a handler that forgets to answer never leaves it hanging.
class Responder {
 public:
  explicit Responder(std::shared_ptr<ResponderState> state);

  // Sends `response` (from any thread, at any later time). False when the
  // request was answered already.
  bool Send(Response response) const;
  bool Answered() const;

  // Sends the status and headers now and returns a writer for the body,
  // which goes out chunked.
  Result<BodyWriter> StartStream(int status, Headers headers) const;

  // Completes the WebSocket handshake on this connection and hands it over.
  // Check Origin (guard.h) before calling. Fails with ErrHandshake when the
  // request is no upgrade, and with ErrTooManyWebSockets (after answering
  // 503) when the server holds max_websockets already. Called on the
  // handler's own thread, it frees that thread's place among the handler
  // threads for as long as the handler runs.
  Result<WebSocket> AcceptWebSocket(WebSocketOptions options = {}) const;

  // Closed when the client goes away before the answer is sent (or the
  // server closes): long waits watch it, or the request's context.
  Signal ClientGone() const;

 private:
  std::shared_ptr<ResponderState> state_;
};

// A handler answers through the responder, now or later from any thread.
using Handler = std::function<void(Request& request, Responder responder)>;
// The plain form: the returned response is the answer.
using SimpleHandler = std::function<Response(Request& request)>;
Handler Adapt(SimpleHandler handler);

class Server {
 public:
  // Listens and starts serving `handler`. A handler that throws answers 500.
  static Result<Server> Start(Handler handler, ServerOptions options = {});

  Server(Server&&) noexcept;
  Server& operator=(Server&&) noexcept;
  // Close().
  ~Server();

  // The port the listener is bound to.
  uint16_t Port() const;
  // "host:port" of the listener, e.g. "127.0.0.1:43117".
  std::string Address() const;
  // "http://host:port".
  std::string Url() const;

  // Stops listening, cancels every request's context, closes every
  // connection and waits for the handlers and I/O threads. Idempotent.
  void Close();

  struct Impl;

 private:
  explicit Server(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace base::http
