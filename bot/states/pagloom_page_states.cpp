/*
 * Builds the state groups and the schema for the machine of a page, from matching a source page
 * through generating content to rendering it or showing the wizard. Groups are lists of state
 * names, and the schema uses them mostly as remove lists, so that starting one step ends its
 * rivals. The schema reads the finished PagloomPageGroups, and both functions read
 * PagloomPageStates, so the names have to be initialised first, then the groups, then the schema.
 */
#include "bot/states/pagloom_page_states.h"

namespace bot::states::internal {

using morvex::machine::S;
using morvex::machine::Schema;
using morvex::machine::State;

PagloomPageGroupsDef MakePagloomPageGroups() {
  const PagloomPageStatesDef& ss = PagloomPageStates;
  // Groups may overlap: both UiWizard states are also in Render. GenActions holds only the running
  // steps, while GenFlow holds those and their finished counterparts. Removing GenActions
  // therefore stops work but keeps results, and removing GenFlow clears both; a new generation
  // step has to be put in the right ones.
  return morvex::machine::NewStateGroups(PagloomPageGroupsDef{
      .MatchPage = S{ss.Matching, ss.Matched, ss.MatchedFeedOnly, ss.NotMatched},
      .Render = S{ss.RenderingLayout, ss.LayoutRendered, ss.LoadingScreen, ss.RenderingDom,
                  ss.RenderingDomNoCache, ss.UiWizardVisible, ss.UiWizardRendering,
                  ss.EventSourceDomContentDelay, ss.EventSourceDomContent, ss.SourceLoaded},
      .UiWizard = S{ss.UiWizardVisible, ss.UiWizardRendering},
      .GenActions =
          S{ss.GeneratingTransformation, ss.IdentifyingContent, ss.StructuringContent,
            ss.GeneratingFeed, ss.MergingContent, ss.VerifyingQuality, ss.GeneratingPreview},
      .GenFlow = S{ss.IdentifyingContent, ss.ContentIdentified, ss.StructuringContent,
                   ss.ContentStructured, ss.GeneratingFeed, ss.FeedGenerated, ss.MergingContent,
                   ss.ContentMerged, ss.GeneratingPreview, ss.PreviewGenerated, ss.PreviewAccepted,
                   ss.GeneratingTransformation, ss.TransformationGenerated, ss.VerifyingQuality,
                   ss.QualityVerified},
      .Requests = S{ss.RequestingAI, ss.RequestedAI, ss.RequestingTool, ss.RequestedTool},
  });
}

// A generation run shows how the relations chain. IdentifyingContent removes the whole GenFlow, so
// a run starts without old results. ContentIdentified then ends it and adds StructuringContent,
// which needs the source page's content event and is ended in turn by ContentStructured.
Schema MakePagloomPageSchema() {
  const PagloomPageStatesDef& ss = PagloomPageStates;
  // Reads the global, not a fresh copy, so it must already be filled; with empty groups the remove
  // lists below would silently lose their members.
  const PagloomPageGroupsDef& groups = PagloomPageGroups;
  using Tags = std::vector<std::string>;
  // The trailing underscore is needed because "requires" is a keyword since C++20.
  auto requires_ = [](S require) { return State{.require = std::move(require)}; };
  // For events that can recur while their state is still active: multi gives each addition a
  // transition of its own, where a plain state would already count as set.
  auto multi_requires = [](S require) {
    return State{.multi = true, .require = std::move(require)};
  };
  auto removes = [](S remove) { return State{.remove = std::move(remove)}; };
  const State multi{.multi = true};
  // What the wizard's two states clear, besides each other.
  const S wizard_clears{ss.LoadingScreen,   ss.RenderingDom,   ss.RenderingDomNoCache,
                        ss.RenderingLayout, ss.LayoutRendered, ss.Matched};
  // Connected adds Ready, and Ready removes Starting, while Start stays active. Matched and the
  // wizard exclude each other from both sides: Matched removes the UiWizard group, and both wizard
  // states remove Matched. NotMatched and MatchedFeedOnly add UiWizardRendering, so either one
  // leads to the wizard. GeneratingFeed removes the running steps, its own earlier result and
  // TransformationGenerated, but not ContentStructured, which is outside GenActions. A remove list
  // built from a whole group can include the state itself, as with Matching in MatchPage.
  Schema own{
      // typed errors
      {ss.ErrBrowser, requires_({ss.Exception})},
      {ss.ErrPage, requires_({ss.Exception})},
      {ss.ErrJs, requires_({ss.Exception})},
      {ss.ErrOs, requires_({ss.Exception})},
      {ss.ErrContent, requires_({ss.Exception})},
      {ss.ErrUi, requires_({ss.Exception})},
      {ss.ErrAI, requires_({ss.Exception})},
      // start-up; Start replaces the basic set's, Ready and Connected extend it
      {ss.Start, State{.add = S{ss.Starting}}},
      {ss.Starting, requires_({ss.Start})},
      {ss.Ready, morvex::machine::StateAdd(morvex::states::BasicSchema.Get(ss.Ready),
                                           removes({ss.Starting}))},
      {ss.Connected, morvex::machine::StateAdd(morvex::states::ConnectedSchema.Get(ss.Connected),
                                               State{.add = S{ss.Ready}})},
      {ss.LoadUrl, multi_requires({ss.Ready})},
      // tab events
      {ss.EventSourceDomContent, multi_requires({ss.Ready})},
      {ss.EventSourceDomContentDelay, requires_({ss.Ready})},
      {ss.EventMirrorDomContent, multi_requires({ss.Ready})},
      {ss.EventRenderDomContent, multi_requires({ss.Ready})},
      {ss.EventTemplateDomContent, multi_requires({ss.Ready})},
      {ss.EventPreviewDomContent, multi_requires({ss.Ready})},
      {ss.EventRenderClick, multi_requires({ss.Ready})},
      {ss.EventRenderHistory, multi_requires({ss.Ready})},
      {ss.EventRenderFocused, multi_requires({ss.EventMirrorDomContent})},
      {ss.EventSourceFocused, multi_requires({ss.EventSourceDomContent})},
      // matching
      {ss.Matching, State{.require = S{ss.EventSourceDomContent},
                          .remove = groups.MatchPage.Add1(ss.RenderingLayout, ss.LayoutRendered)}},
      {ss.Matched, State{.require = S{ss.EventSourceDomContent, ss.EventMirrorDomContent},
                         .remove = groups.MatchPage.Add(groups.UiWizard)}},
      {ss.MatchedFeedOnly, State{.require = S{ss.EventSourceDomContent},
                                 .add = S{ss.UiWizardRendering},
                                 .remove = groups.MatchPage}},
      {ss.NotMatched, State{.require = S{ss.EventSourceDomContent},
                            .add = S{ss.UiWizardRendering},
                            .remove = groups.MatchPage}},
      // requests: every one makes a transition of its own
      {ss.RequestingAI, multi},
      {ss.RequestedAI, multi},
      {ss.RequestingTool, multi},
      {ss.RequestedTool, multi},
      // generation
      {ss.IdentifyingContent,
       State{.multi = true, .remove = groups.GenFlow, .tags = Tags{"prompt", "repl"}}},
      {ss.ContentIdentified,
       State{.add = S{ss.StructuringContent}, .remove = S{ss.IdentifyingContent}}},
      {ss.StructuringContent, State{.require = S{ss.EventSourceDomContent},
                                    .remove = S{ss.ContentStructured, ss.TransformationGenerated},
                                    .tags = Tags{"prompt"}}},
      {ss.ContentStructured, removes({ss.StructuringContent})},
      {ss.GeneratingFeed,
       State{.require = S{ss.EventSourceDomContent},
             .remove = groups.GenActions.Add1(ss.FeedGenerated, ss.TransformationGenerated),
             .tags = Tags{"prompt"}}},
      {ss.FeedGenerated, removes({ss.GeneratingFeed})},
      {ss.MergingContent,
       State{.require = S{ss.EventSourceDomContent},
             .remove = groups.GenActions.Add1(ss.ContentMerged, ss.TransformationGenerated),
             .tags = Tags{"prompt"}}},
      {ss.ContentMerged, removes({ss.MergingContent})},
      {ss.GeneratingPreview,
       State{.require = S{ss.EventTemplateDomContent, ss.EventPreviewDomContent},
             .remove = groups.GenActions.Add1(ss.PreviewGenerated, ss.PreviewAccepted),
             .tags = Tags{"prompt"}}},
      {ss.PreviewGenerated, removes({ss.GeneratingPreview, ss.PreviewAccepted})},
      {ss.PreviewAccepted, removes({ss.GeneratingPreview, ss.PreviewGenerated})},
      {ss.GeneratingTransformation,
       State{.require =
                 S{ss.EventTemplateDomContent, ss.EventRenderDomContent, ss.EventPreviewDomContent},
             .remove = groups.GenActions,
             .tags = Tags{"prompt"}}},
      {ss.TransformationGenerated, removes({ss.GeneratingTransformation})},
      {ss.VerifyingQuality, State{.remove = S{ss.QualityVerified}, .tags = Tags{"prompt"}}},
      {ss.QualityVerified, removes({ss.VerifyingQuality})},
      // rendering and the wizard
      {ss.SourceLoaded, requires_({ss.EventSourceDomContent})},
      {ss.RenderingLayout,
       State{.require = S{ss.Ready}, .remove = S{ss.LayoutRendered}.Add(groups.UiWizard)}},
      {ss.LayoutRendered, State{.multi = true,
                                .require = S{ss.Ready},
                                .remove = S{ss.RenderingLayout}.Add(groups.UiWizard)}},
      {ss.RenderingDom, removes({ss.LoadingScreen})},
      {ss.RenderingDomNoCache, requires_({ss.RenderingDom})},
      {ss.LoadingScreen, State{}},
      {ss.UiWizardRendering,
       State{.require = S{ss.Ready}, .remove = S{ss.UiWizardVisible}.Add(wizard_clears)}},
      {ss.UiWizardVisible,
       State{.require = S{ss.Ready}, .remove = S{ss.UiWizardRendering}.Add(wizard_clears)}},
  };
  // The page's own entries come last so that they take the place of entries with the same name in
  // the sets before them. That is why Ready and Connected were built from their existing
  // definitions: a bare entry would drop the relations they had there.
  return morvex::states::BasicSchema.Merge(morvex::states::ConnectedSchema,
                                           morvex::states::DisposedSchema, own);
}

}  // namespace bot::states::internal
