#pragma once
// `RelationsResolver`: a machine's pluggable relation logic, and
// `DefaultRelationsResolver`, the built-in one, which feeds the relation
// algorithms of relations.h from its machine and the transition under way.
//
//   std::shared_ptr<Machine> mach = Machine::New(ctx, schema);
//   base::Result<std::vector<Relation>> rels = mach->Resolver()->RelationsOf("A");
//
// A resolver belongs to one machine. TargetStates, SortStates and
// NewAutoMutation run on the machine's drainer thread, one transition at a
// time; the queries and NewSchema may run on any thread.
#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/errors/result.h"
#include "morvex/pkg/machine/fwd.h"
#include "morvex/pkg/machine/mutation.h"
#include "morvex/pkg/machine/schema.h"
#include "morvex/pkg/machine/state_list.h"

namespace morvex::machine {

namespace internal {
class StateIndex;
}  // namespace internal

class RelationsResolver {
 public:
  virtual ~RelationsResolver() = default;

  // The states that have a relation to `state`, once per kind of relation.
  virtual base::Result<S> InboundRelationsOf(const std::string& state) = 0;
  // An add mutation of the auto states to activate now and those states, or
  // none and an empty list.
  virtual std::pair<std::shared_ptr<Mutation>, S> NewAutoMutation() = 0;
  // The machine installed a new schema with these state names.
  virtual void NewSchema(const Schema& schema, const S& state_names) = 0;
  virtual base::Result<std::vector<Relation>> RelationsBetween(const std::string& from,
                                                               const std::string& to) = 0;
  virtual base::Result<std::vector<Relation>> RelationsOf(const std::string& state) = 0;
  // Orders `states` in place.
  virtual void SortStates(S& states) = 0;
  // The ordered target states of `tx` for the states to set.
  virtual S TargetStates(const std::shared_ptr<Transition>& tx, const S& states_to_set,
                         const S& index) = 0;
};

class DefaultRelationsResolver final : public RelationsResolver {
 public:
  // `machine` is not owned; it owns this resolver.
  explicit DefaultRelationsResolver(Machine* machine) : machine_(machine) {}

  base::Result<S> InboundRelationsOf(const std::string& state) override;
  std::pair<std::shared_ptr<Mutation>, S> NewAutoMutation() override;
  void NewSchema(const Schema& schema, const S& state_names) override;
  base::Result<std::vector<Relation>> RelationsBetween(const std::string& from,
                                                       const std::string& to) override;
  base::Result<std::vector<Relation>> RelationsOf(const std::string& state) override;
  void SortStates(S& states) override;
  S TargetStates(const std::shared_ptr<Transition>& tx, const S& states_to_set,
                 const S& index) override;
  // TargetStates for the machine's own transitions, on positions of the
  // transition's `index` (the states to set in, the target out), with a
  // memo of recent results, used while `quiet`: the machine records no
  // steps for it and logs below the ops level, so nothing would be traced.
  void TargetPositions(const std::shared_ptr<Transition>& tx, const internal::StateIndex& index,
                       const std::vector<int>& states_to_set, bool quiet, std::vector<int>& target);
  // False when NewAutoMutation would propose nothing whatever the active
  // states (the schema has no auto states).
  bool MayAutoMutate() const { return has_auto_.load(std::memory_order_acquire); }
  // Bumped with every new Require order: a result kept under one version
  // holds while it is unchanged.
  uint64_t TopologyVersion() const { return topology_version_.load(std::memory_order_acquire); }
  // What TargetPositions records of the transition under way, for a caller
  // that answers it from a result of its own.
  void NoteTransition(const std::shared_ptr<Transition>& tx) {
    if (transition_ != tx) transition_ = tx;
  }
  // Whether the last transition it resolved is `tx` (the machine's reuse of
  // its records counts this reference as its own); drainer thread only.
  bool Keeps(const Transition* tx) const { return transition_.get() == tx; }

 private:
  // One resolved transition: with tracing and the resolver's log lines off,
  // the target states are a pure function of these inputs, so a repeat
  // (a machine toggling between a few states) skips the relation walk.
  // Lists are positions of `index`.
  struct Memo {
    std::shared_ptr<const internal::StateIndex> index;  // compared by identity; kept alive
    uint64_t topology_version = 0;
    int64_t type = 0;
    bool is_auto = false;
    std::vector<int> called;
    std::vector<int> states_before;
    S rejected;
    std::vector<int> states_to_set;
    std::vector<int> target;
  };
  // Memo entries per resolver, replaced round-robin: enough for a cycle of
  // a few dozen distinct transitions (an agent's prompt makes about thirty,
  // so a smaller memo would forget each before it came again). An entry is
  // a few lists of positions.
  static constexpr size_t kMaxMemos = 64;
  // One empty order shared by every resolver before its first schema.
  static std::shared_ptr<const S> EmptyTopology();

  Machine* const machine_;
  // The Require order; replaced whole by NewSchema (any thread), read by the
  // drainer.
  std::mutex topology_mu_;  // leaf; never held across a call out
  std::shared_ptr<const S> topology_ = EmptyTopology();
  // Bumped with every new topology (under topology_mu_); lets a memo hit
  // skip the lock.
  std::atomic<uint64_t> topology_version_{0};
  // Whether the schema has auto states (written by NewSchema).
  std::atomic<bool> has_auto_{true};
  // Working state of the transition under way (drainer thread only).
  std::shared_ptr<Transition> transition_;
  std::vector<Memo> memos_;  // replaced round-robin once full
  size_t next_memo_ = 0;
};

// The relation queries on a plain schema; unknown states are the caller's
// to refuse.
std::vector<Relation> RelationsOfState(const Schema& schema, const std::string& state);
std::vector<Relation> RelationsBetweenStates(const Schema& schema, const std::string& from,
                                             const std::string& to);
S InboundRelationsOfState(const Schema& schema, const std::string& state);

}  // namespace morvex::machine
