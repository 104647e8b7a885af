#include "vantic/states/agent_states.h"

namespace vantic::states::internal {

using morvex::machine::S;
using morvex::machine::Schema;
using morvex::machine::State;

AgentBaseGroupsDef MakeAgentBaseGroups() {
  const AgentBaseStatesDef& ss = AgentBaseStates;
  return morvex::machine::NewStateGroups(AgentBaseGroupsDef{
      .UI = S{ss.UIMsg, ss.UIReady, ss.UIButtonSend, ss.UIButtonInter, ss.UISaveOutput,
              ss.UICleanOutput, ss.UIRenderStories, ss.SSHConn, ss.SSHDisconn, ss.SSHReady,
              ss.WebSSHReady, ss.WebHTTPReady, ss.WebRPCReady, ss.WebConnected, ss.RemoteDashReady,
              ss.RemoteUIReady, ss.UIRenderClock, ss.UIUpdateClock},
      .Requests =
          S{ss.RequestingAI, ss.RequestedAI, ss.RequestingTool, ss.RequestedTool, ss.Requesting},
  });
}

Schema MakeToolSchema() {
  const ToolStatesDef& ss = ToolStates;
  Schema own{
      {ss.Working, State{.require = S{ss.Ready}, .remove = S{ss.Idle}}},
      {ss.Idle, State{.auto_ = true, .require = S{ss.Ready}, .remove = S{ss.Working}}},
  };
  return morvex::states::BasicSchema.Merge(morvex::states::DisposedSchema,
                                           morvex::rpc::states::StateSourceSchema, own);
}

Schema MakeAgentBaseSchema() {
  const AgentBaseStatesDef& ss = AgentBaseStates;
  const State multi{.multi = true};
  auto multi_requires = [](S require) {
    return State{.multi = true, .require = std::move(require)};
  };
  auto requires_ = [](S require) { return State{.require = std::move(require)}; };
  auto removes = [](S remove) { return State{.remove = std::move(remove)}; };
  Schema own{
      // errors
      {ss.ErrAI, multi_requires({ss.Exception})},
      {ss.ErrDB, multi_requires({ss.Exception})},
      {ss.ErrMem, multi_requires({ss.Exception})},
      {ss.ErrUI, multi_requires({ss.UIMode})},
      {ss.ErrWeb, multi_requires({ss.UIMode})},
      {ss.ErrWebPTY, multi_requires({ss.UIMode})},
      {ss.ErrLog, multi},
      {ss.WarnLog, multi},
      // start-up and configuration
      {ss.Start, State{.add = S{ss.BaseDBStarting, ss.HistoryDBStarting}}},
      {ss.Ready, State{.require = S{ss.Start}, .add = S{ss.Loop}}},
      {ss.ConfigUpdate, State{.multi = true, .remove = S{ss.ConfigValid, ss.ConfigValidating}}},
      {ss.ConfigValidating,
       State{.auto_ = true, .require = S{ss.Start, ss.BaseDBReady}, .remove = S{ss.ConfigValid}}},
      {ss.ConfigValid, removes({ss.ConfigValidating})},
      // input and requests
      {ss.InputPending, removes({ss.Prompt})},
      {ss.InputBlocked, removes({ss.Prompt})},
      {ss.Requesting, State{}},
      {ss.RequestingAI, multi_requires({ss.Start})},
      {ss.RequestedAI, multi_requires({ss.Start})},
      {ss.RequestingTool, multi_requires({ss.Start})},
      {ss.RequestedTool, multi_requires({ss.Start})},
      {ss.Mock, State{}},
      // databases
      {ss.BaseDBStarting, removes({ss.BaseDBReady})},
      {ss.BaseDBReady, removes({ss.BaseDBStarting})},
      {ss.BaseDBSaving, multi},
      {ss.DBStarting, State{.require = S{ss.Start}, .remove = S{ss.DBReady}}},
      {ss.DBReady, State{.require = S{ss.Start}, .remove = S{ss.DBStarting}}},
      {ss.HistoryDBStarting, removes({ss.HistoryDBReady})},
      {ss.HistoryDBReady, removes({ss.HistoryDBStarting})},
      // the loop, prompts and stories
      {ss.Loop, requires_({ss.Ready})},
      {ss.Prompt, State{.multi = true, .require = S{ss.Start}, .remove = S{ss.InputPending}}},
      {ss.Interrupted, State{.add = S{ss.InputPending}, .remove = S{ss.Resume}}},
      {ss.Resume, removes({ss.Interrupted})},
      {ss.CheckingMenuRefs, multi_requires({ss.Start})},
      {ss.CheckStories, multi_requires({ss.Start})},
      {ss.StoryChanged, State{.multi = true, .after = S{ss.CheckStories}}},
      {ss.StoryAction, multi_requires({ss.UIMode})},
      // user interfaces
      {ss.UIMode, requires_({ss.Start})},
      {ss.UIReady, requires_({ss.UIMode})},
      {ss.UIButtonSend, requires_({ss.UIMode})},
      {ss.UIButtonInter, requires_({ss.UIMode})},
      {ss.UISaveOutput, requires_({ss.UIMode})},
      {ss.UICleanOutput, multi_requires({ss.UIMode})},
      {ss.UIRenderStories, multi_requires({ss.UIMode})},
      {ss.UIRenderClock, multi_requires({ss.UIMode})},
      {ss.UIUpdateClock, requires_({ss.UIMode})},
      {ss.UIMsg, multi_requires({ss.Start})},
      {ss.SSHConn, multi_requires({ss.UIMode})},
      {ss.SSHDisconn, multi_requires({ss.UIMode})},
      {ss.SSHReady, requires_({ss.UIMode})},
      {ss.WebSSHReady, State{.auto_ = true, .require = S{ss.SSHReady}}},
      {ss.Debugger, State{}},
      {ss.REPL, State{}},
      {ss.WebHTTPReady, requires_({ss.UIMode})},
      {ss.WebRPCReady, requires_({ss.UIMode})},
      {ss.WebConnected, multi_requires({ss.WebHTTPReady})},
      {ss.RemoteDashReady, multi_requires({ss.WebHTTPReady})},
      {ss.RemoteUIReady, multi_requires({ss.WebHTTPReady})},
  };
  return morvex::states::BasicSchema.Merge(morvex::states::DisposedSchema,
                                           morvex::rpc::states::StateSourceSchema, own);
}

}  // namespace vantic::states::internal
