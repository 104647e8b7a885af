/*
 * Runs a terminal user interface as a set of handlers on a state machine. Run adds Start, whose
 * handler opens the screen and starts loops that carry queued updates, queued events and polled
 * input into the machine's Eval, where handling and drawing are serialised. Other threads reach
 * that path by queueing work or adding states. Stopping, replacing the screen or an exception in a
 * step takes the screen out of screen_ and finalises it on its own thread, which Run and the
 * destructor join.
 */
#include "grille/application.h"

#include <algorithm>

#include "base/format/format.h"
#include "base/queue/bounded_queue.h"
#include "base/task/task.h"
#include "base/text/utf8.h"
#include "grille/screen/term_screen.h"
#include "grille/states/states.h"
#include "morvex/pkg/machine/args.h"
#include "morvex/pkg/machine/sem_logger.h"

namespace grille {
namespace {

// The application whose step (or handler) the calling thread runs.
thread_local const Application* t_step_app = nullptr;

// Keeps the previous marker and puts it back, so scopes nest: a handler opens one, and the Step it
// calls opens a second without clearing the first on its way out.
class StepScope {
 public:
  explicit StepScope(const Application* app) : outer_(t_step_app) { t_step_app = app; }
  ~StepScope() { t_step_app = outer_; }
  StepScope(const StepScope&) = delete;
  StepScope& operator=(const StepScope&) = delete;

 private:
  const Application* outer_;
  internal::SerialisedScope serialised_;
};

std::shared_ptr<const AppCallbacks> DefaultCallbacks() {
  // The shared pointer is never freed, so the defaults remain usable by threads and destructors
  // that still run while the process exits.
  static const auto* callbacks =
      new std::shared_ptr<const AppCallbacks>(std::make_shared<const AppCallbacks>());
  return *callbacks;
}

// The arguments of the toolkit's states, stored under "grille__<state>".
struct Args : machine::ArgsBase {
  std::string ArgsPrefix() const { return "grille"; }
  LARIMO_RECORD(Args, "grille.Args", LARIMO_EMBED(machine::ArgsBase))
};

struct AScreen : Args {
  std::string ArgsState() const { return "CviewScreenReplacing"; }
  ScreenPtr Screen;
  LARIMO_RECORD(AScreen, "grille.AScreen", LARIMO_EMBED(Args))
};

// Done is empty until Suspend fills it, so the handlers test it before use. The record is also
// passed along with CviewResuming and is parsed there as this same type, which is how the waiting
// caller's queue reaches the second handler.
struct ASuspend : Args {
  std::string ArgsState() const { return "CviewSuspending"; }
  std::function<void()> Fn;
  // One outcome, capacity 1.
  std::optional<base::BoundedQueue<bool>> Done;
  LARIMO_RECORD(ASuspend, "grille.ASuspend", LARIMO_EMBED(Args))
};

// Sends the suspension's outcome once; the channel holds one value.
void SendDone(const ASuspend& suspend, bool ran) { (void)suspend.Done->TryPush(ran); }

}  // namespace

// What the machine holds in place of the Application: each method carries its state's name plus
// "State" and forwards to the application's method of that name.
struct Application::Handlers : machine::ExceptionHandler {
  Application* app = nullptr;

  void StartState(machine::Event* e) { app->StartState(e); }
  void CviewScreenInitializedState(machine::Event* e) { app->CviewScreenInitializedState(e); }
  void CviewScreenReplacingState(machine::Event* e) { app->CviewScreenReplacingState(e); }
  void CviewSuspendingState(machine::Event* e) { app->CviewSuspendingState(e); }
  void CviewResumingState(machine::Event* e) { app->CviewResumingState(e); }
  void CviewStoppingState(machine::Event* e) { app->CviewStoppingState(e); }

  // Stopping returns at once: the screen is finalised on a thread of its
  // own. The others start, draw on or suspend the screen, which writes to
  // the terminal.
  static constexpr std::string_view kQuickHandlers[] = {"CviewStoppingState"};

