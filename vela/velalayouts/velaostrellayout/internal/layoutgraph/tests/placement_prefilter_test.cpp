#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/placement_prefilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/existing_overlap_set.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph_state.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/transaction.h"

namespace vela::layoutgraph {
namespace placement_prefilter_test {  // this file's helpers; a unity batch keeps them apart

using fixture::GraphFixture;
using geo::Point;

const char* ModeName(PrefilterMode mode) {
  switch (mode) {
    case PrefilterMode::kByBaseline:
      return "by baseline";
    case PrefilterMode::kFast:
      return "fast";
    case PrefilterMode::kGeneral:
      return "general";
  }
  return "?";
}

std::unique_ptr<Transaction> Open(GraphFixture& f) {
  static base::Context ctx = base::Background();
  return std::move(*NewRequestTransaction(f.graph, &ctx, {}));
}

TEST(PlacementPrefilter, RefusesOnlyWhenSure) {
  // Unconnected nodes keep 20 apart.
  GraphFixture f;
  Node* m = f.Add(1, 0, 0, 40, 40);
  f.Add(2, 200, 0, 40, 40);
  std::unique_ptr<Transaction> t = Open(f);
  Node* movers[] = {m};
  struct Case {
    double x;
    bool rejected;
  };
  for (const Case& c : std::initializer_list<Case>{{140, false}, {140.5, true}, {0, false}}) {
    SCOPED_TRACE(c.x);
    Point at[] = {{c.x, 0}};
    EXPECT_EQ(t->PlacementRejected(movers, at), c.rejected);
  }
  // Lists of different lengths, or one node twice.
  Point two[] = {{150, 0}, {150, 0}};
  EXPECT_FALSE(t->PlacementRejected(movers, two));
  Node* twice[] = {m, m};
  EXPECT_FALSE(t->PlacementRejected(twice, two));
}

// Movers are judged only against nodes that stay, each at its own trial
// point, in any order of the lists.
TEST(PlacementPrefilter, MoversAreNeverJudgedAgainstEachOther) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 40, 40);
  Node* b = f.Add(2, 2000, 0, 40, 40);
  f.Add(3, 1000, 0, 40, 40);  // stays
  std::unique_ptr<Transaction> t = Open(f);
  struct Case {
    const char* name;
    Point a_at, b_at;
    bool rejected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a onto b's place", {2000, 0}, {3000, 0}, false},
           {"a next to the one that stays", {940.5, 0}, {3000, 0}, true},
           {"b next to the one that stays", {0, 500}, {1059.5, 0}, true},
           {"both clear", {0, 500}, {2100, 0}, false},
       }) {
    SCOPED_TRACE(c.name);
    Node* movers[] = {a, b};
    Point at[] = {c.a_at, c.b_at};
    EXPECT_EQ(t->PlacementRejected(movers, at), c.rejected);
    Node* reversed[] = {b, a};
    Point reversed_at[] = {c.b_at, c.a_at};
    EXPECT_EQ(t->PlacementRejected(reversed, reversed_at), c.rejected);
  }
}

