// The feeds of the graph: schema and transition messages of the telemetry
// feed, pipe log lines, and clock updates of the network sync.
#include <cassert>

#include "base/format/format.h"
#include "morvex/pkg/graph/graph.h"
#include "morvex/pkg/helpers/schema_hash.h"
#include "morvex/pkg/helpers/tags.h"
#include "morvex/pkg/rpc/update.h"
#include "morvex/pkg/telemetry/dbg/msgs.h"

namespace morvex::graph {
namespace feeds_detail {

// The pipe lines a machine's logger writes when its graph switch is on.
struct PipeLine {
  std::string_view prefix;
  std::string_view separator;
  bool in;  // "[pipe-in:...]": the other machine pipes into the logging one
  int64_t mut_type;
};
constexpr PipeLine kPipeLines[] = {
    {"[pipe-in:add] ", " from ", true, types::kMutAdd},
    {"[pipe-in:remove] ", " from ", true, types::kMutRemove},
    {"[pipe-out:add] ", " to ", false, types::kMutAdd},
    {"[pipe-out:remove] ", " to ", false, types::kMutRemove},
};
constexpr std::string_view kPipeGc = "[pipe:gc] ";

// The pieces of `text` split at every `separator`.
std::vector<std::string_view> Split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + separator.size());
  }
  return pieces;
}

}  // namespace feeds_detail

using namespace feeds_detail;

types::Machine Graph::MsgDbgToMach(const telemetry::dbg::DbgMsgStruct& msg) {
  types::Machine mach;
  machine::Schema schema = msg.Schema();
  mach.Serialized = machine::Serialized{
      .id = msg.ID,
      .state_names = msg.StatesIndex,
      .time = machine::Time(msg.StatesIndex.size(), 0),
      .queue_tick = 1,
      .machine_tick = 0,
      .tags = msg.Tags,
  };
  mach.SchemaHash = helpers::SchemaHash(&schema);
  mach.Schema = std::move(schema);
  mach.Parent = msg.Parent;
  return mach;
}

void Graph::ParseMsgDbg(const LoopLock& loop, std::string_view id, telemetry::dbg::DbgMsgTx& msg) {
  assert(loop.Holds(*this));
  types::Machine* record = FindMachine(loop, id);
  if (!record || !record->Serialized) return;
  const std::string mach_id(id);

  uint64_t sum = 0;
  for (uint64_t tick : msg.Clocks) sum += tick;  // wraps
  // The feed cannot tell an absent tag list from an empty one: no tags
  // means unchanged.
  if (!msg.Tags.empty()) SetClientTags(loop, *record, msg.Tags);

  if (!msg.CalledStates.empty()) {
    const machine::S& names = record->Serialized->state_names;
    msg.CalledStatesIdxs.clear();
    msg.CalledStatesIdxs.reserve(msg.CalledStates.size());
    for (const std::string& called : msg.CalledStates) {
      auto it = std::find(names.begin(), names.end(), called);
      msg.CalledStatesIdxs.push_back(it == names.end() ? -1 : it - names.begin());
    }
    msg.CalledStates.clear();
    msg.MachineID.clear();
  }

  std::string source = helpers::TagValue(record->Serialized->tags, "src-id");
  if (!source.empty()) {
    base::Result<void> linked =
        LinkMachines(mach_id, source, types::EdgeData{.MachConnectedTo = true});
    if (!linked.ok()) Report(base::Errorf("ParseMsg: %w", linked.error()));
  }

  base::Error log_err;
  for (const auto* entries : {&msg.PreLogEntries, &msg.LogEntries}) {
    for (const telemetry::dbg::DbgLogEntry& entry : *entries) {
      base::Result<void> parsed = ParseLogLine(mach_id, entry.Text);
      if (!parsed.ok()) {
        log_err = parsed.error();
        break;
      }
    }
    if (log_err) break;
  }
  if (log_err) Report(base::Errorf("parseMsgLog: %w", log_err));

  record->Serialized->time = std::move(msg.Clocks);
  msg.Clocks.clear();
  record->MTimeSum = sum;
  if (hist_) {
    hist_->Update(mach_id, record->Serialized->time, msg.QueueTick,
                  record->Serialized->machine_tick);
  }
}