  LARIMO_METHODS(Handlers, LARIMO_METHOD(StartState), LARIMO_METHOD(CviewScreenInitializedState),
                 LARIMO_METHOD(CviewScreenReplacingState), LARIMO_METHOD(CviewSuspendingState),
                 LARIMO_METHOD(CviewResumingState), LARIMO_METHOD(CviewStoppingState),
                 LARIMO_INHERIT(machine::ExceptionHandler))
};

// ---- construction and life ----

Application::Application(Passkey) : handlers_(std::make_unique<Handlers>()) {
  // A raw pointer is enough, since the application owns this record and detaches it from the
  // machine before going away.
  handlers_->app = this;
}

Application::~Application() {
  // Mach is null when binding failed. Otherwise the handlers are detached first, because a machine
  // supplied by the caller can outlive this object and would call into freed memory; only a
  // machine made here is disposed of.
  if (Mach) {
    if (!handlers_id_.empty()) (void)Mach->HandlersDetach(handlers_id_);
    if (owns_machine_) Mach->Dispose();
  }
  JoinFinalizers();
}

base::Result<std::shared_ptr<Application>> Application::NewApplicationWithMach(
    std::shared_ptr<machine::Machine> mach) {
  auto app = std::make_shared<Application>(Passkey{});
  // A null machine means one is created with the app's own schema and owned by the application; a
  // given one is only borrowed and must already have the app states.
  if (!mach) {
    machine::Opts opts;
    opts.handler_timeout = std::chrono::seconds(30);
    opts.queue_limit = 1000;
    base::Result<std::shared_ptr<machine::Machine>> made = machine::Machine::NewCommon(
        base::Background(), "", states::CviewSchema, states::AppStates.Names(), &opts, {}, nullptr);
    if (!made.ok()) return made.error();
    mach = *made;
    mach->HandlerTimeout = std::chrono::seconds(30);
    mach->EvalTimeout = std::chrono::seconds(30);
    // No transition argument is ever logged.
    mach->SemLogger().SetArgsMapper(machine::NewLogArgsMapper(0, {}));
    app->owns_machine_ = true;
  }
  if (base::Error err = app->BindMachine(std::move(mach))) {
    if (app->owns_machine_ && app->Mach) app->Mach->Dispose();
    return err;
  }
  return app;
}

// Mach is assigned as the very last step, so a failure on the way leaves the application unbound.
base::Error Application::BindMachine(std::shared_ptr<machine::Machine> mach) {
  if (!mach) return ErrNilMachine;
  if (mach->IsDisposed()) return ErrMachineDisposed;
  if (!mach->Schema().Implements(states::CviewSchema)) {
    machine::S names = mach->StateNames();
    std::string missing;
    // Collects the absent names in the order of AppStates, separated by spaces, so that two of
    // them appear as "[A B]" in the message.
    for (const std::string& name : states::AppStates.Names()) {
      if (std::find(names.begin(), names.end(), name) != names.end()) continue;
      if (!missing.empty()) missing += ' ';
      missing += name;
    }
    return base::Errorf("grille: machine schema is missing app states: %s", "[" + missing + "]");
  }
  base::Result<std::string> bound = mach->HandlersBind(machine::HandlerRecord(handlers_.get()),
                                                       machine::BindOpts{.id = "grille:app"});
  if (!bound.ok()) return base::Errorf("grille: bind app handlers: %w", bound.error());
  handlers_id_ = *bound;
  Mach = std::move(mach);
  return {};
}

// Blocks the calling thread until the application has stopped, then returns the error that
// StartState stored, or an empty one.
base::Error Application::Run() {
  {
    std::lock_guard lock(run_err_mu_);
    // Clears what an earlier run may have left, which would otherwise be returned again.
    run_err_ = {};
  }
  internal::ApplicationStarted();
  machine::Result result = Mach->Add1(states::AppStates.Start);
  // After a cancelled Start no handler will lead to CviewStopped, so waiting for it could block
  // forever.
  if (result != machine::Result::kCanceled) Mach->When1(states::AppStates.CviewStopped).Wait();
  // Waits for the terminal to be given back before returning, so whatever the caller prints next
  // does not mix with the finalisation.
  JoinFinalizers();
  internal::ApplicationStopped();
  std::lock_guard lock(run_err_mu_);
  return run_err_;
}

void Application::Stop() {
  // With Start neither active nor queued, no stopping handler is needed and the screen is released
  // directly. WillBe1 covers a Start that was requested but has not run yet, which has to go
  // through the machine.
  if (Mach->Not1(states::AppStates.Start) && !Mach->WillBe1(states::AppStates.Start)) {
    FinalizeScreen();
    return;
  }
  Mach->Add1(states::AppStates.CviewStopping);
}

base::Error Application::Init() { return InitScreen(); }

base::Error Application::InitScreen() {
  // A screen stored beforehand is taken as it is: only its size is read and Init is not called,
  // unlike for one handed over while the application runs.
  if (ScreenPtr scr = screen_.load()) {
    auto [width, height] = scr->Size();
    width_.store(width);
    height_.store(height);
    return {};
  }
  base::Result<std::shared_ptr<screen::TermScreen>> opened = screen::TermScreen::OpenLocal();
  if (!opened.ok()) return opened.error();
  ScreenPtr scr = *opened;
  if (base::Error err = scr->Init()) return err;
  // Stored only once Init has succeeded, so a screen that failed to start is never drawn on or
  // finalised.
  screen_.store(scr);
  auto [width, height] = scr->Size();
  width_.store(width);
  height_.store(height);
  // Applies the settings chosen while there was no screen, when the Enable methods could do no
  // more than remember them.
  if (enable_bracketed_paste_.load()) scr->EnablePaste();
  if (enable_mouse_.load()) scr->EnableMouse();
  return {};
}

// Hands f to the suspending handler and blocks until an outcome is sent. The handlers need their
// serialised path for that, so the call has to come from a thread that is not running a step.
bool Application::Suspend(std::function<void()> f) {
  ASuspend suspend;
  suspend.Fn = std::move(f);
  suspend.Done.emplace(1);
  // This copy has to share its channel with the one inside the passed arguments: the handlers push
  // into theirs and this one is popped.
  base::BoundedQueue<bool> done = *suspend.Done;
  machine::Result result = Mach->Add1(states::AppStates.CviewSuspending, machine::Pass(suspend));
  if (result == machine::Result::kCanceled) return false;
  // Waiting under the machine's context ends the wait when the machine goes away, which counts as
  // not having run. True means that f ran, even if resuming the screen then reported an error.
  base::Result<bool> ran = done.Pop(Mach->Context());
  return ran.ok() && *ran;
}

// Releases the screen before the exception travels on to whoever ran the step, so the terminal
// does not stay in its drawing mode. A null pointer does nothing.
void Application::HandlePanic(std::exception_ptr panic) {
  if (!panic) return;
  FinalizeScreen();
  std::rethrow_exception(panic);
}

void Application::Step(const std::function<void()>& step) {
  // Outside the try block, so the thread still counts as being in a step while HandlePanic runs,
  // and the marker is restored even when that rethrows.
  StepScope scope(this);
  try {
    step();
  } catch (...) {
    HandlePanic(std::current_exception());
  }
}

// True only on the thread running a step or handler of this very application; a step of another
// one on the same thread does not count.
bool Application::InStep() const { return t_step_app == this; }

FocusDelegate Application::Delegate() {
  // Holds the application weakly: a primitive may keep the delegate without keeping the
  // application alive, and a late call then does nothing.
  return [weak = weak_from_this()](PrimitivePtr p) {
    if (auto self = weak.lock()) self->SetFocus(std::move(p));
  };
}

// ---- screen ----

void Application::SetScreen(ScreenPtr scr) {
  if (!scr) return;
  // Before Start there is no serialised path to protect, so the screen is simply stored for
  // InitScreen to find. Later the change goes through a handler, which keeps it apart from
  // drawing.
  if (Mach->Not1(states::AppStates.Start)) {
    screen_.store(std::move(scr));
    return;
  }
  AScreen args;
  args.Screen = std::move(scr);
  Mach->Add1(states::AppStates.CviewScreenReplacing, machine::Pass(args));
}

void Application::EnableBracketedPaste(bool on) {
  // The terminal is told only when the setting changes. Without a screen just the flag is kept,
  // and whichever handler brings in the next screen applies it.
  if (on != enable_bracketed_paste_.load()) {
    if (ScreenPtr scr = screen_.load()) {
      if (on) {
        scr->EnablePaste();
      } else {
        scr->DisablePaste();
      }
    }
  }
  enable_bracketed_paste_.store(on);
}

void Application::EnableMouse(bool on) {
  // Works as EnableBracketedPaste does: switch the current screen on a change, then remember the
  // flag for screens to come.
  if (on != enable_mouse_.load()) {
    if (ScreenPtr scr = screen_.load()) {
      if (on) {
        scr->EnableMouse();
      } else {
        scr->DisableMouse();
      }
    }
  }
  enable_mouse_.store(on);
}

std::string Application::ScreenText() const {
  ScreenPtr scr = screen_.load();
  return TextFromScreen(scr.get());
}

std::string TextFromScreen(const screen::Screen* scr) {
  if (scr == nullptr) return "";
  auto [width, height] = scr->Size();
  std::string text;
  // One byte per cell plus a newline per row, which is exact for plain ASCII; longer characters
  // make the string grow.
  text.reserve(static_cast<size_t>(height) * (width + 1));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width;) {
      screen::CellContent cell = scr->GetContent(x, y);
      base::AppendRune(text, cell.main);
      for (char32_t rune : cell.comb) base::AppendRune(text, rune);
      // A wide character covers several columns: one of width 2 at column 3 continues at column 5.
      // A width of 0 still advances by one, or the loop would never end.
      x += cell.width > 1 ? cell.width : 1;
    }
    text += '\n';
  }
  return text;
}

