/*
 * Builds the schemas and groups from which the header's global references are initialised. The
 * functions read state names out of records that must already exist, which is why the header's
 * order of definitions matters: the connected, pool and disposed schemas also take names from
 * BasicStates, and the connected schema takes its remove list from ConnectedGroups.
 */
#include "morvex/pkg/states/state_sets.h"

namespace morvex::states::internal {

using machine::S;
using machine::Schema;
using machine::State;

// ErrNetwork and ErrHandlerTimeout both require and add Exception. The add brings Exception in
// with them, so a caller can add ErrNetwork alone and still meet the requirement.
Schema MakeBasicSchema() {
  const BasicStatesDef& ss = BasicStates;
  return Schema{
      {ss.Exception, State{.multi = true}},
      {ss.ErrNetwork, State{.multi = true, .require = S{ss.Exception}, .add = S{ss.Exception}}},
      {ss.ErrHandlerTimeout,
       State{.multi = true, .require = S{ss.Exception}, .add = S{ss.Exception}}},
      {ss.Start, State{}},
      {ss.Ready, State{.require = S{ss.Start}}},
      {ss.Healthcheck, State{.multi = true}},
      {ss.Heartbeat, State{}},
  };
}

ConnectedGroupsDef MakeConnectedGroups() {
  const ConnectedStatesDef& ss = ConnectedStates;
  return machine::NewStateGroups(ConnectedGroupsDef{
      .Connected = S{ss.Connecting, ss.Connected, ss.Disconnecting, ss.Disconnected}});
}

// ErrConnecting requires Exception but, unlike ErrNetwork, does not add it, so whoever raises it
// has to bring Exception in as well.
Schema MakeConnectedSchema() {
  const ConnectedStatesDef& ss = ConnectedStates;
  const S& group = ConnectedGroups.Connected;
  // Each connection state removes the whole group, itself included, so at
  // most one of them is active; Disconnected comes back by itself.
  return Schema{
      {ss.ErrConnecting, State{.require = S{BasicStates.Exception}}},
      {ss.Connecting, State{.require = S{BasicStates.Start}, .remove = group}},
      {ss.Connected, State{.require = S{BasicStates.Start}, .remove = group}},
      {ss.Disconnecting, State{.remove = group}},
      {ss.Disconnected, State{.auto_ = true, .remove = group}},
  };
}

// Connecting and Connected do not remove each other, so both may be active at once. No state is
// auto here: Disconnected has to be added explicitly.
Schema MakeConnPoolSchema() {
  const ConnPoolStatesDef& ss = ConnPoolStates;
  return Schema{
      {ss.ErrConnecting, State{.require = S{ss.Exception}}},
      {ss.Connecting, State{.require = S{BasicStates.Start}, .remove = S{ss.Disconnecting}}},
      {ss.Connected, State{.require = S{BasicStates.Start}, .remove = S{ss.Disconnected}}},
      {ss.ConnectedFully, State{.require = S{ss.Connected}, .remove = S{ss.Disconnected}}},
      {ss.Disconnecting, State{.remove = S{ss.ConnectedFully, ss.Connected, ss.Connecting}}},
      {ss.Disconnected, State{.remove = S{ss.Connecting, ss.ConnectedFully, ss.Disconnecting}}},
  };
}

ConnPoolGroupsDef MakeConnPoolGroups() {
  const ConnPoolStatesDef& ss = ConnPoolStates;
  return machine::NewStateGroups(ConnPoolGroupsDef{.Connected = S{ss.Connected, ss.Disconnected}});
}

// Start is declared by the basic set, so its removal takes effect once the two schemas are merged.
Schema MakeDisposedSchema() {
  const DisposedStatesDef& ss = DisposedStates;
  const std::string& start = BasicStates.Start;
  return Schema{
      {ss.RegisterDisposal, State{.multi = true}},
      {ss.Disposing, State{.remove = S{start, ss.Exception}}},
      {ss.Disposed, State{.remove = S{start, ss.Exception, ss.Disposing}}},
  };
}

}  // namespace morvex::states::internal
