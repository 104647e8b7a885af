#include "vantic/ui/tui.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/format/format.h"
#include "base/ssh/session.h"
#include "base/ssh/testing/client.h"
#include "base/task/task.h"
#include "base/testing/temp_dir.h"
#include "grille/screen/term_io.h"
#include "grille/screen/term_screen.h"
#include "morvex/pkg/machine/testing/quick_handlers.h"
#include "morvex/pkg/rpc/repl.h"
#include "vantic/ui/chat.h"
#include "vantic/ui/clock.h"
#include "vantic/ui/states/tui_states.h"
#include "vantic/ui/stories.h"
#include "vantic/ui/testing/frame_reader.h"
#include "vantic/ui/tests/ui_fixture.h"

namespace vantic::ui::uitest {
namespace {

class TuiTest : public UiTest {
 protected:
  // Waits until the host runs `count` UIs.
  bool WaitUIs(size_t count) {
    auto deadline = Deadline();
    while (true) {
      base::Signal changed = host_->Changed();
      if (host_->UIs().size() == count) return true;
      if (!changed.WaitUntil(deadline)) return false;
    }
  }
  // Reads what the session's client gets until `pred` holds for all of
  // it; false at the end of output or the deadline.
  static bool ReadUntil(int fd, std::string& out, const std::function<bool()>& pred) {
    auto deadline = Deadline();
    while (!pred()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
      char buffer[8192];
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) return pred();
      out.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
};

TEST(PaneRecords, EveryQuickHandlerIsAHandlerOfItsRecord) {
  using morvex::machine::testing::UnknownQuickHandlers;
  EXPECT_EQ(UnknownQuickHandlers<Chat>(), std::vector<std::string>{});
  EXPECT_EQ(UnknownQuickHandlers<Stories>(), std::vector<std::string>{});
  EXPECT_EQ(UnknownQuickHandlers<Clock>(), std::vector<std::string>{});
}

TEST_F(TuiTest, TwoUIsHaveOwnIdsAndMachinesAndBothFollowTheAgent) {
  Opened a = Open();
  Opened b = Open();
  EXPECT_NE(a.ui->Id, b.ui->Id);
  for (const Opened* o : {&a, &b}) {
    EXPECT_EQ(o->ui->Id.size(), 10u);
    EXPECT_EQ(o->ui->Id.find_first_not_of("0123456789abcdef"), std::string::npos);
    ASSERT_TRUE(fixture::WaitSignal(o->ui->MachTUI->When({"Start", "Ready"})));
    EXPECT_EQ(o->ui->MachTUI->ParentId(), "agent");
  }
  EXPECT_EQ(a.ui->MachTUI->Id(), "tui-agent-ui1");
  EXPECT_EQ(b.ui->MachTUI->Id(), "tui-agent-ui2");
  EXPECT_TRUE(fixture::WaitSignal(agent_->When1(vantic::states::AgentBaseStates.UIReady)));

  AddMsg("assistant", "seen by both");
  EXPECT_TRUE(a.screen->WaitText("seen by both", Deadline()));
  EXPECT_TRUE(b.screen->WaitText("seen by both", Deadline()));
  shared::AUIRenderStories render;
  render.Stories = {
      shared::StoryInfo{.State = vantic::states::AgentBaseStates.REPL, .Title = "A shared story"}};
  agent_->Add1(vantic::states::AgentBaseStates.UIRenderStories, mm::Pass(render));
  EXPECT_TRUE(a.screen->WaitText("A shared story", Deadline()));
  EXPECT_TRUE(b.screen->WaitText("A shared story", Deadline()));
}

// Messages added faster than ten UIs draw them reach every UI in full and
// in order, and what the UIs drew for them is what a new UI, drawing its
// whole screen at once, shows for the same list.
TEST_F(TuiTest, BurstOfMessagesReachesTenUIsInFullAndInOrder) {
  constexpr int kUIs = 10;
  constexpr int kMessages = 150;
  std::vector<Opened> uis;
  for (int i = 0; i < kUIs; ++i) uis.push_back(Open());
  std::vector<std::string> texts;
  for (int i = 0; i < kMessages; ++i) {
    // Every third one is long enough to wrap in the pane.
    std::string text = base::Sprintf("burst-%03d", i);
    if (i % 3 == 0) text += " " + std::string(70, static_cast<char>('a' + i % 26));
    texts.push_back(text);
    ASSERT_NE(AddMsg(i % 2 ? "assistant" : "user", text), mm::Result::kCanceled);
  }
  Opened fresh = Open();
  ASSERT_TRUE(fresh.screen->WaitText(base::Sprintf("burst-%03d", kMessages - 1), Deadline()));
  screen::CellBuffer want = fresh.screen->Sim().ShownCells();
  for (int i = 0; i < kUIs; ++i) {
    SCOPED_TRACE(i);
    Opened& o = uis[static_cast<size_t>(i)];
    ASSERT_TRUE(o.screen->WaitFor(
        [&](const screen::CellBuffer& cells) {
          if (cells.Width() != want.Width() || cells.Height() != want.Height()) return false;
          for (int y = 0; y < cells.Height(); ++y) {
            for (int x = 0; x < cells.Width(); ++x) {
              if (!(cells.At(x, y) == want.At(x, y))) return false;
            }
          }
          return true;
        },
        Deadline()))
        << o.screen->Text() << "\nwanted:\n"
        << testing::CellsText(want);
    std::string shown;
    OnApp(*o.ui, [&] { shown = o.ui->ChatPane()->MsgsView()->GetText(true); });
    size_t at = 0;
    for (const std::string& text : texts) {
      size_t found = shown.find(text, at);
      ASSERT_NE(found, std::string::npos) << text;
      EXPECT_EQ(CountText(shown, text), 1) << text;
      at = found + text.size();
    }
  }
}

bool SameCells(const screen::CellBuffer& a, const screen::CellBuffer& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      if (!(a.At(x, y) == b.At(x, y))) return false;
    }
  }
  return true;
}

// UIs of one size show the same message view: one draws it, the others
// copy its cells. Each shows what a new UI of its size shows, and one that
// only copied scrolls from where its view really is.
TEST_F(TuiTest, MessageViewsOfOneSizeShowWhatANewUIOfTheirSizeShows) {
  const std::vector<std::pair<int, int>> sizes = {
      {100, 40}, {100, 40}, {100, 40}, {80, 30}, {80, 30}};
  std::vector<Opened> uis;
  for (auto [width, height] : sizes) uis.push_back(Open(width, height));
  for (int i = 0; i < 40; ++i) {
    std::string text = base::Sprintf("shared-%02d", i);
    if (i % 4 == 0) text += " " + std::string(90, static_cast<char>('a' + i % 26));
    ASSERT_NE(AddMsg(i % 2 ? "assistant" : "user", text), mm::Result::kCanceled);
    // One message at a time reaches every UI: each draw is shared.
    for (Opened& o : uis)
      ASSERT_TRUE(o.screen->WaitText(base::Sprintf("shared-%02d", i), Deadline()));
  }
  std::vector<Opened> fresh;
  for (auto [width, height] : sizes) {
    fresh.push_back(Open(width, height));
    ASSERT_TRUE(fresh.back().screen->WaitText("shared-39", Deadline()));
  }
  for (size_t i = 0; i < uis.size(); ++i) {
    SCOPED_TRACE(i);
    screen::CellBuffer want = fresh[i].screen->Sim().ShownCells();
    EXPECT_TRUE(uis[i].screen->WaitFor(
        [&](const screen::CellBuffer& cells) { return SameCells(cells, want); }, Deadline()))
        << uis[i].screen->Text() << "\nwanted:\n"
        << testing::CellsText(want);
    // Drawn whole from a blank screen, a view that copied draws the same
    // itself.
    OnApp(*uis[i].ui, [&] {
      grille::ScreenPtr screen = uis[i].ui->App().GetScreen();
      screen->Clear();
      screen->Show();
      uis[i].ui->App().Draw();
    });
    EXPECT_TRUE(uis[i].screen->WaitFor(
        [&](const screen::CellBuffer& cells) { return SameCells(cells, want); }, Deadline()))
        << uis[i].screen->Text() << "\nwanted:\n"
        << testing::CellsText(want);
  }
  // A wheel step up over the view, in the new UI and in the ones of its
  // size that shared their draws: the same lines come into view.
  auto wheel_up = [](WatchedScreen& s) {
    auto [x, y] = FindText(s.Sim().ShownCells(), "Messages");
    ASSERT_GE(x, 0) << s.Text();
    screen::CellBuffer before = s.Sim().ShownCells();
    s.Sim().InjectMouse(x, y + 2, screen::kWheelUp);
    s.Sim().InjectMouse(x, y + 2, screen::kButtonNone);
    EXPECT_TRUE(
        s.WaitFor([&](const screen::CellBuffer& c) { return !SameCells(c, before); }, Deadline()))
        << s.Text();
  };
  wheel_up(*fresh[0].screen);
  screen::CellBuffer want = fresh[0].screen->Sim().ShownCells();
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    wheel_up(*uis[i].screen);
    EXPECT_TRUE(uis[i].screen->WaitFor(
        [&](const screen::CellBuffer& cells) { return SameCells(cells, want); }, Deadline()))
        << uis[i].screen->Text() << "\nwanted:\n"
        << testing::CellsText(want);
  }
}

