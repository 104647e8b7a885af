/*
 * Runs engines through loading, events, keyed parts, shared states, queues, frames, navigation and
 * teardown, and checks the page record. Most tests load a component, set it as the diff root,
 * install a sink that keeps each operation as JSON, and call ConsumeAll to run the queued work on
 * the test's own thread. To show a changed field, a test calls Update on a context first and then
 * ConsumeAll. A page's context is filled in by OnMount, so the mount notification must be
 * delivered before that context is used. The navigation fixture also clears two environment
 * variables around each test.
 */
#include "weft/pkg/app/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/signal/signal.h"
#include "base/task/task.h"
#include "weft/pkg/app/html_gen/elements.h"
#include "weft/pkg/app/keyed.h"
#include "weft/pkg/app/log.h"
#include "weft/pkg/app/node_updater.h"

namespace weft::app {
namespace {

// A live page as a live-page server sees it: handlers reach it through the
// handler bridge, and each event is followed by Update and ConsumeAll.
struct CounterPage : Compo, Mounter {
  int count = 0;
  Context ctx;  // the context of the mount notification
  UIPtr Render() override {
    // The path [1,1,0] in the expected operations leads through this tree: the p is child 1, its
    // second span is child 1, and the text is child 0.
    return Div().Body(H1().Text("Counter"), P().Body(Span().Text("Count: "), Span().Text(count)),
                      Button().OnClick([this](Context&, Event&) { ++count; }).Text("+"));
  }
  void OnMount(Context& mounted) override { ctx = mounted; }
};

// Keeps in memory what a server would hold for one page: handlers by id, released ids and emitted
// operations.
class LivePage {
 public:
  LivePage() {
    engine = std::dynamic_pointer_cast<DiffEngine>(NewTestEngine());
    engine->SetHandlerBridge([this](HtmlElement&, std::string_view event, const EventHandler& h) {
      // Ids count up from "1". They stay unique because nothing here erases from the map, not even
      // a release.
      std::string id = std::to_string(handlers.size() + 1);
      handlers[id] = h;
      return HandlerAttribute{"data-h-" + std::string(event), id};
    });
    engine->SetHandlerRelease(
        [this](std::string_view, std::string_view id) { released.emplace_back(id); });
  }
  // The sink is installed after Load, so the first mount leaves no operations in the list. The
  // context is passed by address because OnMount fills it in only during ConsumeNext; the page
  // must outlive this object's use of it.
  void Load(const std::shared_ptr<Compo>& page, Context* page_ctx) {
    MUST(engine->Load(page));
    engine->SetDiffRoot(page);
    engine->SetDiffSink([this](const DiffOp& op) {
      ops.push_back(op.ToJson());
      // An empty error tells the engine that the operation was accepted.
      return base::Error();
    });
    engine->ConsumeNext();  // delivers OnMount
    page_ctx_ = page_ctx;
  }
  // What the live-page server does for one browser event.
  void Event(const std::string& handler_id) {
    // The qualified name is needed because this method hides the type of the same name.
    weft::app::Event event;
    handlers.at(handler_id)(*page_ctx_, event);
    // The handler changes only the page's field; Update asks for the new render and ConsumeAll
    // carries it out.
    page_ctx_->Update();
    engine->ConsumeAll();
  }

  std::shared_ptr<DiffEngine> engine;
  std::map<std::string, EventHandler> handlers;
  std::vector<std::string> released;
  std::vector<std::string> ops;

