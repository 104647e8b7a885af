/*
 * Checks how a Client answers questions about its recorded transitions: which one lies at a queue
 * tick, state tick, wall time or summed machine time, and what errors, marks, filters and schema
 * groups say about them. Each test builds a client through one helper or from a schema, then
 * writes the public fields that its lookup reads. Nothing connects to a server or runs a machine.
 * The lookups return positions in the transition list, with -1 for no answer, so the expected
 * values depend on the order of insertion.
 */
#include "morvex/tools/debugger/server/client.h"

#include <gtest/gtest.h>

namespace morvex::tools::debugger::server {
namespace client_test {

using namespace std::chrono_literals;
using telemetry::dbg::DbgMsgTx;
using TimePoint = std::chrono::system_clock::time_point;

// Each time also names its transition, so {10, 20} gives t10 at index 0 and t20 at index 1. Pass
// the seconds in ascending order, as a recorded feed would have them. Ticks, clocks and parsed
// sums are left for the test to fill in.
Client WithTimes(std::vector<int64_t> seconds) {
  Client client = NewClient("c1", DbgMsgStruct{.ID = "m", .StatesIndex = {"A", "B"}});
  for (int64_t s : seconds) {
    client.MsgTxs.push_back(DbgMsgTx{.ID = "t" + std::to_string(s), .Time = TimePoint(s * 1s)});
  }
  return client;
}

TEST(Client, EmptyLookupsAnswerMinusOne) {
  Client client = WithTimes({});
  EXPECT_EQ(client.TxAtQueueTick(1), -1);
  EXPECT_EQ(client.TxAtStateTick("A", 1), -1);
  EXPECT_EQ(client.TxAtHTime(TimePoint(1s)), -1);
  EXPECT_EQ(client.TxAtMachTime(1), -1);
  EXPECT_EQ(client.LastActive(), TimePoint{});
  EXPECT_EQ(client.Tx(0), nullptr);
  EXPECT_EQ(client.TxIndex("x"), -1);
}

TEST(Client, TxAtHTimeTakesTheNearerAndHalfwayTheLater) {
  Client client = WithTimes({10, 20, 30});
  struct Case {
    std::chrono::milliseconds at;
    int want;
  };
  // At 14,999 ms the distances are 4,999 to the first entry and 5,001 to the second, so index 0
  // wins; one millisecond later they are equal. Times outside the recorded range clamp to the
  // first or last entry.
  for (const Case& c : std::initializer_list<Case>{{0ms, 0},
                                                   {10'000ms, 0},
                                                   {14'999ms, 0},
                                                   {15'000ms, 1},  // halfway: the later
                                                   {15'001ms, 1},
                                                   {29'000ms, 2},
                                                   {99'000ms, 2}}) {
    SCOPED_TRACE(c.at.count());
    EXPECT_EQ(client.TxAtHTime(TimePoint(c.at)), c.want);
  }
  EXPECT_EQ(client.LastActive(), TimePoint(30s));
}

TEST(Client, TxAtMachTimeTiesGoToTheEarlier) {
  Client client = WithTimes({1, 2, 3, 4});
  // Parsed entries pair with the transitions by index, so there must be four of each.
  client.MsgTxsParsed = {{.TimeSum = 10}, {.TimeSum = 20}, {.TimeSum = 20}, {.TimeSum = 40}};
  struct Case {
    uint64_t sum;
    int want;
  };
  // Sum 15 is 5 away from both 10 and 20 and takes index 0. Equal sums act differently by side: 20
  // finds the first of the pair, index 1, while 30, which is 10 from both 20 and 40, takes the
  // nearer neighbour below it, index 2.
  for (const Case& c : std::initializer_list<Case>{
           {0, 0}, {10, 0}, {15, 0}, {16, 1}, {20, 1}, {30, 2}, {31, 3}, {99, 3}}) {
    SCOPED_TRACE(c.sum);
    EXPECT_EQ(client.TxAtMachTime(c.sum), c.want);
  }
}

TEST(Client, TickLookupsBisect) {
  Client client = WithTimes({1, 2, 3});
  client.MsgTxs[0].QueueTick = 5;
  client.MsgTxs[1].QueueTick = 9;
  client.MsgTxs[2].QueueTick = 12;
  client.MsgTxs[0].Clocks = {1};  // B missing: counts as 0
  client.MsgTxs[1].Clocks = {3, 2};
  client.MsgTxs[2].Clocks = {5, 4};
  struct Case {
    std::string_view what;
    int got, want;
  };
  // A tick between two entries goes to the later one: 10 lies between 9 and 12 and gives index 2.
  // Past the end the last index is returned, and only an unknown state gives -1.
  for (const Case& c :
       std::initializer_list<Case>{{"queue 0", client.TxAtQueueTick(0), 0},
                                   {"queue 9", client.TxAtQueueTick(9), 1},
                                   {"queue 10", client.TxAtQueueTick(10), 2},
                                   {"queue past all", client.TxAtQueueTick(100), 2},
                                   {"A 3", client.TxAtStateTick("A", 3), 1},
                                   {"B 1", client.TxAtStateTick("B", 1), 1},
                                   {"B past all", client.TxAtStateTick("B", 9), 2},
                                   {"unknown state", client.TxAtStateTick("Z", 1), -1}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(Client, HadErrSinceTx) {
  struct Case {
    std::vector<int> errors;
    int index, distance;
    bool want;
  };
  // Errors are listed newest first, and those after the index don't count, so 120 is passed over
  // at index 50. The error at 10 is 40 back: inside a distance of 100, but outside 40, because the
  // limit is exclusive. An error at the index itself counts.
  for (const Case& c : std::initializer_list<Case>{{{120, 10}, 50, 100, true},
                                                   {{120}, 50, 100, false},
                                                   {{120, 50}, 50, 100, true},
                                                   {{120, 10}, 50, 40, false},
                                                   {{}, 5, 100, false}}) {
    SCOPED_TRACE(::testing::PrintToString(c.errors) + " at " + std::to_string(c.index));
    Client client = WithTimes({});
    client.Errors = c.errors;
    EXPECT_EQ(client.HadErrSinceTx(c.index, c.distance), c.want);
  }
}

TEST(Client, ParseSchemaLabelsGroupsAroundSelf) {
  DbgMsgStruct msg{
      .ID = "m",
      .StatesIndex = {"Start", "Ready", "Own", "Connected", "Disposed"},
      .Groups = {{"BasicStatesDef", {0, 1}},
                 {"self", {2}},
                 {"ConnectedStatesDef", {3}},
                 {"DisposedStatesDef", {4}}},
      .GroupsOrder = {"BasicStatesDef", "self", "ConnectedStatesDef", "DisposedStatesDef"}};
  Client client = NewClient("c1", msg);
  const SchemaParsed& parsed = client.MsgSchemaParsed;
  // The "all" entry is put in front, the StatesDef suffix is dropped, and labels from self onward
  // get a dash.
  EXPECT_EQ(parsed.GroupsOrder,
            (std::vector<std::string>{"all", "Basic", "- self", "- Connected", "- Disposed"}));
  EXPECT_EQ(parsed.Groups.at("all"), msg.StatesIndex);
  EXPECT_EQ(parsed.Groups.at("Basic"), (S{"Start", "Ready"}));
  EXPECT_EQ(parsed.Groups.at("- self"), (S{"Own"}));
  EXPECT_EQ(parsed.Groups.at("ConnectedStatesDef"), (S{"Connected"}));
  // A group after self also takes in the states of the group between them, its own first; self's
  // state stays out.
  EXPECT_EQ(parsed.Groups.at("DisposedStatesDef"), (S{"Disposed", "Connected"}));
  EXPECT_EQ(client.Id, "m");
  EXPECT_EQ(client.ConnId, "c1");
  EXPECT_FALSE(client.SchemaHash.empty());
}

TEST(Client, IdsMarkersAndQueuedExecution) {
  Client client = WithTimes({1, 2});
  EXPECT_EQ(client.TxIndex("t2"), 1);
  EXPECT_EQ(client.TxIndex("t3"), -1);
  client.MsgTxs.push_back(DbgMsgTx{.ID = "t3"});
  EXPECT_EQ(client.TxIndex("t3"), 2);  // misses are not cached
  // Queued at tick 7, run by the later transition with queue tick 7.
  client.MsgTxs[0].IsQueued = true;
  client.MsgTxs[0].MutQueueTick = 7;
  client.MsgTxs[2].QueueTick = 7;
  ASSERT_NE(client.TxExecutedBy(0), nullptr);
  EXPECT_EQ(client.TxExecutedBy(0)->ID, "t3");
  EXPECT_EQ(client.TxExecutedBy(1), nullptr);

  // Marking twice and clearing once leaves no mark, so marks aren't counted.
  client.TxMark("t1", true);
  client.TxMark("t1", true);
  EXPECT_TRUE(client.TxIsMarked("t1"));
  client.TxMark("t1", false);
  EXPECT_FALSE(client.TxIsMarked("t1"));

  // The cursor is one-based: 3 means transition 2, at filtered position 1, while 2 means
  // transition 1, which the filter hides. Cursor 0, before any transition, gives position 0.
  client.MsgTxsFiltered = {0, 2};
  EXPECT_EQ(client.FilterIndexByCursor1(0), 0);
  EXPECT_EQ(client.FilterIndexByCursor1(3), 1);
  EXPECT_EQ(client.FilterIndexByCursor1(2), -1);

  // An unknown name keeps its place as -1, so results line up with the names passed in.
  EXPECT_EQ(client.StatesToIndexes({"B", "Z"}), (std::vector<int>{1, -1}));
  EXPECT_EQ(client.StatesStringToIndex("A B"), (std::vector<int>{0, 1}));
}

}  // namespace client_test
}  // namespace morvex::tools::debugger::server
