// The agent's terminal UIs: the SSH server with one UI per session that
// asks for a pseudo-terminal, and one UI mirrored into a browser page.
#include <filesystem>

#include "base/format/format.h"
#include "base/http/server.h"
#include "base/ssh/server.h"
#include "base/ssh/session.h"
#include "base/task/task.h"
#include "bot/agent.h"
#include "bot/states/rimo_states.h"
#include "grille/term-quoma/screen.h"
#include "morvex/pkg/helpers/disposal.h"
#include "vantic/ui/chat.h"
#include "vantic/ui/clock.h"
#include "vantic/ui/session_screen.h"
#include "vantic/ui/stories.h"
#include "vantic/ui/tui.h"

namespace bot {
namespace ui_handlers_detail {

namespace mm = morvex::machine;
namespace ui = vantic::ui;

// The web terminal: its page's refresh interval and push debounce.
constexpr std::chrono::milliseconds kWebTUIRefresh{100};
constexpr std::chrono::milliseconds kWebTUIDebounce{100};
// Reading a request's header block on the web terminal's server.
constexpr std::chrono::seconds kWebTUIHeaderTimeout{5};
// The client address of the web terminal's UI.
constexpr std::string_view kWebTUIClient = "quoma";

// The port of a configured TUI port, or none when it is not one.
std::optional<uint16_t> PortOf(int port) {
  if (port < 0 || port > 65535) return std::nullopt;
  return static_cast<uint16_t>(port);
}

}  // namespace ui_handlers_detail

using namespace ui_handlers_detail;

std::vector<std::shared_ptr<vantic::ui::TUIAgent>> Agent::TUIs() {
  std::lock_guard lock(ui_mu_);
  return tuis_;
}

std::string Agent::SshAddr() {
  std::lock_guard lock(ui_mu_);
  return srv_ui_ ? srv_ui_->Addr() : "";
}

std::string Agent::WebTUIAddr() {
  std::lock_guard lock(ui_mu_);
  return web_tui_addr_;
}

std::string Agent::SshHostKeyPath() const {
  return (std::filesystem::path(cfg_->Agent.Dir) / "ssh_host_ed25519_key").string();
}

void Agent::Stop(const base::Context& ctx) {
  AgentLLM::Stop(ctx);
  std::vector<base::Signal> closing;
  {
    std::lock_guard lock(ui_mu_);
    closing = ssh_done_;
  }
  for (const base::Signal& done : closing) base::WaitAny(ctx, base::kNoDeadline, {done});
}

// ---- UIMode ----

bool Agent::UIModeEnter(Event*) { return cfg_->TUI.PortSSH != -1 || cfg_->TUI.PortWeb > 0; }

void Agent::UIModeState(Event* e) {
  std::shared_ptr<mm::Machine> mach = Mach();
  base::Context ctx = mach->NewStateCtx(states::RimoStates.UIMode);
  std::shared_ptr<Agent> self = SelfAgent();
  std::shared_ptr<Event> source = e->Export();

  // The SSH server, for as long as UIMode lasts.
  if (cfg_->TUI.PortSSH != -1) {
    std::string addr =
        vantic::shared::JoinHostPort(cfg_->TUI.Host, std::to_string(cfg_->TUI.PortSSH));
    base::ssh::ServerOptions opts;
    opts.host = cfg_->TUI.Host;
    opts.host_key_path = SshHostKeyPath();
    std::optional<uint16_t> port = PortOf(cfg_->TUI.PortSSH);
    mach->Fork(ctx, e, [self, ctx, source, addr, opts, port]() mutable {
      self->Log("SSH UI listening", "addr", addr);
      if (!port) {
        (void)self->Mach()->EvAddErrState(source.get(), states::RimoStates.ErrUI,
                                          base::Errorf("SSH UI port %s is not a port", addr));
        return;
      }
      opts.port = *port;
      std::weak_ptr<Agent> weak = self;
      base::Result<std::unique_ptr<base::ssh::Server>> started = base::ssh::Server::Start(
          [weak, ctx, source](std::shared_ptr<base::ssh::Session> session) {
            if (std::shared_ptr<Agent> agent = weak.lock()) {
              agent->ServeSshSession(ctx, source, session);
            }
          },
          opts);
      if (!started.ok()) {
        (void)self->Mach()->EvAddErrState(source.get(), states::RimoStates.ErrUI, started.error());
        return;
      }
      std::shared_ptr<base::ssh::Server> server = std::move(*started);
      {
        std::lock_guard lock(self->ui_mu_);
        std::erase_if(self->ssh_done_, [](const base::Signal& done) { return done.IsClosed(); });
        self->ssh_done_.push_back(server->Done());
      }
      vantic::shared::ASSHReady ready;
      ready.SSHServer = server;
      self->Mach()->EvAdd1(source.get(), states::RimoStates.SSHReady, mm::Pass(ready));
      // Closed here as well as by UIModeEnd: SSHReady may never have
      // been accepted.
      base::WaitAny(ctx, base::kNoDeadline, {server->Done()});
      server->Close();
    });
  }

  // The web terminal, made on a task: making a screen, a UI and a server
  // takes longer than a handler may (the machine cancels a transition whose
  // handler overruns).
  if (cfg_->TUI.PortWeb > 0) {
    mach->Fork(ctx, e, [self, ctx, source] {
      if (base::Error err = self->StartWebTUI(ctx, source.get())) {
        (void)self->Mach()->EvAddErrState(source.get(), states::RimoStates.ErrUI, err);
      }
    });
  }
}

void Agent::UIModeEnd(Event*) {
  std::vector<std::shared_ptr<vantic::ui::TUIAgent>> uis;
  std::shared_ptr<base::ssh::Server> server;
  {
    std::lock_guard lock(ui_mu_);
    uis.swap(tuis_);
    server = std::move(srv_ui_);
    srv_ui_ = nullptr;
    web_tui_addr_.clear();
  }
  for (const std::shared_ptr<vantic::ui::TUIAgent>& tui : uis) (void)tui->Stop();
  // Closing waits for every session's handler: never on the handler thread.
  if (server) base::Go("ssh-close", [server] { server->Close(); });
}

void Agent::SSHReadyState(Event* e) {
  auto [args, ok] = mm::ParseArgsCheck<vantic::shared::ASSHReady>(e->args);
  if (!ok || !args->SSHServer) return;
  std::lock_guard lock(ui_mu_);
  srv_ui_ = std::static_pointer_cast<base::ssh::Server>(args->SSHServer);
}

// ---- one SSH session ----

void Agent::ServeSshSession(const base::Context& ctx, const std::shared_ptr<Event>& source,
                            const std::shared_ptr<base::ssh::Session>& session) {
  base::Signal done;
  vantic::shared::ASSHConn conn;
  conn.SSHSess = session;
  conn.Done = done;
  if (Mach()->EvAdd1(source.get(), states::RimoStates.SSHConn, mm::Pass(conn)) ==
      mm::Result::kCanceled)
    return;
  // The session ends when this returns.
  base::WaitAny(ctx, base::kNoDeadline, {done});
}

void Agent::SSHConnState(Event* e) {
  auto [args, ok] = mm::ParseArgsCheck<vantic::shared::ASSHConn>(e->args);
  if (!ok || !args->SSHSess) return;
  auto session = std::static_pointer_cast<base::ssh::Session>(args->SSHSess);
  base::Signal done = args->Done;
  // Everything on a task of UIMode: the screen's start writes to the
  // client and the UI makes a machine, longer than a handler may take.
  std::shared_ptr<Agent> self = SelfAgent();
  std::shared_ptr<Event> source = e->Export();
  Mach()->Fork(Mach()->NewStateCtx(states::RimoStates.UIMode), e,
               [self, session, done, source] { self->AttachSession(session, done, source); });
}

void Agent::AttachSession(const std::shared_ptr<base::ssh::Session>& session, base::Signal done,
                          const std::shared_ptr<Event>& source) {
  std::shared_ptr<mm::Machine> mach = Mach();
  // What a client asked for is its own business: it is told, and its
  // session ends, so no client can hold a connection it cannot use.
  auto refuse = [&](const std::string& text) {
    (void)session->WriteStderr(text + "\n");
    session->Exit(1);
    (void)session->Close();
    done.Close();
  };

  // 1. The screen of the session: no pty, an unknown terminal type or a
  // window out of range come from the client.
  base::Result<std::shared_ptr<grille::screen::TermScreen>> screen =
      vantic::ui::NewSessionScreen(session);
  if (!screen.ok()) {
    bool no_pty = base::Is(screen.error(), base::ssh::ErrNoPty);
    std::string text =
        no_pty ? screen.error().Message() : "unable to create screen: " + screen.error().Message();
    LogWarn("SSH session refused", screen.error(), "addr", session->RemoteAddr());
    refuse(text);
    return;
  }
  // 2. The new client is not ready yet.
  mach->Remove1(states::RimoStates.UIReady);
  // 3. A screen that does not start is reported to its client only.
  if (base::Error err = (*screen)->Init()) {
    refuse("unable to init screen: " + err.Message());
    return;
  }
  // 4. The UI.
  base::Result<std::shared_ptr<vantic::ui::TUIAgent>> made = NewTUI(*screen, session->RemoteAddr());
  if (!made.ok()) {
    (*screen)->Fini();
    refuse("unable to start the terminal UI");
    (void)mach->EvAddErrState(source.get(), states::RimoStates.ErrUI, made.error());
    return;
  }
  std::shared_ptr<vantic::ui::TUIAgent> tui = *made;
  {
    std::lock_guard lock(ui_mu_);
    tuis_.push_back(tui);
  }
  tui->Redraw();
  // 5. Runs until the client leaves, Ctrl-C or UIMode's end.
  RunSessionUI(tui, session, source);
  done.Close();
}

void Agent::RunSessionUI(const std::shared_ptr<vantic::ui::TUIAgent>& tui,
                         const std::shared_ptr<base::ssh::Session>& session,
                         const std::shared_ptr<Event>& source) {
  (void)tui->Start([session] { return session->Close(); });
  // The UI goes with its session; it is kept until its panes stopped
  // reacting to the agent.
  if (tui->MachTUI) morvex::helpers::DisposeEv(*tui->MachTUI, source.get());
  base::WaitAny(Mach()->Context(), base::kNoDeadline, {tui->ReleasedSignal()});
  // A disconnect of every UI forgot it already: nothing to tell.
  {
    std::lock_guard lock(ui_mu_);
    if (std::find(tuis_.begin(), tuis_.end(), tui) == tuis_.end()) return;
  }
  vantic::shared::ASSHDisconn disconn;
  disconn.Id = tui->Id;
  Mach()->EvAdd1(source.get(), states::RimoStates.SSHDisconn, mm::Pass(disconn));
}

void Agent::SSHDisconnState(Event* e) {
  auto [args, ok] = mm::ParseArgsCheck<vantic::shared::ASSHDisconn>(e->args);
  std::string id = ok ? args->Id : "";
  std::string addr = ok ? args->Addr : "";
  std::vector<std::shared_ptr<vantic::ui::TUIAgent>> removed;
  {
    std::lock_guard lock(ui_mu_);
    auto gone = [&](const std::shared_ptr<vantic::ui::TUIAgent>& tui) {
      if (id.empty()) return true;
      return tui->Id == id || (!addr.empty() && tui->ClientAddr == addr);
    };
    for (auto it = tuis_.begin(); it != tuis_.end();) {
      if (gone(*it)) {
        removed.push_back(*it);
        it = tuis_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Without an id every UI goes; with one, the UI has ended already.
  if (id.empty()) {
    for (const std::shared_ptr<vantic::ui::TUIAgent>& tui : removed) {
      if (tui->MachTUI) morvex::helpers::DisposeEv(*tui->MachTUI, e);
    }
  }
  if (removed.empty()) {
    (void)Mach()->EvAddErrState(e, states::RimoStates.Exception, base::Errorf("undisposed TUI"));
  }
}

bool Agent::UIReadyEnter(Event*) {
  std::lock_guard lock(ui_mu_);
  for (const std::shared_ptr<vantic::ui::TUIAgent>& tui : tuis_) {
    if (!tui->MachTUI || !tui->MachTUI->Is1("Ready")) return false;
  }
  return true;
}

// ---- building UIs ----

base::Result<std::shared_ptr<vantic::ui::TUIAgent>> Agent::NewTUI(
    std::shared_ptr<grille::screen::Screen> screen, const std::string& client_addr) {
  vantic::shared::Config* cfg = cfg_.get();
  std::shared_ptr<ui::TUIAgent> tui = ui::TUIAgent::NewTui(Mach(), Logger(), cfg, client_addr);
  auto stories = ui::Stories::NewStories(tui.get(), Actions(), Stories(), cfg);
  // The pane copies the agent's messages as it joins their feed (Init).
  auto chat = ui::Chat::NewChat(tui.get());
  std::vector<std::vector<int>> clock_diff;
  {
    std::lock_guard lock(Store().mu);
    clock_diff = Store().ClockDiff;
  }
  auto clock = ui::Clock::NewClock(tui.get(), std::move(clock_diff));
  if (base::Error err = tui->Init(std::move(screen), NextUIName(), stories, clock, chat)) {
    return err;
  }
  return tui;
}

base::Error Agent::StartWebTUI(const base::Context& ctx, Event* e) {
  namespace tq = grille::term_quoma;
  // 1. The mirrored screen.
  tq::ScreenOpts opts;
  opts.Title = cfg_->Agent.Label;
  opts.RefreshInterval = kWebTUIRefresh;
  opts.Opts.Debounce = kWebTUIDebounce;
  std::shared_ptr<tq::Screen> screen = TRY(tq::NewScreen(ctx, opts));
  // 2. Its UI.
  base::Result<std::shared_ptr<vantic::ui::TUIAgent>> made =
      NewTUI(screen, std::string(kWebTUIClient));
  if (!made.ok()) {
    screen->Fini();
    return made.error();
  }
  std::shared_ptr<vantic::ui::TUIAgent> tui = *made;
  // 3. The page's server; the page checks Host and Origin itself.
  base::http::ServerOptions server_opts;
  server_opts.host = cfg_->TUI.Host;
  server_opts.port = static_cast<uint16_t>(*PortOf(cfg_->TUI.PortWeb));
  server_opts.header_timeout = kWebTUIHeaderTimeout;
  base::Result<base::http::Server> listening =
      base::http::Server::Start(screen->Handler(), server_opts);
  if (!listening.ok()) {
    // Never started: its machine and panes go at once.
    if (tui->MachTUI) morvex::helpers::DisposeEv(*tui->MachTUI, e);
    screen->Fini();
    return base::Errorf(
        "web TUI on %s: %w",
        vantic::shared::JoinHostPort(cfg_->TUI.Host, std::to_string(cfg_->TUI.PortWeb)),
        listening.error());
  }
  auto server = std::make_shared<base::http::Server>(std::move(*listening));
  std::string addr = vantic::shared::JoinHostPort(cfg_->TUI.Host, std::to_string(server->Port()));
  {
    std::lock_guard lock(ui_mu_);
    tuis_.push_back(tui);
    web_tui_addr_ = addr;
  }
  Log("web TUI listening", "addr", addr);
  tui->Redraw();
  // 4. The UI runs until UIMode ends; its end closes the page.
  auto dispose = [server, screen] {
    // Closing waits for the page's connections: on a task of its own.
    base::Go("web-tui-close", [server, screen] {
      server->Close();
      screen->Fini();
    });
    return base::Error();
  };
  // UIMode's end disposes of its machine, which stops it. The UI is kept
  // until its panes stopped reacting to the agent, as a session's is: its
  // own machine may still be running its disposal on it.
  std::shared_ptr<mm::Machine> agent_mach = Mach();
  base::Go("web-tui", [tui, dispose, agent_mach] {
    (void)tui->Start(dispose);
    base::WaitAny(agent_mach->Context(), base::kNoDeadline, {tui->ReleasedSignal()});
  });
  return base::Error();
}

}  // namespace bot
