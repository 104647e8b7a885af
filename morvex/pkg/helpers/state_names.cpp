#include "morvex/pkg/helpers/state_names.h"

#include "base/format/format.h"
#include "morvex/internal/utils/utils.h"
#include "morvex/pkg/machine/mutation.h"
#include "morvex/pkg/machine/transition.h"

namespace morvex::helpers {
namespace {

bool TrimSuffix(std::string_view& name, std::string_view suffix) {
  if (name.size() < suffix.size() || name.substr(name.size() - suffix.size()) != suffix) {
    return false;
  }
  name.remove_suffix(suffix.size());
  return true;
}

// Odd ticks mean active.
bool Active(uint64_t tick) { return tick % 2 == 1; }

uint64_t TickAt(const machine::Time& time, size_t position) {
  return position < time.size() ? time[position] : 0;
}

void AddTouched(machine::S& touched, const std::string& name, int index, const machine::S& names) {
  if (!name.empty()) {
    if (!touched.Has(name)) touched.push_back(name);
    return;
  }
  if (index < 0 || static_cast<size_t>(index) >= names.size()) return;
  if (!touched.Has(names[index])) touched.push_back(names[index]);
}

}  // namespace

std::string RandId(int length) {
  return utils::RandId(length == 0 ? kRandIdDefaultLength : length);
}

std::string HandlerToState(std::string_view handler) {
  for (std::string_view suffix : {"State", "Enter", "End", "Exit"}) TrimSuffix(handler, suffix);
  return std::string(handler);
}

machine::S IndexesToStates(const machine::S& names, const std::vector<int>& indexes) {
  machine::S out;
  out.reserve(indexes.size());
  for (size_t i = 0; i < indexes.size(); ++i) {
    int index = indexes[i];
    if (index < 0 || static_cast<size_t>(index) >= names.size()) {
      out.push_back(base::Sprintf("unknown%d", i));
    } else {
      out.push_back(names[index]);
    }
  }
  return out;
}

TransitionStates GetTransitionStates(const machine::Transition& tx, const machine::S& names) {
  // An empty vector counts as absent: the engine leaves it empty when it has
  // no ticks for that side.
  const bool has_before = !tx.time_before.empty();
  const bool has_after = !tx.time_after.empty();
  TransitionStates out;
  for (size_t i = 0; i < names.size(); ++i) {
    uint64_t before = TickAt(tx.time_before, i);
    uint64_t after = TickAt(tx.time_after, i);
    bool was = has_before && Active(before);
    bool is = has_after && Active(after);
    if (was && !is) {
      out.removed.push_back(names[i]);
    } else if (!was && is) {
      out.added.push_back(names[i]);
    } else if (has_before && before != after) {
      out.added.push_back(names[i]);
    }
  }
  for (const std::shared_ptr<machine::Step>& step : tx.steps) {
    if (!step) continue;
    AddTouched(out.touched, step->from_state, step->from_state_idx, names);
    AddTouched(out.touched, step->to_state, step->to_state_idx, names);
  }
  return out;
}

}  // namespace morvex::helpers
