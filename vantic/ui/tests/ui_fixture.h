#pragma once
// Terminal UIs on simulation screens over an agent machine without the
// agent's own handlers: what the panes do is all there is to see.
//
//   Opened a = Open();                         // a UI that shows its first frame
//   Type(*a.screen, "hello"); Enter(*a.screen);
//   ASSERT_TRUE(recorder_.WaitCount(recorder_.prompts, 1));
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/text/utf8.h"
#include "grille/screen/event.h"
#include "morvex/pkg/machine/machine.h"
#include "vantic/shared/records.h"
#include "vantic/states/agent_states.h"
#include "vantic/tests/agent_fixture.h"
#include "vantic/ui/testing/tui_host.h"
#include "vantic/ui/testing/watched_screen.h"
#include "vantic/ui/tui.h"

namespace vantic::ui::uitest {

namespace mm = morvex::machine;
namespace screen = grille::screen;
using testing::PaneData;
using testing::TuiHost;
using testing::WatchedScreen;
// The toolkit's palette colours the panes use for buttons.
constexpr screen::Color kBlue = screen::PaletteColor(12);
constexpr screen::Color kGreen = screen::PaletteColor(2);

inline std::chrono::steady_clock::time_point Deadline() {
  return std::chrono::steady_clock::now() + fixture::kFixtureWait;
}

// What the agent was asked, recorded by handlers bound on it.
struct Recorder {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> prompts;  // guarded by mu
  std::vector<std::string> actions;  // guarded by mu: StoryAction ids

  void PromptState(mm::Event* e) {
    auto [prompt, found] = mm::ParseArgsCheck<shared::APrompt>(e->args);
    Push(prompts, prompt->Prompt);
  }
  void StoryActionState(mm::Event* e) {
    auto [action, found] = mm::ParseArgsCheck<shared::AStoryAction>(e->args);
    Push(actions, action->ID);
  }
  void Push(std::vector<std::string>& list, std::string value) {
    {
      std::lock_guard lock(mu);
      list.push_back(std::move(value));
    }
    changed.notify_all();
  }
  // Waits until `list` holds at least `count` entries; a copy of it.
  std::vector<std::string> WaitCount(const std::vector<std::string>& list, size_t count) {
    std::unique_lock lock(mu);
    changed.wait_until(lock, Deadline(), [&] { return list.size() >= count; });
    return list;
  }
  std::vector<std::string> Copy(const std::vector<std::string>& list) {
    std::lock_guard lock(mu);
    return list;
  }
  LARIMO_METHODS(Recorder, LARIMO_METHOD(PromptState), LARIMO_METHOD(StoryActionState))
};

// Where `needle` starts on the cells, or {-1, -1}.
inline std::pair<int, int> FindText(const screen::CellBuffer& cells, std::string_view needle) {
  std::u32string want;
  for (size_t i = 0; i < needle.size();) {
    base::DecodedRune r = base::DecodeRune(needle.substr(i));
    want.push_back(r.rune);
    i += r.width == 0 ? 1 : r.width;
  }
  for (int y = 0; y < cells.Height(); ++y) {
    std::u32string row;
    for (int x = 0; x < cells.Width(); ++x) row.push_back(cells.At(x, y).main);
    size_t at = row.find(want);
    if (at != std::u32string::npos) return {static_cast<int>(at), y};
  }
  return {-1, -1};
}

inline int CountText(const std::string& text, std::string_view needle) {
  int count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

struct Opened {
  std::shared_ptr<WatchedScreen> screen;
  std::shared_ptr<TUIAgent> ui;
};

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mm::Opts opts;
    opts.id = "agent";
    // The UIs' handlers on the agent (ten chats taking a message) can pass
    // the machine's 100 ms on a machine busy with the whole suite, and the
    // timeout cancels the transition: a message the test adds is lost.
    opts.handler_timeout = std::chrono::seconds(5);
    agent_ = mm::Machine::New(base::Background(), vantic::states::AgentBaseSchema, opts);
    ASSERT_FALSE(agent_->VerifyStates(vantic::states::AgentBaseStates.Names()));
    agent_->Add({vantic::states::AgentBaseStates.Start, vantic::states::AgentBaseStates.UIMode});
    recorder_id_ = MUST(agent_->HandlersBind(mm::HandlerRecord(&recorder_), {.id = "recorder"}));
    host_ = std::make_unique<TuiHost>(agent_, base::slog::Default(), &cfg_);
  }
  void TearDown() override {
    host_->StopAll();
    host_.reset();
    (void)agent_->HandlersDetach(recorder_id_);
    agent_->Dispose();
    agent_->WhenDisposed().WaitFor(fixture::kFixtureWait);
  }

