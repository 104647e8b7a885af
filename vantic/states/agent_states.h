#pragma once
// The base agent's states: the names record `AgentBaseStatesDef`, the
// groups record `AgentBaseGroupsDef` and the schema `AgentBaseSchema`, with
// the tool machine's (`ToolStatesDef`, `ToolSchema`) and the memory
// machine's (`MemStatesDef`, `MemSchema`) definitions. All are built once at
// start-up and only read afterwards.
//
//   const auto& ss = vantic::states::AgentBaseStates;
//   machine.Add1(ss.Prompt, args);  // "Prompt"
//   Schema schema = vantic::states::AgentBaseSchema.Merge(own_schema);
#include <string>

#include "base/record/record.h"
#include "morvex/pkg/machine/schema.h"
#include "morvex/pkg/machine/state_list.h"
#include "morvex/pkg/machine/states.h"
#include "morvex/pkg/rpc/states/states.h"
#include "morvex/pkg/states/state_sets.h"

namespace vantic::states {

// Every string field names the state of the same name.
struct AgentBaseStatesDef : virtual morvex::machine::StatesBase,
                            morvex::states::BasicStatesDef,
                            morvex::states::DisposedStatesDef,
                            morvex::rpc::states::StateSourceStatesDef {
  std::string ErrAI;
  std::string ErrDB;
  std::string ErrMem;
  std::string ErrUI;
  std::string ErrWeb;
  std::string ErrWebPTY;
  std::string ErrLog;
  std::string WarnLog;
  std::string ConfigUpdate;
  std::string ConfigValidating;
  std::string ConfigValid;
  std::string InputPending;
  std::string InputBlocked;
  std::string Requesting;
  std::string RequestingAI;
  std::string RequestedAI;
  std::string RequestingTool;
  std::string RequestedTool;
  std::string Mock;
  std::string BaseDBStarting;
  std::string BaseDBReady;
  std::string BaseDBSaving;
  std::string DBStarting;
  std::string DBReady;
  std::string HistoryDBStarting;
  std::string HistoryDBReady;
  std::string Loop;
  std::string Prompt;
  std::string Interrupted;
  std::string Resume;
  std::string CheckingMenuRefs;
  std::string CheckStories;
  std::string StoryChanged;
  std::string StoryAction;
  std::string UIMode;
  std::string UIReady;
  std::string UIButtonSend;
  std::string UIButtonInter;
  std::string UISaveOutput;
  std::string UICleanOutput;
  std::string UIMsg;
  std::string UIRenderStories;
  std::string UIUpdateClock;
  std::string UIRenderClock;
  std::string SSHConn;
  std::string SSHDisconn;
  std::string SSHReady;
  std::string WebSSHReady;
  std::string WebHTTPReady;
  std::string WebRPCReady;
  std::string WebConnected;
  std::string RemoteDashReady;
  std::string RemoteUIReady;
  std::string Debugger;
  std::string REPL;

  LARIMO_RECORD(AgentBaseStatesDef, "states.AgentBaseStatesDef",
                LARIMO_EMBED(morvex::machine::StatesBase), LARIMO_FIELD(ErrAI), LARIMO_FIELD(ErrDB),
                LARIMO_FIELD(ErrMem), LARIMO_FIELD(ErrUI), LARIMO_FIELD(ErrWeb),
                LARIMO_FIELD(ErrWebPTY), LARIMO_FIELD(ErrLog), LARIMO_FIELD(WarnLog),
                LARIMO_FIELD(ConfigUpdate), LARIMO_FIELD(ConfigValidating),
                LARIMO_FIELD(ConfigValid), LARIMO_FIELD(InputPending), LARIMO_FIELD(InputBlocked),
                LARIMO_FIELD(Requesting), LARIMO_FIELD(RequestingAI), LARIMO_FIELD(RequestedAI),
                LARIMO_FIELD(RequestingTool), LARIMO_FIELD(RequestedTool), LARIMO_FIELD(Mock),
                LARIMO_FIELD(BaseDBStarting), LARIMO_FIELD(BaseDBReady), LARIMO_FIELD(BaseDBSaving),
                LARIMO_FIELD(DBStarting), LARIMO_FIELD(DBReady), LARIMO_FIELD(HistoryDBStarting),
                LARIMO_FIELD(HistoryDBReady), LARIMO_FIELD(Loop), LARIMO_FIELD(Prompt),
                LARIMO_FIELD(Interrupted), LARIMO_FIELD(Resume), LARIMO_FIELD(CheckingMenuRefs),
                LARIMO_FIELD(CheckStories), LARIMO_FIELD(StoryChanged), LARIMO_FIELD(StoryAction),
                LARIMO_FIELD(UIMode), LARIMO_FIELD(UIReady), LARIMO_FIELD(UIButtonSend),
                LARIMO_FIELD(UIButtonInter), LARIMO_FIELD(UISaveOutput),
                LARIMO_FIELD(UICleanOutput), LARIMO_FIELD(UIMsg), LARIMO_FIELD(UIRenderStories),
                LARIMO_FIELD(UIUpdateClock), LARIMO_FIELD(UIRenderClock), LARIMO_FIELD(SSHConn),
                LARIMO_FIELD(SSHDisconn), LARIMO_FIELD(SSHReady), LARIMO_FIELD(WebSSHReady),
                LARIMO_FIELD(WebHTTPReady), LARIMO_FIELD(WebRPCReady), LARIMO_FIELD(WebConnected),
                LARIMO_FIELD(RemoteDashReady), LARIMO_FIELD(RemoteUIReady), LARIMO_FIELD(Debugger),
                LARIMO_FIELD(REPL), LARIMO_EMBED(morvex::states::BasicStatesDef),
                LARIMO_EMBED(morvex::states::DisposedStatesDef),
                LARIMO_EMBED(morvex::rpc::states::StateSourceStatesDef))
};

struct AgentBaseGroupsDef {
  morvex::machine::S UI;        // the UI states (UIMode is not one)
  morvex::machine::S Requests;  // the four request states, then Requesting

