#pragma once
// `TUIAgent`: one terminal user interface of the agent, one per terminal
// client (an SSH session, or the browser mirror). It owns a child machine
// (`MachTUI`, whose life is bound to the agent's UIMode), a terminal
// application drawing on the screen it is given, and three panes — chat,
// stories and the clock chart — whose handlers are bound on the agent's
// machine, so every open UI follows the agent's UI states on its own.
//
//   std::shared_ptr<TUIAgent> tui = TUIAgent::NewTui(agent_mach, logger, &cfg, "127.0.0.1:5000");
//   auto stories = Stories::NewStories(tui.get(), actions, story_infos, &cfg);
//   auto clock = Clock::NewClock(tui.get(), store_clock_diff);
//   auto chat = Chat::NewChat(tui.get());  // copies the kept messages (Chat::KeepMessages)
//   TRY(tui->Init(screen, "ssh1", stories, clock, chat));
//   tui->Redraw();
//   base::Go("tui", [tui, session] { (void)tui->Start([session] { return session->Close(); }); });
//
// Widgets change only on the application's serialised path: panes hand
// their changes to `QueueUpdate`, which gathers them into batches. At most
// one batch waits in the application's queue at a time (so a handler never
// waits for the application, and a stopped application holds at most one);
// changes that come meanwhile join it, and the batch is applied in order
// and drawn once. Once the UI is disposed its panes' bindings are released
// (ReleasedSignal), so nothing reaches a stopped application; the owner
// keeps the UI until then.
//
// Threads: the panes' handlers run on the agent machine's handler thread,
// DisposingState on MachTUI's, drawing on the application's path; Start
// blocks its caller's task for the life of the application. Lock order:
// the pending updates' mutex and start_mu_ are leaves; neither is held
// while calling the application or a machine.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/errors/error.h"
#include "base/signal/signal.h"
#include "base/slog/logger.h"
#include "grille/application.h"
#include "grille/grid.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/states/disposed_handlers.h"
#include "vantic/shared/config.h"

namespace vantic::ui {

class Chat;
class Clock;
class Stories;

namespace mm = ::morvex::machine;

class TUIAgent : public morvex::states::DisposedHandlers,
                 public std::enable_shared_from_this<TUIAgent> {
  struct Passkey {};

 public:
  // Stores the agent machine, the logger, the configuration (not owned; it
  // outlives the UI) and the client's address, and makes the application
  // and a new Id. Starts nothing.
  static std::shared_ptr<TUIAgent> NewTui(std::shared_ptr<mm::Machine> agent,
                                          base::slog::Logger logger, shared::Config* cfg,
                                          std::string client_addr);
  TUIAgent(Passkey, std::shared_ptr<mm::Machine> agent, base::slog::Logger logger,
           shared::Config* cfg, std::string client_addr);
  ~TUIAgent();
  TUIAgent(const TUIAgent&) = delete;
  TUIAgent& operator=(const TUIAgent&) = delete;

  // Creates MachTUI under the agent's UIMode, binds the panes (made by the
  // caller for this UI) and lays the screen out; `screen` may be none (the
  // application's own terminal). An error leaves the panes that were bound
  // to be released (ReleasedSignal).
  base::Error Init(grille::ScreenPtr screen, const std::string& ui_name,
                   std::shared_ptr<Stories> stories, std::shared_ptr<Clock> clock,
                   std::shared_ptr<Chat> chat);
  // The layout, the root, the mouse and Ctrl-C.
  void InitComponents();
  // Runs the application until it stops; `dispose` closes the client's
  // transport. An error other than "EOF" also becomes ErrUI on the agent.
  base::Error Start(std::function<base::Error()> dispose);
  // Closes the transport and stops the application.
  base::Error Stop();
  // Installs the after-draw hook (the clock chart, and the UIs waiting for
  // this one's message view) and asks for a full redraw without waiting.
  void Redraw();
  base::slog::Logger Logger() const { return logger_; }

  // ---- for the panes ----
  mm::Machine& Agent() const { return *agent_; }
  const std::shared_ptr<mm::Machine>& AgentPtr() const { return agent_; }
  grille::Application& App() const { return *app_; }
  // The colour the layout fills the screen with before the panes draw over
  // it (the application's path); the theme's before the layout is built.
  grille::screen::Color BackgroundColor() const;
  const shared::Config& Cfg() const { return *cfg_; }
  // Queues `change` for the application's update path, followed by a
  // redraw. A non-empty `key` replaces a waiting change of the same key
  // (changes of one key touch the same widgets; the newest wins). A change
  // that touches only `only` lets a batch of such changes redraw just their
  // primitives (once the whole screen was drawn); any other change in the
  // batch redraws the whole screen.
  void QueueUpdate(std::function<void()> change, std::string key = {},
                   grille::PrimitivePtr only = nullptr);
  // Whether a batch of changes waits for the application, not yet taken.
  bool UpdatesPending() const;
  const std::shared_ptr<Chat>& ChatPane() const { return chat_; }
  const std::shared_ptr<Stories>& StoriesPane() const { return stories_; }
  const std::shared_ptr<Clock>& ClockPane() const { return clock_; }
  // Panes register the binding they made; released once, on disposal.
  void AddBinding(std::string id);

  // Closed once every pane binding is released.
  base::Signal ReleasedSignal() const { return released_; }

  // ---- handlers of MachTUI ----
  void DisposingState(mm::Event* e);
  LARIMO_METHODS(TUIAgent, LARIMO_METHOD(DisposingState),
                 LARIMO_INHERIT(morvex::states::DisposedHandlers))

  std::shared_ptr<mm::Machine> MachTUI;
  const std::string ClientAddr;
  const std::string Id;

 private:
  struct PendingUpdates;
  void CloseUpdates();
  // Detaches every pane binding from the agent between its transitions,
  // on a task that keeps this UI alive meanwhile.
  void ReleaseBindings();
  void StopApp();
  void CallDispose();

  std::shared_ptr<mm::Machine> agent_;
  base::slog::Logger logger_;
  shared::Config* cfg_;  // not owned
  std::shared_ptr<grille::Application> app_;
  std::shared_ptr<grille::Grid> layout_;
  std::shared_ptr<Chat> chat_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<Stories> stories_;
  std::atomic<bool> after_draw_installed_{false};

  std::mutex start_mu_;
  std::function<base::Error()> dispose_;  // guarded by start_mu_
  bool stopped_ = false;                  // guarded by start_mu_
  bool running_ = false;                  // guarded by start_mu_

  // Pane changes waiting for the application; shared with the batch
  // queued there, which may outlive the UI.
  std::shared_ptr<PendingUpdates> updates_;

  std::mutex bindings_mu_;
  std::vector<std::string> bindings_;  // guarded by bindings_mu_
  std::atomic<bool> releasing_{false};
  base::Signal released_;
};

}  // namespace vantic::ui