base::Result<void> Graph::ParseLogLine(std::string_view id, std::string_view text) {
  if (text.starts_with(kPipeGc)) {
    std::vector<std::string_view> pieces = Split(text, " ");
    if (pieces.size() >= 2 && !pieces[1].empty()) store_->RemoveIncidentEdges(pieces[1]);
    return {};
  }
  const PipeLine* line = nullptr;
  for (const PipeLine& candidate : kPipeLines) {
    if (text.starts_with(candidate.prefix)) line = &candidate;
  }
  if (!line) return {};
  std::vector<std::string_view> pieces = Split(text.substr(line->prefix.size()), line->separator);
  if (pieces.size() < 2) return {};  // not a pipe line after all
  const std::string state(pieces[0]);
  const std::string other(pieces[1]);
  const std::string self(id);
  const std::string& source = line->in ? other : self;
  const std::string& target = line->in ? self : other;

  types::EdgeData data;
  base::Result<types::Edge> edge = store_->Edge(source, target);
  if (edge.ok()) {
    if (edge->Properties.Data) data = std::move(*edge->Properties.Data);
  } else {
    TRY(LinkMachines(source, target, types::EdgeData{}));
  }

  // A side fills the first pipe of its kind whose side is still empty, so
  // the halves reported by the two machines pair up in arrival order.
  bool changed = false;
  bool matched = false;
  for (types::MachPipeTo& pipe : data.MachPipesTo) {
    if (pipe.MutType != line->mut_type) continue;
    std::string& side = line->in ? pipe.ToState : pipe.FromState;
    if (side.empty()) {
      side = state;
      changed = true;
    }
    if (side == state) {
      matched = true;
      break;
    }
  }
  if (!matched) {
    types::MachPipeTo pipe{.MutType = line->mut_type};
    (line->in ? pipe.ToState : pipe.FromState) = state;
    data.MachPipesTo.push_back(std::move(pipe));
    changed = true;
  }
  if (changed) TRY(store_->UpdateEdge(source, target, &data));
  return {};
}

bool Graph::ParseMsgRpc(const LoopLock& loop, const types::MsgGraphUpdate& update) {
  assert(loop.Holds(*this));
  types::Machine* record = FindMachine(loop, update.MachId);
  if (!record || !record->Serialized) return false;
  if (update.SchemaHash != record->SchemaHash || !update.Update) return false;
  const rpc::MsgSrvUpdate& clock = *update.Update;
  machine::Serialized& serialized = *record->Serialized;
  if (clock.Ticks.size() != clock.Indexes.size()) return false;
  for (uint16_t index : clock.Indexes) {
    if (index >= serialized.time.size()) return false;
  }

  // The new sum is checked before the clock changes, so an update that
  // does not fit leaves it untouched (and no copy of it is made).
  uint64_t queue_tick = serialized.queue_tick + clock.QueueTick;
  uint32_t mach_tick = serialized.machine_tick + clock.MachTick;
  uint64_t sum = 0;
  for (uint64_t tick : serialized.time) sum += tick;
  for (uint32_t tick : clock.Ticks) sum += tick;
  if (rpc::Checksum(mach_tick, queue_tick, sum) != clock.Checksum) return false;

  if (update.Tags && update.TagsTime >= record->TagsMTimeSum) {
    SetClientTags(loop, *record, *update.Tags);
    record->TagsMTimeSum = update.TagsTime;
  }
  for (size_t i = 0; i < clock.Indexes.size(); ++i) {
    serialized.time[clock.Indexes[i]] += clock.Ticks[i];
  }
  record->MTimeSum = sum;
  serialized.queue_tick = queue_tick;
  serialized.machine_tick = mach_tick;
  if (hist_) hist_->Update(update.MachId, serialized.time, queue_tick, mach_tick);
  return true;
}

}  // namespace morvex::graph
