/*
 * Sets, reads, observes, persists and deletes states against a FakeEngine that supplies a local
 * storage and a dispatch queue. Observers belong to the element in ctx.source_element, and their
 * notifications wait until a test calls RunDispatches. A second StateManager used with the same
 * context has nothing in memory, so what it reads comes from the storage. Type mismatches and
 * unsupported calls surface as log lines, which the fixture collects.
 */
#include "weft/pkg/app/state_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "weft/pkg/app/html_gen/elements.h"
#include "weft/pkg/app/log.h"
#include "weft/pkg/app/node_manager.h"
#include "weft/pkg/app/tests/fake_engine.h"

namespace weft::app {
namespace {

// Has equality and listed fields, so a value can pass through JSON and be compared as a whole.
struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
  LARIMO_RECORD(Point, "app.Point", LARIMO_FIELD(x), LARIMO_FIELD(y))
};

class StateManagerTest : public ::testing::Test {
 protected:
  StateManagerTest() {
    SetLogOutput([this](std::string_view line) { log_lines.emplace_back(line); });
    base = engine.BaseContext();
    source = Div();
    // A temporary manager is enough, because the mounted mark stays with the node. Observers need
    // the source mounted, since they end with it.
    MUST(NodeManager().Mount(1, source, base));
    ctx = base;
    ctx.source_element = source;
  }
  // The log output is shared beyond this object and its callback captures this, so it must be
  // unset before the fixture goes away.
  ~StateManagerTest() override { SetLogOutput(nullptr); }

