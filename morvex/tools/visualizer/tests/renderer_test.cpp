/*
 * Pins down the rules that decide what the renderer draws and how it names it. Small tables cover
 * key generation, inherited states and the switches set by the defaults and both presets. The
 * Selection tests share one family graph and ask the renderer about single machines or states,
 * changing its public fields between calls. ShortId is tested last, on top of the key sequence
 * that GenId defines.
 */
#include "morvex/tools/visualizer/renderer.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "morvex/pkg/states/state_sets.h"
#include "morvex/tools/visualizer/states/states.h"
#include "morvex/tools/visualizer/tests/graph_fixture.h"

namespace morvex::tools::visualizer {
namespace {

using machine::S;
using testing::GraphBuilder;

// Keys count through a to z, then 0 to 9, and grow by a character when every position wraps. In
// "a9" the 9 wraps to a and carries, giving "ba"; in "9z9" the carry stops at z, giving "90a";
// "99" has nowhere to carry and becomes "aaa". A character outside the alphabet turns into a with
// no carry, so "b-" gives "ba" and not "ca".
TEST(GenId, CountsWithoutAZeroDigit) {
  struct Case {
    std::string_view last, want;
  };
  for (const Case& c : std::initializer_list<Case>{{"", "a"},
                                                   {"a", "b"},
                                                   {"z", "0"},
                                                   {"9", "aa"},
                                                   {"az", "a0"},
                                                   {"a9", "ba"},
                                                   {"99", "aaa"},
                                                   {"9z9", "90a"},
                                                   {"A", "a"},
                                                   {"b-", "ba"}}) {
    SCOPED_TRACE(c.last);
    EXPECT_EQ(GenId(c.last), c.want);
  }
}

TEST(GenId, FirstKeysAreUniqueAndInOrder) {
  std::set<std::string> seen;
  std::string last;
  // Covers the 36 one-character keys, the 36 * 36 = 1296 two-character keys and ten of three
  // characters. Index 35 is therefore the last single "9", and index 1331 is "99".
  for (int i = 0; i < 36 + 36 * 36 + 10; ++i) {
    last = GenId(last);
    EXPECT_TRUE(seen.insert(last).second) << last;
    if (i == 35) {
      EXPECT_EQ(last, "9");
    } else if (i == 36) {
      EXPECT_EQ(last, "aa");
    } else if (i == 36 + 36 * 36 - 1) {
      EXPECT_EQ(last, "99");
    }
  }
}

// A state counts as inherited when the machine holds the complete set that the state comes from;
// further names do no harm. Start with Ready alone is too little, and Connecting needs all of
// ConnectedStates, not just the basic set plus itself. Exception passes even with an empty list.
TEST(IsStateInherited, NeedsTheWholeSet) {
  S basic = morvex::states::BasicStates.Names();
  S basic_and_connecting = basic;
  basic_and_connecting.push_back("Connecting");
  S connected = morvex::states::ConnectedStates.Names();
  struct Case {
    std::string_view state;
    S names;
    bool want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"Exception", {}, true},
           {"Exception", {"Foo"}, true},
           {"Start", basic, true},
           {"Start", S{"Start", "Ready"}, false},
           {"Start", basic_and_connecting, true},
           {"Connecting", basic_and_connecting, false},
           {"Connecting", connected, true},
           {"Foo", basic, false},
       }) {
    SCOPED_TRACE(std::string(c.state));
    EXPECT_EQ(IsStateInherited(c.state, c.names), c.want);
  }
}

TEST(VisualizerSchema, MergesBasicDisposalAndReceiverStates) {
  const machine::Schema& schema = states::VisualizerSchema();
  for (const char* name :
       {"Start", "Ready", "Exception", "Disposing", "Disposed", "RegisterDisposal", "ErrGraph",
        "ConnectEvent", "ClientMsg", "DisconnectEvent", "InitClient"}) {
    EXPECT_TRUE(schema.contains(name)) << name;
  }
  S names = states::VisualizerStates().Names();
  // The order of the names is part of the check: Exception has to come first.
  EXPECT_EQ(names.front(), "Exception");
  EXPECT_NE(std::find(names.begin(), names.end(), "InitClient"), names.end());
}

