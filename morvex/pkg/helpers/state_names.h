#pragma once
// Small helpers over state names: random ids, the state of a handler name,
// names from indexes, and what a transition added, removed and touched.
//
//   HandlerToState("ReadyEnter");                          // "Ready"
//   IndexesToStates(S{"A", "B", "C"}, {1, -1});             // [B unknown1]
//   auto [added, removed, touched] = GetTransitionStates(*tx, mach->StateNames());
#include <string>
#include <string_view>
#include <vector>

#include "morvex/pkg/machine/state_list.h"

namespace morvex::machine {
class Transition;
}  // namespace morvex::machine

namespace morvex::helpers {

// Hex digits of RandId(0).
inline constexpr int kRandIdDefaultLength = 16;

// (length + 1) / 2 bytes of the secure random source as lower-case hex
// (length + 1 digits for an odd length); 0 means kRandIdDefaultLength;
// "error" when the random source fails.
std::string RandId(int length = 0);

// The name less a trailing "State", then "Enter", then "End", then "Exit",
// each removed at most once.
std::string HandlerToState(std::string_view handler);

// The name at each index; "unknown" and the position in the list (not the
// index) for an index outside `names`.
machine::S IndexesToStates(const machine::S& names, const std::vector<int>& indexes);

struct TransitionStates {
  machine::S added;    // activated, or entered again while active (Multi)
  machine::S removed;  // deactivated
  machine::S touched;  // named by the transition's steps, each once
};

// Compares the transition's ticks before and after over `names` (the
// machine's state order); ticks past a vector's end read as 0.
TransitionStates GetTransitionStates(const machine::Transition& tx, const machine::S& names);

}  // namespace morvex::helpers
