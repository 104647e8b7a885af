#include "grille/application.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "base/queue/bounded_queue.h"
#include "grille/box.h"
#include "grille/screen/sim_screen.h"
#include "grille/states/states.h"

namespace grille {
namespace {

// Long enough for a loaded machine under a sanitizer; tests end sooner.
constexpr std::chrono::seconds kWait{30};

template <typename T>
T PopOrFail(base::Mailbox<T>& box) {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), kWait);
  base::Result<T> value = box.Pop(ctx);
  cancel();
  EXPECT_TRUE(value.ok()) << "nothing arrived";
  return value.ok() ? *value : T{};
}

// A box that reports every mouse action it gets.
class Recorder : public Box {
 public:
  base::Mailbox<int> actions;
  MouseHandlerFunc MouseHandler() override {
    return WrapMouseHandler(
        [this](MouseAction action, const screen::EventMouse&, const FocusDelegate&) -> MouseResult {
          (void)actions.TryPush(action);
          return {true, nullptr};
        });
  }
};

struct Running {
  std::shared_ptr<Application> app;
  std::shared_ptr<screen::SimulationScreen> sim =
      std::make_shared<screen::SimulationScreen>(40, 10);
  std::thread runner;
  base::Error run_err;

  Running() {
    app = *Application::NewApplicationWithMach(nullptr);
    EXPECT_FALSE(sim->Init());
    app->SetScreen(sim);
  }
  void Start() {
    runner = std::thread([this] { run_err = app->Run(); });
    app->Mach->When1(states::AppStates.CviewRunning).WaitFor(kWait);
    ASSERT_TRUE(app->Mach->Is1(states::AppStates.CviewRunning));
  }
  // Waits until every update queued before it ran.
  void Barrier() {
    base::Signal done;
    app->QueueUpdate([done] { done.Close(); });
    ASSERT_TRUE(done.WaitFor(kWait));
  }
  void Finish() {
    if (runner.joinable()) {
      app->Stop();
      runner.join();
    }
  }
  ~Running() { Finish(); }
};

TEST(Application, RefusesMachinesWithoutItsStates) {
  auto plain = machine::Machine::New(base::Background(), morvex::states::BasicSchema);
  base::Result<std::shared_ptr<Application>> app = Application::NewApplicationWithMach(plain);
  ASSERT_FALSE(app.ok());
  EXPECT_NE(app.error().Message().find("grille: machine schema is missing app states: [Cview"),
            std::string::npos)
      << app.error().Message();
  plain->Dispose();
}

TEST(Application, FailedScreenSetUpIsWhatRunReturns) {
  // Without a stored screen the application opens the process's terminal.
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
  if (tty >= 0) {
    close(tty);
    GTEST_SKIP() << "this process has a terminal, which the test would take over";
  }
  auto app = *Application::NewApplicationWithMach(nullptr);
  base::Error err = app->Run();
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("/dev/tty"), std::string::npos) << err.Message();
  EXPECT_TRUE(app->Mach->Is({states::AppStates.CviewErrScreen, states::AppStates.Exception,
                             states::AppStates.CviewStopped}));
  EXPECT_FALSE(app->Mach->Is1(states::AppStates.Start));
}

TEST(Application, ExceptionInAStepGivesTheTerminalBack) {
  Running r;
  r.Start();
  r.app->QueueUpdate([] { throw std::runtime_error("boom"); });
  ASSERT_TRUE(r.app->Mach->When1(states::AppStates.Exception).WaitFor(kWait));
  EXPECT_EQ(r.app->GetScreen(), nullptr);
  r.Finish();
  EXPECT_TRUE(r.sim->Finished());
}

TEST(Application, CtrlCStopsEvenWithModifiersAndScreenIsFinalised) {
  Running r;
  r.Start();
  r.sim->InjectKey(screen::kKeyCtrlC, screen::kKeyCtrlC, screen::kModCtrl | screen::kModAlt);
  r.runner.join();
  EXPECT_FALSE(r.run_err);
  EXPECT_TRUE(r.sim->Finished());
  EXPECT_TRUE(r.app->Mach->Is1(states::AppStates.CviewStopped));
  EXPECT_EQ(r.app->GetScreen(), nullptr);
}

