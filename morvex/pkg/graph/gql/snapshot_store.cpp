#include "morvex/pkg/graph/gql/snapshot_store.h"

#include <algorithm>
#include <numeric>

#include "base/format/format.h"
#include "morvex/pkg/graph/gql/errors.h"
#include "morvex/pkg/graph/graph.h"

namespace morvex::graph::gql {
namespace snapshot_store_detail {  // this file's helpers; a unity batch keeps them apart

// What a snapshot needs of one machine record, copied under the graph's
// lock so that writers may change the record afterwards.
struct MachineFacts {
  std::string id;
  std::string parent;
  std::string schema_hash;
  uint64_t mtime_sum = 0;
  uint64_t queue_tick = 0;
  uint32_t mach_tick = 0;
  machine::S state_names;
  machine::Time time;
};

using MachineFactsMap = boost::unordered_flat_map<std::string, MachineFacts>;

MachineFactsMap CopyMachines(const Graph& graph) {
  MachineFactsMap facts;
  Graph::LoopLock loop(graph);
  const MachineTable& machines = graph.Machines(loop);
  facts.reserve(machines.size());
  for (const auto& [id, record] : machines) {
    if (!record.Serialized) continue;  // only the vertex's own properties then
    MachineFacts f;
    f.id = record.Serialized->id;
    f.parent = record.Parent;
    f.schema_hash = record.SchemaHash;
    f.mtime_sum = record.MTimeSum;
    f.queue_tick = record.Serialized->queue_tick;
    f.mach_tick = record.Serialized->machine_tick;
    f.state_names = record.Serialized->state_names;
    f.time = record.Serialized->time;
    facts.emplace(id, std::move(f));
  }
  return facts;
}

// Unsigned ticks keep their bit pattern.
Value Tick(uint64_t tick) { return Value::Int(static_cast<int64_t>(tick)); }

// Fills a node in place: its properties live inside it.
void FillNode(Node& node, const types::Vertex& vertex, const MachineFactsMap& machines) {
  node.id = vertex.Hash();
  const MachineFacts* facts = nullptr;
  if (auto it = machines.find(vertex.MachId); it != machines.end()) facts = &it->second;
  if (!vertex.StateName.empty()) {
    node.label = "State";
    node.props.Reserve(4);
    node.props["mach"] = Value::Str(facts != nullptr ? facts->id : vertex.MachId);
    node.props["name"] = Value::Str(vertex.StateName);
    if (facts != nullptr) {
      int64_t tick = 0;
      auto at = std::find(facts->state_names.begin(), facts->state_names.end(), vertex.StateName);
      if (at != facts->state_names.end()) {
        size_t position = static_cast<size_t>(at - facts->state_names.begin());
        if (position < facts->time.size()) tick = static_cast<int64_t>(facts->time[position]);
      }
      node.props["tick"] = Value::Int(tick);
      node.props["active"] = Value::Bool((static_cast<uint64_t>(tick) & 1) == 1);
    }
  } else if (!vertex.TagName.empty()) {
    node.label = "Tag";
    node.props.Reserve(3);
    node.props["mach"] = Value::Str(facts != nullptr ? facts->id : vertex.MachId);
    node.props["name"] = Value::Str(vertex.TagName);
    node.props["value"] = Value::Str(types::TagValue(vertex.TagName));
  } else {
    node.label = "Machine";
    node.props.Reserve(facts != nullptr ? 6 : 1);
    node.props["id"] = Value::Str(facts != nullptr ? facts->id : vertex.MachId);
    if (facts != nullptr) {
      node.props["parent"] = Value::Str(facts->parent);
      node.props["schema_hash"] = Value::Str(facts->schema_hash);
      node.props["mtime_sum"] = Tick(facts->mtime_sum);
      node.props["queue_tick"] = Tick(facts->queue_tick);
      node.props["mach_tick"] = Value::Int(facts->mach_tick);
    }
  }
}

std::string_view RelationType(int8_t relation) {
  switch (relation) {
    case types::kRelAfter:
      return "AFTER";
    case types::kRelAdd:
      return "ADD";
    case types::kRelRequire:
      return "REQUIRE";
    case types::kRelRemove:
      return "REMOVE";
    default:
      return "RELATION";
  }
}

void AddEdgeData(SnapshotStore& store, int64_t from, int64_t to, const types::EdgeData& data) {
  auto add = [&](std::string_view typ) -> Rel& {
    Rel& rel = store.rels.emplace_back();
    rel.idx = static_cast<int64_t>(store.rels.size() - 1);
    rel.from = from;
    rel.to = to;
    rel.from_id = store.nodes[from].id;
    rel.to_id = store.nodes[to].id;
    rel.typ = std::string(typ);
    return rel;
  };
  if (data.MachHas) {
    Rel& rel = add("HAS");
    rel.props.Reserve(2);
    rel.props["auto"] = Value::Bool(data.MachHas->Auto);
    rel.props["multi"] = Value::Bool(data.MachHas->Multi);
  }
  if (data.MachHasTag) add("HAS_TAG");
  if (data.MachChildOf) add("CHILD_OF");
  if (data.MachConnectedTo) add("CONNECTED_TO");
  for (const types::StateRelation& relation : data.StateRelation) {
    add(RelationType(relation.RelType));
  }
}

}  // namespace snapshot_store_detail

base::Result<std::unique_ptr<SnapshotStore>> NewStore(const Graph* graph) {
  using namespace snapshot_store_detail;
  if (graph == nullptr) return base::Errorf("%w: nil graph", ErrQueryGraph);

  // Copy the graph: the store's lock, then the graph's, never both.
  StoreSnapshot snapshot = graph->Snapshot();
  MachineFactsMap machines = CopyMachines(*graph);

  auto store = std::make_unique<SnapshotStore>();
  store->nodes.reserve(snapshot.vertices.size());
  store->by_id.reserve(snapshot.vertices.size());
  for (const types::Vertex& vertex : snapshot.vertices) {
    auto index = static_cast<int64_t>(store->nodes.size());
    Node& node = store->nodes.emplace_back();
    FillNode(node, vertex, machines);
    store->by_id[node.id] = index;
    store->by_label[node.label].push_back(index);
  }
  // The edges between stored vertices by source and target id. The store
  // has one edge from a source to a target, so the order is that of
  // sorting the edges by their ids; the nodes are ranked by id once and
  // the edges sorted by the ranks of their ends, rather than comparing
  // their ids again and again.
  std::vector<int64_t> by_rank(store->nodes.size());
  std::iota(by_rank.begin(), by_rank.end(), int64_t{0});
  std::sort(by_rank.begin(), by_rank.end(),
            [&](int64_t a, int64_t b) { return store->nodes[a].id < store->nodes[b].id; });
  std::vector<uint32_t> rank(store->nodes.size());
  for (size_t r = 0; r < by_rank.size(); ++r) rank[by_rank[r]] = static_cast<uint32_t>(r);
  struct Ends {
    uint64_t key;  // the ranks of source and target
    int64_t from;
    int64_t to;
    const types::EdgeData* data;
  };
  std::vector<Ends> ends;
  ends.reserve(snapshot.edges.size());
  for (const types::Edge& edge : snapshot.edges) {
    auto from = store->by_id.find(edge.Source);
    auto to = store->by_id.find(edge.Target);
    if (from == store->by_id.end() || to == store->by_id.end()) continue;
    const types::EdgeData* data = edge.Data();
    if (data == nullptr) continue;
    uint64_t key = (uint64_t{rank[from->second]} << 32) | rank[to->second];
    ends.push_back(Ends{key, from->second, to->second, data});
  }
  std::sort(ends.begin(), ends.end(), [](const Ends& a, const Ends& b) { return a.key < b.key; });
  for (const Ends& end : ends) AddEdgeData(*store, end.from, end.to, *end.data);
  store->out.resize(store->nodes.size());
  store->in.resize(store->nodes.size());
  for (const Rel& rel : store->rels) {
    store->out[rel.from].push_back(rel.idx);
    store->in[rel.to].push_back(rel.idx);
  }
  return store;
}

std::vector<const Rel*> SnapshotStore::Neighbors(int64_t node, ast::Dir dir) const {
  std::vector<const Rel*> found;
  if (dir != ast::DirIn) {
    for (int64_t idx : out[node]) found.push_back(&rels[idx]);
  }
  if (dir != ast::DirOut) {
    for (int64_t idx : in[node]) {
      // A self-loop is already listed among the outgoing ones.
      if (dir == ast::DirBoth && rels[idx].from == node) continue;
      found.push_back(&rels[idx]);
    }
  }
  return found;
}

const std::vector<int64_t>& SnapshotStore::WithLabel(std::string_view label) const {
  static const std::vector<int64_t> kNone;
  auto it = by_label.find(std::string(label));
  return it == by_label.end() ? kNone : it->second;
}

}  // namespace morvex::graph::gql