void Application::RingBell() {
  // Through the current screen, so a remote session rings its own terminal.
  QueueUpdate([this] {
    if (ScreenPtr scr = screen_.load()) (void)scr->Beep();
  });
}

// ---- root, focus and drawing ----

void Application::SetRoot(PrimitivePtr root, bool fullscreen) {
  root_.store(root);
  root_fullscreen_.store(fullscreen);
  // The cells belong to the serialised path while the application runs:
  // from elsewhere the clear goes ahead of the draw as an update.
  if (InStep() || Mach->Not1(states::AppStates.Start)) {
    if (ScreenPtr scr = screen_.load()) scr->Clear();
  } else {
    QueueUpdate([this] {
      if (ScreenPtr scr = screen_.load()) scr->Clear();
    });
  }
  // Focus moves at once on the calling thread while the drawing is queued, so the focus callbacks
  // run before the new root is drawn.
  SetFocus(root);
  Draw();
}

void Application::ResizeToFullScreen(const PrimitivePtr& p) {
  if (p) p->SetRect(0, 0, width_.load(), height_.load());
}

// The beforeFocus callback can refuse the change before anything is touched. Focus comes last
// because a container may pass the focus on through the delegate, which re-enters this method: the
// inner call then finds the container in focus_, blurs it and stores the child, and afterFocus is
// called for the outer primitive first.
void Application::SetFocus(PrimitivePtr p) {
  std::shared_ptr<const AppCallbacks> callbacks = Callbacks();
  if (callbacks->beforeFocus && !callbacks->beforeFocus(p)) return;
  if (PrimitivePtr previous = focus_.load()) previous->Blur();
  focus_.store(p);
  // The cursor belonged to the previous primitive; the new one has to show it again if it wants
  // one.
  if (ScreenPtr scr = screen_.load()) scr->HideCursor();
  if (callbacks->afterFocus) callbacks->afterFocus(p);
  if (p) p->Focus(Delegate());
}

