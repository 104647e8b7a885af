/*
 * Checks the feed's records without a server or machine: the tag, clock and active-state queries,
 * the texts built from a transition, and a round trip through the object stream. The query tests
 * build a record by hand and look it up through a state index passed with each call, so a state's
 * position in that index picks its tick in Clocks. The last test puts a schema and a transition
 * through one encoder and one decoder in the same order, then compares them whole.
 */
#include "morvex/pkg/telemetry/dbg/msgs.h"

#include <gtest/gtest.h>

#include "base/objstream/objstream.h"

namespace morvex::telemetry::dbg {
namespace msgs_test {

using namespace std::chrono_literals;

TEST(DbgMsgStruct, HasTagMatchesPlainAndValuedTags) {
  DbgMsgStruct msg{.Tags = {"plain", "key:val"}};
  struct Case {
    std::string_view name, value;
    bool want;
  };
  // A bare tag matches whatever value is asked for, while "key:val" needs the whole value: "va" is
  // no match, and neither is the name alone. Passing "key:val" as the name matches by plain
  // equality.
  for (const Case& c : std::initializer_list<Case>{{"plain", "", true},
                                                   {"plain", "any", true},
                                                   {"key", "val", true},
                                                   {"key", "", false},
                                                   {"key", "va", false},
                                                   {"key:val", "", true},
                                                   {"other", "", false}}) {
    SCOPED_TRACE(std::string(c.name) + "=" + std::string(c.value));
    EXPECT_EQ(msg.HasTag(c.name, c.value), c.want);
  }
  EXPECT_EQ(msg.Clock({"A"}, "A"), 0u);
  EXPECT_FALSE(msg.Is({"A"}, {"A"}));
}

TEST(DbgMsgTx, ClockAndIsOnShortClocksAndEmptyLists) {
  const S index{"A", "B", "C", "D"};
  DbgMsgTx tx{.Clocks = {1, 2, 3}};  // D beyond the clocks
  struct Case {
    S states;
    bool want;
  };
  // Tick 2 makes B inactive. D has position 3 but only three ticks exist, and Z has no position;
  // both count as inactive, and one such state fails the whole list.
  for (const Case& c : std::initializer_list<Case>{{{}, true},
                                                   {{"A"}, true},
                                                   {{"A", "C"}, true},
                                                   {{"B"}, false},
                                                   {{"D"}, false},
                                                   {{"Z"}, false},
                                                   {{"A", "D"}, false}}) {
    SCOPED_TRACE(::testing::PrintToString(static_cast<std::vector<std::string>>(c.states)));
    EXPECT_EQ(tx.Is(index, c.states), c.want);
  }
  EXPECT_EQ(tx.Clock(index, "C"), 3u);
  EXPECT_EQ(tx.Clock(index, "D"), 0u);
  EXPECT_EQ(tx.Clock(index, "Z"), 0u);
  EXPECT_TRUE(tx.Is1(index, "A"));
  EXPECT_EQ(DbgMsgTx::Index(index, "C"), 2);
  EXPECT_EQ(DbgMsgTx::Index(index, "Z"), -1);
  struct IdxCase {
    std::vector<int> states;
    bool want;
  };
  // Number 3 is the first one past the ticks. -1 is what Index gives for an absent state, so it
  // must be refused before it is used as a position.
  for (const IdxCase& c : std::initializer_list<IdxCase>{
           {{}, true}, {{0, 2}, true}, {{1}, false}, {{3}, false}, {{-1}, false}}) {
    SCOPED_TRACE(::testing::PrintToString(c.states));
    EXPECT_EQ(tx.IsIdx(c.states), c.want);
  }
  EXPECT_EQ(tx.ActiveStates(index), (S{"A", "C"}));
  EXPECT_EQ(tx.TimeSum(), 6u);
}

TEST(DbgMsgTx, NamesAndTexts) {
  const S index{"A", "B", "C"};
  // The numbers keep their called order, not the index order, and 9 lies outside the three names.
  DbgMsgTx tx{.MachineID = "mach1", .ID = "tx1", .Type = 1, .CalledStatesIdxs = {2, 0, 9}};
  EXPECT_EQ(tx.CalledStateNames(index), (S{"C", "A", "unknown"}));
  EXPECT_EQ(tx.MutString(index), "-C A unknown");
  EXPECT_EQ(tx.Url(), "mach://mach1/tx1");
  EXPECT_EQ(tx.String(), tx.Url());
  // Names given as text win over numbers.
  tx.CalledStates = {"B"};
  tx.Type = 0;
  // The numbers 2, 0 and 9 are still set here, so only the precedence of the text can give B.
  EXPECT_EQ(tx.CalledStateNames(index), (S{"B"}));
  EXPECT_EQ(tx.MutString(index), "+B");

  tx.Time = std::chrono::system_clock::time_point(1'700'000'000'500'000'000ns);
  // FromStateIdx needs an explicit -1, since its default 0 would name A as the source.
  tx.Steps = {
      DbgStep{.Type = machine::StepType::kActivate.value, .FromStateIdx = -1, .ToStateIdx = 1}};
  struct Case {
    int64_t type;
    std::string_view head;
  };
  // Type 7 has no name, which leaves the brackets empty but keeps the line.
  for (const Case& c : std::initializer_list<Case>{
           {0, "[add] B"}, {1, "[remove] B"}, {2, "[set] B"}, {3, "[eval] B"}, {7, "[] B"}}) {
    SCOPED_TRACE(c.type);
    tx.Type = c.type;
    // The step's wording comes from ToStep, so this pins only the layout around it.
    EXPECT_EQ(tx.TxString(index), "mach://mach1/tx1\n2023-11-14T22:13:20.5Z\n\n" +
                                      std::string(c.head) + "\n- " +
                                      tx.Steps[0].ToStep().StringFromIndex(index) + "\n");
  }
}

TEST(DbgMsgTx, TravelsByFieldNameThroughTheObjectStream) {
  // Must precede the encoding, because the step's Data carries a relation inside an Any.
  RegisterTypes();
  DbgMsgTx tx{.MachineID = "m",
              .ID = "t",
              .Clocks = {1, 0, 3},
              .QueueTick = 7,
              .Type = 2,
              .CalledStatesIdxs = {0, 2},
              .Steps = {DbgStep{.Type = 1,
                                .RelType = 2,
                                .FromStateIdx = 0,
                                .ToStateIdx = -1,
                                .Data = base::Any(machine::Relation::kRequire)}},
              .LogEntries = {{.Level = 2, .Text = "line"}},
              .Time = std::chrono::system_clock::time_point(5s),
              .Accepted = true,
              .Args = {{"k", "v"}},
              .Tags = {"a:b"}};
  DbgMsgStruct schema{.ID = "m",
                      .StatesIndex = {"A", "B"},
                      .States = {{"A", {.Multi = true, .Require = {"B"}}}, {"B", {}}},
                      .Groups = {{"g", {0, 1}}},
                      .GroupsOrder = {"g"},
                      .Parent = "p",
                      .Tags = {"t"}};
  base::ObjEncoder encoder;
  std::string bytes;
  ASSERT_TRUE(encoder.Encode(schema, bytes).ok());
  ASSERT_TRUE(encoder.Encode(tx, bytes).ok());
  base::SpanSource source(bytes);
  base::ObjDecoder decoder(source);
  DbgMsgStruct schema_back;
  DbgMsgTx tx_back;
  ASSERT_TRUE(decoder.Decode(schema_back).ok());
  ASSERT_TRUE(decoder.Decode(tx_back).ok());
  EXPECT_EQ(schema_back, schema);
  EXPECT_EQ(tx_back, tx);
  // A round trip alone would survive a renamed field, as both ends share the record; finding the
  // names in the bytes guards the format other peers read.
  EXPECT_NE(bytes.find("CalledStatesIdxs"), std::string::npos);
  EXPECT_NE(bytes.find("StatesIndex"), std::string::npos);
}

}  // namespace msgs_test
}  // namespace morvex::telemetry::dbg
