/*
 * Pins the schemas, state names and groups of the base agent, the tool and the LLM agent to values
 * written out by hand. The first test walks a table of expected states, then compares each
 * schema's size and automatic states, and last checks that the LLM schema left the base's states
 * unchanged. The second test checks the order and number of names and the members of the groups. A
 * state added to or removed from a schema therefore needs its row and the totals changed together.
 */
#include "vantic/agent_llm/states/agent_llm_states.h"

#include <gtest/gtest.h>

#include <string>

namespace vantic::agent_llm::states {
namespace {

using morvex::machine::S;
using morvex::machine::Schema;
using morvex::machine::State;

// One expected state. Trailing members a row leaves out are empty, so {base, "Mock", ""} expects
// no flag, no relation and no tag.
struct Row {
  const Schema* schema;
  const char* state;
  const char* flags;  // "", "Auto" or "Multi"
  S require, add, remove, after;
  std::vector<std::string> tags;
};

// Makes an unset relation equal to an empty one, so the rows need not tell the two apart.
S Or(const std::optional<S>& list) { return list.value_or(S{}); }

// Every own state of the base agent's, the tool's and the LLM agent's
// schemas, with the total number of states each schema holds.
TEST(AgentSchemas, EveryStateHasItsFlagsAndRelations) {
  const Schema* base = &vantic::states::AgentBaseSchema;
  const Schema* tool = &vantic::states::ToolSchema;
  const Schema* llm = &AgentLLMSchema;
  // Each of the three states in a group expects this same list in its remove relation, its own
  // name included.
  const S character{"CharacterReady", "RestoreCharacter", "GenCharacter"};
  const S resources{"ResourcesReady", "RestoreResources", "GenResources"};
  const Row rows[] = {
      {base, "ErrAI", "Multi", {"Exception"}},
      {base, "ErrDB", "Multi", {"Exception"}},
      {base, "ErrMem", "Multi", {"Exception"}},
      {base, "ErrUI", "Multi", {"UIMode"}},
      {base, "ErrWeb", "Multi", {"UIMode"}},
      {base, "ErrWebPTY", "Multi", {"UIMode"}},
      {base, "ErrLog", "Multi"},
      {base, "WarnLog", "Multi"},
      {base, "Start", "", {}, {"BaseDBStarting", "HistoryDBStarting"}},
      {base, "Ready", "", {"Start"}, {"Loop"}},
      {base, "ConfigUpdate", "Multi", {}, {}, {"ConfigValid", "ConfigValidating"}},
      {base, "ConfigValidating", "Auto", {"Start", "BaseDBReady"}, {}, {"ConfigValid"}},
      {base, "ConfigValid", "", {}, {}, {"ConfigValidating"}},
      {base, "InputPending", "", {}, {}, {"Prompt"}},
      {base, "InputBlocked", "", {}, {}, {"Prompt"}},
      {base, "Requesting", ""},
      {base, "RequestingAI", "Multi", {"Start"}},
      {base, "RequestedAI", "Multi", {"Start"}},
      {base, "RequestingTool", "Multi", {"Start"}},
      {base, "RequestedTool", "Multi", {"Start"}},
      {base, "Mock", ""},
      {base, "BaseDBStarting", "", {}, {}, {"BaseDBReady"}},
      {base, "BaseDBReady", "", {}, {}, {"BaseDBStarting"}},
      {base, "BaseDBSaving", "Multi"},
      {base, "DBStarting", "", {"Start"}, {}, {"DBReady"}},
      {base, "DBReady", "", {"Start"}, {}, {"DBStarting"}},
      {base, "HistoryDBStarting", "", {}, {}, {"HistoryDBReady"}},
      {base, "HistoryDBReady", "", {}, {}, {"HistoryDBStarting"}},
      {base, "Loop", "", {"Ready"}},
      {base, "Prompt", "Multi", {"Start"}, {}, {"InputPending"}},
      {base, "Interrupted", "", {}, {"InputPending"}, {"Resume"}},
      {base, "Resume", "", {}, {}, {"Interrupted"}},
      {base, "CheckingMenuRefs", "Multi", {"Start"}},
      {base, "CheckStories", "Multi", {"Start"}},
      {base, "StoryChanged", "Multi", {}, {}, {}, {"CheckStories"}},
      {base, "StoryAction", "Multi", {"UIMode"}},
      {base, "UIMode", "", {"Start"}},
      {base, "UIReady", "", {"UIMode"}},
      {base, "UIButtonSend", "", {"UIMode"}},
      {base, "UIButtonInter", "", {"UIMode"}},
      {base, "UISaveOutput", "", {"UIMode"}},
      {base, "UICleanOutput", "Multi", {"UIMode"}},
      {base, "UIRenderStories", "Multi", {"UIMode"}},
      {base, "UIRenderClock", "Multi", {"UIMode"}},
      {base, "UIUpdateClock", "", {"UIMode"}},
      {base, "UIMsg", "Multi", {"Start"}},
      {base, "SSHConn", "Multi", {"UIMode"}},
      {base, "SSHDisconn", "Multi", {"UIMode"}},
      {base, "SSHReady", "", {"UIMode"}},
      {base, "WebSSHReady", "Auto", {"SSHReady"}},
      {base, "Debugger", ""},
      {base, "REPL", ""},
      {base, "WebHTTPReady", "", {"UIMode"}},
      {base, "WebRPCReady", "", {"UIMode"}},
      {base, "WebConnected", "Multi", {"WebHTTPReady"}},
      {base, "RemoteDashReady", "Multi", {"WebHTTPReady"}},
      {base, "RemoteUIReady", "Multi", {"WebHTTPReady"}},
      {base, "Exception", "Multi"},
      {base, "ErrOnClient", "", {"Exception"}},
      {tool, "Working", "", {"Ready"}, {}, {"Idle"}},
      {tool, "Idle", "Auto", {"Ready"}, {}, {"Working"}},
      {tool, "Start", ""},
      {tool, "Ready", "", {"Start"}},
      {llm, "RestoreCharacter", "Auto", {"BaseDBReady"}, {}, character},
      {llm, "GenCharacter", "", {"BaseDBReady"}, {}, character, {}, {"prompt", "trigger"}},
      {llm, "CharacterReady", "", {}, {}, character},
      {llm, "RestoreResources", "Auto", {"CharacterReady", "BaseDBReady"}, {}, resources},
      {llm,
       "GenResources",
       "",
       {"CharacterReady", "BaseDBReady"},
       {},
       resources,
       {},
       {"prompt", "trigger"}},
      {llm, "ResourcesReady", "", {}, {}, resources},
      {llm, "Orienting", "Multi", {"Start"}, {}, {}, {}, {"prompt"}},
      {llm, "OrientingMove", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.state);
    auto found = row.schema->find(row.state);
    // Ends the test on a missing state, because the next line dereferences the iterator.
    ASSERT_NE(found, row.schema->end());
    const State& state = found->second;
    // Both flags are compared for each row, so an "Auto" row also proves that the state is not
    // multi, and an empty string proves that it is neither.
    EXPECT_EQ(state.auto_, std::string(row.flags) == "Auto");
    EXPECT_EQ(state.multi, std::string(row.flags) == "Multi");
    EXPECT_EQ(Or(state.require), row.require);
    EXPECT_EQ(Or(state.add), row.add);
    EXPECT_EQ(Or(state.remove), row.remove);
    EXPECT_EQ(Or(state.after), row.after);
    EXPECT_EQ(state.tags.value_or(std::vector<std::string>{}), row.tags);
  }

  // Expected totals of one schema. The size catches a state that was added without a row in the
  // table above.
  struct Count {
    const Schema* schema;
    size_t states;
    S automatic;
  };
  // The LLM numbers follow from the base's: 66 states and 8 own ones make 74, and the two
  // automatic base states gain RestoreCharacter and RestoreResources.
  for (const Count& c :
       {Count{base, 66, S{"ConfigValidating", "WebSSHReady"}}, Count{tool, 13, S{"Idle"}},
        Count{&vantic::states::MemSchema, 0, S{}},
        Count{llm, 74,
              S{"ConfigValidating", "RestoreCharacter", "RestoreResources", "WebSSHReady"}}}) {
    EXPECT_EQ(c.schema->size(), c.states);
    S automatic;
    // Names are collected in the schema's iteration order, and the expected lists are written
    // alphabetically.
    for (const auto& [name, state] : *c.schema) {
      if (state.auto_) automatic.push_back(name);
    }
    EXPECT_EQ(automatic, c.automatic);
  }
  for (const auto& [name, state] : *base) {
    // Tags come in with the LLM layer only: a base state may have an empty tag list or none.
    EXPECT_FALSE(state.tags.has_value() && !state.tags->empty()) << name;
    EXPECT_EQ(llm->at(name), state) << name;  // the LLM schema keeps the base's states
  }
}

TEST(AgentSchemas, NamesAndGroupsFollowTheRecords) {
  const auto& ss = AgentLLMStates;
  EXPECT_EQ(ss.Orienting, "Orienting");
  EXPECT_EQ(ss.ErrAI, "ErrAI");
  EXPECT_EQ(ss.Start, "Start");
  EXPECT_EQ(ss.ErrOnClient, "ErrOnClient");
  // Positions are checked as well as the count, because the order of the names is part of what is
  // expected here: Exception comes first and ErrOnClient last.
  const S& base_names = vantic::states::AgentBaseStates.Names();
  ASSERT_EQ(base_names.size(), 66u);
  EXPECT_EQ(base_names.front(), "Exception");
  EXPECT_EQ(base_names[1], "ErrAI");
  EXPECT_EQ(base_names[55], "REPL");
  EXPECT_EQ(base_names.back(), "ErrOnClient");
  // Again 66 base names and 8 own ones.
  EXPECT_EQ(ss.Names().size(), 74u);
  // Each name must have a schema entry, or a state could be named without being defined.
  for (const std::string& name : base_names) {
    EXPECT_TRUE(vantic::states::AgentBaseSchema.count(name)) << name;
  }
  // MemStates names Exception although MemSchema was expected to hold no states above.
  EXPECT_EQ(vantic::states::MemStates.Names(), S{"Exception"});

  const auto& groups = AgentLLMGroups;
  // The parentheses keep the commas of the braced list from being read as further macro arguments.
  EXPECT_EQ(groups.Character, (S{"CharacterReady", "RestoreCharacter", "GenCharacter"}));
  EXPECT_EQ(groups.Requests,
            (S{"RequestingAI", "RequestedAI", "RequestingTool", "RequestedTool", "Requesting"}));
  EXPECT_EQ(groups.UI.size(), 18u);
  // UIMode is what most UI states require, and it is not itself a member of the UI group.
  EXPECT_FALSE(groups.UI.Has("UIMode"));
  // The LLM groups are built from the base groups, so an inherited group must arrive unchanged.
  EXPECT_EQ(groups.UI, vantic::states::AgentBaseGroups.UI);
}

}  // namespace
}  // namespace vantic::agent_llm::states
