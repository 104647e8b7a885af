#pragma once
// `Application`: owns a terminal screen, a root primitive and the focus,
// and turns terminal events into calls on primitives. Its life runs as a
// Morvex machine (states in grille/states): every piece of user-interface
// work (a polled event, a queued event, a queued update or redraw) runs as
// one eval step on the machine's queue, one at a time, so primitives carry
// no locks.
//
//   auto app = *grille::Application::NewApplicationWithMach(nullptr);
//   app->SetRoot(grid, true);
//   app->EnableMouse(true);
//   std::thread worker([&] { app->QueueUpdateDraw([&] { box->SetTitle("done"); }); });
//   base::Error err = app->Run();   // until Ctrl+C, Stop or a vanished terminal
//
// Threads: any thread may call the operations; SetRoot and SetFocus run
// their focus callbacks on the calling thread. Steps of the serialised
// path never overlap each other or the machine's handlers. What operations
// share across threads is atomic; the mouse and resize fields are touched
// only by steps. Queuing from inside a step never waits.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/sync/shared_cell.h"
#include "grille/primitive.h"
#include "grille/screen/screen.h"
#include "grille/step_queue.h"
#include "morvex/pkg/machine/machine.h"

namespace grille {

namespace machine = ::morvex::machine;
using ScreenPtr = std::shared_ptr<screen::Screen>;

inline const base::Error& ErrNilMachine = base::Error::Sentinel("grille: nil machine");
inline const base::Error& ErrMachineDisposed = base::Error::Sentinel("grille: machine is disposed");

// Resizes closer together than this are merged: the last of a burst is
// applied this long after it came.
inline constexpr std::chrono::milliseconds kResizeThrottle{50};

// Whether queuing from outside a step waits while the queue is full.
// kNever is for callers that bound what they queue themselves (one batch
// waiting at a time) and must not wait, such as a machine's handlers.
enum class QueueWait { kWhileFull, kNever };

struct AppCallbacks {
  std::function<std::optional<screen::EventKey>(const screen::EventKey&)> inputCapture;
  std::function<std::pair<std::optional<screen::EventMouse>, MouseAction>(const screen::EventMouse&,
                                                                          MouseAction)>
      mouseCapture;
  std::function<bool(const PrimitivePtr&)> beforeFocus;
  std::function<void(const PrimitivePtr&)> afterFocus;
  std::function<bool(screen::Screen&)> beforeDraw;
  std::function<void(screen::Screen&)> afterDraw;
  std::function<void(int, int)> afterResize;
  bool drawOnKey = true;
};

class Application : public std::enable_shared_from_this<Application> {
  struct Passkey {};

 public:
  // With no machine, creates one; a machine handed in must hold the
  // toolkit's states and keeps its own options.
  static base::Result<std::shared_ptr<Application>> NewApplicationWithMach(
      std::shared_ptr<machine::Machine> mach);
  explicit Application(Passkey);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  std::shared_ptr<machine::Machine> Mach;

  base::Error Run();
  void Stop();
  base::Error Init();
  bool Suspend(std::function<void()> f);
  // Finalises the screen and raises the exception again; nothing for none.
  void HandlePanic(std::exception_ptr panic);

  void SetScreen(ScreenPtr screen);
  ScreenPtr GetScreen() const { return screen_.load(); }
  std::pair<int, int> GetScreenSize() const { return {width_.load(), height_.load()}; }
  void EnableBracketedPaste(bool on);
  void EnableMouse(bool on);
  void SetDoubleClickInterval(std::chrono::nanoseconds interval) {
    double_click_interval_.store(interval.count());
  }
  std::string ScreenText() const;
  // Rings the bell of this application's own screen (as an update).
  void RingBell();

  void SetRoot(PrimitivePtr root, bool fullscreen);
  void ResizeToFullScreen(const PrimitivePtr& p);
  void SetFocus(PrimitivePtr p);
  PrimitivePtr GetFocus() const { return focus_.load(); }
  void Draw(std::vector<PrimitivePtr> primitives = {});
  void QueueUpdate(std::function<void()> f);
  void QueueUpdateDraw(std::function<void()> f, std::vector<PrimitivePtr> primitives = {},
                       QueueWait wait = QueueWait::kWhileFull);
  void QueueEvent(screen::Event event);