TEST(PlacementPrefilter, LeavesHardCasesToTheCommit) {
  // Already near before the transaction.
  {
    GraphFixture f;
    Node* m = f.Add(1, 0, 0, 40, 40);
    f.Add(2, 50, 0, 40, 40);
    std::unique_ptr<Transaction> t = Open(f);
    Node* movers[] = {m};
    Point at[] = {{45, 0}};
    EXPECT_FALSE(t->PlacementRejected(movers, at));
  }
  // Any cluster in the graph.
  {
    GraphFixture f;
    Node* m = f.Add(1, 0, 0, 40, 40);
    f.Add(2, 200, 0, 40, 40);
    Node* vessel = f.Add(3, 900, 900, 10, 10);
    (*f.graph.clusters)[vessel] = f.arena->NewCluster();
    std::unique_ptr<Transaction> t = Open(f);
    Node* movers[] = {m};
    Point at[] = {{190, 0}};
    EXPECT_FALSE(t->PlacementRejected(movers, at));
  }
  // A parent chain of 257 containers.
  {
    GraphFixture f;
    Node* parent = nullptr;
    for (int64_t i = 1; i <= 257; ++i) parent = f.Add(i, -1000, -1000, 5000, 5000, parent);
    Node* m = f.Add(1000, 0, 0, 40, 40, parent);
    f.Add(1001, 200, 0, 40, 40, parent);
    std::unique_ptr<Transaction> t = Open(f);
    Node* movers[] = {m};
    Point at[] = {{190, 0}};
    EXPECT_FALSE(t->PlacementRejected(movers, at));
  }
  // Two nodes sharing one point object.
  {
    GraphFixture f;
    Node* m = f.Add(1, 0, 0, 40, 40);
    Node* twin = f.Add(2, 0, 0, 40, 40);
    twin->SetTopLeft(m->box.top_left);
    Node* other = f.Add(3, 0, 300, 40, 40);
    std::unique_ptr<Transaction> t = Open(f);
    Node* movers[] = {other};
    Point at[] = {{0, 10}};
    EXPECT_FALSE(t->PlacementRejected(movers, at));
  }
}

// A node list with a null entry, or one that no longer holds the mover,
// is never judged, wherever the entry stands and whatever the pair.
TEST(PlacementPrefilter, JudgesOnlyAListThatHoldsTheMoverAndNoNull) {
  struct Case {
    const char* change;
    bool rejected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"none", true}, {"null first", false}, {"null last", false}, {"mover dropped", false}}) {
    SCOPED_TRACE(c.change);
    GraphFixture f;
    f.Add(1, 1000, 0, 40, 40);
    Node* m = f.Add(2, 0, 0, 40, 40);
    f.Add(3, 200, 0, 40, 40);
    std::unique_ptr<Transaction> t = Open(f);
    std::string change = c.change;
    if (change == "null first") f.graph.nodes.insert(f.graph.nodes.begin(), nullptr);
    if (change == "null last") f.graph.nodes.push_back(nullptr);
    if (change == "mover dropped") f.graph.nodes.erase(f.graph.nodes.begin() + 1);
    Node* movers[] = {m};
    Point at[] = {{150, 0}};  // 10 from the third node
    EXPECT_EQ(t->PlacementRejected(movers, at), c.rejected);
  }
}

