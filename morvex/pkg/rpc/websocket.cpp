#include "morvex/pkg/rpc/websocket.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>

#include "base/http/guard.h"
#include "base/http/message.h"
#include "base/http/websocket.h"
#include "base/text/constant_time.h"

namespace morvex::rpc {

namespace {

using Clock = std::chrono::steady_clock;

class WebSocketConn final : public base::Conn {
 public:
  WebSocketConn(std::shared_ptr<base::http::WebSocket> socket, std::string local,
                std::string remote, base::Context ctx)
      : socket_(std::move(socket)),
        local_(std::move(local)),
        remote_(std::move(remote)),
        ctx_(std::move(ctx)) {}
  ~WebSocketConn() override { socket_->Abort(); }

  base::Result<size_t> Read(char* data, size_t size) override {
    // Only the reading thread touches pending_.
    while (pending_.size() == offset_) {
      OpContext op(ctx_, read_deadline_.load());
      base::Result<base::http::Message> message = socket_->Read(op.ctx);
      if (!message.ok()) {
        if (base::Is(message.error(), base::http::ErrWebSocketClosed)) return size_t{0};
        return base::Error::Wrap("websocket read: " + message.error().Message(),
                                 {base::ErrNetOp, message.error()});
      }
      if (message->kind != base::http::MessageKind::kBinary) {
        socket_->Abort();
        return base::Error::Wrap("websocket read: text message on a binary stream",
                                 {base::ErrNetOp});
      }
      pending_ = std::move(message->data);
      offset_ = 0;
    }
    size_t count = std::min(size, pending_.size() - offset_);
    std::copy_n(pending_.data() + offset_, count, data);
    offset_ += count;
    return count;
  }

  base::Result<void> Write(std::string_view bytes) override {
    OpContext op(ctx_, write_deadline_.load());
    base::Result<void> written =
        socket_->Write(op.ctx, base::http::Message::Binary(std::string(bytes)));
    if (!written.ok()) {
      return base::Error::Wrap("websocket write: " + written.error().Message(),
                               {base::ErrNetOp, written.error()});
    }
    return base::Ok();
  }

  base::Result<void> SetDeadline(TimePoint deadline) override {
    read_deadline_.store(deadline);
    write_deadline_.store(deadline);
    return base::Ok();
  }
  base::Result<void> SetReadDeadline(TimePoint deadline) override {
    read_deadline_.store(deadline);
    return base::Ok();
  }
  base::Result<void> SetWriteDeadline(TimePoint deadline) override {
    write_deadline_.store(deadline);
    return base::Ok();
  }
  base::Result<void> Close() override {
    if (closed_.exchange(true)) return base::Error::Wrap("close: closed", {base::ErrNetClosed});
    socket_->Abort();
    return base::Ok();
  }
  std::string LocalAddr() const override { return local_; }
  std::string RemoteAddr() const override { return remote_; }

 private:
  // The context of one read or write: the connection's, bounded by the
  // deadline when one is set (a passed deadline closes the socket, as a
  // passed context does). The deadline's timer is released when the
  // operation ends.
  struct OpContext {
    OpContext(const base::Context& parent, TimePoint deadline) : ctx(parent) {
      if (deadline == base::kNoConnDeadline) return;
      auto made = base::WithDeadline(parent, deadline);
      ctx = made.ctx;
      cancel = made.cancel;
    }
    ~OpContext() {
      if (cancel) cancel();
    }
    base::Context ctx;
    base::CancelFunc cancel;
  };

  const std::shared_ptr<base::http::WebSocket> socket_;
  const std::string local_;
  const std::string remote_;
  const base::Context ctx_;
  std::atomic<bool> closed_{false};
  std::atomic<TimePoint> read_deadline_{base::kNoConnDeadline};
  std::atomic<TimePoint> write_deadline_{base::kNoConnDeadline};
  std::string pending_;  // the message being read; reading thread only
  size_t offset_ = 0;
};

std::string Trim(std::string_view text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return "";
  size_t end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(start, end - start + 1));
}

}  // namespace

std::unique_ptr<base::Conn> NewWebSocketConn(base::http::WebSocket socket, std::string local,
                                             std::string remote, base::Context ctx) {
  return NewWebSocketConn(std::make_shared<base::http::WebSocket>(std::move(socket)),
                          std::move(local), std::move(remote), std::move(ctx));
}

std::unique_ptr<base::Conn> NewWebSocketConn(std::shared_ptr<base::http::WebSocket> socket,
                                             std::string local, std::string remote,
                                             base::Context ctx) {
  return std::make_unique<WebSocketConn>(std::move(socket), std::move(local), std::move(remote),
                                         std::move(ctx));
}

base::Result<std::unique_ptr<base::Conn>> DialWebSocketConn(const base::Context& ctx,
                                                            std::string_view url,
                                                            std::string_view key,
                                                            std::chrono::nanoseconds timeout) {
  base::http::WebSocketOptions options;
  options.handshake_timeout = timeout;
  if (!key.empty()) options.subprotocol = "X-API-Key, " + std::string(key);
  base::Result<base::http::WebSocket> socket = base::http::DialWebSocket(ctx, url, options);
  if (!socket.ok()) {
    return base::Error::Wrap("dial " + std::string(url) + ": " + socket.error().Message(),
                             {base::ErrNetOp, socket.error()});
  }
  return NewWebSocketConn(std::move(*socket), "", std::string(url), ctx);
}

bool WebSocketOriginAllowed(const base::http::Request& request,
                            const std::vector<std::string>& allowed) {
  return base::http::OriginInList(request, allowed);
}

namespace websocket_detail {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The subprotocols offered, trimmed, blanks left out.
std::vector<std::string> Offered(const base::http::Request& request) {
  std::vector<std::string> items;
  std::string_view offered = request.headers.Get("Sec-WebSocket-Protocol").value_or("");
  while (!offered.empty()) {
    size_t comma = offered.find(',');
    std::string item = Trim(offered.substr(0, comma));
    offered = comma == std::string_view::npos ? "" : offered.substr(comma + 1);
    if (!item.empty()) items.push_back(std::move(item));
  }
  return items;
}

}  // namespace websocket_detail

std::string WebSocketRequestKey(const base::http::Request& request) {
  std::string key = Trim(request.headers.Get("X-API-Key").value_or(""));
  if (!key.empty()) return key;
  for (const std::string& item : websocket_detail::Offered(request)) {
    if (websocket_detail::Lower(item) != "x-api-key") return item;
  }
  return "";
}

bool WebSocketKeyOffered(const base::http::Request& request) {
  if (!Trim(request.headers.Get("X-API-Key").value_or("")).empty()) return false;
  std::vector<std::string> offered = websocket_detail::Offered(request);
  return offered.size() >= 2 && websocket_detail::Lower(offered[0]) == "x-api-key";
}

bool WebSocketKeyAllowed(const base::http::Request& request, const std::vector<std::string>& keys) {
  if (keys.empty()) return true;
  std::string key = WebSocketRequestKey(request);
  if (key.empty()) return false;
  bool found = false;
  for (const std::string& allowed : keys) found |= base::ConstantTimeEqual(allowed, key);
  return found;
}

}  // namespace morvex::rpc
