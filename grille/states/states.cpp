/*
 * Extends BasicSchema with the run loop's states: screen set-up requires Start, running requires
 * an initialised screen, and stopping removes both along with running, replacement and suspension.
 */
#include "grille/states/states.h"

namespace grille::states::internal {

machine::Schema MakeCviewSchema() {
  // AppStates is read while CviewSchema is being initialised, so the header has to define
  // AppStates first.
  const AppStatesDef& ss = AppStates;
  using machine::S;
  using machine::State;
  return morvex::states::BasicSchema.Merge(machine::Schema{
      {ss.CviewErrScreen, State{.multi = true, .require = S{ss.Exception}, .add = S{ss.Exception}}},
      {ss.CviewScreenInitialized, State{.require = S{ss.Start}}},
      {ss.CviewRunning, State{.require = S{ss.CviewScreenInitialized}}},
      {ss.CviewScreenReplacing, State{.multi = true, .require = S{ss.Start}}},
      {ss.CviewSuspending, State{.require = S{ss.Start}}},
      {ss.CviewResuming, State{.require = S{ss.Start}}},
      {ss.CviewStopping, State{.remove = S{ss.Start, ss.CviewScreenInitialized, ss.CviewRunning,
                                           ss.CviewScreenReplacing, ss.CviewSuspending}}},
      {ss.CviewStopped, State{.remove = S{ss.Start}}},
  });
}

}  // namespace grille::states::internal
