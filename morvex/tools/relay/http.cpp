// The relay's HTTP server and its API-key check.
#include "base/format/format.h"
#include "base/http/guard.h"
#include "base/task/task.h"
#include "morvex/pkg/helpers/tags.h"
#include "morvex/pkg/machine/event.h"
#include "morvex/pkg/rpc/websocket.h"
#include "morvex/tools/debugger/server/web.h"
#include "morvex/tools/relay/relay.h"
#include "morvex/tools/relay/states/states.h"

namespace morvex::tools::relay {

using base::http::Request;
using base::http::Responder;
using base::http::Response;

namespace http_detail {

// Exactly these 24 bytes.
constexpr std::string_view kUnauthorizedBody = R"({"error":"Unauthorized"})";

}  // namespace http_detail

// Wraps a handler so that the key check runs on each request. It holds the relay weakly, since the
// relay's own HttpMux stores the result, and answers 503 once the relay is gone.
base::http::Handler Relay::AuthMiddleware(base::http::Handler next) const {
  std::weak_ptr<const Relay> weak = weak_from_this();
  return [weak, next = std::move(next)](Request& request, Responder responder) {
    std::shared_ptr<const Relay> self = weak.lock();
    if (!self) return responder.Send(Response::Status(503)), void();
    // Loaded per request, so a replaced key list applies from the next request on; this copy keeps
    // the list alive during the check. With no list or an empty one, requests go straight to
    // `next`.
    std::shared_ptr<const std::vector<std::string>> keys = self->AllowedPubKeys.load();
    if (keys && !keys->empty()) {
      // Compared in constant time, never logged.
      bool allowed = rpc::WebSocketKeyAllowed(request, *keys);
      if (!allowed) {
        Response response = Response::Text(401, std::string(http_detail::kUnauthorizedBody));
        response.headers.Set("Content-Type", "application/json");
        responder.Send(std::move(response));
        return;
      }
    }
    next(request, std::move(responder));
  };
}

std::string Relay::HttpAddr() const {
  std::lock_guard lock(http_mu_);
  return http_addr_;
}

// 0 as long as no server is kept: before listening succeeds, and again once HttpReadyEnd or
// CloseHttp has taken it.
uint16_t Relay::HttpPort() const {
  std::lock_guard lock(http_mu_);
  return http_ ? http_->Port() : 0;
}

// The signal of the latest start: each HttpStartingState installs a new one, so a signal fetched
// earlier says nothing about a later start. It is not closed by a start that fails or is
// overtaken.
base::Signal Relay::HttpListening() const {
  std::lock_guard lock(http_mu_);
  return http_listening_;
}

base::Signal Relay::HttpClosed() const {
  std::lock_guard lock(http_mu_);
  return http_closed_;
}

// Records the address and this start's number, then leaves the waiting and binding to a task, as
// the port may still be held by the previous server.
void Relay::HttpStartingState(machine::Event* event) {
  const states::RelayStatesDef& ss = states::RelayStates();
  base::Context ctx = Mach->NewStateCtx(ss.HttpStarting, event);
  std::string addr =
      Args.Wasm && !Args.Wasm->ListenAddr.empty() ? Args.Wasm->ListenAddr : Args.HttpAddr;
  {
    std::lock_guard lock(http_mu_);
    http_addr_ = addr;
  }
  uint64_t generation = 0;
  base::Signal previous_closed;
  base::Signal listening;
  {
    std::lock_guard lock(http_mu_);
    // Marks this start. If it gets 5 and HttpReadyEnd or CloseHttp runs before the server is up,
    // the count is 6 and the task knows that its server is no longer wanted.
    generation = ++http_generation_;
    // Taken now because a later HttpReadyEnd replaces http_closed_; the task must wait for the
    // server before it, not for its own.
    previous_closed = http_closed_;
    http_listening_ = listening;
  }
  std::shared_ptr<Relay> self = shared_from_this();
  base::Go("relay-http", [self, ctx, addr, generation, previous_closed, listening] {
    if (ctx.Err()) return;
    const states::RelayStatesDef& ss = states::RelayStates();
    // HttpReady first, so it never waits for the port; undone below when
    // listening fails, which therefore always comes after it.
    self->Mach->Add1(ss.HttpReady);
    // The server of an earlier HttpReady may still be closing on the port.
    previous_closed.Wait();
    size_t colon = addr.rfind(':');
    base::http::ServerOptions options;
    if (colon != std::string::npos) {
      options.host = addr.substr(0, colon);
      if (options.host.empty()) options.host = "127.0.0.1";
      try {
        options.port = static_cast<uint16_t>(std::stoi(addr.substr(colon + 1)));
      } catch (...) {
        options.port = 0;
      }
    }
    base::Result<base::http::Server> server =
        base::http::Server::Start(self->HttpMux.AsHandler(), options);
    if (!server.ok()) {
      (void)self->Mach->AddErr(base::Errorf("relay http %s: %w", addr, server.error()));
      self->Mach->Remove1(ss.HttpReady);
      return;
    }
    auto started = std::make_shared<base::http::Server>(std::move(*server));
    bool kept = false;
    {
      // Comparing and storing under one lock matters: if HttpReadyEnd ran between the two, it
      // would find no server to close and this one would stay up.
      std::lock_guard lock(self->http_mu_);
      // HttpReady has not ended since this start: the server is its.
      if (self->http_generation_ == generation) {
        self->http_ = started;
        kept = true;
      }
    }
    if (kept) {
      // Closed after http_ is set, so whoever waits for it can then read the port from HttpPort.
      listening.Close();
      return;
    }
    // The start was overtaken: the server was never stored in http_, so this task is the one to
    // close it.
    started->Close();
  });
}

void Relay::HttpReadyState(machine::Event* event) {
  std::string addr = HttpAddr();
  Out("Relay HTTP listening on http://%s\n", {base::Any(addr)});
  if (!addr.empty()) helpers::TagSetOnMach(*Mach, "addr", addr);
  // HttpReady can be entered repeatedly while HttpMux keeps its routes, so they are added on the
  // first entry alone; the address tag above is set each time.
  if (routes_added_) return;
  routes_added_ = true;
  if (Args.Wasm && !Args.Wasm->StaticDir.empty()) {
    Out("Relay serving %s\n", {base::Any(Args.Wasm->StaticDir)});
    HttpMux.Handle("/", debugger::server::ServeDir(Args.Wasm->StaticDir));
  }
  // The handlers outlive this event: they keep a copy of it.
  std::shared_ptr<machine::Event> ev = event->Export();
  std::weak_ptr<Relay> weak = weak_from_this();
  HttpMux.Handle("/listen/", AuthMiddleware([weak, ev](Request& request, Responder responder) {
                   if (std::shared_ptr<Relay> self = weak.lock()) {
                     self->HandleWsTcpListen(ev.get(), request, std::move(responder));
                   }
                 }));
  HttpMux.Handle("/dial/", AuthMiddleware([weak, ev](Request& request, Responder responder) {
                   if (std::shared_ptr<Relay> self = weak.lock()) {
                     self->HandleWsTcpDial(ev.get(), request, std::move(responder));
                   }
                 }));
}

// Closes on the calling thread, unlike HttpReadyEnd. If that one already took the server, there is
// none here, and the wait below, limited to kHttpCloseWait, is for its closing task.
void Relay::CloseHttp() {
  std::shared_ptr<base::http::Server> server;
  base::Signal closed;
  {
    std::lock_guard lock(http_mu_);
    ++http_generation_;
    server = std::move(http_);
    closed = http_closed_;
  }
  if (server) server->Close();
  (void)closed.WaitFor(kHttpCloseWait);
}

// Takes the server away from the ended state and closes it in a task. A start that is still under
// way is cancelled by the new generation.
void Relay::HttpReadyEnd(machine::Event*) {
  CloseGraphHandler();
  std::shared_ptr<base::http::Server> server;
  base::Signal closed;
  {
    std::lock_guard lock(http_mu_);
    ++http_generation_;
    server = std::move(http_);
    // Replaced only when there is a server to close; otherwise nobody would close the new signal,
    // and the next start would wait on it forever.
    if (server) http_closed_ = closed;
  }
  if (!server) return;
  // Closing waits for the requests still served, the tunnels among them,
  // which end through this machine's queue: not on its handler thread.
  base::Go("relay-http-close", [server, closed] {
    server->Close();
    // Comes after Close has returned, which lets the next start's previous_closed.Wait() go on to
    // bind the port.
    closed.Close();
  });
}

}  // namespace morvex::tools::relay
