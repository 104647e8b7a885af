/*
 * Refuses to hand out an empty id for tracers built on `TracerNoOp`.
 */
#include "morvex/pkg/machine/tracer.h"

#include "morvex/pkg/machine/errors.h"

namespace morvex::machine {

std::string TracerNoOp::TracerId() const {
  if (id.empty()) throw Panic("tracer ID required");
  return id;
}

}  // namespace morvex::machine