TEST(Presets, SetTheirSwitchesOverTheDefaults) {
  Renderer d, single, map;
  // Both fields are set before RenderDefaults to show what it touches: the selection is cleared,
  // while RenderHalfPipes keeps its value.
  d.RenderMachs = {"x"};
  d.RenderHalfPipes = true;  // not written by the defaults
  d.RenderDefaults();
  PresetSingle(single);
  PresetMap(map);
  struct Row {
    const char* field;
    // A pointer to member lets one row read the same switch from all three renderers.
    bool Renderer::*member;
    bool defaults, single, map;
  };
  for (const Row& r : std::initializer_list<Row>{
           {"MachLabels", &Renderer::RenderMachLabels, true, true, true},
           {"States", &Renderer::RenderStates, true, true, false},
           {"Start", &Renderer::RenderStart, true, false, false},
           {"Exception", &Renderer::RenderException, true, true, false},
           {"Ready", &Renderer::RenderReady, true, true, false},
           {"PipeStates", &Renderer::RenderPipeStates, true, true, true},
           {"Pipes", &Renderer::RenderPipes, true, true, true},
           {"HalfPipes", &Renderer::RenderHalfPipes, true, true, false},
           {"DetailedPipes", &Renderer::RenderDetailedPipes, false, true, false},
           {"Relations", &Renderer::RenderRelations, true, true, false},
           {"Active", &Renderer::RenderActive, true, true, true},
           {"Parent", &Renderer::RenderParent, true, true, true},
           {"Nested", &Renderer::RenderNested, false, false, true},
           {"Tags", &Renderer::RenderTags, true, true, false},
           {"Conns", &Renderer::RenderConns, true, true, true},
           {"HalfConns", &Renderer::RenderHalfConns, true, true, true},
           {"HalfParent", &Renderer::RenderHalfParent, true, true, true},
           {"Inherited", &Renderer::RenderInherited, true, true, true},
           {"MarkInherited", &Renderer::RenderMarkInherited, true, true, true},
       }) {
    SCOPED_TRACE(r.field);
    EXPECT_EQ(d.*r.member, r.defaults);
    EXPECT_EQ(single.*r.member, r.single);
    EXPECT_EQ(map.*r.member, r.map);
  }
  EXPECT_TRUE(d.RenderMachs.empty());
  // A distance of -1 means no limit, whereas 0 keeps to the selected machines themselves.
  // PresetMap keeps the former and PresetSingle uses the latter.
  EXPECT_EQ(d.RenderDistance, -1);
  EXPECT_EQ(d.RenderDepth, 10);
  EXPECT_EQ(single.RenderDistance, 0);
  EXPECT_EQ(single.RenderDepth, 0);
  EXPECT_EQ(map.RenderDistance, -1);
  EXPECT_EQ(map.RenderDepth, 0);
}

// root <- child <- grandchild <- great; other pipes into root; lone is apart.
std::shared_ptr<graph::Graph> FamilyGraph() {
  GraphBuilder b;
  S basic = morvex::states::BasicStates.Names();
  // root holds the whole basic set, so its basic states count as inherited. child below has just
  // Start and Ready from that set, so there they count as its own. StateRules depends on this
  // difference.
  b.Mach({.id = "root", .states = basic});
  b.Mach({.id = "child", .states = S{"Start", "Ready", "Foo"}, .parent = "root"});
  b.Mach({.id = "grandchild", .states = S{"Start"}, .parent = "child"});
  b.Mach({.id = "great", .states = S{"Start"}, .parent = "grandchild"});
  b.Mach({.id = "other", .states = S{"Start"}});
  b.Mach({.id = "lone", .states = S{"Start"}});
  // Gives root a neighbour that is no relative, so distance can be told apart from depth.
  b.Pipe({"other", "Start", "root", "Start"});
  return b.Build();
}

TEST(Selection, NoSelectionAllowsEveryMachine) {
  Renderer r;
  r.Graph = FamilyGraph();
  r.RenderDefaults();
  // Zero limits would normally shut out everything but the selection; with nothing selected they
  // are not applied.
  r.RenderDistance = 0;
  r.RenderDepth = 0;
  for (const char* id : {"root", "child", "great", "lone"}) EXPECT_TRUE(r.ShouldRenderMach(id));
}

