/*
 * Drives a ScreenMux against simulated client screens and checks what reaches each client and what
 * comes back to the application. Output goes through SetContent, which changes the shared grid,
 * and Show, which publishes it; a projector then writes the changed cells into the client at its
 * own pace, so the tests wait for a cell to appear instead of reading it straight after Show.
 * Input travels the other way, from a client's injected key, mouse or resize event to PollEvent on
 * the mux. Probe wraps a simulation screen where a test must count writes or stall a projector;
 * elsewhere the plain simulation is enough. Fini ends the clients and makes PollEvent return
 * empty, which is what lets reading loops stop.
 */
#include "grille/term-quoma/screen_mux.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>

#include "base/context/context.h"
#include "base/task/task.h"
#include "grille/term-quoma/screen.h"

namespace grille::term_quoma {
namespace {

using namespace std::chrono_literals;
using screen::SimulationScreen;

// Time allowed for the projector and poller threads to catch up; only a
// failing test waits this long.
constexpr auto kPatience = 20s;

// A client screen that records what the multiplexer writes into it, can
// hold its projector inside Show, and wakes waiters after every Show.
class Probe final : public screen::Screen {
 public:
  // The simulation is initialized here and not in Init, so a test can fill the screen with a
  // pattern before it is attached; Init then has nothing left to do.
  Probe(int width, int height) : sim_(width, height) { MUST_INIT(sim_); }

  base::Error Init() override { return {}; }
  void Fini() override { sim_.Fini(); }
  std::pair<int, int> Size() const override { return sim_.Size(); }
  std::optional<screen::Event> PollEvent() override { return sim_.PollEvent(); }
  void Clear() override { sim_.Clear(); }
  void Fill(char32_t rune, const screen::Style& style) override { sim_.Fill(rune, style); }
  void SetContent(int x, int y, char32_t main, std::u32string_view comb,
                  const screen::Style& style) override {
    {
      // The write is counted before it is forwarded, so a test that already sees the new rune in
      // the cell also finds it in the count. Clear and Fill are not counted.
      std::lock_guard lock(mu_);
      ++writes_[{x, y}];
    }
    sim_.SetContent(x, y, main, comb, style);
  }
  screen::CellContent GetContent(int x, int y) const override { return sim_.GetContent(x, y); }
  void Show() override {
    // The simulation shows the frame before the count rises and waiters wake, so a waiter woken
    // here can read the new cells. The wait then blocks the calling thread while held_ is set, but
    // gives up mu_ meanwhile, so Writes and Shows stay usable during a hold.
    sim_.Show();
    std::unique_lock lock(mu_);
    ++shows_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
  }
  void Sync() override {
    {
      std::lock_guard lock(mu_);
      ++syncs_;
    }
    // Ends in Show so that a full repaint also raises shows_, wakes waiters and respects a hold.
    Show();
  }
  void HideCursor() override { sim_.HideCursor(); }
  void ShowCursor(int x, int y) override { sim_.ShowCursor(x, y); }
  base::Error Suspend() override { return sim_.Suspend(); }
  base::Error Resume() override { return sim_.Resume(); }
  void EnableMouse() override { sim_.EnableMouse(); }
  void DisableMouse() override { sim_.DisableMouse(); }
  void EnablePaste() override { sim_.EnablePaste(); }
  void DisablePaste() override { sim_.DisablePaste(); }
  base::Error Beep() override { return sim_.Beep(); }

