#pragma once
// The relation logic of a machine's schema, on plain inputs: from the states
// a mutation sets it computes the target states (Add relations activate
// more states, Require drops states whose requirements would be missing,
// Remove blocks states, After and the Require order sort the list), proposes
// the auto states to activate after a transition, and answers questions
// about relations. `DefaultRelationsResolver` (resolver.h) feeds it from a
// machine and its transition.
//
//   RelationsInput in{.schema = &schema, .index = &names, .type = kRelAdd,
//                     .called = {0}, .states_before = {}};
//   Relations relations(&topology, &trace);
//   S target = relations.TargetStates(in, S{"A"});
//
// Not thread-safe: one transition at a time.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/errors/result.h"
#include "morvex/pkg/machine/schema.h"
#include "morvex/pkg/machine/state_list.h"

namespace morvex::machine {

namespace internal {
class StateIndex;
}  // namespace internal

// Mutation kinds as the resolver sees them (same numbers as MutationType).
inline constexpr int kRelAdd = 0;
inline constexpr int kRelRemove = 1;
inline constexpr int kRelSet = 2;

// Step kinds and relation numbers, as the step records number them.
inline constexpr int kStepRel = 1;
inline constexpr int kStepActivate = 4;
inline constexpr int kStepDeactivate = 8;
inline constexpr int kStepDeactivatePassive = 16;
inline constexpr int kStepCancel = 64;
inline constexpr int kRelationAfter = 0;
inline constexpr int kRelationAdd = 1;
inline constexpr int kRelationRequire = 2;
inline constexpr int kRelationRemove = 3;

// What the resolver reports while it works. Steps are asked for only when
// `steps` (and, for parseAdd, `add_steps`) is on.
struct RelationsTrace {
  bool steps = false;      // record rel, activate, cancel... steps
  bool add_steps = false;  // record the steps of Add expansion
  std::function<void(int type, int relation, const std::string& from, const std::string& to)> step;
  // A log line at a level (2 changes ... 5 everything); `enabled` is asked first.
  std::function<bool(int level)> enabled;
  std::function<void(int level, std::string text)> log;
};

struct RelationsInput {
  const Schema* schema = nullptr;
  const S* index = nullptr;  // the machine's state names in index order
  int type = kRelAdd;
  std::vector<int64_t> called;  // called state indexes
  bool is_auto = false;
  S states_before;  // active when the transition started
  S rejected;       // rejected by partial acceptance
};

class Relations {
 public:
  Relations(const S* topology, RelationsTrace* trace) : topology_(topology), trace_(trace) {}

  // The ordered target states for `states` (already parsed, repeats removed).
  S TargetStates(const RelationsInput& input, const S& states);
  // Orders `states` in place by the Require topology and the After relations.
  void SortStates(const Schema& schema, S& states);
  // The engine's index of the schema's definitions, used instead of the
  // schema's own lookups when given; it must index the schema passed in.
  void SetDefs(const internal::StateIndex* defs) { defs_ = defs; }

 private:
  const State& Def(const std::string& state) const;
  bool CalledIndex(const std::string& state) const;
  S ParseAdd(const S& states);
  S ParseRequire(const S& states);
  S MissingRequires(const std::string& state, const S& list);
  void Step(int type, int relation, const std::string& from, const std::string& to);
  void Log(int level, std::string text);

  const S* topology_;
  RelationsTrace* trace_;
  const RelationsInput* in_ = nullptr;
  const Schema* schema_ = nullptr;
  const internal::StateIndex* defs_ = nullptr;
  S rejected_;
};

// The Require order of a schema: every state that requires or is required,
// after the states it requires. A cycle is an error naming a state on it.
base::Result<S> RequireTopology(const Schema& schema, const S& names);

// Auto states to propose after a transition: inactive auto states that no
// active state removes. `removed_by` reports (auto state, remover) pairs.
S AutoStates(const Schema& schema, const S& active, const S& names,
             const std::function<void(const std::string&, const std::string&)>& removed_by);

}  // namespace morvex::machine