// Both ways of walking a single mover answer alike, and as the rule says:
// its own pass (nulls and the mover looked for only once a pair is too
// close, the window test in two steps) and the pass for any number of
// movers. The neighbour stays at (1000, 0); the mover starts far below it.
TEST(PlacementPrefilter, SingleMoverPassAnswersAsTheGeneralPass) {
  struct Case {
    const char* name;
    Point at;       // the mover's trial top-left
    bool rejected;  // the answer of both passes
    std::function<void(GraphFixture&, Node* m, Node* u)> change = nullptr;
    bool in_baseline = false;  // the change is made before the transaction opens
  };
  auto join = [](GraphFixture& f, Node* m, Node* u) { f.graph.Connect(m, u); };
  auto margins = [](GraphFixture&, Node* m, Node* u) {
    m->margin = {300, 300, 300, 300};
    u->margin = {300, 300, 300, 300};
  };
  std::vector<Case> cases = {
      {"exactly the spacing", {940, 0}, false},
      {"half a unit closer", {940.5, 0}, true},
      {"exactly the spacing to the right", {1060, 0}, false},
      {"closer on the right", {1059.5, 0}, true},
      {"exactly the spacing above", {1000, -60}, false},
      {"closer above", {1000, -59.5}, true},
      {"exactly the spacing below", {1000, 60}, false},
      {"closer below", {1000, 59.5}, true},
      {"on the neighbour", {1000, 0}, true},
      {"not moving", {0, 5000}, false},
      {"joined keep 60 apart", {900, 0}, false, join, true},
      {"joined, closer", {900.5, 0}, true, join, true},
      // Margins of 300 ask for 600, but nothing past the 500-unit window
      // is judged, on any side.
      {"left edge of the window", {460, 0}, true, margins, true},
      {"past the left edge", {459.5, 0}, false, margins, true},
      {"right edge of the window", {1540, 0}, true, margins, true},
      {"past the right edge", {1540.5, 0}, false, margins, true},
      {"top edge of the window", {1000, -540}, true, margins, true},
      {"past the top edge", {1000, -540.5}, false, margins, true},
      {"bottom edge of the window", {1000, 540}, true, margins, true},
      {"past the bottom edge", {1000, 540.5}, false, margins, true},
      // The neighbour's current geometry counts, not the baseline's.
      {"neighbour moved away",
       {940.5, 0},
       false,
       [](GraphFixture&, Node*, Node* u) { u->MutableCorner().x += 100; }},
      {"neighbour moved nearer",
       {840.5, 0},
       true,
       [](GraphFixture&, Node*, Node* u) { u->MutableCorner().x -= 100; }},
      {"neighbour unplaced",
       {940.5, 0},
       false,
       [](GraphFixture&, Node*, Node* u) { u->SetTopLeft(nullptr); }},
      {"neighbour at NaN",
       {940.5, 0},
       false,
       [](GraphFixture&, Node*, Node* u) { u->MutableCorner().x = std::nan(""); }},
      {"neighbour of NaN width",
       {940.5, 0},
       false,
       [](GraphFixture&, Node*, Node* u) { u->SetWidth(std::nan("")); }},
      {"neighbour of negative width",
       {940.5, 0},
       false,
       [](GraphFixture&, Node*, Node* u) { u->SetWidth(-1); }},
      {"neighbour at infinity",
       {940.5, 0},
       false,
       [](GraphFixture&, Node*, Node* u) { u->MutableCorner().y = -INFINITY; }},
      {"null entry after the pair",
       {940.5, 0},
       false,
       [](GraphFixture& f, Node*, Node*) { f.graph.nodes.push_back(nullptr); }},
      {"null entry before the pair",
       {940.5, 0},
       false,
       [](GraphFixture& f, Node*, Node*) { f.graph.nodes.insert(f.graph.nodes.begin(), nullptr); }},
      {"mover not listed",
       {940.5, 0},
       false,
       [](GraphFixture& f, Node* m, Node*) { std::erase(f.graph.nodes, m); }},
      {"mover listed twice",
       {940.5, 0},
       true,
       [](GraphFixture& f, Node* m, Node*) { f.graph.nodes.push_back(m); }},
      // Moved away and back, as a scoring pass does between two calls.
      {"neighbour moved and set back",
       {940.5, 0},
       true,
       [](GraphFixture&, Node*, Node* u) {
         u->MoveTo(5000, 5000);
         u->MoveTo(1000, 0);
       }},
      {"neighbour widened towards the trial box",
       {1219.5, 0},
       true,
       [](GraphFixture&, Node*, Node* u) { u->SetSize(200, 40); }},
      // A far node moved next to the trial box.
      {"far node moved into the window",
       {940.5, 3000},
       true,
       [](GraphFixture& f, Node*, Node*) { f.graph.nodes.back()->MoveTo(1000, 3000); }},
      // The neighbour moved through a point object it shares with a far
      // node: a pair with a shared point never refuses.
      {"neighbour shares its point",
       {940.5, 0},
       false,
       [](GraphFixture& f, Node*, Node* u) { f.graph.nodes.back()->SetTopLeft(u->box.top_left); },
       true},
      // Shared since the opening only: the baseline's slots share nothing,
      // so the pair is judged where the point now is.
      {"far node takes the neighbour's point and moves it away",
       {940.5, 0},
       false,
       [](GraphFixture& f, Node*, Node* u) {
         f.graph.nodes.back()->SetTopLeft(u->box.top_left);
         f.graph.nodes.back()->MoveTo(1100, 0);
       }},
      {"far node takes the neighbour's point and moves it nearer",
       {840.5, 0},
       true,
       [](GraphFixture& f, Node*, Node* u) {
         f.graph.nodes.back()->SetTopLeft(u->box.top_left);
         f.graph.nodes.back()->MoveTo(900, 0);
       }},
  };
  // Far nodes before the pair put it at each place of a run of four and in
  // the list's last few.
  for (const Case& c : cases) {
    for (int before : {0, 1, 2, 3, 6}) {
      for (PrefilterMode mode :
           {PrefilterMode::kByBaseline, PrefilterMode::kFast, PrefilterMode::kGeneral}) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(before) + " before, " +
                     ModeName(mode));
        GraphFixture f;
        for (int k = 0; k < before; ++k) f.Add(10 + k, 9000 + 100.0 * k, 9000, 40, 40);
        Node* m = f.Add(1, 0, 5000, 40, 40);
        Node* u = f.Add(2, 1000, 0, 40, 40);
        f.Add(3, 9000, 8000, 40, 40);
        if (c.change && c.in_baseline) c.change(f, m, u);
        std::unique_ptr<Transaction> t = Open(f);
        t->SetPrefilterMode(mode);
        if (c.change && !c.in_baseline) c.change(f, m, u);
        Node* movers[] = {m};
        Point at[] = {c.at};
        EXPECT_EQ(t->PlacementRejected(movers, at), c.rejected);
      }
    }
  }
}