// A view that copies only what changed since the draw its box shows must
// still repair what else was drawn into its box meanwhile.
TEST_F(TuiTest, CopiedViewsRepairCellsDrawnOverThemBetweenMessages) {
  std::vector<Opened> uis;
  for (int i = 0; i < 3; ++i) uis.push_back(Open(100, 40));
  for (int i = 0; i < 24; ++i) {
    std::string text = base::Sprintf("repair-%02d", i);
    ASSERT_NE(AddMsg(i % 2 ? "assistant" : "user", text), mm::Result::kCanceled);
    for (Opened& o : uis) ASSERT_TRUE(o.screen->WaitText(text, Deadline()));
    if (i % 3 != 1) continue;
    // Stray cells over the view of one UI, shown at once: in its last
    // column (where no line of text reaches) and in its first. Each UI in
    // turn, the one whose draws the others copy too.
    Opened& victim = uis[static_cast<size_t>(i / 3) % uis.size()];
    OnApp(*victim.ui, [&] {
      grille::ScreenPtr screen = victim.ui->App().GetScreen();
      grille::Rect rect = victim.ui->ChatPane()->MsgsView()->GetRect();
      int y = rect.y + (i * 7) % rect.height;
      screen->SetContent(rect.x + rect.width - 1, y, U'Z', {}, screen::StyleDefault);
      screen->SetContent(rect.x, y, U'Z', {}, screen::StyleDefault);
      screen->Show();
    });
  }
  ASSERT_NE(AddMsg("assistant", "repair-end"), mm::Result::kCanceled);
  Opened fresh = Open(100, 40);
  ASSERT_TRUE(fresh.screen->WaitText("repair-end", Deadline()));
  screen::CellBuffer want = fresh.screen->Sim().ShownCells();
  for (size_t i = 0; i < uis.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(uis[i].screen->WaitFor(
        [&](const screen::CellBuffer& cells) { return SameCells(cells, want); }, Deadline()))
        << uis[i].screen->Text() << "\nwanted:\n"
        << testing::CellsText(want);
  }
}