TEST(Application, DrawsTheRootAndReadsTheScreenText) {
  Running r;
  auto box = NewBox();
  box->SetBorder(true);
  box->SetTitle("hi");
  r.app->SetRoot(box, true);
  r.Start();
  r.Barrier();
  std::string text = r.app->ScreenText();
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 10);
  std::string line;
  for (int i = 0; i < 18; ++i) line += "═";
  // The root has the focus: the focused border runes.
  EXPECT_EQ(text.substr(0, text.find('\n')), "╔" + line + "hi" + line + "╗");
  EXPECT_GT(r.sim->ShowCount(), 0);
}

TEST(Application, TextFromScreenWritesAWideCharacterOnce) {
  screen::SimulationScreen sim(3, 2);
  sim.SetContent(0, 0, U'\u4e2d', {}, screen::StyleDefault);
  sim.SetContent(2, 0, U'x', {}, screen::StyleDefault);
  EXPECT_EQ(TextFromScreen(&sim), "\u4e2dx\n   \n");
  EXPECT_EQ(TextFromScreen(nullptr), "");
}

TEST(Application, ClicksDoubleClicksAndDrags) {
  Running r;
  auto recorder = std::make_shared<Recorder>();
  r.app->SetRoot(recorder, true);
  r.app->EnableMouse(true);
  EXPECT_TRUE(r.sim->MouseEnabled());
  r.Start();
  auto expect = [&](std::vector<int> want) {
    std::vector<int> got;
    for (size_t i = 0; i < want.size(); ++i) got.push_back(PopOrFail(recorder->actions));
    EXPECT_EQ(got, want);
  };
  // Without an interval, two quick clicks are two clicks.
  r.sim->InjectMouse(3, 3, screen::kButtonPrimary);
  r.sim->InjectMouse(3, 3, 0);
  r.sim->InjectMouse(3, 3, screen::kButtonPrimary);
  r.sim->InjectMouse(3, 3, 0);
  expect({MouseActionMove, MouseActionLeftDown, MouseActionLeftUp, MouseActionLeftClick,
          MouseActionLeftDown, MouseActionLeftUp, MouseActionLeftClick});
  // A press on one cell and a release on another: no click.
  r.sim->InjectMouse(5, 5, screen::kButtonPrimary);
  r.sim->InjectMouse(6, 5, 0);
  expect({MouseActionMove, MouseActionLeftDown, MouseActionMove, MouseActionLeftUp});
  // The same cell and buttons again fires nothing unless a wheel bit is set.
  r.sim->InjectMouse(6, 5, 0);
  r.sim->InjectMouse(6, 5, screen::kWheelUp);
  expect({MouseActionScrollUp});
  // With an interval, the release after the recent left click is already a
  // double click; after it, a single click, then a double click again.
  r.app->SetDoubleClickInterval(std::chrono::hours(1));
  r.sim->InjectMouse(1, 1, screen::kButtonSecondary);
  for (int i = 0; i < 2; ++i) {
    r.sim->InjectMouse(1, 1, 0);
    r.sim->InjectMouse(1, 1, screen::kButtonSecondary);
  }
  r.sim->InjectMouse(1, 1, 0);
  expect({MouseActionMove, MouseActionRightDown, MouseActionRightUp, MouseActionRightDoubleClick,
          MouseActionRightDown, MouseActionRightUp, MouseActionRightClick, MouseActionRightDown,
          MouseActionRightUp, MouseActionRightDoubleClick});
  r.sim->InjectMouse(1, 1, screen::kButtonMiddle);
  expect({MouseActionMiddleDown});
}