// Nodes sharing one point object at the baseline, one of them moved after
// the transaction opened through the other's setter: the unmarked twin is
// read where it now is. The first mover has an incomplete edge, so any
// node inside its window makes the answer unsure (false); only then does
// the second mover, next to a node that stays, refuse. A node that sat in
// the first window at the baseline has left it.
TEST(PlacementPrefilter, ReadsATwinMovedThroughTheOther) {
  struct Case {
    const char* name;
    Point twin_to;  // where the shared point goes, through the narrow twin
    bool rejected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"twins into the first window", {0, 3100}, false},
           {"twins elsewhere", {5000, 9000}, true},
           {"twins at the window's far corner", {540, 3540}, false},
           {"twins just past it", {540.5, 3540}, true},
           // Only the wide twin, which no write marked, reaches the window.
           {"the wide twin reaches in", {-1000, 3000}, false},
           {"neither reaches in", {-1200, 3000}, true},
       }) {
    for (PrefilterMode mode :
         {PrefilterMode::kByBaseline, PrefilterMode::kFast, PrefilterMode::kGeneral}) {
      SCOPED_TRACE(std::string(c.name) + ", " + ModeName(mode));
      GraphFixture f;
      Node* first = f.Add(1, 0, 6000, 40, 40);
      Node* wide = f.Add(2, 7000, 7000, 600, 40);
      Node* narrow = f.Add(3, 9000, 9000, 10, 40);
      Node* leaver = f.Add(4, 0, 3100, 40, 40);
      f.Add(5, 2000, 0, 40, 40);
      Node* second = f.Add(6, 2000, 5000, 40, 40);
      Node* end = f.Add(7, 9000, 0, 40, 40);
      Edge* broken = f.graph.Connect(first, end);
      narrow->box.top_left = wide->box.top_left;
      std::unique_ptr<Transaction> t = Open(f);
      t->SetPrefilterMode(mode);
      broken->to = nullptr;
      narrow->MoveTo(c.twin_to.x, c.twin_to.y);
      leaver->MoveTo(20000, 0);
      Node* movers[] = {second, first};
      Point at[] = {{1940.5, 0}, {0, 3000}};
      EXPECT_EQ(t->PlacementRejected(movers, at), c.rejected);
    }
  }
}

