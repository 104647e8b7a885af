/*
 * Runs terminal UIs for one shared agent, either for SSH sessions or on screens handed in by the
 * caller. Both routes build the UI in NewTui and then enter Run, which blocks its task until the
 * UI has ended and been released. The list of running UIs and the signal announcing its changes
 * are updated together under mu_. StopAll works from copies of that shared state, so the ending
 * tasks can still take the lock.
 */
#include "vantic/ui/testing/tui_host.h"

#include "base/format/format.h"
#include "base/task/task.h"
#include "vantic/states/agent_states.h"
#include "vantic/ui/chat.h"
#include "vantic/ui/clock.h"
#include "vantic/ui/session_screen.h"
#include "vantic/ui/stories.h"

namespace vantic::ui::testing {

TuiHost::TuiHost(std::shared_ptr<morvex::machine::Machine> agent, base::slog::Logger logger,
                 shared::Config* cfg)
    : agent_(std::move(agent)),
      logger_(std::move(logger)),
      cfg_(cfg),
      msgs_(std::make_shared<MsgList>()) {
  // The agent's messages, kept as the application keeps them, for new UIs.
  MUST(base::Result<void>(Chat::KeepMessages(agent_, msgs_)));
}

TuiHost::~TuiHost() { StopAll(); }

base::Result<uint16_t> TuiHost::StartSsh(const std::string& host_key_path) {
  base::ssh::ServerOptions opts;
  opts.host_key_path = host_key_path;
  server_ = TRY(base::ssh::Server::Start(
      [this](std::shared_ptr<base::ssh::Session> session) { HandleSession(session); }, opts));
  return server_->Port();
}

base::Result<std::shared_ptr<TUIAgent>> TuiHost::NewTui(grille::ScreenPtr screen,
                                                        const std::string& client_addr) {
  std::string name;
  PaneData data;
  {
    std::lock_guard lock(mu_);
    // The counter is raised before use, so the first UI is "ui1"; a number stays spent even when
    // Init fails, so names do not repeat within a host.
    name = "ui" + std::to_string(++next_ui_);
    data = pane_data_;
  }
  std::shared_ptr<TUIAgent> ui = TUIAgent::NewTui(agent_, logger_, cfg_, client_addr);
  auto stories = Stories::NewStories(ui.get(), data.actions, data.stories, cfg_);
  auto clock = Clock::NewClock(ui.get(), data.clock);
  auto chat = Chat::NewChat(ui.get());
  if (base::Error err = ui->Init(std::move(screen), name, stories, clock, chat)) {
    (void)agent_->AddErrState(vantic::states::AgentBaseStates.ErrUI, err);
    return err;
  }
  return ui;
}

void TuiHost::HandleSession(const std::shared_ptr<base::ssh::Session>& session) {
  base::Result<std::shared_ptr<grille::screen::TermScreen>> screen = NewSessionScreen(session);
  if (!screen.ok()) {
    std::string text = base::Is(screen.error(), base::ssh::ErrNoPty)
                           ? screen.error().Message()
                           : "unable to create screen: " + screen.error().Message();
    (void)session->WriteStderr(text + "\n");
    session->Exit(1);
    return;
  }
  if (base::Error err = (*screen)->Init()) {
    (void)session->WriteStderr("unable to init screen: " + err.Message() + "\n");
    session->Exit(1);
    return;
  }
  base::Result<std::shared_ptr<TUIAgent>> ui = NewTui(*screen, session->RemoteAddr());
  // The screen is already initialised at this point and Run will not be reached, so it is finished
  // here.
  if (!ui.ok()) {
    (*screen)->Fini();
    return;
  }
  Run(*ui, [session] { return session->Close(); });
}

base::Result<std::shared_ptr<TUIAgent>> TuiHost::Attach(grille::ScreenPtr screen,
                                                        const std::string& client_addr) {
  std::shared_ptr<TUIAgent> ui = TRY(NewTui(std::move(screen), client_addr));
  base::Signal ended;
  {
    std::lock_guard lock(mu_);
    ended_.push_back(ended);
  }
  // Listed before the task starts, so the caller need not wait for the task to find it in UIs();
  // the same call in Run then changes nothing.
  Track(ui, true);
  base::Go("tui-host-attach", [this, ui, ended] {
    Run(ui, nullptr);
    ended.Close();
  });
  return ui;
}

void TuiHost::Run(const std::shared_ptr<TUIAgent>& ui, std::function<base::Error()> dispose) {
  Track(ui, true);
  ui->Redraw();
  (void)ui->Start(std::move(dispose));
  // The session ended: dispose of the UI, and keep it until its panes
  // stopped reacting to the agent.
  if (ui->MachTUI) ui->MachTUI->Add1("Disposing");
  ui->ReleasedSignal().Wait();
  Track(ui, false);
}

void TuiHost::Track(const std::shared_ptr<TUIAgent>& ui, bool add) {
  std::lock_guard lock(mu_);
  auto found = std::find(uis_.begin(), uis_.end(), ui);
  // Adding a listed UI or removing an absent one ends here, without waking those who wait on
  // Changed.
  if (add == (found != uis_.end())) return;
  if (add) {
    uis_.push_back(ui);
  } else {
    uis_.erase(found);
  }
  // Closing wakes the holders of the old signal, and later callers get the fresh one. Take
  // Changed() before reading UIs(), or a change between the two calls goes unnoticed.
  changed_.Close();
  changed_ = base::Signal();
}

void TuiHost::SetPaneData(PaneData data) {
  std::lock_guard lock(mu_);
  pane_data_ = std::move(data);
}

std::vector<std::shared_ptr<TUIAgent>> TuiHost::UIs() const {
  std::lock_guard lock(mu_);
  return uis_;
}

base::Signal TuiHost::Changed() const {
  std::lock_guard lock(mu_);
  return changed_;
}

void TuiHost::StopAll() {
  for (const std::shared_ptr<TUIAgent>& ui : UIs()) (void)ui->Stop();
  if (server_) server_->Close();
  std::vector<base::Signal> ended;
  {
    std::lock_guard lock(mu_);
    ended = ended_;
  }
  // Waits without mu_: each attached task takes it in Track before closing its signal, so holding
  // it here would deadlock.
  for (const base::Signal& signal : ended) signal.Wait();
}

}  // namespace vantic::ui::testing
