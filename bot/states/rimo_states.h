#pragma once
// The agent machine's states: the names record `RimoStatesDef` (the 45 own
// states on top of the LLM agent's and the connection set's), the groups
// record `RimoGroupsDef` and the schema `RimoSchema`. A state's position in
// `RimoStates.Names()` is its index in the machine's clock and on the wire,
// so the order of the fields below is a format: append, never reorder.
//
//   const auto& ss = bot::states::RimoStates;
//   auto mach = TRY(Machine::NewCommon(ctx, id, bot::states::RimoSchema, ss.Names()));
//   mach->SetGroups(&bot::states::RimoGroups, &ss);
//   mach->Add1(ss.PagloomStart);  // "PagloomStart"
//
// All three values are built once at start-up, after the page machine's
// (pagloom_page_states.h), and only read afterwards, from any thread.
#include <string>

#include "base/record/record.h"
#include "bot/states/pagloom_page_states.h"
#include "morvex/pkg/machine/schema.h"
#include "morvex/pkg/machine/state_list.h"
#include "morvex/pkg/machine/states.h"
#include "morvex/pkg/rpc/states/states.h"
#include "morvex/pkg/states/state_sets.h"
#include "vantic/agent_llm/states/agent_llm_states.h"

namespace bot::states {

// Every string field names the state of the same name.
struct RimoStatesDef : virtual morvex::machine::StatesBase,
                       vantic::agent_llm::states::AgentLLMStatesDef,
                       morvex::states::ConnectedStatesDef {
  // Hushpost
  std::string HushpostChecking;
  std::string HushpostStart;
  std::string HushpostStarting;
  std::string HushpostReady;
  std::string HushpostCompleted;
  std::string HushpostReadingLatest;
  std::string HushpostMutingPost;
  std::string HushpostPostMuted;
  // Pagloom, engine level (the page states are PagloomPageStatesDef's)
  std::string PagloomStart;
  std::string PagloomStarting;
  std::string PagloomReady;
  std::string PagloomUserNeeded;
  std::string PagloomCompleted;
  std::string PagloomPreviewAutoAccept;
  std::string PagloomEventGalleryUiDomContent;
  std::string PagloomEventRssDomContent;
  std::string PagloomExtractingRss;
  std::string PagloomRssExtracted;
  std::string PagloomRssFocused;
  std::string PagloomGalleryFocused;
  std::string PagloomMigrationRssMissing;
  std::string PagloomMigrationRedditOplm;
  // typed errors
  std::string ErrBrowser;
  std::string ErrPage;
  std::string ErrJs;
  std::string ErrOs;
  std::string ErrContent;
  std::string ErrUi;
  // the rest
  std::string ServerPayload;  // payloads of the mRPC servers this machine consumes
  std::string StateDisabled;
  std::string UserNeeded;
  std::string Test;
  std::string TestDone;
  std::string ExecCommand;
  std::string DbCleanup;
  std::string OpeningBrowserApp;
  std::string BrowserAppOpened;
  std::string OpeningBrowserRender;
  std::string BrowserRenderOpened;
  std::string UiSidebarExpanded;
  // stories
  std::string StoryWakingUp;
  std::string StoryHushpost;
  std::string StoryPagloom;
  std::string StoryDisableHushpost;
  std::string StoryDisablePagloom;

  LARIMO_RECORD(
      RimoStatesDef, "states.RimoStatesDef", LARIMO_EMBED(morvex::machine::StatesBase),
      LARIMO_FIELD(HushpostChecking), LARIMO_FIELD(HushpostStart), LARIMO_FIELD(HushpostStarting),
      LARIMO_FIELD(HushpostReady), LARIMO_FIELD(HushpostCompleted),
      LARIMO_FIELD(HushpostReadingLatest), LARIMO_FIELD(HushpostMutingPost),
      LARIMO_FIELD(HushpostPostMuted), LARIMO_FIELD(PagloomStart), LARIMO_FIELD(PagloomStarting),
      LARIMO_FIELD(PagloomReady), LARIMO_FIELD(PagloomUserNeeded), LARIMO_FIELD(PagloomCompleted),
      LARIMO_FIELD(PagloomPreviewAutoAccept), LARIMO_FIELD(PagloomEventGalleryUiDomContent),
      LARIMO_FIELD(PagloomEventRssDomContent), LARIMO_FIELD(PagloomExtractingRss),
      LARIMO_FIELD(PagloomRssExtracted), LARIMO_FIELD(PagloomRssFocused),
      LARIMO_FIELD(PagloomGalleryFocused), LARIMO_FIELD(PagloomMigrationRssMissing),
      LARIMO_FIELD(PagloomMigrationRedditOplm), LARIMO_FIELD(ErrBrowser), LARIMO_FIELD(ErrPage),
      LARIMO_FIELD(ErrJs), LARIMO_FIELD(ErrOs), LARIMO_FIELD(ErrContent), LARIMO_FIELD(ErrUi),
      LARIMO_FIELD(ServerPayload), LARIMO_FIELD(StateDisabled), LARIMO_FIELD(UserNeeded),
      LARIMO_FIELD(Test), LARIMO_FIELD(TestDone), LARIMO_FIELD(ExecCommand),
      LARIMO_FIELD(DbCleanup), LARIMO_FIELD(OpeningBrowserApp), LARIMO_FIELD(BrowserAppOpened),
      LARIMO_FIELD(OpeningBrowserRender), LARIMO_FIELD(BrowserRenderOpened),
      LARIMO_FIELD(UiSidebarExpanded), LARIMO_FIELD(StoryWakingUp), LARIMO_FIELD(StoryHushpost),
      LARIMO_FIELD(StoryPagloom), LARIMO_FIELD(StoryDisableHushpost),
      LARIMO_FIELD(StoryDisablePagloom), LARIMO_EMBED(vantic::agent_llm::states::AgentLLMStatesDef),
      LARIMO_EMBED(morvex::states::ConnectedStatesDef))
};

// The application's named groups. Its own `UI` shadows the base agent's:
// a machine registers the outer one and skips the embedded one.
struct RimoGroupsDef : vantic::agent_llm::states::AgentLLMGroupsDef {
  morvex::machine::S Stories;        // the stories, then the two story switches
  morvex::machine::S Interruptable;  // what Interrupted removes
  morvex::machine::S MainFlow;       // empty
  morvex::machine::S BootGen;
  morvex::machine::S BootGenReady;
  morvex::machine::S Hushpost;        // 27 names
  morvex::machine::S Pagloom;         // 33 names
  morvex::machine::S WorkflowCommon;  // what every workflow watches
  morvex::machine::S Workflows;       // WorkflowCommon and Hushpost (not Pagloom)
  morvex::machine::S UI;
  morvex::machine::S Errs;

