#pragma once
// The states of a Pagloom page machine (one per page of the render
// browser): the names record `PagloomPageStatesDef`, the groups record
// `PagloomPageGroupsDef` and the schema `PagloomPageSchema`, shared by every
// page machine. The order of the fields is the order of the machine's clock,
// so it is a format: append, never reorder.
//
//   const auto& ss = bot::states::PagloomPageStates;
//   auto page = TRY(Machine::NewCommon(ctx, id, bot::states::PagloomPageSchema, ss.Names()));
//   page->SetGroups(&bot::states::PagloomPageGroups, &ss);
//   page->Add1(ss.LoadUrl, args);
//
// The three values are built once at start-up and only read afterwards,
// from any thread.
#include <string>

#include "base/record/record.h"
#include "morvex/pkg/machine/schema.h"
#include "morvex/pkg/machine/state_list.h"
#include "morvex/pkg/machine/states.h"
#include "morvex/pkg/states/state_sets.h"

namespace bot::states {

// Every string field names the state of the same name. `Start` and `Ready`
// are also the basic set's; they keep their places here.
struct PagloomPageStatesDef : virtual morvex::machine::StatesBase,
                              morvex::states::BasicStatesDef,
                              morvex::states::ConnectedStatesDef,
                              morvex::states::DisposedStatesDef {
  // typed errors
  std::string ErrBrowser;
  std::string ErrPage;
  std::string ErrJs;
  std::string ErrOs;
  std::string ErrContent;
  std::string ErrUi;
  std::string ErrAI;
  // start-up
  std::string Start;
  std::string Starting;
  std::string Ready;
  std::string LoadUrl;
  // events from the source, mirror, render, template and preview tabs
  std::string EventSourceDomContent;
  std::string EventSourceDomContentDelay;
  std::string EventMirrorDomContent;
  std::string EventRenderDomContent;
  std::string EventTemplateDomContent;
  std::string EventPreviewDomContent;
  std::string EventRenderClick;
  std::string EventRenderHistory;
  std::string EventRenderFocused;
  std::string EventSourceFocused;
  // matching against stored layouts
  std::string Matching;
  std::string Matched;
  std::string MatchedFeedOnly;
  std::string NotMatched;
  // requests of the page's prompts and tools
  std::string RequestingAI;
  std::string RequestedAI;
  std::string RequestingTool;
  std::string RequestedTool;
  // generation
  std::string IdentifyingContent;
  std::string ContentIdentified;
  std::string StructuringContent;
  std::string ContentStructured;
  std::string GeneratingFeed;
  std::string FeedGenerated;
  std::string MergingContent;
  std::string ContentMerged;
  std::string GeneratingPreview;
  std::string PreviewGenerated;
  std::string PreviewAccepted;
  std::string GeneratingTransformation;
  std::string TransformationGenerated;
  std::string VerifyingQuality;
  std::string QualityVerified;
  // rendering and the wizard
  std::string SourceLoaded;
  std::string RenderingLayout;
  std::string LayoutRendered;
  std::string RenderingDom;
  std::string RenderingDomNoCache;
  std::string LoadingScreen;
  std::string UiWizardRendering;
  std::string UiWizardVisible;

  LARIMO_RECORD(
      PagloomPageStatesDef, "states.PagloomPageStatesDef",
      LARIMO_EMBED(morvex::machine::StatesBase), LARIMO_FIELD(ErrBrowser), LARIMO_FIELD(ErrPage),
      LARIMO_FIELD(ErrJs), LARIMO_FIELD(ErrOs), LARIMO_FIELD(ErrContent), LARIMO_FIELD(ErrUi),
      LARIMO_FIELD(ErrAI), LARIMO_FIELD(Start), LARIMO_FIELD(Starting), LARIMO_FIELD(Ready),
      LARIMO_FIELD(LoadUrl), LARIMO_FIELD(EventSourceDomContent),
      LARIMO_FIELD(EventSourceDomContentDelay), LARIMO_FIELD(EventMirrorDomContent),
      LARIMO_FIELD(EventRenderDomContent), LARIMO_FIELD(EventTemplateDomContent),
      LARIMO_FIELD(EventPreviewDomContent), LARIMO_FIELD(EventRenderClick),
      LARIMO_FIELD(EventRenderHistory), LARIMO_FIELD(EventRenderFocused),
      LARIMO_FIELD(EventSourceFocused), LARIMO_FIELD(Matching), LARIMO_FIELD(Matched),
      LARIMO_FIELD(MatchedFeedOnly), LARIMO_FIELD(NotMatched), LARIMO_FIELD(RequestingAI),
      LARIMO_FIELD(RequestedAI), LARIMO_FIELD(RequestingTool), LARIMO_FIELD(RequestedTool),
      LARIMO_FIELD(IdentifyingContent), LARIMO_FIELD(ContentIdentified),
      LARIMO_FIELD(StructuringContent), LARIMO_FIELD(ContentStructured),
      LARIMO_FIELD(GeneratingFeed), LARIMO_FIELD(FeedGenerated), LARIMO_FIELD(MergingContent),
      LARIMO_FIELD(ContentMerged), LARIMO_FIELD(GeneratingPreview), LARIMO_FIELD(PreviewGenerated),
      LARIMO_FIELD(PreviewAccepted), LARIMO_FIELD(GeneratingTransformation),
      LARIMO_FIELD(TransformationGenerated), LARIMO_FIELD(VerifyingQuality),
      LARIMO_FIELD(QualityVerified), LARIMO_FIELD(SourceLoaded), LARIMO_FIELD(RenderingLayout),
      LARIMO_FIELD(LayoutRendered), LARIMO_FIELD(RenderingDom), LARIMO_FIELD(RenderingDomNoCache),
      LARIMO_FIELD(LoadingScreen), LARIMO_FIELD(UiWizardRendering), LARIMO_FIELD(UiWizardVisible),
      LARIMO_EMBED(morvex::states::BasicStatesDef),
      LARIMO_EMBED(morvex::states::ConnectedStatesDef),
      LARIMO_EMBED(morvex::states::DisposedStatesDef))
};

struct PagloomPageGroupsDef {
  morvex::machine::S MatchPage;   // the outcomes of matching; at most one is active
  morvex::machine::S Render;      // what a new render clears
  morvex::machine::S UiWizard;    // the wizard's two states
  morvex::machine::S GenActions;  // the generation steps under way
  morvex::machine::S GenFlow;     // the whole generation chain
  morvex::machine::S Requests;    // the LLM and tool request marks

  LARIMO_RECORD(PagloomPageGroupsDef, "states.PagloomPageGroupsDef", LARIMO_FIELD(MatchPage),
                LARIMO_FIELD(Render), LARIMO_FIELD(UiWizard), LARIMO_FIELD(GenActions),
                LARIMO_FIELD(GenFlow), LARIMO_FIELD(Requests))
};

namespace internal {
PagloomPageGroupsDef MakePagloomPageGroups();
morvex::machine::Schema MakePagloomPageSchema();
}  // namespace internal

// Built once, in this order (each reads the ones before it), and never
// destroyed: threads still running at exit read them.
inline const PagloomPageStatesDef& PagloomPageStates =
    *new PagloomPageStatesDef(morvex::machine::NewStates(PagloomPageStatesDef{}));
inline const PagloomPageGroupsDef& PagloomPageGroups =
    *new PagloomPageGroupsDef(internal::MakePagloomPageGroups());
inline const morvex::machine::Schema& PagloomPageSchema =
    *new morvex::machine::Schema(internal::MakePagloomPageSchema());

}  // namespace bot::states