  testing::FakeEngine engine;
  std::shared_ptr<StateManager> states = std::make_shared<StateManager>();
  Context base;
  Context ctx;
  UIPtr source;
  std::vector<std::string> log_lines;
};

TEST_F(StateManagerTest, GetOfAnUnknownNameLeavesTheReceiverAndLogsNothing) {
  int value = 4;
  states->Get(ctx, "missing", &value);
  EXPECT_EQ(value, 4);
  EXPECT_TRUE(log_lines.empty());
}

TEST_F(StateManagerTest, ObserversAreNotifiedThroughTheDispatchQueueWithTheLatestValue) {
  int seen = 0;
  int changes = 0;
  states->Set(ctx, "n", StateValue::Of(1));
  states->Observe(ctx, "n", &seen).OnChange([&] { ++changes; });
  EXPECT_EQ(seen, 1);  // filled at once
  states->Set(ctx, "n", StateValue::Of(2));
  states->Set(ctx, "n", StateValue::Of(3));
  EXPECT_EQ(seen, 1);  // nothing runs before the queue is drained
  // Two Sets queue two notifications, and both run after the second Set. Each reads the value
  // current at that moment, so OnChange fires twice while the receiver goes straight from 1 to 3.
  EXPECT_EQ(engine.RunDispatches(), 2);
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(changes, 2);
}

TEST_F(StateManagerTest, TypeMismatchInMemoryIsLoggedButPersistedJsonDecodes) {
  // In memory the value is an int and is not converted for a double receiver, which keeps its 1.5.
  // The persisted record holds the JSON number 7, which carries no such type.
  states->Set(ctx, "n", StateValue::Of(7)).Persist();
  double value = 1.5;
  states->Get(ctx, "n", &value);
  EXPECT_EQ(value, 1.5);
  ASSERT_EQ(log_lines.size(), 1u);
  EXPECT_NE(log_lines[0].find("getting state failed"), std::string::npos);
  EXPECT_NE(log_lines[0].find("value and receiver are not of the same type"), std::string::npos);

  // Not in memory: the record in the local storage decodes into a float.
  auto other = std::make_shared<StateManager>();
  other->Get(ctx, "n", &value);
  EXPECT_EQ(value, 7);
}

TEST_F(StateManagerTest, ExpiredStatesAreDroppedAndTheirNotificationsDoNothing) {
  int seen = 0;
  states->Observe(ctx, "n", &seen);
  // A lifetime of zero has run out by the time the queue is drained, so the queued notification
  // does not deliver the 5.
  states->Set(ctx, "n", StateValue::Of(5)).ExpiresIn(std::chrono::nanoseconds(0));
  engine.RunDispatches();
  EXPECT_EQ(seen, 0);
  // Starting at 9 tells an untouched receiver from one that was set to zero.
  int read = 9;
  states->Get(ctx, "n", &read);
  EXPECT_EQ(read, 9);
}

TEST_F(StateManagerTest, DeleteBeforeTheQueueRunsNotifiesZeroValues) {
  // Starts away from zero so that the reset is visible. The one notification that runs finds the
  // state gone and stores an empty Point, not {3,4}; a deleted state thus differs from an expired
  // one, whose observer is left alone.
  Point seen{1, 1};
  int changes = 0;
  states->Observe(ctx, "p", &seen).OnChange([&] { ++changes; });
  states->Set(ctx, "p", StateValue::Of(Point{3, 4}));
  states->Delete(ctx, "p");
  engine.RunDispatches();
  EXPECT_EQ(seen, Point{});
  EXPECT_EQ(changes, 1);
}

TEST_F(StateManagerTest, PersistWritesTheExpiryChainedBeforeIt) {
  using namespace std::chrono;
  TimePoint at = TimePoint(seconds(4'000'000'000));
  // Persist writes the record at the moment it is called, so an expiry chained after it does not
  // reach the storage. State b is therefore stored with the year 1 time that stands for no expiry.
  states->Set(ctx, "a", StateValue::Of(1)).ExpiresAt(at).Persist();
  states->Set(ctx, "b", StateValue::Of(1)).Persist().ExpiresAt(at);
  EXPECT_EQ(**engine.local->GetJson("a"), R"({"Value":1,"ExpiresAt":"2096-10-02T07:06:40Z"})");
  EXPECT_EQ(**engine.local->GetJson("b"), R"({"Value":1,"ExpiresAt":"0001-01-01T00:00:00Z"})");
}

TEST_F(StateManagerTest, EncryptedPersistenceRoundTripsWithoutMemory) {
  states->Set(ctx, "secret", StateValue::Of(Point{5, 6})).PersistWithEncryption();
  std::string json = **engine.local->GetJson("secret");
  EXPECT_NE(json.find("EncryptedValue"), std::string::npos);
  // The quotes are part of the search text; without them it would also match the end of
  // EncryptedValue.
  EXPECT_EQ(json.find("\"Value\""), std::string::npos);
  auto fresh = std::make_shared<StateManager>();
  Point point;
  fresh->Get(ctx, "secret", &point);
  EXPECT_EQ(point, (Point{5, 6}));
  // Delete also removes the stored record, not just what this manager holds in memory.
  fresh->Delete(ctx, "secret");
  EXPECT_FALSE(engine.local->Contains("secret"));
}

TEST_F(StateManagerTest, ExpiredPersistedStatesAreCleanedAndOtherKeysStay) {
  // One second after the epoch is long past, so this record is expired as soon as it is written.
  states->Set(ctx, "old", StateValue::Of(1))
      .ExpiresAt(TimePoint(std::chrono::seconds(1)))
      .Persist();
  states->Set(ctx, "live", StateValue::Of(1)).Persist();
  // A plain text under a key that is not a state: the cleanup has to pass over entries it did not
  // write.
  ASSERT_TRUE(engine.local->SetText(std::string(kDeviceIdKey), "id").ok());
  states->CleanupExpiredPersistedStates(ctx);
  EXPECT_FALSE(engine.local->Contains("old"));
  EXPECT_TRUE(engine.local->Contains("live"));
  EXPECT_TRUE(engine.local->Contains(kDeviceIdKey));
}

TEST_F(StateManagerTest, ObserversEndWithTheirConditionOrTheirSource) {
  int seen = 0;
  bool keep = true;
  // The condition is false by the time of the Set, so the observer is dropped without being
  // filled, and no call to Cleanup is needed for that.
  states->Observe(ctx, "n", &seen).While([&] { return keep; });
  keep = false;
  states->Set(ctx, "n", StateValue::Of(1));
  engine.RunDispatches();
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(states->ObserverCount("n"), 0u);
  keep = true;  // does not come back

  states->Observe(ctx, "n", &seen);
  EXPECT_EQ(states->ObserverCount("n"), 1u);
  // Dismounting the source ends the observer, and Cleanup then takes it off the list.
  NodeManager().Dismount(source);
  states->Cleanup();
  EXPECT_EQ(states->ObserverCount("n"), 0u);
}

TEST_F(StateManagerTest, ObservingTwiceFromOneElementKeepsTheSecondReceiver) {
  int first = 0, second = 0;
  states->Observe(ctx, "n", &first);
  // One element has one observer per name, so this call replaces the first, whose receiver gets
  // nothing more.
  states->Observe(ctx, "n", &second);
  states->Set(ctx, "n", StateValue::Of(8));
  engine.RunDispatches();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 8);
}

TEST_F(StateManagerTest, BroadcastIsNotSupportedOnTheServer) {
  // The call returns no error to check; the refusal shows up only in the log.
  states->Set(ctx, "n", StateValue::Of(1)).Broadcast();
  ASSERT_EQ(log_lines.size(), 1u);
  EXPECT_NE(log_lines[0].find("broadcast not supported"), std::string::npos);
}

}  // namespace
}  // namespace weft::app