void Application::Draw(std::vector<PrimitivePtr> primitives) {
  // The captured this stays valid because the update loop holds a shared_ptr to the application
  // while it runs each update. An empty list stands for the whole tree.
  QueueUpdate([this, primitives = std::move(primitives)] {
    if (primitives.empty()) {
      DrawAll();
    } else {
      DrawSome(primitives);
    }
  });
}

void Application::QueueUpdate(std::function<void()> f) {
  // Waits for room only outside a step. A step occupies the serialised path that the queue's
  // consumer needs, so waiting inside one would never end.
  updates_->Push(std::move(f), !InStep(), base::Background());
}

void Application::QueueUpdateDraw(std::function<void()> f, std::vector<PrimitivePtr> primitives,
                                  QueueWait wait) {
  updates_->Push(
      [this, f = std::move(f), primitives = std::move(primitives)] {
        // The function and the drawing form one update, so no other queued update can come between
        // them. An empty f just draws.
        if (f) f();
        if (primitives.empty()) {
          DrawAll();
        } else {
          DrawSome(primitives);
        }
      },
      wait == QueueWait::kWhileFull && !InStep(), base::Background());
}

void Application::QueueEvent(screen::Event event) {
  events_->Push(std::move(event), !InStep(), base::Background());
}

void Application::DrawAll() {
  ScreenPtr scr = screen_.load();
  PrimitivePtr root = root_.load();
  if (!scr || !root) return;
  // The size is given anew at every draw, so a full-screen root follows a resize without further
  // calls.
  if (root_fullscreen_.load()) root->SetRect(0, 0, width_.load(), height_.load());
  std::shared_ptr<const AppCallbacks> callbacks = Callbacks();
  // A beforeDraw that returns true takes over the drawing: neither the root nor afterDraw is
  // called, but its cells are still shown.
  if (callbacks->beforeDraw && callbacks->beforeDraw(*scr)) {
    scr->Show();
    return;
  }
  root->Draw(*scr);
  if (callbacks->afterDraw) callbacks->afterDraw(*scr);
  scr->Show();
}

// Draws over what is already on the screen: no clearing, no new size for the root and no draw
// callbacks. Null entries are skipped.
void Application::DrawSome(const std::vector<PrimitivePtr>& primitives) {
  ScreenPtr scr = screen_.load();
  if (!scr) return;
  for (const PrimitivePtr& p : primitives) {
    if (p) p->Draw(*scr);
  }
  scr->Show();
}