// A terminal over pipes for a UI: what its screen writes is read on a
// thread of its own into what the terminal shows.
class PipedTerminal {
 public:
  PipedTerminal(int width, int height) : frame_(width, height) {
    EXPECT_EQ(pipe(in_), 0);
    EXPECT_EQ(pipe(out_), 0);
    // The screen owns its ends of the pipes; it may outlive this.
    screen = std::make_shared<screen::TermScreen>(
        std::make_unique<screen::FdTermIo>(in_[0], out_[1], width, height, /*own=*/true),
        screen::ColorMode::kTrueColor);
    reader_ = std::thread([this] { Read(); });
  }
  ~PipedTerminal() {
    screen->Fini();  // writes nothing more
    stop_.store(true);
    reader_.join();
    close(out_[0]);
    close(in_[1]);
  }
  // Until the terminal shows `text`.
  bool WaitShows(std::string_view text) {
    std::unique_lock lock(mu_);
    return shown_.wait_until(lock, Deadline(), [&] { return frame_.Shows(text); });
  }
  // Until the terminal shows `rows`, each a row of characters.
  bool WaitRows(const std::vector<std::string>& rows) {
    std::unique_lock lock(mu_);
    return shown_.wait_until(lock, Deadline(), [&] {
      for (size_t y = 0; y < rows.size(); ++y) {
        if (frame_.Row(static_cast<int>(y)) != rows[y]) return false;
      }
      return true;
    });
  }
  std::string Shown() {
    std::lock_guard lock(mu_);
    return frame_.Shown();
  }

