// The built-in relations resolver: the relation algorithms of relations.h fed
// from a machine and the transition under way.
#include "morvex/pkg/machine/resolver.h"

#include "base/format/format.h"
#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/machine_internal.h"
#include "morvex/pkg/machine/relations.h"

namespace morvex::machine {
namespace {

bool Names(const std::optional<S>& list, const std::string& state) {
  return list && list->Has(state);
}

}  // namespace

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

void DefaultRelationsResolver::NewSchema(const Schema& schema, const S& state_names) {
  if (machine_ == nullptr) return;
  auto facts = std::make_shared<SchemaFacts>();
  facts->schema = machine_->SchemaSnapshot();
  for (const auto& [name, def] : *facts->schema) {
    facts->defs.emplace(name, &def);
    facts->has_auto = facts->has_auto || def.auto_;
  }
  {
    std::lock_guard lock(topology_mu_);
    facts_ = std::move(facts);
  }
  base::Result<S> topology = RequireTopology(schema, state_names);
  if (!topology.ok()) {
    machine_->LogAt(LogLevel::kChanges, "[resolver] %s: %s for %s", ErrRelation, topology.error(),
                    machine_->Id());
    return;  // the previous order stays
  }
  std::lock_guard lock(topology_mu_);
  topology_ = std::make_shared<const S>(std::move(*topology));
}

namespace {

// The trace of `tx`: steps while its step logging is on, lines through the
// machine's log.
RelationsTrace TraceOf(Machine* machine, Transition* tx, bool steps, bool add_steps) {
  RelationsTrace trace;
  trace.steps = steps;
  trace.add_steps = add_steps;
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
    machine->SemLogger().Log(LogLevel{level}, "%s", MakeLogValues(text));
  };
  return trace;
}

}  // namespace

S DefaultRelationsResolver::TargetStates(const std::shared_ptr<Transition>& tx,
                                         const S& states_to_set, const S& index) {
  transition_ = tx;
  if (index_ != index) index_ = index;
  S parsed = machine_->MustParseStates(states_to_set);
  std::shared_ptr<const Schema> schema = tx->cache_schema.load();
  if (schema == nullptr) schema = machine_->SchemaSnapshot();
  RelationsInput in;
  in.schema = schema.get();
  in.index = &index_;
  in.type = static_cast<int>(tx->mutation->type.value);
  in.called.assign(tx->mutation->called.begin(), tx->mutation->called.end());
  in.is_auto = tx->mutation->is_auto;
  in.states_before = tx->StatesBefore();
  in.rejected = tx->rejected;
  bool steps = machine_->IsLogSteps(*tx);
  RelationsTrace trace = TraceOf(machine_, tx.get(), steps, machine_->SemLogger().IsSteps());
  std::shared_ptr<const S> topology;
  std::shared_ptr<const SchemaFacts> facts;
  {
    std::lock_guard lock(topology_mu_);
    topology = topology_;
    facts = facts_;
  }
  Relations relations(topology.get(), &trace);
  if (facts != nullptr && facts->schema == schema) relations.SetDefs(&facts->defs);
  return relations.TargetStates(in, parsed);
}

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
  if (schema == nullptr) schema = machine_->SchemaSnapshot();
  Relations relations(topology.get(), &trace);
  relations.SortStates(*schema, states);
}

std::pair<std::shared_ptr<Mutation>, S> DefaultRelationsResolver::NewAutoMutation() {
  {
    std::lock_guard lock(topology_mu_);
    if (facts_ != nullptr && !facts_->has_auto) return {nullptr, S{}};
  }
  std::shared_ptr<const Schema> schema = machine_->SchemaSnapshot();
  std::shared_ptr<const S> names = machine_->NamesSnapshot();
  S active = machine_->ActiveStates();
  S proposed =
      AutoStates(*schema, active, *names, [this](const std::string& state, const std::string& by) {
        machine_->LogAt(LogLevel::kEverything, "[auto:rel:remove] %s by %s", state, by);
      });
  if (proposed.empty()) return {nullptr, S{}};
  auto mutation = std::make_shared<Mutation>(MutationType::kAdd, StatesToIndex(*names, proposed));
  mutation->is_auto = true;
  mutation->cache_called.store(std::make_shared<const S>(proposed));
  return {mutation, proposed};
}

}  // namespace morvex::machine
