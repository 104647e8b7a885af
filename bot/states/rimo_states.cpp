#include "bot/states/rimo_states.h"

namespace bot::states::internal {

using morvex::machine::S;
using morvex::machine::Schema;
using morvex::machine::State;

namespace rimo_states_detail {

// The stories a user can be in; the two switches are not stories.
S StoriesList() {
  const RimoStatesDef& ss = RimoStates;
  return S{ss.StoryWakingUp, ss.StoryHushpost, ss.StoryPagloom};
}

// The definition of `state` in the LLM agent's schema, extended.
State ExtendLLM(const std::string& state, const State& addition) {
  return morvex::machine::StateAdd(vantic::agent_llm::states::AgentLLMSchema.Get(state), addition);
}

}  // namespace rimo_states_detail

RimoGroupsDef MakeRimoGroups() {
  using rimo_states_detail::StoriesList;
  const RimoStatesDef& ss = RimoStates;
  const S names = ss.Names();
  RimoGroupsDef groups;
  // The embedded record is the LLM agent's, copied whole. NewStateGroups
  // cannot fill it: it copies by name into the shallowest field, and our
  // own UI would take the base agent's list.
  static_cast<vantic::agent_llm::states::AgentLLMGroupsDef&>(groups) =
      vantic::agent_llm::states::AgentLLMGroups;

  groups.Stories = StoriesList().Add1(ss.StoryDisablePagloom, ss.StoryDisableHushpost);
  groups.Interruptable = S{ss.CheckingMenuRefs}.Add(StoriesList());
  groups.BootGen = S{ss.GenCharacter};
  groups.BootGenReady = S{ss.CharacterReady};
  groups.WorkflowCommon =
      S{ss.Exception,      ss.UserNeeded,    ss.ErrOs,         ss.ErrPage,      ss.ErrJs,
        ss.ErrBrowser,     ss.UIMsg,         ss.OrientingMove, ss.RequestingAI, ss.RequestedAI,
        ss.RequestingTool, ss.RequestedTool, ss.ErrAI,         ss.Connected,    ss.ConfigValid,
        ss.DBReady,        ss.ErrLog,        ss.WarnLog};
  groups.Hushpost =
      names.FilterPrefix("Hushpost").Add(groups.WorkflowCommon).Add1(ss.StoryHushpost);
  groups.Pagloom = names.FilterPrefix("Pagloom").Add(groups.WorkflowCommon).Add1(ss.StoryPagloom);
  groups.Workflows = groups.WorkflowCommon.Add(groups.Hushpost);
  groups.UI = names.FilterPrefix("UI", "Web").Add1(ss.UiSidebarExpanded);
  groups.Errs = names.FilterPrefix("Err");
  return groups;
}

Schema MakeRimoSchema() {
  using rimo_states_detail::ExtendLLM;
  const RimoStatesDef& ss = RimoStates;
  auto requires_ = [](S require) { return State{.require = std::move(require)}; };
  auto multi_requires = [](S require) {
    return State{.multi = true, .require = std::move(require)};
  };
  auto excludes = [](std::string require, std::string remove) {
    return State{.require = S{std::move(require)}, .remove = S{std::move(remove)}};
  };
  using Tags = std::vector<std::string>;
  Schema own{
      // Hushpost
      {ss.HushpostChecking, State{.require = S{ss.HushpostStart}, .tags = Tags{"prompt"}}},
      {ss.HushpostStart, State{.require = S{ss.Connected}, .add = S{ss.HushpostStarting}}},
      {ss.HushpostStarting,
       State{.require = S{ss.HushpostStart}, .remove = S{ss.HushpostReady, ss.HushpostCompleted}}},
      {ss.HushpostReady, State{.require = S{ss.HushpostStart},
                               .add = S{ss.HushpostReadingLatest},
                               .remove = S{ss.HushpostStarting}}},
      {ss.HushpostCompleted,
       State{.remove = S{ss.HushpostReadingLatest, ss.HushpostMutingPost, ss.HushpostChecking}}},
      {ss.HushpostReadingLatest, State{.require = S{ss.HushpostReady},
                                       .add = S{ss.HushpostChecking},
                                       .remove = S{ss.HushpostCompleted}}},
      {ss.HushpostMutingPost, excludes(ss.HushpostReady, ss.HushpostCompleted)},
      {ss.HushpostPostMuted, State{.multi = true}},
      // Pagloom
      {ss.PagloomStart, State{.require = S{ss.Connected}, .add = S{ss.PagloomStarting}}},
      {ss.PagloomStarting, excludes(ss.PagloomStart, ss.PagloomReady)},
      {ss.PagloomReady, State{.require = S{ss.PagloomStart, ss.BrowserRenderOpened},
                              .remove = S{ss.PagloomStarting}}},
      {ss.PagloomUserNeeded, State{.require = S{ss.PagloomStart},
                                   .add = S{ss.UserNeeded},
                                   .remove = S{ss.PagloomCompleted}}},
      {ss.PagloomCompleted, requires_({ss.PagloomReady})},
      {ss.PagloomPreviewAutoAccept, requires_({ss.PagloomStart})},
      {ss.PagloomEventGalleryUiDomContent, multi_requires({ss.PagloomStart})},
      {ss.PagloomEventRssDomContent, multi_requires({ss.PagloomStart})},
      {ss.PagloomExtractingRss, excludes(ss.PagloomReady, ss.PagloomRssExtracted)},
      {ss.PagloomRssExtracted, excludes(ss.PagloomReady, ss.PagloomExtractingRss)},
      {ss.PagloomRssFocused, multi_requires({ss.PagloomReady})},
      {ss.PagloomGalleryFocused, multi_requires({ss.PagloomReady})},
      {ss.PagloomMigrationRssMissing, requires_({ss.PagloomReady, ss.DBReady})},
      {ss.PagloomMigrationRedditOplm, requires_({ss.PagloomReady, ss.DBReady})},
      // typed errors
      {ss.ErrBrowser, requires_({ss.Exception})},
      {ss.ErrPage, requires_({ss.Exception})},
      {ss.ErrJs, requires_({ss.Exception})},
      {ss.ErrOs, requires_({ss.Exception})},
      {ss.ErrContent, requires_({ss.Exception})},
      {ss.ErrUi, requires_({ss.Exception})},
      // Multi, as the consumer set has it: a payload added while the last
      // one is still being taken (its removal queued behind the add) must
      // run the handler again, or that list is lost. The handler still
      // removes it after each payload.
      {ss.ServerPayload, State{.multi = true}},
      {ss.StateDisabled, State{}},
      {ss.UserNeeded, requires_({ss.Start})},
      {ss.Test, excludes(ss.Start, ss.TestDone)},
      {ss.TestDone, excludes(ss.Start, ss.Test)},
      {ss.ExecCommand, multi_requires({ss.Start})},
      {ss.DbCleanup, requires_({ss.DBReady})},
      {ss.OpeningBrowserApp, excludes(ss.Start, ss.BrowserAppOpened)},
      {ss.BrowserAppOpened, excludes(ss.Start, ss.OpeningBrowserApp)},
      {ss.OpeningBrowserRender, excludes(ss.Start, ss.BrowserRenderOpened)},
      {ss.BrowserRenderOpened, excludes(ss.PagloomStart, ss.OpeningBrowserRender)},
      {ss.UiSidebarExpanded, State{}},
      // stories
      {ss.StoryWakingUp, State{.tags = Tags{"manual"}}},
      {ss.StoryHushpost, State{.require = S{ss.HushpostStart}, .add = S{ss.HushpostStart}}},
      {ss.StoryPagloom, State{.require = S{ss.PagloomStart}, .add = S{ss.PagloomStart}}},
      {ss.StoryDisableHushpost, State{.remove = S{ss.StoryHushpost}, .tags = Tags{"trigger"}}},
      {ss.StoryDisablePagloom, State{.remove = S{ss.StoryPagloom}, .tags = Tags{"trigger"}}},
      // the framework's states this application extends
      {ss.Start, ExtendLLM(ss.Start, State{.add = S{ss.CheckStories, ss.DBStarting}})},
      {ss.Ready,
       ExtendLLM(ss.Ready, State{.auto_ = true,
                                 .require = S{ss.CharacterReady, ss.ResourcesReady, ss.Connected},
                                 .after = S{ss.Connected}})},
      {ss.Interrupted, ExtendLLM(ss.Interrupted, State{.remove = RimoGroups.Interruptable})},
  };
  return vantic::agent_llm::states::AgentLLMSchema.Merge(morvex::states::ConnectedSchema,
                                                         morvex::rpc::states::ConsumerSchema, own);
}

}  // namespace bot::states::internal