// A live change the prefilter must read, made to one random node after
// the transaction opened and undone by Undo: a move, a broken or wide
// width, or a null entry in the node list; or nothing.
struct LiveChange {
  GraphFixture& f;
  Node* node;
  Point was = *node->box.top_left;
  double width = node->box.width;

  LiveChange(GraphFixture& fixture, const std::vector<Node*>& nodes, std::mt19937_64& rng)
      : f(fixture), node(nodes[rng() % nodes.size()]) {
    switch (rng() % 6) {
      case 0:
        (rng() % 2 ? node->MutableCorner().x : node->MutableCorner().y) +=
            static_cast<double>(rng() % 400) - 200;
        break;
      case 1:
        node->SetWidth(rng() % 2 ? std::nan("") : 650);
        break;
      case 2:
        f.graph.nodes.insert(f.graph.nodes.begin() + static_cast<ptrdiff_t>(rng() % nodes.size()),
                             nullptr);
        break;
      default:
        break;
    }
  }
  void Undo() {
    node->MoveTo(was.x, was.y);
    node->SetWidth(width);
    std::erase(f.graph.nodes, nullptr);
  }
};

// The same over random graphs: random sizes, margins and edges, nodes
// moved, resized or broken after the transaction opened, a null entry now
// and then, before and after a commit made the candidate order stable.
TEST(PlacementPrefilter, SingleMoverPassAnswersAsTheGeneralPassOnRandomGraphs) {
  base::Context ctx = base::Background();
  int rejected = 0, judged = 0;
  int64_t by_baseline_calls = 0;
  for (uint64_t seed = 1; seed <= 30; ++seed) {
    std::mt19937_64 rng(seed);
    GraphFixture f;
    std::vector<Node*> nodes;
    for (int64_t i = 1; i <= 43; ++i) {
      Node* n = f.Add(i, static_cast<double>(rng() % 3000), static_cast<double>(rng() % 3000),
                      10 + static_cast<double>(rng() % 60), 10 + static_cast<double>(rng() % 60));
      if (rng() % 5 == 0) {
        double side = static_cast<double>(rng() % 300);
        n->margin = {side, side / 2, side, side / 3};
      }
      if (!nodes.empty() && rng() % 4 == 0) f.graph.Connect(nodes[rng() % nodes.size()], n);
      nodes.push_back(n);
    }
    std::unique_ptr<Transaction> t = Open(f);
    for (int round = 0; round < 60; ++round) {
      if (round == 30) {
        // A commit and rollback leave the candidate order in place.
        ASSERT_TRUE(t->Commit(&ctx).ok());
        t->Rollback();
      }
      LiveChange change(f, nodes, rng);
      Node* m = nodes[rng() % nodes.size()];
      Point at[] = {{m->box.top_left->x + static_cast<double>(rng() % 400) - 200,
                     m->box.top_left->y + static_cast<double>(rng() % 400) - 200}};
      Node* movers[] = {m};
      t->SetPrefilterMode(PrefilterMode::kFast);
      bool fast = t->PlacementRejected(movers, at);
      t->SetPrefilterMode(PrefilterMode::kGeneral);
      bool general = t->PlacementRejected(movers, at);
      t->SetPrefilterMode(PrefilterMode::kByBaseline);
      bool by_baseline = t->PlacementRejected(movers, at);
      EXPECT_EQ(fast, general) << "seed " << seed << " round " << round;
      EXPECT_EQ(by_baseline, general) << "seed " << seed << " round " << round;
      rejected += fast;
      ++judged;
      change.Undo();
    }
    by_baseline_calls += f.graph.prefilter->baseline_calls;
  }
  EXPECT_GT(rejected, judged / 20);
  EXPECT_LT(rejected, judged);
  EXPECT_GT(by_baseline_calls, judged / 2);  // a null entry makes the others take the pass
}

