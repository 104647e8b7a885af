/*
 * Follows work started from a context until it takes effect: marking components for re-render,
 * deferred and delayed calls, navigation, posted actions, and the device identity and encryption.
 * The fixture makes contexts for chosen elements on a fake engine, and tests step its queues by
 * hand, so they can look at the state before and after a queue runs. Work queued for an element is
 * checked again when its turn comes, and is dropped if the element is no longer mounted.
 */
#include "weft/pkg/app/context.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/testing/run_program.h"
#include "weft/pkg/app/html_gen/elements.h"
#include "weft/pkg/app/node_manager.h"
#include "weft/pkg/app/tests/fake_engine.h"

namespace weft::app {
namespace {

struct Box : Compo {
  UIPtr child;
  UIPtr Render() override { return Div().Body(child); }
};

// Three components nested, with a button inside the innermost.
struct Nest {
  std::shared_ptr<Box> outer = std::make_shared<Box>();
  std::shared_ptr<Box> middle = std::make_shared<Box>();
  std::shared_ptr<Box> inner = std::make_shared<Box>();
  HTMLButton button = Button();
  // Children are set before anything is mounted, because mounting renders; the tree reads outer,
  // div, middle, div, inner, div, button.
  Nest() {
    inner->child = button;
    middle->child = inner;
    outer->child = middle;
  }
};

class ContextTest : public ::testing::Test {
 protected:
  Context ForSource(UIPtr source) {
    Context ctx = engine.BaseContext();
    ctx.source_element = std::move(source);
    return ctx;
  }
  testing::FakeEngine engine;
  NodeManager nodes;
};

TEST_F(ContextTest, DispatchMarksEveryComponentOfTheChain) {
  Nest nest;
  ASSERT_TRUE(nodes.Mount(0, nest.outer, engine.BaseContext()).ok());
  // Mounting may leave marks of its own; clearing them lets the exact counts below hold.
  engine.pending.clear();
  bool ran = false;
  ForSource(nest.button).Dispatch([&](Context& ctx) {
    ran = true;
    EXPECT_EQ(ctx.Src(), UIPtr(nest.button));
  });
  EXPECT_FALSE(ran) << "dispatch queues";
  engine.RunDispatches();
  EXPECT_TRUE(ran);
  EXPECT_EQ(engine.pending,
            (std::map<Composer*, int>{
                {nest.outer.get(), 1}, {nest.middle.get(), 1}, {nest.inner.get(), 1}}));

  ForSource(nest.button).Update();
  engine.RunDispatches();
  // Not cleared since the dispatch, the count goes from 1 to 2: marks add up rather than being a
  // flag.
  EXPECT_EQ(engine.pending[nest.middle.get()], 2);
}

TEST_F(ContextTest, PreventUpdateInsideDispatchTakesTheMarksBack) {
  Nest nest;
  ASSERT_TRUE(nodes.Mount(0, nest.outer, engine.BaseContext()).ok());
  engine.pending.clear();
  ForSource(nest.button).Dispatch([](Context& ctx) { ctx.PreventUpdate(); });
  engine.RunDispatches();
  // Marks are counts, so taking one back may leave an entry at 0 instead of removing it.
  for (const auto& [component, count] : engine.pending) EXPECT_EQ(count, 0);
}

TEST_F(ContextTest, WorkForDismountedSourcesNeverRuns) {
  Nest nest;
  ASSERT_TRUE(nodes.Mount(0, nest.outer, engine.BaseContext()).ok());
  engine.pending.clear();
  bool dispatched = false, deferred = false;
  Context ctx = ForSource(nest.button);
  ctx.Dispatch([&](Context&) { dispatched = true; });
  ctx.Defer([&](Context&) { deferred = true; });
  ctx.Update();  // marks nothing either
  // All three calls are made while the element is still mounted, so only a check at run time can
  // stop their work.
  nodes.Dismount(nest.outer);
  engine.RunDispatches();
  engine.RunDefers();
  EXPECT_FALSE(dispatched);
  EXPECT_FALSE(deferred);
  EXPECT_TRUE(engine.pending.empty());
}

TEST_F(ContextTest, AContextDoesNotKeepItsElementAliveAndItsWorkEndsWithIt) {
  auto element = Div().Node();
  ASSERT_TRUE(nodes.Mount(0, element, engine.BaseContext()).ok());
  std::weak_ptr<HtmlElement> weak = element;
  Context ctx = ForSource(element);
  bool dispatched = false, deferred = false;
  ctx.Dispatch([&](Context&) { dispatched = true; });
  ctx.Defer([&](Context&) { deferred = true; });
  // This drops the last strong reference: mounting keeps none, and the context holds the element
  // weakly.
  element.reset();
  EXPECT_TRUE(weak.expired()) << "neither the context nor its queued copies hold the element";
  EXPECT_EQ(ctx.Src(), nullptr);
  // Having had a source outlives the source itself, which separates a dead element's context,
  // whose work is dropped, from one made without an element, whose work runs.
  EXPECT_TRUE(ctx.HasSource());
  engine.RunDispatches();
  engine.RunDefers();
  EXPECT_FALSE(dispatched);
  EXPECT_FALSE(deferred);

  bool ran = false;  // a context made without an element serves the engine's own work
  engine.BaseContext().Dispatch([&](Context&) { ran = true; });
  engine.RunDispatches();
  EXPECT_TRUE(ran);
}

TEST_F(ContextTest, DeferRunsWithoutMarking) {
  Nest nest;
  ASSERT_TRUE(nodes.Mount(0, nest.outer, engine.BaseContext()).ok());
  engine.pending.clear();
  bool deferred = false;
  ForSource(nest.button).Defer([&](Context&) { deferred = true; });
  EXPECT_EQ(engine.RunDispatches(), 0);
  engine.RunDefers();
  EXPECT_TRUE(deferred);
  EXPECT_TRUE(engine.pending.empty());
  ForSource(nest.button).ScrollTo("x");
  EXPECT_EQ(engine.RunDefers(), 1) << "scrolling passes through the defer queue";
}

TEST_F(ContextTest, AfterGoesThroughATaskThenTheDispatchQueue) {
  Nest nest;
  ASSERT_TRUE(nodes.Mount(0, nest.outer, engine.BaseContext()).ok());
  bool ran = false;
  ForSource(nest.button).After(std::chrono::nanoseconds(0), [&](Context&) { ran = true; });
  // Joining ends the wait, but the task only queues the function; it still runs from the dispatch
  // queue like other work.
  engine.JoinTasks();
  EXPECT_FALSE(ran);
  engine.RunDispatches();
  EXPECT_TRUE(ran);
}

TEST_F(ContextTest, ResizeContentReachesResizersAfterDeferThenDispatch) {
  struct Sized : Compo, Resizer {
    int resizes = 0;
    UIPtr Render() override { return Div(); }
    void OnResize(Context&) override { ++resizes; }
  };
  auto sized = std::make_shared<Sized>();
  ASSERT_TRUE(nodes.Mount(0, sized, engine.BaseContext()).ok());
  // Empties what mounting queued, so that the single resize counted below stems from
  // ResizeContent.
  engine.RunDispatches();
  Context ctx = nodes.ForNode(engine.BaseContext(), sized);
  ctx.ResizeContent();
  // The first drain finds nothing to resize, as the request sits in the defer queue; running that
  // queue adds the dispatch that calls OnResize.
  engine.RunDispatches();
  EXPECT_EQ(sized->resizes, 0);
  engine.RunDefers();
  engine.RunDispatches();
  EXPECT_EQ(sized->resizes, 1);
}

TEST_F(ContextTest, NavigateParsesOrLogsOneError) {
  std::vector<std::string> lines;
  SetLogOutput([&](std::string_view line) { lines.emplace_back(line); });
  std::vector<std::string> visited;
  Context ctx = engine.BaseContext();
  ctx.navigate = [&](const Url& url, bool history) {
    EXPECT_TRUE(history);
    visited.push_back(url.String());
  };
  ctx.Navigate("/a?b=1#c");
  // An unclosed IPv6 bracket and a bad percent escape both fail to parse, so each logs one line
  // and navigate is not called.
  ctx.Navigate("http://[::1/x");
  ctx.Navigate("%zz");
  SetLogOutput(nullptr);
  EXPECT_EQ(visited, std::vector<std::string>{"/a?b=1#c"});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("navigating to URL failed"), std::string::npos);
  EXPECT_NE(lines[0].find(R"("url":"http://[::1/x")"), std::string::npos) << lines[0];
}

TEST_F(ContextTest, DeviceIdIsStoredOnceAndDiffersPerEngine) {
  Context ctx = engine.BaseContext();
  std::string id = ctx.DeviceID();
  ASSERT_EQ(id.size(), 36u);
  // A UUID is 32 hex digits and 4 hyphens, 36 characters; index 14 starts the third group (8 + 1 +
  // 4 + 1), where the version stands.
  EXPECT_EQ(id[14], '4') << "version 4";
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
  EXPECT_EQ(ctx.DeviceID(), id);
  EXPECT_EQ(MUST(engine.local->GetText(kDeviceIdKey)), id);
  testing::FakeEngine other;
  EXPECT_NE(other.BaseContext().DeviceID(), id);
  EXPECT_EQ(ctx.CryptoKey().size(), 32u);
}

TEST_F(ContextTest, DeviceIdStorageFailureRaises) {
  // The text 42 is valid JSON, so it is accepted here, but it is a number and GetText refuses it
  // later.
  MUST(engine.local->SetJson(kDeviceIdKey, "42"));
  try {
    (void)engine.BaseContext().DeviceID();
    FAIL() << "no panic";
  } catch (const errors::Panic& panic) {
    EXPECT_EQ(panic.error().Message(), "retrieving device id failed");
  }
}

TEST_F(ContextTest, EncryptDecryptRoundTripAndFailures) {
  Context ctx = engine.BaseContext();
  nlohmann::json value = {{"name", "a<b"}, {"n", 3}};
  std::vector<uint8_t> sealed = MUST(ctx.Encrypt(value));
  std::vector<uint8_t> again = MUST(ctx.Encrypt(value));
  EXPECT_NE(sealed, again) << "fresh nonce each time";
  std::string json = R"({"n":3,"name":"a\u003cb"})";
  // The JSON has sorted keys and an escaped less-than sign, 25 bytes; the 12-byte nonce and
  // 16-byte tag usual for AES-GCM bring the sealed form to 53.
  EXPECT_EQ(sealed.size(), json.size() + 28);

  nlohmann::json opened;
  ASSERT_TRUE(ctx.Decrypt(sealed, &opened).ok());
  EXPECT_EQ(opened, value);

  auto failure = [&](std::vector<uint8_t> bytes) {
    nlohmann::json receiver;
    base::Result<void> result = ctx.Decrypt(bytes, &receiver);
    EXPECT_FALSE(result.ok());
    std::vector<std::string> chain;
    // Collects messages from the outermost error inwards. The walk covers structured errors only,
    // so a plain cause under a single one is added separately below.
    for (const errors::Error* e = errors::As(result.error()); e; e = e->UnwrapStructured()) {
      chain.push_back(e->Message());
    }
    if (chain.size() == 1) chain.push_back(errors::As(result.error())->Unwrap().Message());
    return chain;
  };
  EXPECT_EQ(failure({1, 2, 3}),
            (std::vector<std::string>{"decrypting value failed", "ciphertext too short"}));
  std::vector<uint8_t> changed = sealed;
  // One flipped bit is enough for authentication to fail; only the outer message is compared.
  changed[20] ^= 1;
  EXPECT_EQ(failure(changed)[0], "decrypting value failed");
  testing::FakeEngine other;
  nlohmann::json receiver;
  EXPECT_FALSE(other.BaseContext().Decrypt(sealed, &receiver).ok());
}

TEST_F(ContextTest, SealedBytesOpenWithAnIndependentAesGcm) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no python3";
  Context ctx = engine.BaseContext();
  std::vector<uint8_t> sealed = MUST(ctx.Encrypt(nlohmann::json{{"k", "v&w"}}));
  std::string hex;
  for (uint8_t byte : sealed) {
    // High half first: byte 0x1f becomes 1f.
    hex += "0123456789abcdef"[byte >> 4];
    hex += "0123456789abcdef"[byte & 15];
  }
  const char* source = std::getenv("LARIMO_SOURCE_DIR");
  std::string script =
      source ? std::string(source) + "/weft/pkg/app/tests/seal_check.py"
             : (std::filesystem::path(__FILE__).parent_path() / "seal_check.py").string();
  base::ProgramResult run = base::RunProgram({"/usr/bin/python3", script, ctx.CryptoKey(), hex});
  ASSERT_EQ(run.status, 0) << run.error;
  // The script's output is compared byte for byte with the sealed JSON text, so the ampersand
  // appears in its escaped form.
  EXPECT_EQ(run.out, R"({"k":"v\u0026w"})");
}

TEST_F(ContextTest, NewActionMergesTaggersInOrder) {
  std::vector<Action> posted;
  Context ctx = engine.BaseContext();
  ctx.post_action = [&](const Context&, const Action& action) { posted.push_back(action); };
  TagMap first, second;
  first.Set("k", "one");
  first.Set("only", 1);
  second.Set("k", "two");
  // Tags merge left to right: k from the second map replaces one with two, while the tag named
  // only survives, its number turned into text.
  ctx.NewActionWithValue("save", 5, first, second);
  ctx.NewAction("plain");
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(*posted[0].value.Get<int>(), 5);
  EXPECT_EQ(posted[0].tags, (std::map<std::string, std::string>{{"k", "two"}, {"only", "1"}}));
  // Without taggers the tags stay absent, which differs from an empty map.
  EXPECT_FALSE(posted[1].tags.has_value());
  EXPECT_TRUE(posted[1].value.IsNil());
}

TEST_F(ContextTest, EnvironmentAnswersOfTheServerBuild) {
  Context ctx = engine.BaseContext();
  EXPECT_EQ(ctx.ResolveStaticResource("/a"), "/a");
  ctx.resolve_url = [](std::string_view p) { return "/x" + std::string(p); };
  EXPECT_EQ(ctx.ResolveStaticResource("/a"), "/x/a");
  EXPECT_FALSE(ctx.IsAppInstallable());
  EXPECT_FALSE(ctx.AppUpdateAvailable());
  EXPECT_EQ(ctx.Notifications().Permission(), "unsupported");
  EXPECT_FALSE(ctx.JSSrc().IsSet());
}

}  // namespace
}  // namespace weft::app
