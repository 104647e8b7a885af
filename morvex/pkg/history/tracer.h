#pragma once
// `HistoryTracer`: the tracer of a history backend. It hands the machine's
// start, its schema changes and the end of each transition to the backend
// (Init, SchemaChanged, Record, which a backend keeps private and makes this
// class a friend of) and uses nothing else of the engine's calls.
//
//   tracer_ = std::make_shared<HistoryTracer<Memory>>(self, "history");
//
// A tracer holds its backend weakly by default: a history dropped without
// Dispose leaves a tracer that does nothing, at a counted lock of the
// backend on every call. A backend that holds its tracer only weakly (never
// back, so no cycle forms) may have it held strongly instead: the machine
// then keeps the backend alive while the tracer is bound, and detaching the
// tracer (Dispose, the machine's disposal or its end) lets the backend go.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "morvex/pkg/helpers/state_names.h"
#include "morvex/pkg/machine/tracer.h"

namespace morvex::history {

enum class BackendHold { kWeak, kStrong };

template <typename Backend, BackendHold kHold = BackendHold::kWeak>
class HistoryTracer final : public machine::TracerNoOp {
  using HeldPtr = std::conditional_t<kHold == BackendHold::kStrong, std::shared_ptr<Backend>,
                                     std::weak_ptr<Backend>>;

 public:
  // The id is `prefix` and 4 random hexadecimal digits.
  HistoryTracer(HeldPtr mem, std::string_view prefix) : mem_(std::move(mem)) {
    id = std::string(prefix) + helpers::RandId(4);
  }

  machine::TracerUses Uses() const override {
    return {.queue = false, .phases = false, .lists = false};
  }
  std::optional<base::Context> MachineInit(machine::Api& machine) override {
    if (const auto& mem = Mem()) mem->Init(machine);
    return std::nullopt;
  }
  void SchemaChange(machine::Api& machine, const machine::Schema&) override {
    if (const auto& mem = Mem()) mem->SchemaChanged(machine);
  }
  void TransitionEnd(const std::shared_ptr<machine::Transition>& tx) override {
    if (const auto& mem = Mem()) mem->Record(*tx);
  }

 private:
  // The backend for one call: the one held, or a counted copy of it while
  // it lives.
  decltype(auto) Mem() const {
    if constexpr (kHold == BackendHold::kStrong) {
      return (mem_);
    } else {
      return mem_.lock();
    }
  }

  const HeldPtr mem_;
};

}  // namespace morvex::history
