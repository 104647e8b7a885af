#pragma once
// The one interface through which metered walks charge their work: `Step`
// once per unit, `Finish` once when the walk ends (it reports a late
// cancellation). WorkGuard implements it; the graph model adds a stepper
// that never refuses and one that only counts.
#include "base/errors/result.h"

namespace vela::limits {

class WorkStepper {
 public:
  virtual ~WorkStepper() = default;
  virtual base::Result<void> Step() = 0;
  virtual base::Result<void> Finish() = 0;
};

}  // namespace vela::limits
