/*
 * Checks how named actions reach their handlers: posting queues work for live registrations, and
 * the handlers run later, from the dispatch queue or on tasks. The fixture pairs a fake engine,
 * whose queues run when a test drains them, with a node manager that mounts the sources. Tests
 * therefore register, post, then drain or join before they look at results. Mounting matters
 * because a registration is of use only while its source stays mounted.
 */
#include "weft/pkg/app/action.h"

#include <gtest/gtest.h>

#include <atomic>

#include "weft/pkg/app/html_gen/elements.h"
#include "weft/pkg/app/node_manager.h"
#include "weft/pkg/app/tests/fake_engine.h"

namespace weft::app {
namespace {

class ActionTest : public ::testing::Test {
 protected:
  Context ForSource(UIPtr source) {
    Context ctx = engine.BaseContext();
    ctx.source_element = std::move(source);
    return ctx;
  }
  UIPtr Mounted(UIPtr node) {
    EXPECT_TRUE(nodes.Mount(0, node, engine.BaseContext()).ok());
    return node;
  }
  testing::FakeEngine engine;
  NodeManager nodes;
};

TEST_F(ActionTest, PostingWithoutHandlersDoesNothing) {
  ForSource(Mounted(Div())).NewAction("nobody");
  EXPECT_EQ(engine.RunDispatches(), 0);
  EXPECT_EQ(engine.actions.NameCount(), 0u);
}

TEST_F(ActionTest, EveryLiveHandlerRunsWithItsOwnSource) {
  UIPtr first = Mounted(Div());
  UIPtr second = Mounted(Span());
  std::vector<UIPtr> sources;
  std::vector<int> values;
  auto handler = [&](Context& ctx, Action& action) {
    sources.push_back(ctx.Src());
    values.push_back(*action.value.Get<int>());
  };
  ForSource(first).Handle("save", handler);
  ForSource(second).Handle("save", handler);
  ForSource(first).NewActionWithValue("save", 7);
  EXPECT_TRUE(sources.empty()) << "synchronous handlers run from the dispatch queue";
  engine.RunDispatches();
  ASSERT_EQ(sources.size(), 2u);
  // Only the sources' difference is checked, not the order in which the two handlers ran.
  EXPECT_NE(sources[0], sources[1]);
  EXPECT_EQ(values, (std::vector<int>{7, 7}));
}

TEST_F(ActionTest, AsynchronousHandlersRunOnTasksWithTheirSource) {
  UIPtr body = Mounted(Body());
  std::atomic<int> runs = 0;
  UI* seen = nullptr;
  engine.actions.Handle("/test", body, true, [&](Context& ctx, Action&) {
    seen = ctx.Src().get();
    ++runs;
  });
  ForSource(Mounted(Div())).NewAction("/test");
  // Joining comes first because seen is a plain pointer written on the task; only runs is atomic.
  engine.JoinTasks();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(seen, body.get());
  EXPECT_EQ(engine.QueuedDispatches(), 0u) << "no re-render marks from asynchronous handlers";
}

TEST_F(ActionTest, DeadSourcesAreDroppedAndNeverRun) {
  UIPtr gone = Mounted(Div());
  UIPtr later = Mounted(Span());
  int runs = 0;
  auto handler = [&](Context&, Action&) { ++runs; };
  ForSource(gone).Handle("a", handler);
  ForSource(later).Handle("a", handler);
  nodes.Dismount(gone);
  // Posting prunes the registration of gone, leaving 1 of 2; the handler queued for later is then
  // stopped by a second check when the queue runs.
  ForSource(later).NewAction("a");
  EXPECT_EQ(engine.actions.Count("a"), 1u) << "the dead registration is gone after the post";
  nodes.Dismount(later);
  engine.RunDispatches();
  EXPECT_EQ(runs, 0) << "dismounted after the post, before the queue reached it";
  engine.actions.Cleanup();
  EXPECT_EQ(engine.actions.NameCount(), 0u);
}

void NamedHandler(Context&, Action&) {}

TEST_F(ActionTest, OneRegistrationPerSourceHandlerCodeAndName) {
  UIPtr source = Mounted(Div());
  auto make = [](int captured) {
    return ActionHandler([captured](Context&, Action&) { (void)captured; });
  };
  // Both closures come from the same lambda, so capturing 2 instead of 1 adds no second
  // registration; a different function or another source does.
  ForSource(source).Handle("a", make(1));
  ForSource(source).Handle("a", make(2));
  EXPECT_EQ(engine.actions.Count("a"), 1u);
  ForSource(source).Handle("a", NamedHandler);
  EXPECT_EQ(engine.actions.Count("a"), 2u);
  ForSource(Mounted(Span())).Handle("a", NamedHandler);
  EXPECT_EQ(engine.actions.Count("a"), 3u);
}

TEST_F(ActionTest, HandlersMayPostAndRegisterWhileRunning) {
  UIPtr source = Mounted(Div());
  int inner = 0;
  ForSource(source).Handle("outer", [&](Context& ctx, Action&) {
    ctx.Handle("inner", [&](Context&, Action&) { ++inner; });
    ctx.NewAction("inner");
  });
  ForSource(source).NewAction("outer");
  // One drain runs both levels: the outer handler's post lands in the queue while it is being
  // emptied.
  engine.RunDispatches();
  EXPECT_EQ(inner, 1);
}

}  // namespace
}  // namespace weft::app
