// The built-in relations resolver: the relation algorithms of relations.h fed
// from a machine and the transition under way.
#include "morvex/pkg/machine/resolver.h"

#include "base/format/format.h"
#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/machine_internal.h"
#include "morvex/pkg/machine/relations.h"
#include "morvex/pkg/machine/shared_schemas_internal.h"
#include "morvex/pkg/machine/state_index_internal.h"

namespace morvex::machine {
namespace {

bool Names(const std::optional<S>& list, const std::string& state) {
  return list && list->Has(state);
}

}  // namespace

// A relation counts as soon as its list is set, even if that list is empty.
std::vector<Relation> RelationsOfState(const Schema& schema, const std::string& state) {
  State def = schema.Get(state);
  std::vector<Relation> out;
  if (def.add) out.push_back(Relation::kAdd);
  if (def.require) out.push_back(Relation::kRequire);
  if (def.remove) out.push_back(Relation::kRemove);
  if (def.after) out.push_back(Relation::kAfter);
  return out;
}

std::vector<Relation> RelationsBetweenStates(const Schema& schema, const std::string& from,
                                             const std::string& to) {
  State def = schema.Get(from);
  std::vector<Relation> out;
  if (Names(def.add, to)) out.push_back(Relation::kAdd);
  if (Names(def.require, to)) out.push_back(Relation::kRequire);
  if (Names(def.remove, to)) out.push_back(Relation::kRemove);
  if (Names(def.after, to)) out.push_back(Relation::kAfter);
  return out;
}

// Gives one entry per naming list, so a state that names `state` under both Add and After appears
// twice. The state's own relations are left out.
S InboundRelationsOfState(const Schema& schema, const std::string& state) {
  S out;
  for (const auto& [name, def] : schema) {
    if (name == state) continue;
    for (const std::optional<S>* list : {&def.add, &def.require, &def.remove, &def.after}) {
      if (Names(*list, state)) out.push_back(name);
    }
  }
  return out;
}

base::Result<std::vector<Relation>> DefaultRelationsResolver::RelationsOf(
    const std::string& state) {
  if (!machine_->Has1(state)) return base::Errorf("%w: %s", ErrStateUnknown, state);
  return RelationsOfState(*machine_->SchemaSnapshot(), state);
}

base::Result<std::vector<Relation>> DefaultRelationsResolver::RelationsBetween(
    const std::string& from, const std::string& to) {
  if (!machine_->Has1(from)) return base::Errorf("%w: %s", ErrStateUnknown, from);
  if (!machine_->Has1(to)) return base::Errorf("%w: %s", ErrStateUnknown, to);
  return RelationsBetweenStates(*machine_->SchemaSnapshot(), from, to);
}

base::Result<S> DefaultRelationsResolver::InboundRelationsOf(const std::string& state) {
  if (!machine_->Has1(state)) return base::Errorf("%w: %s", ErrStateUnknown, state);
  return InboundRelationsOfState(*machine_->SchemaSnapshot(), state);
}

std::shared_ptr<const S> DefaultRelationsResolver::EmptyTopology() {
  static const std::shared_ptr<const S>* empty =
      new std::shared_ptr<const S>(std::make_shared<const S>());  // never destroyed
  return *empty;
}

// The auto flag comes from the machine's current snapshot, not from `schema`, and is stored before
// the Require order is built, so it is updated even when a cycle makes that order fail.
void DefaultRelationsResolver::NewSchema(const Schema& schema, const S& state_names) {
  if (machine_ == nullptr) return;
  bool has_auto = false;
  for (const auto& [name, def] : *machine_->SchemaSnapshot()) has_auto = has_auto || def.auto_;
  has_auto_.store(has_auto);
  base::Result<S> topology = RequireTopology(schema, state_names);
  if (!topology.ok()) {
    machine_->LogAt(LogLevel::kChanges, "[resolver] %s: %s for %s", ErrRelation, topology.error(),
                    machine_->Id());
    return;  // the previous order stays
  }
  std::lock_guard lock(topology_mu_);
  // Machines of one schema share one order.
  topology_ = internal::SharedSchemas::Share(std::move(*topology));
  // Raised inside the lock after the swap, so whoever reads the new version and then takes the
  // lock gets the new topology. The reverse mix, old version with new topology, only yields a memo
  // that never matches again.
  topology_version_.fetch_add(1, std::memory_order_acq_rel);
}

namespace {

// The trace of `tx`: steps while its step logging is on, lines through the
// machine's log.
RelationsTrace TraceOf(Machine* machine, Transition* tx, bool steps, bool add_steps) {
  // The callbacks hold `machine` and `tx` as plain pointers, so the trace must not outlive either;
  // its users here keep it within one call.
  RelationsTrace trace;
  trace.steps = steps;
  trace.add_steps = add_steps;
  // Otherwise `step` stays empty, and `Relations::Step` skips an empty callback.
  if (tx != nullptr && (steps || add_steps)) {
    trace.step = [tx](int type, int relation, const std::string& from, const std::string& to) {
      auto step = std::make_shared<Step>();
      step->type = StepType{static_cast<int8_t>(type)};
      step->rel_type = Relation{static_cast<int8_t>(relation)};
      step->from_state = from;
      step->to_state = to;
      tx->steps.push_back(std::move(step));
    };
  }
  trace.enabled = [machine](int level) { return machine->SemLogger().Level().value >= level; };
  trace.log = [machine](int level, std::string text) {
    // The text is passed as an argument and not as the format, so a percent sign in a state name
    // is printed as it is.
    machine->SemLogger().Log(LogLevel{level}, "%s", MakeLogValues(text));
  };
  return trace;
}

}  // namespace

// Gathers the inputs of one resolution and runs `Relations` on them. The transition is remembered
// because `SortStates`, which is given none, later takes its schema and step logging from it.
S DefaultRelationsResolver::TargetStates(const std::shared_ptr<Transition>& tx,
                                         const S& states_to_set, const S& index) {
  transition_ = tx;
  std::shared_ptr<const internal::StateIndex> live = tx->live.load() ? tx->live_index : nullptr;
  // The transition's cached schema comes first, then that of its live index, then the machine's
  // current one. This shared pointer keeps the schema alive for the raw pointer placed in `in`.
  std::shared_ptr<const Schema> schema = tx->cache_schema.load();
  if (schema == nullptr && live != nullptr) schema = live->SchemaPtr();
  if (schema == nullptr) schema = machine_->SchemaSnapshot();
  const Mutation& mutation = *tx->mutation;
  bool steps = machine_->IsLogSteps(*tx);
  bool add_steps = machine_->SemLogger().IsSteps();
  std::shared_ptr<const S> topology;
  {
    // Only the pointer is copied under the lock. `NewSchema` may install another order meanwhile,
    // and this resolution goes on with the one it took.
    std::lock_guard lock(topology_mu_);
    topology = topology_;
  }

  S parsed = machine_->MustParseStates(states_to_set);
  RelationsInput in;
  in.schema = schema.get();
  in.index = &index;
  in.type = static_cast<int>(mutation.type.value);
  in.called.assign(mutation.called.begin(), mutation.called.end());
  in.is_auto = mutation.is_auto;
  in.states_before = tx->StatesBefore();
  in.rejected = tx->rejected;
  RelationsTrace trace = TraceOf(machine_, tx.get(), steps, add_steps);
  Relations relations(topology.get(), &trace);
  // The index may answer lookups only if it belongs to this very schema object; otherwise
  // definitions of one schema would be mixed with those of another.
  if (live != nullptr && live->SchemaPtr() == schema) relations.SetDefs(live.get());
  return relations.TargetStates(in, parsed);
}

namespace {

// Order matters: [1, 2] and [2, 1] differ, because the order of the states to set can decide which
// of two wins when they remove each other.
bool SamePositions(const std::vector<int>& a, const std::vector<int>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

// Does the work of `TargetStates` on index positions and remembers results, so that a repeated
// transition costs comparisons instead of a full resolution. The old content of `target` is
// overwritten.
void DefaultRelationsResolver::TargetPositions(const std::shared_ptr<Transition>& tx,
                                               const internal::StateIndex& index,
                                               const std::vector<int>& states_to_set, bool quiet,
                                               std::vector<int>& target) {
  // The machine reuses its transition records, so this is often the one
  // already held.
  if (transition_ != tx) transition_ = tx;
  const Mutation& mutation = *tx->mutation;
  // The version is read before the topology it stands for: a memo stored
  // under it never claims a newer topology than it was made with.
  uint64_t topology_version = topology_version_.load(std::memory_order_acquire);
  // A repeat of a resolved transition, while nothing would be traced or
  // logged (the resolver logs from the ops level up) and the states still
  // parse (they did before; a disposing machine parses nothing).
  bool pure = quiet && !machine_->IsDisposing();
  if (pure) {
    for (const Memo& memo : memos_) {
      // Everything the result depends on has to match. Comparing the index by address is enough
      // because a memo shares ownership of its index, so the address cannot be reused while the
      // memo exists.
      if (memo.type == mutation.type.value && memo.index.get() == &index &&
          memo.topology_version == topology_version && memo.is_auto == mutation.is_auto &&
          SamePositions(memo.called, mutation.called) &&
          SamePositions(memo.states_to_set, states_to_set) &&
          SamePositions(memo.states_before, tx->before_positions) &&
          memo.rejected == tx->rejected) {
        internal::CopyPositions(target, memo.target);
        return;
      }
    }
  }

  S names = TargetStates(tx, IndexToStates(index.Names(), states_to_set), index.Names());
  target.clear();
  for (const std::string& state : names) target.push_back(index.Find(state));
  // `index` is a bare reference while a memo needs shared ownership, so a result is stored only
  // when the transition holds that same index.
  if (!pure || tx->live_index.get() != &index) return;
  Memo memo{.index = tx->live_index,
            .topology_version = topology_version,
            .type = mutation.type.value,
            .is_auto = mutation.is_auto,
            .called = mutation.called,
            .states_before = tx->before_positions,
            .rejected = tx->rejected,
            .states_to_set = states_to_set,
            .target = target};
  if (memos_.size() < kMaxMemos) {
    memos_.push_back(std::move(memo));
  } else {
    // Once full, the slots are overwritten in turn, wrapping round to the first after the last.
    memos_[next_memo_] = std::move(memo);
    next_memo_ = (next_memo_ + 1) % kMaxMemos;
  }
}

// Works with the transition resolved last. Before there is one, step logging is off and the
// machine's current schema applies.
void DefaultRelationsResolver::SortStates(S& states) {
  std::shared_ptr<Transition> tx = transition_;
  bool steps = tx != nullptr && machine_->IsLogSteps(*tx);
  RelationsTrace trace = TraceOf(machine_, tx.get(), steps, false);
  std::shared_ptr<const S> topology;
  {
    std::lock_guard lock(topology_mu_);
    topology = topology_;
  }
  std::shared_ptr<const Schema> schema = tx != nullptr ? tx->cache_schema.load() : nullptr;
  if (schema == nullptr && tx != nullptr && tx->live.load()) schema = tx->live_index->SchemaPtr();
  if (schema == nullptr) schema = machine_->SchemaSnapshot();
  Relations relations(topology.get(), &trace);
  relations.SortStates(*schema, states);
}

// Proposes a single add mutation for the eligible auto states, or a null mutation with an empty
// list, which the caller has to check for. The flag set by `NewSchema` spares machines without
// auto states the snapshots and the scan.
std::pair<std::shared_ptr<Mutation>, S> DefaultRelationsResolver::NewAutoMutation() {
  if (!has_auto_.load()) return {nullptr, S{}};
  std::shared_ptr<const Schema> schema = machine_->SchemaSnapshot();
  std::shared_ptr<const S> names = machine_->NamesSnapshot();
  S active = machine_->ActiveStates();
  S proposed =
      AutoStates(*schema, active, *names, [this](const std::string& state, const std::string& by) {
        machine_->LogAt(LogLevel::kEverything, "[auto:rel:remove] %s by %s", state, by);
      });
  if (proposed.empty()) return {nullptr, S{}};
  auto mutation = std::make_shared<Mutation>(MutationType::kAdd, StatesToIndex(*names, proposed));
  // `TargetStates` copies this flag into its input, where it moves the log line about unmet
  // requirements from level 3 to level 4.
  mutation->is_auto = true;
  mutation->cache_called.store(std::make_shared<const S>(proposed));
  return {mutation, proposed};
}

}  // namespace morvex::machine
