#pragma once
// The states of a terminal UI's own machine (`MachTUI`): no states of its
// own, only the shared sets it is started, readied and disposed with, and
// the state-source set that exposing it over mRPC needs.
//
//   const auto& ss = vantic::ui::states::TUIStates;
//   mach->Add({ss.Start, ss.Ready});
#include <string>

#include "base/record/record.h"
#include "morvex/pkg/machine/schema.h"
#include "morvex/pkg/machine/state_list.h"
#include "morvex/pkg/machine/states.h"
#include "morvex/pkg/rpc/states/states.h"
#include "morvex/pkg/states/state_sets.h"

namespace vantic::ui::states {

// Every string field names the state of the same name.
struct TUIStatesDef : virtual morvex::machine::StatesBase,
                      morvex::states::BasicStatesDef,
                      morvex::states::DisposedStatesDef,
                      morvex::rpc::states::StateSourceStatesDef {
  LARIMO_RECORD(TUIStatesDef, "states.TUIStatesDef", LARIMO_EMBED(morvex::machine::StatesBase),
                LARIMO_EMBED(morvex::states::BasicStatesDef),
                LARIMO_EMBED(morvex::states::DisposedStatesDef),
                LARIMO_EMBED(morvex::rpc::states::StateSourceStatesDef))
};

struct TUIGroupsDef {
  LARIMO_RECORD(TUIGroupsDef, "states.TUIGroupsDef")
};

namespace internal {
morvex::machine::Schema MakeTUISchema();
}  // namespace internal

// Built once, after the shared sets they merge.
// Never destroyed: threads still running at exit read them.
inline const TUIStatesDef& TUIStates =
    *new TUIStatesDef(morvex::machine::NewStates(TUIStatesDef{}));
inline const TUIGroupsDef& TUIGroups = *new TUIGroupsDef();
inline const morvex::machine::Schema& TUISchema =
    *new morvex::machine::Schema(internal::MakeTUISchema());

}  // namespace vantic::ui::states