  SimulationScreen& Sim() { return sim_; }
  int Writes(int x, int y) {
    std::lock_guard lock(mu_);
    // Looking up a cell that was not written inserts it with a count of 0, which leaves
    // TotalWrites unchanged.
    return writes_[{x, y}];
  }
  int TotalWrites() {
    std::lock_guard lock(mu_);
    int total = 0;
    for (const auto& [cell, count] : writes_) total += count;
    return total;
  }
  int Shows() {
    std::lock_guard lock(mu_);
    return shows_;
  }
  // Holds the projector inside its next Show until Release.
  void Hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    held_ = false;
    // Test waiters and a held Show sleep on the same condition variable, so all are woken and each
    // checks its own condition again.
    changed_.notify_all();
  }
  // Waits (after each Show) until `done` holds; false after kPatience.
  template <typename Pred>
  bool WaitFor(Pred done) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kPatience, [&] {
      // The condition is run without mu_ because conditions call Shows and similar methods that
      // lock it, and std::mutex cannot be locked twice by one thread. It must be locked again
      // before returning, as wait_for expects.
      lock.unlock();
      bool ok = done();
      lock.lock();
      return ok;
    });
  }
  char32_t Char(int x, int y) const { return sim_.GetContent(x, y).main; }

 private:
  // An Error tests true when it holds a failure, so EXPECT_FALSE here means that Init succeeded.
  static void MUST_INIT(SimulationScreen& sim) { EXPECT_FALSE(sim.Init()); }

  SimulationScreen sim_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::pair<int, int>, int> writes_;  // guarded by mu_
  int shows_ = 0;                              // guarded by mu_
  int syncs_ = 0;                              // guarded by mu_
  bool held_ = false;                          // guarded by mu_
};

// Polls `done` until it holds, for the states no Show announces.
template <typename Pred>
bool Eventually(Pred done) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  // The condition is tried before the clock is read, so one that already holds returns at once
  // without a sleep.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::shared_ptr<ScreenMux> NewMux() {
  base::Result<std::shared_ptr<ScreenMux>> mux = ScreenMux::New(base::Background());
  EXPECT_TRUE(mux.ok());
  return *mux;
}

std::shared_ptr<SimulationScreen> NewSim(int width, int height) {
  auto sim = std::make_shared<SimulationScreen>(width, height);
  EXPECT_FALSE(sim->Init());
  return sim;
}

// The next key the application polls, skipping resize events.
std::optional<screen::EventKey> NextKey(ScreenMux& mux) {
  // Ends with nullopt once the mux is finished, since PollEvent then returns empty. Mouse and
  // other events that are not keys are dropped on the way too, so a test that wants those has to
  // poll by itself.
  while (std::optional<screen::Event> event = mux.PollEvent()) {
    if (auto* key = std::get_if<screen::EventKey>(&*event)) return *key;
  }
  return std::nullopt;
}

void Fill(ScreenMux& mux, char32_t rune) {
  // Covers the grid as it is at the time of the call. Nothing is published until the caller runs
  // Show.
  auto [w, h] = mux.Size();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) mux.SetContent(x, y, rune, {}, screen::StyleDefault);
  }
}

TEST(ScreenMux, WithoutClientsTheGridIs80x25AndShowSendsNothing) {
  auto mux = NewMux();
  EXPECT_EQ(mux->SharedSize(), (std::pair{80, 25}));
  mux->SetContent(0, 0, 'x', {}, screen::StyleDefault);
  mux->Show();

  auto probe = std::make_shared<Probe>(80, 25);
  mux->Attach(probe, nullptr, {});
  // Only the 'y' cell changes after the client joined. Its arrival proves that a projection took
  // place, so the blank at 0,0 and the total of one write show that the earlier 'x' frame was not
  // kept for newcomers.
  mux->SetContent(1, 0, 'y', {}, screen::StyleDefault);
  mux->Show();
  ASSERT_TRUE(probe->WaitFor([&] { return probe->Char(1, 0) == U'y'; }));
  EXPECT_EQ(probe->Char(0, 0), U' ');  // shown before anyone was attached
  EXPECT_EQ(probe->TotalWrites(), 1);
  mux->Fini();
}