// The rule read literally, for graphs without groups, containers or shared
// points: movers in list order, each against every listed node that stays.
bool LiteralRejected(Graph& g, GraphState& prior, std::span<Node* const> movers,
                     std::span<const Point> at) {
  std::vector<Node*> listed;
  for (Node* n : g.nodes) {
    if (n == nullptr) return false;
    if (std::find(movers.begin(), movers.end(), n) != movers.end()) listed.push_back(n);
  }
  for (Node* m : listed) {
    const Point& trial =
        at[static_cast<size_t>(std::find(movers.begin(), movers.end(), m) - movers.begin())];
    double x = trial.x, y = trial.y, w = m->box.width, h = m->box.height;
    auto finite = [](double x, double y, double w, double h) {
      return std::isfinite(x) && std::isfinite(y) && std::isfinite(w) && std::isfinite(h) &&
             std::isfinite(x + w) && std::isfinite(y + h) && w >= 0 && h >= 0;
    };
    if (!m->box.top_left || !finite(x, y, w, h)) continue;
    const GraphGeometrySnapshot& saved =
        prior.slots.entries[static_cast<size_t>(prior.slots.SlotOf(m))].geometry;
    if (saved.top_left.pointer && saved.top_left.value.x == x && saved.top_left.value.y == y &&
        saved.width == w && saved.height == h) {
      continue;
    }
    NearExceptions partners = prior.existing_overlaps->NearExceptionsOf(m);
    for (Node* u : g.nodes) {
      if (u == m || !u->box.top_left ||
          std::find(movers.begin(), movers.end(), u) != movers.end()) {
        continue;
      }
      const Point& q = *u->box.top_left;
      double uw = u->box.width, uh = u->box.height;
      if (!finite(q.x, q.y, uw, uh) || x > q.x + uw + 500 || q.x > x + w + 500 ||
          y > q.y + uh + 500 || q.y > y + h + 500) {
        continue;
      }
      if (partners.ok && prior.existing_overlaps->IsMarked(u, partners.generation)) continue;
      Delta delta = m->DeltaToCounted(u, &trial);
      if (delta.error) return false;
      double d = static_cast<double>(delta.spacing);
      if (x < q.x + uw + d && q.x < x + w + d && y < q.y + uh + d && q.y < y + h + d) return true;
    }
  }
  return false;
}

// Groups of one to six movers, some of them not moving, against the rule
// read literally: random sizes, margins and edges (now and then an
// incomplete one), neighbours moved, resized or broken after the
// transaction opened, a null entry now and then.
TEST(PlacementPrefilter, GroupsAnswerAsTheRuleReadLiterally) {
  int rejected = 0, judged = 0;
  for (uint64_t seed = 1; seed <= 30; ++seed) {
    std::mt19937_64 rng(seed);
    GraphFixture f;
    std::vector<Node*> nodes;
    for (int64_t i = 1; i <= 45; ++i) {
      Node* n = f.Add(i, static_cast<double>(rng() % 2500), static_cast<double>(rng() % 2500),
                      10 + static_cast<double>(rng() % 60), 10 + static_cast<double>(rng() % 60));
      if (rng() % 5 == 0) n->margin = {40, 10, static_cast<double>(rng() % 300), 0};
      if (!nodes.empty() && rng() % 4 == 0) {
        Edge* e = f.graph.Connect(nodes[rng() % nodes.size()], n);
        e->min_width = static_cast<int64_t>(rng() % 150);
      }
      nodes.push_back(n);
    }
    Edge* broken = seed % 5 == 0 ? f.graph.Connect(nodes[0], nodes[1]) : nullptr;
    std::unique_ptr<Transaction> t = Open(f);
    if (broken != nullptr) broken->to = nullptr;
    for (int round = 0; round < 60; ++round) {
      LiveChange change(f, nodes, rng);
      std::vector<Node*> movers;
      std::vector<Point> at;
      double dx = static_cast<double>(rng() % 300) - 150,
             dy = static_cast<double>(rng() % 300) - 150;
      for (size_t k = 1 + rng() % 6; movers.size() < k;) {
        Node* m = nodes[rng() % nodes.size()];
        if (std::find(movers.begin(), movers.end(), m) != movers.end()) continue;
        movers.push_back(m);
        bool stays = rng() % 5 == 0;
        at.push_back(
            {m->box.top_left->x + (stays ? 0 : dx), m->box.top_left->y + (stays ? 0 : dy)});
      }
      bool answer = t->PlacementRejected(movers, at);
      EXPECT_EQ(answer, LiteralRejected(f.graph, *t->PriorGraphState(), movers, at))
          << "seed " << seed << " round " << round;
      t->SetPrefilterMode(PrefilterMode::kGeneral);
      EXPECT_EQ(t->PlacementRejected(movers, at), answer) << "seed " << seed << " round " << round;
      t->SetPrefilterMode(PrefilterMode::kByBaseline);
      rejected += answer;
      ++judged;
      change.Undo();
    }
  }
  EXPECT_GT(rejected, judged / 10);
  EXPECT_LT(rejected, judged * 9 / 10);
}

