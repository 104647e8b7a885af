#pragma once
// Beast and Asio for the implementation files of base/http only; never
// include this from a public header.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/errors/error.h"
#include "base/http/websocket.h"
#include "base/signal/signal.h"

namespace base::http::internal {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace bws = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

// What one read of Beast's HTTP parser adds to its buffer at most. A read
// buffer holds what the parser has not taken yet: a header block, a chunk's
// size line with its extensions, or a trailer, each read whole before it is
// parsed (body bytes leave it as they are parsed). Its bound is the header
// limit and one such read, so that no line can grow without end.
inline constexpr size_t kParserReadBytes = 64 << 10;

// The outcome of one asynchronous step that a blocking caller waits for.
struct Completion {
  Signal done;
  Error error;  // written before done closes

  void Finish(Error err) {
    error = std::move(err);
    done.Close();
  }
};

// Posts work to an I/O context for as long as the context runs: a closed
// gate refuses, so nothing is queued on a context that is being destroyed.
struct IoGate {
  std::mutex mu;
  bool open = true;  // guarded by mu

  template <typename Executor, typename Work>
  bool Post(const Executor& executor, Work&& work) {
    std::lock_guard lock(mu);
    if (!open) return false;
    net::post(executor, std::forward<Work>(work));
    return true;
  }
  void Shut() {
    std::lock_guard lock(mu);
    open = false;
  }
};

// The process's I/O context for client connections, run by one thread that
// lives as long as the process, and its gate, which never shuts.
net::io_context& ClientIo();
std::shared_ptr<IoGate> ClientGate();

// Waits for `completion`, the context or the deadline. On the context or the
// deadline, `cancel` runs (it must make the operation finish soon) and the
// wait goes on until the operation is over; the result is then the context's
// error or `timeout_error`.
Error AwaitCompletion(const Context& ctx, std::chrono::steady_clock::time_point deadline,
                      const std::shared_ptr<Completion>& completion,
                      const std::function<void()>& cancel, const Error& timeout_error);

// One WebSocket connection on a strand, shared by the public handle and
// the operations in flight.
using WsStream = bws::stream<beast::tcp_stream>;

}  // namespace base::http::internal

namespace base::http {

struct WebSocket::Impl : std::enable_shared_from_this<WebSocket::Impl> {
  struct Outgoing {
    enum class Kind { kMessage, kClose } kind = Kind::kMessage;
    Message message;
    int close_code = 1000;
    std::string close_reason;
    std::function<void(Error)> written;
    // When the message must be on the wire (its Send's write limit, or
    // options.write_timeout, after it was queued).
    std::chrono::steady_clock::time_point deadline;
  };

  Impl(internal::WsStream stream, WebSocketOptions options, bool is_client,
       std::shared_ptr<internal::IoGate> gate);

  // Runs `work` on the stream's strand; false when the I/O context is gone.
  template <typename Work>
  bool Post(Work&& work) {
    return gate->Post(ws.get_executor(), std::forward<Work>(work));
  }
  // From any thread: closes the socket, failing what is queued.
  void Abort();

  // All on the strand of the stream.
  void StartNextWrite();
  // Closes the socket when the write now starting is not done by the
  // front message's deadline.
  void ArmWriteTimer(std::chrono::steady_clock::time_point deadline);
  void Fail(Error error);
  Error ReadError(const internal::beast::error_code& ec);

  // Keeps the server's I/O context alive while this socket exists (declared
  // before the stream, so it is released after it); null for clients.
  std::shared_ptr<void> keep_io;
  internal::WsStream ws;
  std::shared_ptr<internal::IoGate> gate;
  WebSocketOptions options;
  bool is_client;
  Signal closed;

  std::mutex mu;                  // guards the members below; a leaf lock, never held during I/O
  std::deque<Outgoing> outgoing;  // the front is being written while writing
  size_t queued_bytes = 0;        // the data of the messages in `outgoing`
  bool writing = false;
  bool failed = false;  // no more writes: closed, closing or broken
  int close_code = 0;
  std::string close_reason;
  std::string subprotocol;

  internal::beast::flat_buffer read_buffer;  // used by the one reader only

  // On the strand: the write in flight's deadline and the count that tells
  // a timer of a finished write from one of the write in flight.
  internal::net::steady_timer write_timer;
  uint64_t writes_started = 0;
};

}  // namespace base::http
