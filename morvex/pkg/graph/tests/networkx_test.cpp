// Debian's python3-networkx as the independent peer of the store: on the
// same machine graph it must agree on every vertex's successors and on the
// shortest-path lengths of 1,000 random pairs.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"
#include "base/testing/temp_dir.h"
#include "morvex/pkg/graph/graph.h"
#include "morvex/pkg/helpers/schema_hash.h"

namespace morvex::graph {
namespace networkx_test {

using machine::S;
using machine::State;

// 60 machines of 12 states with random relations, parents, RPC links and
// tags: several components, some vertices alone.
std::shared_ptr<Graph> RandomGraph(uint32_t seed) {
  // A fixed seed makes the graph the same on every run, so a mismatch with the peer can be
  // reproduced.
  std::mt19937 random(seed);
  std::shared_ptr<Graph> graph = Graph::New(nullptr);
  Graph::LoopLock loop(*graph);
  for (int m = 0; m < 60; ++m) {
    types::Machine mach;
    S names;
    for (int s = 0; s < 12; ++s) {
      std::string name = "S" + std::to_string(s);
      names.push_back(name);
      State state;
      // A required state is drawn from S0 to S11, which the machine declares. A removed one may
      // also be S12 or S13, which it does not, so relations to undeclared states are covered too.
      if (random() % 3 == 0) state.require = S{"S" + std::to_string(random() % 12)};
      if (random() % 4 == 0) state.remove = S{"S" + std::to_string(random() % 14)};
      mach.Schema[name] = state;
    }
    std::vector<std::string> tags{"t" + std::to_string(random() % 3)};
    // The id in the tag is drawn from all 60 machines, so it may name one that is added later, or
    // the machine itself.
    if (random() % 5 == 0) tags.push_back("src-id:m" + std::to_string(random() % 60));
    mach.Serialized = machine::Serialized{.id = "m" + std::to_string(m),
                                          .state_names = names,
                                          .time = machine::Time(names.size(), 0),
                                          .tags = tags};
    // The hash is taken from the schema, so this has to come after the loop that fills it.
    mach.SchemaHash = helpers::SchemaHash(&mach.Schema);
    // Machines 0, 7, 14 and so on to 56 get no parent. The others may name a later machine or
    // themselves.
    if (m % 7 != 0) mach.Parent = "m" + std::to_string(random() % 60);
    EXPECT_TRUE(graph->AddMachine(loop, std::move(mach)).ok());
  }
  return graph;
}

TEST(GraphNetworkx, AdjacencyAndPathLengthsAgree) {
  std::shared_ptr<Graph> graph = RandomGraph(11);
  base::TempDir dir("graph_networkx");
  std::string graph_path = (dir.path() / "graph").string();
  std::string pairs_path = (dir.path() / "pairs").string();
  StoreSnapshot snapshot = graph->Snapshot();
  {
    // The block closes the stream, and so flushes the file, before the Python program opens it.
    std::ofstream out(graph_path);
    for (const types::Vertex& v : snapshot.vertices) out << "v\t" << v.Hash() << "\n";
    for (const types::Edge& e : snapshot.edges)
      out << "e\t" << e.Source << "\t" << e.Target << "\n";
  }
  {
    std::mt19937 random(5);
    std::ofstream out(pairs_path);
    for (int i = 0; i < 1000; ++i) {
      const std::string a = snapshot.vertices[random() % snapshot.vertices.size()].Hash();
      const std::string b = snapshot.vertices[random() % snapshot.vertices.size()].Hash();
      base::Result<std::vector<std::string>> path = graph->ShortestPath(a, b);
      if (!path.ok()) {
        ASSERT_TRUE(base::Is(path.error(), ErrPathNotFound));
      }
      // The length is counted in edges: a path of four vertices is written as 3, a vertex to
      // itself as 0, and a missing path as -1.
      out << a << "\t" << b << "\t" << (path.ok() ? static_cast<int>(path->size()) - 1 : -1)
          << "\n";
    }
  }
  base::ProgramResult run = base::RunProgram(
      {"/usr/bin/python3", base::SourceFileDir(__FILE__, "morvex") + "/py/networkx_check.py",
       graph_path, pairs_path},
      {.stderr_to = base::StderrTo::kCapture});
  ASSERT_EQ(run.status, 0) << run.err;

  // Our adjacency in the same form.
  std::map<std::string, std::set<std::string>> successors;
  // The ordered map and sets put vertices and successors in byte order, which the program's output
  // must follow. A vertex without successors still gives a line, its id and a tab.
  for (const auto& [source, targets] : graph->AdjacencyMap()) {
    std::set<std::string>& list = successors[source];
    for (const auto& [target, edge] : targets) list.insert(target);
  }
  std::string want;
  for (const auto& [source, targets] : successors) {
    want += source + "\t";
    bool first = true;
    for (const std::string& t : targets) {
      if (!first) want += " ";
      want += t;
      first = false;
    }
    want += "\n";
  }
  want += "paths ok\n";
  EXPECT_EQ(run.out, want);
}

}  // namespace networkx_test
}  // namespace morvex::graph
