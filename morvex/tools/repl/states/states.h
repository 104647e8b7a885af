#pragma once
// The REPL machine's states: its own (commands, connection events, the
// interactive mode, listing and address changes), then the basic,
// connection-pool and disposal sets. The REPL's ErrNetwork replaces the
// basic one: it requires Exception (without adding it) and removes
// ConnectedFully.
//
//   auto mach = TRY(machine::Machine::NewCommon(ctx, id, ReplSchema, ReplStates.Names()));
//   mach->SetGroups(&ReplGroups, &ReplStates);
#include <string>

#include "morvex/pkg/machine/schema.h"
#include "morvex/pkg/machine/state_list.h"
#include "morvex/pkg/machine/states.h"
#include "morvex/pkg/states/state_sets.h"

namespace morvex::tools::repl::states {

struct ReplStatesDef : virtual machine::StatesBase,
                       morvex::states::BasicStatesDef,
                       morvex::states::ConnPoolStatesDef,
                       morvex::states::DisposedStatesDef {
  std::string ErrSyntax;
  std::string RpcConn;
  std::string RpcDisconn;
  std::string CmdAdd;
  std::string CmdRemove;
  std::string CmdSet;
  std::string CmdGroupAdd;
  std::string CmdGroupRemove;
  std::string CmdGroupSet;
  std::string CmdList;
  std::string CmdScript;
  std::string CmdWhenTime;
  std::string CmdWhen;
  std::string CmdWhenNot;
  std::string CmdInspect;
  std::string CmdStatus;
  std::string ReplMode;
  std::string ListMachines;
  std::string AddrChanged;

  LARIMO_RECORD(ReplStatesDef, "repl.ReplStatesDef", LARIMO_FIELD(ErrSyntax), LARIMO_FIELD(RpcConn),
                LARIMO_FIELD(RpcDisconn), LARIMO_FIELD(CmdAdd), LARIMO_FIELD(CmdRemove),
                LARIMO_FIELD(CmdSet), LARIMO_FIELD(CmdGroupAdd), LARIMO_FIELD(CmdGroupRemove),
                LARIMO_FIELD(CmdGroupSet), LARIMO_FIELD(CmdList), LARIMO_FIELD(CmdScript),
                LARIMO_FIELD(CmdWhenTime), LARIMO_FIELD(CmdWhen), LARIMO_FIELD(CmdWhenNot),
                LARIMO_FIELD(CmdInspect), LARIMO_FIELD(CmdStatus), LARIMO_FIELD(ReplMode),
                LARIMO_FIELD(ListMachines), LARIMO_FIELD(AddrChanged),
                LARIMO_EMBED(morvex::states::BasicStatesDef),
                LARIMO_EMBED(morvex::states::ConnPoolStatesDef),
                LARIMO_EMBED(morvex::states::DisposedStatesDef), LARIMO_EMBED(machine::StatesBase))
};

struct ReplGroupsDef : morvex::states::ConnPoolGroupsDef {
  machine::S Cmds;  // the thirteen command states

  LARIMO_RECORD(ReplGroupsDef, "repl.ReplGroupsDef",
                LARIMO_EMBED(morvex::states::ConnPoolGroupsDef), LARIMO_FIELD(Cmds))
};

namespace internal {
machine::Schema MakeReplSchema();
ReplGroupsDef MakeReplGroups();
}  // namespace internal

// Built once at start-up, after the library's shared sets.
// Never destroyed: threads still running at exit read them.
inline const ReplStatesDef& ReplStates = *new ReplStatesDef(machine::NewStates(ReplStatesDef{}));
inline const machine::Schema& ReplSchema = *new machine::Schema(internal::MakeReplSchema());
inline const ReplGroupsDef& ReplGroups = *new ReplGroupsDef(internal::MakeReplGroups());

}  // namespace morvex::tools::repl::states
