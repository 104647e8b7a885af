#include "morvex/tools/repl/states/states.h"

namespace morvex::tools::repl::states::internal {

using machine::S;
using machine::Schema;
using machine::State;

Schema MakeReplSchema() {
  const ReplStatesDef& ss = ReplStates;
  State command{.multi = true, .require = S{ss.Connected}};
  Schema own{
      {ss.ErrSyntax, State{.multi = true, .require = S{ss.Exception}}},
      {ss.RpcConn, State{.multi = true}},
      {ss.RpcDisconn, State{.multi = true}},
      {ss.CmdAdd, command},
      {ss.CmdRemove, command},
      {ss.CmdSet, command},
      {ss.CmdGroupAdd, command},
      {ss.CmdGroupRemove, command},
      {ss.CmdGroupSet, command},
      {ss.CmdList, command},
      {ss.CmdScript, command},
      {ss.CmdWhenTime, command},
      {ss.CmdWhen, command},
      {ss.CmdWhenNot, command},
      {ss.CmdInspect, command},
      {ss.CmdStatus, command},
      {ss.ReplMode, State{}},
      {ss.ListMachines, State{.multi = true, .require = S{ss.Start}}},
      {ss.AddrChanged, State{.multi = true, .require = S{ss.Start}}},
      {ss.ErrNetwork,
       State{.multi = true, .require = S{ss.Exception}, .remove = S{ss.ConnectedFully}}},
  };
  return morvex::states::BasicSchema.Merge(morvex::states::ConnPoolSchema,
                                           morvex::states::DisposedSchema, own);
}

ReplGroupsDef MakeReplGroups() {
  const ReplStatesDef& ss = ReplStates;
  ReplGroupsDef groups;
  static_cast<morvex::states::ConnPoolGroupsDef&>(groups) = morvex::states::ConnPoolGroups;
  groups.Cmds = S{ss.CmdAdd,      ss.CmdRemove,  ss.CmdSet,    ss.CmdGroupAdd, ss.CmdGroupRemove,
                  ss.CmdGroupSet, ss.CmdList,    ss.CmdScript, ss.CmdWhenTime, ss.CmdWhen,
                  ss.CmdWhenNot,  ss.CmdInspect, ss.CmdStatus};
  return groups;
}

}  // namespace morvex::tools::repl::states::internal
