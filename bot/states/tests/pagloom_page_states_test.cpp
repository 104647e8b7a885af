#include "bot/states/pagloom_page_states.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bot/states/tests/state_rows.h"
#include "morvex/pkg/machine/machine.h"

namespace bot::states {
namespace pagloom_page_states_test {

using morvex::machine::S;

using bot::states::testing::ExpectState;
using Row = bot::states::testing::StateRow;

TEST(PagloomPageStates, NamesKeepTheirWirePositions) {
  const S names = PagloomPageStates.Names();
  ASSERT_EQ(names.size(), 65u);
  struct Position {
    int at;
    const char* name;
  };
  for (const Position& p :
       {Position{0, "Exception"}, Position{1, "ErrBrowser"}, Position{7, "ErrAI"},
        Position{8, "Start"}, Position{10, "Ready"}, Position{52, "UiWizardVisible"},
        Position{53, "ErrNetwork"}, Position{56, "Heartbeat"}, Position{57, "ErrConnecting"},
        Position{61, "Disconnected"}, Position{62, "RegisterDisposal"}, Position{64, "Disposed"}}) {
    EXPECT_EQ(names[p.at], p.name) << p.at;
  }
  EXPECT_EQ(names, names.Unique());
  EXPECT_EQ(PagloomPageStates.Start, "Start");
  EXPECT_EQ(static_cast<const morvex::states::BasicStatesDef&>(PagloomPageStates).Ready, "Ready");

  auto [groups, order] = PagloomPageStates.StateGroups();
  EXPECT_EQ(order, (std::vector<std::string>{"self", "BasicStatesDef", "ConnectedStatesDef",
                                             "DisposedStatesDef"}));
  EXPECT_EQ(groups["self"].size(), 52u);
  EXPECT_EQ(groups["BasicStatesDef"], (std::vector<int>{53, 54, 55, 56}));
  EXPECT_EQ(groups["ConnectedStatesDef"], (std::vector<int>{57, 58, 59, 60, 61}));
  EXPECT_EQ(groups["DisposedStatesDef"], (std::vector<int>{62, 63, 64}));

  S schema_names = PagloomPageSchema.Names();
  EXPECT_EQ(schema_names.size(), 65u);
  EXPECT_TRUE(schema_names.Equal(names));
}

TEST(PagloomPageStates, EveryStateHasItsFlagsAndRelations) {
  const S gen_actions{"GeneratingTransformation", "IdentifyingContent", "StructuringContent",
                      "GeneratingFeed",           "MergingContent",     "VerifyingQuality",
                      "GeneratingPreview"};
  const S gen_flow{"IdentifyingContent",      "ContentIdentified", "StructuringContent",
                   "ContentStructured",       "GeneratingFeed",    "FeedGenerated",
                   "MergingContent",          "ContentMerged",     "GeneratingPreview",
                   "PreviewGenerated",        "PreviewAccepted",   "GeneratingTransformation",
                   "TransformationGenerated", "VerifyingQuality",  "QualityVerified"};
  const S wizard_rest{"LoadingScreen",   "RenderingDom",   "RenderingDomNoCache",
                      "RenderingLayout", "LayoutRendered", "Matched"};
  const S conn{"Connecting", "Connected", "Disconnecting", "Disconnected"};
  const Row rows[] = {
      {"ErrBrowser", "", {"Exception"}},
      {"ErrAI", "", {"Exception"}},
      {"Start", "", {}, {"Starting"}},
      {"Starting", "", {"Start"}},
      {"Ready", "", {"Start"}, {}, {"Starting"}},
      {"LoadUrl", "Multi", {"Ready"}},
      {"EventSourceDomContent", "Multi", {"Ready"}},
      {"EventSourceDomContentDelay", "", {"Ready"}},
      {"EventMirrorDomContent", "Multi", {"Ready"}},
      {"EventRenderHistory", "Multi", {"Ready"}},
      {"EventRenderFocused", "Multi", {"EventMirrorDomContent"}},
      {"EventSourceFocused", "Multi", {"EventSourceDomContent"}},
      {"Matching",
       "",
       {"EventSourceDomContent"},
       {},
       {"Matching", "Matched", "MatchedFeedOnly", "NotMatched", "RenderingLayout",
        "LayoutRendered"}},
      {"Matched",
       "",
       {"EventSourceDomContent", "EventMirrorDomContent"},
       {},
       {"Matching", "Matched", "MatchedFeedOnly", "NotMatched", "UiWizardVisible",
        "UiWizardRendering"}},
      {"MatchedFeedOnly",
       "",
       {"EventSourceDomContent"},
       {"UiWizardRendering"},
       {"Matching", "Matched", "MatchedFeedOnly", "NotMatched"}},
      {"NotMatched",
       "",
       {"EventSourceDomContent"},
       {"UiWizardRendering"},
       {"Matching", "Matched", "MatchedFeedOnly", "NotMatched"}},
      {"RequestingAI", "Multi"},
      {"RequestedTool", "Multi"},
      {"IdentifyingContent", "Multi", {}, {}, gen_flow, {}, {"prompt", "repl"}},
      {"ContentIdentified", "", {}, {"StructuringContent"}, {"IdentifyingContent"}},
      {"StructuringContent",
       "",
       {"EventSourceDomContent"},
       {},
       {"ContentStructured", "TransformationGenerated"},
       {},
       {"prompt"}},
      {"ContentStructured", "", {}, {}, {"StructuringContent"}},
      {"GeneratingFeed",
       "",
       {"EventSourceDomContent"},
       {},
       gen_actions.Add1("FeedGenerated", "TransformationGenerated"),
       {},
       {"prompt"}},
      {"FeedGenerated", "", {}, {}, {"GeneratingFeed"}},
      {"MergingContent",
       "",
       {"EventSourceDomContent"},
       {},
       gen_actions.Add1("ContentMerged", "TransformationGenerated"),
       {},
       {"prompt"}},
      {"ContentMerged", "", {}, {}, {"MergingContent"}},
      {"GeneratingPreview",
       "",
       {"EventTemplateDomContent", "EventPreviewDomContent"},
       {},
       gen_actions.Add1("PreviewGenerated", "PreviewAccepted"),
       {},
       {"prompt"}},
      {"PreviewGenerated", "", {}, {}, {"GeneratingPreview", "PreviewAccepted"}},
      {"PreviewAccepted", "", {}, {}, {"GeneratingPreview", "PreviewGenerated"}},
      {"GeneratingTransformation",
       "",
       {"EventTemplateDomContent", "EventRenderDomContent", "EventPreviewDomContent"},
       {},
       gen_actions,
       {},
       {"prompt"}},
      {"TransformationGenerated", "", {}, {}, {"GeneratingTransformation"}},
      {"VerifyingQuality", "", {}, {}, {"QualityVerified"}, {}, {"prompt"}},
      {"QualityVerified", "", {}, {}, {"VerifyingQuality"}},
      {"SourceLoaded", "", {"EventSourceDomContent"}},
      {"RenderingLayout",
       "",
       {"Ready"},
       {},
       {"LayoutRendered", "UiWizardVisible", "UiWizardRendering"}},
      {"LayoutRendered",
       "Multi",
       {"Ready"},
       {},
       {"RenderingLayout", "UiWizardVisible", "UiWizardRendering"}},
      {"RenderingDom", "", {}, {}, {"LoadingScreen"}},
      {"RenderingDomNoCache", "", {"RenderingDom"}},
      {"LoadingScreen", ""},
      {"UiWizardRendering", "", {"Ready"}, {}, S{"UiWizardVisible"}.Add(wizard_rest)},
      {"UiWizardVisible", "", {"Ready"}, {}, S{"UiWizardRendering"}.Add(wizard_rest)},
      // inherited
      {"Exception", "Multi"},
      {"ErrNetwork", "Multi", {"Exception"}, {"Exception"}},
      {"Healthcheck", "Multi"},
      {"Heartbeat", ""},
      {"ErrConnecting", "", {"Exception"}},
      {"Connecting", "", {"Start"}, {}, conn},
      {"Connected", "", {"Start"}, {"Ready"}, conn},
      {"Disconnected", "Auto", {}, {}, conn},
      {"RegisterDisposal", "Multi"},
      {"Disposing", "", {}, {}, {"Start", "Exception"}},
      {"Disposed", "", {}, {}, {"Start", "Exception", "Disposing"}},
  };
  for (const Row& row : rows) ExpectState(PagloomPageSchema, row);

  // Of the tab events only the delayed one is not multi.
  for (const std::string& name : PagloomPageStates.Names().FilterPrefix("Event")) {
    EXPECT_EQ(PagloomPageSchema.at(name).multi, name != "EventSourceDomContentDelay") << name;
  }
  S multi;
  const S names = PagloomPageStates.Names();
  const std::vector<int> own = PagloomPageStates.StateGroups().first.at("self");
  for (int at : own) {
    if (PagloomPageSchema.at(names[at]).multi) multi.push_back(names[at]);
  }
  EXPECT_EQ(multi.size(), 16u);
}

TEST(PagloomPageStates, GroupsRegisterInDeclarationOrder) {
  const PagloomPageGroupsDef& g = PagloomPageGroups;
  EXPECT_EQ(g.MatchPage, (S{"Matching", "Matched", "MatchedFeedOnly", "NotMatched"}));
  EXPECT_EQ(g.Render, (S{"RenderingLayout", "LayoutRendered", "LoadingScreen", "RenderingDom",
                         "RenderingDomNoCache", "UiWizardVisible", "UiWizardRendering",
                         "EventSourceDomContentDelay", "EventSourceDomContent", "SourceLoaded"}));
  EXPECT_EQ(g.UiWizard, (S{"UiWizardVisible", "UiWizardRendering"}));
  EXPECT_EQ(g.GenActions.size(), 7u);
  EXPECT_EQ(g.GenFlow.size(), 15u);
  EXPECT_EQ(g.Requests, (S{"RequestingAI", "RequestedAI", "RequestingTool", "RequestedTool"}));

  auto page = MUST(morvex::machine::Machine::NewCommon(
      base::Background(), "page-groups", PagloomPageSchema, PagloomPageStates.Names()));
  page->SetGroups(&PagloomPageGroups, &PagloomPageStates);
  EXPECT_EQ(page->Groups().order,
            (std::vector<std::string>{"MatchPage", "Render", "UiWizard", "GenActions", "GenFlow",
                                      "Requests", "self", "BasicStatesDef", "ConnectedStatesDef",
                                      "DisposedStatesDef"}));
  page->DisposeForce();
}

TEST(PagloomPageStates, MachineFollowsTheRelations) {
  const PagloomPageStatesDef& ss = PagloomPageStates;
  auto page = MUST(morvex::machine::Machine::NewCommon(base::Background(), "page-relations",
                                                       PagloomPageSchema, ss.Names()));
  page->Add1(ss.Start);
  EXPECT_TRUE(page->Is(S{ss.Start, ss.Starting}));
  page->Add1(ss.Connected);  // adds Ready, which ends Starting
  EXPECT_TRUE(page->Is(S{ss.Connected, ss.Ready}));
  EXPECT_TRUE(page->Not1(ss.Starting));

  page->Add(S{ss.EventSourceDomContent, ss.EventMirrorDomContent});
  page->Add1(ss.NotMatched);  // brings the wizard up
  EXPECT_TRUE(page->Is(S{ss.NotMatched, ss.UiWizardRendering}));
  page->Add1(ss.UiWizardVisible);
  EXPECT_TRUE(page->Is1(ss.UiWizardVisible));
  EXPECT_TRUE(page->Not1(ss.UiWizardRendering));
  page->Add1(ss.Matched);  // clears the wizard and the other outcomes
  EXPECT_TRUE(page->Is1(ss.Matched));
  EXPECT_TRUE(page->Not(S{ss.NotMatched, ss.UiWizardVisible, ss.UiWizardRendering}));
  page->Add1(ss.UiWizardRendering);
  EXPECT_TRUE(page->Not1(ss.Matched));
  page->DisposeForce();
}

}  // namespace pagloom_page_states_test
}  // namespace bot::states