  void SetInputCapture(decltype(AppCallbacks::inputCapture) f);
  decltype(AppCallbacks::inputCapture) GetInputCapture() const { return Callbacks()->inputCapture; }
  void SetMouseCapture(decltype(AppCallbacks::mouseCapture) f);
  decltype(AppCallbacks::mouseCapture) GetMouseCapture() const { return Callbacks()->mouseCapture; }
  void SetBeforeFocusFunc(decltype(AppCallbacks::beforeFocus) f);
  void SetAfterFocusFunc(decltype(AppCallbacks::afterFocus) f);
  void SetBeforeDrawFunc(decltype(AppCallbacks::beforeDraw) f);
  decltype(AppCallbacks::beforeDraw) GetBeforeDrawFunc() const { return Callbacks()->beforeDraw; }
  void SetAfterDrawFunc(decltype(AppCallbacks::afterDraw) f);
  decltype(AppCallbacks::afterDraw) GetAfterDrawFunc() const { return Callbacks()->afterDraw; }
  void SetAfterResizeFunc(decltype(AppCallbacks::afterResize) f);
  decltype(AppCallbacks::afterResize) GetAfterResizeFunc() const {
    return Callbacks()->afterResize;
  }
  void SetDrawOnKey(bool on);
  bool GetDrawOnKey() const { return Callbacks()->drawOnKey; }

  // ---- machine handlers (bound by name) ----
  struct Handlers;

 private:
  friend struct Handlers;
  std::shared_ptr<const AppCallbacks> Callbacks() const;
  void SetCallbacks(const std::function<void(AppCallbacks&)>& mutate);
  base::Error BindMachine(std::shared_ptr<machine::Machine> mach);
  base::Error InitScreen();
  void Handle(const screen::Event& event);
  // Applies a new screen size; the held-back one applies unless a newer
  // size was applied since it was held.
  void ApplyResize(const screen::EventResize& resize);
  void ApplyHeldResize();
  std::pair<bool, bool> FireMouseActions(const screen::EventMouse& event);
  void DrawAll();
  void DrawSome(const std::vector<PrimitivePtr>& primitives);
  void StartPolling(ScreenPtr screen);
  void StartLoops();
  void FinalizeScreen();
  void FiniScreen(ScreenPtr screen);
  void JoinFinalizers();
  // Runs one step of the serialised path, restoring the terminal when it
  // throws (HandlePanic).
  void Step(const std::function<void()>& step);
  bool InStep() const;
  FocusDelegate Delegate();

  void StartState(machine::Event* e);
  void CviewScreenInitializedState(machine::Event* e);
  void CviewScreenReplacingState(machine::Event* e);
  void CviewSuspendingState(machine::Event* e);
  void CviewResumingState(machine::Event* e);
  void CviewStoppingState(machine::Event* e);

  std::unique_ptr<Handlers> handlers_;
  std::string handlers_id_;
  bool owns_machine_ = false;

  base::SharedCell<screen::Screen> screen_;
  std::atomic<int> width_{0};
  std::atomic<int> height_{0};
  base::SharedCell<Primitive> focus_;
  base::SharedCell<Primitive> root_;
  std::atomic<bool> root_fullscreen_{false};
  base::SharedCell<const AppCallbacks> callbacks_;
  std::atomic<bool> enable_bracketed_paste_{true};
  std::atomic<bool> enable_mouse_{false};
  std::atomic<int64_t> double_click_interval_{0};  // nanoseconds; 0 turns double clicks off

  // Touched only by steps of the serialised path.
  std::chrono::steady_clock::time_point last_resize_{};
  std::optional<base::CancellableContext> throttle_resize_;
  std::optional<screen::EventResize> held_resize_;
  PrimitivePtr mouse_capturing_primitive_;
  int last_mouse_x_ = -1, last_mouse_y_ = -1;
  int mouse_down_x_ = -1, mouse_down_y_ = -1;
  // The last single click; none after a double click.
  std::optional<std::chrono::steady_clock::time_point> last_mouse_click_;
  screen::ButtonMask last_mouse_buttons_ = 0;

  std::shared_ptr<StepQueue<screen::Event>> events_ = std::make_shared<StepQueue<screen::Event>>();
  std::shared_ptr<StepQueue<std::function<void()>>> updates_ =
      std::make_shared<StepQueue<std::function<void()>>>();
  std::atomic<bool> loops_started_{false};

  std::mutex run_err_mu_;
  base::Error run_err_;  // guarded by run_err_mu_

  std::mutex finalizers_mu_;
  std::vector<std::thread> finalizers_;  // guarded by finalizers_mu_
};

// The screen's text: one line per row, each ended by a line feed; a wide
// character once, the cell it covers skipped. Empty for no screen.
std::string TextFromScreen(const screen::Screen* screen);

}  // namespace grille
