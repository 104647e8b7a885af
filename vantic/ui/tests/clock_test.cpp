/*
 * Checks the clock chart from history records down to drawn cells. The first two tests call the
 * padding and scaling functions directly. The ClockServiceTest cases bind a ClockService to the
 * fixture's agent, feed it from a FakeHistory and collect what it passes to UIRenderClock through
 * a second bound handler, Renders. The pane test leaves the service out, adds UIRenderClock itself
 * and looks for coloured line runes on a simulated screen. Service tests fill the fake first, then
 * run Update, and read the collected groups only after it returns.
 */
#include "vantic/ui/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <string>
#include <vector>

#include "vantic/ui/clock_service.h"
#include "vantic/ui/tests/ui_fixture.h"

namespace vantic::ui::uitest {
namespace {

TEST(ClockSeries, GroupsAreCentredPaddedWithZerosAndCut) {
  std::vector<int> fifteen(15, 1);
  std::vector<std::vector<double>> series = ClockSeries({fifteen, fifteen}, 80);
  ASSERT_EQ(series.size(), 2u);
  for (const std::vector<double>& s : series) {
    // The front padding is half the width less half the group, plus one: 80/2 - 15/2 + 1 = 40 - 7
    // + 1 = 34, with integer division. One closing zero follows the 15 values.
    ASSERT_EQ(s.size(), 34u + 15u + 1u);
    EXPECT_EQ(std::count(s.begin(), s.begin() + 34, 0.0), 34);
    EXPECT_EQ(s[34], 1.0);
    EXPECT_EQ(s.back(), 0.0);
  }
  struct Case {
    ClockGroups groups;
    int width;
    std::vector<std::vector<double>> want;
  };
  // In the last case both series get the same three zeros, 6/2 - 2/2 + 1, worked out from the
  // two-value group, so the shorter group starts in the same column. With no width, a group still
  // yields a series, but an empty one.
  for (const Case& c : std::initializer_list<Case>{
           {{{1, 2}}, 4, {{0, 0, 1, 2}}},        // p = 2 - 1 + 1, cut to 4
           {{{5}}, 0, {{}}},                     // no room
           {{{1, 2, 3, 4, 5, 6}}, 2, {{1, 2}}},  // p clamps at 0
           {{{1}, {2, 3}}, 6, {{0, 0, 0, 1, 0}, {0, 0, 0, 2, 3, 0}}},
       }) {
    EXPECT_EQ(ClockSeries(c.groups, c.width), c.want);
  }
}

TEST(ClockScale, SumsAreDividedDownToTheChartsHeight) {
  struct Case {
    std::vector<uint64_t> sums;
    int height;
    std::vector<int> want;
  };
  // Sums that already fit the height stay as they are, so 1, 2, 3 is not stretched to 4. Otherwise
  // the largest sum lands on the height: 100, 50, 25 at height 4 are divided by 25 to give 4, 2,
  // 1. Fractions are dropped, so a 1 next to 2^40 becomes 0.
  for (const Case& c : std::initializer_list<Case>{
           {{0, 0, 0}, 4, {0, 0, 0}},
           {{1, 2, 3}, 4, {1, 2, 3}},
           {{8, 4, 0}, 4, {4, 2, 0}},
           {{100, 50, 25}, 4, {4, 2, 1}},
           {{1ull << 40, 1}, 1, {1, 0}},
       }) {
    EXPECT_EQ(ScaleClockGroup(c.sums, c.height), c.want);
  }
}

namespace mh = morvex::history;
using mh::MemoryRecord;

// A transition history whose records and tracked states the test sets.
class FakeHistory : public mh::BaseMemory {
 public:
  FakeHistory() : mh::BaseMemory(base::Background(), {}, {}) {}
  mh::BaseConfig Config() const override { return cfg; }
  base::Error Dispose() override { return {}; }
  std::optional<mh::MachineRecord> MachineRecord() const override { return std::nullopt; }
  // Counts the call and notes the limit before it can fail, so failed reads are counted too. A max
  // of 0 or less returns the whole list; otherwise at most max records come back, from the front
  // of the list.
  base::Result<mh::Records> FindLatest(const base::Context& ctx, bool, int max,
                                       const mh::Query&) override {
    asked_max.store(max);
    ++calls;
    if (fail) return fail;
    if (ctx.Err()) return ctx.Err();
    mh::Records out;
    size_t count = max > 0 ? std::min<size_t>(max, records.size()) : records.size();
    for (size_t i = 0; i < count; ++i) out.push_back(std::make_shared<MemoryRecord>(records[i]));
    return out;
  }
  // These three fields have no lock, so set them only while no update is running.
  mh::BaseConfig cfg;
  std::vector<MemoryRecord> records;
  base::Error fail;
  // Starts at -1 so that "never asked" differs from a request with a limit of 0.
  std::atomic<int> asked_max{-1};
  std::atomic<int> calls{0};
};

// The groups of every UIRenderClock.
struct Renders {
  std::mutex mu;
  std::vector<ClockGroups> all;  // guarded by mu
  void UIRenderClockState(mm::Event* e) {
    auto [render, found] = mm::ParseArgsCheck<shared::AUIRenderClock>(e->args);
    std::lock_guard lock(mu);
    all.push_back(render->ClockDiff);
  }
  std::vector<ClockGroups> Copy() {
    std::lock_guard lock(mu);
    return all;
  }
  LARIMO_METHODS(Renders, LARIMO_METHOD(UIRenderClockState))
};

// A record whose tracked diffs all hold the same value, which makes the expected sums easy to work
// out: values 1 and 5 at one index sum to 6.
MemoryRecord Record(size_t size, uint64_t each) {
  MemoryRecord r;
  r.Time.MTimeTrackedDiff.assign(size, each);
  return r;
}

// Builds before_repl + 2 names, as REPL and After follow the counted ones. A record that covers
// them all therefore needs two more diffs: Tracked(15) goes with Record(17, ...).
mm::S Tracked(size_t before_repl) {
  mm::S tracked;
  for (size_t i = 0; i < before_repl; ++i) tracked.push_back("S" + std::to_string(i));
  tracked.push_back("REPL");
  tracked.push_back("After");
  return tracked;
}

class ClockServiceTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    service_.Agent = agent_;
    service_.Cfg = &cfg_;
    // Reads hist_fail_ at the time of the call, so a test can make the history unavailable and
    // bring it back without binding the service again.
    service_.Hist = [this]() -> base::Result<mh::MemoryApi*> {
      if (hist_fail_) return hist_fail_;
      return &history_;
    };
    service_.Height = 1 << 30;  // no scaling: the sums as they are
    service_id_ =
        MUST(agent_->HandlersBind(mm::HandlerRecord(&service_), {.id = "tui.ClockService"}));
    renders_id_ = MUST(agent_->HandlersBind(mm::HandlerRecord(&renders_), {.id = "renders"}));
  }
  // The handlers go before the base tear-down, while agent_ can still be used. They point at
  // members of this fixture, so they must not stay bound after it is destroyed.
  void TearDown() override {
    (void)agent_->HandlersDetach(service_id_);
    (void)agent_->HandlersDetach(renders_id_);
    UiTest::TearDown();
  }
  // Runs one update to its end.
  void Update() {
    // Read before the add, because the wait counts from it: adding the state moves its tick by one
    // and removing it by another, so an inactive state at 4 is done at 6. Reading it later could
    // wait for a second update that never comes.
    uint64_t before = agent_->Tick(vantic::states::AgentBaseStates.UIUpdateClock);
    // A failed ASSERT leaves only this helper, not the test that called it, which goes on to its
    // own checks.
    ASSERT_NE(agent_->Add1(vantic::states::AgentBaseStates.UIUpdateClock), mm::Result::kCanceled);
    // Added and removed again.
    ASSERT_TRUE(fixture::WaitSignal(
        agent_->WhenTime1(vantic::states::AgentBaseStates.UIUpdateClock, before + 2)));
    Settle();
  }

