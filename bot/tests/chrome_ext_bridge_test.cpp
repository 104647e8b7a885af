#include "bot/chrome_ext_bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bot/larimo.h"
#include "bot/tests/agent_fixture.h"
#include "bot/tests/chrome_ext_service.h"

namespace bot {
namespace chrome_ext_bridge_test {

using namespace std::chrono_literals;
using bot::chrome_ext_testing::ServiceTunnel;

TabInfo Tab(int64_t id, int64_t window, std::string url) {
  return TabInfo{.ID = id, .URL = std::move(url), .WindowID = window};
}
WindowInfo Window(int64_t id, std::vector<TabInfo> tabs) {
  return WindowInfo{.ID = id, .Type = "normal", .State = "normal", .Tabs = std::move(tabs)};
}

// Runs `act` on a thread of its own once a request's reply slot is set.
std::thread WhenSlotSet(ChromeExtBridge& bridge, std::function<void()> act) {
  return std::thread([&bridge, act = std::move(act)] {
    while (!bridge.HasReplySlot()) std::this_thread::sleep_for(1ms);
    act();
  });
}

// ListTabs, answered by hand once its slot is set: one tab at "http://a/",
// as a structured payload.
base::Result<std::vector<TabInfo>> ListTabsAnsweredByHand(ChromeExtBridge& bridge) {
  std::thread deliver = WhenSlotSet(bridge, [&bridge] {
    bridge.TakePayload(
        {.Name = "tabs", .Data = base::Any(std::vector<TabInfo>{Tab(5, 6, "http://a/")})});
  });
  base::Result<std::vector<TabInfo>> tabs = bridge.ListTabs(base::Background());
  deliver.join();
  return tabs;
}

// An agent whose browser layer carries the bridge; nothing answers on the
// render browser's DevTools address, so a wake fails at once.
struct World {
  fixture::AgentWorld world;
  std::shared_ptr<ChromeExtBridge> bridge;
  World() {
    world.cfg->Pagloom.RenderBrowserAddr = "127.0.0.1:1";
    EXPECT_TRUE(world.Make());
    bridge = world.agent->BrowserLayer()->ChromeExtShared();
  }
};

TEST(ChromeExtPayload, TextsAndLimits) {
  morvex::rpc::MsgSrvPayload text{.Name = "tabs", .Data = base::Any(std::string("[]"))};
  EXPECT_EQ(ChromeExtPayloadText(text), "[]");
  morvex::rpc::MsgSrvPayload structured{.Name = "tabs",
                                        .Data = base::Any(std::vector<TabInfo>{Tab(1, 2, "u")})};
  EXPECT_EQ(
      ChromeExtPayloadText(structured),
      R"([{"id":1,"index":0,"pinned":false,"active":false,"url":"u","title":"","windowId":2}])");
  EXPECT_FALSE(ChromeExtPayloadText({.Name = "tabs", .Data = base::Any(int64_t{3})}).has_value());
  struct Case {
    std::string name, text;
    bool reads;
  };
  for (const Case& c : std::vector<Case>{
           {"empty list", "[]", true},
           {"a window without tabs", R"([{"id":1,"tabs":null}])", true},
           {"not JSON", "[{", false},
           {"not a list", R"({"id":1})", false},
           {"too deep", std::string(17, '[') + std::string(17, ']'), false},
           {"deep text is no nesting", R"([{"id":1,"type":"[[[[[[[[[[[[[[[[[[[["}])", true},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseChromeExtWindows(c.text).has_value(), c.reads);
  }
  std::string many = "[";
  for (size_t i = 0; i <= kChromeExtMaxListItems; ++i) many += i == 0 ? "{}" : ",{}";
  many += "]";
  EXPECT_FALSE(ParseChromeExtTabs(many).has_value());
  EXPECT_FALSE(ParseChromeExtTabs(std::string(kChromeExtMaxPayloadBytes + 1, ' ')).has_value());
}

TEST(ChromeExtBridgeSlow, BeforeTheFirstTunnelNothingIsConnected) {
  World w;
  ChromeExtBridge& bridge = *w.bridge;
  EXPECT_FALSE(bridge.Ready());
  for (base::Result<void> r :
       {bridge.Add("TabsList"), bridge.FocusWindow(1), bridge.PinTab(1, true),
        bridge.CloseWindow(1), bridge.MoveTab(1, 0)}) {
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(base::Is(r.error(), ErrExtNotConnected));
    EXPECT_EQ(r.error().Message(), "chrome extension not connected");
  }
  // ListWindows wakes (which fails here) and waits for a connection first.
  auto start = std::chrono::steady_clock::now();
  base::Result<std::vector<WindowInfo>> windows = bridge.ListWindows(base::Background());
  ASSERT_FALSE(windows.ok());
  EXPECT_TRUE(base::Is(windows.error(), ErrExtNotConnected));
  EXPECT_GE(std::chrono::steady_clock::now() - start, kChromeExtReadyWait);
  EXPECT_FALSE(bridge.HasReplySlot());
  // Without an agent nothing waits at all.
  ChromeExtBridge alone(nullptr);
  EXPECT_FALSE(alone.WaitReady(base::Background()));
  base::Result<void> woke = alone.Wake(base::Background(), "127.0.0.1:1");
  ASSERT_FALSE(woke.ok());
  EXPECT_TRUE(base::Is(woke.error(), ErrExtNotConnected));
}

TEST(ChromeExtBridge, ListsAndOperationsThroughTheService) {
  World w;
  ChromeExtBridge& bridge = *w.bridge;
  ServiceTunnel tunnel(bridge);
  ASSERT_TRUE(tunnel.WaitReady());
  EXPECT_TRUE(bridge.Ready());
  EXPECT_EQ(bridge.CurrentClient()->id, "chrome-srv-rimo-tabs");
  {
    std::lock_guard lock(tunnel.service->mu);
    tunnel.service->windows = {
        Window(1, {Tab(11, 1, "about:blank"), Tab(12, 1, "about:blank#ulvane-gen-more")}),
        Window(2, {Tab(21, 2, "about:blank#ulvane-gen")}),
        Window(3, {Tab(31, 3, "about:blank#ulvane-gen")})};
  }
  base::Result<std::vector<WindowInfo>> windows = bridge.ListWindows(base::Background());
  ASSERT_TRUE(windows.ok()) << windows.error().Message();
  ASSERT_EQ(windows->size(), 3u);
  base::Result<std::vector<TabInfo>> tabs = bridge.ListTabs(base::Background());
  ASSERT_TRUE(tabs.ok()) << tabs.error().Message();
  EXPECT_EQ(tabs->size(), 4u);
  // The first window with a matching tab, in the service's order; a tab
  // whose address only begins with it counts.
  base::Result<std::optional<WindowInfo>> found =
      bridge.FindWindowByTabURL(base::Background(), "about:blank#ulvane-gen");
  ASSERT_TRUE(found.ok() && found->has_value());
  EXPECT_EQ((*found)->ID, 1);
  EXPECT_EQ(*bridge.FindWindowByTabURL(base::Background(), "http://nowhere"), std::nullopt);
  // The generation window: window 1 matches by prefix only, so a new window
  // is opened (not focused); the reply's window with that tab is chosen.
  base::Result<std::optional<WindowInfo>> gen = bridge.EnsureGenWindow(base::Background());
  ASSERT_TRUE(gen.ok()) << gen.error().Message();
  ASSERT_TRUE(gen->has_value());
  EXPECT_EQ((*gen)->ID, 1);  // the first with a tab beginning with the address
  EXPECT_EQ(tunnel.service->Calls(), std::vector<std::string>{"WindowNew about:blank#ulvane-gen"});
  // An exact tab: focused, no new window.
  base::Result<std::optional<WindowInfo>> exact =
      bridge.EnsureWindow(base::Background(), "about:blank");
  ASSERT_TRUE(exact.ok() && exact->has_value());
  EXPECT_EQ((*exact)->ID, 1);
  // Operations without a reply, each removed again on the service.
  ASSERT_TRUE(bridge.PinTab(11, true).ok());
  ASSERT_TRUE(bridge.MoveTab(11, 1).ok());
  ASSERT_TRUE(bridge.CloseWindow(3).ok());
  ASSERT_TRUE(bridge.FocusWindow(2).ok());
  const auto& ss = pkg::chrome_ext::states::ChromeServiceStates;
  EXPECT_FALSE(tunnel.service->mach->Is1(ss.TabPin));
  EXPECT_FALSE(tunnel.service->mach->Is1(ss.WindowFocus));
  EXPECT_EQ(tunnel.service->Calls(),
            (std::vector<std::string>{"WindowNew about:blank#ulvane-gen", "WindowFocus 1",
                                      "TabPin 11 true", "TabMove 11 1", "WindowClose 3",
                                      "WindowFocus 2"}));
  EXPECT_FALSE(bridge.HasReplySlot());
  // The tunnel ends: Ready is false although the client is still kept.
  tunnel.Drop();
  EXPECT_FALSE(bridge.Ready());
  EXPECT_NE(bridge.CurrentClient(), nullptr);
  EXPECT_TRUE(base::Is(bridge.FocusWindow(2).error(), ErrExtNotConnected));
  // A new tunnel replaces the client.
  ServiceTunnel again(bridge);
  ASSERT_TRUE(again.WaitReady());
  EXPECT_EQ(bridge.CurrentClient(), again.client);
  EXPECT_TRUE(bridge.ListWindows(base::Background()).ok());
}

TEST(ChromeExtBridge, NewWindowChoosesFromTheReply) {
  World w;
  ChromeExtBridge& bridge = *w.bridge;
  ServiceTunnel tunnel(bridge);
  ASSERT_TRUE(tunnel.WaitReady());
  struct Case {
    std::string name;
    std::vector<WindowInfo> before;
    bool adds;
    std::string open_at;
    std::optional<int64_t> want;
  };
  for (const Case& c : std::vector<Case>{
           {"the first tab at the address",
            {Window(9, {}), Window(4, {Tab(1, 4, "http://x/page")})},
            true,
            "",
            4},
           {"else the greatest id",
            {Window(300, {}), Window(7, {})},
            true,
            "chrome://newtab/",
            300},
           {"the first of equal ids", {Window(8, {}), Window(8, {Tab(2, 8, "a")})}, false, "", 8},
           {"an empty list", {}, false, "", std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(tunnel.service->mu);
      tunnel.service->windows = c.before;
      tunnel.service->adds_window = c.adds;
      tunnel.service->open_at = c.open_at;
    }
    base::Result<std::optional<WindowInfo>> got = bridge.NewWindow(base::Background(), "http://x/");
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->has_value() ? std::optional<int64_t>((*got)->ID) : std::nullopt, c.want);
    if (c.name == "the first of equal ids") {
      EXPECT_TRUE((*got)->Tabs->empty());
    }
  }
}

TEST(ChromeExtBridgeSlow, ASilentServiceTimesOutEachRequest) {
  World w;
  ChromeExtBridge& bridge = *w.bridge;
  ServiceTunnel tunnel(bridge);
  ASSERT_TRUE(tunnel.WaitReady());
  tunnel.service->silent = true;
  struct Case {
    std::string name, want;
    std::function<base::Error()> run;
  };
  auto error_of = [](const auto& result) { return result.ok() ? base::Error() : result.error(); };
  for (const Case& c : std::vector<Case>{
           {"tabs", "chrome ext tabs timeout",
            [&] { return error_of(bridge.ListTabs(base::Background())); }},
           {"windows", "chrome ext windows timeout",
            [&] { return error_of(bridge.ListWindows(base::Background())); }},
           {"new window", "chrome ext new window timeout",
            [&] { return error_of(bridge.NewWindow(base::Background(), "about:blank#x")); }},
       }) {
    SCOPED_TRACE(c.name);
    auto start = std::chrono::steady_clock::now();
    base::Error err = c.run();
    EXPECT_GE(std::chrono::steady_clock::now() - start, kChromeExtReplyTimeout);
    EXPECT_EQ(err.Message(), c.want);
    EXPECT_FALSE(bridge.HasReplySlot());
  }
  // A payload that does not read delivers nothing either, nor does one of
  // the other kind.
  std::thread bad = WhenSlotSet(bridge, [&] {
    bridge.TakePayload({.Name = "tabs", .Data = base::Any(std::string("[{not json"))});
    bridge.TakePayload({.Name = "windows", .Data = base::Any(std::string("[]"))});
    bridge.TakePayload({.Name = "other", .Data = base::Any(std::string("[]"))});
  });
  base::Result<std::vector<TabInfo>> tabs = bridge.ListTabs(base::Background());
  bad.join();
  ASSERT_FALSE(tabs.ok());
  EXPECT_EQ(tabs.error().Message(), "chrome ext tabs timeout");
}

TEST(ChromeExtBridge, ACanceledWaitLeavesNoSlotAndTheNextRequestWorks) {
  World w;
  ChromeExtBridge& bridge = *w.bridge;
  ServiceTunnel tunnel(bridge);
  ASSERT_TRUE(tunnel.WaitReady());
  tunnel.service->silent = true;
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread canceler = WhenSlotSet(bridge, [cancel = cancel] { cancel(); });
  base::Result<std::vector<WindowInfo>> canceled = bridge.ListWindows(ctx);
  canceler.join();
  ASSERT_FALSE(canceled.ok());
  EXPECT_TRUE(base::Is(canceled.error(), base::ErrCanceled)) << canceled.error().Message();
  EXPECT_FALSE(bridge.HasReplySlot());
  // A structured payload, delivered by hand while the next request waits.
  base::Result<std::vector<TabInfo>> tabs = ListTabsAnsweredByHand(bridge);
  ASSERT_TRUE(tabs.ok()) << tabs.error().Message();
  ASSERT_EQ(tabs->size(), 1u);
  EXPECT_EQ((*tabs)[0].URL, "http://a/");
  // A list nobody waits for is dropped; ServerPayload is removed after
  // every payload (active, then inactive: two ticks).
  tunnel.service->silent = false;
  const std::string& payload_state = states::RimoStates.ServerPayload;
  uint64_t before = w.world.Mach().Tick(payload_state);
  ASSERT_EQ(tunnel.service->mach->Add1("TabsList"), morvex::machine::Result::kExecuted);
  EXPECT_TRUE(w.world.Mach().WhenTime1(payload_state, before + 2).WaitFor(20s));
  EXPECT_FALSE(w.world.Mach().Is1(payload_state));
  EXPECT_FALSE(bridge.HasReplySlot());
}

// A request whose wait ended before its list came, and the list that comes
// later: it is not the answer of the next request of its kind. `late_first`
// lets it arrive before that request is made, else while it waits.
enum class WaitEnd { kCanceled, kTimedOut };
struct LateCase {
  std::string name;
  std::string list;  // the name of the list the request waits for
  std::string want;  // what the second request gets: a count, or a window id
  // Makes the `nth` request and says what it got.
  std::function<base::Result<std::string>(ChromeExtBridge&, const base::Context&, int nth)> ask;
};

std::vector<LateCase> LateCases() {
  auto count = [](const auto& list) -> base::Result<std::string> {
    if (!list.ok()) return list.error();
    return std::to_string(list->size());
  };
  return {
      {"tabs", "tabs", "2",
       [=](ChromeExtBridge& bridge, const base::Context& ctx, int) {
         return count(bridge.ListTabs(ctx));
       }},
      {"windows", "windows", "2",
       [=](ChromeExtBridge& bridge, const base::Context& ctx, int) {
         return count(bridge.ListWindows(ctx));
       }},
      // The first opens window 100, the second 102; the first's list has no
      // tab at the second's address, so it would give 100.
      {"new window", "windows", "102",
       [](ChromeExtBridge& bridge, const base::Context& ctx, int nth) -> base::Result<std::string> {
         std::optional<WindowInfo> window =
             TRY(bridge.NewWindow(ctx, "http://new/" + std::to_string(nth)));
         return window ? std::to_string(window->ID) : "none";
       }},
  };
}

void CheckALateListIsNotTheNextAnswer(const LateCase& c, WaitEnd end, bool late_first) {
  SCOPED_TRACE(c.name + (end == WaitEnd::kCanceled ? ", canceled" : ", timed out") +
               (late_first ? ", late list first" : ", late list during the next wait"));
  World w;
  ChromeExtBridge& bridge = *w.bridge;
  ServiceTunnel tunnel(bridge);
  ASSERT_TRUE(tunnel.WaitReady());
  std::shared_ptr<chrome_ext_testing::FakeTabService> service = tunnel.service;
  {
    std::lock_guard lock(service->mu);
    service->windows = {Window(1, {Tab(11, 1, "about:blank")})};
  }
  service->hold = true;
  auto wait_held = [&](size_t n) {
    while (service->Held(c.list) < n) std::this_thread::sleep_for(1ms);
  };
  // The first request: the service makes its list and holds it back, and
  // the wait ends.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread ender;
  if (end == WaitEnd::kCanceled) {
    ender = std::thread([&, cancel = cancel] {
      wait_held(1);
      cancel();
    });
  }
  base::Result<std::string> first = c.ask(bridge, ctx, 0);
  if (ender.joinable()) ender.join();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().Message(), end == WaitEnd::kCanceled
                                         ? base::ErrCanceled.Message()
                                         : "chrome ext " + c.name + " timeout");
  // What the service reports changes before the second request.
  {
    std::lock_guard lock(service->mu);
    service->windows.push_back(Window(2, {Tab(21, 2, "http://b/")}));
  }
  base::Result<std::string> second = base::Errorf("not asked");
  if (late_first) {
    const std::string& payload_state = states::RimoStates.ServerPayload;
    uint64_t before = w.world.Mach().Tick(payload_state);
    size_t lists = service->Held("tabs") + service->Held("windows");
    service->Release();
    // Each payload is a transition of ServerPayload: on, then off.
    ASSERT_TRUE(w.world.Mach().WhenTime1(payload_state, before + 2 * lists).WaitFor(20s));
    second = c.ask(bridge, base::Background(), 1);
  } else {
    std::thread asker([&] { second = c.ask(bridge, base::Background(), 1); });
    wait_held(2);
    service->Release();
    asker.join();
  }
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_EQ(*second, c.want);
  EXPECT_FALSE(bridge.HasReplySlot());
}

TEST(ChromeExtBridge, ALateListOfACanceledWaitIsNotTheNextAnswer) {
  for (const LateCase& c : LateCases()) {
    for (bool late_first : {false, true})
      CheckALateListIsNotTheNextAnswer(c, WaitEnd::kCanceled, late_first);
  }
}

TEST(ChromeExtBridgeSlow, ALateListOfATimedOutWaitIsNotTheNextAnswer) {
  CheckALateListIsNotTheNextAnswer(LateCases()[0], WaitEnd::kTimedOut, false);
}

// Lists the service never sends are owed for a bounded number of ended
// waits, and a new tunnel owes none.
TEST(ChromeExtBridge, ListsOwedToEndedWaitsAreBoundedAndForgottenByANewTunnel) {
  World w;
  ChromeExtBridge& bridge = *w.bridge;
  auto tunnel = std::make_unique<ServiceTunnel>(bridge);
  ASSERT_TRUE(tunnel->WaitReady());
  tunnel->service->silent = true;
  auto [ended, cancel] = base::WithCancel(base::Background());
  cancel();
  for (uint32_t i = 0; i < kChromeExtMaxLateReplies + 2; ++i) {
    ASSERT_FALSE(bridge.ListTabs(ended).ok());
  }
  // As many lists as are owed at most are dropped, then one is answered.
  for (uint32_t i = 0; i < kChromeExtMaxLateReplies; ++i) {
    bridge.TakePayload({.Name = "tabs", .Data = base::Any(std::string("[]"))});
  }
  base::Result<std::vector<TabInfo>> tabs = ListTabsAnsweredByHand(bridge);
  ASSERT_TRUE(tabs.ok()) << tabs.error().Message();
  EXPECT_EQ(tabs->size(), 1u);
  // An ended wait on the old tunnel owes nothing on the new one.
  ASSERT_FALSE(bridge.ListTabs(ended).ok());
  tunnel = std::make_unique<ServiceTunnel>(bridge);
  ASSERT_TRUE(tunnel->WaitReady());
  {
    std::lock_guard lock(tunnel->service->mu);
    tunnel->service->windows = {Window(1, {Tab(11, 1, "about:blank")})};
  }
  tabs = bridge.ListTabs(base::Background());
  ASSERT_TRUE(tabs.ok()) << tabs.error().Message();
  EXPECT_EQ(tabs->size(), 1u);
}

// A list the service never sends is owed to one ended wait, not to every
// later one: a wait that saw an owed list dropped owes nothing itself (the
// list dropped may have been its own), so the next request is answered.
TEST(ChromeExtBridge, AListNeverSentCostsOneLaterAnswerNotAll) {
  World w;
  ChromeExtBridge& bridge = *w.bridge;
  ServiceTunnel tunnel(bridge);
  ASSERT_TRUE(tunnel.WaitReady());
  tunnel.service->silent = true;  // lists are delivered by hand below
  auto tabs_list = [](size_t count) {
    std::vector<TabInfo> tabs;
    for (size_t i = 0; i < count; ++i) tabs.push_back(Tab(int64_t(i + 1), 6, "http://a/"));
    return base::Any(tabs);
  };
  // The first request's list never comes.
  auto [ended, cancel_ended] = base::WithCancel(base::Background());
  cancel_ended();
  ASSERT_FALSE(bridge.ListTabs(ended).ok());
  // The second's list comes and is dropped as the one owed; its wait ends.
  auto [second_ctx, cancel_second] = base::WithCancel(base::Background());
  std::thread second_list = WhenSlotSet(bridge, [&, cancel = cancel_second] {
    bridge.TakePayload({.Name = "tabs", .Data = tabs_list(2)});
    cancel();
  });
  base::Result<std::vector<TabInfo>> second = bridge.ListTabs(second_ctx);
  second_list.join();
  EXPECT_FALSE(second.ok());
  // The third is answered by its own list.
  std::thread third_list =
      WhenSlotSet(bridge, [&] { bridge.TakePayload({.Name = "tabs", .Data = tabs_list(3)}); });
  base::Result<std::vector<TabInfo>> third = bridge.ListTabs(base::Background());
  third_list.join();
  ASSERT_TRUE(third.ok()) << third.error().Message();
  EXPECT_EQ(third->size(), 3u);
}

// The service sends its lists in bursts (after an operation, tabs and then
// windows); while the agent machine is busy both wait in its queue, and
// the second must not be taken as a repeat of the first.
TEST(ChromeExtBridge, ListsThatComeTogetherAreEachDelivered) {
  World w;
  ChromeExtBridge& bridge = *w.bridge;
  ServiceTunnel tunnel(bridge);
  ASSERT_TRUE(tunnel.WaitReady());
  {
    std::lock_guard lock(tunnel.service->mu);
    tunnel.service->windows = {Window(1, {Tab(11, 1, "about:blank")})};
  }
  tunnel.service->tabs_first = true;
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    while (!stop) w.world.Mach().Eval("busy", [] { std::this_thread::sleep_for(1ms); });
  });
  int answered = 0;
  for (int i = 0; i < 20; ++i) {
    if (bridge.ListWindows(base::Background()).ok()) answered++;
  }
  stop = true;
  busy.join();
  EXPECT_EQ(answered, 20);
}

TEST(ChromeExtBridge, EightThreadsOfRequestsWhileTunnelsComeAndGo) {
  World w;
  ChromeExtBridge& bridge = *w.bridge;
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&, i] {
      while (!stop) {
        auto [ctx, cancel] = base::WithTimeout(base::Background(), 200ms);
        switch (i % 4) {
          case 0:
            if (bridge.ListWindows(ctx).ok()) answered++;
            break;
          case 1:
            if (bridge.ListTabs(ctx).ok()) answered++;
            break;
          case 2:
            // Each focus makes the service send a list: a few, not a flood.
            (void)bridge.FocusWindow(1);
            (void)bridge.Ready();
            std::this_thread::sleep_for(20ms);
            break;
          default:
            (void)bridge.EnsureWindow(ctx, "about:blank");
        }
        cancel();
      }
    });
  }
  for (int round = 0; round < 4; ++round) {
    ServiceTunnel tunnel(bridge);
    ASSERT_TRUE(tunnel.WaitReady());
    {
      std::lock_guard lock(tunnel.service->mu);
      tunnel.service->windows = {Window(1, {Tab(11, 1, "about:blank")})};
    }
    int before = answered;
    for (int i = 0; i < 2000 && answered < before + 4; ++i) std::this_thread::sleep_for(5ms);
    tunnel.Drop();
  }
  stop = true;
  for (std::thread& caller : callers) caller.join();
  EXPECT_GT(answered, 0);
  EXPECT_FALSE(bridge.HasReplySlot());
}

}  // namespace chrome_ext_bridge_test
}  // namespace bot