  // A UI on a fresh simulation screen, once it shows its first frame.
  Opened Open(int width = 100, int height = 40) {
    Opened opened;
    opened.screen = std::make_shared<WatchedScreen>(width, height);
    EXPECT_FALSE(opened.screen->Init());
    opened.ui = MUST(host_->Attach(opened.screen, "sim"));
    EXPECT_TRUE(opened.screen->WaitText("Messages", Deadline())) << opened.screen->Text();
    return opened;
  }
  // Runs `fn` on the UI's application path, where its widgets live.
  void OnApp(TUIAgent& ui, const std::function<void()>& fn) {
    ASSERT_TRUE(fixture::EvalPatiently(*ui.App().Mach, "test", fn));
  }
  void Settle() { fixture::Settle(*agent_, vantic::states::AgentBaseStates.Mock); }
  // Refused at once, or queued behind another transition (one the UI made
  // as it opened) and refused when it ran: either way `state`'s tick has not
  // moved once the mutation has run (its queue tick alone moves as it is
  // popped, before its transition).
  void ExpectRefused(std::string_view state, const std::function<mm::Result()>& mutate) {
    const uint64_t tick = agent_->Tick(state);
    mm::Result r = mutate();
    if (r >= mm::Result::kQueued) {
      EXPECT_TRUE(fixture::WaitRan(*agent_, r));
    } else {
      EXPECT_EQ(r, mm::Result::kCanceled);
    }
    EXPECT_EQ(agent_->Tick(state), tick) << state << " was added";
  }
  mm::Result AddMsg(const std::string& from, const std::string& text) {
    shared::AUIMsg msg;
    msg.Msg = std::make_shared<shared::Msg>(shared::Msg{{from}, text, {}});
    return agent_->Add1(vantic::states::AgentBaseStates.UIMsg, mm::Pass(msg));
  }

  static void Type(WatchedScreen& s, std::string_view text) {
    for (char c : text) s.Sim().InjectKey(screen::kKeyRune, static_cast<char32_t>(c));
  }
  static void Enter(WatchedScreen& s) { s.Sim().InjectKey(screen::kKeyEnter, U'\r'); }
  // A left click on the first cell of `label` as shown now.
  static void Click(WatchedScreen& s, std::string_view label) {
    auto [x, y] = FindText(s.Sim().ShownCells(), label);
    ASSERT_GE(x, 0) << label << "\n" << s.Text();
    s.Sim().InjectMouse(x, y, screen::kButtonPrimary);
    s.Sim().InjectMouse(x, y, screen::kButtonNone);
  }
  // The background of the first cell of `label` in the frame shown last.
  static screen::Color BackgroundOf(WatchedScreen& s, std::string_view label) {
    screen::CellBuffer cells = s.Sim().ShownCells();
    auto [x, y] = FindText(cells, label);
    return x < 0 ? screen::Color{} : cells.At(x, y).style.bg;
  }
  // Waits until the first cell of `label` has background `color`.
  static bool WaitBackground(WatchedScreen& s, std::string_view label, screen::Color color) {
    return s.WaitFor(
        [&](const screen::CellBuffer& cells) {
          auto [x, y] = FindText(cells, label);
          return x >= 0 && cells.At(x, y).style.bg == color;
        },
        Deadline());
  }

  shared::Config cfg_ = shared::DefaultConfig();
  std::shared_ptr<mm::Machine> agent_;
  Recorder recorder_;
  std::string recorder_id_;
  std::unique_ptr<TuiHost> host_;
};

}  // namespace vantic::ui::uitest