  std::shared_ptr<screen::TermScreen> screen;

 private:
  void Read() {
    char buffer[8192];
    while (!stop_.load()) {
      pollfd p{out_[0], POLLIN, 0};
      if (poll(&p, 1, 20) != 1) continue;
      ssize_t n = read(out_[0], buffer, sizeof buffer);
      if (n <= 0) return;
      std::lock_guard lock(mu_);
      frame_.Take(std::string_view(buffer, static_cast<size_t>(n)));
      shown_.notify_all();
    }
  }
  int in_[2];
  int out_[2];
  std::mutex mu_;
  std::condition_variable shown_;
  testing::FrameReader frame_;  // guarded by mu_
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// UIs of one size on terminals write each message's frame as the first of
// them encoded it, and every terminal shows what its screen holds; a UI of
// another size encodes its own frames.
TEST_F(TuiTest, TerminalsOfOneSizeWriteTheFramesOneOfThemEncoded) {
  const std::vector<std::pair<int, int>> sizes = {{100, 40}, {100, 40}, {100, 40}, {80, 30}};
  std::vector<std::unique_ptr<PipedTerminal>> terms;
  std::vector<std::shared_ptr<TUIAgent>> uis;
  for (auto [width, height] : sizes) {
    terms.push_back(std::make_unique<PipedTerminal>(width, height));
    ASSERT_FALSE(terms.back()->screen->Init());
    uis.push_back(MUST(host_->Attach(terms.back()->screen, "term")));
    ASSERT_TRUE(terms.back()->WaitShows("Messages")) << terms.back()->Shown();
  }
  constexpr int kMessages = 40;
  for (int i = 0; i < kMessages; ++i) {
    std::string text = base::Sprintf("frame-%02d", i);
    ASSERT_NE(AddMsg(i % 2 ? "assistant" : "user", text), mm::Result::kCanceled);
    for (auto& term : terms) ASSERT_TRUE(term->WaitShows(text)) << term->Shown();
  }
  uint64_t shared = 0;
  for (size_t i = 0; i < 3; ++i) shared += terms[i]->screen->SharedFramesShown();
  // Two of the three write most messages' frames as the third encoded them.
  EXPECT_GE(shared, uint64_t{kMessages});
  EXPECT_EQ(terms[3]->screen->SharedFramesShown(), 0u);
  for (size_t i = 0; i < terms.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<std::string> rows;
    OnApp(*uis[i], [&] {
      auto [width, height] = terms[i]->screen->Size();
      for (int y = 0; y < height; ++y) {
        std::string& row = rows.emplace_back();
        for (int x = 0; x < width; ++x) {
          char32_t main = terms[i]->screen->GetContent(x, y).main;
          row.push_back(main < 0x80 ? static_cast<char>(main) : '?');
        }
      }
    });
    EXPECT_TRUE(terms[i]->WaitRows(rows)) << terms[i]->Shown();
  }
}

// Holds a UI's application in one step until GoOn, or until it goes out of
// scope, so a failed assertion cannot leave the application stuck.
struct StuckApp {
  explicit StuckApp(TUIAgent& ui) {
    base::Signal wait = go_on;
    ui.App().QueueUpdate([wait] { wait.Wait(); });
  }
  ~StuckApp() { GoOn(); }
  void GoOn() { go_on.Close(); }
  base::Signal go_on;
};

// UIs of one size that wait for the first of them to draw a message go on
// without it when its application is stuck; it shows the message once it
// goes on.
TEST_F(TuiTest, UIStuckOnItsApplicationPathHoldsNoOtherUIsMessageBack) {
  std::vector<Opened> uis;
  for (int i = 0; i < 3; ++i) uis.push_back(Open());
  // One message first: from then on the views share their draws.
  ASSERT_NE(AddMsg("assistant", "before-stuck"), mm::Result::kCanceled);
  for (Opened& o : uis) ASSERT_TRUE(o.screen->WaitText("before-stuck", Deadline()));
  StuckApp stuck(*uis[0].ui);
  ASSERT_NE(AddMsg("assistant", "while-stuck"), mm::Result::kCanceled);
  for (size_t i = 1; i < uis.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(uis[i].screen->WaitText("while-stuck", Deadline())) << uis[i].screen->Text();
  }
  EXPECT_EQ(uis[0].screen->Text().find("while-stuck"), std::string::npos);
  stuck.GoOn();
  EXPECT_TRUE(uis[0].screen->WaitText("while-stuck", Deadline())) << uis[0].screen->Text();
}

// With the feed's fallback timer hours away, only the leaders' draws show
// a message to the other UIs of their size: every message still reaches
// every UI of each size, and a leader that is stuck on its application
// path releases the UIs waiting for it when it is disposed of (its session
// ended), before its application stops.
TEST_F(TuiTest, LeadersDrawShowsMessagesToTheOtherUIsOfItsSizeWithoutTheTimer) {
  Chat::SetFollowerWaitForTests(agent_, std::chrono::hours(10));
  const std::vector<std::pair<int, int>> sizes = {
      {100, 40}, {100, 40}, {100, 40}, {80, 30}, {80, 30}};
  std::vector<Opened> uis;
  for (auto [width, height] : sizes) uis.push_back(Open(width, height));
  // One at a time, then a burst.
  for (int i = 0; i < 12; ++i) {
    std::string text = base::Sprintf("led-%02d", i);
    ASSERT_NE(AddMsg(i % 2 ? "assistant" : "user", text), mm::Result::kCanceled);
    for (size_t u = 0; u < uis.size(); ++u) {
      SCOPED_TRACE(u);
      ASSERT_TRUE(uis[u].screen->WaitText(text, Deadline())) << uis[u].screen->Text();
    }
  }
  for (int i = 0; i < 30; ++i) {
    ASSERT_NE(AddMsg(i % 2 ? "assistant" : "user", base::Sprintf("led-burst-%02d", i)),
              mm::Result::kCanceled);
  }
  for (size_t u = 0; u < uis.size(); ++u) {
    SCOPED_TRACE(u);
    ASSERT_TRUE(uis[u].screen->WaitText("led-burst-29", Deadline())) << uis[u].screen->Text();
  }

  // The first UI leads its size; its application is stuck, so it never
  // draws the next message, and it is disposed of.
  StuckApp stuck(*uis[0].ui);
  ASSERT_NE(AddMsg("assistant", "leader-stuck"), mm::Result::kCanceled);
  for (size_t u = 3; u < uis.size(); ++u) {
    SCOPED_TRACE(u);
    EXPECT_TRUE(uis[u].screen->WaitText("leader-stuck", Deadline())) << uis[u].screen->Text();
  }
  // Its disposal may wait for the stuck application: on a task of its own.
  base::Task stop =
      base::StartTask("dispose", [ui = uis[0].ui] { ui->MachTUI->Add1("Disposing"); });
  for (size_t u = 1; u < 3; ++u) {
    SCOPED_TRACE(u);
    EXPECT_TRUE(uis[u].screen->WaitText("leader-stuck", Deadline())) << uis[u].screen->Text();
  }
  stuck.GoOn();
  stop.Join();
  ASSERT_TRUE(WaitUIs(uis.size() - 1));
  // The others go on without it.
  ASSERT_NE(AddMsg("user", "after-leader"), mm::Result::kCanceled);
  for (size_t u = 1; u < uis.size(); ++u) {
    SCOPED_TRACE(u);
    EXPECT_TRUE(uis[u].screen->WaitText("after-leader", Deadline())) << uis[u].screen->Text();
  }
}

TEST_F(TuiTest, CtrlCStopsOnlyItsOwnUI) {
  Opened a = Open();
  Opened b = Open();
  ASSERT_TRUE(WaitUIs(2));
  a.screen->Sim().InjectKey(screen::kKeyCtrlC, U'\x03', screen::kModCtrl);
  ASSERT_TRUE(WaitUIs(1));
  EXPECT_EQ(host_->UIs().front(), b.ui);
  EXPECT_TRUE(agent_->Is1(vantic::states::AgentBaseStates.UIMode));
  AddMsg("assistant", "still here");
  EXPECT_TRUE(b.screen->WaitText("still here", Deadline()));
  EXPECT_EQ(a.screen->Text().find("still here"), std::string::npos);
}

TEST_F(TuiTest, LeavingUIModeDisposesEveryUIAndReleasesItsPanes) {
  Opened a = Open();
  Opened b = Open();
  std::vector<base::Signal> disposed;
  for (const Opened* o : {&a, &b}) {
    disposed.push_back(o->ui->MachTUI->When1("Disposed"));
    disposed.push_back(o->ui->MachTUI->WhenDisposed());
  }
  agent_->Remove1(vantic::states::AgentBaseStates.UIMode);
  for (const base::Signal& s : disposed) EXPECT_TRUE(fixture::WaitSignal(s));
  ASSERT_TRUE(WaitUIs(0));
  EXPECT_TRUE(a.ui->ReleasedSignal().IsClosed());
  for (const std::string& id : agent_->Handlers()) {
    EXPECT_FALSE(id.starts_with("tui.Chat") || id.starts_with("tui.Stories") ||
                 id.starts_with("tui.Clock"))
        << id;
  }
  // Nothing reaches the stopped UIs any more.
  agent_->Add1(vantic::states::AgentBaseStates.UIMode);
  AddMsg("assistant", "after the end");
  Settle();
  EXPECT_EQ(a.screen->Text().find("after the end"), std::string::npos);
}

TEST_F(TuiTest, SessionClientThatQuitsEndsItsUIWithoutError) {
  base::ssh::SessionPair pair = MUST(base::ssh::NewSessionPair(
      {.pty = base::ssh::Pty{"xterm-256color", {90, 30}}, .remote_addr = "127.0.0.1:4242"}));
  base::Task session =
      base::StartTask("session", [this, s = pair.session] { host_->HandleSession(s); });
  std::string out;
  ASSERT_TRUE(
      ReadUntil(pair.peer->IoFd(), out, [&] { return out.find("Messages") != std::string::npos; }));
  ASSERT_TRUE(WaitUIs(1));
  std::shared_ptr<TUIAgent> ui = host_->UIs().front();
  EXPECT_EQ(ui->ClientAddr, "127.0.0.1:4242");

  // The client's window changes reach the application.
  ASSERT_TRUE(pair.peer->PushWindow({120, 40}));
  EXPECT_TRUE(ReadUntil(pair.peer->IoFd(), out, [&] {
    return ui->App().GetScreenSize() == std::pair{120, 40};
  }));

  pair.peer->HangUp();
  EXPECT_TRUE(session.Done().WaitFor(fixture::kFixtureWait));
  ASSERT_TRUE(WaitUIs(0));
  Settle();
  EXPECT_FALSE(agent_->Is1(vantic::states::AgentBaseStates.ErrUI));
}

TEST_F(TuiTest, SessionWithoutPtyGetsOnlyTheErrorLine) {
  base::ssh::SessionPair pair = MUST(base::ssh::NewSessionPair({.remote_addr = "127.0.0.1:1"}));
  host_->HandleSession(pair.session);
  (void)pair.session->Close();  // the server closes it when the handler returns
  std::string err;
  char buffer[256];
  for (ssize_t n; (n = read(pair.peer->ErrFd(), buffer, sizeof buffer)) > 0;) {
    err.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(err, "no pty requested\n");
  EXPECT_EQ(read(pair.peer->IoFd(), buffer, sizeof buffer), 0);
  EXPECT_EQ(pair.peer->ExitStatus(), 1);
  EXPECT_TRUE(host_->UIs().empty());
}

TEST_F(TuiTest, DebugReplExposesTheAgentWithAnAddressFile) {
  base::TempDir dir("tui_repl");
  cfg_.Debug.REPL = true;
  cfg_.Agent.Dir = dir.path().string();
  Opened a = Open();
  std::filesystem::path file =
      dir.path() / "repl" / MUST(morvex::rpc::ReplAddrFileName(agent_->Id()));
  // The address file is written by a task of the REPL's own.
  auto deadline = Deadline();
  while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(std::filesystem::exists(file));
}

// Sessions over SSH connect and leave on eight threads while the agent
// shows a thousand messages a second: every session sees its first frame,
// and every UI ends without an error state. Run under ThreadSanitizer.
TEST_F(TuiTest, EightSessionsComeAndGoWhileMessagesPourIn) {
  constexpr int kClients = 8;
  constexpr int kRounds = 3;
  constexpr int kMessagesPerClean = 100;  // keeps each render short
  base::TempDir dir("tui_stress");
  uint16_t port = MUST(host_->StartSsh((dir.path() / "ssh_host_ed25519_key").string()));

  std::atomic<bool> stop{false};
  base::Task producer = base::StartTask("producer", [&] {
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; !stop.load(); ++i) {
      AddMsg("assistant", "pour " + std::to_string(i));
      if (i % kMessagesPerClean == 0) {
        agent_->Add1(vantic::states::AgentBaseStates.UICleanOutput);
        agent_->Remove1(vantic::states::AgentBaseStates.UICleanOutput);
      }
      next += std::chrono::milliseconds(1);  // the rate, not a wait for anything
      std::this_thread::sleep_until(next);
    }
  });
  std::atomic<int> first_frames{0};
  std::vector<base::Task> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.push_back(base::StartTask("client", [&] {
      for (int round = 0; round < kRounds; ++round) {
        auto client = base::ssh::testing::TestClient::Connect(
            port, {.term = "xterm", .width = 80, .height = 24});
        if (!client.ok()) return;
        std::string seen;
        while (seen.find("Messages") == std::string::npos) {
          base::Result<std::string> bytes = (*client)->Read(fixture::kFixtureWait);
          if (!bytes.ok() || bytes->empty()) return;
          seen += *bytes;
        }
        ++first_frames;
        (*client)->Close();
      }
    }));
  }
  for (base::Task& client : clients) client.Join();
  stop = true;
  producer.Join();

  EXPECT_EQ(first_frames.load(), kClients * kRounds);
  EXPECT_TRUE(WaitUIs(0));
  Settle();
  EXPECT_FALSE(agent_->Is1(vantic::states::AgentBaseStates.ErrUI));
}

}  // namespace
}  // namespace vantic::ui::uitest