TEST(Selection, DistanceMinusOneKeepsEveryMachine) {
  Renderer r;
  r.Graph = FamilyGraph();
  r.RenderDefaults();
  r.RenderMachs = {"root"};
  // lone is not selected and has no link to root, yet it is drawn, because the unlimited distance
  // from the defaults lets every machine through.
  EXPECT_FALSE(r.IsMachAllowed("lone"));
  EXPECT_TRUE(r.ShouldRenderMach("lone"));
}

TEST(Selection, PresetSingleDrawsTheSelectedMachineOnly) {
  Renderer r;
  r.Graph = FamilyGraph();
  // Distance and depth are both 0 here, which shuts out a direct pipe partner as well as a direct
  // child.
  PresetSingle(r);
  r.RenderMachs = {"root"};
  EXPECT_TRUE(r.ShouldRenderMach("root"));
  EXPECT_FALSE(r.ShouldRenderMach("other"));  // one pipe away
  EXPECT_FALSE(r.ShouldRenderMach("child"));
}

TEST(Selection, DistanceCountsEdgesThroughAnyVertex) {
  Renderer r;
  r.Graph = FamilyGraph();
  r.RenderDefaults();
  r.RenderMachs = {"root"};
  r.RenderDepth = 0;
  struct Case {
    int64_t distance;
    const char* id;
    bool want;
  };
  // Pipes and parent links both count as one step, so other and child are at distance 1 from root
  // and grandchild is at 2. lone has no path to root, so no finite distance reaches it.
  for (const Case& c : std::initializer_list<Case>{{0, "root", true},
                                                   {0, "child", false},
                                                   {1, "child", true},
                                                   {1, "other", true},
                                                   {1, "grandchild", false},
                                                   {2, "grandchild", true},
                                                   {5, "lone", false}}) {
    SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.distance));
    // The renderer is reused, so the answer must follow the current field and not a result kept
    // from an earlier row.
    r.RenderDistance = c.distance;
    EXPECT_EQ(r.IsMachCloseEnough(c.id), c.want);
  }
}

TEST(Selection, DepthCountsLevelsBelowASelectedAncestor) {
  Renderer r;
  r.Graph = FamilyGraph();
  r.RenderDefaults();
  r.RenderDepth = 2;
  // Levels are counted down from the selected ancestor: grandchild is 2 below root and passes,
  // great is 3 below and does not. other has no selected ancestor and fails at any depth.
  r.RenderMachs = {"root"};
  EXPECT_TRUE(r.IsMachShallowEnough("root"));
  EXPECT_TRUE(r.IsMachShallowEnough("child"));
  EXPECT_TRUE(r.IsMachShallowEnough("grandchild"));
  EXPECT_FALSE(r.IsMachShallowEnough("great"));
  EXPECT_FALSE(r.IsMachShallowEnough("other"));
  // With no selection the machine's own level counts, starting at 1 for a top machine. Depth 2 now
  // admits root (1) and child (2) but not grandchild (3), and depth 0 admits nothing.
  r.RenderMachs.clear();
  EXPECT_TRUE(r.IsMachShallowEnough("root"));
  EXPECT_TRUE(r.IsMachShallowEnough("child"));
  EXPECT_FALSE(r.IsMachShallowEnough("grandchild"));
  r.RenderDepth = 0;
  EXPECT_FALSE(r.IsMachShallowEnough("root"));
  // The path runs from the topmost ancestor down and ends with the machine itself.
  EXPECT_EQ(r.FullIdPath("great"),
            (std::vector<std::string>{"root", "child", "grandchild", "great"}));
}

TEST(Selection, PatternsSelectByIdSearch) {
  Renderer r;
  r.Graph = FamilyGraph();
  r.RenderDefaults();
  r.RenderMachs = {"lone"};
  // The pattern may match anywhere in an id, so "child" also picks grandchild. Machines selected
  // by exact id come before those found by pattern.
  r.RenderMachsRe = {std::make_shared<re2::RE2>("child")};
  EXPECT_EQ(r.RenderMachIds(), (std::vector<std::string>{"lone", "child", "grandchild"}));
  EXPECT_TRUE(r.IsMachAllowed("grandchild"));
  EXPECT_FALSE(r.IsMachAllowed("root"));
}