// ---- callbacks ----

std::shared_ptr<const AppCallbacks> Application::Callbacks() const {
  std::shared_ptr<const AppCallbacks> callbacks = callbacks_.load();
  // Never returns null, so callers test only the single functions. They hold one snapshot, which a
  // later SetCallbacks does not alter under them.
  return callbacks ? callbacks : DefaultCallbacks();
}

void Application::SetCallbacks(const std::function<void(AppCallbacks&)>& mutate) {
  // Works on a copy and then swaps it in, since readers may be using the published record at that
  // moment.
  auto copy = std::make_shared<AppCallbacks>(*Callbacks());
  mutate(*copy);
  callbacks_.store(std::move(copy));
}

void Application::SetInputCapture(decltype(AppCallbacks::inputCapture) f) {
  SetCallbacks([&](AppCallbacks& c) { c.inputCapture = std::move(f); });
}
void Application::SetMouseCapture(decltype(AppCallbacks::mouseCapture) f) {
  SetCallbacks([&](AppCallbacks& c) { c.mouseCapture = std::move(f); });
}
void Application::SetBeforeFocusFunc(decltype(AppCallbacks::beforeFocus) f) {
  SetCallbacks([&](AppCallbacks& c) { c.beforeFocus = std::move(f); });
}
void Application::SetAfterFocusFunc(decltype(AppCallbacks::afterFocus) f) {
  SetCallbacks([&](AppCallbacks& c) { c.afterFocus = std::move(f); });
}
void Application::SetBeforeDrawFunc(decltype(AppCallbacks::beforeDraw) f) {
  SetCallbacks([&](AppCallbacks& c) { c.beforeDraw = std::move(f); });
}
void Application::SetAfterDrawFunc(decltype(AppCallbacks::afterDraw) f) {
  SetCallbacks([&](AppCallbacks& c) { c.afterDraw = std::move(f); });
}
void Application::SetAfterResizeFunc(decltype(AppCallbacks::afterResize) f) {
  SetCallbacks([&](AppCallbacks& c) { c.afterResize = std::move(f); });
}
void Application::SetDrawOnKey(bool on) {
  SetCallbacks([&](AppCallbacks& c) { c.drawOnKey = on; });
}

// ---- the serialised path ----

void Application::ApplyResize(const screen::EventResize& resize) {
  // Only sizes that are really applied move this time forward, and Handle measures its throttle
  // from it.
  last_resize_ = std::chrono::steady_clock::now();
  // A size held back from earlier in the burst would undo this newer one.
  held_resize_.reset();
  if (throttle_resize_) {
    throttle_resize_->cancel();
    throttle_resize_.reset();
  }
  ScreenPtr scr = screen_.load();
  if (!scr) return;
  scr->Clear();
  // The new size must be stored before the callback and DrawAll, because the root is laid out from
  // these two values.
  width_.store(resize.width);
  height_.store(resize.height);
  std::shared_ptr<const AppCallbacks> callbacks = Callbacks();
  if (callbacks->afterResize) callbacks->afterResize(resize.width, resize.height);
  DrawAll();
}

void Application::ApplyHeldResize() {
  if (!held_resize_) return;  // a newer size was applied meanwhile
  // A copy, because ApplyResize takes a reference and empties held_resize_ before it reads the
  // size.
  screen::EventResize resize = *held_resize_;
  ApplyResize(resize);
}

void Application::StartLoops() {
  // The loops last as long as the machine's context and not just one run, so a second Start must
  // not add another pair.
  if (loops_started_.exchange(true)) return;
  // The loops own the queues and the machine but only a weak reference to the application, which
  // is locked for one item at a time; a waiting loop therefore does not keep it alive.
  std::weak_ptr<Application> weak = weak_from_this();
  std::shared_ptr<machine::Machine> mach = Mach;
  base::Context ctx = mach->Context();
  auto updates = updates_;
  auto events = events_;
  mach->Go(ctx, [weak, mach, ctx, updates] {
    while (std::optional<std::function<void()>> update = updates->Pop(ctx)) {
      std::shared_ptr<Application> app = weak.lock();
      if (!app) return;
      mach->Eval("queueUpdate", [&] { app->Step(*update); });
    }
  });
  mach->Go(ctx, [weak, mach, ctx, events] {
    while (std::optional<screen::Event> event = events->Pop(ctx)) {
      std::shared_ptr<Application> app = weak.lock();
      if (!app) return;
      mach->Eval("queueEvent", [&] { app->Step([&] { app->Handle(*event); }); });
    }
  });
}