TEST(Application, KeysGoToTheFocusedPrimitiveThroughTheCapture) {
  Running r;
  auto box = NewBox();
  base::Mailbox<char32_t> keys;
  box->SetInputCapture([&](const screen::EventKey& e) -> std::optional<screen::EventKey> {
    (void)keys.TryPush(e.rune);
    return e;
  });
  r.app->SetRoot(box, true);
  r.app->SetInputCapture([](const screen::EventKey& e) -> std::optional<screen::EventKey> {
    if (e.rune == U'q') return std::nullopt;
    if (e.key == screen::kKeyCtrlC) return screen::EventKey{.key = screen::kKeyRune, .rune = U'c'};
    return e;
  });
  r.Start();
  r.sim->InjectBytes("q\x03x");
  EXPECT_EQ(PopOrFail(keys), U'c');  // the capture turned Ctrl+C into "c"
  EXPECT_EQ(PopOrFail(keys), U'x');
  EXPECT_TRUE(r.app->Mach->Is1(states::AppStates.CviewRunning));
}

TEST(Application, QueueingFromInsideAStepNeverWaits) {
  Running r;
  r.Start();
  base::Signal done;
  int count = 0;
  r.app->QueueUpdate([&] {
    // More than the queue holds: waiting here would wait on this very step.
    for (int i = 0; i < 3 * static_cast<int>(kStepQueueCapacity); ++i) {
      r.app->QueueUpdate([&] { ++count; });
      r.app->Draw();
      r.app->QueueEvent(screen::EventPaste{});
    }
    r.app->QueueUpdate([done] { done.Close(); });
  });
  ASSERT_TRUE(done.WaitFor(kWait));
  EXPECT_EQ(count, 3 * static_cast<int>(kStepQueueCapacity));
}

TEST(Application, UpdatesFromManyThreadsDuringResizesAreSerialised) {
  Running r;
  auto box = NewBox();
  r.app->SetRoot(box, true);
  r.Start();
  int counter = 0;  // plain: only steps touch it
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        r.app->QueueUpdateDraw([&] { ++counter; });
        if (i % 20 == 0) {
          r.app->QueueEvent(screen::EventResize{.width = 30 + t, .height = 8 + i % 3});
          r.sim->SetSize(40 + t, 10);
        }
        if (i % 50 == 0) r.app->RingBell();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  r.Barrier();
  int seen = -1;
  r.app->QueueUpdate([&] { seen = counter; });
  r.Barrier();
  EXPECT_EQ(seen, kThreads * kEach);
  EXPECT_EQ(r.sim->BellCount(), kThreads * 4);
}

TEST(Application, UpdatesQueuedBeforeRunWaitForItInOrder) {
  Running r;
  std::vector<int> order;  // touched only by steps
  for (int i = 0; i < static_cast<int>(kStepQueueCapacity); ++i) {
    r.app->QueueUpdate([&order, i] { order.push_back(i); });
  }
  // The next one waits for room, which only the running application makes.
  base::Signal queued;
  std::thread late([&] {
    r.app->QueueUpdate([&order] { order.push_back(-1); });
    queued.Close();
  });
  r.Start();
  ASSERT_TRUE(queued.WaitFor(kWait));
  late.join();
  r.Barrier();
  std::vector<int> seen;
  r.app->QueueUpdate([&] { seen = order; });
  r.Barrier();
  ASSERT_EQ(seen.size(), kStepQueueCapacity + 1);
  for (int i = 0; i < static_cast<int>(kStepQueueCapacity); ++i) EXPECT_EQ(seen[i], i);
  EXPECT_EQ(seen.back(), -1);
}

TEST(Application, SecondSuspendCompletesToo) {
  Running r;
  r.Start();
  int ran = 0;
  EXPECT_TRUE(r.app->Suspend([&] {
    ++ran;
    EXPECT_TRUE(r.sim->Suspended());
  }));
  EXPECT_TRUE(r.app->Suspend([&] { ++ran; }));
  EXPECT_EQ(ran, 2);
  EXPECT_FALSE(r.sim->Suspended());
}

