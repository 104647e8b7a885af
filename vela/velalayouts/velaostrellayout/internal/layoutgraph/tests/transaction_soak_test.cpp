// Random moves and resizes on a nested graph with groups and pinned nodes:
// every commit's verdict against a brute-force oracle, and the graph
// exactly at its baseline after every refusal and rollback.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/cluster_geometry.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/container_memo.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/dump.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph_state.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/sequence_geometry.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/transaction.h"

namespace vela::layoutgraph {
namespace transaction_soak_test {  // this file's helpers; a unity batch keeps them apart

using fixture::GraphFixture;

struct Saved {
  double x, y, w, h;
};

// 30 containers of 8 children, 50 loose nodes, two clusters and a
// sequence whose members sit in their vessels (unless `groups` is false),
// and a few pinned nodes.
void Build(GraphFixture& f, bool groups = true) {
  int64_t id = 1;
  for (int64_t c = 0; c < 30; ++c) {
    double x = static_cast<double>(c % 6) * 700, y = static_cast<double>(c / 6) * 500;
    Node* box = f.Add(id++, x, y, 560, 300);
    for (int64_t k = 0; k < 8; ++k) {
      f.Add(id++, x + 20 + static_cast<double>(k % 4) * 130,
            y + 30 + static_cast<double>(k / 4) * 130, 60, 60, box);
    }
  }
  for (int64_t k = 0; k < 50; ++k) {
    f.Add(id++, static_cast<double>(k % 10) * 400, 3000 + static_cast<double>(k / 10) * 300, 50,
          50);
  }
  for (int g = 0; groups && g < 2; ++g) {
    Node* vessel = f.Add(id++, 5000, static_cast<double>(g) * 400, 130, 60);
    vessel->is_cluster_vessel = true;
    Cluster* cluster = f.arena->NewCluster();
    cluster->vessel = vessel;
    cluster->arrangement = kRowArrangement;
    cluster->padding = 10;
    cluster->graph = &f.graph;
    for (int m = 0; m < 2; ++m) {
      Node* member = f.arena->NewNode(id++, 60, 60);
      member->graph = &f.graph;
      member->cluster = cluster;
      cluster->nodes.push_back(member);
    }
    (*f.graph.clusters)[vessel] = cluster;
  }
  if (groups) {
    Node* seq_vessel = f.Add(id++, 5000, 1000, 75, 40);
    Sequence* sequence = f.arena->NewSequence();
    sequence->vessel = seq_vessel;
    sequence->graph = &f.graph;
    for (int s = 0; s < 2; ++s) {
      Node* step = f.arena->NewNode(id++, 50, 40);
      step->graph = &f.graph;
      step->SetSequence(sequence);
      sequence->nodes.push_back(step);
    }
    (*f.graph.sequences)[seq_vessel] = sequence;
  }
  SyncClusters(f.graph);
  SyncSequences(f.graph);
  // Pinned: the first child of every fifth container.
  for (int64_t c = 0; c < 30; c += 5) {
    Node* child = f.graph.nodes[static_cast<size_t>(c * 9 + 1)];
    const geo::Point& box = *f.graph.nodes[static_cast<size_t>(c * 9)]->box.top_left;
    child->fixed_top_left =
        f.arena->NewPoint(child->box.top_left->x - box.x, child->box.top_left->y - box.y);
  }
}

bool StrictlyInside(const Node& n, const Node& c) {
  const geo::Point& p = *n.box.top_left;
  const geo::Point& q = *c.box.top_left;
  return p.x > q.x && p.x + n.box.width < q.x + c.box.width && p.y > q.y &&
         p.y + n.box.height < q.y + c.box.height;
}

bool Related(const Node* a, const Node* b) {
  return IsAncestryAncestorOrSelf(a, b) || IsAncestryAncestorOrSelf(b, a);
}

bool Intersect(const Saved& a, const Saved& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// The verdict a commit must reach for the graph as it stands.
bool OracleBad(const Graph& g, const std::vector<Saved>& base) {
  const Nodes& nodes = g.nodes;
  auto now = [&](const Node* n) {
    return Saved{n->box.top_left->x, n->box.top_left->y, n->box.width, n->box.height};
  };
  auto changed = [&](size_t i) {
    Saved s = now(nodes[i]);
    return s.x != base[i].x || s.y != base[i].y || s.w != base[i].w || s.h != base[i].h;
  };
  // Containment, pinned moves and fixed origins, over every listed node.
  for (size_t i = 0; i < nodes.size(); ++i) {
    const Node* n = nodes[i];
    if (n->container != nullptr && !StrictlyInside(*n, *n->container)) return true;
    if (n->fixed_top_left && (n->box.top_left->x != base[i].x || n->box.top_left->y != base[i].y)) {
      return true;
    }
    geo::PointRef origin = g.ContainerFixedOrigin(n->OwningContainer());
    if (origin && (n->box.top_left->x < origin->x || n->box.top_left->y < origin->y)) return true;
  }
  // Spacing of every changed node against every other unrelated one.
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (!changed(i)) continue;
    Node* s = nodes[i];
    for (size_t j = 0; j < nodes.size(); ++j) {
      Node* a = nodes[j];
      if (j == i || Related(s, a)) continue;
      // Near at the opening, by the baseline geometry.
      Saved bs = base[i], ba = base[j];
      double d = 20;
      Saved grown{bs.x - d, bs.y - d, bs.w + 2 * d, bs.h + 2 * d};
      bool was_near = Intersect(grown, ba);
      if (was_near) {
        if (!Intersect(bs, ba) && s->DoesOverlapCalc(*a, 0)) return true;
      } else if (s->DoesOverlapCalc(*a, static_cast<double>(s->DeltaTo(*a, *s->box.top_left)))) {
        return true;
      }
    }
  }
  return false;
}

struct SoakCounts {
  int refused = 0;
  int prefiltered = 0;
};

// Seeded rounds of moves and resizes: every verdict against the oracle,
// the same by the rule and with the candidates forced to changed pairs or
// to the sweep, the prefilter never refusing what a commit accepts, and
// the dump at the baseline after every refusal and rollback.
SoakCounts RunSoak(GraphFixture& f, int rounds) {
  base::Context ctx = base::Background();
  std::unique_ptr<Transaction> t = *NewRequestTransaction(f.graph, &ctx, {});
  std::string baseline = Dump(f.graph);
  std::vector<Saved> base;
  for (const Node* n : f.graph.nodes) {
    base.push_back({n->box.top_left->x, n->box.top_left->y, n->box.width, n->box.height});
  }
  std::mt19937_64 rng(20261219);
  SoakCounts counts;
  const Nodes nodes = f.graph.nodes;
  for (int round = 0; round < rounds; ++round) {
    // One to three nodes moved or resized; every 50th round a hundred, so
    // the candidates come from the sweep instead of the changed pairs.
    size_t count = round % 50 == 49 ? 100 : 1 + rng() % 3;
    std::vector<Node*> movers;
    std::vector<geo::Point> trial;
    std::vector<std::pair<double, double>> sizes;
    for (size_t k = 0; k < count; ++k) {
      Node* n = nodes[rng() % nodes.size()];
      if (std::find(movers.begin(), movers.end(), n) != movers.end()) continue;
      double dx = static_cast<double>(static_cast<int64_t>(rng() % 121) - 60);
      double dy = static_cast<double>(static_cast<int64_t>(rng() % 121) - 60);
      bool resize = rng() % 5 == 0;
      movers.push_back(n);
      trial.push_back(
          {n->box.top_left->x + (resize ? 0 : dx), n->box.top_left->y + (resize ? 0 : dy)});
      sizes.push_back(
          {n->box.width + (resize ? dx / 2 : 0), n->box.height + (resize ? dy / 2 : 0)});
    }
    bool all_moves = true;
    for (size_t k = 0; k < movers.size(); ++k) {
      all_moves = all_moves && sizes[k].first == movers[k]->box.width &&
                  sizes[k].second == movers[k]->box.height;
    }
    bool rejected_early = all_moves && t->PlacementRejected(movers, trial);
    auto apply = [movers, trial, sizes] {
      for (size_t k = 0; k < movers.size(); ++k) {
        movers[k]->MutableCorner().x = trial[k].x;
        movers[k]->MutableCorner().y = trial[k].y;
        movers[k]->SetWidth(sizes[k].first);
        movers[k]->SetHeight(sizes[k].second);
      }
      return base::Ok();
    };
    EXPECT_TRUE(apply().ok());
    SyncClusters(f.graph);
    SyncSequences(f.graph);
    bool bad = OracleBad(f.graph, base);
    t->Rollback();
    EXPECT_EQ(Dump(f.graph), baseline) << "round " << round;
    t->Clear();
    t->AddOp(apply);
    for (CandidateMode mode :
         {CandidateMode::kByRule, CandidateMode::kDirtyPairs, CandidateMode::kSweep}) {
      t->SetCandidateMode(mode);
      base::Result<void> r = t->Commit(&ctx);
      EXPECT_EQ(!r.ok(), bad) << "round " << round << " mode " << static_cast<int>(mode) << ": "
                              << (r.ok() ? std::string("accepted") : r.error().Message());
      if (!r.ok()) {
        EXPECT_TRUE(IsCandidateRejection(r.error()));
        if (mode == CandidateMode::kByRule) ++counts.refused;
      } else {
        EXPECT_FALSE(rejected_early) << "round " << round;
        t->Rollback();
      }
      // The forced modes are dumped every tenth round (a dump is what the
      // soak spends its time on) and their geometry checked every round.
      if (mode == CandidateMode::kByRule || round % 10 == 0) {
        EXPECT_EQ(Dump(f.graph), baseline) << "round " << round;
      } else {
        for (size_t i = 0; i < nodes.size(); ++i) {
          const Node* n = nodes[i];
          EXPECT_TRUE(n->box.top_left->x == base[i].x && n->box.top_left->y == base[i].y &&
                      n->box.width == base[i].w && n->box.height == base[i].h)
              << "round " << round << " node " << n->id;
        }
      }
      if (::testing::Test::HasFailure()) return counts;
    }
    t->SetCandidateMode(CandidateMode::kByRule);
    if (rejected_early) ++counts.prefiltered;
  }
  return counts;
}

// Under ThreadSanitizer the long soak runs a tenth of its rounds: it runs on
// one thread, so the checker has nothing to watch, and each round is many
// times slower there.
#if defined(__SANITIZE_THREAD__)
constexpr int kSoakShare = 10;
#else
constexpr int kSoakShare = 1;
#endif

TEST(SlowTransactionSoak, RandomMovesAgainstAnOracle) {
  GraphFixture f;
  Build(f);
  ASSERT_GE(f.graph.nodes.size(), 300u);
  SoakCounts counts = RunSoak(f, 20000 / kSoakShare);
  EXPECT_GT(counts.refused, 1000 / kSoakShare);
  EXPECT_EQ(counts.prefiltered, 0);  // with groups in the graph the prefilter leaves all to commits
}

// Without groups the prefilter judges plain moves itself.
TEST(SlowTransactionSoak, PrefilterOnAGraphWithoutGroups) {
  GraphFixture f;
  Build(f, false);
  SoakCounts counts = RunSoak(f, 5000);
  EXPECT_GT(counts.refused, 200);
  EXPECT_GT(counts.prefiltered, 50);
}

// The same moves with containers re-fitted after each: the memo's verdicts
// equal the full checks'.
TEST(SlowTransactionSoak, MemoVerdictsEqualFullChecks) {
  GraphFixture with, without;
  Build(with);
  Build(without);
  // Without pinned nodes: the memo is consulted only then.
  for (GraphFixture* f : {&with, &without}) {
    for (Node* n : f->graph.nodes) n->fixed_top_left = nullptr;
  }
  base::CancellableContext run = base::WithCancel(base::Background());
  TransactionOptions options;
  options.affect_containers = true;
  options.stable_structure = true;
  std::unique_ptr<Transaction> memo = *NewRequestTransaction(with.graph, &run.ctx, options);
  std::unique_ptr<Transaction> plain = *NewRequestTransaction(without.graph, &run.ctx, options);
  plain->DisableMemo();
  ASSERT_NE(memo->Memo(), nullptr);
  std::mt19937_64 rng(7);
  size_t n = with.graph.nodes.size();
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    size_t i = rng() % n;
    double dx = static_cast<double>(static_cast<int64_t>(rng() % 81) - 40);
    double dy = static_cast<double>(static_cast<int64_t>(rng() % 81) - 40);
    auto op = [dx, dy](Node* node) {
      return [node, dx, dy] {
        node->MutableCorner().x += dx;
        node->MutableCorner().y += dy;
        return base::Ok();
      };
    };
    memo->Clear();
    plain->Clear();
    memo->AddOp(op(with.graph.nodes[i]));
    memo->AddOp(op(with.graph.nodes[(i + 1) % n]));
    plain->AddOp(op(without.graph.nodes[i]));
    plain->AddOp(op(without.graph.nodes[(i + 1) % n]));
    bool ok_memo = memo->Commit(&run.ctx).ok();
    bool ok_plain = plain->Commit(&run.ctx).ok();
    ASSERT_EQ(ok_memo, ok_plain) << "round " << round;
    ASSERT_EQ(Dump(with.graph), Dump(without.graph)) << "round " << round;
    if (ok_memo && rng() % 2 == 0) {
      ++accepted;
      ASSERT_TRUE(memo->UpdateState().ok());
      ASSERT_TRUE(plain->UpdateState().ok());
    } else {
      memo->Rollback();
      plain->Rollback();
    }
  }
  EXPECT_GT(accepted, 100);
  EXPECT_GT(memo->Memo()->hits.clean, 0);
}

}  // namespace transaction_soak_test
}  // namespace vela::layoutgraph
