#pragma once
// What the history tests share: a machine with plain states A, B, C, a
// Multi state M and Exception, and a collector of the errors a history
// reports through its callback.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "morvex/pkg/history/memory.h"
#include "morvex/pkg/machine/machine.h"

namespace morvex::history::testing {

inline std::shared_ptr<machine::Machine> NewHistoryMach(const std::string& id) {
  machine::Schema schema{
      {"Exception", {.multi = true}}, {"A", {}}, {"B", {}}, {"C", {}}, {"M", {.multi = true}}};
  return MUST(machine::Machine::NewCommon(base::Background(), id, schema,
                                          {"Exception", "A", "B", "C", "M"}));
}

struct Errors {
  std::mutex mu;
  std::vector<std::string> got;  // guarded by mu

  OnErr Fn() {
    return [this](const base::Error& err) {
      std::lock_guard lock(mu);
      got.push_back(err.Message());
    };
  }
  std::vector<std::string> Copy() {
    std::lock_guard lock(mu);
    return got;
  }
};

}  // namespace morvex::history::testing
