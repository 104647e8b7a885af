// History queries on a tracked machine's recorder.
#include "base/format/format.h"
#include "morvex/pkg/graph/histgraph/history_graph.h"
#include "morvex/pkg/graph/histgraph/tracker_internal.h"

namespace morvex::graph::histgraph {

// Looks the tracker up, checks the parameters the action needs and passes the query to the
// machine's recorder. The lookup comes first, so an untracked id is reported even when the action
// is unknown.
base::Result<HistoryResp> HistoryGraph::History(const base::Context& ctx, std::string_view id,
                                                types::HistoryAction action,
                                                const HistParams& params) {
  std::shared_ptr<Tracker> tracker;
  {
    // The lock covers only the lookup; the shared pointer keeps the tracker object alive during
    // the query if Remove drops it. pending_ is not consulted, so during a renewal the old tracker
    // answers.
    std::lock_guard lock(mx_);
    if (auto it = machs_.find(id); it != machs_.end()) tracker = it->second;
  }
  if (!tracker) return base::Errorf("%w: %s", ErrMachineNotTracked, id);
  history::sql::Memory& mem = *tracker->mem;

  HistoryResp resp{.Action = action, .Machine = std::string(id)};
  using types::HistoryAction;
  auto need_state = [&]() -> base::Result<void> {
    if (params.State.empty()) return base::Errorf("%w: state is required", ErrHistoryParams);
    return {};
  };
  auto need_states = [&]() -> base::Result<void> {
    if (params.States.empty()) return base::Errorf("%w: states are required", ErrHistoryParams);
    return {};
  };
  switch (action) {
    case HistoryAction::kActivatedBetween:
      TRY(need_state());
      resp.Bool = mem.ActivatedBetween(ctx, params.State, params.Start, params.End);
      return resp;
    case HistoryAction::kActiveBetween:
      TRY(need_state());
      resp.Bool = mem.ActiveBetween(ctx, params.State, params.Start, params.End);
      return resp;
    case HistoryAction::kDeactivatedBetween:
      TRY(need_state());
      resp.Bool = mem.DeactivatedBetween(ctx, params.State, params.Start, params.End);
      return resp;
    case HistoryAction::kInactiveBetween:
      TRY(need_state());
      resp.Bool = mem.InactiveBetween(ctx, params.State, params.Start, params.End);
      return resp;
    case HistoryAction::kLatestActivated:
      TRY(need_states());
      resp.State = mem.LatestActivated(ctx, params.States);
      return resp;
    case HistoryAction::kLatestDeactivated:
      TRY(need_states());
      resp.State = mem.LatestDeactivated(ctx, params.States);
      return resp;
    case HistoryAction::kFindLatest: {
      // Zero and negative limits become 100. A limit of 10001 is refused rather than cut, so the
      // caller is not handed a shorter answer unawares.
      int limit = params.Limit > 0 ? params.Limit : kDefaultHistoryLimit;
      if (limit > kMaxHistoryLimit) {
        return base::Errorf("%w: limit %d is above %d", ErrHistoryParams, limit, kMaxHistoryLimit);
      }
      // Synced before reading, so that rows of clocks already applied can be found; a failed sync
      // ends the query.
      if (base::Error err = mem.Sync(ctx)) return err;
      resp.Records = TRY(mem.FindLatest(ctx, true, limit, params.Query));
      resp.Record = mem.MachineRecord();
      return resp;
    }
  }
  // Reached only by values outside the cases above, such as a number cast to the enum.
  return base::Errorf("%w: %d", ErrHistoryAction, static_cast<int>(action));
}

}  // namespace morvex::graph::histgraph
