#include "base/http/server.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/format/format.h"
#include "base/http/internal/beast.h"
#include "base/http/internal/workers.h"
#include "base/slog/logger.h"
#include "base/text/ascii.h"

namespace base::http {

using namespace internal;

namespace {

// Bytes asked of the socket at once while waiting for a request's first byte.
constexpr size_t kFirstReadBytes = 4096;

// The read buffer's bound (see kParserReadBytes); past it the request is
// refused.
size_t ReadBufferLimit(const ServerOptions& options) {
  size_t header = std::max(options.max_header_bytes, kFirstReadBytes);
  return header > SIZE_MAX - kParserReadBytes ? SIZE_MAX : header + kParserReadBytes;
}

// Out of descriptors (or socket memory), a refused accept leaves the
// connection queued and the listener ready, so accepting again at once
// would spin: the acceptor waits this long first, doubling up to the most.
constexpr auto kAcceptRetryFirst = std::chrono::milliseconds(5);
constexpr auto kAcceptRetryMost = std::chrono::seconds(1);

// The size a map of sockets may reach before its first sweep.
constexpr size_t kFirstSweep = 64;

bool OutOfDescriptors(const beast::error_code& ec) {
  return ec == net::error::no_descriptors ||
         ec == boost::system::errc::too_many_files_open_in_system ||
         ec == net::error::no_buffer_space || ec == net::error::no_memory;
}

// The answer to a connection past max_connections.
constexpr std::string_view kBusyAnswer =
    "HTTP/1.1 503 Service Unavailable\r\n"
    "Connection: close\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 21\r\n"
    "\r\n"
    "too many connections\n";
// How long a refused client has to take that answer.
constexpr auto kBusyAnswerTimeout = std::chrono::seconds(1);

void RefuseBusy(tcp::socket socket) {
  auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
  stream->expires_after(kBusyAnswerTimeout);
  net::async_write(*stream, net::buffer(kBusyAnswer), [stream](beast::error_code, size_t) {
    beast::error_code ignored;
    stream->socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream->close();
  });
}

// Remembers `value` under `key`, first dropping the entries of objects that
// are gone once the map has doubled since the last sweep: a long-lived
// server keeps no record of every connection it ever had, and each add
// costs O(1) amortized.
template <typename Map>
void Remember(Map& map, size_t& sweep_at, const void* key, typename Map::mapped_type value) {
  if (map.size() >= sweep_at) {
    std::erase_if(map, [](const auto& entry) { return entry.second.expired(); });
    sweep_at = std::max<size_t>(kFirstSweep, 2 * map.size());
  }
  map[key] = std::move(value);
}

size_t FieldCount(const bhttp::fields& fields) {
  return static_cast<size_t>(std::distance(fields.begin(), fields.end()));
}

// Whether a request's Transfer-Encoding lines name a coding besides
// chunked, the one the parser undoes; empty list items are skipped.
bool NamesCodingsBesidesChunked(const bhttp::fields& fields) {
  auto [first, last] = fields.equal_range(bhttp::field::transfer_encoding);
  for (auto field = first; field != last; ++field) {
    std::string_view list = field->value();
    while (!list.empty()) {
      size_t comma = list.find(',');
      std::string_view item = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      if (!item.empty() && !EqualFoldAscii(item, "chunked")) return true;
    }
  }
  return false;
}

// Whether an answer of `status` has no body whatever its request (1xx,
// 204, 304): it goes without one, and without a length or a coding.
bool Bodiless(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// A response's status line and fields as Beast holds them; throws what
// Beast throws for a status or field it cannot write.
template <typename Body = bhttp::string_body>
std::shared_ptr<bhttp::response<Body>> BuildResponse(unsigned version, int status,
                                                     const Headers& headers) {
  if (status < 100) throw std::invalid_argument("status below 100");
  auto message = std::make_shared<bhttp::response<Body>>();
  message->version(version);
  message->result(static_cast<unsigned>(status));
  for (const auto& [name, value] : headers.Fields()) message->insert(name, value);
  return message;
}

}  // namespace

class Session;

// What the sessions of one server share. Lives as long as the longest of the
// server handle, its sessions and the requests in flight.
struct ServerShared {
  // First member, so destroyed last: sockets of sessions and WebSockets that
  // outlive the server handle still find their I/O services.
  std::shared_ptr<net::io_context> io = std::make_shared<net::io_context>();
  ServerOptions options;
  Handler handler;
  std::shared_ptr<IoGate> gate = std::make_shared<IoGate>();
  Workers workers;
  CancellableContext root;
  std::atomic<bool> closing{false};  // set once by Close; read by sessions
  // Server WebSockets not yet closed; shared with their close callbacks,
  // which may run after the server is gone.
  std::shared_ptr<std::atomic<size_t>> open_websockets = std::make_shared<std::atomic<size_t>>(0);

