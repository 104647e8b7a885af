#pragma once
// What the tracer benchmarks share: a machine of five states and the toggle
// of A (with B active) that each one times, traced or not.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "morvex/pkg/machine/machine.h"

namespace toggle_machine {

inline std::shared_ptr<morvex::machine::Machine> ToggleMach(const std::string& id) {
  morvex::machine::Schema schema{
      {"Exception", {.multi = true}}, {"A", {}}, {"B", {}}, {"C", {}}, {"D", {}}};
  return MUST(morvex::machine::Machine::NewCommon(base::Background(), id, schema,
                                                  {"Exception", "A", "B", "C", "D"}));
}

// Two transitions per iteration.
inline void Toggles(benchmark::State& state, morvex::machine::Machine& mach) {
  (void)mach.Add1("B");
  for (auto _ : state) {
    (void)mach.Add1("A");
    (void)mach.Remove1("A");
  }
  state.SetItemsProcessed(state.iterations() * 2);
}

}  // namespace toggle_machine
