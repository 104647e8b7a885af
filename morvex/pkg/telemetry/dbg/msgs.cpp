/*
 * Converts feed records to and from the machine's types and answers questions about them. A
 * DbgMsgTx holds its clocks by position, so queries by name take an index, a list of state names
 * whose order must match Clocks. A state counts as active while its clock is odd. The text methods
 * resolve the called states through the same index and turn steps back into machine steps to print
 * them.
 */
#include "morvex/pkg/telemetry/dbg/msgs.h"

#include <algorithm>

#include "base/timex/rfc3339.h"

namespace morvex::telemetry::dbg {

DbgStep DbgStep::From(const machine::Step& step) {
  DbgStep out;
  out.Type = step.type.value;
  out.RelType = step.rel_type.value;
  out.IsFinal = step.is_final;
  out.IsSelf = step.is_self;
  out.IsEnter = step.is_enter;
  out.FromState = step.from_state;
  out.FromStateIdx = step.from_state_idx;
  out.ToState = step.to_state;
  out.ToStateIdx = step.to_state_idx;
  out.Data = step.data;
  return out;
}

// The reverse of From, field by field; a field added to one has to be added to the other or it is
// lost on the way.
machine::Step DbgStep::ToStep() const {
  machine::Step step;
  step.type = machine::StepType{static_cast<int8_t>(Type)};
  step.rel_type = machine::Relation{static_cast<int8_t>(RelType)};
  step.is_final = IsFinal;
  step.is_self = IsSelf;
  step.is_enter = IsEnter;
  step.from_state = FromState;
  step.from_state_idx = static_cast<int>(FromStateIdx);
  step.to_state = ToState;
  step.to_state_idx = static_cast<int>(ToStateIdx);
  step.data = Data;
  return step;
}

// A schema message carries no clocks, so every state reads as 0 here and Is answers false, even
// for an empty list, where DbgMsgTx::Is answers true.
uint64_t DbgMsgStruct::Clock(const S&, std::string_view) const { return 0; }

bool DbgMsgStruct::Is(const S&, const S&) const { return false; }

machine::Schema DbgMsgStruct::Schema() const { return rpc::FromWire(States); }

namespace msgs_detail {

// Compares the relations and flags field by field; a new field of WireState has to be added here
// to count.
bool SameState(const rpc::WireState& a, const rpc::WireState& b) {
  return a.Auto == b.Auto && a.Multi == b.Multi && a.Require == b.Require && a.Add == b.Add &&
         a.Remove == b.Remove && a.After == b.After && a.Tags == b.Tags;
}

}  // namespace msgs_detail

// States are compared in order, so the same states listed differently make unequal messages. The
// four-iterator std::equal also handles lists of different length.
bool DbgMsgStruct::operator==(const DbgMsgStruct& other) const {
  return ID == other.ID && StatesIndex == other.StatesIndex &&
         std::equal(States.begin(), States.end(), other.States.begin(), other.States.end(),
                    [](const auto& a, const auto& b) {
                      return a.first == b.first && msgs_detail::SameState(a.second, b.second);
                    }) &&
         Groups == other.Groups && GroupsOrder == other.GroupsOrder && Parent == other.Parent &&
         Tags == other.Tags;
}

// A tag matches if it equals name, whatever value is, or if it reads "name:value" and value is not
// empty. Asking for "env" with "prod" accepts "env" and "env:prod", but not "env:production",
// whose 14 characters differ from the 3 + 1 + 4 expected. That size test comes first and keeps the
// later accesses within the tag.
bool DbgMsgStruct::HasTag(std::string_view name, std::string_view value) const {
  for (const std::string& tag : Tags) {
    if (tag == name) return true;
    if (!value.empty() && tag.size() == name.size() + 1 + value.size() &&
        tag.compare(0, name.size(), name) == 0 && tag[name.size()] == ':' &&
        tag.compare(name.size() + 1, value.size(), value) == 0) {
      return true;
    }
  }
  return false;
}

int DbgMsgTx::Index(const S& index, std::string_view state) {
  auto found = std::find(index.begin(), index.end(), state);
  return found == index.end() ? -1 : static_cast<int>(found - index.begin());
}

// An unknown name, or a position beyond Clocks, gives 0, so the result does not tell it apart from
// a state whose clock is 0.
uint64_t DbgMsgTx::Clock(const S& index, std::string_view state) const {
  int position = Index(index, state);
  if (position < 0 || static_cast<size_t>(position) >= Clocks.size()) return 0;
  return Clocks[static_cast<size_t>(position)];
}

// True when every listed state is active; an empty list is true. With index A, B, C and clocks 1,
// 2, 3, asking for A and C is true, while B with its even clock makes it false.
bool DbgMsgTx::Is(const S& index, const S& states) const {
  for (const std::string& state : states) {
    int position = Index(index, state);
    if (position < 0 || static_cast<size_t>(position) >= Clocks.size()) return false;
    if (Clocks[static_cast<size_t>(position)] % 2 == 0) return false;
  }
  return true;
}

bool DbgMsgTx::Is1(const S& index, std::string_view state) const {
  return Is(index, S{std::string(state)});
}

// The same rule as Is for callers that already have positions, saving the search by name.
bool DbgMsgTx::IsIdx(const std::vector<int>& states) const {
  for (int position : states) {
    if (position < 0 || static_cast<size_t>(position) >= Clocks.size()) return false;
    if (Clocks[static_cast<size_t>(position)] % 2 == 0) return false;
  }
  return true;
}

S DbgMsgTx::ActiveStates(const S& index) const {
  S active;
  // Stops at the shorter of the two lists, so names without a clock are left out.
  for (size_t i = 0; i < index.size() && i < Clocks.size(); ++i) {
    if (Clocks[i] % 2 == 1) active.push_back(index[i]);
  }
  return active;
}

uint64_t DbgMsgTx::TimeSum() const {
  uint64_t sum = 0;
  for (uint64_t tick : Clocks) sum += tick;
  return sum;
}

// Names in the message win over positions. A position outside the index becomes "unknown" instead
// of being dropped, so the result keeps one entry for each called state.
S DbgMsgTx::CalledStateNames(const S& index) const {
  if (!CalledStates.empty()) return S(CalledStates);
  S names;
  names.reserve(CalledStatesIdxs.size());
  for (int64_t position : CalledStatesIdxs) {
    if (position < 0 || static_cast<size_t>(position) >= index.size()) {
      names.push_back("unknown");
    } else {
      names.push_back(index[static_cast<size_t>(position)]);
    }
  }
  return names;
}

namespace msgs_detail {

std::string JoinSpaces(const S& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ' ';
    out += name;
  }
  return out;
}

}  // namespace msgs_detail

// Removing A and B gives "-A B"; a mutation of another type gets the plus sign.
std::string DbgMsgTx::MutString(const S& index) const {
  std::string out = Type == machine::MutationType::kRemove.value ? "-" : "+";
  return out + msgs_detail::JoinSpaces(CalledStateNames(index));
}

std::string DbgMsgTx::Url() const { return "mach://" + MachineID + "/" + ID; }

// Prints the URL, the time, an empty line, the mutation with its called states, then one line per
// step. Without a time its line stays empty, so the later lines keep their places.
std::string DbgMsgTx::TxString(const S& index) const {
  std::string out = Url() + "\n";
  // A message that never passed a receiver has no time; it prints none.
  if (Time) out += base::FormatRfc3339Nano(*Time);
  out += "\n\n";
  out += "[" + machine::MutationType{Type}.String() + "] ";
  out += msgs_detail::JoinSpaces(CalledStateNames(index)) + "\n";
  for (const DbgStep& step : Steps) out += "- " + step.ToStep().StringFromIndex(index) + "\n";
  return out;
}

// Forwards to the rpc package's registration; DbgClient calls it before it builds an endpoint.
void RegisterTypes() { rpc::RegisterTypes(); }

}  // namespace morvex::telemetry::dbg
