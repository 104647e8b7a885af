/*
 * Turns mutations, resolution steps and call signatures into text for logs, and answers questions
 * about the states a mutation called. The enumerations print by switching on their number, and the
 * longer lines are built from those names. States are mostly held as indexes, so the methods that
 * print names take the name list from the caller, which must be in the order the indexes were made
 * for. An index outside that list is passed over or yields an empty name instead of an
 * out-of-bounds read. Every method is const, and Clone is the way to get a separate mutation.
 */
#include "morvex/pkg/machine/mutation.h"

#include <algorithm>

#include "base/format/format.h"

namespace morvex::machine {
namespace {

std::string JoinSpaces(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ' ';
    out += names[i];
  }
  return out;
}

// The name between double asterisks.
std::string Emphasize(const std::string& name) {
  std::string out;
  out.reserve(name.size() + 4);
  out += "**";
  out += name;
  out += "**";
  return out;
}

// A stored name wins over the index, even when both are set. The sign is tested before the cast,
// so -1 (no state) falls through to the empty string.
std::string NameAt(const std::string& name, int index, const S& names) {
  if (!name.empty()) return name;
  if (index >= 0 && static_cast<size_t>(index) < names.size()) {
    return names[static_cast<size_t>(index)];
  }
  return "";
}

}  // namespace

std::string MutationType::String() const {
  switch (value) {
    case 0:
      return "add";
    case 1:
      return "remove";
    case 2:
      return "set";
    case 3:
      return "eval";
    default:
      return "";
  }
}

std::string MutationType::StringShort() const {
  switch (value) {
    case 0:
      return " +";
    case 1:
      return "- ";
    case 2:
      return "= ";
    case 3:
      return "e ";
    default:
      return "";
  }
}

std::string Relation::String() const {
  switch (value) {
    case 0:
      return "after";
    case 1:
      return "add";
    case 2:
      return "require";
    case 3:
      return "remove";
    default:
      return "";
  }
}

std::string Result::String() const {
  switch (value) {
    case 0:
      return "executed";
    case 1:
      return "canceled";
    default:
      return "queued";
  }
}

std::string StepType::String() const {
  switch (value) {
    // The cases are single bits, so a combined value such as 6 matches none of them and prints as
    // empty.
    case 1:
      return "rel";
    case 2:
      return "handler";
    case 4:
      return "activate";
    case 8:
      return "deactivate";
    case 16:
      return "deactivate-passive";
    case 32:
      return "called";
    case 64:
      return "cancel";
    default:
      return "";
  }
}

std::string LogLevel::String() const {
  switch (value) {
    case 1:
      return "external";
    case 2:
      return "changes";
    case 3:
      return "ops";
    case 4:
      return "decisions";
    case 5:
      return "everything";
    default:
      return "nothing";
  }
}

std::string LogLevel::Level() const { return std::to_string(value); }

std::string Mutation::String() const { return base::Sprintf("[%s] %v", type, called); }

