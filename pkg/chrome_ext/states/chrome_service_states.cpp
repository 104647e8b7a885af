#include "pkg/chrome_ext/states/chrome_service_states.h"

namespace pkg::chrome_ext::states::internal {

using morvex::machine::S;
using morvex::machine::Schema;
using morvex::machine::State;

Schema MakeChromeServiceSchema() {
  const ChromeServiceStatesDef& ss = ChromeServiceStates;
  // The list states and the heartbeat make a transition on every add; the
  // others stay active until the host removes them after its request.
  Schema own{
      {ss.TabsList, State{.multi = true}},
      {ss.TabPin, State{}},
      {ss.TabMove, State{}},
      {ss.WindowsList, State{.multi = true}},
      {ss.WindowNew, State{}},
      {ss.WindowClose, State{}},
      {ss.WindowFocus, State{}},
      {ss.Heartbeat, State{.multi = true}},
  };
  return Schema{}.Merge(morvex::rpc::states::StateSourceSchema, own);
}

ChromeServiceGroupsDef MakeChromeServiceGroups() {
  const ChromeServiceStatesDef& ss = ChromeServiceStates;
  ChromeServiceGroupsDef groups;
  groups.Tabs = S{ss.TabsList, ss.TabPin, ss.TabMove};
  groups.Windows = S{ss.WindowsList, ss.WindowNew, ss.WindowClose, ss.WindowFocus};
  return morvex::machine::NewStateGroups(groups);
}

}  // namespace pkg::chrome_ext::states::internal
