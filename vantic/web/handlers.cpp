/*
 * Implements the agent's web side as handlers that its state machine calls when states begin or
 * end. UIMode brings up the log page, the HTTP server with its pages, and the RPC mux, and its end
 * detaches the pages and stops the mux, while the HTTP server stays up with the machine. The
 * database states each start a viewer, and REPL runs a child program until the state ends. Slow
 * work is forked off the handler and holds the Handlers object and an exported copy of the event,
 * and its failures return to the machine through AddErr or AddErrPTY. The mux, the page disposer
 * and the replaceable signals are shared between these tasks under mu_.
 */
#include "vantic/web/handlers.h"

#include <signal.h>

#include "base/format/format.h"
#include "base/http/host_port.h"
#include "base/http/server.h"
#include "base/http/static_files.h"
#include "base/process/process.h"
#include "base/rpc/conn.h"
#include "base/task/task.h"
#include "grille/term-quoma/run_cmd.h"
#include "morvex/pkg/rpc/mux.h"
#include "morvex/pkg/rpc/server.h"
#include "morvex/pkg/states/pipes/pipes.h"
#include "tabrook/api.h"
#include "vantic/states/agent_states.h"
#include "vantic/web/browser/pages.h"

namespace vantic::web {

namespace handlers_detail {

namespace mm = morvex::machine;

// The viewer's access to the base database, which the agent may close and
// reopen: requests while it is closed fail cleanly.
tabrook::DbAccess BaseDbAccess(AgentBaseAPI* agent) {
  // The database is looked up through the agent on every request rather than held, so a reopened
  // one is picked up. The agent is captured as a plain pointer and has to outlive the access.
  return [agent](const tabrook::DbWork& work) { return agent->WithDBBase(work); };
}

// Access to a handle that stays open while the agent lives.
tabrook::DbAccess HandleAccess(base::SqlDb* db) {
  return [db](const tabrook::DbWork& work) -> base::Result<void> { return work(*db); };
}

}  // namespace handlers_detail

using namespace handlers_detail;

// The config flag is added only for a file other than "config.kdl". With File set to "a.kdl" the
// result is log --tail --lvl-debug --config a.kdl.
std::vector<std::string> LogPageArgs(const shared::Config& cfg) {
  std::vector<std::string> args{"log", "--tail", "--lvl-debug"};
  if (cfg.File != "config.kdl") {
    args.push_back("--config");
    args.push_back(cfg.File);
  }
  return args;
}

// Unlike LogPageArgs, this passes the config file even when it is "config.kdl".
std::vector<std::string> ReplArgs(const shared::Config& cfg) {
  return {"repl", "--config", cfg.File};
}

// A non-empty Program takes precedence over the path of the running binary, for both the log page
// and the REPL child.
std::string Handlers::ProgramPath() const {
  return Program.empty() ? shared::BinaryPath(true) : Program;
}

// Gives an empty list outside server mode, and also when the web address does not parse or has no
// host. In server mode "myhost:8080" gives {"myhost"}.
std::vector<std::string> AllowedHosts(const shared::Config& cfg) {
  if (!cfg.ServerMode) return {};
  // Bound to every interface: the configured web host is the name the user
  // reaches the agent by.
  base::Result<std::pair<std::string, uint16_t>> addr = base::http::SplitHostPort(cfg.Web.Addr);
  if (!addr.ok() || addr->first.empty()) return {};
  return {addr->first};
}

std::vector<std::string> Handlers::AllowedHosts() const {
  // The web:: qualifier is needed: inside the class the bare name finds this member, which hides
  // the free function.
  return web::AllowedHosts(*A->ConfigBase());
}

// Accepts an empty error and then does nothing, so callers can pass on an outcome without testing
// it first. A real error is wrapped together with ErrWebUI, which keeps both in the chain.
mm::Result Handlers::AddErr(Event* e, mm::Api& mach, base::Error err, mm::A args) {
  if (!err) return mm::Result{0};
  return mach.EvAddErrState(e, vantic::states::AgentBaseStates.ErrWeb,
                            base::Errorf("%w: %w", ErrWebUI, err), std::move(args));
}

// The counterpart of AddErr for the child programs, the log page and the web REPL, raising
// ErrWebPTY instead.
mm::Result Handlers::AddErrPTY(Event* e, mm::Api& mach, base::Error err, mm::A args) {
  if (!err) return mm::Result{0};
  return mach.EvAddErrState(e, vantic::states::AgentBaseStates.ErrWebPTY,
                            base::Errorf("%w: %w", ErrWebPTYUI, err), std::move(args));
}

// Returns a counted reference taken under the lock, so a caller can go on using the mux while
// UIModeEnd clears the member. It is null before UIModeState has stored a mux and after UIMode
// ends.
std::shared_ptr<morvex::rpc::Mux> Handlers::RpcMux() const {
  std::lock_guard lock(mu_);
  return rpc_mux_;
}

// Copies share one latch, so closing a returned copy closes the member too. UIModeEnd swaps in a
// new signal once this one is closed, so a copy kept from an earlier UIMode stays closed and says
// nothing about the next one.
base::Signal Handlers::PagesMounted() const {
  std::lock_guard lock(mu_);
  return pages_mounted_;
}

// An index out of range throws. No lock is taken, because these signals are closed here but not
// replaced.
base::Signal Handlers::ViewerListening(int index) const { return viewer_listening_.at(index); }

base::Signal Handlers::ReplRunning() const {
  std::lock_guard lock(mu_);
  return repl_running_;
}

base::Signal Handlers::ReplStopped() const {
  std::lock_guard lock(mu_);
  return repl_stopped_;
}

// ---- UIMode ----

void Handlers::UIModeState(Event* e) {
  std::shared_ptr<mm::Machine> mach = A->Mach();
  const shared::Config& cfg = *A->ConfigBase();
  base::Context ctx = mach->NewStateCtx(vantic::states::AgentBaseStates.UIMode);
  std::shared_ptr<Handlers> self = shared_from_this();
  // The forked tasks below run on after this handler returns, so they use the exported event and
  // not e.
  std::shared_ptr<Event> source = e->Export();

  // The log page: this program's log in a pseudo-terminal, mirrored into a
  // page; killed when UIMode ends.
  if (std::string addr = cfg.Web.LogAddr(); !addr.empty()) {
    grille::term_quoma::Command cmd;
    cmd.argv.push_back(ProgramPath());
    for (std::string& arg : LogPageArgs(cfg)) cmd.argv.push_back(std::move(arg));
    grille::term_quoma::CmdOpts opts;
    opts.Title = "log / " + cfg.Agent.Label;
    opts.Addr = addr;
    // A weak reference keeps the log callback from holding the machine alive.
    std::weak_ptr<mm::Machine> weak = mach;
    opts.Printf = [weak](std::string_view line) {
      if (std::shared_ptr<mm::Machine> m = weak.lock()) {
        m->Log("%s", mm::MakeLogValues(std::string(line)));
      }
    };
    AgentBaseAPI* agent = A;
    opts.Serving = [agent](std::string_view url) {
      agent->Logs().Console(base::Sprintf("Log page: %s", url));
      // The sidebar links the page only at this address: its path holds
      // the page's secret.
      SetStoreText(agent->Store(), kStoreLogPageURL, std::string(url));
    };
    mach->Fork(ctx, e, [self, ctx, source, cmd, opts] {
      base::Error err = grille::term_quoma::RunCmd(ctx, cmd, opts);
      // The page is gone once RunCmd returns, whatever the reason, so the stored link is cleared
      // before the error is looked at.
      SetStoreText(self->A->Store(), kStoreLogPageURL, "");
      // An error that arrives after UIMode has ended comes from the shutdown itself and is not
      // reported.
      if (!ctx.Err()) self->AddErrPTY(source.get(), *self->A->Mach(), err);
    });
  }

  // Without a web address there is neither an HTTP server nor a mux. The log page above has its
  // own address and is already under way.
  if (cfg.Web.Addr.empty()) return;
  // Runs alongside the rest of this handler, so the mux may be started before or after the HTTP
  // server is ready.
  mach->Fork(ctx, e, [self, source] {
    base::Error err = self->StartHTTP(source.get());
    self->AddErr(source.get(), *self->A->Mach(), err);
  });

  // The agent's mRPC mux on the web port + 1.
  std::string agent_addr = cfg.Web.AddrAgent();
  if (agent_addr.empty()) return;
  morvex::rpc::MuxOpts opts;
  opts.parent = mach;
  opts.new_server_fn =
      [](morvex::rpc::Mux& mux, const std::string& number,
         std::unique_ptr<base::Conn>&) -> base::Result<std::shared_ptr<morvex::rpc::Server>> {
    // The mux hands the connection over and starts the server itself.
    std::shared_ptr<morvex::rpc::Server> server = TRY(mux.NewDefaultServer(number));
    server->SetPushInterval(kMuxPushInterval);
    return server;
  };
  base::Result<std::shared_ptr<morvex::rpc::Mux>> mux =
      morvex::rpc::Mux::New(ctx, agent_addr, "server-" + mach->Id(), mach, &opts);
  if (!mux.ok()) {
    AddErr(e, *mach, mux.error());
    return;
  }
  // Both bindings are made before the mux starts, so the agent's machine sees its first state
  // changes. If either fails, the mux is neither stored nor started.
  if (base::Result<std::string> bound = morvex::states::pipes::Bind(
          (*mux)->mach, mach, "Ready", vantic::states::AgentBaseStates.WebRPCReady);
      !bound.ok()) {
    AddErr(e, *mach, bound.error());
    return;
  }
  if (base::Result<std::string> bound = morvex::rpc::BindMux(
          (*mux)->mach, mach, vantic::states::AgentBaseStates.WebConnected, "");
      !bound.ok()) {
    AddErr(e, *mach, bound.error());
    return;
  }
  {
    std::lock_guard lock(mu_);
    // Stored before Start, so that NewMuxServer finds the mux as soon as it runs.
    rpc_mux_ = *mux;
  }
  (*mux)->Start(e);
}

// Starts the server first and announces WebHTTPReady, then mounts pages and files, and closes
// PagesMounted last. An empty listen address is not an error. If the pages fail, the error is
// returned but the server keeps running.
base::Error Handlers::StartHTTP(Event* e) {
  std::shared_ptr<mm::Machine> mach = A->Mach();
  const shared::Config& cfg = *A->ConfigBase();
  std::string listen = cfg.Web.AddrListen();
  if (listen.empty()) return base::Error();
  base::Context ctx = mach->NewStateCtx(vantic::states::AgentBaseStates.UIMode);
  std::vector<std::string> hosts = AllowedHosts();

  // The web server outlives UIMode: it lives with the agent's machine.
  WebServerOpts opts{.addr = listen, .hosts = hosts, .name = mach->Id(), .parent = mach};
  opts.tunnel_matchers = ExtraTunnelMatchers;
  opts.dial_matchers = ExtraDialMatchers;
  if (cfg.Debug.REPL) opts.repl_addr_dir = cfg.Agent.Dir + "/repl";
  // The server gets the machine's context, while the pages further down get the UIMode one. This
  // is what lets the two end at different times.
  base::Result<std::shared_ptr<WebServer>> started = WebServer::Start(mach->Context(), opts);
  if (!started.ok()) return started.error();
  std::shared_ptr<WebServer> server = *started;
  // The dispose callback only watches the server. The owning reference is the one placed in
  // relay_.
  std::weak_ptr<WebServer> weak_server = server;
  mach->OnDispose([weak_server](const std::string&, const base::Context&) {
    if (std::shared_ptr<WebServer> s = weak_server.lock()) s->Close();
  });
  // This state means the server is up, not that the pages are there. Code that needs the pages
  // waits for PagesMounted.
  mach->EvAdd1(e, vantic::states::AgentBaseStates.WebHTTPReady);
  {
    std::lock_guard lock(mu_);
    relay_ = server;
  }
  Relay.store(server);

  // The pages.
  std::shared_ptr<browser::Model> model = browser::ModelOf(A->AgentImpl());
  std::function<void()> dispose;
  // A Pages hook replaces the built-in pages completely, and must return the function that
  // detaches what it mounted.
  if (Pages) {
    dispose = TRY(Pages(ctx, model, server->HttpMux()));
  } else {
    auto pages = TRY(browser::NewPages(ctx, model, "", "", {}, hosts));
    pages->Mount(server->HttpMux());
    // The closure owns the pages, so they live exactly as long as some copy of the disposer does.
    dispose = [pages] { pages->Dispose(); };
  }
  // Pages mounted after UIMode ended (its end ran already) go at once:
  // nothing else would detach them.
  bool ended = false;
  {
    std::lock_guard lock(mu_);
    // The check and the store share one hold of the lock under which UIModeEnd collects the
    // disposer. Otherwise UIMode could end between them, and the pages would stay mounted. The
    // move happens only when UIMode is still on, so the local disposer is still callable in the
    // branch below.
    ended = static_cast<bool>(ctx.Err());
    if (!ended) dispose_pages_ = std::move(dispose);
  }
  if (ended) {
    dispose();
    // A transition running now may reach the components yet.
    KeepThroughTransition(mach, std::make_shared<std::function<void()>>(std::move(dispose)));
    return base::Error();
  }

  // The web files.
  if (std::shared_ptr<const base::http::FileTree> files = A->Store().Web) {
    // The files may sit in a "web" folder or at the root of the tree. In the first case a request
    // for /web/app.css is stripped to /app.css and served from web/app.css.
    std::shared_ptr<const base::http::FileTree> web = files->Sub("web");
    if (!web) web = files;
    server->HttpMux().Handle("GET /web/",
                             base::http::StripPrefix("/web", base::http::ServeFiles(web)));
  }
  // Closed only after every route is in place. The early return above leaves it open, as those
  // pages are already gone.
  PagesMounted().Close();
  A->Logs().Log("web UI listening", "addr", listen, "dash", "http://" + cfg.Web.Addr, "agent",
                "http://" + cfg.Web.Addr + "/agent");
  return base::Error();
}

void Handlers::UIModeEnd(Event*) {
  std::function<void()> dispose;
  std::shared_ptr<morvex::rpc::Mux> mux;
  {
    // Everything is taken out under the lock but run after it is released, so that disposing pages
    // or stopping the mux cannot block on mu_.
    std::lock_guard lock(mu_);
    dispose = std::move(dispose_pages_);
    // A moved-from std::function has an unspecified value, so it is cleared explicitly. Otherwise
    // a later end could run the same disposer again.
    dispose_pages_ = nullptr;
    mux = std::move(rpc_mux_);
    rpc_mux_ = nullptr;
    // Only a closed signal is replaced. Waiters on one that is still open keep it, and are
    // released when the next UIMode mounts its pages.
    if (pages_mounted_.IsClosed()) pages_mounted_ = base::Signal();
  }
  if (dispose) dispose();
  if (mux) mux->Stop(nullptr, true);
  // The pages' components are bound on this machine until the dispose
  // above, and this transition's AnyState may reach them yet: they go
  // once it is over.
  if (dispose) KeepThroughTransition(A->Mach(), std::make_shared<std::function<void()>>(dispose));
}

// Delays the release of keep by queuing an empty job on the machine and dropping the reference
// once that job has had its turn. The waiting is done in a separate task, since a handler that
// waited here would be waiting for its own transition to finish. With no machine there is nothing
// to wait for and it returns at once.
void KeepThroughTransition(const std::shared_ptr<morvex::machine::Machine>& mach,
                           std::shared_ptr<const void> keep) {
  if (!mach) return;
  base::Go("keep-through-transition", [mach, keep]() mutable {
    // Runs between two transitions; a disposed machine runs no handlers.
    (void)mach->Eval("web.release", [] {});
    keep.reset();
  });
}

// Takes ownership of the connection. If no mux is stored, the caller gets ErrMuxNotReady and the
// connection is destroyed on return.
base::Result<std::shared_ptr<morvex::rpc::Server>> Handlers::NewMuxServer(
    const base::Context&, const std::string& id, std::unique_ptr<base::Conn> conn) {
  std::shared_ptr<morvex::rpc::Mux> mux = RpcMux();
  if (!mux) return ErrMuxNotReady;
  return mux->NewServer(nullptr, id, std::move(conn));
}

// ---- the viewers ----

void Handlers::StartViewer(Event* e, std::string_view state, int index) {
  std::shared_ptr<mm::Machine> mach = A->Mach();
  const shared::Config& cfg = *A->ConfigBase();
  // A port of -1 turns off all three viewers.
  if (cfg.Web.DBPort == -1) return;
  std::vector<std::string> addrs = cfg.Web.DBAddrsListen();
  // The index picks the address, the database and the signal alike: 0 is the base database, 1 the
  // agent's own, 2 the history. The size test protects the lookup for all three.
  if (addrs.size() < 3 || addrs[index].empty()) return;
  tabrook::DbAccess access;
  if (index == 0) {
    access = BaseDbAccess(A);
  } else {
    base::SqlDb* db =
        index == 1 ? (A->AgentImpl() ? A->AgentImpl()->DBAgent() : nullptr) : A->DBHistory();
    // An agent without a database of its own, or a history kept in memory,
    // has nothing to view: no viewer, and nothing to report.
    if (db == nullptr) {
      mach->Log("no database to view on %s", mm::MakeLogValues(addrs[index]));
      return;
    }
    access = HandleAccess(db);
  }
  tabrook::ViewerOpts opts{.Hosts = AllowedHosts()};
  base::Context state_ctx = mach->NewStateCtx(state);
  // The viewer serves until the agent's machine goes, not only while its
  // state is active (the state only starts it).
  base::Context life = mach->Context();
  std::shared_ptr<Handlers> self = shared_from_this();
  std::shared_ptr<Event> source = e->Export();
  std::string addr = addrs[index];
  // Forked under the state's context, but the task then waits on the machine's context, so leaving
  // the state does not close a running viewer.
  mach->Fork(state_ctx, e, [self, source, life, addr, access, opts, index] {
    base::Result<std::unique_ptr<tabrook::Viewer>> viewer =
        tabrook::Viewer::Start(addr, access, opts);
    if (!viewer.ok()) {
      self->AddErr(source.get(), *self->A->Mach(), viewer.error());
      return;
    }
    // Closed only after a successful start, so a waiter is not released by a viewer that failed.
    self->viewer_listening_[index].Close();
    // Parks the task for the life of the machine. The task owns the viewer, so returning earlier
    // would destroy it.
    base::WaitAny(life, base::kNoDeadline, {});
    (*viewer)->Close();
  });
}

void Handlers::BaseDBReadyState(Event* e) {
  StartViewer(e, vantic::states::AgentBaseStates.BaseDBReady, 0);
}
void Handlers::DBReadyState(Event* e) {
  StartViewer(e, vantic::states::AgentBaseStates.DBReady, 1);
}
void Handlers::HistoryDBReadyState(Event* e) {
  StartViewer(e, vantic::states::AgentBaseStates.HistoryDBReady, 2);
}

// ---- the web REPL ----

void Handlers::REPLState(Event* e) {
  std::shared_ptr<mm::Machine> mach = A->Mach();
  const shared::Config& cfg = *A->ConfigBase();
  // Zero or a negative port means no web REPL.
  if (cfg.Debug.REPLWeb <= 0) return;
  base::Context ctx = mach->NewStateCtx(vantic::states::AgentBaseStates.REPL);
  std::shared_ptr<Handlers> self = shared_from_this();
  std::shared_ptr<Event> source = e->Export();
  std::string addr = base::Sprintf("127.0.0.1:%d", cfg.Debug.REPLWeb);
  std::vector<std::string> argv{ProgramPath()};
  for (std::string& arg : ReplArgs(cfg)) argv.push_back(std::move(arg));
  base::Signal running, stopped;
  {
    std::lock_guard lock(mu_);
    // A closed signal belongs to an earlier run, so this run gets a new one. The task below works
    // on its own copies, so it does not touch signals that a later run puts in the members.
    if (repl_running_.IsClosed()) repl_running_ = base::Signal();
    if (repl_stopped_.IsClosed()) repl_stopped_ = base::Signal();
    running = repl_running_;
    stopped = repl_stopped_;
  }
  mach->Fork(ctx, e, [self, ctx, source, addr, argv, running, stopped] {
    std::shared_ptr<mm::Machine> mach = self->A->Mach();
    mach->Log("web repl: http://%s/", mm::MakeLogValues(addr));
    // The program, with this process's environment and no standard streams.
    base::Result<std::shared_ptr<base::Process>> started = base::Process::Start(argv);
    if (!started.ok()) {
      if (!ctx.Err()) self->AddErrPTY(source.get(), *mach, started.error());
      // When the program cannot start, running stays open but stopped is closed, so whoever waits
      // for the end is not left hanging.
      stopped.Close();
      return;
    }
    std::shared_ptr<base::Process> process = *started;
    running.Close();
    // Wakes on whichever comes first, the end of the state or the exit of the program. The test
    // below tells which one it was.
    base::WaitAny(base::Background(), base::kNoDeadline, {ctx.Done(), process->Exited()});
    if (!process->Exited().IsClosed()) {
      // REPL ended: interrupt, then kill after the grace.
      process->Signal(SIGINT);
      // Returns early if the program exits within the grace period.
      base::WaitAny(base::Background(), std::chrono::steady_clock::now() + kReplGrace,
                    {process->Exited()});
      process->Signal(SIGKILL);
      process->Exited().Wait();
    } else if (!ctx.Err() && process->ExitStatus() != 0) {
      // Reached only when the program quit by itself with a non-zero status while REPL was still
      // active. A status of 0 ends the run silently.
      self->AddErrPTY(source.get(), *mach,
                      base::Errorf("web repl %s: exit status %d", argv[0], process->ExitStatus()));
    }
    // Closed last, after the exit has been seen and any error reported, so a waiter knows that the
    // child is gone.
    stopped.Close();
  });
}

}  // namespace vantic::web