void Application::StartPolling(ScreenPtr scr) {
  std::weak_ptr<Application> weak = weak_from_this();
  std::shared_ptr<machine::Machine> mach = Mach;
  // Tied to the Start state, so polling ends with the run, while the queue loops carry on.
  base::Context ctx = mach->NewStateCtx(states::AppStates.Start);
  mach->Go(ctx, [weak, mach, ctx, scr] {
    while (!ctx.Err()) {
      // Blocks outside Eval, so waiting for input does not hold up updates.
      std::optional<screen::Event> event = scr->PollEvent();
      std::shared_ptr<Application> app = weak.lock();
      // Tested before the missing event below: a screen that was finalised on purpose may return
      // nothing too, and that must not stop the application when another has taken its place.
      if (!app || app->screen_.load() != scr) return;  // replaced or finalised
      if (!event) {
        mach->Add1(states::AppStates.CviewStopping);  // the terminal is gone
        return;
      }
      mach->Eval(
          "pollEvent", [&] { app->Step([&] { app->Handle(*event); }); }, ctx);
    }
  });
}

void Application::Handle(const screen::Event& event) {
  if (const auto* mouse = std::get_if<screen::EventMouse>(&event)) {
    auto [consumed, pressed] = FireMouseActions(*mouse);
    if (consumed) DrawAll();
    // Updated after the actions were fired, because FireMouseActions finds the changed buttons by
    // comparing with the previous state. The press position below likewise has to stay the old one
    // until then.
    last_mouse_buttons_ = mouse->buttons;
    if (pressed) {
      mouse_down_x_ = mouse->x;
      mouse_down_y_ = mouse->y;
    }
    return;
  }
  if (const auto* key = std::get_if<screen::EventKey>(&event)) {
    std::shared_ptr<const AppCallbacks> callbacks = Callbacks();
    screen::EventKey current = *key;
    if (callbacks->inputCapture) {
      // The capture may replace the key or swallow it by returning nothing; a swallowed key still
      // causes a draw if drawOnKey is set.
      std::optional<screen::EventKey> captured = callbacks->inputCapture(current);
      if (!captured) {
        if (callbacks->drawOnKey) DrawAll();
        return;
      }
      current = *captured;
    }
    // Looks at the key after the capture, so a capture can keep Ctrl-C from stopping the
    // application by swallowing or replacing it.
    if (current.key == screen::kKeyCtrlC) {
      Stop();
      return;
    }
    PrimitivePtr focused = focus_.load();
    if (!focused) return;
    InputHandlerFunc handler = focused->InputHandler();
    if (!handler) return;
    handler(current, Delegate());
    if (callbacks->drawOnKey) DrawAll();
    return;
  }
  if (const auto* resize = std::get_if<screen::EventResize>(&event)) {
    // With T as the throttle and sizes arriving at 0, 0.5T and 0.9T, the first is applied at once,
    // the second is held, and the third replaces it and is applied at 1.9T. Another at 1.2T would
    // be applied directly, since the last applied size is then more than T old.
    if (std::chrono::steady_clock::now() - last_resize_ < kResizeThrottle) {
      // Held back: the newest size of a burst is applied kResizeThrottle
      // after the burst's last event, unless a size is applied before.
      held_resize_ = *resize;
      if (throttle_resize_) throttle_resize_->cancel();
      throttle_resize_ = base::WithCancel(Mach->Context());
      base::Context ctx = throttle_resize_->ctx;
      std::weak_ptr<Application> weak = weak_from_this();
      auto updates = updates_;
      // The timer queues an update and does not apply the size itself, because held_resize_ has no
      // lock and belongs to the serialised path. Cancelling ctx ends both the delay and a wait for
      // room; an update already queued finds nothing held.
      Mach->GoAfter(ctx, kResizeThrottle, [weak, updates, ctx] {
        updates->Push(
            [weak] {
              if (std::shared_ptr<Application> app = weak.lock()) app->ApplyHeldResize();
            },
            true, ctx);
      });
      return;
    }
    ApplyResize(*resize);
  }
  // Paste markers and anything else: ignored (pasted text comes as keys).
}