TEST(ScreenMux, SharedGridIsTheSmallestClientAndMarginsAreBlanked) {
  auto mux = NewMux();
  auto wide = std::make_shared<Probe>(120, 40);
  auto tall = std::make_shared<Probe>(100, 50);
  wide->Sim().Fill('#', screen::StyleDefault);
  tall->Sim().Fill('#', screen::StyleDefault);
  mux->Attach(wide, nullptr, {});
  mux->Attach(tall, nullptr, {});
  // The minimum is taken for each side separately: min(120, 100) is 100 and min(40, 50) is 40, a
  // size that neither client has.
  EXPECT_EQ(mux->SharedSize(), (std::pair{100, 40}));
  EXPECT_EQ(mux->Size(), (std::pair{100, 40}));

  // Each wait watches the client's bottom right cell, which lies in its margin: columns 100 to 119
  // for the wide client, rows 40 to 49 for the tall one. The application draws nothing in this
  // test, so '#' must survive inside the shared grid.
  ASSERT_TRUE(wide->WaitFor([&] { return wide->Char(119, 39) == U' '; }));
  ASSERT_TRUE(tall->WaitFor([&] { return tall->Char(99, 49) == U' '; }));
  for (int y = 0; y < 40; ++y) {
    for (int x = 100; x < 120; ++x) ASSERT_EQ(wide->Char(x, y), U' ') << x << "," << y;
    ASSERT_EQ(wide->Char(99, y), U'#');  // inside the grid: the application's to draw
  }
  for (int y = 40; y < 50; ++y) {
    for (int x = 0; x < 100; ++x) ASSERT_EQ(tall->Char(x, y), U' ') << x << "," << y;
  }
  EXPECT_EQ(tall->Char(0, 39), U'#');
  mux->Fini();
}

TEST(ScreenMux, ClientWithoutASizeIsLeftOutOfTheMinimum) {
  auto mux = NewMux();
  // A width of 0 would pull the minimum down to an empty grid, so this client does not count and
  // the default stays. The default is no lower bound either: the next client's 90x30 replaces it
  // as a whole.
  mux->Attach(NewSim(0, 10), nullptr, {});
  EXPECT_EQ(mux->SharedSize(), (std::pair{80, 25}));
  mux->Attach(NewSim(90, 30), nullptr, {});
  EXPECT_EQ(mux->SharedSize(), (std::pair{90, 30}));
  mux->Fini();
}

TEST(ScreenMux, CellWrittenTwiceBeforeAProjectionIsSentOnceWithTheLastValue) {
  auto mux = NewMux();
  auto probe = std::make_shared<Probe>(80, 25);
  mux->Attach(probe, nullptr, {});
  mux->SetContent(1, 1, 'h', {}, screen::StyleDefault);
  mux->Show();
  ASSERT_TRUE(probe->WaitFor([&] { return probe->Char(1, 1) == U'h'; }));

  // The projector now sits in the client's Show while two frames pass.
  probe->Hold();
  int shows = probe->Shows();
  mux->SetContent(1, 1, 'i', {}, screen::StyleDefault);
  mux->Show();
  ASSERT_TRUE(probe->WaitFor([&] { return probe->Shows() > shows; }));
  mux->SetContent(5, 5, 'a', {}, screen::StyleDefault);
  mux->Show();
  mux->SetContent(5, 5, 'b', {}, screen::StyleDefault.Bold(true));
  mux->Show();
  probe->Release();

  ASSERT_TRUE(probe->WaitFor([&] { return probe->Char(5, 5) == U'b'; }));
  EXPECT_EQ(probe->Writes(5, 5), 1);
  EXPECT_EQ(probe->Sim().GetContent(5, 5).style, screen::StyleDefault.Bold(true));
  mux->Fini();
}

TEST(ScreenMux, CellOutsideTheSharedGridMarksNothing) {
  auto mux = NewMux();
  auto probe = std::make_shared<Probe>(80, 25);
  mux->Attach(probe, nullptr, {});
  mux->SetContent(0, 0, 'a', {}, screen::StyleDefault);
  mux->Show();
  ASSERT_TRUE(probe->WaitFor([&] { return probe->Char(0, 0) == U'a'; }));
  int before = probe->TotalWrites();

  // The grid is 80x25, so column 80 and row 25 are the first ones past the edge. The 'z' drawn
  // afterwards acts as a fence: once it has arrived, a cell marked by the earlier Show would have
  // been counted as well.
  mux->SetContent(80, 0, 'x', {}, screen::StyleDefault);
  mux->SetContent(0, 25, 'x', {}, screen::StyleDefault);
  mux->SetContent(-1, 0, 'x', {}, screen::StyleDefault);
  mux->Show();
  mux->SetContent(2, 0, 'z', {}, screen::StyleDefault);
  mux->Show();
  ASSERT_TRUE(probe->WaitFor([&] { return probe->Char(2, 0) == U'z'; }));
  EXPECT_EQ(probe->TotalWrites(), before + 1);
  mux->Fini();
}

