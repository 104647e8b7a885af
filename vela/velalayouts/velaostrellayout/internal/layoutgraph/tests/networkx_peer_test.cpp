// Reachable sets and the preflight's parent-chain verdicts against networkx
// on seeded random graphs: components over edges, components over edges and
// container links, and cycles and longest chains of the container relation.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/format/format.h"
#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/preflight.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/reachability.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"

namespace vela::layoutgraph {
namespace networkx_peer_test {  // this file's helpers; a unity batch keeps them apart

using fixture::GraphFixture;

constexpr int kGraphs = 2000;

struct Case {
  std::string input;  // for the peer
  std::string mine;   // our answer in the peer's form
};

// The smallest ID reachable from each node, comma-separated.
std::string Lows(const Graph& g, bool containers) {
  base::Context ctx = base::Background();
  std::string out;
  for (const Node* n : g.nodes) {
    limits::WorkGuard guard = *limits::WorkGuard::New(&ctx, "Peer", 100000000);
    int64_t low = n->id;
    base::Result<std::vector<Node*>> reach =
        AllReachableNodesContext(*n, containers, false, false, nullptr, &guard);
    if (!reach.ok()) return "error: " + reach.error().Message();
    for (const Node* m : *reach) low = std::min(low, m->id);
    out += (out.empty() ? "" : ",") + std::to_string(low);
  }
  return out;
}

Case Generate(uint64_t seed) {
  std::mt19937_64 rng(seed);
  auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
  GraphFixture f;
  // Mostly small graphs; some with one long chain to cross the depth limit.
  bool chain = pick(20) == 0;
  bool acyclic = chain || pick(2) == 0;
  size_t count = chain ? 250 + pick(12) : 2 + pick(30);
  Case c;
  c.input = base::Sprintf("N %d\n", count);
  std::vector<Node*> nodes;
  for (size_t i = 0; i < count; ++i) nodes.push_back(f.Add(i + 1, 0, 0, 1, 1));
  for (size_t i = pick(count + 1); i > 0; --i) {
    size_t a = pick(count), b = pick(count);
    f.graph.Connect(nodes[a], nodes[b]);
    c.input += base::Sprintf("E %d %d\n", a + 1, b + 1);
  }
  for (size_t i = 1; i < count; ++i) {
    size_t parent;
    if (chain) {
      parent = i - 1;
    } else if (pick(3) != 0) {
      continue;
    } else {
      parent = acyclic ? pick(i) : pick(count);
    }
    nodes[i]->container = nodes[parent];
    c.input += base::Sprintf("P %d %d\n", i + 1, parent + 1);
  }
  c.input += "END\n";
  base::Context ctx = base::Background();
  base::Result<void> verdict = ValidateEngineGraphWith(&ctx, "Peer", &f.graph, true);
  std::string v = "ok";
  if (!verdict.ok()) {
    const std::string& m = verdict.error().Message();
    v = m.find("cycle detected") != std::string::npos  ? "cycle"
        : m.find("depth exceeds") != std::string::npos ? "deep"
                                                       : m;
  }
  c.mine =
      Lows(f.graph, false) + " " + (acyclic && !chain ? Lows(f.graph, true) : std::string("-")) + " " + v;
  return c;
}

TEST(NetworkxPeer, ReachabilityAndParentChainsAgree) {
  std::vector<Case> cases;
  std::string input;
  for (uint64_t seed = 1; seed <= kGraphs; ++seed) {
    cases.push_back(Generate(seed));
    input += cases.back().input;
  }
  std::string script = base::SourceFileDir(__FILE__, "vela") + "/networkx_peer.py";
  base::ProgramOptions options;
  options.input = input;
  options.stderr_to = base::StderrTo::kCapture;
  base::ProgramResult run = base::RunProgram({"/usr/bin/python3", script}, options);
  ASSERT_EQ(run.status, 0) << run.error << run.err;
  std::istringstream answers(run.out);
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string theirs;
    ASSERT_TRUE(std::getline(answers, theirs)) << "the peer answered too few lines";
    std::string mine = cases[i].mine;
    if (mine.find(" - ") != std::string::npos) {
      // Container reachability is asked of small acyclic nesting only.
      std::istringstream fields(theirs);
      std::string plain, both, verdict;
      fields >> plain >> both >> verdict;
      theirs = plain + " - " + verdict;
    }
    ASSERT_EQ(mine, theirs) << "seed " << i + 1 << "\n" << cases[i].input;
  }
}

}  // namespace networkx_peer_test
}  // namespace vela::layoutgraph