// Reading the baseline's boxes answers as the pass over the current ones
// through everything a stage does between calls: groups moved in place and
// set back (as scoring does), resizes, commits that keep their change (the
// marks pile up), refused ones and rollbacks (the marks start over),
// UpdateState (a new baseline), nodes sharing a point object, and now and
// then a reference write (the marks stop telling: the pass answers); with
// margins, tables, self-loop room, edges that ask for more room and, in
// some graphs, an incomplete edge.
TEST(PlacementPrefilter, ByBaselineAnswersAsThePassThroughCommitsAndRestores) {
  base::Context ctx = base::Background();
  int rejected = 0, judged = 0;
  int64_t by_baseline_calls = 0;
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    std::mt19937_64 rng(seed);
    auto coordinate = [&rng](int range) { return static_cast<double>(rng() % range); };
    GraphFixture f;
    std::vector<Node*> nodes;
    for (int64_t i = 1; i <= 60; ++i) {
      Node* n =
          f.Add(i, coordinate(3000), coordinate(3000), 10 + coordinate(80), 10 + coordinate(60));
      if (rng() % 6 == 0) n->margin = {coordinate(200), 0, coordinate(100), 30};
      if (rng() % 8 == 0) n->shape_type = nodeshape::Kind::kTable;
      if (rng() % 10 == 0) n->loop_offsets[geo::Orientation::kLeft] = coordinate(80);
      if (!nodes.empty() && rng() % 4 == 0) {
        Edge* e = f.graph.Connect(nodes[rng() % nodes.size()], n);
        e->min_width = static_cast<int64_t>(rng() % 200);
        e->min_height = static_cast<int64_t>(rng() % 200);
      }
      if (!nodes.empty() && rng() % 15 == 0)
        n->box.top_left = nodes[rng() % nodes.size()]->box.top_left;
      nodes.push_back(n);
    }
    Edge* broken = seed % 4 == 0 ? f.graph.Connect(nodes[0], nodes[1]) : nullptr;
    std::unique_ptr<Transaction> t = Open(f);
    if (broken != nullptr) broken->to = nullptr;
    auto pick = [&] { return nodes[rng() % nodes.size()]; };
    for (int round = 0; round < 80; ++round) {
      switch (rng() % 10) {
        case 0: {  // a kept or refused commit of one move
          Node* n = pick();
          Point to{n->Corner().x + coordinate(300) - 150, n->Corner().y + coordinate(300) - 150};
          t->Clear();
          t->AddOp([n, to] {
            n->MoveTo(to.x, to.y);
            return base::Ok();
          });
          (void)t->Commit(&ctx);
          break;
        }
        case 1:
          t->Rollback();
          break;
        case 2:
          ASSERT_TRUE(t->UpdateState().ok());
          break;
        case 3:
          pick()->SetSize(10 + coordinate(300), 10 + coordinate(60));
          break;
        case 4:
          pick()->Translate(coordinate(400) - 200, coordinate(400) - 200);
          break;
        case 5:
          if (rng() % 4 == 0) pick()->SetTopLeft(pick()->box.top_left);
          break;
        default:
          break;
      }
      // A group of one to four, tried at an offset.
      std::vector<Node*> movers;
      std::vector<Point> at;
      double dx = coordinate(300) - 150, dy = coordinate(300) - 150;
      for (size_t k = 1 + rng() % 4; movers.size() < k;) {
        Node* m = pick();
        if (std::find(movers.begin(), movers.end(), m) != movers.end()) continue;
        movers.push_back(m);
        at.push_back({m->Corner().x + dx, m->Corner().y + dy});
      }
      // Scoring moves the group in place and sets it back before asking.
      std::vector<Point> was;
      for (Node* m : movers) was.push_back(m->Corner());
      for (size_t k = 0; k < movers.size(); ++k) movers[k]->MoveTo(at[k].x, at[k].y);
      for (size_t k = 0; k < movers.size(); ++k) movers[k]->MoveTo(was[k].x, was[k].y);
      t->SetPrefilterMode(PrefilterMode::kGeneral);
      bool general = t->PlacementRejected(movers, at);
      t->SetPrefilterMode(PrefilterMode::kByBaseline);
      bool by_baseline = t->PlacementRejected(movers, at);
      EXPECT_EQ(by_baseline, general) << "seed " << seed << " round " << round;
      rejected += general;
      ++judged;
    }
    by_baseline_calls += f.graph.prefilter->baseline_calls;
  }
  EXPECT_GT(rejected, judged / 10);
  EXPECT_LT(rejected, judged * 9 / 10);
  EXPECT_GT(by_baseline_calls, judged / 2);
}