 private:
  Context* page_ctx_ = nullptr;
};

TEST(Engine, ThreeBridgedClicksEmitThreeTextOperations) {
  LivePage live;
  auto page = std::make_shared<CounterPage>();
  live.Load(page, &page->ctx);
  ASSERT_EQ(live.handlers.size(), 1u);
  // The first handler got id "1", and the bridge's attribute name ends in the event's name.
  EXPECT_NE(HTMLStringWithEvents(page).find(R"(<button data-h-click="1">)"), std::string::npos);

  for (int click = 0; click < 3; ++click) live.Event("1");

  // Each click yields one operation for the changed text. The heading, the label and the button
  // stay out of the list.
  EXPECT_EQ(live.ops, (std::vector<std::string>{R"({"op":"text","path":[1,1,0],"value":"1"})",
                                                R"({"op":"text","path":[1,1,0],"value":"2"})",
                                                R"({"op":"text","path":[1,1,0],"value":"3"})"}));
  EXPECT_FALSE(live.engine->DiffError());
  EXPECT_TRUE(live.released.empty());  // the same handler code stays mounted
}

// One change of a page with two counters: how often each counter's part
// has drawn by then, and the operations that the update emitted.
template <class Page>
struct CounterStep {
  std::string what;
  std::function<void(Page&)> change;
  // Totals since the page was loaded, not counts for the single step.
  uint64_t a_renders, b_renders;
  // Must be listed in sorted order, since the emitted operations are sorted before the comparison.
  std::vector<std::string> ops;
};

// Runs each step as a live-page server updates after an event. The
// operations of a step are compared sorted: parts of one depth update in
// any order.
template <class Page>
void RunCounterSteps(LivePage& live, Page& page, const std::vector<CounterStep<Page>>& steps,
                     const std::function<std::pair<uint64_t, uint64_t>()>& renders) {
  // The steps share one page, so each starts from the state that the previous one left behind.
  for (const CounterStep<Page>& step : steps) {
    SCOPED_TRACE(step.what);
    // Drops the operations of earlier steps; the render totals are left to grow.
    live.ops.clear();
    step.change(page);
    page.ctx.Update();
    live.engine->ConsumeAll();
    EXPECT_EQ(renders(), std::make_pair(step.a_renders, step.b_renders));
    std::vector<std::string> ops = live.ops;
    std::sort(ops.begin(), ops.end());
    EXPECT_EQ(ops, step.ops);
  }
}

// Two counters, each in a keyed part (or plainly, for the encoding
// compared), and a title outside them; the parts count their renders.
struct PartsPage : Compo, Mounter {
  bool keyed = true;
  int a = 0;
  int b = 0;
  std::string b_key_extra;  // a change of b's key without a change of b
  uint64_t a_renders = 0;
  uint64_t b_renders = 0;
  Context ctx;
  // Counts each call through the pointer, so a part that is skipped leaves its total unchanged.
  UIPtr Counter(const char* name, int value, uint64_t* renders) {
    ++*renders;
    return P().Body(Span().Text(name), Button().OnClick([](Context&, Event&) {}).Text(value));
  }
  UIPtr Render() override {
    // The plain form draws both counters on every render and serves as the reference markup.
    if (!keyed) {
      return Div().Body(H1().Text("Parts"), Counter("a", a, &a_renders),
                        Counter("b", b, &b_renders));
    }
    // The init capture copies the value at the time the key is made, so a part draws exactly the
    // number its key stands for.
    return Div().Body(
        H1().Text("Parts"),
        Keyed(std::to_string(a), [this, value = a] { return Counter("a", value, &a_renders); }),
        Keyed(std::to_string(b) + b_key_extra,
              [this, value = b] { return Counter("b", value, &b_renders); }));
  }
  void OnMount(Context& mounted) override { ctx = mounted; }
};

TEST(Engine, KeyedPartsRenderAgainOnlyWhenTheirKeyChanges) {
  auto plain = std::make_shared<PartsPage>();
  plain->keyed = false;
  LivePage plain_live;
  plain_live.Load(plain, &plain->ctx);
  LivePage live;
  auto page = std::make_shared<PartsPage>();
  live.Load(page, &page->ctx);
  EXPECT_EQ(HTMLStringWithEvents(page), HTMLStringWithEvents(plain));  // parts add no markup
  // One button per part; the bridge has seen both.
  ASSERT_EQ(live.handlers.size(), 2u);
  EXPECT_EQ(page->a_renders, 1u);
  EXPECT_EQ(page->b_renders, 1u);

  // Follows the totals: a going from 0 to 7 changes its key and gives 2 and 1. Changing b's key
  // from "0" to "0x" draws b again, but the output is equal, so no operation follows. The last
  // step changes both keys and gives 3 and 3.
  RunCounterSteps<PartsPage>(
      live, *page,
      {
          {"nothing changed", [](PartsPage&) {}, 1, 1, {}},
          {"a changed",
           [](PartsPage& p) { p.a = 7; },
           2,
           1,
           {R"({"op":"text","path":[1,1,0],"value":"7"})"}},
          {"b's key changed, b did not", [](PartsPage& p) { p.b_key_extra = "x"; }, 2, 2, {}},
          {"both changed",
           [](PartsPage& p) { p.a = 8, p.b = 9; },
           3,
           3,
           {R"({"op":"text","path":[1,1,0],"value":"8"})",
            R"({"op":"text","path":[2,1,0],"value":"9"})"}},
      },
      [&] { return std::make_pair(page->a_renders, page->b_renders); });
  EXPECT_FALSE(live.engine->DiffError());
  EXPECT_TRUE(live.released.empty());  // the kept parts keep their handlers mounted
  // Brings the reference page to the same values through full renders, to show that partial
  // updates end in the same markup.
  plain->a = 8;
  plain->b = 9;
  plain->ctx.Update();
  plain_live.engine->ConsumeAll();
  EXPECT_EQ(HTMLStringWithEvents(page), HTMLStringWithEvents(plain));
}

// Two counters kept in slots from render to render; `fresh` swaps b's slot
// for a new one.
struct SlotsPage : Compo, Mounter {
  int a = 0;
  int b = 0;
  int root_renders = 0;
  // The page owns the slots, so the same component object is returned from each render until a
  // test swaps it.
  std::shared_ptr<KeyedSlot> slot_a = std::make_shared<KeyedSlot>();
  std::shared_ptr<KeyedSlot> slot_b = std::make_shared<KeyedSlot>();
  Context ctx;
  UIPtr Counter(const char* name, int value) {
    return P().Body(Span().Text(name), Button().OnClick([](Context&, Event&) {}).Text(value));
  }
  UIPtr Render() override {
    ++root_renders;
    // Refresh has to come before the slot is returned below: it hands over the current key and the
    // function that draws it.
    slot_a->Refresh(std::to_string(a), [this, value = a] { return Counter("a", value); });
    slot_b->Refresh(std::to_string(b), [this, value = b] { return Counter("b", value); });
    return Div().Body(H1().Text("Slots"), slot_a, slot_b);
  }
  void OnMount(Context& mounted) override { ctx = mounted; }
};

TEST(Engine, KeyedSlotsRenderByThemselvesAndFreshOnesMountAfresh) {
  LivePage live;
  auto page = std::make_shared<SlotsPage>();
  live.Load(page, &page->ctx);
  // Holds on to the old slot, so its mounted state can still be asked for after the page has
  // dropped it.
  std::shared_ptr<KeyedSlot> first_b = page->slot_b;
  RunCounterSteps<SlotsPage>(
      live, *page,
      {
          // Each slot drew twice while mounting: once to mount, once after
          // its mount notification.
          {"nothing changed", [](SlotsPage&) {}, 2, 2, {}},
          {"a changed",
           [](SlotsPage& p) { p.a = 7; },
           3,
           2,
           {R"({"op":"text","path":[1,1,0],"value":"7"})"}},
          {"both changed",
           [](SlotsPage& p) { p.a = 8, p.b = 9; },
           4,
           3,
           {R"({"op":"text","path":[1,1,0],"value":"8"})",
            R"({"op":"text","path":[2,1,0],"value":"9"})"}},
      },
      [&] { return std::make_pair(page->slot_a->Renders(), page->slot_b->Renders()); });
  EXPECT_TRUE(live.released.empty());

  // A new slot in b's place is mounted afresh; the old one is taken down.
  live.ops.clear();
  // Render gives the new slot its key and draw function on the next update, so nothing more is
  // needed here.
  page->slot_b = std::make_shared<KeyedSlot>();
  page->b = 10;
  page->ctx.Update();
  live.engine->ConsumeAll();
  EXPECT_TRUE(page->slot_b->Mounted());
  EXPECT_FALSE(first_b->Mounted());
  // A different component object at position 2 is replaced as a whole. Had the old slot stayed,
  // the same change would have been a text operation.
  ASSERT_EQ(live.ops.size(), 1u);
  EXPECT_NE(live.ops[0].find(R"("op":"replace","path":[2])"), std::string::npos) << live.ops[0];
  EXPECT_EQ(live.released.size(), 1u);  // the old slot's button handler
  EXPECT_FALSE(live.engine->DiffError());
  std::string html = HTMLStringWithEvents(page);
  EXPECT_NE(html.find(">10<"), std::string::npos) << html;
}

// Work that finishes only through tasks, delays and the defer queue.
struct LaterPage : Compo, Mounter {
  std::atomic<int> steps{0};
  std::string label = "start";
  UIPtr Render() override { return P().Text(label); }
  void OnMount(Context& ctx) override {
    // The first of two chains: a delay that leads to a deferred step. The task below forms the
    // other, a dispatch that leads to a deferred step.
    ctx.After(std::chrono::milliseconds(20), [this](Context& later) {
      ++steps;
      later.Defer([this](Context& deferred) {
        ++steps;
        label = "deferred";
        deferred.Update();  // a deferred step re-renders only through a dispatch
      });
    });
    // Copies the context, because the task may run after OnMount has returned and its reference is
    // no longer good.
    ctx.Async([this, ctx] {
      ctx.Dispatch([this](Context& dispatched) {
        ++steps;
        dispatched.Defer([this](Context&) { ++steps; });
      });
    });
  }
};

TEST(Engine, ConsumeAllReturnsAfterDelayedAndDeferredWork) {
  auto engine = std::dynamic_pointer_cast<DiffEngine>(NewTestEngine());
  auto page = std::make_shared<LaterPage>();
  MUST(engine->Load(page));
  std::vector<std::string> ops;
  engine->SetDiffRoot(page);
  engine->SetDiffSink([&](const DiffOp& op) {
    ops.push_back(op.ToJson());
    return base::Error();
  });
  // This single call has to outlast the 20 ms delay and the task, as well as whatever they queue
  // in turn.
  engine->ConsumeAll();
  // Two steps from the delay chain and two from the task chain.
  EXPECT_EQ(page->steps, 4);
  // The deferred step ran after its frame's updates; the update it asked
  // for was rendered before ConsumeAll returned.
  EXPECT_EQ(page->label, "deferred");
  // Of the four steps only one changes what is drawn, so one operation comes out. The path [0] is
  // the text directly below the root p.
  EXPECT_EQ(ops, (std::vector<std::string>{R"({"op":"text","path":[0],"value":"deferred"})"}));
}

// A page whose two components share the state "n".
struct Reader : Compo, Mounter {
  int n = 0;
  int changes = 0;
  UIPtr Render() override { return Span().Text(n); }
  void OnMount(Context& ctx) override {
    // Ties n to the state: a delivered change writes the field and then shows up in the counter.
    ctx.ObserveState("n", &n).OnChange([this] { ++changes; });
  }
};
struct SharedPage : Compo, Mounter {
  // Held by the page even when it is not shown, so tests can look at the reader after it was
  // dismounted.
  std::shared_ptr<Reader> reader = std::make_shared<Reader>();
  bool show_reader = true;
  Context ctx;
  UIPtr Render() override {
    return Div().Body(If(show_reader, [&] { return reader; }), B().Text("x"));
  }
  void OnMount(Context& mounted) override { ctx = mounted; }
};

class EngineStateTest : public ::testing::Test {
 protected:
  EngineStateTest() {
    // Redirected before the engine exists, so lines logged while loading are caught too.
    SetLogOutput([this](std::string_view line) { log_lines.emplace_back(line); });
    engine = std::static_pointer_cast<Engine>(NewTestEngine());
    // The page already exists here: member initializers run before the constructor body.
    MUST(engine->Load(page));
    engine->SetDiffRoot(page);
    engine->SetDiffSink([this](const DiffOp& op) {
      ops.push_back(op.ToJson());
      return base::Error();
    });
    // Delivers the mount notifications. After this the page's context is usable and the reader
    // observes "n".
    engine->ConsumeAll();
  }
  // The log output is shared by the process and its lambda holds this fixture, so it must be reset
  // before the fixture goes.
  ~EngineStateTest() override { SetLogOutput(nullptr); }
  std::shared_ptr<Engine> engine;
  std::shared_ptr<SharedPage> page = std::make_shared<SharedPage>();
  std::vector<std::string> ops;
  std::vector<std::string> log_lines;
};

TEST_F(EngineStateTest, SetStateNotifiesObserversAndRerendersThem) {
  // The page sets the state and the reader observes it, so the value crosses from one component to
  // another.
  page->ctx.SetState("n", 7);
  engine->ConsumeAll();
  EXPECT_EQ(page->reader->n, 7);
  EXPECT_EQ(page->reader->changes, 1);
  // The path [0,0] is the reader's span and its text; the b element beside it is untouched.
  EXPECT_EQ(ops, (std::vector<std::string>{R"({"op":"text","path":[0,0],"value":"7"})"}));
  int read = 0;
  page->ctx.GetState("n", &read);
  EXPECT_EQ(read, 7);
}

TEST_F(EngineStateTest, ExpiredStatesNotifyNothingAndReadAsGone) {
  // With a lifetime of zero the state has expired by the time ConsumeAll runs, so neither the
  // observer nor the storage gets it.
  page->ctx.SetState("n", 5).ExpiresIn(std::chrono::nanoseconds(0)).Persist();
  engine->ConsumeAll();
  EXPECT_EQ(page->reader->n, 0);
  EXPECT_EQ(page->reader->changes, 0);
  // A starting value that differs from both 0 and 5 shows that reading an expired state leaves the
  // target alone.
  int read = -1;
  page->ctx.GetState("n", &read);
  EXPECT_EQ(read, -1);
  EXPECT_FALSE(engine->LocalStorage()->Contains("n"));
  EXPECT_TRUE(log_lines.empty());
}

TEST(Engine, StartDropsExpiredPersistedStatesFirst) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto engine = Engine::New(ctx, nullptr, nullptr, nullptr, {});
  auto expired = std::chrono::system_clock::now() - std::chrono::hours(1);
  // The empty third field means that the entry has no expiry.
  MUST(engine->LocalStorage()->Set("kept", StorableState{RawJson{"3"}, {}, {}}));
  MUST(engine->LocalStorage()->Set("gone", StorableState{RawJson{"3"}, {}, expired}));
  // This entry is plain text rather than a stored state, and the cleanup has to leave it in place.
  MUST(engine->LocalStorage()->SetText(kDeviceIdKey, "device"));
  cancel();  // Start cleans up, then finds its context ended
  // Can be called directly on this thread, since the ended context makes it return after the
  // cleanup.
  engine->Start(60);
  EXPECT_TRUE(engine->LocalStorage()->Contains("kept"));
  EXPECT_TRUE(engine->LocalStorage()->Contains(kDeviceIdKey));
  EXPECT_FALSE(engine->LocalStorage()->Contains("gone"));
}

TEST_F(EngineStateTest, ObserversOfDismountedComponentsAreDroppedAtTheFrame) {
  ASSERT_EQ(engine->States().ObserverCount("n"), 1u);
  // Hiding the reader dismounts it in the next update, and its observer must go with it.
  page->show_reader = false;
  page->ctx.Update();
  engine->ConsumeAll();
  EXPECT_EQ(engine->States().ObserverCount("n"), 0u);
  page->ctx.SetState("n", 3);
  engine->ConsumeAll();
  // The reader object is still alive through the page, so an unchanged 0 shows that the state no
  // longer reaches it.
  EXPECT_EQ(page->reader->n, 0);
}

// A page that keeps what pages keep: its context, the handles of the state
// it observes and sets, and a child component that observes the state too.
struct KeepingReader : Compo, Mounter {
  explicit KeepingReader(std::shared_ptr<int> destroyed) : destroyed(std::move(destroyed)) {}
  // The counter is shared with the test, so it can still be read once the object is gone.
  ~KeepingReader() override { ++*destroyed; }
  UIPtr Render() override { return Span().Text(n); }
  void OnMount(Context& ctx) override {
    observer = ctx.ObserveState("n", &n).OnChange([this] { ++changes; });
  }
  std::shared_ptr<int> destroyed;
  int n = 0;
  int changes = 0;
  Observer observer;
};
// The engine holds the page, and the page holds a context and handles that lead back to the
// engine. If those were owning references, the two would keep each other alive.
struct KeepingPage : Compo, Mounter {
  explicit KeepingPage(std::shared_ptr<int> destroyed)
      : destroyed(destroyed), reader(std::make_shared<KeepingReader>(destroyed)) {}
  ~KeepingPage() override { ++*destroyed; }
  UIPtr Render() override { return Div().Body(reader, B().Text(n)); }
  void OnMount(Context& mounted) override {
    ctx = mounted;
    observer = ctx.ObserveState("n", &n).While([this] { return reader != nullptr; });
    // Set during mounting, so both observers have received 1 by the end of the first ConsumeAll.
    state = ctx.SetState("n", 1).ExpiresIn(std::chrono::hours(1));
  }
  std::shared_ptr<int> destroyed;
  std::shared_ptr<KeepingReader> reader;
  int n = 0;
  Context ctx;
  Observer observer;
  State state;
};

TEST(Engine, DroppingTheEngineFreesItsPageAndStatesWhateverIsDroppedFirst) {
  for (bool engine_first : {true, false}) {
    SCOPED_TRACE(engine_first ? "engine dropped first" : "page dropped first");
    auto destroyed = std::make_shared<int>(0);
    // Declared outside the inner block, so they can be asked after all owning pointers are gone.
    std::weak_ptr<Engine> weak_engine;
    std::weak_ptr<StateManager> weak_states;
    std::weak_ptr<KeepingPage> weak_page;
    {
      auto engine = std::static_pointer_cast<Engine>(NewTestEngine());
      auto page = std::make_shared<KeepingPage>(destroyed);
      MUST(engine->Load(page));
      engine->SetDiffRoot(page);
      engine->SetDiffSink([](const DiffOp&) { return base::Error(); });
      engine->ConsumeAll();
      // The page and its reader observe the same state, one observer each.
      ASSERT_EQ(engine->States().ObserverCount("n"), 2u);
      ASSERT_EQ(page->reader->n, 1);
      page->ctx.SetState("n", 2);  // a notification still queued when the engine goes
      weak_engine = engine;
      weak_states = engine->States().weak_from_this();
      weak_page = page;
      // Locals are destroyed in reverse order, the page before the engine. The engine-first case
      // therefore needs an explicit reset.
      if (engine_first) {
        engine.reset();
      } else {
        page.reset();
      }
    }
    EXPECT_TRUE(weak_engine.expired());
    EXPECT_TRUE(weak_states.expired());
    EXPECT_TRUE(weak_page.expired());
    // Each destructor adds one, so 2 also rules out a double destruction.
    EXPECT_EQ(*destroyed, 2) << "the page and its reader";
  }
}

TEST(Engine, HandlesKeptPastTheEngineDoNothing) {
  auto destroyed = std::make_shared<int>(0);
  auto page = std::make_shared<KeepingPage>(destroyed);
  {
    auto engine = std::static_pointer_cast<Engine>(NewTestEngine());
    MUST(engine->Load(page));
    engine->ConsumeAll();
  }
  // The page outlives its engine: its context and handles reach nothing.
  page->ctx.SetState("n", 5).Persist();
  // The stored handles are tried as well as the context; each call must return quietly although
  // the engine is gone.
  page->state.ExpiresAt(TimePoint{}).Persist();
  page->observer.OnChange([] {});
  int read = -1;
  page->ctx.GetState("n", &read);
  EXPECT_EQ(read, -1);
  // Still the value from mounting; the 5 set above was not delivered.
  EXPECT_EQ(page->n, 1);
  // Destroys the context and the handles after their engine, which must work too.
  page.reset();
  EXPECT_EQ(*destroyed, 2);
}

// ---------------------------------------------------------------- queues

struct Plain : Compo {
  UIPtr Render() override { return Div().Text("plain"); }
};

TEST(Engine, TheDrivingTaskMayQueueBeyondTheCapacity) {
  auto engine = std::static_pointer_cast<Engine>(NewTestEngine());
  MUST(engine->Load(std::make_shared<Plain>()));
  std::vector<int> ran;
  constexpr int kCount = 3 * static_cast<int>(kEngineQueueCapacity);
  // The inner dispatches run on the task that empties the queue. If they waited for room, nobody
  // would be left to make it.
  engine->Dispatch([&] {
    for (int i = 0; i < kCount; ++i) engine->Dispatch([&ran, i] { ran.push_back(i); });
  });
  engine->ConsumeAll();
  ASSERT_EQ(ran.size(), static_cast<size_t>(kCount));
  // Going past the capacity must not change the order of the work.
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(ran[i], i);
}

TEST(Engine, TasksThatFillTheQueueDoNotStallConsumeAll) {
  auto engine = std::static_pointer_cast<Engine>(NewTestEngine());
  MUST(engine->Load(std::make_shared<Plain>()));
  Context ctx = engine->BaseContext();
  std::vector<int> ran;  // touched on the driving task only
  constexpr int kCount = 3 * static_cast<int>(kEngineQueueCapacity);
  engine->ConsumeAll();  // this thread drives from now on
  // The producer is a separate task and may have to wait for room, so ConsumeAll must keep taking
  // work until the task has finished.
  ctx.Async([ctx, &ran] {
    for (int i = 0; i < kCount; ++i) ctx.dispatch([&ran, i] { ran.push_back(i); });
  });
  engine->ConsumeAll();
  ASSERT_EQ(ran.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(ran[i], i);
}

TEST(Engine, ManyStatesSetOnTheDrivingTaskNotifyEveryObserver) {
  auto engine = std::static_pointer_cast<Engine>(NewTestEngine());
  auto page = std::make_shared<SharedPage>();
  MUST(engine->Load(page));
  engine->ConsumeAll();
  constexpr int kSets = 2 * static_cast<int>(kEngineQueueCapacity);
  // Runs on the driving task, so the notifications can pass the capacity without waiting.
  page->ctx.Dispatch([](Context& ctx) {
    for (int i = 1; i <= kSets; ++i) ctx.SetState("n", i);
  });
  engine->ConsumeAll();
  EXPECT_EQ(page->reader->n, kSets);
  // Each SetState notifies on its own; setting the same state repeatedly does not merge the
  // notifications.
  EXPECT_EQ(page->reader->changes, kSets);
}

TEST(WorkQueue, OtherThreadsWaitForRoomAndKeepTheirOrder) {
  WorkQueue queue(4);
  // Ownership decides who may exceed the capacity. This thread may, the producer below may not.
  queue.SetOwner(std::this_thread::get_id());
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(queue.Put([] {}));  // the owner never waits
  EXPECT_EQ(queue.Size(), 10u);
  // Empties the ten entries, so the size check in the loop measures the producer alone.
  while (queue.TryTake()) {
  }
  std::vector<int> seen;
  // The producer only queues the closures. They run on this thread, so seen needs no lock.
  base::Task producer = base::StartTask("producer", [&queue, &seen] {
    for (int i = 0; i < 1000; ++i) queue.Put([&seen, i] { seen.push_back(i); });
  });
  while (seen.size() < 1000) {
    EXPECT_LE(queue.Size(), 4u);
    // The time limit keeps a stalled producer from blocking this call for good; an empty result
    // just goes round the loop again.
    if (auto work = queue.TakeUntil(std::chrono::steady_clock::now() + std::chrono::seconds(1))) {
      (*work)();
    }
  }
  producer.Join();
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[i], i);
  queue.Close();
  // After Close even the owner's Put is refused.
  EXPECT_FALSE(queue.Put([] {}));
}

// ---------------------------------------------------------------- loading and frames

struct Hooked : Compo, Mounter, Dismounter, Navigator {
  std::string text = "a";
  int mounts = 0;
  int dismounts = 0;
  int navs = 0;
  UIPtr Render() override { return Div().Text(text); }
  void OnMount(Context&) override { ++mounts; }
  void OnDismount() override { ++dismounts; }
  void OnNav(Context&) override { ++navs; }
};

TEST(Engine, ASecondLoadReplacesTheFirstAndRegistersActionHandlersOnce) {
  auto engine = std::static_pointer_cast<Engine>(NewTestEngine());
  auto first = std::make_shared<Hooked>();
  auto second = std::make_shared<Plain>();
  MUST(engine->Load(first));
  engine->ConsumeAll();
  MUST(engine->Load(second));
  engine->ConsumeAll();
  // The second component takes the place of the first instead of being added next to it.
  ASSERT_EQ(engine->Body()->Children().size(), 1u);
  EXPECT_EQ(engine->Body()->Children()[0], second);
  EXPECT_EQ(first->mounts, 1);
  EXPECT_EQ(first->dismounts, 1);
  // Loading twice must not register the action handler twice.
  EXPECT_EQ(engine->Actions().Count("/test"), 1u);
  std::string html;
  MUST(engine->Encode(html, [] {
    // The kind is static, so it outlives this lambda whatever the element keeps of it.
    static const ElementKind kHtml{"htmlHtml", "html", false};
    auto document = std::make_shared<HtmlElement>(kHtml);
    // The document brings an empty body; the result below shows the loaded component inside it and
    // a doctype in front.
    document->Children().push_back(Body().Node());
    return document;
  }()));
  EXPECT_EQ(html, "<!doctype html>\n<html>\n  <body>\n    <div>plain</div>\n  </body>\n</html>");
}

TEST(Engine, EncodeFailsWithoutAComponentOrABody) {
  auto engine = std::static_pointer_cast<Engine>(NewTestEngine());
  // A non-empty start value shows that neither failure touches the output string.
  std::string html = "kept";
  // This document lacks a body as well, so the message shows that the missing component is
  // reported first.
  base::Result<void> none = engine->Encode(html, Div());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(errors::As(none.error())->Message(), "no component loaded");
  MUST(engine->Load(std::make_shared<Plain>()));
  base::Result<void> no_body = engine->Encode(html, Div());
  ASSERT_FALSE(no_body.ok());
  EXPECT_EQ(errors::As(no_body.error())->Message(), "document does not have a body");
  EXPECT_EQ(html, "kept");
}

TEST(Engine, AComponentDismountedBeforeItsFrameIsSkippedAndForgotten) {
  auto engine = std::static_pointer_cast<Engine>(NewTestEngine());
  auto page = std::make_shared<SharedPage>();
  MUST(engine->Load(page));
  engine->ConsumeAll();
  // The raw pointer stays valid because the page keeps owning the reader after it is hidden.
  Composer* reader = page->reader.get();
  // Queues an update by hand, so that one is waiting when the reader is dismounted below.
  engine->Updates().Add(reader, 1);
  page->show_reader = false;
  // Updates the page directly, ahead of the frame, which leaves the queued entry pointing to a
  // dismounted component.
  MUST(UpdateComponentRoot(engine->Nodes(), page, engine->BaseContext()));
  ASSERT_FALSE(reader->Mounted());
  engine->ConsumeAll();
  EXPECT_EQ(engine->Updates().Count(reader), 0);
}

TEST(Engine, FramePeriodDefaultsToThirtyFramesPerSecond) {
  struct Case {
    int fps;
    int64_t want_ns;
  };
  // The period is a second divided by the rate, cut to whole nanoseconds: 1000000000 / 60 gives
  // 16666666. Zero and negative rates fall back to 30.
  for (const Case& c : std::initializer_list<Case>{{0, 33333333}, {-5, 33333333}, {60, 16666666}}) {
    SCOPED_TRACE(c.fps);
    EXPECT_EQ(Engine::FramePeriod(c.fps).count(), c.want_ns);
  }
}

TEST(Engine, StartRunsDispatchesAndFramesUntilTheContextEnds) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto engine = Engine::New(ctx, nullptr, nullptr, nullptr, {});
  auto page = std::make_shared<SharedPage>();
  MUST(engine->Load(page));
  base::Signal rendered;
  engine->SetDiffRoot(page);
  engine->SetDiffSink([rendered](const DiffOp& op) {
    // Waits for the text operation in particular, since that is the one the changed number
    // produces.
    if (op.op == "text") rendered.Close();
    return base::Error();
  });
  base::Task loop = base::StartTask("engine", [engine] { engine->Start(1000); });
  // Queued after Load has queued the mount notification, so the page's context is set by the time
  // this runs.
  engine->Dispatch([&page] { page->ctx.SetState("n", 9); });
  rendered.Wait();  // the notification ran, then a frame re-rendered the reader
  cancel();
  // The loop must have ended before n is read below, as the engine's thread writes it.
  loop.Join();
  EXPECT_EQ(page->reader->n, 9);
}

