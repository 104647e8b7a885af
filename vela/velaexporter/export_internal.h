#pragma once
// Value readers shared by the exporter's files; never included elsewhere.
#include <cstdint>
#include <optional>

#include "vela/velagraph/graph.h"
#include "vela/velair/config.h"

namespace vela::velaexporter::internal {

// A style flag by the standard boolean parse; absent or unreadable: false.
bool BoolOf(const velagraph::OptionalScalar& value);
// Numbers as decimal floats or integers; a text that is not one gives 0.
double FloatOf(const velagraph::Scalar& value);
int64_t IntOf(const velagraph::Scalar& value);

}  // namespace vela::velaexporter::internal
