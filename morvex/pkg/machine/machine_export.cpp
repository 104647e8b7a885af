// Schema changes, export and import.
#include "base/format/format.h"
#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/machine_internal.h"
#include "morvex/pkg/machine/machine_tracers_internal.h"
#include "morvex/pkg/machine/shared_schemas_internal.h"

namespace morvex::machine {

// Installs a larger schema, with state_names giving the order of its states. The size checks and
// the parse come before the first write, so a refusal there leaves the machine as it was.
base::Error Machine::SetSchema(const machine::Schema& schema, const S& state_names) {
  if (has_transition_.load(std::memory_order_acquire)) {
    return base::Errorf("%w: cannot set schema during a transition", ErrSchema);
  }
  std::shared_ptr<const machine::Schema> old_schema;
  {
    // The state order changes under the active-states lock too (readers of
    // the order hold either lock). Queue before schema, as Export takes them.
    std::unique_lock active(active_mx_);
    std::shared_lock queue(queue_mx_);
    std::unique_lock lock(schema_mx_);
    old_schema = schema_;
    // The schema can only grow: with 5 states installed, a schema of 5 is refused and one of 6
    // passes.
    if (schema.size() <= schema_->size()) {
      return base::Errorf("%w: new schema too short (> %d states)", ErrSchema, schema_->size());
    }
    if (state_names.size() != schema.size()) {
      return base::Errorf("%w: new schema has to be the same length as state names", ErrSchema);
    }
    ParsedSchema parsed = schema.Parse();
    if (parsed.err) return parsed.err;
    std::shared_ptr<const machine::Schema> installed =
        internal::SharedSchemas::Share(std::move(parsed.schema));
    // A failed verification restores the previous schema: a schema whose
    // new states have no index would be unusable.
    schema_ = installed;
    // States already in the clock keep their ticks; new names start at 0, an even tick, which
    // means inactive.
    if (clock_made_) {
      for (const auto& [name, def] : *installed) clock_.try_emplace(name, 0);
    }
    base::Error err = VerifyStatesLocked(state_names);
    if (err) {
      schema_ = old_schema;
      ReindexLocked();
      return err;
    }
    subs_.SetClock(&clock_);
  }
  // The locks ended with the block above, so the resolver and the tracers can read the machine
  // from here. old_schema keeps the replaced schema alive for the tracers.
  resolver_->NewSchema(*SchemaSnapshot(), StateNames());
  ForTracers(TracerStop::kDisposing,
             [&](Tracer& tracer) { tracer.SchemaChange(*this, *old_schema); });
  return {};
}

// Holds all three locks together, so that names, ticks, queue tick and schema belong to the same
// moment. Fails until the states are verified, as the order of the ticks is that of the names.
base::Result<Exported> Machine::Export() const {
  std::shared_lock active(active_mx_);
  std::shared_lock queue(queue_mx_);
  std::shared_lock schema(schema_mx_);
  if (!states_verified_.load()) return base::Errorf("%w: call VerifyStates first", ErrSchema);
  Exported out;
  out.data.id = id_;
  out.data.state_names = *state_names_;
  out.data.time = machine::Time(ticks_);
  out.data.queue_tick = queue_tick_.load(std::memory_order_relaxed);
  out.data.machine_tick = machine_tick_.load(std::memory_order_relaxed);
  out.data.tags = *tags_.load();
  out.schema = schema_->Clone();
  LogAt(LogLevel::kOps, "[import] exported at %d ticks", out.data.time.Sum());
  return out;
}

// Restores ticks from a record with the same machine id and the same number of states. Values are
// matched by name, so the record may order the states differently.
base::Error Machine::Import(const Serialized& data) {
  uint64_t sum = 0;
  uint32_t machine_tick;
  {
    std::unique_lock active(active_mx_);
    std::shared_lock queue(queue_mx_);
    std::unique_lock schema(schema_mx_);
    if (data.id != id_) return base::Error::New("import ID mismatch");
    // Ticks the record lacks keep their values by name.
    EnsureClockLocked();
    // Fewer times than names are accepted, more are refused, which keeps state_names[i] below in
    // range.
    if (schema_->size() != data.state_names.size() || data.time.size() > data.state_names.size()) {
      return base::Errorf("%w: importing diff state len", ErrSchema);
    }
    active_states_.clear();
    for (size_t i = 0; i < data.time.size(); i++) {
      const std::string& name = data.state_names[i];
      if (!state_names_->Has(name)) {
        RelayTicks(*state_names_);
        ReindexLocked();
        return base::Errorf("%w: %s", ErrStateUnknown, name);
      }
      uint64_t tick = data.time[i];
      // An odd tick means active: times 3, 2, 1 make the first and third states active and give a
      // sum of 6.
      if (tick % 2 == 1) active_states_.push_back(name);
      clock_[name] = tick;
      sum += tick;
    }
    // The record's order becomes the machine's, so ticks and index are redone for it, after the
    // loop has filled clock_.
    state_names_ = internal::SharedSchemas::Share(data.state_names);
    RelayTicks(data.state_names);
    ReindexLocked();
    states_verified_.store(true);
    // A record taken at machine tick 4 brings the machine to 5.
    machine_tick = data.machine_tick + 1;
    machine_tick_.store(machine_tick, std::memory_order_release);
    StoreTags(data.tags);
  }
  LogAt(LogLevel::kChanges, "[import] imported %d times, now at %d ticks", machine_tick, sum);
  // Runs after the block above has released its locks, because a transition takes active_mx_
  // itself.
  if (!IsDisposing() && NamesSnapshot()->Has("MachineRestored")) (void)Add1("MachineRestored");
  return {};
}

}  // namespace morvex::machine