  LARIMO_RECORD(RimoGroupsDef, "states.RimoGroupsDef",
                LARIMO_EMBED(vantic::agent_llm::states::AgentLLMGroupsDef), LARIMO_FIELD(Stories),
                LARIMO_FIELD(Interruptable), LARIMO_FIELD(MainFlow), LARIMO_FIELD(BootGen),
                LARIMO_FIELD(BootGenReady), LARIMO_FIELD(Hushpost), LARIMO_FIELD(Pagloom),
                LARIMO_FIELD(WorkflowCommon), LARIMO_FIELD(Workflows), LARIMO_FIELD(UI),
                LARIMO_FIELD(Errs))
};

namespace internal {
RimoGroupsDef MakeRimoGroups();
morvex::machine::Schema MakeRimoSchema();
}  // namespace internal

// Built once, in this order (each reads the ones before it).
// Never destroyed: threads still running at exit read them.
inline const RimoStatesDef& RimoStates =
    *new RimoStatesDef(morvex::machine::NewStates(RimoStatesDef{}));
inline const RimoGroupsDef& RimoGroups = *new RimoGroupsDef(internal::MakeRimoGroups());
inline const morvex::machine::Schema& RimoSchema =
    *new morvex::machine::Schema(internal::MakeRimoSchema());

}  // namespace bot::states
