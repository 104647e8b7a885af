#pragma once
// A graph as text and back: the Graphviz file of all vertices and edges,
// per-machine inspections with their Markdown report and markup tree (the
// debugger's graph.md and graph.xml), and snapshots that save a whole graph
// as one object-stream value and load it again.
//
//   TRY(DumpGv(*graph, "graph.gv"));
//   std::shared_ptr<Graph> copy = graph->Clone();
//   std::map<std::string, MachInspect> seen = Inspect(*copy);
//   std::string md = Markdown(seen), xml = Markup(seen);
//   std::string bytes;
//   TRY(SaveGob(*graph, bytes));
//   TRY(LoadGob(*other, bytes));
//
// In the markup, ids, states and tags are escaped for XML; names without
// markup characters come out as they are.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/errors/result.h"
#include "morvex/pkg/graph/graph.h"

namespace base {
class ByteSink;
class ByteSource;
}  // namespace base

namespace morvex::graph {

// What one machine looks like in the graph.
struct MachInspect {
  std::string Child;  // the parent's id: target of the "CHILD_OF" edge
  std::vector<std::string> States;
  std::vector<std::string> Conns;  // targets of "CONNECTED_TO" edges
  // Target machine id to one "[kind] from -> to" line per pipe.
  std::map<std::string, std::vector<std::string>> Pipes;
  machine::Schema Schema;
  std::vector<std::string> Tags;
  machine::Time MTime;
  uint64_t MTimeSum = 0;
};
using Inspection = std::map<std::string, MachInspect>;

// The snapshot format's version.
inline constexpr int64_t kGobVersion = 1;
// A snapshot may not take more bytes than this, saved or loaded: far above
// 1,000 machines of 50 states (about 5 MB), far below what would exhaust
// memory while decoding.
inline constexpr size_t kMaxSnapshotBytes = 256u << 20;
// Memory a loaded snapshot may decode to.
inline constexpr size_t kMaxSnapshotDecodedBytes = 1u << 30;

// Writes "digraph G {...}" with every vertex and edge to `path` (created or
// truncated, mode 0666 before the umask).
base::Result<void> DumpGv(const Graph& graph, const std::string& path);
// The same text.
std::string GvText(const Graph& graph);

// Every machine of the table that has a vertex. Reads the table without
// the graph's lock: run it on a Clone or hold the lock.
Inspection Inspect(const Graph& graph, const Graph::LoopLock& loop);
// Takes the lock itself.
Inspection Inspect(const Graph& graph);

// The report, machines in byte order of ids. Sorts the RPC links and pipe
// lines of `machines` in place.
std::string Markdown(Inspection& machines);
// The markup tree: roots, and each machine's children nested inside it.
std::string Markup(const Inspection& machines);

// Saves the machines, vertices and edges as one object-stream value.
base::Result<void> SaveGob(const Graph* graph, std::string& out);
base::Result<void> SaveGob(const Graph* graph, base::ByteSink& sink);
// Replaces the graph's content with a saved one. A bad stream or another
// version leaves the graph as it was; an edge without its vertices leaves
// the store empty ("graph load: ...").
base::Result<void> LoadGob(Graph* graph, std::string_view bytes);
base::Result<void> LoadGob(Graph* graph, base::ByteSource& source);

}  // namespace morvex::graph