  // Sessions alive that still own their connection (not handed over as a
  // WebSocket).
  std::atomic<size_t> open_connections{0};

  std::mutex mu;  // the session lock: guards the two maps and their sweep sizes
  std::unordered_map<const void*, std::weak_ptr<Session>> sessions;
  std::unordered_map<const void*, std::weak_ptr<WebSocket::Impl>> websockets;
  size_t sessions_sweep_at = kFirstSweep;
  size_t websockets_sweep_at = kFirstSweep;

  ServerShared(ServerOptions options_in, Handler handler_in)
      : options(std::move(options_in)),
        handler(std::move(handler_in)),
        workers(options.max_handler_threads),
        root(WithCancel(Background())) {}
};

struct ResponderState {
  std::shared_ptr<Session> session;  // kept until the answer is out
  CancelFunc cancel_context;
  Signal client_gone;
  std::atomic<bool> answered{false};
  bool keep_alive = true;
  bool is_head = false;
  bool is_upgrade = false;
  unsigned version = 11;
  // Set on the strand before StartStream returns. A streamed body to an
  // HTTP/1.0 client, which knows no chunked coding: the bytes as written,
  // ended by the connection's close.
  bool plain_stream = false;
  // An answer without a body (to HEAD, or by its status): the stream's
  // pieces are dropped.
  bool drop_body = false;

  ~ResponderState();
  void Gone() {
    client_gone.Close();
    cancel_context();
  }
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<ServerShared> shared, tcp::socket socket)
      : shared_(std::move(shared)),
        stream_(std::move(socket)),
        buffer_(ReadBufferLimit(shared_->options)) {
    shared_->open_connections.fetch_add(1);
  }
  ~Session() { ReleaseConnection(); }

  void Start() { ReadNext(); }

  template <typename Work>
  bool Post(Work&& work) {
    return shared_->gate->Post(stream_.get_executor(), std::forward<Work>(work));
  }

  ServerShared& Shared() const { return *shared_; }

  // On the strand from here on.
  void WriteResponse(Response response, const std::shared_ptr<ResponderState>& state);
  void WriteStreamHeader(int status, const Headers& headers,
                         const std::shared_ptr<ResponderState>& state,
                         std::shared_ptr<Completion> completion);
  void WriteChunk(std::shared_ptr<std::string> piece, bool plain,
                  std::shared_ptr<Completion> completion);
  void FinishStream(const std::shared_ptr<ResponderState>& state,
                    std::shared_ptr<Completion> completion);
  // `slot` holds the socket's place under max_websockets; it goes with the
  // socket's close callback, or at once when no socket comes of it.
  void HandOff(WebSocketOptions options, std::shared_ptr<void> slot,
               std::shared_ptr<Completion> completion,
               std::shared_ptr<std::shared_ptr<WebSocket::Impl>> out);
  void Shutdown();

 private:
  void ReadNext();
  void ReadHeader();
  void OnHeader(beast::error_code ec);
  void ReadBody();
  void Dispatch();
  void Watch(const std::shared_ptr<ResponderState>& state);
  void ReplyAndClose(int status);
  void AfterAnswer(bool keep_alive);
  // Leaves the count of open connections (once).
  void ReleaseConnection() {
    if (counted_) shared_->open_connections.fetch_sub(1);
    counted_ = false;
  }

