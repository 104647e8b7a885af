#pragma once
// The agent's web server: a relay machine in its web mode
// (morvex/tools/relay), on whose router the agent's pages and web files are
// mounted, next to the relay's own WebSocket tunnels ("/listen/",
// "/dial/") for machines that browsers serve or dial.
//
//   auto server = TRY(vantic::web::WebServer::Start(ctx, {.addr = "127.0.0.1:14854"}));
//   server->HttpMux().Handle("GET /x", handler);
//   server->Close();
//
// Requests whose Host is neither a loopback name, the listen host nor one
// of `hosts` get 403 (DNS rebinding); the pages check WebSocket origins
// themselves, the tunnels by the relay's rule and their matchers'.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/http/router.h"
#include "morvex/pkg/machine/api.h"
#include "morvex/tools/relay/types/types.h"

namespace morvex::tools::relay {
class Relay;
}  // namespace morvex::tools::relay

namespace vantic::web {

// How long the relay's server may take to listen.
inline constexpr std::chrono::seconds kWebServerStartWait{10};

struct WebServerOpts {
  std::string addr;                // "host:port" to listen on
  std::vector<std::string> hosts;  // Host names admitted besides loopback ones
  std::string name;                // the relay machine is "relay-<name>"
  std::shared_ptr<morvex::machine::Api> parent;
  morvex::tools::relay::types::OutputFunc output;  // none: the relay prints nothing
  std::vector<morvex::tools::relay::types::TunnelMatcher> tunnel_matchers;
  std::vector<morvex::tools::relay::types::DialMatcher> dial_matchers;
  std::vector<std::string> extension_origins;  // "chrome-extension://<id>"
  std::string repl_addr_dir;                   // address files of "repl-" tunnels
};

class WebServer {
 public:
  // Creates the relay under `ctx`, starts it and waits until it listens on
  // `opts.addr` (a non-loopback host logs a warning); the listen error when
  // it cannot.
  static base::Result<std::shared_ptr<WebServer>> Start(const base::Context& ctx,
                                                        WebServerOpts opts);
  static base::Result<std::shared_ptr<WebServer>> Start(std::string_view addr,
                                                        std::vector<std::string> hosts);
  ~WebServer();

  // Routes added here are served at once.
  base::http::Router& HttpMux();
  // The bound "host:port".
  std::string Addr() const;
  std::shared_ptr<morvex::tools::relay::Relay> Relay() const { return relay_; }
  // Stops the relay and waits until its server has closed. Idempotent.
  void Close();

 private:
  WebServer() = default;
  std::shared_ptr<morvex::tools::relay::Relay> relay_;
  std::string host_;  // of the listen address
};

}  // namespace vantic::web
