/*
 * Runs WebSocket connections over Beast: handles on the caller's side, one shared state object per
 * connection, and handlers on the socket's thread that own the stream. Callers put messages and
 * close requests into a queue under a mutex; the first one posts a write loop, which sends the
 * front item, reports its outcome and goes on until the queue is empty. Blocking calls are
 * asynchronous ones plus a wait on a completion. Failures, time-outs and aborts end in one routine
 * that closes the socket, empties the queue and fires the closed signal. A client dial resolves,
 * connects and shakes hands in that order before a handle exists.
 */
#include "base/http/websocket.h"

#include <thread>

#include "base/format/format.h"
#include "base/http/internal/beast.h"
#include "base/text/quote.h"

namespace base::http {

using namespace internal;

namespace internal {

// Starts the context and its thread on first use. Sockets dialled here share that one thread, so a
// callback that blocks on it stalls the others too.
net::io_context& ClientIo() {
  // Never destroyed: a client socket may still be in use while the process
  // exits, and its operations must find their context.
  static net::io_context* io = [] {
    auto* context = new net::io_context(1);
    std::thread([context] {
      // Without the guard, run() would return as soon as no operation was pending, and later dials
      // would post to a context that nobody runs.
      auto guard = net::make_work_guard(*context);
      context->run();
    }).detach();
    return context;
  }();
  return *io;
}

std::shared_ptr<IoGate> ClientGate() {
  static auto* gate = new std::shared_ptr<IoGate>(std::make_shared<IoGate>());
  return *gate;
}

// Turns an asynchronous operation into a blocking call. It must not run on the socket's thread,
// because the handler that finishes `completion` runs there and would never get its turn.
Error AwaitCompletion(const Context& ctx, std::chrono::steady_clock::time_point deadline,
                      const std::shared_ptr<Completion>& completion,
                      const std::function<void()>& cancel, const Error& timeout_error) {
  WaitResult waited = WaitAny(ctx, deadline, {completion->done});
  if (waited.reason == WaitReason::kSignal) return completion->error;
  cancel();
  // `cancel` only asks the operation to stop, so its handler is still awaited. The caller then
  // gets the context's error or the time-out, even if the operation succeeded in the meantime.
  completion->done.Wait();
  if (waited.reason == WaitReason::kContextDone) return ctx.Err();
  return timeout_error;
}

}  // namespace internal

WebSocket::Impl::Impl(WsStream stream, WebSocketOptions options_in, bool client,
                      std::shared_ptr<IoGate> gate_in)
    : ws(std::move(stream)),
      gate(std::move(gate_in)),
      options(std::move(options_in)),
      is_client(client),
      write_timer(ws.get_executor()) {
  ws.read_message_max(options.max_message_bytes);
  // The suggested idle settings differ by role and are kept; only the handshake limit comes from
  // the options.
  auto timeout = bws::stream_base::timeout::suggested(client ? beast::role_type::client
                                                             : beast::role_type::server);
  timeout.handshake_timeout = options.handshake_timeout;
  ws.set_option(timeout);
}

// May be called from any thread, since Fail touches the stream and is therefore posted. The
// captured `self` keeps the state alive when the handle is destroyed right after this call.
void WebSocket::Impl::Abort() {
  auto self = shared_from_this();
  if (!Post([self] { self->Fail(Errorf("%w: aborted", ErrWebSocketClosed)); })) {
    closed.Close();
  }
}

// The single end of a connection; runs on the socket's thread. Setting `failed` and emptying the
// queue under one lock means that a concurrent Send is either refused or has its message among the
// dropped ones. A second call finds an empty queue, so no callback runs twice.
void WebSocket::Impl::Fail(Error error) {
  std::deque<Outgoing> dropped;
  {
    std::lock_guard lock(mu);
    failed = true;
    writing = false;
    dropped.swap(outgoing);
    queued_bytes = 0;
  }
  write_timer.cancel();
  // The stream's idle timer (armed by its last read) goes too: while it
  // waits the I/O context has work, so a failed socket that its owner still
  // holds would keep the server's Close waiting until the timer fires.
  ws.set_option(bws::stream_base::timeout{.handshake_timeout = bws::stream_base::none(),
                                          .idle_timeout = bws::stream_base::none(),
                                          .keep_alive_pings = false});
  beast::error_code ignored;
  beast::get_lowest_layer(ws).socket().close(ignored);
  // Every dropped message hears its error before Closed() fires, so a waiter
  // woken by Closed() sees each outcome.
  for (Outgoing& item : dropped) {
    if (item.written) item.written(error);
  }
  closed.Close();
}

// Maps a failed read to the error its caller gets, and fails the whole socket: no read error is
// treated as recoverable.
Error WebSocket::Impl::ReadError(const beast::error_code& ec) {
  if (ec == bws::error::closed) {
    {
      std::lock_guard lock(mu);
      // Stored before Fail fires Closed(), so a waiter woken by it already finds the peer's
      // status.
      close_code = ws.reason().code;
      close_reason = std::string(ws.reason().reason.c_str());
    }
    Error err = Errorf("%w: status %d", ErrWebSocketClosed, static_cast<int>(ws.reason().code));
    Fail(err);
    return err;
  }
  if (ec == bws::error::message_too_big) {
    // Beast has sent the 1009 close frame; the connection is finished.
    Error err = Errorf("%w: limit %d bytes", ErrMessageTooBig, options.max_message_bytes);
    Fail(err);
    return err;
  }
  Error err = Errorf("%w: %s", ErrWebSocketClosed, ec.message());
  Fail(err);
  return err;
}

// Numbers the write so that a late timer can be told apart. The first write gets 1 and its end
// raises the counter to 2; a timer handler that was already queued when cancel() ran still holds
// 1, sees 2 and does nothing.
void WebSocket::Impl::ArmWriteTimer(std::chrono::steady_clock::time_point deadline) {
  uint64_t write = ++writes_started;
  write_timer.expires_at(deadline);
  write_timer.async_wait([self = shared_from_this(), write](beast::error_code ec) {
    if (ec || self->writes_started != write) return;  // cancelled, or that write is done
    self->Fail(Errorf("%w: %w", ErrWebSocketClosed, ErrWriteTimeout));
  });
}

// One step of the write loop, on the socket's thread; the handler of each successful message write
// calls it again. At most one loop runs per socket, marked by `writing`.
void WebSocket::Impl::StartNextWrite() {
  Outgoing* front = nullptr;
  {
    std::lock_guard lock(mu);
    if (outgoing.empty() || failed) {
      // Cleared under the same lock that found the queue empty. A Send just before is seen here,
      // and one just after finds `writing` false and starts a new loop.
      writing = false;
      return;
    }
    front = &outgoing.front();  // deque references survive push_back
  }
  // The deadline was set when the item was queued, but is only checked once the item is at the
  // front. A message with a 5 s limit that waited 8 s behind another arrives 3 s late, so its
  // timer expires at once.
  ArmWriteTimer(front->deadline);
  auto self = shared_from_this();
  auto done = [self](beast::error_code ec, size_t) {
    ++self->writes_started;  // the timer of this write no longer counts
    self->write_timer.cancel();
    // Moved out of the queue so that it can be called after the lock is released; it may call
    // Send.
    std::function<void(Error)> written;
    bool closing = false;
    {
      std::lock_guard lock(self->mu);
      if (self->outgoing.empty()) return;  // failed meanwhile; callbacks already ran
      closing = self->outgoing.front().kind == Outgoing::Kind::kClose;
      written = std::move(self->outgoing.front().written);
      // The item being written stays in the queue and counts against both limits until here. A
      // close item has no data and subtracts 0.
      self->queued_bytes -= self->outgoing.front().message.data.size();
      self->outgoing.pop_front();
    }
    if (ec) {
      Error err = Errorf("%w: %s", ErrWebSocketClosed, ec.message());
      // This item has left the queue, so Fail will not report to it; it must hear its error here,
      // before Closed() fires.
      if (written) written(err);
      self->Fail(err);
      return;
    }
    if (closing) {
      {
        std::lock_guard lock(self->mu);
        // async_close completes once the peer's close frame has arrived, so the reason read here
        // is the peer's, not the one sent.
        self->close_code = self->ws.reason().code;
        self->close_reason = std::string(self->ws.reason().reason.c_str());
      }
      // Messages queued behind the close frame are dropped with this error. The closer is told
      // last, so when Close returns successfully the socket is already failed and Closed() has
      // fired.
      self->Fail(Errorf("%w: closed", ErrWebSocketClosed));
      if (written) written(Error());
      return;
    }
    if (written) written(Error());
    // `writing` has stayed true, so a Send made inside `written` only queues its message, and this
    // call picks it up.
    self->StartNextWrite();
  };
  if (front->kind == Outgoing::Kind::kClose) {
    bws::close_reason reason(static_cast<uint16_t>(front->close_code));
    // A control frame's payload is at most 125 bytes, two of them the status code. A reason of 200
    // bytes is sent as its first 123.
    reason.reason = bws::reason_string(front->close_reason.substr(0, 123));
    ws.async_close(reason, [done](beast::error_code ec) { done(ec, 0); });
    return;
  }
  // The text flag belongs to the stream, so it is set anew for each message.
  ws.text(front->message.kind == MessageKind::kText);
  ws.async_write(net::buffer(front->message.data), done);
}

WebSocket::WebSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocket::WebSocket(WebSocket&&) noexcept = default;
WebSocket& WebSocket::operator=(WebSocket&& other) noexcept {
  if (this != &other) {
    // Operations in flight hold references of their own, so merely replacing the pointer would
    // leave the old connection open.
    if (impl_) impl_->Abort();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
WebSocket::~WebSocket() {
  if (impl_) impl_->Abort();
}

void WebSocket::ReadAsync(std::function<void(Result<Message>)> done) {
  auto impl = impl_;
  if (impl->closed.IsClosed()) {
    // Here, and when the post is refused, `done` runs on the caller's thread before ReadAsync
    // returns.
    done(Errorf("%w: closed", ErrWebSocketClosed));
    return;
  }
  bool posted = impl->Post([impl, done] {
    impl->ws.async_read(impl->read_buffer, [impl, done](beast::error_code ec, size_t) {
      if (ec) {
        done(impl->ReadError(ec));
        return;
      }
      Message message;
      message.kind = impl->ws.got_text() ? MessageKind::kText : MessageKind::kBinary;
      message.data = beast::buffers_to_string(impl->read_buffer.data());
      // The buffer must be empty before `done` runs: async_read appends to it, and a next read
      // would return this message's bytes again in front of its own.
      impl->read_buffer.consume(impl->read_buffer.size());
      done(std::move(message));
    });
  });
  if (!posted) done(Errorf("%w: server closed", ErrWebSocketClosed));
}

Result<Message> WebSocket::Read(const Context& ctx) {
  auto impl = impl_;
  if (impl->closed.IsClosed()) return Errorf("%w: closed", ErrWebSocketClosed);
  auto completion = std::make_shared<Completion>();
  // Shared with the handler, which fills it before finishing the completion; that order makes it
  // complete when the wait ends.
  auto message = std::make_shared<Message>();
  ReadAsync([completion, message](Result<Message> read) {
    if (!read.ok()) {
      completion->Finish(read.error());
      return;
    }
    *message = std::move(*read);
    completion->Finish(Error());
  });
  Error err = AwaitCompletion(
      ctx, kNoDeadline, completion, [impl] { impl->Abort(); }, Error());
  if (err) return err;
  return std::move(*message);
}

Result<void> WebSocket::Send(Message message, std::function<void(Error)> written,
                             std::optional<std::chrono::nanoseconds> write_timeout) {
  auto impl = impl_;
  bool start = false;
  {
    std::lock_guard lock(impl->mu);
    if (impl->failed) return Errorf("%w: closed", ErrWebSocketClosed);
    if (impl->outgoing.size() >= impl->options.max_queued_messages) {
      return Errorf("%w: %d messages waiting", ErrSendQueueFull, impl->outgoing.size());
    }
    // Subtracting avoids an overflow in the sum, and cannot wrap because `queued_bytes` never
    // passes the limit. With a 32 MiB limit and 30 MiB queued, a 3 MiB message is refused since 3
    // > 2. As with the refusals above, `written` is not called.
    if (message.data.size() > impl->options.max_queued_bytes - impl->queued_bytes) {
      return Errorf("%w: %d bytes waiting", ErrSendQueueFull, impl->queued_bytes);
    }
    Impl::Outgoing item;
    item.message = std::move(message);
    item.written = std::move(written);
    item.deadline =
        std::chrono::steady_clock::now() + write_timeout.value_or(impl->options.write_timeout);
    impl->queued_bytes += item.message.data.size();
    impl->outgoing.push_back(std::move(item));
    // Only the caller that finds no loop running starts one. If two threads send at once, the
    // second sees `writing` true and just leaves its message in the queue.
    start = !impl->writing;
    impl->writing = true;
  }
  if (start && !impl->Post([impl] { impl->StartNextWrite(); })) {
    impl->closed.Close();
    return Errorf("%w: server closed", ErrWebSocketClosed);
  }
  return Ok();
}

Result<void> WebSocket::Write(const Context& ctx, Message message) {
  auto completion = std::make_shared<Completion>();
  TRY(Send(std::move(message), [completion](Error err) { completion->Finish(std::move(err)); }));
  auto impl = impl_;
  Error err = AwaitCompletion(
      ctx, kNoDeadline, completion, [impl] { impl->Abort(); }, Error());
  if (err) return err;
  return Ok();
}

Result<void> WebSocket::Close(const Context& ctx, int code, std::string_view reason) {
  auto impl = impl_;
  auto completion = std::make_shared<Completion>();
  bool start = false;
  {
    std::lock_guard lock(impl->mu);
    if (impl->failed) return Ok();  // already closed
    Impl::Outgoing item;
    item.kind = Impl::Outgoing::Kind::kClose;
    item.close_code = code;
    item.close_reason = std::string(reason);
    item.written = [completion](Error err) { completion->Finish(std::move(err)); };
    item.deadline = std::chrono::steady_clock::now() + impl->options.write_timeout;
    // Neither queue limit is checked, so a socket with a full queue can still be closed in an
    // orderly way.
    impl->outgoing.push_back(std::move(item));
    start = !impl->writing;
    impl->writing = true;
  }
  if (start && !impl->Post([impl] { impl->StartNextWrite(); })) {
    impl->closed.Close();
    return Ok();
  }
  // This limit covers the messages still ahead in the queue as well as the peer's answer; when it
  // passes, the connection is aborted.
  auto deadline = std::chrono::steady_clock::now() + impl->options.handshake_timeout;
  Error err = AwaitCompletion(
      ctx, deadline, completion, [impl] { impl->Abort(); },
      Errorf("%w: close timed out", ErrWebSocketClosed));
  if (err) return err;
  return Ok();
}

void WebSocket::Abort() {
  if (impl_) impl_->Abort();
}

Signal WebSocket::Closed() const { return impl_->closed; }

int WebSocket::CloseCode() const {
  std::lock_guard lock(impl_->mu);
  return impl_->close_code;
}

std::string WebSocket::CloseReason() const {
  std::lock_guard lock(impl_->mu);
  return impl_->close_reason;
}

std::string WebSocket::Subprotocol() const {
  std::lock_guard lock(impl_->mu);
  return impl_->subprotocol;
}

namespace {

struct WsUrl {
  std::string host;
  std::string port;
  std::string target;
};

Result<WsUrl> ParseWsUrl(std::string_view url) {
  constexpr std::string_view kScheme = "ws://";
  if (url.substr(0, kScheme.size()) != kScheme) {
    return Errorf("%w: %s: only ws:// URLs are supported", ErrHandshake, Quote(url));
  }
  url.remove_prefix(kScheme.size());
  size_t slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  WsUrl parsed;
  parsed.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  size_t colon = authority.rfind(':');
  size_t bracket = authority.rfind(']');
  // A colon counts as the port separator only after a closing bracket. In "[::1]" the last colon
  // is at 2 and the bracket at 4, so the port is 80; in "[::1]:9000" the colon at 5 gives port
  // 9000.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    parsed.host = std::string(authority.substr(0, colon));
    parsed.port = std::string(authority.substr(colon + 1));
  } else {
    parsed.host = std::string(authority);
    parsed.port = "80";
  }
  // The resolver takes a bare IPv6 address, so the brackets come off here; DialWebSocket puts them
  // back for the Host header.
  if (parsed.host.size() > 1 && parsed.host.front() == '[' && parsed.host.back() == ']') {
    parsed.host = parsed.host.substr(1, parsed.host.size() - 2);
  }
  if (parsed.host.empty()) return Errorf("%w: %s: no host", ErrHandshake, Quote(url));
  return parsed;
}

}  // namespace

Result<WebSocket> DialWebSocket(const Context& ctx, std::string_view url,
                                WebSocketOptions options) {
  WsUrl target = TRY(ParseWsUrl(url));
  std::string host_header = target.host.find(':') != std::string::npos
                                ? "[" + target.host + "]:" + target.port
                                : target.host + ":" + target.port;
  auto impl = std::make_shared<WebSocket::Impl>(WsStream(net::make_strand(ClientIo())), options,
                                                true, ClientGate());
  Headers extra = options.headers;
  std::string offered = options.subprotocol;
  impl->ws.set_option(bws::stream_base::decorator([extra, offered](bws::request_type& request) {
    // set() replaces a field of the same name: among repeated names the last value is sent, and an
    // offered subprotocol overrides one given in the headers.
    for (const auto& [name, value] : extra.Fields()) request.set(name, value);
    if (!offered.empty()) request.set(bhttp::field::sec_websocket_protocol, offered);
  }));

  auto completion = std::make_shared<Completion>();
  auto resolver = std::make_shared<tcp::resolver>(impl->ws.get_executor());
  auto response = std::make_shared<bws::response_type>();
  impl->Post([impl, completion, resolver, response, target, host_header] {
    resolver->async_resolve(
        target.host, target.port,
        [impl, completion, resolver, response, target, host_header](
            beast::error_code ec, tcp::resolver::results_type results) {
          if (ec)
            return completion->Finish(
                Errorf("%w: resolve %s: %s", ErrHandshake, target.host, ec.message()));
          beast::get_lowest_layer(impl->ws).expires_after(impl->options.handshake_timeout);
          beast::get_lowest_layer(impl->ws).async_connect(
              results, [impl, completion, response, target, host_header](beast::error_code ec,
                                                                         const tcp::endpoint&) {
                if (ec)
                  return completion->Finish(
                      Errorf("%w: connect %s: %s", ErrHandshake, host_header, ec.message()));
                // The TCP stream's own timer must be off from here on, as the WebSocket stream has
                // its own time-outs and the old expiry would cut a working connection.
                beast::get_lowest_layer(impl->ws).expires_never();
                // Frames go out when written, as the server sends them.
                beast::error_code ignored;
                beast::get_lowest_layer(impl->ws).socket().set_option(tcp::no_delay(true), ignored);
                impl->ws.async_handshake(
                    *response, host_header, target.target,
                    [impl, completion, response](beast::error_code ec) {
                      if (ec) {
                        return completion->Finish(Errorf("%w: status %d: %s", ErrHandshake,
                                                         response->result_int(), ec.message()));
                      }
                      std::lock_guard lock(impl->mu);
                      // Stored before the completion finishes, so the caller can read it as soon
                      // as the dial returns.
                      impl->subprotocol =
                          std::string((*response)[bhttp::field::sec_websocket_protocol]);
                      completion->Finish(Error());
                    });
              });
        });
  });
  // One limit over resolving, connecting and the handshake together, while the timer set before
  // connecting covers that step alone.
  auto deadline = std::chrono::steady_clock::now() + options.handshake_timeout;
  Error err = AwaitCompletion(
      ctx, deadline, completion,
      [impl, resolver] {
        impl->Post([impl, resolver] {
          // The dial may be in any step: cancelling ends a pending resolve, closing the socket
          // ends a connect or handshake.
          resolver->cancel();
          beast::error_code ignored;
          beast::get_lowest_layer(impl->ws).socket().close(ignored);
        });
      },
      Errorf("%w: timed out", ErrHandshake));
  if (err) {
    // No handle exists yet whose destructor would do this.
    impl->Abort();
    return err;
  }
  return WebSocket(impl);
}

}  // namespace base::http
