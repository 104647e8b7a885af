#pragma once
// What drawing needs of a cancellation context: its error, polled at fixed
// cadences by every long loop of the raster core.
//
//   const Cancel& never = NeverCancelled();
//   if (base::Error err = never.Err()) return err;
#include "base/errors/error.h"

namespace vela::r2avovur::scanline {

class Cancel {
 public:
  // The cancellation error; the empty handle while work may go on.
  virtual base::Error Err() const = 0;

 protected:
  ~Cancel() = default;
};

// A context that is never cancelled; shared, immutable.
const Cancel& NeverCancelled();

}  // namespace vela::r2avovur::scanline