// Turns one mouse event into one or more actions, in the order move, buttons, wheel. The result
// says whether a redraw is needed and whether a button went down.
std::pair<bool, bool> Application::FireMouseActions(const screen::EventMouse& event) {
  PrimitivePtr root = root_.load();
  PrimitivePtr target;
  bool consumed = false, pressed = false;
  std::shared_ptr<const AppCallbacks> callbacks = Callbacks();
  auto fire = [&](MouseAction action) {
    // Noted before the capture callback, so the press position is recorded even if the callback
    // swallows or changes the action.
    if (action == MouseActionLeftDown || action == MouseActionMiddleDown ||
        action == MouseActionRightDown) {
      pressed = true;
    }
    std::optional<screen::EventMouse> current = event;
    if (callbacks->mouseCapture) {
      std::tie(current, action) = callbacks->mouseCapture(event, action);
      if (!current) {
        consumed = true;
        return;
      }
    }
    PrimitivePtr receiver;
    if (mouse_capturing_primitive_) {
      receiver = mouse_capturing_primitive_;
      // Remembered for the rest of this event. If a capturing primitive gives up the mouse on
      // button up, the click that follows still goes to it and not to the root.
      target = receiver;
    } else {
      receiver = target ? target : root;
    }
    PrimitivePtr capture;
    if (receiver) {
      if (MouseHandlerFunc handler = receiver->MouseHandler()) {
        auto [handled, capturing] = handler(action, *current, Delegate());
        if (handled) consumed = true;
        capture = capturing;
      }
    }
    // Capturing lasts only while each handled action asks for it again; a handler that returns no
    // primitive releases the mouse.
    mouse_capturing_primitive_ = capture;
  };

  bool click_moved = event.x != mouse_down_x_ || event.y != mouse_down_y_;
  // The bits that differ from the last event: 01 before and 11 now gives 10, so only the second
  // button has news.
  screen::ButtonMask changes = event.buttons ^ last_mouse_buttons_;
  if (event.x != last_mouse_x_ || event.y != last_mouse_y_) {
    fire(MouseActionMove);
    last_mouse_x_ = event.x;
    last_mouse_y_ = event.y;
  }
  struct ButtonActions {
    screen::ButtonMask button;
    MouseAction down, up, click, double_click;
  };
  static constexpr ButtonActions kButtons[] = {
      {screen::kButtonPrimary, MouseActionLeftDown, MouseActionLeftUp, MouseActionLeftClick,
       MouseActionLeftDoubleClick},
      {screen::kButtonMiddle, MouseActionMiddleDown, MouseActionMiddleUp, MouseActionMiddleClick,
       MouseActionMiddleDoubleClick},
      {screen::kButtonSecondary, MouseActionRightDown, MouseActionRightUp, MouseActionRightClick,
       MouseActionRightDoubleClick},
  };
  auto interval = std::chrono::nanoseconds(double_click_interval_.load());
  for (const ButtonActions& b : kButtons) {
    if (!(changes & b.button)) continue;
    if (event.buttons & b.button) {
      fire(b.down);
      continue;
    }
    fire(b.up);
    // A click needs press and release in the same cell; after a drag only the release is reported.
    if (click_moved) continue;
    auto now = std::chrono::steady_clock::now();
    // With an interval of 500 ms, clicks at 0, 200 and 350 ms give a single, a double and again a
    // single click, because the double one clears the time. An interval of zero turns double
    // clicks off.
    if (interval.count() == 0 || !last_mouse_click_ || *last_mouse_click_ + interval < now) {
      fire(b.click);
      last_mouse_click_ = now;
    } else {
      fire(b.double_click);
      last_mouse_click_.reset();  // the next click is a single one again
    }
  }
  static constexpr std::pair<screen::ButtonMask, MouseAction> kWheels[] = {
      {screen::kWheelUp, MouseActionScrollUp},
      {screen::kWheelDown, MouseActionScrollDown},
      {screen::kWheelLeft, MouseActionScrollLeft},
      {screen::kWheelRight, MouseActionScrollRight},
  };
  for (auto [bit, action] : kWheels) {
    // Not compared with the previous event, unlike the buttons: every event with a wheel bit is a
    // scroll step of its own.
    if (event.buttons & bit) fire(action);
  }
  return {consumed, pressed};
}

// ---- finalising ----

void Application::FinalizeScreen() {
  // The exchange gives the screen to one caller only, so a stop and a failing step at the same
  // time cannot finalise it twice. Draws that load screen_ afterwards find null and return.
  ScreenPtr scr = screen_.exchange(nullptr);
  if (scr) FiniScreen(std::move(scr));
}

void Application::FiniScreen(ScreenPtr scr) {
  std::lock_guard lock(finalizers_mu_);
  finalizers_.emplace_back([scr = std::move(scr)] {
    try {
      scr->Fini();
    } catch (...) {
      // A failing finalisation must not take the process down.
    }
  });
}

void Application::JoinFinalizers() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(finalizers_mu_);
    // Taken out under the lock but joined without it, so a slow finalisation does not block a
    // thread that wants to add another.
    threads.swap(finalizers_);
  }
  for (std::thread& thread : threads) {
    // A thread cannot join itself, which would happen if the last reference to the application
    // were dropped on a finaliser's thread.
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
}

