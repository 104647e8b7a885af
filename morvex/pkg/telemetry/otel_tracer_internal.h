#pragma once
// What the tracer's machine hooks and its transition hooks share; for
// otel_tracer.cpp and otel_tracer_transitions.cpp only.
#include <cstddef>

#include "morvex/pkg/telemetry/otel_tracer.h"

namespace morvex::telemetry::internal {

// Reads the machine's names and Multi states when the record has none, or
// fewer than the transition's time holds, or always with `force`. Call with
// the record's lock.
void RefreshNames(OtelMachineData& record, machine::Api* mach, size_t ticks, bool force = false);

}  // namespace morvex::telemetry::internal
