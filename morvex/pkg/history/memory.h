#pragma once
// The in-memory transition history: a tracer on one machine appends a
// record for every selected transition to a bounded list (MaxRecords, the
// oldest dropped first); queries run over a snapshot of the list.
//
//   auto on_err = [](const base::Error& err) { base::Println("history:", err); };
//   std::shared_ptr<Memory> hist =
//       TRY(NewMemory(ctx, std::nullopt, mach, {.TrackedStates = {"A", "B"}}, on_err));
//   mach->Add1("A");
//   Records latest = TRY(hist->FindLatest(ctx, false, 1, Query{.Activated = {"A"}}));
//
// The history is disposed with its machine (DisposeBind) or by Dispose;
// afterwards it holds nothing and its queries find nothing. Its tracer
// holds it (the machine keeps a history it records for alive, as long as
// the tracer is bound), and it holds the tracer only weakly, so detaching
// the tracer, or the machine's end, lets it go.
//
// Lock: mx_ guards the record list and the machine record; TransitionEnd,
// SchemaChange, MachineRecord and Dispose write, Match (while copying the
// list) and Export read. A plain mutex, not a read-write lock: every
// transition takes it exclusively, which costs a read-write lock more than
// a mutex, while readers hold it only to copy the list. Matchers run
// without it over the copy: records are never changed while anyone but
// the list holds them.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "morvex/pkg/history/memory_api.h"
#include "morvex/pkg/history/selection.h"
#include "morvex/pkg/history/tracer.h"
#include "morvex/pkg/machine/api.h"
#include "morvex/pkg/machine/time.h"
#include "morvex/pkg/machine/tracer.h"

namespace morvex::history {

// Receives errors raised outside any call (disposal with the machine).
using OnErr = std::function<void(const base::Error& err)>;

class Memory;
// The in-memory history's tracer: "history" and 4 hex digits.
using MemoryTracer = HistoryTracer<Memory, BackendHold::kStrong>;
inline constexpr std::string_view kMemoryTracerPrefix = "history";

// What a matcher sees: the machine's current time with its state names,
// and the records, oldest first.
using Matcher = std::function<Records(const machine::TimeIndex& now, const Records& records)>;

class Memory final : public BaseMemory, public std::enable_shared_from_this<Memory> {
  struct Passkey {};

 public:
  Memory(Passkey, base::Context ctx, std::weak_ptr<machine::Api> mach, BaseConfig cfg, OnErr on_err,
         std::vector<int> tracked_idxs);

  base::Error Dispose() override;
  // Records come back as held, with their transition parts whatever the
  // flag says: they are shared with the list, and leaving the parts out
  // would take copies.
  base::Result<Records> FindLatest(const base::Context& ctx, bool include_transitions, int limit,
                                   const Query& query) override;
  std::optional<history::MachineRecord> MachineRecord() const override;

  // Runs `matcher` over a snapshot; fails when `ctx` or the history's
  // context has ended by then.
  base::Result<Records> Match(const base::Context& ctx, const Matcher& matcher);
  // A copy of the record list, oldest first.
  Records Export() const;
  // The tracer bound to the machine, while it lives.
  std::shared_ptr<MemoryTracer> Tracer() const { return tracer_.lock(); }

 private:
  friend MemoryTracer;
  friend base::Result<std::shared_ptr<Memory>> NewMemory(
      base::Context ctx, std::optional<history::MachineRecord> record,
      const std::shared_ptr<machine::Api>& mach, BaseConfig cfg, OnErr on_err);

  void Init(machine::Api& machine);
  void SchemaChanged(machine::Api& machine);
  void Record(const machine::Transition& tx);
  // The record to fill for a new transition, in its slot of the ring:
  // appended until the ring is full, then the oldest one's, refilled unless
  // a reader still holds it. Called with mx_ held.
  MemoryRecord& NextSlot();
  // A new record, put in `slot`.
  static MemoryRecord& FreshSlot(std::shared_ptr<const MemoryRecord>& slot);

  const OnErr on_err_;
  const std::vector<int> tracked_idxs_;  // machine index of each tracked state
  std::optional<Selection> selection_;   // set once before the tracer is bound
  // Weak: the tracer holds the history.
  std::weak_ptr<MemoryTracer> tracer_;
  std::string tracer_id_;  // set once before the tracer is bound

  mutable std::mutex mx_;
  std::optional<history::MachineRecord> mach_rec_;  // guarded by mx_
  // Guarded by mx_: the newest MaxRecords records, grown to that many and
  // then overwritten in turn, the oldest at ring_head_. A dropped record
  // that nobody else holds is refilled for the next transition, so a full
  // history records without allocating.
  std::vector<std::shared_ptr<const MemoryRecord>> ring_;
  size_t ring_head_ = 0;
  uint64_t newest_sum_ = 0;  // guarded by mx_: MTimeSum of the newest record
};

// Builds the history and binds its tracer. `record`, when given, is a
// machine record restored from elsewhere. Fails when no configured state
// is in the machine's schema ("missing states: no states to track"). A
// binding error goes to `on_err`; the history is returned all the same.
base::Result<std::shared_ptr<Memory>> NewMemory(base::Context ctx,
                                                std::optional<history::MachineRecord> record,
                                                const std::shared_ptr<machine::Api>& mach,
                                                BaseConfig cfg, OnErr on_err);

}  // namespace morvex::history
