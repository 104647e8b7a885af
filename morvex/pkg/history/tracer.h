#pragma once
// `HistoryTracer`: the tracer of a history backend. It hands the machine's
// start, its schema changes and the end of each transition to the backend
// (Init, SchemaChanged, Record, which a backend keeps private and makes this
// class a friend of) and uses nothing else of the engine's calls. It holds
// the backend weakly: a history dropped without Dispose leaves a tracer
// that does nothing.
//
//   tracer_ = std::make_shared<HistoryTracer<Memory>>(self, "history");
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "morvex/pkg/helpers/state_names.h"
#include "morvex/pkg/machine/tracer.h"

namespace morvex::history {

template <typename Backend>
class HistoryTracer final : public machine::TracerNoOp {
 public:
  // The id is `prefix` and 4 random hexadecimal digits.
  HistoryTracer(std::weak_ptr<Backend> mem, std::string_view prefix) : mem_(std::move(mem)) {
    id = std::string(prefix) + helpers::RandId(4);
  }

  machine::TracerUses Uses() const override {
    return {.queue = false, .phases = false, .lists = false};
  }
  std::optional<base::Context> MachineInit(machine::Api& machine) override {
    if (std::shared_ptr<Backend> mem = mem_.lock()) mem->Init(machine);
    return std::nullopt;
  }
  void SchemaChange(machine::Api& machine, const machine::Schema&) override {
    if (std::shared_ptr<Backend> mem = mem_.lock()) mem->SchemaChanged(machine);
  }
  void TransitionEnd(const std::shared_ptr<machine::Transition>& tx) override {
    if (std::shared_ptr<Backend> mem = mem_.lock()) mem->Record(*tx);
  }

 private:
  std::weak_ptr<Backend> mem_;
};

}  // namespace morvex::history