TEST(ScreenMux, CtrlQDetachesOnlyAClientThatAskedForIt) {
  auto mux = NewMux();
  auto ssh = NewSim(80, 25);
  auto local = NewSim(80, 25);
  // Atomic because the callback may run on another thread than the test's.
  std::atomic<int> closed = 0;
  auto ssh_client = mux->Attach(ssh, [&] { ++closed; }, {.detach_on_ctrl_q = true});
  auto local_client = mux->Attach(local, nullptr, {});

  ssh->InjectKey(81, 'q', screen::kModCtrl);
  ASSERT_TRUE(ssh_client->Finished().WaitFor(kPatience));
  EXPECT_TRUE(ssh_client->Done().IsClosed());
  EXPECT_EQ(closed.load(), 1);
  EXPECT_TRUE(ssh->Finished());
  EXPECT_EQ(mux->ClientCount(), 1u);

  // The same key from a client attached without the option is ordinary input. Being the first key
  // the application polls, it also shows that the other client's key was consumed.
  local->InjectKey(81, 'q', screen::kModCtrl);
  std::optional<screen::EventKey> key = NextKey(*mux);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->key, 81);  // the detaching client's key never arrived
  EXPECT_EQ(key->mods, screen::kModCtrl);
  EXPECT_FALSE(local_client->Done().IsClosed());
  mux->Fini();
  EXPECT_TRUE(local_client->Finished().WaitFor(kPatience));
}

TEST(ScreenMux, EventsOfEveryClientReachTheApplication) {
  auto mux = NewMux();
  auto a = NewSim(80, 25);
  auto b = NewSim(80, 25);
  mux->Attach(a, nullptr, {});
  mux->Attach(b, nullptr, {});
  a->InjectKey(screen::kKeyRune, 'a');
  ASSERT_EQ(NextKey(*mux)->rune, U'a');
  b->InjectKey(screen::kKeyRune, 'b');
  ASSERT_EQ(NextKey(*mux)->rune, U'b');
  b->InjectMouse(3, 4, screen::kButton1);
  // NextKey would swallow a mouse event, so this loop skips resize events only.
  std::optional<screen::Event> event;
  do {
    event = mux->PollEvent();
  } while (event && std::holds_alternative<screen::EventResize>(*event));
  ASSERT_TRUE(event);
  EXPECT_EQ(std::get<screen::EventMouse>(*event),
            (screen::EventMouse{.x = 3, .y = 4, .buttons = 1}));
  mux->Fini();
}

TEST(ScreenMux, DeferredClientFollowsTheSharedSize) {
  auto mux = NewMux();
  auto terminal = NewSim(100, 30);
  mux->Attach(terminal, nullptr, {});
  ASSERT_EQ(mux->SharedSize(), (std::pair{100, 30}));

  // While its browsers are connected the mirror keeps its own size.
  std::atomic<int> browsers = 1;
  auto mirror = NewSim(120, 40);
  auto mirror_client = mux->Attach(
      mirror, nullptr, {.deferred_size = true, .clients = [&] { return browsers.load(); }});
  // With one browser connected the deferred client is neither counted nor resized: the minimum of
  // 100x30 and 120x40 would be the same, so its own unchanged size is the telling check.
  EXPECT_EQ(mux->SharedSize(), (std::pair{100, 30}));
  EXPECT_EQ(mirror->Size(), (std::pair{120, 40}));

  // With none left it follows the shared size and is repainted fully.
  browsers = 0;
  Fill(*mux, 'm');
  mux->Show();
  // Setting the same mode again makes the mux ask the clients callback anew, which now answers 0.
  // The mirror has its new size when the call returns, but the repaint arrives later and so is
  // polled for at the last cell, 99,29.
  mux->SetDeferred(mirror_client, true);
  EXPECT_EQ(mirror->Size(), (std::pair{100, 30}));
  ASSERT_TRUE(Eventually([&] { return mirror->ShownCells().At(99, 29).main == U'm'; }));

  // A smaller terminal shrinks the grid, and the mirror with it.
  mux->Attach(NewSim(90, 20), nullptr, {});
  EXPECT_EQ(mux->SharedSize(), (std::pair{90, 20}));
  EXPECT_EQ(mirror->Size(), (std::pair{90, 20}));

  // The mirror's own first resize ends its deferred mode: its size counts.
  mirror->SetSize(70, 15);
  ASSERT_TRUE(Eventually([&] { return mux->SharedSize() == std::pair{70, 15}; }));
  mux->Attach(NewSim(85, 18), nullptr, {});
  EXPECT_EQ(mux->SharedSize(), (std::pair{70, 15}));
  EXPECT_EQ(mirror->Size(), (std::pair{70, 15}));
  mux->Fini();
}

