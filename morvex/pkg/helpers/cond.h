#pragma once
// `Cond`: a condition over one machine's states and clock, every part
// optional; an empty condition holds on any machine.
//
//   Cond ready{.is = S{"Ready"}, .not_ = S{"Exception"}, .any_match = S{"^Conn"}};
//   if (ready.Check(mach.get())) { ... }
//
// Parts are tested one by one through the machine's locked reads, so a
// condition of several parts is not evaluated atomically.
#include <optional>
#include <string>
#include <vector>

#include "morvex/pkg/machine/api.h"

namespace morvex::helpers {

struct Cond {
  machine::S is;                               // all active
  std::vector<machine::S> any;                 // some list has all its states active
  machine::S any1;                             // at least one active
  machine::S not_;                             // none active
  machine::S is_match;                         // every expression matches some active state
  machine::S any_match;                        // some expression matches some active state
  machine::S not_match;                        // no expression matches any active state
  std::optional<machine::Clock> clock;         // every state has at least that tick
  std::vector<machine::ClockQuery> query;      // all true
  std::vector<machine::ClockQuery> any_query;  // one true
  std::vector<machine::ClockQuery> not_query;  // none true

  // False for an absent machine. Expressions use RE2 syntax and match
  // anywhere in a name; one that does not compile matches nothing. Empty
  // predicates are skipped.
  bool Check(machine::Api* mach) const;
  bool IsEmpty() const;
  std::string String() const;
};

}  // namespace morvex::helpers
