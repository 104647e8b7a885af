#include "vantic/ui/tui.h"

#include <filesystem>

#include "base/task/task.h"
#include "grille/flex.h"
#include "grille/primitive.h"
#include "grille/screen/event.h"
#include "morvex/pkg/helpers/state_names.h"
#include "morvex/pkg/rpc/repl.h"
#include "vantic/shared/services.h"
#include "vantic/states/agent_states.h"
#include "vantic/ui/chat.h"
#include "vantic/ui/clock.h"
#include "vantic/ui/states/tui_states.h"
#include "vantic/ui/stories.h"

namespace vantic::ui {
namespace tui_detail {

const auto& ss = vantic::states::AgentBaseStates;
const auto& ts = states::TUIStates;

// The application's own states that the UI waits on.
constexpr std::string_view kAppStart = "Start";

// Id length of a UI (RandId of 10 hex digits).
constexpr int kIdLength = 10;

// How long one try to release the bindings waits for the agent's queue.
constexpr std::chrono::milliseconds kReleaseRetry{50};

}  // namespace tui_detail

std::shared_ptr<TUIAgent> TUIAgent::NewTui(std::shared_ptr<mm::Machine> agent,
                                           base::slog::Logger logger, shared::Config* cfg,
                                           std::string client_addr) {
  return std::make_shared<TUIAgent>(Passkey{}, std::move(agent), std::move(logger), cfg,
                                    std::move(client_addr));
}

TUIAgent::TUIAgent(Passkey, std::shared_ptr<mm::Machine> agent, base::slog::Logger logger,
                   shared::Config* cfg, std::string client_addr)
    : ClientAddr(std::move(client_addr)),
      Id(morvex::helpers::RandId(tui_detail::kIdLength)),
      agent_(std::move(agent)),
      logger_(std::move(logger)),
      cfg_(cfg),
      // A toolkit that cannot make an application is broken: a programming error.
      app_(MUST(grille::Application::NewApplicationWithMach(nullptr))) {}

TUIAgent::~TUIAgent() {
  CloseUpdates();
  if (MachTUI) {
    // A UI dropped without its disposal: its handlers must not run on a
    // destroyed record.
    for (const std::string& id : MachTUI->Handlers()) (void)MachTUI->HandlersDetach(id);
    MachTUI->Dispose();
  }
  std::vector<std::string> bindings;
  {
    std::lock_guard lock(bindings_mu_);
    bindings.swap(bindings_);
  }
  for (const std::string& id : bindings) (void)agent_->HandlersDetach(id);
  app_->Stop();
}

base::Error TUIAgent::Init(grille::ScreenPtr screen, const std::string& ui_name,
                           std::shared_ptr<Stories> stories, std::shared_ptr<Clock> clock,
                           std::shared_ptr<Chat> chat) {
  using namespace tui_detail;
  // 1. The panes.
  stories_ = std::move(stories);
  clock_ = std::move(clock);
  chat_ = std::move(chat);
  // 2-5. The child machine, bound to the agent's UIMode.
  base::Context ctx = agent_->NewStateCtx(ss.UIMode);
  base::Result<std::shared_ptr<mm::Machine>> made =
      mm::Machine::NewCommon(ctx, "tui-" + agent_->Id() + "-" + ui_name, states::TUISchema,
                             ts.Names(), nullptr, mm::HandlerRecord(this), agent_);
  if (!made.ok()) return made.error();
  MachTUI = *made;
  MachTUI->SetGroups(&states::TUIGroups, &ts);
  shared::MachTelemetry(MachTUI);
  // 6. The REPL endpoint of the agent.
  if (cfg_->Debug.REPL) {
    morvex::rpc::ReplOpts opts;
    opts.addr_dir = (std::filesystem::path(cfg_->Agent.Dir) / "repl").string();
    if (base::Error err = morvex::rpc::MachRepl(agent_, "", &opts)) return err;
  }
  // 7. The panes bind on the agent; a failure releases what was bound.
  // Their widgets belong to no running application yet: building them here
  // cannot meet a draw, whatever other UIs run meanwhile.
  grille::internal::SerialisedScope building;
  for (auto init : {std::function<base::Error()>([this] { return stories_->Init(); }),
                    std::function<base::Error()>([this] { return clock_->Init(); }),
                    std::function<base::Error()>([this] { return chat_->Init(); })}) {
    if (base::Error err = init()) {
      ReleaseBindings();
      return err;
    }
  }
  // 8-9. The layout and the screen.
  InitComponents();
  StartUpdates();
  if (screen) {
    screen->EnableMouse();
    app_->SetScreen(std::move(screen));
  }
  return {};
}

void TUIAgent::InitComponents() {
  auto column = grille::NewFlex();
  column->SetDirection(grille::FlexVertical);
  column->AddItem(clock_->Layout(), 5, 1, false);
  column->AddItem(chat_->Layout(), 0, 1, true);
  layout_ = grille::NewGrid();
  layout_->SetBackgroundTransparent(false);
  // The chat's column takes the focus, so that typing reaches the prompt
  // without a click first.
  layout_->AddItem(column, 0, 0, 1, 1, 0, 0, true);
  layout_->AddItem(stories_->Layout(), 0, 1, 1, 1, 0, 0, false);
  app_->SetRoot(layout_, true);
  app_->EnableMouse(true);
  std::weak_ptr<TUIAgent> weak = weak_from_this();
  app_->SetInputCapture(
      [weak](const grille::screen::EventKey& key) -> std::optional<grille::screen::EventKey> {
        if (key.key != grille::screen::kKeyCtrlC) return key;
        // Off the application's path: stopping waits for nothing of it.
        if (std::shared_ptr<TUIAgent> self = weak.lock()) {
          base::Go("tui-ctrl-c", [self] { (void)self->Stop(); });
        }
        return std::nullopt;
      });
}

base::Error TUIAgent::Start(std::function<base::Error()> dispose) {
  using namespace tui_detail;
  {
    std::lock_guard lock(start_mu_);
    dispose_ = std::move(dispose);
    if (stopped_) return {};
    running_ = true;
  }
  MachTUI->Add({ts.Start, ts.Ready});
  base::Go("tui-ui-ready", [agent = agent_] { agent->Add1(ss.UIReady); });
  base::Error err = app_->Run();
  if (err && err.Message() != "EOF") (void)agent_->AddErrState(ss.ErrUI, err);
  return err;
}

base::Error TUIAgent::Stop() {
  CallDispose();
  StopApp();
  return {};
}

void TUIAgent::CallDispose() {
  std::function<base::Error()> dispose;
  {
    std::lock_guard lock(start_mu_);
    dispose = dispose_;
  }
  if (dispose) (void)dispose();  // its error is of no use here
}

void TUIAgent::StopApp() {
  bool was_running;
  {
    std::lock_guard lock(start_mu_);
    stopped_ = true;
    was_running = running_;
  }
  // Not started: Start sees `stopped_` and never runs the application.
  if (!was_running) return;
  // Started, but the loop may not have begun: stopping it before would let
  // it start afterwards, so wait for its start on a task.
  base::Signal started = app_->Mach->When1(tui_detail::kAppStart);
  if (started.IsClosed()) {
    app_->Stop();
    return;
  }
  base::Go("tui-stop", [self = shared_from_this(), started] {
    base::WaitAny(self->app_->Mach->Context(), base::kNoDeadline, {started});
    self->app_->Stop();
  });
}

void TUIAgent::Redraw() {
  if (!after_draw_installed_.exchange(true)) {
    app_->SetAfterDrawFunc([clock = clock_](grille::screen::Screen& screen) {
      if (clock) clock->Redraw(screen);
    });
  }
  QueueUpdate(nullptr, "redraw");
}

void TUIAgent::DisposingState(mm::Event* e) {
  DisposedHandlers::DisposingState(e);
  CallDispose();
  StopApp();
  ReleaseBindings();
}

void TUIAgent::AddBinding(std::string id) {
  std::lock_guard lock(bindings_mu_);
  bindings_.push_back(std::move(id));
}

void TUIAgent::ReleaseBindings() {
  if (releasing_.exchange(true)) return;
  std::shared_ptr<TUIAgent> self = weak_from_this().lock();
  if (!self) return;  // being destroyed: the destructor detaches them
  base::Go("tui-release", [self] {
    std::vector<std::string> bindings;
    {
      std::lock_guard lock(self->bindings_mu_);
      bindings.swap(self->bindings_);
    }
    auto detach = [&] {
      for (const std::string& id : bindings) (void)self->agent_->HandlersDetach(id);
    };
    // Between two of the agent's transitions no pane handler runs, so the
    // panes may go once this returns.
    while (!bindings.empty()) {
      if (self->agent_->Eval("tui.release", detach)) break;
      if (self->agent_->IsDisposed() || self->agent_->Context().Err()) {
        detach();  // a disposed machine runs no handlers
        break;
      }
      self->agent_->WhenDisposed().WaitFor(tui_detail::kReleaseRetry);
    }
    self->CloseUpdates();
    self->released_.Close();
  });
}

// ---- updates ----

void TUIAgent::QueueUpdate(std::function<void()> change, std::string key) {
  std::lock_guard lock(updates_mu_);
  if (updates_closed_) return;
  if (!key.empty()) {
    for (auto& [waiting_key, waiting] : updates_) {
      if (waiting_key == key) {
        waiting = std::move(change);
        return;
      }
    }
  }
  updates_.emplace_back(std::move(key), std::move(change));
  updates_cv_.notify_one();
}

void TUIAgent::StartUpdates() {
  std::lock_guard lock(updates_mu_);
  if (updates_thread_.joinable() || updates_closed_) return;
  updates_thread_ = std::thread([this] { UpdateLoop(); });
}

void TUIAgent::UpdateLoop() {
  while (true) {
    std::vector<std::pair<std::string, std::function<void()>>> batch;
    {
      std::unique_lock lock(updates_mu_);
      updates_cv_.wait(lock, [this] { return !updates_.empty() || updates_closed_; });
      if (updates_closed_) return;
      batch.swap(updates_);
    }
    // One batch at a time: the application's queue never fills up with
    // this UI's changes, and a stopped application holds at most one.
    base::Signal applied;
    app_->QueueUpdateDraw([batch = std::move(batch), applied] {
      for (const auto& [key, change] : batch) {
        if (change) change();
      }
      applied.Close();
    });
    base::WaitAny(base::Background(), base::kNoDeadline, {applied, updates_stop_});
  }
}

void TUIAgent::CloseUpdates() {
  {
    std::lock_guard lock(updates_mu_);
    updates_closed_ = true;
    updates_.clear();
  }
  updates_cv_.notify_all();
  updates_stop_.Close();
  if (updates_thread_.joinable() && updates_thread_.get_id() != std::this_thread::get_id()) {
    updates_thread_.join();
  }
}

}  // namespace vantic::ui