// ---------------------------------------------------------------- navigation

class NavigationTest : public ::testing::Test {
 protected:
  NavigationTest() {
    // The test process may inherit these variables, and either one would change how URLs are
    // handled.
    unsetenv("WEFT_ROOT_PREFIX");
    unsetenv("WEFT_INTERNAL_URLS");
    auto router = std::make_shared<Router>();
    for (std::string path : {"/", "/x", "/le"}) {
      // Each visit to a route makes a new component and notes the path, so routed shows what the
      // router saw after any prefix was removed.
      router->Route(path, [this, path] {
        routed.push_back(path);
        return std::make_shared<Hooked>();
      });
    }
    auto page = std::make_shared<RequestPage>(MUST(ParseUrl("https://site.test/")), nullptr);
    engine = Engine::New(base::Background(), router, nullptr, page, {});
    MUST(engine->Load(home));
    engine->ConsumeAll();
  }
  ~NavigationTest() override {
    unsetenv("WEFT_ROOT_PREFIX");
    unsetenv("WEFT_INTERNAL_URLS");
  }
  void Go(std::string_view url) {
    engine->Navigate(MUST(ParseUrl(url)), true);
    engine->ConsumeAll();
  }
  std::shared_ptr<Engine> engine;
  std::shared_ptr<Hooked> home = std::make_shared<Hooked>();
  std::vector<std::string> routed;
};

