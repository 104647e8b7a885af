#pragma once
// The web side of the telemetry server, on the port after the telemetry
// port: an index page, the files of Params::OutputDir, the diagram viewer
// routes (answered by the debugger's WebReqDiag and WebSocketDiag handlers)
// and "/dbg.ws", the feed over WebSocket.
//
//   WebSide* web = server->Web();
//   web->Router().Handle("/traces/", traces_handler);  // the debugger's own routes
//   TRY(web->Start());
//
// Every route checks Host (loopback names, the listen host and
// Params::AllowedHosts) against DNS rebinding; WebSockets take only the
// server's own, loopback and configured origins; nothing answers
// Access-Control-Allow-Origin "*". Files are served only from inside
// OutputDir (no "..", no symbolic link out of it).
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/errors/result.h"
#include "base/http/router.h"
#include "base/http/server.h"
#include "morvex/pkg/machine/api.h"
#include "morvex/tools/debugger/server/server.h"
#include "morvex/tools/debugger/server/types.h"

namespace morvex::tools::debugger::server {

// How long a diagram request waits for the debugger to answer it; past it
// the request gets 504 (the debugger must close DoneChan on every path).
inline constexpr auto kDiagRequestTimeout = std::chrono::seconds(60);
// The largest file the file route serves.
inline constexpr size_t kMaxServedFileBytes = 64u << 20;
// Entries one directory listing shows at most.
inline constexpr size_t kMaxListedEntries = 10000;

// Serves the files and directory listings under `root`: names escaped in
// listings, nothing outside `root` (no "..", no symbolic link out of it),
// files up to kMaxServedFileBytes.
base::http::Handler ServeDir(std::string root);

class WebSide {
 public:
  // `telemetry_addr` is "host:port"; the web side listens on port + 1.
  static base::Result<std::unique_ptr<WebSide>> New(const std::shared_ptr<machine::Api>& mach,
                                                    const std::string& telemetry_addr,
                                                    ParamsFn params,
                                                    std::shared_ptr<const FwdTargets> fwd);
  ~WebSide();

  base::http::Router& Router() { return router_; }
  base::Result<void> Start();
  void Close();
  // "host:port" as configured (before Start too).
  const std::string& Addr() const { return addr_; }
  // The bound port once started.
  uint16_t Port() const;

 private:
  WebSide() = default;
  void Routes();

  std::shared_ptr<machine::Api> mach_;
  ParamsFn params_;
  std::shared_ptr<const FwdTargets> fwd_;
  std::string output_dir_;  // as it was when built
  std::string host_;
  uint16_t port_ = 0;
  std::string addr_;
  base::http::Router router_;
  std::optional<base::http::Server> server_;
};

}  // namespace morvex::tools::debugger::server