  FakeHistory history_;
  base::Error hist_fail_;
  ClockService service_;
  Renders renders_;
  std::string service_id_, renders_id_;
};

TEST_F(ClockServiceTest, TrackedStatesBeforeReplMakeWholeGroups) {
  history_.cfg.TrackedStates = Tracked(56);
  MemoryRecord r;
  // Each diff equals its index, so a value in the wrong group or place shows up. With the record
  // given twice, group 1 at k = 0 must hold 2 * 15 = 30.
  for (uint64_t i = 0; i < 58; ++i) r.Time.MTimeTrackedDiff.push_back(i);
  history_.records = {r, r};
  Update();
  std::vector<ClockGroups> renders = renders_.Copy();
  ASSERT_EQ(renders.size(), 1u);
  ASSERT_EQ(renders[0].size(), 3u);  // the last 11 states before REPL are not charted
  for (int g = 0; g < 3; ++g) {
    ASSERT_EQ(renders[0][g].size(), 15u);
    for (int k = 0; k < 15; ++k) EXPECT_EQ(renders[0][g][k], 2 * (15 * g + k));
  }
  EXPECT_FALSE(agent_->Is1(vantic::states::AgentBaseStates.UIUpdateClock));
}

TEST_F(ClockServiceTest, ReplFirstRendersNothing) {
  history_.cfg.TrackedStates = {"REPL", "A", "B"};
  history_.records = {Record(3, 1)};
  Update();
  // Nothing stands before REPL, so there is no render at all, and the history is not even read.
  // The state is still removed again, or Update would fail.
  EXPECT_TRUE(renders_.Copy().empty());
  EXPECT_FALSE(agent_->Is1(vantic::states::AgentBaseStates.UIUpdateClock));
  EXPECT_EQ(history_.calls.load(), 0);
}

