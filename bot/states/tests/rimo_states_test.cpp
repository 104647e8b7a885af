/*
 * Pins the agent's state table from three sides: the order of the state names, the flags and
 * relations in the schema, and the groups built from those states. Expected values are literals,
 * so adding, moving or renaming a state means changing counts, indices and lists here as well.
 * ExpectState compares one literal row with one schema entry. The last two tests give the same
 * schema and names to a real machine, one to see which groups it registers and in what order, the
 * other to watch the relations act on live states.
 */
#include "bot/states/rimo_states.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "bot/states/tests/state_rows.h"
#include "morvex/pkg/machine/machine.h"

namespace bot::states {
namespace rimo_states_test {

using morvex::machine::S;

using bot::states::testing::ExpectState;
using Row = bot::states::testing::StateRow;

// Index 0 is Exception, which lies in none of the ranges below; the other 123 names are split
// among seven records. The positions picked include both ends of every range, such as 1 and 45 or
// 46 and 53, so an inserted or dropped name shows as a shift at the next listed index.
TEST(RimoStates, NamesKeepTheirWirePositions) {
  const S names = RimoStates.Names();
  // Stops the test on a wrong count, since the loop below indexes up to 123 and would read past
  // the end of a shorter list.
  ASSERT_EQ(names.size(), 124u);
  struct Position {
    int at;
    const char* name;
  };
  for (const Position& p :
       {Position{0, "Exception"}, Position{1, "HushpostChecking"},
        Position{22, "PagloomMigrationRedditOplm"}, Position{23, "ErrBrowser"},
        Position{29, "ServerPayload"}, Position{45, "StoryDisablePagloom"},
        Position{46, "RestoreCharacter"}, Position{53, "OrientingMove"}, Position{54, "ErrAI"},
        Position{108, "REPL"}, Position{109, "ErrNetwork"}, Position{111, "Start"},
        Position{112, "Ready"}, Position{114, "Heartbeat"}, Position{115, "RegisterDisposal"},
        Position{117, "Disposed"}, Position{118, "ErrOnClient"}, Position{119, "ErrConnecting"},
        Position{123, "Disconnected"}}) {
    EXPECT_EQ(names[p.at], p.name) << p.at;
  }
  EXPECT_EQ(names, names.Unique());
  // Every field holds its own name, inherited ones included.
  EXPECT_EQ(RimoStates.PagloomStart, "PagloomStart");
  EXPECT_EQ(RimoStates.Start, "Start");
  EXPECT_EQ(RimoStates.Connected, "Connected");
  EXPECT_EQ(RimoStates.ErrOnClient, "ErrOnClient");

  auto [groups, order] = RimoStates.StateGroups();
  // The application's own states come first under "self", then the records it inherits from, in
  // the order in which their names take up indices.
  EXPECT_EQ(order, (std::vector<std::string>{"self", "AgentLLMStatesDef", "AgentBaseStatesDef",
                                             "BasicStatesDef", "DisposedStatesDef",
                                             "StateSourceStatesDef", "ConnectedStatesDef"}));
  struct Range {
    const char* group;
    int first, last;
  };
  // The ranges meet without gap or overlap: 45 + 8 + 55 + 6 + 3 + 1 + 5 = 123, which with index 0
  // makes the 124 names. Both ends are included, so {46, 53} stands for eight indices.
  for (const Range& r :
       {Range{"self", 1, 45}, Range{"AgentLLMStatesDef", 46, 53},
        Range{"AgentBaseStatesDef", 54, 108}, Range{"BasicStatesDef", 109, 114},
        Range{"DisposedStatesDef", 115, 117}, Range{"StateSourceStatesDef", 118, 118},
        Range{"ConnectedStatesDef", 119, 123}}) {
    std::vector<int> want;
    for (int i = r.first; i <= r.last; ++i) want.push_back(i);
    EXPECT_EQ(groups[r.group], want) << r.group;
  }
}

TEST(RimoStates, SchemaHoldsExactlyTheNamedStates) {
  S schema_names = RimoSchema.Names();
  EXPECT_EQ(schema_names.size(), 124u);
  EXPECT_TRUE(schema_names.Equal(RimoStates.Names()));
  S automatic;
  for (const auto& [name, state] : RimoSchema) {
    if (state.auto_) automatic.push_back(name);
  }
  // The schema is walked in its own order, not by position, which is why this list is
  // alphabetical: Ready has index 112 and Disconnected 123, yet Disconnected comes first.
  EXPECT_EQ(automatic, (S{"ConfigValidating", "Disconnected", "Ready", "RestoreCharacter",
                          "RestoreResources", "WebSSHReady"}));
}

// A row gives state, flags, require, add, remove, after and tags, in that order. Columns left off
// the end are empty, and ExpectState compares them too, so a short row also states that the schema
// has no such relation. HushpostChecking, for example, requires HushpostStart, has empty add,
// remove and after lists, and carries the tag "prompt". The first 45 rows are the application's
// own states, the rest framework ones.
TEST(RimoStates, EveryOwnStateHasItsFlagsAndRelations) {
  const Row rows[] = {
      {"HushpostChecking", "", {"HushpostStart"}, {}, {}, {}, {"prompt"}},
      {"HushpostStart", "", {"Connected"}, {"HushpostStarting"}},
      {"HushpostStarting", "", {"HushpostStart"}, {}, {"HushpostReady", "HushpostCompleted"}},
      {"HushpostReady", "", {"HushpostStart"}, {"HushpostReadingLatest"}, {"HushpostStarting"}},
      {"HushpostCompleted",
       "",
       {},
       {},
       {"HushpostReadingLatest", "HushpostMutingPost", "HushpostChecking"}},
      {"HushpostReadingLatest", "", {"HushpostReady"}, {"HushpostChecking"}, {"HushpostCompleted"}},
      {"HushpostMutingPost", "", {"HushpostReady"}, {}, {"HushpostCompleted"}},
      {"HushpostPostMuted", "Multi"},
      {"PagloomStart", "", {"Connected"}, {"PagloomStarting"}},
      {"PagloomStarting", "", {"PagloomStart"}, {}, {"PagloomReady"}},
      {"PagloomReady", "", {"PagloomStart", "BrowserRenderOpened"}, {}, {"PagloomStarting"}},
      {"PagloomUserNeeded", "", {"PagloomStart"}, {"UserNeeded"}, {"PagloomCompleted"}},
      {"PagloomCompleted", "", {"PagloomReady"}},
      {"PagloomPreviewAutoAccept", "", {"PagloomStart"}},
      {"PagloomEventGalleryUiDomContent", "Multi", {"PagloomStart"}},
      {"PagloomEventRssDomContent", "Multi", {"PagloomStart"}},
      {"PagloomExtractingRss", "", {"PagloomReady"}, {}, {"PagloomRssExtracted"}},
      {"PagloomRssExtracted", "", {"PagloomReady"}, {}, {"PagloomExtractingRss"}},
      {"PagloomRssFocused", "Multi", {"PagloomReady"}},
      {"PagloomGalleryFocused", "Multi", {"PagloomReady"}},
      {"PagloomMigrationRssMissing", "", {"PagloomReady", "DBReady"}},
      {"PagloomMigrationRedditOplm", "", {"PagloomReady", "DBReady"}},
      {"ErrBrowser", "", {"Exception"}},
      {"ErrPage", "", {"Exception"}},
      {"ErrJs", "", {"Exception"}},
      {"ErrOs", "", {"Exception"}},
      {"ErrContent", "", {"Exception"}},
      {"ErrUi", "", {"Exception"}},
      {"ServerPayload", "Multi"},  // two payloads close together are both handled
      {"StateDisabled", ""},
      {"UserNeeded", "", {"Start"}},
      {"Test", "", {"Start"}, {}, {"TestDone"}},
      {"TestDone", "", {"Start"}, {}, {"Test"}},
      {"ExecCommand", "Multi", {"Start"}},
      {"DbCleanup", "", {"DBReady"}},
      {"OpeningBrowserApp", "", {"Start"}, {}, {"BrowserAppOpened"}},
      {"BrowserAppOpened", "", {"Start"}, {}, {"OpeningBrowserApp"}},
      {"OpeningBrowserRender", "", {"Start"}, {}, {"BrowserRenderOpened"}},
      {"BrowserRenderOpened", "", {"PagloomStart"}, {}, {"OpeningBrowserRender"}},
      {"UiSidebarExpanded", ""},
      {"StoryWakingUp", "", {}, {}, {}, {}, {"manual"}},
      {"StoryHushpost", "", {"HushpostStart"}, {"HushpostStart"}},
      {"StoryPagloom", "", {"PagloomStart"}, {"PagloomStart"}},
      {"StoryDisableHushpost", "", {}, {}, {"StoryHushpost"}, {}, {"trigger"}},
      {"StoryDisablePagloom", "", {}, {}, {"StoryPagloom"}, {}, {"trigger"}},
      // the framework's states, extended
      {"Start", "", {}, {"BaseDBStarting", "HistoryDBStarting", "CheckStories", "DBStarting"}},
      {"Ready",
       "Auto",
       {"Start", "CharacterReady", "ResourcesReady", "Connected"},
       {"Loop"},
       {},
       {"Connected"}},
      {"Interrupted",
       "",
       {},
       {"InputPending"},
       {"Resume", "CheckingMenuRefs", "StoryWakingUp", "StoryHushpost", "StoryPagloom"}},
      // inherited ones, unchanged
      {"Exception", "Multi"},
      {"Heartbeat", ""},
      {"Connected",
       "",
       {"Start"},
       {},
       {"Connecting", "Connected", "Disconnecting", "Disconnected"}},
      {"ErrOnClient", "", {"Exception"}},
  };
  // The ASSERT in ExpectState on an absent state leaves just that call, so the remaining rows are
  // still checked, and its SCOPED_TRACE names the row that failed.
  for (const Row& row : rows) ExpectState(RimoSchema, row);

  // Only these own states are multi, and none is auto.
  const S own = RimoStates.Names().FilterIndex(RimoStates.StateGroups().first.at("self"));
  ASSERT_EQ(own.size(), 45u);
  S multi;
  for (const std::string& name : own) {
    EXPECT_FALSE(RimoSchema.at(name).auto_) << name;
    if (RimoSchema.at(name).multi) multi.push_back(name);
  }
  EXPECT_EQ(multi,
            (S{"HushpostPostMuted", "PagloomEventGalleryUiDomContent", "PagloomEventRssDomContent",
               "PagloomRssFocused", "PagloomGalleryFocused", "ServerPayload", "ExecCommand"}));
  // Every framework state the application does not extend keeps its
  // definition.
  for (const auto& [name, state] : vantic::agent_llm::states::AgentLLMSchema) {
    // The rows marked as extended above check these three in full; Start, for instance, adds four
    // states there. The comparison below covers the whole definition, not single fields.
    if (name == "Start" || name == "Ready" || name == "Interrupted") continue;
    EXPECT_EQ(RimoSchema.at(name), state) << name;
  }
}

TEST(RimoStates, GroupsListTheirMembersInOrder) {
  const RimoGroupsDef& g = RimoGroups;
  const S common{"Exception",      "UserNeeded",    "ErrOs",         "ErrPage",      "ErrJs",
                 "ErrBrowser",     "UIMsg",         "OrientingMove", "RequestingAI", "RequestedAI",
                 "RequestingTool", "RequestedTool", "ErrAI",         "Connected",    "ConfigValid",
                 "DBReady",        "ErrLog",        "WarnLog"};
  const S hushpost_own{"HushpostChecking",   "HushpostStart",     "HushpostStarting",
                       "HushpostReady",      "HushpostCompleted", "HushpostReadingLatest",
                       "HushpostMutingPost", "HushpostPostMuted"};
  // Taken from the name list by prefix, so a new Pagloom state would lengthen the expected group
  // by itself; the count of 14 further down catches that. StoryPagloom does not start with the
  // prefix, which is why it is added by hand below.
  const S pagloom_own = RimoStates.Names().FilterPrefix("Pagloom");
  struct Group {
    const char* name;
    const S& got;
    S want;
  };
  // The element type is spelled out because it cannot be deduced from nested braces. Case matters
  // in the names: Errs holds both ErrUi, one of the application's own states, and ErrUI, an
  // inherited one.
  for (const Group& c : std::initializer_list<Group>{
           {"Stories",
            g.Stories,
            {"StoryWakingUp", "StoryHushpost", "StoryPagloom", "StoryDisablePagloom",
             "StoryDisableHushpost"}},
           {"Interruptable",
            g.Interruptable,
            {"CheckingMenuRefs", "StoryWakingUp", "StoryHushpost", "StoryPagloom"}},
           {"MainFlow", g.MainFlow, {}},
           {"BootGen", g.BootGen, {"GenCharacter"}},
           {"BootGenReady", g.BootGenReady, {"CharacterReady"}},
           {"WorkflowCommon", g.WorkflowCommon, common},
           {"Hushpost", g.Hushpost, hushpost_own.Add(common).Add1("StoryHushpost")},
           {"Pagloom", g.Pagloom, pagloom_own.Add(common).Add1("StoryPagloom")},
           {"Workflows", g.Workflows, common.Add(hushpost_own).Add1("StoryHushpost")},
           {"UI",
            g.UI,
            {"UIMode", "UIReady", "UIButtonSend", "UIButtonInter", "UISaveOutput", "UICleanOutput",
             "UIMsg", "UIRenderStories", "UIUpdateClock", "UIRenderClock", "WebSSHReady",
             "WebHTTPReady", "WebRPCReady", "WebConnected", "UiSidebarExpanded"}},
           {"Errs",
            g.Errs,
            {"ErrBrowser", "ErrPage", "ErrJs", "ErrOs", "ErrContent", "ErrUi", "ErrAI", "ErrDB",
             "ErrMem", "ErrUI", "ErrWeb", "ErrWebPTY", "ErrLog", "ErrNetwork", "ErrHandlerTimeout",
             "ErrOnClient", "ErrConnecting"}},
           {"Character", g.Character, {"CharacterReady", "RestoreCharacter", "GenCharacter"}},
           {"Requests", g.Requests, vantic::agent_llm::states::AgentLLMGroups.Requests},
       }) {
    EXPECT_EQ(c.got, c.want) << c.name;
  }
  // The sums behind these counts: Hushpost is 8 own + 18 common + 1 story = 27, Pagloom is 14 + 18
  // + 1 = 33, and Workflows is 18 + 8 + 1 = 27, as it takes in the Hushpost names but none that
  // start with Pagloom.
  EXPECT_EQ(pagloom_own.size(), 14u);
  EXPECT_EQ(g.Hushpost.size(), 27u);
  EXPECT_EQ(g.Pagloom.size(), 33u);
  EXPECT_EQ(g.Workflows.size(), 27u);
  EXPECT_TRUE(g.Workflows.FilterPrefix("Pagloom").empty());
  // The embedded base record keeps the base agent's UI list.
  const vantic::states::AgentBaseGroupsDef& base = g;
  // RimoGroupsDef has a UI field of its own that hides the inherited one. Reading through the base
  // type reaches the hidden field, which the application's longer list must leave unchanged.
  EXPECT_EQ(base.UI, vantic::states::AgentBaseGroups.UI);
}

// A machine with the agent's schema registers the application's groups
// first, then the inherited ones it does not shadow, then one per record.
TEST(RimoStates, MachineRegistersTheApplicationsGroups) {
  auto mach = MUST(morvex::machine::Machine::NewCommon(base::Background(), "rimo-groups",
                                                       RimoSchema, RimoStates.Names()));
  // Both records are needed: RimoGroups accounts for the first 14 groups in the order below, and
  // RimoStates for the seven from "self" on, in the same order that StateGroups gives.
  mach->SetGroups(&RimoGroups, &RimoStates);
  morvex::machine::StateGroups groups = mach->Groups();
  EXPECT_EQ(groups.order, (std::vector<std::string>{"Stories",
                                                    "Interruptable",
                                                    "MainFlow",
                                                    "BootGen",
                                                    "BootGenReady",
                                                    "Hushpost",
                                                    "Pagloom",
                                                    "WorkflowCommon",
                                                    "Workflows",
                                                    "UI",
                                                    "Errs",
                                                    "Character",
                                                    "Resources",
                                                    "Requests",
                                                    "self",
                                                    "AgentLLMStatesDef",
                                                    "AgentBaseStatesDef",
                                                    "BasicStatesDef",
                                                    "DisposedStatesDef",
                                                    "StateSourceStatesDef",
                                                    "ConnectedStatesDef"}));
  // The machine holds a group as indices into its state names, so they are turned back into names
  // before comparing. A match means that "UI" resolves to the application's list, with
  // UiSidebarExpanded in it, and not to the base agent's.
  EXPECT_EQ(mach->StateNames().FilterIndex(groups.groups.at("UI")), RimoGroups.UI);
  mach->DisposeForce();
}

// The relations at work on a real machine.
TEST(RimoStates, MachineFollowsTheRelations) {
  const RimoStatesDef& ss = RimoStates;
  auto mach = MUST(morvex::machine::Machine::NewCommon(base::Background(), "rimo-relations",
                                                       RimoSchema, ss.Names()));
  mach->Add1(ss.Start);
  EXPECT_TRUE(mach->Is(S{ss.Start, ss.BaseDBStarting, ss.HistoryDBStarting, ss.DBStarting}));
  // A story needs its workflow, which needs the connection.
  EXPECT_EQ(mach->Add1(ss.StoryHushpost), morvex::machine::Result::kCanceled);
  // StoryHushpost requires HushpostStart and also adds it, but HushpostStart requires Connected,
  // so the attempt above was canceled. Once Connected is active the chain holds: the story pulls
  // in HushpostStart, which in turn pulls in HushpostStarting.
  mach->Add1(ss.Connected);
  mach->Add(S{ss.StoryWakingUp, ss.StoryHushpost});
  EXPECT_TRUE(
      mach->Is(S{ss.StoryWakingUp, ss.StoryHushpost, ss.HushpostStart, ss.HushpostStarting}));
  mach->Add1(ss.Resume);
  // Interrupted adds InputPending and removes Resume and the story states. HushpostStart is not in
  // its remove list, so the workflow stays active though the story that brought it in is gone.
  mach->Add1(ss.Interrupted);
  EXPECT_TRUE(mach->Is(S{ss.Interrupted, ss.InputPending, ss.HushpostStart}));
  EXPECT_TRUE(mach->Not(S{ss.StoryWakingUp, ss.StoryHushpost, ss.Resume}));
  // Disabling a story removes it.
  mach->Add1(ss.Resume);
  mach->Add1(ss.StoryHushpost);
  // This state requires nothing and adds nothing; its one relation is to remove StoryHushpost.
  mach->Add1(ss.StoryDisableHushpost);
  EXPECT_TRUE(mach->Not1(ss.StoryHushpost));
  mach->DisposeForce();
}

}  // namespace rimo_states_test
}  // namespace bot::states