TEST(ScreenMux, DeferredPageMirrorFollowsTheSharedSize) {
  auto mux = NewMux();
  mux->Attach(NewSim(90, 20), nullptr, {});
  base::Result<std::shared_ptr<Screen>> mirror =
      NewScreen(base::Background(), {.Cols = 120, .Rows = 40});
  ASSERT_TRUE(mirror.ok());
  std::shared_ptr<Screen> page = *mirror;
  // The callback holds its own shared pointer to the page, so the page lives at least as long as
  // the callback. No browser is connected, so Clients gives 0 and the page takes the shared size
  // on Attach.
  auto client = mux->Attach(page, nullptr,
                            {.deferred_size = true, .clients = [page] { return page->Clients(); }});
  EXPECT_EQ(page->Size(), (std::pair{90, 20}));
  EXPECT_EQ(mux->SharedSize(), (std::pair{90, 20}));
  mux->SetContent(89, 19, 'z', {}, screen::StyleDefault);
  mux->Show();
  ASSERT_TRUE(Eventually([&] { return page->GetContent(89, 19).main == U'z'; }));
  // The mirror's resize report is its owner's doing: it stays deferred.
  mux->Attach(NewSim(85, 18), nullptr, {});
  // A client whose own size counts is not resized by the mux, so reaching 85x18 shows that the
  // earlier change to 90x20 did not end the deferred mode.
  EXPECT_EQ(page->Size(), (std::pair{85, 18}));
  mux->Fini();
  ASSERT_TRUE(client->Finished().WaitFor(kPatience));
}

TEST(ScreenMux, ClientResizeChangesTheSharedSizeAndTellsTheApplication) {
  auto mux = NewMux();
  auto sim = NewSim(80, 25);
  mux->Attach(sim, nullptr, {});
  sim->SetSize(60, 20);
  // Attaching may have queued resize events of its own, so the loop accepts earlier sizes and
  // stops at 60x20; an event of another kind fails the test.
  while (std::optional<screen::Event> event = mux->PollEvent()) {
    auto* resize = std::get_if<screen::EventResize>(&*event);
    ASSERT_TRUE(resize);
    if (resize->width == 60 && resize->height == 20) break;
  }
  EXPECT_EQ(mux->Size(), (std::pair{60, 20}));
  mux->Fini();
}

TEST(ScreenMux, SettingsReachEveryClient) {
  auto mux = NewMux();
  auto a = NewSim(80, 25);
  mux->Attach(a, nullptr, {});
  EXPECT_TRUE(a->PasteEnabled());  // bracketed paste starts on
  EXPECT_FALSE(a->MouseEnabled());
  mux->EnableMouse();
  mux->DisablePaste();
  mux->ShowCursor(3, 4);
  // Read without waiting: the modes and the cursor are set on attached clients before the calls
  // return, unlike cells, which wait for a projector.
  EXPECT_TRUE(a->MouseEnabled());
  EXPECT_FALSE(a->PasteEnabled());
  EXPECT_EQ(a->Cursor(), (std::pair{3, 4}));
  auto b = NewSim(80, 25);
  mux->Attach(b, nullptr, {});  // a newcomer gets the current modes
  EXPECT_TRUE(b->MouseEnabled());
  EXPECT_FALSE(b->PasteEnabled());
  mux->Fini();
}