// The prefilter never refuses what a commit accepts.
TEST(PlacementPrefilter, NeverRejectsWhatACommitAccepts) {
  base::Context ctx = base::Background();
  int rejected = 0;
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    std::mt19937_64 rng(seed);
    GraphFixture f;
    std::vector<Node*> nodes;
    for (int64_t i = 1; i <= 30; ++i) {
      Node* container = nodes.empty() || rng() % 4 != 0 ? nullptr : nodes[rng() % nodes.size()];
      Node* n = f.arena->NewNode(i, 20 + static_cast<double>(rng() % 30),
                                 20 + static_cast<double>(rng() % 30));
      n->SetTopLeft(
          f.arena->NewPoint(static_cast<double>(rng() % 1500), static_cast<double>(rng() % 1500)));
      f.graph.AddNewNodeToContainer(container, n);
      nodes.push_back(n);
    }
    std::unique_ptr<Transaction> t = *NewRequestTransaction(f.graph, &ctx, {});
    for (int round = 0; round < 50; ++round) {
      std::vector<Node*> movers{nodes[rng() % nodes.size()]};
      if (rng() % 2 == 0) {
        Node* second = nodes[rng() % nodes.size()];
        if (second != movers[0]) movers.push_back(second);
      }
      double dx = static_cast<double>(rng() % 200) - 100;
      double dy = static_cast<double>(rng() % 200) - 100;
      std::vector<Point> at;
      for (Node* n : movers) at.push_back({n->box.top_left->x + dx, n->box.top_left->y + dy});
      bool refused_early = t->PlacementRejected(movers, at);
      t->Clear();
      t->AddOp([&movers, &at] {
        for (size_t i = 0; i < movers.size(); ++i) movers[i]->MoveTo(at[i].x, at[i].y);
        return base::Ok();
      });
      base::Result<void> r = t->Commit(&ctx);
      if (refused_early) {
        ++rejected;
        EXPECT_FALSE(r.ok()) << "seed " << seed << " round " << round;
      }
      t->Rollback();
    }
  }
  EXPECT_GT(rejected, 50);
}

}  // namespace placement_prefilter_test
}  // namespace vela::layoutgraph