  std::shared_ptr<ServerShared> shared_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  // Both on the heap and only while needed, so that a connection whose
  // answer comes late (a long wait) holds neither.
  std::unique_ptr<bhttp::request_parser<bhttp::string_body>> parser_;
  // A WebSocket handshake's request, kept for AcceptWebSocket.
  std::unique_ptr<bhttp::request<bhttp::string_body>> upgrade_request_;
  // The current request's header block, taken before its body: Beast adds
  // a chunked body's trailer fields to the same fields.
  Headers header_;
  bool watching_ = false;
  bool handed_off_ = false;
  bool shut_ = false;
  bool counted_ = true;  // in open_connections
};

ResponderState::~ResponderState() {
  if (!answered.exchange(true)) {
    // Every Responder copy is gone without an answer: answer for the handler.
    Response response = Response::Text(500, "handler sent no response\n");
    response.close = true;
    auto held = session;
    held->Post([held, response = std::move(response)]() mutable {
      held->WriteResponse(std::move(response), nullptr);
    });
  }
  if (cancel_context) cancel_context();
}

void Session::ReadNext() {
  if (shut_) return;
  if (shared_->closing.load(std::memory_order_relaxed)) return Shutdown();
  if (buffer_.size() == 0) {
    stream_.expires_after(shared_->options.idle_timeout);
    stream_.async_read_some(buffer_.prepare(kFirstReadBytes),
                            [self = shared_from_this()](beast::error_code ec, size_t read) {
                              if (ec) return self->Shutdown();
                              self->buffer_.commit(read);
                              self->ReadHeader();
                            });
    return;
  }
  ReadHeader();
}

void Session::ReadHeader() {
  parser_ = std::make_unique<bhttp::request_parser<bhttp::string_body>>();
  parser_->header_limit(static_cast<uint32_t>(shared_->options.max_header_bytes));
  parser_->body_limit(shared_->options.max_body_bytes);
  stream_.expires_after(shared_->options.header_timeout);
  bhttp::async_read_header(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
}

void Session::OnHeader(beast::error_code ec) {
  if (ec == bhttp::error::header_limit) return ReplyAndClose(431);
  if (ec == bhttp::error::body_limit) return ReplyAndClose(413);
  if (ec == bhttp::error::end_of_stream || ec == net::error::eof || ec == beast::error::timeout ||
      ec == net::error::operation_aborted) {
    return Shutdown();
  }
  if (ec) return ReplyAndClose(400);
  if (FieldCount(parser_->get()) > shared_->options.max_header_fields) return ReplyAndClose(431);
  // Two Host lines name two targets; guards would check one and a proxy or
  // handler might use the other (RFC 9112, section 3.2).
  if (parser_->get().count(bhttp::field::host) > 1) return ReplyAndClose(400);
  // A Transfer-Encoding whose last coding is not chunked leaves the body's
  // end unknown: read as no body, its bytes would be taken for the next
  // request (RFC 9112, section 6.1).
  if (parser_->get().count(bhttp::field::transfer_encoding) > 0 && !parser_->chunked()) {
    return ReplyAndClose(400);
  }
  // A coding before the chunked one (gzip, deflate, ...) is not undone
  // here: the handler would take the still-coded bytes for the body
  // (RFC 9112, section 6.1).
  if (NamesCodingsBesidesChunked(parser_->get())) return ReplyAndClose(501);
  auto length = parser_->content_length();
  if (length && *length > shared_->options.max_body_bytes) return ReplyAndClose(413);
  header_ = Headers();
  for (const auto& field : parser_->get()) header_.Add(field.name_string(), field.value());
  if (parser_->is_done()) return Dispatch();
  // HTTP/1.0 has no interim answers; its expectation is ignored (RFC 9110,
  // section 10.1.1).
  if (parser_->get().version() >= 11 &&
      bhttp::token_list(parser_->get()[bhttp::field::expect]).exists("100-continue")) {
    auto interim = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
    stream_.expires_after(shared_->options.write_timeout);
    net::async_write(stream_, net::buffer(*interim),
                     [self = shared_from_this(), interim](beast::error_code ec, size_t) {
                       if (ec) return self->Shutdown();
                       self->ReadBody();
                     });
    return;
  }
  ReadBody();
}

void Session::ReadBody() {
  stream_.expires_after(shared_->options.body_timeout);
  bhttp::async_read(
      stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
        if (ec == bhttp::error::body_limit) return self->ReplyAndClose(413);
        if (ec == beast::error::timeout || ec == net::error::eof ||
            ec == bhttp::error::end_of_stream) {
          return self->Shutdown();
        }
        if (ec) return self->ReplyAndClose(400);
        // The trailer's fields join the header's in the parser.
        if (FieldCount(self->parser_->get()) > self->shared_->options.max_header_fields) {
          return self->ReplyAndClose(431);
        }
        self->Dispatch();
      });
}

void Session::Dispatch() {
  stream_.expires_never();
  bhttp::request<bhttp::string_body> message = parser_->release();
  parser_.reset();

  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  // A trailer's fields are not the header's (RFC 9110, section 6.5.1): one
  // sent there would pass every check made on the header block, a second
  // Host among them.
  request.headers = std::move(header_);
  header_ = Headers();
  request.body = std::move(message.body());
  request.version = static_cast<int>(message.version());
  beast::error_code ignored;
  tcp::endpoint remote = stream_.socket().remote_endpoint(ignored);
  tcp::endpoint local = stream_.socket().local_endpoint(ignored);
  request.remote_address = Sprintf("%s:%d", remote.address().to_string(), remote.port());
  request.local_address = Sprintf("%s:%d", local.address().to_string(), local.port());
  CancellableContext context = WithCancel(shared_->root.ctx);
  request.context = context.ctx;

  auto state = std::make_shared<ResponderState>();
  state->session = shared_from_this();
  state->cancel_context = context.cancel;
  // HTTP/1.0 has no transfer codings: one named there is framing that
  // another server on the path may read otherwise, so the connection ends
  // after the answer (RFC 9112, section 6.1).
  bool faulty_framing =
      message.version() < 11 && message.count(bhttp::field::transfer_encoding) > 0;
  state->keep_alive = message.keep_alive() && !faulty_framing;
  state->is_head = message.method() == bhttp::verb::head;
  state->is_upgrade = bws::is_upgrade(message);
  state->version = message.version();
  // Only a WebSocket handshake reads the request again. A request whose
  // answer comes late (a long wait) holds no copy of it, and no read buffer
  // once every byte read is consumed, until the next request comes.
  upgrade_request_ = state->is_upgrade
                         ? std::make_unique<bhttp::request<bhttp::string_body>>(std::move(message))
                         : nullptr;
  if (buffer_.size() == 0) buffer_.shrink_to_fit();
  Watch(state);

  // The job owns the request and a responder; the handler may keep copies.
  shared_->workers.Submit([shared = shared_, request = std::move(request),
                           responder = Responder(state)]() mutable {
    try {
      shared->handler(request, responder);
    } catch (const std::exception& e) {
      slog::Default().Error("http handler threw", {{"target", request.target}, {"err", e.what()}});
      responder.Send(Response::Status(500));
    } catch (...) {
      slog::Default().Error("http handler threw", {{"target", request.target}});
      responder.Send(Response::Status(500));
    }
  });
}

void Session::Watch(const std::shared_ptr<ResponderState>& state) {
  // Notices a client that hangs up while its request is being handled: the
  // socket turns readable, and a peek finds the end of the stream. Bytes of a
  // pipelined request end the watch without consuming them.
  if (watching_) return;
  watching_ = true;
  std::weak_ptr<ResponderState> weak_state = state;
  stream_.socket().async_wait(
      tcp::socket::wait_read, [self = shared_from_this(), weak_state](beast::error_code ec) {
        self->watching_ = false;
        if (self->handed_off_) return;
        bool gone = static_cast<bool>(ec);
        if (!ec) {
          char byte;
          ssize_t peeked =
              ::recv(self->stream_.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
          gone = peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        }
        if (!gone) return;
        // Also after a streamed answer has begun: its writer must learn of it.
        if (auto state = weak_state.lock()) state->Gone();
      });
}

void Session::ReplyAndClose(int status) {
  Response response = Response::Status(status);
  response.close = true;
  WriteResponse(std::move(response), nullptr);
}

void Session::WriteResponse(Response response, const std::shared_ptr<ResponderState>& state) {
  if (shut_ || handed_off_) return;
  unsigned version = state ? state->version : 11;
  bool keep_alive = state && state->keep_alive && !response.close &&
                    !shared_->closing.load(std::memory_order_relaxed);
  bool bodiless = Bodiless(response.status);
  std::shared_ptr<bhttp::response<bhttp::string_body>> message;
  try {
    // Beast refuses what it cannot write (a status past three digits, a
    // field past its 64 KiB) by throwing, here on the I/O thread: the
    // client gets a 500 instead, and the server goes on.
    message = BuildResponse(version, response.status, response.headers);
  } catch (const std::exception& e) {
    slog::Default().Error("http response refused",
                          {{"status", response.status}, {"err", std::string(e.what())}});
    Response refused = Response::Status(500);
    refused.close = true;
    return WriteResponse(std::move(refused), nullptr);
  }
  if (!bodiless && state && state->is_head) {
    message->content_length(response.body.size());
  } else if (!bodiless) {
    message->body() = std::move(response.body);
    message->prepare_payload();
  }
  message->keep_alive(keep_alive);
  stream_.expires_after(shared_->options.write_timeout);
  bhttp::async_write(
      stream_, *message,
      [self = shared_from_this(), message, keep_alive](beast::error_code ec, size_t) {
        if (ec) return self->Shutdown();
        self->AfterAnswer(keep_alive);
      });
}

void Session::AfterAnswer(bool keep_alive) {
  stream_.expires_never();
  if (!keep_alive) return Shutdown();
  ReadNext();
}

void Session::WriteStreamHeader(int status, const Headers& headers,
                                const std::shared_ptr<ResponderState>& state,
                                std::shared_ptr<Completion> completion) {
  if (shut_) return completion->Finish(Errorf("%w", ErrConnectionClosed));
  std::shared_ptr<bhttp::response<bhttp::empty_body>> message;
  try {
    message = BuildResponse<bhttp::empty_body>(state->version, status, headers);
  } catch (const std::exception& e) {
    // As in WriteResponse: the client gets a 500, the writer an error.
    Response refused = Response::Status(500);
    refused.close = true;
    WriteResponse(std::move(refused), nullptr);
    return completion->Finish(Errorf("%w: status %d: %s", ErrBadResponse, status, e.what()));
  }
  state->drop_body = state->is_head || Bodiless(status);
  if (state->version < 11) {
    state->plain_stream = true;
    state->keep_alive = false;
  } else if (!Bodiless(status)) {
    message->chunked(true);
  }
  message->keep_alive(state->keep_alive);
  auto serializer = std::make_shared<bhttp::response_serializer<bhttp::empty_body>>(*message);
  stream_.expires_after(shared_->options.write_timeout);
  bhttp::async_write_header(
      stream_, *serializer,
      [self = shared_from_this(), message, serializer, completion](beast::error_code ec, size_t) {
        self->stream_.expires_never();
        if (ec) {
          self->Shutdown();
          return completion->Finish(Errorf("%w: %s", ErrConnectionClosed, ec.message()));
        }
        completion->Finish(Error());
      });
}

void Session::WriteChunk(std::shared_ptr<std::string> piece, bool plain,
                         std::shared_ptr<Completion> completion) {
  if (shut_) return completion->Finish(Errorf("%w", ErrConnectionClosed));
  stream_.expires_after(shared_->options.write_timeout);
  auto written = [self = shared_from_this(), piece, completion](beast::error_code ec, size_t) {
    self->stream_.expires_never();
    if (ec) {
      self->Shutdown();
      return completion->Finish(Errorf("%w: %s", ErrConnectionClosed, ec.message()));
    }
    completion->Finish(Error());
  };
  if (plain) {
    net::async_write(stream_, net::buffer(*piece), std::move(written));
  } else {
    net::async_write(stream_, bhttp::make_chunk(net::buffer(*piece)), std::move(written));
  }
}

void Session::FinishStream(const std::shared_ptr<ResponderState>& state,
                           std::shared_ptr<Completion> completion) {
  if (shut_) return completion->Finish(Errorf("%w", ErrConnectionClosed));
  bool keep_alive = state->keep_alive && !shared_->closing.load(std::memory_order_relaxed);
  if (state->drop_body || state->plain_stream) {
    // An answer without a body is its header alone, out already; a plain
    // body ends with the connection (keep_alive is false).
    AfterAnswer(keep_alive);
    return completion->Finish(Error());
  }
  stream_.expires_after(shared_->options.write_timeout);
  net::async_write(
      stream_, bhttp::make_chunk_last(),
      [self = shared_from_this(), completion, keep_alive](beast::error_code ec, size_t) {
        if (ec) {
          self->Shutdown();
          return completion->Finish(Errorf("%w: %s", ErrConnectionClosed, ec.message()));
        }
        self->AfterAnswer(keep_alive);
        completion->Finish(Error());
      });
}

void Session::HandOff(WebSocketOptions options, std::shared_ptr<void> slot,
                      std::shared_ptr<Completion> completion,
                      std::shared_ptr<std::shared_ptr<WebSocket::Impl>> out) {
  if (shut_) return completion->Finish(Errorf("%w", ErrConnectionClosed));
  if (!upgrade_request_) {
    return completion->Finish(Errorf("%w: not an upgrade request", ErrHandshake));
  }
  handed_off_ = true;
  beast::error_code ignored;
  stream_.socket().cancel(ignored);  // ends the hang-up watch before the move
  stream_.expires_never();
  std::string subprotocol = options.subprotocol;
  auto impl = std::make_shared<WebSocket::Impl>(WsStream(std::move(stream_)), std::move(options),
                                                false, shared_->gate);
  impl->keep_io = shared_;
  impl->subprotocol = subprotocol;
  impl->closed.OnClose([slot = std::move(slot)] {});
  if (!subprotocol.empty()) {
    impl->ws.set_option(bws::stream_base::decorator([subprotocol](bws::response_type& response) {
      response.set(bhttp::field::sec_websocket_protocol, subprotocol);
    }));
  }
  {
    // Close aborts the WebSockets registered when it looks; one handed over
    // after that would stay open, and a handler reading it with a context of
    // its own would keep Close waiting for ever. Checked under the lock Close
    // looks under, so each socket is either seen by Close or refused here.
    std::lock_guard lock(shared_->mu);
    if (shared_->closing.load()) {
      impl->Fail(Errorf("%w: server closing", ErrWebSocketClosed));
      return completion->Finish(Errorf("%w: server closing", ErrConnectionClosed));
    }
    Remember(shared_->websockets, shared_->websockets_sweep_at, impl.get(), impl);
  }
  ReleaseConnection();
  impl->ws.async_accept(*upgrade_request_,
                        [self = shared_from_this(), impl, completion, out](beast::error_code ec) {
                          if (ec) {
                            impl->Fail(Errorf("%w: %s", ErrHandshake, ec.message()));
                            return completion->Finish(Errorf("%w: %s", ErrHandshake, ec.message()));
                          }
                          *out = impl;
                          completion->Finish(Error());
                        });
}

void Session::Shutdown() {
  if (shut_ || handed_off_) return;
  shut_ = true;
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.close();
}

// Responder and BodyWriter.

Responder::Responder(std::shared_ptr<ResponderState> state) : state_(std::move(state)) {}

bool Responder::Send(Response response) const {
  if (state_->answered.exchange(true)) return false;
  auto state = state_;
  auto session = state->session;
  session->Post([session, state, response = std::move(response)]() mutable {
    session->WriteResponse(std::move(response), state);
  });
  state->cancel_context();
  return true;
}

bool Responder::Answered() const { return state_->answered.load(); }

Signal Responder::ClientGone() const { return state_->client_gone; }

Result<BodyWriter> Responder::StartStream(int status, Headers headers) const {
  if (state_->answered.exchange(true)) return Errorf("%w", ErrAlreadyAnswered);
  auto state = state_;
  auto session = state->session;
  auto completion = std::make_shared<Completion>();
  if (!session->Post([session, state, status, headers = std::move(headers), completion] {
        session->WriteStreamHeader(status, headers, state, completion);
      })) {
    return Errorf("%w: server closed", ErrConnectionClosed);
  }
  completion->done.Wait();  // bounded by the server's write time-out
  if (completion->error) return completion->error;
  return BodyWriter(state_);
}

Result<WebSocket> Responder::AcceptWebSocket(WebSocketOptions options) const {
  if (!state_->is_upgrade) return Errorf("%w: not an upgrade request", ErrHandshake);
  if (state_->answered.load()) return Errorf("%w", ErrAlreadyAnswered);
  auto session = state_->session;
  ServerShared& shared = session->Shared();
  std::shared_ptr<std::atomic<size_t>> open = shared.open_websockets;
  if (open->fetch_add(1) >= shared.options.max_websockets) {
    open->fetch_sub(1);
    Response refused = Response::Text(503, "too many websockets\n");
    refused.close = true;
    if (!Send(std::move(refused))) return Errorf("%w", ErrAlreadyAnswered);
    return Errorf("%w: %d open", ErrTooManyWebSockets, shared.options.max_websockets);
  }
  std::shared_ptr<void> slot(nullptr, [open](void*) { open->fetch_sub(1); });
  if (state_->answered.exchange(true)) return Errorf("%w", ErrAlreadyAnswered);
  shared.workers.ReleaseCurrentThread();
  auto completion = std::make_shared<Completion>();
  auto out = std::make_shared<std::shared_ptr<WebSocket::Impl>>();
  if (!session->Post([session, options = std::move(options), slot = std::move(slot), completion,
                      out]() mutable {
        session->HandOff(std::move(options), std::move(slot), completion, out);
      })) {
    return Errorf("%w: server closed", ErrConnectionClosed);
  }
  completion->done.Wait();  // bounded by the handshake time-out
  if (completion->error) return completion->error;
  return WebSocket(*out);
}

BodyWriter::BodyWriter(std::shared_ptr<ResponderState> state) : state_(std::move(state)) {}
BodyWriter::BodyWriter(BodyWriter&&) noexcept = default;
BodyWriter& BodyWriter::operator=(BodyWriter&& other) noexcept {
  if (this != &other) {
    if (state_) (void)Finish();
    state_ = std::move(other.state_);
  }
  return *this;
}
BodyWriter::~BodyWriter() {
  if (state_) (void)Finish();
}

Result<void> BodyWriter::Write(std::string_view piece) {
  if (!state_) return Errorf("%w: body finished", ErrConnectionClosed);
  if (piece.empty() || state_->drop_body) return Ok();
  auto session = state_->session;
  auto completion = std::make_shared<Completion>();
  auto data = std::make_shared<std::string>(piece);
  bool plain = state_->plain_stream;
  if (!session->Post(
          [session, data, plain, completion] { session->WriteChunk(data, plain, completion); })) {
    return Errorf("%w: server closed", ErrConnectionClosed);
  }
  completion->done.Wait();  // bounded by the server's write time-out
  if (completion->error) return completion->error;
  return Ok();
}

Result<void> BodyWriter::Finish() {
  if (!state_) return Ok();
  auto state = std::move(state_);
  auto session = state->session;
  auto completion = std::make_shared<Completion>();
  if (!session->Post([session, state, completion] { session->FinishStream(state, completion); })) {
    return Errorf("%w: server closed", ErrConnectionClosed);
  }
  completion->done.Wait();
  state->cancel_context();
  if (completion->error) return completion->error;
  return Ok();
}

void BodyWriter::Abort() {
  if (!state_) return;
  auto state = std::move(state_);
  auto session = state->session;
  session->Post([session] { session->Shutdown(); });
  state->cancel_context();
}

Handler Adapt(SimpleHandler handler) {
  return [handler = std::move(handler)](Request& request, Responder responder) {
    responder.Send(handler(request));
  };
}

// The server.

struct Server::Impl {
  explicit Impl(std::shared_ptr<ServerShared> shared_in)
      : shared(std::move(shared_in)), io(*shared->io), acceptor(io) {}

  std::shared_ptr<ServerShared> shared;
  net::io_context& io;  // owned by shared
  tcp::acceptor acceptor;
  net::steady_timer accept_retry{io};  // the wait after running out of descriptors
  std::chrono::milliseconds accept_wait = kAcceptRetryFirst;  // only the accept chain uses it
  bool refusing = false;  // past max_connections; only the accept chain uses it
  std::vector<std::thread> io_threads;
  // Keeps the I/O threads running until Close has stopped the handlers and
  // shut the gate: a handler that finishes late still posts its answer, and
  // work queued after the threads ended would never run (and would hold its
  // session, and through it this server's state, for ever).
  std::optional<net::executor_work_guard<net::io_context::executor_type>> keep_running;
  tcp::endpoint endpoint;
  std::mutex close_mu;  // one Close at a time
  bool closed = false;  // guarded by close_mu

  void Accept();
};

void Server::Impl::Accept() {
  acceptor.async_accept(net::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
    if (OutOfDescriptors(ec)) {
      accept_retry.expires_after(accept_wait);
      accept_wait = std::min<std::chrono::milliseconds>(accept_wait * 2, kAcceptRetryMost);
      accept_retry.async_wait([this](beast::error_code wait_ec) {
        if (wait_ec == net::error::operation_aborted || !acceptor.is_open()) return;
        Accept();
      });
      return;
    }
    if (!ec) accept_wait = kAcceptRetryFirst;
    if (!ec && !shared->closing.load() &&
        shared->open_connections.load() >= shared->options.max_connections) {
      if (!refusing) {
        slog::Default().Warn("http server refuses connections: too many open",
                             {{"max", shared->options.max_connections}});
      }
      refusing = true;
      RefuseBusy(std::move(socket));
    } else if (!ec && !shared->closing.load()) {
      refusing = false;
      // Answers and WebSocket messages go out when written, not held back
      // until the peer acknowledges the last small one.
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      auto session = std::make_shared<Session>(shared, std::move(socket));
      {
        std::lock_guard lock(shared->mu);
        Remember(shared->sessions, shared->sessions_sweep_at, session.get(), session);
      }
      session->Post([session] { session->Start(); });
    }
    Accept();
  });
}

Result<Server> Server::Start(Handler handler, ServerOptions options) {
  auto impl = std::make_shared<Impl>(std::make_shared<ServerShared>(options, std::move(handler)));
  beast::error_code ec;
  tcp::resolver resolver(impl->io);
  auto results =
      resolver.resolve(options.host, std::to_string(options.port), tcp::resolver::passive, ec);
  if (ec || results.empty()) {
    return Errorf("%w: %s:%d: %s", ErrListen, options.host, options.port, ec.message());
  }
  tcp::endpoint endpoint = results.begin()->endpoint();
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return Errorf("%w: %s:%d: %s", ErrListen, options.host, options.port, ec.message());
  impl->endpoint = impl->acceptor.local_endpoint();
  if (!impl->endpoint.address().is_loopback()) {
    slog::Default().Warn(
        "http server listens beyond this machine",
        {{"address", impl->endpoint.address().to_string()}, {"port", impl->endpoint.port()}});
  }
  impl->Accept();
  impl->keep_running.emplace(impl->io.get_executor());
  size_t threads = std::max<size_t>(1, options.io_threads);
  for (size_t i = 0; i < threads; ++i) {
    impl->io_threads.emplace_back([io = &impl->io] { io->run(); });
  }
  return Server(std::move(impl));
}

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&& other) noexcept {
  if (this != &other) {
    Close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
Server::~Server() { Close(); }

uint16_t Server::Port() const { return impl_->endpoint.port(); }

std::string Server::Address() const {
  const auto& address = impl_->endpoint.address();
  if (address.is_v6()) return Sprintf("[%s]:%d", address.to_string(), impl_->endpoint.port());
  return Sprintf("%s:%d", address.to_string(), impl_->endpoint.port());
}

std::string Server::Url() const { return "http://" + Address(); }

void Server::Close() {
  if (!impl_) return;
  Impl& impl = *impl_;
  std::lock_guard close_lock(impl.close_mu);
  if (impl.closed) return;
  impl.closed = true;
  ServerShared& shared = *impl.shared;
  shared.closing.store(true);

  // 1. No new connections; every request's context ends.
  net::post(impl.io, [&impl] {
    beast::error_code ignored;
    impl.acceptor.close(ignored);
    impl.accept_retry.cancel();
  });
  shared.root.cancel();

  // 2. Every connection and WebSocket closes, so handlers blocked on them end.
  std::vector<std::shared_ptr<Session>> sessions;
  std::vector<std::shared_ptr<WebSocket::Impl>> websockets;
  {
    std::lock_guard lock(shared.mu);
    for (auto& [key, weak] : shared.sessions) {
      if (auto session = weak.lock()) sessions.push_back(std::move(session));
    }
    for (auto& [key, weak] : shared.websockets) {
      if (auto socket = weak.lock()) websockets.push_back(std::move(socket));
    }
    shared.sessions.clear();
    shared.websockets.clear();
  }
  for (auto& session : sessions) session->Post([session] { session->Shutdown(); });
  for (auto& socket : websockets) socket->Abort();
  sessions.clear();
  websockets.clear();

  // 3. Handlers finish (I/O still runs for them); once the gate is shut
  // nothing more is queued, and with every socket closed the I/O threads run
  // out of work and end by themselves, leaving no queued operation behind.
  shared.workers.Stop();
  shared.gate->Shut();
  impl.keep_running.reset();
  for (std::thread& thread : impl.io_threads) thread.join();
  impl.io_threads.clear();

  // 4. Nothing calls the handler any more: let go of it and what it holds.
  // A handler that keeps one of this server's WebSockets would otherwise
  // keep the server's state alive through it for ever.
  shared.handler = nullptr;
}

}  // namespace base::http