TEST(Application, StopBeforeRunFinalisesTheStoredScreen) {
  auto app = *Application::NewApplicationWithMach(nullptr);
  auto sim = std::make_shared<screen::SimulationScreen>(10, 3);
  ASSERT_FALSE(sim->Init());
  app->SetScreen(sim);
  app->SetScreen(nullptr);  // ignored
  EXPECT_EQ(app->GetScreen(), sim);
  app->Stop();
  app.reset();  // joins the finaliser
  EXPECT_TRUE(sim->Finished());
}

TEST(Application, ResizeBurstAppliesTheFirstAndTheLast) {
  Running r;
  r.Start();
  base::Mailbox<int> widths;
  r.app->SetAfterResizeFunc([&](int width, int) { (void)widths.TryPush(width); });
  r.app->QueueEvent(screen::EventResize{.width = 11, .height = 5});
  EXPECT_EQ(PopOrFail(widths), 11);
  r.app->QueueEvent(screen::EventResize{.width = 12, .height = 5});
  r.app->QueueEvent(screen::EventResize{.width = 13, .height = 5});
  // The last is always applied. The one between is dropped when the loop
  // handles it within kResizeThrottle of the first (as on a quick machine);
  // a loop held back longer than that applies it at once, but never after
  // the last.
  std::vector<int> after;
  while (after.size() < 3 && (after.empty() || after.back() != 13)) {
    int width = PopOrFail(widths);
    if (width == 0) break;
    after.push_back(width);
  }
  EXPECT_TRUE(after == std::vector<int>{13} || after == (std::vector<int>{12, 13}))
      << ::testing::PrintToString(after);
  EXPECT_EQ(r.app->GetScreenSize(), std::make_pair(13, 5));
  r.Barrier();
  EXPECT_EQ(widths.Size(), 0u);
}

// A resize past the throttle window after the first is applied at once; one
// held back just before it is not applied after it, so the screen ends at
// the newest size (as when a window's edge is dragged).
TEST(Application, AResizeAppliedAtOnceDropsTheOneHeldBack) {
  Running r;
  r.Start();
  base::Mailbox<int> widths;
  r.app->SetAfterResizeFunc([&](int width, int) { (void)widths.TryPush(width); });
  r.app->QueueEvent(screen::EventResize{.width = 11, .height = 5});
  ASSERT_EQ(PopOrFail(widths), 11);
  auto first = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(first + kResizeThrottle * 3 / 5);
  r.app->QueueEvent(screen::EventResize{.width = 12, .height = 5});
  std::this_thread::sleep_until(first + kResizeThrottle * 6 / 5);
  r.app->QueueEvent(screen::EventResize{.width = 13, .height = 5});
  // Whatever the timing, 13 is the last size applied.
  std::vector<int> after;
  while (after.size() < 3 && (after.empty() || after.back() != 13)) {
    int width = PopOrFail(widths);
    if (width == 0) break;
    after.push_back(width);
  }
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back(), 13);
  std::this_thread::sleep_for(3 * kResizeThrottle);  // past any held-back size
  r.Barrier();
  EXPECT_EQ(widths.Size(), 0u);
  EXPECT_EQ(r.app->GetScreenSize(), std::make_pair(13, 5));
}

TEST(Application, ReplacingTheScreenMovesTheApplication) {
  Running r;
  auto box = NewBox();
  r.app->SetRoot(box, true);
  r.Start();
  auto second = std::make_shared<screen::SimulationScreen>(20, 4);
  r.app->SetScreen(second);
  r.app->Mach->When1(states::AppStates.CviewScreenReplacing).WaitFor(kWait);
  r.Barrier();
  EXPECT_EQ(r.app->GetScreen(), second);
  r.Barrier();
  EXPECT_GT(second->ShowCount(), 0);
  r.Finish();  // Run returns once the finalisers are done
  EXPECT_TRUE(r.sim->Finished());
  EXPECT_TRUE(second->Finished());
}

}  // namespace
}  // namespace grille