TEST_F(NavigationTest, RootPrefixIsRemovedAsPlainText) {
  setenv("WEFT_ROOT_PREFIX", "/app", 1);
  Go("/app/x");
  Go("/app");
  Go("/apple");
  // The prefix is cut as text, without regard to path segments: "/apple" loses "/app" and becomes
  // "/le". "/app" alone leaves nothing and is routed as "/".
  EXPECT_EQ(routed, (std::vector<std::string>{"/x", "/", "/le"}));
  // The remembered URL keeps the prefix and has taken the host of the page.
  EXPECT_EQ(engine->LastVisitedURL().String(), "//site.test/apple");
}

TEST_F(NavigationTest, TheSameURLDoesNothingAndANewFragmentOnlyNotifies) {
  Go("/x");
  // Taken before the next visits, so the counts below belong to the component that stayed on
  // screen.
  auto shown = std::static_pointer_cast<Hooked>(engine->Body()->Children()[0]);
  Go("/x");
  // Still the one notification from the first visit.
  EXPECT_EQ(shown->navs, 1);
  Go("/x#part");
  EXPECT_EQ(routed, (std::vector<std::string>{"/x"}));
  // The fragment adds a notification, while the route above was not asked again.
  EXPECT_EQ(shown->navs, 2);
}

TEST_F(NavigationTest, ForeignMailAndInternalURLsChangeNothing) {
  // Prefixes match the URL's full text, after it took the page's host.
  setenv("WEFT_INTERNAL_URLS", R"(["//site.test/static/"])", 1);
  // One URL on another host, one that is no page address, and one that matches the internal prefix
  // once it reads "//site.test/static/a.css".
  for (std::string_view url : {"https://elsewhere.test/x", "mailto:a@site.test", "/static/a.css"}) {
    SCOPED_TRACE(url);
    Go(url);
    EXPECT_TRUE(routed.empty());
    EXPECT_EQ(engine->Body()->Children()[0], home);
  }
}

TEST_F(NavigationTest, UnroutedPathsShowTheNotFoundPage) {
  // This engine's page URL has no host, so the internal prefix below is written without one.
  std::shared_ptr<Engine> bare = std::static_pointer_cast<Engine>(NewTestEngine());
  auto plain = std::make_shared<Plain>();
  MUST(bare->Load(plain));
  setenv("WEFT_INTERNAL_URLS", R"(["/static/"])", 1);
  // An internal URL leaves the shown component alone, even though no route matches it.
  bare->Navigate(MUST(ParseUrl("/static/a.css")), false);
  EXPECT_EQ(bare->Body()->Children()[0], plain);
  bare->Navigate(MUST(ParseUrl("/nothing")), false);
  EXPECT_EQ(bare->Body()->Children()[0]->TypeName(), "*app.notFound");
}

// ---------------------------------------------------------------- page record

TEST(Page, TwitterCardPutsTheSignInFrontAndLeavesOutEmptyFields) {
  std::vector<std::pair<std::string, std::string>> want{
      {"twitter:card", "summary"}, {"twitter:site", "@weft"}, {"twitter:creator", "@me"}};
  // "weft" gains an @ while "@me" already has one, and the fields that were not given produce no
  // pairs.
  EXPECT_EQ(TwitterCardToMap(TwitterCard{"summary", "weft", "@me"}), want);
}

TEST(Page, SettersFormatResolveAndIgnoreEmptyValues) {
  // The resolver puts "/r" in front of each path, which makes resolved values easy to tell apart.
  RequestPage page(Url{}, [](std::string_view path) { return "/r" + std::string(path); });
  page.SetTitle("Order %d", 7);
  page.SetDescription("100%");  // no arguments: not formatted
  page.SetKeywords({"a", "b"});
  page.SetImage("");
  page.SetImage("/i.png");
  // An empty link must stay empty; had it been resolved, it would read "/r".
  page.SetCanonicalLink("");
  page.SetPreloads({Preload{"font", "font", "/f.woff2", "high"}});
  EXPECT_EQ(page.Title(), "Order 7");
  EXPECT_EQ(page.Description(), "100%");
  EXPECT_EQ(page.Keywords(), "a, b");
  EXPECT_EQ(page.Image(), "/r/i.png");
  EXPECT_EQ(page.CanonicalLink(), "");
  EXPECT_EQ(page.Preloads()[0].Href, "/r/f.woff2");
  // The size was not set, so both numbers are zero.
  EXPECT_EQ(page.Size(), (std::pair<int64_t, int64_t>{0, 0}));
}

TEST(Page, ContextsReachTheEnginesPageRecord) {
  auto engine = std::static_pointer_cast<Engine>(NewTestEngine());
  // The context hands out the engine's own record rather than a copy, so the title can be read
  // back through the engine.
  engine->BaseContext().Page()->SetTitle("t");
  EXPECT_EQ(engine->OriginPage().Title(), "t");
  EXPECT_EQ(engine->OriginPage().URL().String(), "/");
}

}  // namespace
}  // namespace weft::app
