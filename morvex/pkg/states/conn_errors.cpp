#include "morvex/pkg/states/conn_errors.h"

#include "base/format/format.h"
#include "morvex/pkg/states/state_sets.h"

namespace morvex::states {

machine::Result AddErrConnecting(machine::Event* event, machine::Api& mach, base::Error err,
                                 machine::A args) {
  // An empty error stays empty, so the engine refuses it as it should.
  base::Error wrapped = err ? base::Errorf("%w: %w", ErrConnecting, err) : err;
  return mach.EvAddErrState(event, ConnectedStates.ErrConnecting, std::move(wrapped),
                            std::move(args));
}

}  // namespace morvex::states