// ---- machine handlers ----

void Application::StartState(machine::Event* e) {
  StepScope scope(this);
  if (base::Error err = InitScreen()) {
    {
      std::lock_guard lock(run_err_mu_);
      // Stored before CviewStopping is added, because Run reads it once CviewStopped has woken it.
      run_err_ = err;
    }
    Mach->EvAddErrState(e, states::AppStates.CviewErrScreen, err);
    Mach->EvAdd1(e, states::AppStates.CviewStopping);
    return;
  }
  StartLoops();
  Mach->EvAdd1(e, states::AppStates.CviewScreenInitialized);
}

void Application::CviewScreenInitializedState(machine::Event* e) {
  StepScope scope(this);
  // The handler's own scope only marks the thread; Step adds the release of the screen if drawing
  // throws. Polling begins after this first draw.
  Step([this] { DrawAll(); });
  if (ScreenPtr scr = screen_.load()) StartPolling(scr);
  Mach->EvAdd1(e, states::AppStates.CviewRunning);
}

void Application::CviewScreenReplacingState(machine::Event* e) {
  StepScope scope(this);
  auto [args, found] = machine::ParseArgsCheck<AScreen>(e->args);
  if (!found || !args->Screen) return;
  FinalizeScreen();
  ScreenPtr scr = args->Screen;
  // Stored before Init, so the old screen's polling loop sees the change and ends, and a new
  // screen that fails to start is still released when the application stops.
  screen_.store(scr);
  if (base::Error err = scr->Init()) {
    Mach->EvAddErrState(e, states::AppStates.CviewErrScreen, err);
    return;
  }
  if (enable_bracketed_paste_.load()) scr->EnablePaste();
  if (enable_mouse_.load()) scr->EnableMouse();
  StartPolling(scr);
  Step([this] { DrawAll(); });
}

void Application::CviewSuspendingState(machine::Event* e) {
  StepScope scope(this);
  auto [suspend, found] = machine::ParseArgsCheck<ASuspend>(e->args);
  if (!found || !suspend->Fn || !suspend->Done) return;
  // The thread below outlives this handler, so it takes the arguments along by value.
  ASuspend copy = *suspend;
  // Every outcome leaves the suspension states, so a later Suspend runs again.
  auto fail = [this, e, copy] {
    // The state is removed before the outcome is sent: the caller wakes on the outcome and may
    // call Suspend again at once.
    Mach->EvRemove(e, {states::AppStates.CviewSuspending});
    SendDone(copy, false);
  };
  ScreenPtr scr = screen_.load();
  if (!scr) {
    fail();
    return;
  }
  if (base::Error err = scr->Suspend()) {
    fail();
    Mach->EvAddErrState(e, states::AppStates.CviewErrScreen, err);
    return;
  }
  base::Context ctx = Mach->NewStateCtx(states::AppStates.Start, e);
  std::shared_ptr<machine::Machine> mach = Mach;
  // The function may run for as long as it likes, for example an editor using the terminal, so it
  // gets its own thread and the handler returns. If Start has ended by then, it is not called at
  // all.
  base::Go("grille-suspend", [mach, ctx, copy] {
    if (ctx.Err()) {
      mach->Remove1(states::AppStates.CviewSuspending);
      SendDone(copy, false);
      return;
    }
    copy.Fn();
    // Passes the same arguments on; from here the resuming handler is the one that answers the
    // caller.
    mach->Add1(states::AppStates.CviewResuming, machine::Pass(copy));
  });
}

void Application::CviewResumingState(machine::Event* e) {
  StepScope scope(this);
  auto [suspend, found] = machine::ParseArgsCheck<ASuspend>(e->args);
  if (!found || !suspend->Fn || !suspend->Done) return;
  // The screen may be gone if the application stopped in the meantime; the states are still left
  // and the caller still gets its answer.
  if (ScreenPtr scr = screen_.load()) {
    if (base::Error err = scr->Resume())
      Mach->EvAddErrState(e, states::AppStates.CviewErrScreen, err);
  }
  Mach->EvRemove(e, {states::AppStates.CviewSuspending, states::AppStates.CviewResuming});
  SendDone(*suspend, true);
}

void Application::CviewStoppingState(machine::Event* e) {
  StepScope scope(this);
  FinalizeScreen();
  // The finalisation has only been started at this point; this state wakes Run, which then joins
  // its thread.
  Mach->EvAdd1(e, states::AppStates.CviewStopped);
}

}  // namespace grille