TEST_F(ClockServiceTest, FewerStatesThanAGroupRenderAnEmptyList) {
  history_.cfg.TrackedStates = Tracked(4);
  history_.records = {Record(6, 1)};
  Update();
  // One render that carries no groups, unlike the REPL-first case, where no render happens.
  EXPECT_EQ(renders_.Copy(), std::vector<ClockGroups>{ClockGroups{}});
}

TEST_F(ClockServiceTest, RecordsReadAreCappedAndShortRecordsSkipLaterGroups) {
  history_.cfg.TrackedStates = Tracked(30);
  // 30 states make two groups. The 20-value record reaches past the first 15 but not to 30, so it
  // adds 5 to group one and nothing to group two: 1 + 5 + 0 = 6 and 1 + 0 = 1.
  history_.records = {Record(32, 1), Record(20, 5), Record(32, 0)};
  struct Case {
    int range, asked;
  };
  for (const Case& c : std::initializer_list<Case>{{500, 100}, {100, 100}, {2, 2}, {0, 0}}) {
    cfg_.TUI.ClockRange = c.range;
    int calls = history_.calls.load();
    Update();
    // A range of 0 reads nothing (a limit of 0 would read every record).
    if (c.asked > 0) {
      EXPECT_EQ(history_.asked_max.load(), c.asked) << c.range;
    }
    // Exactly one more read per update also shows that groups cached in the case before are not
    // reused.
    EXPECT_EQ(history_.calls.load(), calls + (c.asked > 0 ? 1 : 0)) << c.range;
  }
  std::vector<ClockGroups> renders = renders_.Copy();
  ASSERT_EQ(renders.size(), 4u);
  // Three records: the short one counts for the first group only.
  EXPECT_EQ(renders[0], (ClockGroups{std::vector<int>(15, 6), std::vector<int>(15, 1)}));
  // Two records.
  EXPECT_EQ(renders[2], (ClockGroups{std::vector<int>(15, 6), std::vector<int>(15, 1)}));
  // None: the groups are all zeros.
  EXPECT_EQ(renders[3], (ClockGroups{std::vector<int>(15, 0), std::vector<int>(15, 0)}));
}