  LARIMO_RECORD(AgentBaseGroupsDef, "states.AgentBaseGroupsDef", LARIMO_FIELD(UI),
                LARIMO_FIELD(Requests))
};

// The states of an agent tool's machine.
struct ToolStatesDef : virtual morvex::machine::StatesBase,
                       morvex::states::BasicStatesDef,
                       morvex::states::DisposedStatesDef,
                       morvex::rpc::states::StateSourceStatesDef {
  std::string Working;
  std::string Idle;

  LARIMO_RECORD(ToolStatesDef, "states.ToolStatesDef", LARIMO_EMBED(morvex::machine::StatesBase),
                LARIMO_FIELD(Working), LARIMO_FIELD(Idle),
                LARIMO_EMBED(morvex::states::BasicStatesDef),
                LARIMO_EMBED(morvex::states::DisposedStatesDef),
                LARIMO_EMBED(morvex::rpc::states::StateSourceStatesDef))
};

struct ToolGroupsDef {
  LARIMO_RECORD(ToolGroupsDef, "states.ToolGroupsDef")
};

// The agent's memory machine: only Exception of its own; agents add theirs.
struct MemStatesDef : virtual morvex::machine::StatesBase {
  LARIMO_RECORD(MemStatesDef, "states.MemStatesDef", LARIMO_EMBED(morvex::machine::StatesBase))
};

struct MemGroupsDef {
  LARIMO_RECORD(MemGroupsDef, "states.MemGroupsDef")
};

namespace internal {
AgentBaseGroupsDef MakeAgentBaseGroups();
morvex::machine::Schema MakeToolSchema();
morvex::machine::Schema MakeAgentBaseSchema();
}  // namespace internal

// Built once, in this order, after the shared sets they merge.
// Never destroyed: threads still running at exit read them.
inline const AgentBaseStatesDef& AgentBaseStates =
    *new AgentBaseStatesDef(morvex::machine::NewStates(AgentBaseStatesDef{}));
inline const AgentBaseGroupsDef& AgentBaseGroups =
    *new AgentBaseGroupsDef(internal::MakeAgentBaseGroups());
inline const morvex::machine::Schema& MemSchema = *new morvex::machine::Schema();
inline const MemStatesDef& MemStates =
    *new MemStatesDef(morvex::machine::NewStates(MemStatesDef{}));
inline const ToolStatesDef& ToolStates =
    *new ToolStatesDef(morvex::machine::NewStates(ToolStatesDef{}));
inline const morvex::machine::Schema& ToolSchema =
    *new morvex::machine::Schema(internal::MakeToolSchema());
inline const morvex::machine::Schema& AgentBaseSchema =
    *new morvex::machine::Schema(internal::MakeAgentBaseSchema());

}  // namespace vantic::states