std::string Mutation::StringFromIndex(const S& names) const {
  // The called names in index order, each once; indexes outside the names
  // are passed over. One or two called states need no sorted copy.
  auto named = [&](int index) { return index >= 0 && static_cast<size_t>(index) < names.size(); };
  // The buffer keeps its capacity between calls, and being per thread it lets several threads
  // print the same shared mutation at once. It must be cleared first, as it still holds the
  // previous call's indexes.
  thread_local std::vector<int> positions;
  positions.clear();
  for (int index : called) {
    if (named(index)) positions.push_back(index);
  }
  // Called {3, 1} is swapped to {1, 3}, and {2, 2} shrinks to {2}.
  if (positions.size() == 2 && positions[0] >= positions[1]) {
    if (positions[0] == positions[1])
      positions.pop_back();
    else
      std::swap(positions[0], positions[1]);
  } else if (positions.size() > 2) {
    // Sorting has to come first, since unique drops only neighbouring equals: {3, 1, 3} becomes
    // {1, 3, 3}, then {1, 3}.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  }
  std::string kind = type.String();
  // The 3 covers both brackets and the space after them.
  size_t length = kind.size() + 3;
  for (int index : positions) length += names[static_cast<size_t>(index)].size() + 1;
  std::string line;
  line.reserve(length);
  line += '[';
  line += kind;
  line += "] ";
  for (size_t i = 0; i < positions.size(); ++i) {
    if (i != 0) line += ' ';
    line += names[static_cast<size_t>(positions[i])];
  }
  return line;
}

bool Mutation::IsCalled(int index) const {
  return std::find(called.begin(), called.end(), index) != called.end();
}

// Called {3, 1} over four names gives 0 1 0 1; a repeated index just sets its 1 again.
TimeIndex Mutation::CalledIndex(const S& names) const {
  Time ticks(names.size(), 0);
  // Indexes outside the names are passed over.
  for (int index : called) {
    if (index >= 0 && static_cast<size_t>(index) < ticks.size()) {
      ticks[static_cast<size_t>(index)] = 1;
    }
  }
  return TimeIndex{std::move(ticks), names};
}

std::optional<std::map<std::string, std::string>> Mutation::MapArgs(
    const LogArgsMapperFn& mapper) const {
  if (!mapper) return std::map<std::string, std::string>{};
  return mapper(args);
}

std::string Mutation::LogArgs(const LogArgsMapperFn& mapper) const {
  if (!mapper) return "";
  return MutationFormatArgs(mapper(args));
}

std::shared_ptr<Mutation> Mutation::Clone() const {
  auto copy = std::make_shared<Mutation>(type, called, args);
  copy->is_auto = is_auto;
  copy->source = source;
  copy->is_check = is_check;
  copy->ctx = ctx;
  copy->eval = eval;
  copy->eval_source = eval_source;
  // The cache is atomic and so is carried over by hand. One load into a local makes sure the
  // pointer tested is the one stored.
  if (std::shared_ptr<const S> cached = cache_called.load()) copy->cache_called.store(cached);
  return copy;
}

std::string Step::GetFromState(const S& names) const {
  return NameAt(from_state, from_state_idx, names);
}

std::string Step::GetToState(const S& names) const { return NameAt(to_state, to_state_idx, names); }

std::string Step::StringFromIndex(const S& names) const {
  std::string from = GetFromState(names);
  std::string to = GetToState(names);
  // With this fallback body always holds at least one emphasized name, which the cutting of
  // asterisks below relies on.
  if (from.empty() && to.empty()) to = "Any";
  if (!from.empty()) from = Emphasize(from);
  if (!to.empty()) to = Emphasize(to);
  std::string body;
  if (!from.empty() && !to.empty()) {
    body = from + " " + rel_type.String() + " " + to;
  } else {
    body = from.empty() ? to : from;
  }
  if (type == StepType::kRel) return body;
  if (type == StepType::kHandler) {
    std::string suffix;
    // For the single state Ready, a self step prints ReadyReady, a final one ReadyState or
    // ReadyEnd, and the others ReadyEnter or ReadyExit.
    if (is_self) {
      suffix = body.substr(2, body.size() - 4);  // between the outer asterisks
    } else if (is_final) {
      suffix = is_enter ? "State" : "End";
    } else {
      suffix = is_enter ? "Enter" : "Exit";
    }
    std::string line = "handler ";
    line.append(body, 0, body.size() - 2);  // without the closing asterisks
    line += suffix;
    line += "**";
    return line;
  }
  return type.String() + " " + body;
}

std::string CallSignature::String() const {
  std::string out;
  if (!name.empty()) {
    out = name;
  } else {
    // Without a name, adding A and B with the needed argument id prints "Add: A B [id]"; optional
    // arguments are not shown.
    out = std::string(is_remove ? "Remove" : "Add") + ": " + JoinSpaces(states);
  }
  if (!needed.empty()) out += " [" + JoinSpaces(needed) + "]";
  return out;
}

std::vector<std::string> CallSignature::Args() const {
  std::vector<std::string> all = needed;
  all.insert(all.end(), optional.begin(), optional.end());
  return all;
}

}  // namespace morvex::machine
