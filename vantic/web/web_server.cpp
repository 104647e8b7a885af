#include "vantic/web/web_server.h"

#include "base/format/format.h"
#include "base/http/host_port.h"
#include "base/signal/signal.h"
#include "morvex/tools/relay/relay.h"
#include "morvex/tools/relay/states/states.h"

namespace vantic::web {

namespace relay = morvex::tools::relay;

base::Result<std::shared_ptr<WebServer>> WebServer::Start(std::string_view addr,
                                                          std::vector<std::string> hosts) {
  return Start(base::Background(),
               WebServerOpts{.addr = std::string(addr), .hosts = std::move(hosts)});
}

base::Result<std::shared_ptr<WebServer>> WebServer::Start(const base::Context& ctx,
                                                          WebServerOpts opts) {
  auto [host, port] = TRY(base::http::SplitHostPort(opts.addr));
  // The origins a matcher admits alone pass the relay's general rule too.
  for (const relay::types::TunnelMatcher& matcher : opts.tunnel_matchers) {
    if (!matcher.OnlyOrigins) continue;
    opts.extension_origins.insert(opts.extension_origins.end(), matcher.OnlyOrigins->begin(),
                                  matcher.OnlyOrigins->end());
  }
  relay::types::CliArgs args{.Name = opts.name};
  args.Parent = opts.parent;
  args.Output = opts.output ? opts.output : [](std::string_view, std::vector<base::Any>) {};
  args.Wasm = relay::types::ArgsWasm{.ListenAddr = opts.addr,
                                     .ReplAddrDir = opts.repl_addr_dir,
                                     .TunnelMatchers = std::move(opts.tunnel_matchers),
                                     .DialMatchers = std::move(opts.dial_matchers),
                                     .ExtensionOrigins = std::move(opts.extension_origins),
                                     .Hosts = std::move(opts.hosts)};
  std::shared_ptr<relay::Relay> made = TRY(relay::Relay::New(ctx, std::move(args)));
  std::shared_ptr<WebServer> web(new WebServer());
  web->relay_ = made;
  web->host_ = host.empty() ? "127.0.0.1" : host;
  const relay::states::RelayStatesDef& ss = relay::states::RelayStates();
  made->Mach->Add1(ss.Start);
  // HttpReady comes before the port is bound; a listen error ends it again.
  auto deadline = std::chrono::steady_clock::now() + kWebServerStartWait;
  base::WaitAny(ctx, deadline, {made->Mach->When1(ss.HttpReady, ctx)});
  base::Signal listening = made->HttpListening();
  if (made->Mach->Is1(ss.HttpReady)) {
    base::WaitAny(ctx, deadline, {listening, made->Mach->WhenNot1(ss.HttpReady, ctx)});
  }
  if (!listening.IsClosed()) {
    base::Error err = made->Mach->Err();
    web->Close();
    if (ctx.Err()) return ctx.Err();
    return err ? err : base::Errorf("web server on %s did not start", opts.addr);
  }
  return web;
}

WebServer::~WebServer() { Close(); }

base::http::Router& WebServer::HttpMux() { return relay_->HttpMux; }

std::string WebServer::Addr() const {
  uint16_t port = relay_ ? relay_->HttpPort() : 0;
  return port == 0 ? "" : host_ + ":" + std::to_string(port);
}

void WebServer::Close() {
  if (!relay_ || relay_->Mach->IsDisposed()) return;
  const relay::states::RelayStatesDef& ss = relay::states::RelayStates();
  (void)relay_->Stop(nullptr);
  relay_->Mach->WhenNot1(ss.HttpReady).Wait();
  // HttpReadyEnd closes the server on a task of its own.
  relay_->HttpClosed().Wait();
  // The relay binds no Disposing handler: adding that state (what the
  // disposal helper does for machines that have it) would dispose nothing.
  relay_->Mach->Dispose();
  // Its disposal is over before the caller goes on (its last log lines too).
  relay_->Mach->WhenDisposed().Wait();
}

}  // namespace vantic::web