// No machine is selected, so the outcome rests on the state switches alone. Start, Ready and
// Exception have their own switches: Ready can pass with states off, and Start can be hidden with
// states on. A non-empty allow list overrides them, dropping even Ready. Turning inherited states
// off hides root's Healthcheck but not its Start, whose own switch is on.
TEST(Selection, StateRules) {
  Renderer r;
  r.Graph = FamilyGraph();
  r.RenderDefaults();
  struct Case {
    const char* name;
    bool states, start, ready, exception, inherited;
    std::vector<std::string> allow;
    const char* mach;
    const char* state;
    bool want;
  };
  for (const Case& c : std::vector<Case>{
           // States off, Ready on: Ready passes, inherited or not; nothing else.
           {"ready only", false, false, true, false, true, {}, "root", "Ready", true},
           {"ready only, own", false, false, true, false, true, {}, "child", "Ready", true},
           {"ready only, start", false, false, true, false, true, {}, "root", "Start", false},
           {"ready only, other", false, false, true, false, true, {}, "child", "Foo", false},
           {"ready only, no inherited",
            false,
            false,
            true,
            false,
            false,
            {},
            "root",
            "Ready",
            true},
           {"states, start off", true, false, true, true, true, {}, "child", "Start", false},
           {"allow list", true, true, true, true, true, {"Foo"}, "child", "Ready", false},
           {"allow list hit", true, true, true, true, true, {"Foo"}, "child", "Foo", true},
           {"inherited off", true, true, true, true, false, {}, "root", "Healthcheck", false},
           {"inherited off keeps start", true, true, true, true, false, {}, "root", "Start", true},
           {"inherited off, own", true, true, true, true, false, {}, "child", "Foo", true},
       }) {
    SCOPED_TRACE(c.name);
    // Each row writes all the switches and the allow list, so nothing carries over from the row
    // before.
    r.RenderStates = c.states;
    r.RenderStart = c.start;
    r.RenderReady = c.ready;
    r.RenderException = c.exception;
    r.RenderInherited = c.inherited;
    r.RenderAllowStates = c.allow;
    EXPECT_EQ(r.ShouldRenderState(c.mach, c.state), c.want);
  }
}

TEST(Selection, UnselectedMachineHasNoStates) {
  Renderer r;
  r.Graph = FamilyGraph();
  PresetSingle(r);
  r.RenderMachs = {"root"};
  EXPECT_TRUE(r.ShouldRenderState("root", "Ready"));
  EXPECT_FALSE(r.ShouldRenderState("other", "Start"));
}

// The whole text is the lookup key, so "m1:Ready" and "Ready" get different keys, and asking for
// "m1" again returns the first one without using up a new key.
TEST(ShortId, IssuesKeysInOrderOfFirstUse) {
  Renderer r;
  EXPECT_EQ(r.ShortId("m1"), "a");
  EXPECT_EQ(r.ShortId("m1:Ready"), "b");
  EXPECT_EQ(r.ShortId("m1"), "a");
  EXPECT_EQ(r.ShortId("Ready"), "c");
}

// Keys run past every word Vela or Mermaid reserves without issuing it.
TEST(ShortId, PassesOverReservedWords) {
  Renderer r;
  std::set<std::string> keys;
  // The count has to be this high to get past "top". One- and two-character keys take 1332 places
  // and "top" would come roughly 25,100 places into the three-character ones, near 26,500.
  for (int i = 0; i < 30000; ++i) keys.insert(r.ShortId("k" + std::to_string(i)));
  // Equal counts prove that no two texts share a key, even where reserved words are passed over.
  EXPECT_EQ(keys.size(), 30000u);
  for (const char* word : {"3d", "end", "top"}) {
    EXPECT_FALSE(keys.contains(word)) << word;
  }
  EXPECT_TRUE(keys.contains("a"));
  // "tor" comes two places after "top", which shows that the reserved word alone is left out and
  // not the keys around it.
  EXPECT_TRUE(keys.contains("tor"));
}

}  // namespace
}  // namespace morvex::tools::visualizer
