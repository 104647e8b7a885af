// Snapshots: a whole graph as one value of the object stream. The record
// and field names below are the file format.
#include "base/format/format.h"
#include "base/objstream/objstream.h"
#include "morvex/pkg/graph/dumps.h"

namespace morvex::graph {
namespace snapshot_detail {

// The stored form of a types::Machine. ToGob and FromGob copy it field by field, so a new field
// has to be added here, in the record list and in both functions, or it is lost on a round trip.
struct GobMachine {
  // Absent stays distinct from an empty record, in both directions.
  std::optional<rpc::WireSerialized> Serialized;
  std::string SchemaHash;
  rpc::WireSchema Schema;
  std::string Parent;
  uint64_t MTimeSum = 0;
  uint64_t TagsMTimeSum = 0;
  LARIMO_RECORD(GobMachine, "graph.Machine", LARIMO_FIELD(Serialized), LARIMO_FIELD(SchemaHash),
                LARIMO_FIELD(Schema), LARIMO_FIELD(Parent), LARIMO_FIELD(MTimeSum),
                LARIMO_FIELD(TagsMTimeSum))
};

// Of an edge's properties only Data is stored; LoadGob leaves the others at their defaults.
struct GobEdge {
  std::string Source;
  std::string Target;
  std::optional<types::EdgeData> Data;
  LARIMO_RECORD(GobEdge, "graph.gobEdge", LARIMO_FIELD(Source), LARIMO_FIELD(Target),
                LARIMO_FIELD(Data))
};

struct GobSnapshot {
  int64_t Version = 0;
  // Keyed by machine id and kept in id order.
  std::map<std::string, GobMachine> Clients;
  std::vector<types::Vertex> Vertices;
  std::vector<GobEdge> Edges;
  LARIMO_RECORD(GobSnapshot, "graph.gobSnapshot", LARIMO_FIELD(Version), LARIMO_FIELD(Clients),
                LARIMO_FIELD(Vertices), LARIMO_FIELD(Edges))
};

const base::Error& ErrNilGraph() {
  static const base::Error& err = base::Error::Sentinel("graph is nil");
  return err;
}

// Copies instead of moving, because the machine still belongs to the live graph.
GobMachine ToGob(const types::Machine& mach) {
  GobMachine gob{.SchemaHash = mach.SchemaHash,
                 .Schema = rpc::ToWire(mach.Schema),
                 .Parent = mach.Parent,
                 .MTimeSum = mach.MTimeSum,
                 .TagsMTimeSum = mach.TagsMTimeSum};
  if (mach.Serialized) {
    const machine::Serialized& s = *mach.Serialized;
    gob.Serialized = rpc::WireSerialized{.ID = s.id,
                                         .StateNames = s.state_names,
                                         .Time = s.time,
                                         .QueueTick = s.queue_tick,
                                         .MachineTick = s.machine_tick,
                                         .Tags = s.tags};
  }
  return gob;
}

// The inverse of ToGob. It takes the record by value, so strings and lists can be moved out of it.
types::Machine FromGob(GobMachine gob) {
  types::Machine mach{.SchemaHash = std::move(gob.SchemaHash),
                      .Schema = rpc::FromWire(gob.Schema),
                      .Parent = std::move(gob.Parent),
                      .MTimeSum = gob.MTimeSum,
                      .TagsMTimeSum = gob.TagsMTimeSum};
  if (gob.Serialized) {
    rpc::WireSerialized& s = *gob.Serialized;
    mach.Serialized = machine::Serialized{.id = std::move(s.ID),
                                          .state_names = std::move(s.StateNames),
                                          .time = machine::Time(std::move(s.Time)),
                                          .queue_tick = s.QueueTick,
                                          .machine_tick = s.MachineTick,
                                          .tags = std::move(s.Tags)};
  }
  return mach;
}

// Appends to a string it doesn't own, which must outlive the sink. Write has no failure to report.
class StringSink final : public base::ByteSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  base::Result<void> Write(std::string_view bytes) override {
    out_.append(bytes);
    return {};
  }

 private:
  std::string& out_;
};

}  // namespace snapshot_detail

using namespace snapshot_detail;

// Encodes the whole graph into memory first and writes to the sink once, after the lock is
// released. A slow sink therefore doesn't hold up the graph, and a failed encoding or an oversized
// snapshot writes nothing.
base::Result<void> SaveGob(const Graph* graph, base::ByteSink& sink) {
  if (!graph) return ErrNilGraph();
  std::string bytes;
  {
    // One lock spans the reading of machines, vertices and edges, so that they describe the same
    // moment.
    Graph::LoopLock loop(*graph);
    GobSnapshot snapshot{.Version = kGobVersion};
    for (const auto& [id, mach] : graph->Machines(loop)) snapshot.Clients.emplace(id, ToGob(mach));
    StoreSnapshot store = graph->Snapshot();
    snapshot.Vertices = std::move(store.vertices);
    snapshot.Edges.reserve(store.edges.size());
    for (types::Edge& edge : store.edges) {
      snapshot.Edges.push_back(
          {std::move(edge.Source), std::move(edge.Target), std::move(edge.Properties.Data)});
    }
    base::ObjEncoder encoder;
    TRY(encoder.Encode(snapshot, bytes));
  }
  // LoadGob hands the same limit to its decoder, so a snapshot too large to be read back is
  // refused while saving.
  if (bytes.size() > kMaxSnapshotBytes) {
    return base::Errorf("graph: snapshot of %d bytes exceeds the limit of %d", bytes.size(),
                        kMaxSnapshotBytes);
  }
  return sink.Write(bytes);
}

// Adds to what `out` already holds; it isn't cleared.
base::Result<void> SaveGob(const Graph* graph, std::string& out) {
  StringSink sink(out);
  return SaveGob(graph, sink);
}

// Decoding, the version check and the conversion all finish before the graph is locked, so a
// broken or unsupported snapshot leaves the graph as it was.
base::Result<void> LoadGob(Graph* graph, base::ByteSource& source) {
  if (!graph) return ErrNilGraph();
  GobSnapshot snapshot;
  // Two limits apply: one on the encoded bytes and a separate one on the decoded size, since a
  // small stream can unfold into much more memory.
  base::ObjDecoder decoder(source, kMaxSnapshotBytes, kMaxSnapshotDecodedBytes);
  TRY(decoder.Decode(snapshot));
  // Only an exact match is accepted, so older and newer versions are both refused.
  if (snapshot.Version != kGobVersion) {
    return base::Errorf("graph: unsupported gob version %d", snapshot.Version);
  }
  MachineTable machines;
  for (auto& [id, gob] : snapshot.Clients) machines.emplace(id, FromGob(std::move(gob)));
  std::vector<types::Edge> edges;
  edges.reserve(snapshot.Edges.size());
  for (GobEdge& edge : snapshot.Edges) {
    edges.push_back({std::move(edge.Source), std::move(edge.Target), {std::move(edge.Data)}});
  }
  Graph::LoopLock loop(*graph);
  return graph->Load(loop, std::move(machines), snapshot.Vertices, edges);
}

// Reads straight from the caller's bytes, which must stay valid until the call returns.
base::Result<void> LoadGob(Graph* graph, std::string_view bytes) {
  base::SpanSource source(bytes);
  return LoadGob(graph, source);
}

}  // namespace morvex::graph