TEST(ScreenMux, DetachOfAStrangerDoesNothingAndFiniFinishesOnce) {
  auto mux = NewMux();
  auto other = NewMux();
  std::atomic<int> closed = 0;
  auto client = mux->Attach(NewSim(80, 25), [&] { ++closed; }, {});
  auto stranger = other->Attach(NewSim(80, 25), nullptr, {});
  // The handle belongs to another mux, so the client count here must stay at 1; a null handle is
  // accepted as well.
  mux->Detach(stranger);
  EXPECT_EQ(mux->ClientCount(), 1u);
  mux->Detach(nullptr);

  mux->Fini();
  mux->Fini();
  ASSERT_TRUE(client->Finished().WaitFor(kPatience));
  EXPECT_EQ(closed.load(), 1);
  EXPECT_EQ(mux->ClientCount(), 0u);
  // The close callback runs once for each client, whichever end comes first; neither the second
  // Fini nor this late Detach may run it again.
  mux->Detach(client);
  EXPECT_EQ(closed.load(), 1);

  EXPECT_FALSE(mux->PollEvent());
  base::Result<void> posted = mux->PostEvent(screen::EventKey{});
  ASSERT_FALSE(posted.ok());
  EXPECT_TRUE(base::Is(posted.error(), base::ErrCanceled));
  other->Fini();
}

TEST(ScreenMux, ClientAttachedAfterFiniIsFinishedAtOnce) {
  auto mux = NewMux();
  mux->Fini();
  std::atomic<int> closed = 0;
  auto sim = NewSim(80, 25);
  // Attach still returns a usable handle on a finished mux, so callers can wait on it as usual;
  // the callback runs and the screen is finished as after a detach.
  auto client = mux->Attach(sim, [&] { ++closed; }, {});
  ASSERT_TRUE(client->Finished().WaitFor(kPatience));
  EXPECT_EQ(closed.load(), 1);
  EXPECT_TRUE(sim->Finished());
  EXPECT_EQ(mux->ClientCount(), 0u);
}

TEST(ScreenMux, PostEventReachesTheApplication) {
  auto mux = NewMux();
  // No client is attached, so the event can only come from the queue that PostEvent fills.
  ASSERT_TRUE(mux->PostEvent(screen::EventKey{.key = screen::kKeyRune, .rune = 'p'}).ok());
  EXPECT_EQ(NextKey(*mux)->rune, U'p');
  mux->Fini();
}

// Three clients follow an application that draws at 60 frames a second
// while one of them detaches; run under the thread sanitizer as well.
TEST(ScreenMux, ClientsFollowFramesWhileOneDetaches) {
  auto mux = NewMux();
  std::vector<std::shared_ptr<Probe>> probes;
  std::vector<std::shared_ptr<MuxClient>> clients;
  for (int i = 0; i < 3; ++i) {
    probes.push_back(std::make_shared<Probe>(80, 25));
    clients.push_back(mux->Attach(probes.back(), nullptr, {.detach_on_ctrl_q = true}));
  }
  // Polls until Fini makes PollEvent return empty, so Join has to come after Fini or it would wait
  // forever. The task holds its own reference to the mux.
  base::Task reader = base::StartTask("app-input", [mux] {
    while (mux->PollEvent()) {
    }
  });

  constexpr int kFrames = 40;
  for (int frame = 0; frame < kFrames; ++frame) {
    Fill(*mux, static_cast<char32_t>('A' + frame % 26));
    mux->ShowCursor(frame % 80, 0);
    mux->Show();
    // Frame 20 of 40, so the detach overlaps with drawing on both sides of it.
    if (frame == kFrames / 2) probes[1]->Sim().InjectKey(81, 'q', screen::kModCtrl);
    std::this_thread::sleep_for(16ms);
  }
  // The last frame is 39, and 39 % 26 is 13, which gives 'N'. A slow client may skip frames in
  // between, but has to end on this one.
  char32_t last = static_cast<char32_t>('A' + (kFrames - 1) % 26);
  ASSERT_TRUE(clients[1]->Finished().WaitFor(kPatience));
  // The detached client is left out, since it may have stopped at an earlier frame.
  for (int i : {0, 2}) {
    ASSERT_TRUE(probes[i]->WaitFor(
        [&] { return probes[i]->Char(0, 0) == last && probes[i]->Char(79, 24) == last; }));
  }
  mux->Fini();
  reader.Join();
  for (const auto& client : clients) EXPECT_TRUE(client->Finished().WaitFor(kPatience));
}

}  // namespace
}  // namespace grille::term_quoma
