#pragma once
// `Handlers`: what the agent serves over HTTP on the local machine, bound by
// name to the agent's machine. `UIMode` starts the log page, the web server
// with the dashboard at "/", the agent page at "/agent/" and the web files
// at "/web/", and the agent's mRPC mux on the web port + 1; `BaseDBReady`,
// `DBReady` and `HistoryDBReady` start one SQLite web viewer each; `REPL`
// the web REPL's program, interrupted when REPL ends (killed kReplGrace
// later). Failures become `ErrWeb` ("web UI error: ...") and
// `ErrWebPTY` ("web PTY UI error: ...") on the agent's machine.
//
//   auto web = std::make_shared<vantic::web::Handlers>();
//   web->A = agent.get();
//   TRY(agent->Mach()->HandlersBind(morvex::machine::HandlerRecord(web.get()), {.id = web->ID}));
//
// Safety: every listener binds loopback unless ServerMode (then 0.0.0.0,
// with the server's warning, and the configured web host admitted as a
// Host); the pages and viewers answer loopback Hosts (and that one) only;
// the agent's mRPC mux listens on the web server's host. The web REPL here
// is this program's `repl` run without standard streams (announced on the
// loopback address of Debug.REPLWeb); the application serves its own page.
//
// Threads: the state handlers run on the agent machine's handler thread;
// the log page, the web server start, each viewer and the web REPL run in
// tasks forked on it. Lock order: mu_ is a leaf, never held while calling
// out.
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/http/router.h"
#include "base/signal/signal.h"
#include "base/sync/shared_cell.h"
#include "morvex/pkg/machine/handlers.h"
#include "morvex/pkg/machine/machine.h"
#include "vantic/agent.h"
#include "vantic/web/browser/base_page.h"
#include "vantic/web/web_server.h"

namespace base {
class Conn;
}  // namespace base

namespace morvex::rpc {
class Mux;
class Server;
}  // namespace morvex::rpc

namespace vantic::web {

inline const base::Error& ErrWebUI = base::Error::Sentinel("web UI error");
inline const base::Error& ErrWebPTYUI = base::Error::Sentinel("web PTY UI error");
inline const base::Error& ErrMuxNotReady = base::Error::Sentinel("web rpc mux is not initialized");

// After REPL ends its program is interrupted, and killed when it is still
// running this much later.
inline constexpr std::chrono::seconds kReplGrace{3};

// The push interval of the servers the agent's mux makes.
inline constexpr std::chrono::milliseconds kMuxPushInterval{10};

// Mounts the web pages on the router; returns their dispose function.
using PagesFn = std::function<base::Result<std::function<void()>>(
    const base::Context& ctx, std::shared_ptr<browser::Model> model, base::http::Router& router)>;

// Host names besides loopback ones that the agent's pages and viewers
// answer: in server mode the host of Web.Addr, the name the user reaches
// the agent by; none otherwise.
std::vector<std::string> AllowedHosts(const shared::Config& cfg);

// The log page's arguments after the program: "log", "--tail",
// "--lvl-debug", then "--config" and the file unless it is "config.kdl".
std::vector<std::string> LogPageArgs(const shared::Config& cfg);
// The web REPL's arguments: "repl", "--config" and the file, always.
std::vector<std::string> ReplArgs(const shared::Config& cfg);

// Keeps `keep` alive until the machine's current transition is over (an
// evaluation after it has run), then drops it on a task: for handler
// records detached inside a transition whose other handlers may still call
// them.
void KeepThroughTransition(const std::shared_ptr<morvex::machine::Machine>& mach,
                           std::shared_ptr<const void> keep);

class Handlers : public std::enable_shared_from_this<Handlers> {
 public:
  using Event = morvex::machine::Event;

  AgentBaseAPI* A = nullptr;  // the agent; outlives the binding
  std::string ID = "web.Handlers";
  PagesFn Pages;  // none: the framework's own page set
  // Handed to the web server (a relay in its web mode): machines that
  // browsers serve through a "/listen/" tunnel, or dial through "/dial/",
  // whose ids a pattern finds.
  std::vector<morvex::tools::relay::types::TunnelMatcher> ExtraTunnelMatchers;
  std::vector<morvex::tools::relay::types::DialMatcher> ExtraDialMatchers;
  // The running web server, published once it is up.
  base::SharedCell<WebServer> Relay;
  // The program run for the log page and the web REPL; empty: this very
  // program (BinaryPath). Tests point it elsewhere.
  std::string Program;

  void UIModeState(Event* e);
  void UIModeEnd(Event* e);
  void BaseDBReadyState(Event* e);
  void DBReadyState(Event* e);
  void HistoryDBReadyState(Event* e);
  void REPLState(Event* e);

  // Starts the web server and mounts the pages; from UIModeState's task.
  base::Error StartHTTP(Event* e);
  // A server of the agent's mux for an accepted connection; fails with
  // ErrMuxNotReady before UIMode made the mux.
  base::Result<std::shared_ptr<morvex::rpc::Server>> NewMuxServer(const base::Context& ctx,
                                                                  const std::string& id,
                                                                  std::unique_ptr<base::Conn> conn);
  morvex::machine::Result AddErr(Event* e, morvex::machine::Api& mach, base::Error err,
                                 morvex::machine::A args = {});
  morvex::machine::Result AddErrPTY(Event* e, morvex::machine::Api& mach, base::Error err,
                                    morvex::machine::A args = {});

  // The program the log page and the web REPL run.
  std::string ProgramPath() const;

  // The agent's mux, for tests and the application.
  std::shared_ptr<morvex::rpc::Mux> RpcMux() const;
  // Closed once the pages and web files of the current web server are
  // mounted (requests before that find only the server's own routes).
  base::Signal PagesMounted() const;
  // Closed once the viewer of database `index` (0 base, 1 agent, 2
  // history) listens.
  base::Signal ViewerListening(int index) const;
  // Closed once the web REPL's program of the current REPL state runs, and
  // once it has ended after REPL did.
  base::Signal ReplRunning() const;
  base::Signal ReplStopped() const;

  LARIMO_METHODS(Handlers, LARIMO_METHOD(UIModeState), LARIMO_METHOD(UIModeEnd),
                 LARIMO_METHOD(BaseDBReadyState), LARIMO_METHOD(DBReadyState),
                 LARIMO_METHOD(HistoryDBReadyState), LARIMO_METHOD(REPLState))

 private:
  // Index 0, 1, 2: the base, agent and history databases.
  void StartViewer(Event* e, std::string_view state, int index);
  std::vector<std::string> AllowedHosts() const;

  mutable std::mutex mu_;
  std::shared_ptr<morvex::rpc::Mux> rpc_mux_;  // guarded by mu_
  std::shared_ptr<WebServer> relay_;           // guarded by mu_
  std::function<void()> dispose_pages_;        // guarded by mu_
  base::Signal pages_mounted_;                 // guarded by mu_; renewed per server start
  const std::array<base::Signal, 3> viewer_listening_;
  base::Signal repl_running_;  // guarded by mu_; renewed per REPL
  base::Signal repl_stopped_;  // guarded by mu_; renewed per REPL
};

}  // namespace vantic::web
