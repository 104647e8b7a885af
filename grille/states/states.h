#pragma once
// The state schema of the toolkit's application run loop: start, screen
// set-up, running, screen replacement, suspension, resumption, stopping.
//
//   const auto& ss = grille::states::AppStates;
//   mach->Add1(ss.Start);
//   mach->When1(ss.CviewStopped).Wait();
//
// A program hosting an application on its own machine merges CviewSchema
// into its schema and creates the machine with (at least) these names.
#include <string>

#include "morvex/pkg/machine/schema.h"
#include "morvex/pkg/machine/states.h"
#include "morvex/pkg/states/state_sets.h"

namespace grille::states {

namespace machine = ::morvex::machine;

struct CviewStatesDef : virtual machine::StatesBase {
  std::string CviewErrScreen;
  std::string CviewScreenInitialized;
  std::string CviewRunning;
  std::string CviewScreenReplacing;
  std::string CviewSuspending;
  std::string CviewResuming;
  std::string CviewStopping;
  std::string CviewStopped;

  LARIMO_RECORD(CviewStatesDef, "grille.CviewStatesDef", LARIMO_EMBED(machine::StatesBase),
                LARIMO_FIELD(CviewErrScreen), LARIMO_FIELD(CviewScreenInitialized),
                LARIMO_FIELD(CviewRunning), LARIMO_FIELD(CviewScreenReplacing),
                LARIMO_FIELD(CviewSuspending), LARIMO_FIELD(CviewResuming),
                LARIMO_FIELD(CviewStopping), LARIMO_FIELD(CviewStopped))
};

struct AppStatesDef : virtual machine::StatesBase, CviewStatesDef, morvex::states::BasicStatesDef {
  LARIMO_RECORD(AppStatesDef, "grille.AppStatesDef", LARIMO_EMBED(machine::StatesBase),
                LARIMO_EMBED(CviewStatesDef), LARIMO_EMBED(morvex::states::BasicStatesDef))
};

namespace internal {
machine::Schema MakeCviewSchema();
}  // namespace internal

// Never destroyed: threads still running at exit read them.
inline const AppStatesDef& AppStates = *new AppStatesDef(machine::NewStates(AppStatesDef{}));
inline const machine::Schema& CviewSchema = *new machine::Schema(internal::MakeCviewSchema());

}  // namespace grille::states