TEST_F(ClockServiceTest, FailuresRefuseOrRaiseAndNeverRender) {
  hist_fail_ = base::Error::New("no history");
  ExpectRefused(vantic::states::AgentBaseStates.UIUpdateClock,
                [&] { return agent_->Add1(vantic::states::AgentBaseStates.UIUpdateClock); });
  // The history can be opened again, so the state is accepted this time and the failure comes from
  // the read inside the update. That raises Exception and keeps the history's own error, instead
  // of refusing the state.
  hist_fail_ = {};
  history_.cfg.TrackedStates = Tracked(15);
  history_.fail = base::Error::New("history ended");
  Update();
  EXPECT_TRUE(renders_.Copy().empty());
  EXPECT_TRUE(agent_->Is1("Exception"));
  EXPECT_TRUE(Is(agent_->Err(), history_.fail));
}

TEST_F(ClockServiceTest, DataIsCachedUntilTheAgentsClockMoves) {
  history_.cfg.TrackedStates = Tracked(15);
  history_.records = {Record(17, 2)};
  EXPECT_EQ(service_.Data(), (ClockGroups{std::vector<int>(15, 2)}));
  EXPECT_EQ(service_.Data(), (ClockGroups{std::vector<int>(15, 2)}));
  EXPECT_EQ(history_.calls.load(), 1);
  // Adding any state moves the agent's clock and so ends the cached result. Without this line the
  // next Data call would still return the 2s.
  agent_->Add1(vantic::states::AgentBaseStates.Mock);
  history_.records = {Record(17, 3)};
  EXPECT_EQ(service_.Data(), (ClockGroups{std::vector<int>(15, 3)}));
}

class ClockPaneTest : public UiTest {};

bool IsChartRune(char32_t r) {
  return r == U'╭' || r == U'╮' || r == U'╯' || r == U'╰' || r == U'─' || r == U'│';
}

TEST_F(ClockPaneTest, GroupsAreDrawnInTheirColoursAndEmptyOnesAreNot) {
  Opened a = Open(80, 30);
  // Counts line runes of one colour in the top five rows of the left half, so matching colours
  // elsewhere on the screen do not count.
  auto chart_cells = [](const screen::CellBuffer& cells, screen::Color color) {
    int found = 0;
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < cells.Width() / 2; ++x) {
        if (IsChartRune(cells.At(x, y).main) && cells.At(x, y).style.fg == color) ++found;
      }
    }
    return found;
  };
  EXPECT_EQ(chart_cells(a.screen->Sim().ShownCells(), screen::PaletteColor(9)), 0);
  // No groups carried: refused.
  ExpectRefused(vantic::states::AgentBaseStates.UIRenderClock,
                [&] { return agent_->Add1(vantic::states::AgentBaseStates.UIRenderClock); });

  shared::AUIRenderClock render;
  // By position, these groups are looked for in palette colours 9, 12 and 11. The middle one is
  // all zeros, while the last is flat but not zero and must still be drawn.
  render.ClockDiff = {{0, 3, 6, 3, 0}, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}};
  agent_->Add1(vantic::states::AgentBaseStates.UIRenderClock, mm::Pass(render));
  Settle();        // the handler has stored the groups (a queued mutation may run later)
  a.ui->Redraw();  // they show with the next draw
  ASSERT_TRUE(a.screen->WaitFor(
      [&](const screen::CellBuffer& c) { return chart_cells(c, screen::PaletteColor(9)) > 0; },
      Deadline()))
      << a.screen->Text();
  // One snapshot, taken once colour 9 is visible, serves both checks. The missing colour 12 then
  // means the group was left out, not that drawing had yet to happen.
  screen::CellBuffer cells = a.screen->Sim().ShownCells();
  EXPECT_EQ(chart_cells(cells, screen::PaletteColor(12)), 0);  // all zeros: not drawn
  EXPECT_GT(chart_cells(cells, screen::PaletteColor(11)), 0);

  // An empty list is a valid argument and clears the chart, whereas adding the state with no
  // argument is refused.
  render.ClockDiff = {};
  agent_->Add1(vantic::states::AgentBaseStates.UIRenderClock, mm::Pass(render));
  Settle();
  a.ui->Redraw();
  EXPECT_TRUE(a.screen->WaitFor(
      [&](const screen::CellBuffer& c) {
        return chart_cells(c, screen::PaletteColor(9)) + chart_cells(c, screen::PaletteColor(11)) ==
               0;
      },
      Deadline()));
}

}  // namespace
}  // namespace vantic::ui::uitest
