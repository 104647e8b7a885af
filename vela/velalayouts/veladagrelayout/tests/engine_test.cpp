/*
 * Feeds graphs to RunEngine and checks the boxes, edge points and error texts that come back.
 * Chain and RandomInput build the inputs, in which edges and parents refer to nodes by index and a
 * parent of -1 means none. A RandomInput graph depends on its seed alone, so the thread test can
 * build the same graph again for each run. Coordinates are compared as exact doubles with no
 * tolerance, both against the package under node and between threads. Other tests cover refused
 * inputs, unusable replies given straight to ReadEngineOutput, and a cancelled context.
 */
#include "vela/velalayouts/veladagrelayout/engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/js/js_engine.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"

namespace vela::veladagrelayout {
namespace {

EngineEdge Edge(int source, int target, std::string name = "") {
  EngineEdge edge;
  edge.source = source;
  edge.target = target;
  edge.name = std::move(name);
  return edge;
}

// Node ids are the indexes as text, and edge i joins node i to node i + 1. Chain(4) therefore has
// edges 0 to 2, and the first edge a test appends is edge 3, which the expected error texts rely
// on.
EngineInput Chain(int count) {
  EngineInput in;
  for (int i = 0; i < count; ++i) in.nodes.push_back({std::to_string(i), -1, 40, 20});
  for (int i = 1; i < count; ++i) in.edges.push_back(Edge(i - 1, i));
  return in;
}

// Seeded graphs across what the adapter gives the engine: flat and compound
// (containers nested up to three deep, edges between leaves, also across
// containers), labelled and named edges, parallel edges, every direction.
EngineInput RandomInput(uint32_t seed) {
  std::mt19937 random(seed);
  // The standard fixes the numbers mt19937 gives for a seed but not what its distributions make of
  // them; a plain remainder keeps a seed's graph the same with every standard library.
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
  EngineInput in;
  in.rank_dir = static_cast<RankDir>(below(4));
  in.rank_sep = 100 + below(3) * 20;
  in.node_sep = 60;
  in.edge_sep = 20;
  // Counts range from 5 to 300. Seed 48 gives 5 + 292 = 297, and seed 49 wraps round to 5 + 298 %
  // 296 = 7.
  const int count = 5 + static_cast<int>(seed * 6.1) % 296;
  // Odd seeds give compound graphs; the comparison with node counts on this when it tallies them
  // by i % 2.
  const bool compound = seed % 2 == 1;
  const int containers = compound ? std::max(1, count / 10) : 0;
  std::vector<int> depth(count, 0);
  for (int i = 0; i < count; ++i) {
    // Values in braces are evaluated from left to right, so the width is drawn before the height
    // with every compiler.
    EngineNode node{std::to_string(i), -1, double(10 + below(200)), double(10 + below(80))};
    if (i < containers) {
      node.width = node.height = 0;
      if (i > 0 && below(2) == 0 && depth[i - 1] < 3) {
        // The parent has a lower index than the container itself, so no cycle can arise, which the
        // engine would refuse.
        node.parent = below(i);
        depth[i] = depth[node.parent] + 1;
      }
    } else if (compound && below(4) != 0) {
      // Containers hold the lowest indexes, so this picks one of them; about a quarter of the
      // leaves skip this and stay at the top level.
      node.parent = below(containers);
    }
    in.nodes.push_back(std::move(node));
  }
  const int leaves = count - containers;
  const int edge_count = leaves + below(leaves / 4 + 1);
  for (int e = 0; e < edge_count; ++e) {
    // Adding containers skips the container indexes, so edges join leaves only. Source and target
    // may be the same leaf, which gives a self-loop.
    int source = containers + below(leaves);
    int target = containers + below(leaves);
    EngineEdge edge = Edge(source, target, below(3) == 0 ? "e" + std::to_string(e) : "");
    if (below(2) == 0) {
      edge.label_width = below(80);
      edge.label_height = below(30);
    }
    in.edges.push_back(std::move(edge));
  }
  // The engine refuses repeated (source, target, name) edges; name the repeats.
  std::set<std::tuple<int, int, std::string>> seen;
  for (size_t e = 0; e < in.edges.size(); ++e) {
    EngineEdge& edge = in.edges[e];
    if (!seen.insert({edge.source, edge.target, edge.name}).second) {
      // The new name cannot clash: names given above start with "e", and the index e is used once
      // here.
      edge.name = "p" + std::to_string(e);
      seen.insert({edge.source, edge.target, edge.name});
    }
  }
  return in;
}

TEST(DagreEngine, LaysOutAChainTopToBottom) {
  EngineOutput out;
  // The options keep their defaults, so this also pins top to bottom as the default direction.
  ASSERT_TRUE(RunEngine(base::Background(), Chain(3), out).ok());
  ASSERT_EQ(out.nodes.size(), 3u);
  ASSERT_EQ(out.edges.size(), 2u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(out.nodes[i].width, 40);
    EXPECT_EQ(out.nodes[i].height, 20);
    if (i > 0) {
      // y is the centre and each box is 20 high, so centres more than 20 apart mean that the boxes
      // do not touch.
      EXPECT_GT(out.nodes[i].y, out.nodes[i - 1].y + 20);
    }
  }
  for (const std::vector<EnginePoint>& points : out.edges) {
    ASSERT_GE(points.size(), 2u);
    EXPECT_LT(points.front().y, points.back().y);
  }
}

// Every node centre, size and edge point equals, as a double, what the
// published package gives under node for the same input; so do its errors.
TEST(DagreEngine, EqualsThePublishedPackageUnderNode) {
  constexpr int kInputs = 50;
  std::vector<EngineInput> inputs;
  nlohmann::json texts = nlohmann::json::array();
  for (int seed = 0; seed < kInputs; ++seed) {
    inputs.push_back(RandomInput(seed));
    texts.push_back(internal::EngineInputJson(inputs.back()));
  }
  base::TempDir dir("dagre_peer");
  std::string file = (dir.path() / "inputs.json").string();
  // The stream is a temporary that is closed at the end of this statement, so the file is complete
  // before node reads it.
  std::ofstream(file) << texts.dump();
  base::ProgramResult run =
      base::RunProgram({"node", std::string(VELA_DAGRE_JS_DIR) + "/../tests/dagre_peer.js", file});
  ASSERT_EQ(run.status, 0) << run.error << run.out;
  nlohmann::json replies = nlohmann::json::parse(run.out);
  ASSERT_EQ(replies.size(), inputs.size());
  int laid_out = 0;
  int compound_laid_out = 0;
  for (int i = 0; i < kInputs; ++i) {
    SCOPED_TRACE("seed " + std::to_string(i));
    const nlohmann::json& reply = replies[i];
    EngineOutput out;
    base::Result<void> ours = RunEngine(base::Background(), inputs[i], out);
    // Where the package fails, RunEngine must fail with the same message. Such a seed is not
    // counted as laid out.
    if (reply.contains("error")) {
      ASSERT_FALSE(ours.ok());
      EXPECT_EQ(ours.error().Message(), reply["error"].get<std::string>());
      continue;
    }
    ASSERT_TRUE(ours.ok()) << ours.error().Message();
    ++laid_out;
    if (i % 2 == 1) ++compound_laid_out;
    ASSERT_EQ(out.nodes.size(), reply["nodes"].size());
    for (size_t n = 0; n < out.nodes.size(); ++n) {
      const nlohmann::json& theirs = reply["nodes"][n];
      EXPECT_EQ(out.nodes[n], (EngineBox{theirs[0].get<double>(), theirs[1].get<double>(),
                                         theirs[2].get<double>(), theirs[3].get<double>()}))
          << "node " << n;
    }
    ASSERT_EQ(out.edges.size(), reply["edges"].size());
    for (size_t e = 0; e < out.edges.size(); ++e) {
      const nlohmann::json& theirs = reply["edges"][e];
      // The reply lists an edge's points as one flat row of x and y in turn, so it holds two
      // numbers per point. Stopping here on a mismatch keeps the loop below from reading past its
      // end.
      ASSERT_EQ(out.edges[e].size() * 2, theirs.size()) << "edge " << e;
      for (size_t p = 0; p < out.edges[e].size(); ++p) {
        EXPECT_EQ(out.edges[e][p],
                  (EnginePoint{theirs[2 * p].get<double>(), theirs[2 * p + 1].get<double>()}))
            << "edge " << e << " point " << p;
      }
    }
  }
  // The comparison is about layouts, not about errors both sides agree on.
  EXPECT_GE(laid_out, kInputs / 2);
  // Without a compound graph among the successes, the comparison would say nothing about
  // containers.
  EXPECT_GT(compound_laid_out, 0);
}

TEST(DagreEngine, RefusesBadInputBeforeTheEngineRuns) {
  struct Case {
    std::string name;
    std::function<void(EngineInput&)> spoil;
    std::string error;
  };
  // Each case spoils a fresh Chain(4), with nodes "0" to "3" and edges 0 to 2, and the indexes in
  // the error texts refer to that graph.
  std::vector<Case> cases = {
      {"empty id", [](EngineInput& in) { in.nodes[1].id = ""; },
       "dagre layout node 1 has an empty id"},
      {"repeated id", [](EngineInput& in) { in.nodes[2].id = "0"; },
       "dagre layout node id \"0\" is repeated (nodes 0 and 2)"},
      {"parent cycle",
       [](EngineInput& in) {
         // Node 0 hangs below the cycle of 1 and 2 without being part of it. The error must name
         // "1", which really is its own ancestor, and not the node from which the cycle is first
         // reached.
         in.nodes[0].parent = 1;
         in.nodes[1].parent = 2;
         in.nodes[2].parent = 1;
       },
       "dagre layout node \"1\" is its own ancestor"},
      {"own parent", [](EngineInput& in) { in.nodes[3].parent = 3; },
       "dagre layout node \"3\" is its own ancestor"},
      {"parent outside", [](EngineInput& in) { in.nodes[0].parent = 4; },
       "dagre layout node \"0\" has parent 4 outside the 4 nodes"},
      {"edge end outside", [](EngineInput& in) { in.edges[1].target = -1; },
       "dagre layout edge 1 has an end outside the 4 nodes"},
      {"repeated edge", [](EngineInput& in) { in.edges.push_back(Edge(0, 1)); },
       "dagre layout edges 0 and 3 repeat \"0\" -> \"1\" named \"\""},
      {"repeated named edge",
       [](EngineInput& in) {
         // The chain already has 2 -> 3 without a name, as edge 2. The name "x" sets these two
         // apart from it, so the reported pair is 3 and 4.
         in.edges.push_back(Edge(2, 3, "x"));
         in.edges.push_back(Edge(2, 3, "x"));
       },
       "dagre layout edges 3 and 4 repeat \"2\" -> \"3\" named \"x\""},
      {"non-finite size", [](EngineInput& in) { in.nodes[2].width = NAN; },
       "dagre layout node \"2\" has a non-finite size"},
      {"non-finite label", [](EngineInput& in) { in.edges[0].label_width = INFINITY; },
       "dagre layout edge 0 has a non-finite option"},
      {"non-finite option", [](EngineInput& in) { in.rank_sep = NAN; },
       "dagre layout options must be finite numbers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineInput in = Chain(4);
    c.spoil(in);
    EngineOutput out;
    base::Result<void> result = RunEngine(base::Background(), in, out);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().Message(), c.error);
    EXPECT_TRUE(out.nodes.empty());
  }
  // Repeats the names tell apart, in either direction, are fine.
  EngineInput in = Chain(3);
  in.edges.push_back(Edge(0, 1, "a"));
  // Together with 0 -> 1 this edge closes a cycle, which the engine must lay out and not refuse.
  in.edges.push_back(Edge(1, 0));
  EngineOutput out;
  base::Result<void> result = RunEngine(base::Background(), in, out);
  ASSERT_TRUE(result.ok()) << result.error().Message();
  EXPECT_EQ(out.edges.size(), 4u);
}

TEST(DagreEngine, RefusesAnswersThatAreNotFiniteOrNotOfTheGraph) {
  struct Case {
    std::string reply;
    std::string error;
  };
  // The replies answer Chain(2): four numbers for each of two nodes and one flat row of
  // coordinates for the single edge. JSON has no NaN or infinity, and JSON.stringify writes both
  // as null, so null is how a number that is not finite arrives. A row of three numbers leaves a
  // point without its y. The last reply is not JSON at all and must still end in an error result.
  std::vector<Case> cases = {
      {R"({"nodes":[[1,2,3,4],[null,2,3,4]],"edges":[[0,0,1,1]]})",
       "dagre layout node \"1\" came back without a finite centre and size"},
      {R"({"nodes":[[1,2,3,4],[1,2,3]],"edges":[[0,0,1,1]]})",
       "dagre layout node \"1\" came back without a finite centre and size"},
      {R"({"nodes":[[1,2,3,4],[1,2,3,4]],"edges":[[0,0,null,1]]})",
       "dagre layout edge 0 (\"0\" -> \"1\") came back with a point that is not finite"},
      {R"({"nodes":[[1,2,3,4],[1,2,3,4]],"edges":[[0,0,1]]})",
       "dagre layout edge 0 (\"0\" -> \"1\") came back with a point that is not finite"},
      {R"({"nodes":[[1,2,3,4]],"edges":[[0,0,1,1]]})",
       "the dagre engine answered a layout of another graph"},
      {R"({"error":"Not possible to find intersection inside of the rectangle"})",
       "Not possible to find intersection inside of the rectangle"},
      {"undefined", "the dagre engine answered no layout"},
  };
  EngineInput in = Chain(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EngineOutput out;
    base::Result<void> result = internal::ReadEngineOutput(c.reply, in, out);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().Message(), c.error);
  }
}

TEST(DagreEngine, ACancelledContextStopsTheCall) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Cancelling before the call keeps the outcome independent of how fast the layout runs.
  cancel();
  EngineOutput out;
  base::Result<void> result = RunEngine(ctx, Chain(50), out);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(base::Is(result.error(), base::ErrCanceled)) << result.error().Message();
  // The thread's engine still serves the next call.
  EXPECT_TRUE(RunEngine(base::Background(), Chain(3), out).ok());
}

TEST(DagreEngine, ThreadsLayOutDifferentGraphsAtOnce) {
  constexpr int kThreads = 4;
  // These results, made one after another on a single thread, are the reference for the parallel
  // runs. Seeds 100 to 103 give two flat and two compound graphs.
  std::vector<EngineOutput> alone(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_TRUE(RunEngine(base::Background(), RandomInput(100 + t), alone[t]).ok());
  }
  std::vector<EngineOutput> together(kThreads);
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while threads are running. The vectors
    // already have their full size and each thread writes only to its own slots, so no lock is
    // needed.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        // The same output is passed in all three rounds, so a run that added to old results
        // instead of replacing them would fail the comparison below.
        base::Result<void> result =
            RunEngine(base::Background(), RandomInput(100 + t), together[t]);
        if (!result.ok()) errors[t] = result.error().Message();
      }
    });
  }
  // The results may be read only after every thread has been joined.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(errors[t], "");
    EXPECT_EQ(together[t].nodes, alone[t].nodes);
    EXPECT_EQ(together[t].edges, alone[t].edges);
  }
}

}  // namespace
}  // namespace vela::veladagrelayout
