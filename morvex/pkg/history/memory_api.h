#pragma once
// `MemoryApi`: how every caller holds a transition history, whatever its
// backend; `BaseMemory`: the operations both backends share, built on the
// backend's FindLatest.
//
//   std::shared_ptr<MemoryApi> hist = TRY(NewMemory(ctx, std::nullopt, mach, cfg, on_err));
//   if (hist->ActiveBetween(ctx, "Ready", start, end)) { ... }
//   std::string last = hist->LatestActivated(ctx, {"Ready", "Busy"});
//   Records newest = TRY(hist->FindLatest(ctx, false, 10, Query{.Active = {"Ready"}}));
//
// Queries name tracked states only (ValidateQuery). The operations of the
// base hold no lock of their own: backends lock inside FindLatest.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/any/any.h"
#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "morvex/pkg/history/records.h"
#include "morvex/pkg/machine/fwd.h"

namespace morvex::history {

class MemoryApi {
 public:
  virtual ~MemoryApi() = default;

  // Whether a record between `start` and `end` (both given, else time does
  // not filter) had the state activated, active, deactivated or inactive.
  // Any failure reads as false.
  virtual bool ActivatedBetween(const base::Context& ctx, std::string_view state, WallTime start,
                                WallTime end) = 0;
  virtual bool ActiveBetween(const base::Context& ctx, std::string_view state, WallTime start,
                             WallTime end) = 0;
  // A copy of the normalised configuration.
  virtual BaseConfig Config() const = 0;
  // The history's context; when it ends, queries fail.
  virtual base::Context Context() const = 0;
  virtual bool DeactivatedBetween(const base::Context& ctx, std::string_view state, WallTime start,
                                  WallTime end) = 0;
  virtual base::Error Dispose() = 0;
  // The newest matching records first, at most `limit` when above 0.
  virtual base::Result<Records> FindLatest(const base::Context& ctx, bool include_transitions,
                                           int limit, const Query& query) = 0;
  virtual bool InactiveBetween(const base::Context& ctx, std::string_view state, WallTime start,
                               WallTime end) = 0;
  // The tracked index of each state, -1 for an untracked one.
  virtual std::vector<int> Index(const machine::S& states) const = 0;
  virtual int Index1(std::string_view state) const = 0;
  // True when every state is tracked; true for an empty list.
  virtual bool IsTracked(const machine::S& states) const = 0;
  virtual bool IsTracked1(std::string_view state) const = 0;
  // Of the tracked states given, the one activated (deactivated) last; on
  // a tie the earlier one; empty when none was.
  virtual std::string LatestActivated(const base::Context& ctx, const machine::S& states) = 0;
  virtual std::string LatestDeactivated(const base::Context& ctx, const machine::S& states) = 0;
  // The observed machine; null once it is gone.
  virtual std::shared_ptr<machine::Api> Machine() const = 0;
  // A copy of the machine record; none when the backend cannot read it.
  virtual std::optional<history::MachineRecord> MachineRecord() const = 0;
  // Makes everything recorded so far durable and queryable.
  virtual base::Error Sync(const base::Context& ctx) = 0;
  // The record a value holds (a shared pointer to one, or the record
  // itself); ErrIncompatibleType for anything else.
  virtual base::Result<history::MachineRecord> ToMachineRecord(const base::Any& value) const = 0;
  virtual base::Result<TimeRecord> ToTimeRecord(const base::Any& value) const = 0;
  virtual base::Result<TransitionRecord> ToTransitionRecord(const base::Any& value) const = 0;
};

// Whether every state named by the query is tracked, and each MTimeStates
// list matches its MTime in length; the error names the first fault.
base::Error ValidateQuery(const machine::S& tracked, const Query& query);

// The state lists of a query as tracked indexes (-1 for untracked states).
struct QueryIndexes {
  std::vector<int> active;
  std::vector<int> activated;
  std::vector<int> inactive;
  std::vector<int> deactivated;
};
QueryIndexes ResolveQuery(const machine::S& tracked, const Query& query);

// Whether the state lists hold for `record`, given the record taken just
// before it (null for the oldest one); false without a record.
bool MatchStates(const TimeRecord* record, const TimeRecord* previous, const QueryIndexes& query);

// The tracked index of `state`, or -1.
int TrackedIndex(const machine::S& tracked, std::string_view state);

class BaseMemory : public MemoryApi {
 public:
  // `cfg` is normalised by the backend and fixed from here on.
  BaseMemory(base::Context ctx, std::weak_ptr<machine::Api> mach, BaseConfig cfg);

  bool ActivatedBetween(const base::Context& ctx, std::string_view state, WallTime start,
                        WallTime end) override;
  bool ActiveBetween(const base::Context& ctx, std::string_view state, WallTime start,
                     WallTime end) override;
  BaseConfig Config() const override { return cfg_; }
  base::Context Context() const override { return ctx_; }
  bool DeactivatedBetween(const base::Context& ctx, std::string_view state, WallTime start,
                          WallTime end) override;
  bool InactiveBetween(const base::Context& ctx, std::string_view state, WallTime start,
                       WallTime end) override;
  std::vector<int> Index(const machine::S& states) const override;
  int Index1(std::string_view state) const override;
  bool IsTracked(const machine::S& states) const override;
  bool IsTracked1(std::string_view state) const override;
  std::string LatestActivated(const base::Context& ctx, const machine::S& states) override;
  std::string LatestDeactivated(const base::Context& ctx, const machine::S& states) override;
  std::shared_ptr<machine::Api> Machine() const override { return mach_.lock(); }
  // Only the context's error: nothing is pending in the base.
  base::Error Sync(const base::Context& ctx) override;
  base::Result<history::MachineRecord> ToMachineRecord(const base::Any& value) const override;
  base::Result<TimeRecord> ToTimeRecord(const base::Any& value) const override;
  base::Result<TransitionRecord> ToTransitionRecord(const base::Any& value) const override;
  base::Result<MemoryRecord> ToMemoryRecord(const base::Any& value) const;

  // ValidateQuery over the tracked states.
  base::Error ValidateQuery(const Query& query) const;
  // MatchStates over the tracked states.
  bool MatchStates(const TimeRecord* record, const TimeRecord* previous, const Query& query) const;
  QueryIndexes ResolveQuery(const Query& query) const;

 protected:
  // The configuration as normalised; read without a lock.
  const BaseConfig& Cfg() const { return cfg_; }

 private:
  bool Between(const base::Context& ctx, Query query, WallTime start, WallTime end);
  std::string LatestState(const base::Context& ctx, bool activated, const machine::S& states);

  const base::Context ctx_;
  const std::weak_ptr<machine::Api> mach_;
  const BaseConfig cfg_;
};

}  // namespace morvex::history
