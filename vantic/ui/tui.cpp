#include "vantic/ui/tui.h"

#include <filesystem>

#include "base/task/task.h"
#include "grille/flex.h"
#include "grille/primitive.h"
#include "grille/screen/event.h"
#include "grille/theme.h"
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

// The application's own states that the UI waits on.
constexpr std::string_view kAppStart = "Start";

// Id length of a UI (RandId of 10 hex digits).
constexpr int kIdLength = 10;

// How long one try to release the bindings waits for the agent's queue.
constexpr std::chrono::milliseconds kReleaseRetry{50};

}  // namespace tui_detail

// The changes waiting for the application, and whether a batch of them is
// queued there. The batch's step holds this record, not the UI: a UI that
// goes meanwhile leaves the step nothing to do.
struct TUIAgent::PendingUpdates {
  struct Change {
    std::string key;
    std::function<void()> fn;
    grille::PrimitivePtr only;
  };

  std::mutex mu;                // a leaf
  std::vector<Change> waiting;  // guarded by mu
  bool scheduled = false;       // guarded by mu: a batch is queued in the application
  bool closed = false;          // guarded by mu
  // Guarded by mu: the whole screen was drawn by an earlier batch, so the
  // primitives' places are laid out.
  bool laid_out = false;
  // Guarded by mu: what the queued batch's step draws; none: everything.
  grille::PrimitivePtr scheduled_only;
  // The application's path only: the batch being applied (its storage is
  // kept for the next one).
  std::vector<Change> applying;

  // Adds a change. True when no batch was queued: the caller queues one,
  // drawing `*draw_only` (none: everything).
  bool Add(std::function<void()> fn, std::string key, grille::PrimitivePtr only,
           grille::PrimitivePtr* draw_only) {
    std::lock_guard lock(mu);
    if (closed) return false;
    bool replaced = false;
    if (!key.empty()) {
      for (Change& change : waiting) {
        if (change.key == key) {
          change.fn = std::move(fn);
          change.only = std::move(only);
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) waiting.push_back({std::move(key), std::move(fn), std::move(only)});
    if (scheduled) return false;
    scheduled = true;
    scheduled_only = laid_out ? waiting.front().only : nullptr;
    if (!scheduled_only) laid_out = true;
    *draw_only = scheduled_only;
    return true;
  }

  // On the application's path: applies the waiting changes in order. What
  // the queued draw does not cover is drawn in a step of its own.
  void Apply(grille::Application& app) {
    grille::PrimitivePtr drawn;
    {
      std::lock_guard lock(mu);
      applying.swap(waiting);
      scheduled = false;
      drawn = std::move(scheduled_only);
      if (closed) applying.clear();
    }
    bool whole = false;
    std::vector<grille::PrimitivePtr> more;
    for (Change& change : applying) {
      if (change.fn) change.fn();
      if (!drawn) continue;  // the whole screen is drawn anyway
      if (!change.only) {
        whole = true;
      } else if (change.only != drawn &&
                 std::find(more.begin(), more.end(), change.only) == more.end()) {
        more.push_back(change.only);
      }
    }
    applying.clear();
    if (whole) {
      app.Draw();
    } else if (!more.empty()) {
      app.Draw(std::move(more));
    }
  }
};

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
      app_(MUST(grille::Application::NewApplicationWithMach(nullptr))),
      updates_(std::make_shared<PendingUpdates>()) {}

TUIAgent::~TUIAgent() {
  CloseUpdates();
  if (MachTUI) {
    // A UI dropped without its disposal: its handlers must not run on a
    // destroyed record.
    for (const std::string& id : MachTUI->Handlers()) (void)MachTUI->HandlersDetach(id);
    MachTUI->Dispose();
  }
  if (chat_) chat_->LeaveMessages();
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
  base::Context ctx = agent_->NewStateCtx(vantic::states::AgentBaseStates.UIMode);
  base::Result<std::shared_ptr<mm::Machine>> made =
      mm::Machine::NewCommon(ctx, "tui-" + agent_->Id() + "-" + ui_name, states::TUISchema,
                             states::TUIStates.Names(), nullptr, mm::HandlerRecord(this), agent_);
  if (!made.ok()) return made.error();
  MachTUI = *made;
  MachTUI->SetGroups(&states::TUIGroups, &states::TUIStates);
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
  if (screen) {
    screen->EnableMouse();
    chat_->ShareFramesOn(*screen);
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
  // The message view takes its text only as it draws itself.
  app_->SetBeforeDrawFunc([chat = chat_](grille::screen::Screen&) {
    if (chat) chat->BeforeScreenDraw();
    return false;
  });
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
  MachTUI->Add({states::TUIStates.Start, states::TUIStates.Ready});
  base::Go("tui-ui-ready",
           [agent = agent_] { agent->Add1(vantic::states::AgentBaseStates.UIReady); });
  base::Error err = app_->Run();
  if (err && err.Message() != "EOF")
    (void)agent_->AddErrState(vantic::states::AgentBaseStates.ErrUI, err);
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

grille::screen::Color TUIAgent::BackgroundColor() const {
  return layout_ ? layout_->GetBackgroundColor() : grille::CurrentTheme.PrimitiveBackgroundColor;
}

void TUIAgent::Redraw() {
  if (!after_draw_installed_.exchange(true)) {
    app_->SetAfterDrawFunc([clock = clock_, chat = chat_](grille::screen::Screen& screen) {
      if (clock) clock->Redraw(screen);
      if (chat) chat->AfterScreenDraw();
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
    // At once: the feed calls the pane no more once this returns.
    if (self->chat_) self->chat_->LeaveMessages();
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

void TUIAgent::QueueUpdate(std::function<void()> change, std::string key,
                           grille::PrimitivePtr only) {
  grille::PrimitivePtr draw_only;
  if (!updates_->Add(std::move(change), std::move(key), std::move(only), &draw_only)) return;
  std::vector<grille::PrimitivePtr> draw;
  if (draw_only) draw.push_back(std::move(draw_only));
  // The application outlives the steps of its own queue. One batch waits
  // there at a time, so queuing it never waits (the panes' handlers call
  // this on the agent's transitions).
  app_->QueueUpdateDraw([pending = updates_, app = app_.get()] { pending->Apply(*app); },
                        std::move(draw), grille::QueueWait::kNever);
}

bool TUIAgent::UpdatesPending() const {
  std::lock_guard lock(updates_->mu);
  return updates_->scheduled;
}

void TUIAgent::CloseUpdates() {
  std::lock_guard lock(updates_->mu);
  updates_->closed = true;
  updates_->waiting.clear();
}

}  // namespace vantic::ui
