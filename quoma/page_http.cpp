// The page's HTTP side: the routes of its handler, the page itself, and its
// WebSocket clients, each synchronised once and then read until it goes.
#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/http/guard.h"
#include "base/http/router.h"
#include "base/http/websocket.h"
#include "base/task/task.h"
#include "quoma/assets.h"
#include "quoma/page.h"
#include "quoma/page_internal.h"
#include "quoma/wire.h"
#include "quoma/ws_mux.h"

namespace quoma {

base::http::Handler PageBase::NewHandler() {
  base::http::Router router;
  router.Use(base::http::RequireHost(opts_.Hosts));
  const std::string& p = opts_.Prefix;
  // A route served by the page while it lives; a disposed page answers 503.
  auto served_by = [weak = weak_from_this()](
                       void (PageBase::*serve)(base::http::Request&, base::http::Responder)) {
    return [weak, serve](base::http::Request& request, base::http::Responder responder) {
      if (std::shared_ptr<PageBase> page = weak.lock()) {
        (page.get()->*serve)(request, std::move(responder));
      } else {
        responder.Send(base::http::Response::Text(503, "page disposed"));
      }
    };
  };
  router.Handle("GET " + p + "/{$}", served_by(&PageBase::ServePage));
  router.Handle("GET " + p + "/ws", served_by(&PageBase::ServeWs));
  std::string assets = p + "/assets/";
  router.Handle("GET " + assets, [assets](base::http::Request& request) {
    std::string_view path = request.RawPath();
    std::string_view name = path.substr(std::min(path.size(), assets.size()));
    std::optional<std::string_view> file = AssetFile(name);
    if (!file) return base::http::Response::Status(404);
    base::http::Response response;
    response.headers.Set("Content-Type", "text/javascript; charset=utf-8");
    response.body = std::string(*file);
    return response;
  });
  return router.AsHandler();
}

void PageBase::ServePage(base::http::Request&, base::http::Responder responder) {
  if (Disposed.load()) {
    responder.Send(base::http::Response::Text(503, "page disposed"));
    return;
  }
  std::optional<std::string> html;
  {
    std::lock_guard lock(push_now_mu_);
    html = HTML();
  }
  if (!html) {
    responder.Send(base::http::Response::Text(503, "render timeout"));
    return;
  }
  base::http::Response response;
  response.headers.Set("Content-Type", "text/html; charset=utf-8");
  response.headers.Set("Cache-Control", "no-store");
  response.body = std::move(*html);
  responder.Send(std::move(response));
}

void PageBase::ServeWs(base::http::Request& request, base::http::Responder responder) {
  if (Disposed.load()) {
    responder.Send(base::http::Response::Text(503, "page disposed"));
    return;
  }
  base::http::OriginPolicy policy{.patterns = opts_.OriginPatterns};
  if (!base::http::OriginAllowed(request, policy)) {
    responder.Send(base::http::Response::Text(403, "origin not allowed"));
    return;
  }
  // Counted before the handshake, so concurrent openers cannot pass the limit.
  struct Slot {
    std::atomic<size_t>& count;
    ~Slot() { count.fetch_sub(1); }
  } slot{connections_};
  if (connections_.fetch_add(1) >= opts_.MaxClients) {
    responder.Send(base::http::Response::Text(503, "too many clients"));
    return;
  }
  base::http::WebSocketOptions ws_options;
  ws_options.max_message_bytes = opts_.WsMux ? kMaxMuxMessageBytes : kMaxMessageBytes;
  if (!opts_.WsMux) ws_options.write_timeout = opts_.WriteTimeout;
  base::Result<base::http::WebSocket> accepted = responder.AcceptWebSocket(ws_options);
  if (!accepted.ok()) {
    if (!responder.Answered())
      responder.Send(base::http::Response::Text(400, "websocket expected"));
    return;
  }
  auto client = std::make_shared<Client>(Client{"", std::move(*accepted)});

  // The stream multiplexer and its user's thread.
  std::shared_ptr<WsMux> mux;
  base::CancelFunc cancel_mux = [] {};
  if (opts_.WsMux) {
    base::CancellableContext mux_ctx = base::WithCancel(ctx_);
    cancel_mux = mux_ctx.cancel;
    std::weak_ptr<Client> weak_client = client;
    mux = std::make_shared<WsMux>(
        mux_ctx.ctx,
        [weak_client](const base::Context& ctx, std::string frame) -> base::Result<void> {
          std::shared_ptr<Client> c = weak_client.lock();
          if (!c) return base::http::ErrWebSocketClosed;
          return c->ws.Write(ctx, base::http::Message::Binary(std::move(frame)));
        },
        mux_budget_);
    base::Go("quoma-wsmux", [fn = opts_.WsMux, ctx = mux_ctx.ctx, mux] { fn(ctx, mux); });
  }

  client->id = std::to_string(next_client_.fetch_add(1) + 1);
  if (opts_.OnClient) opts_.OnClient(client->id, true);

  // First synchronisation: nothing can be pushed between the render and the
  // registration, so the new client misses no change. When its page is newer
  // than the one the others hold, they get the page anew: every push from
  // now on is a whole page until one has gone out.
  bool others_behind = false;
  {
    std::lock_guard lock(push_now_mu_);
    bool forced = force_full_.load();
    std::vector<weft::app::DiffOp> ops;
    std::string hash;
    std::string html;
    bool ran = Eval([&] {
      if (!forced) std::tie(ops, hash) = TakePending();
      html = HtmlString();
    });
    if (!ops.empty()) BroadcastPatchLocked(ops, hash);
    if (ran) {
      others_behind = OthersBehindLocked(html);
      if (others_behind) force_full_.store(true);
      SetLatestHtml(html);
      Send(client, HtmlMessage(html));
    }
    std::lock_guard clients_lock(clients_mu_);
    if (!Disposed.load()) {
      clients_.push_back(client);
    } else {
      // Disposed since the handshake: the page's own close passed this
      // client by, which may already hold the page, so it gets the same
      // 1001 instead of a cut connection.
      CloseDisposed(client);
    }
  }
  if (others_behind) Redraw();

  ReadLoop(client, mux);

  // Clean-up, in this order.
  {
    std::lock_guard lock(clients_mu_);
    std::erase(clients_, client);
  }
  if (opts_.OnClient) opts_.OnClient(client->id, false);
  if (mux) mux->Close();
  cancel_mux();
  // After disposal the closer ends the connection once its close frame
  // (1001) is out; aborting here could cut it off.
  if (!Disposed.load()) client->ws.Abort();
}

void PageBase::ReadLoop(const std::shared_ptr<Client>& client, const std::shared_ptr<WsMux>& mux) {
  for (;;) {
    base::Result<base::http::Message> message = client->ws.Read(ctx_);
    if (ctx_.Err()) return;
    if (!message.ok()) {
      if (client->ws.CloseCode() == 0) log_.Debug("quoma: read", {{"err", message.error()}});
      return;
    }
    if (message->kind == base::http::MessageKind::kText) {
      HandleText(client, message->data);
    } else if (mux) {
      mux->Feed(message->data);
    }
  }
}

}  // namespace quoma
