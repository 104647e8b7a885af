#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/preflight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/clone.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/snapshots.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/topology_checks.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"

namespace vela::layoutgraph {
namespace preflight_test {  // this file's helpers; a unity batch keeps them apart

using fixture::GraphFixture;

std::string Check(const Graph& graph, bool use_slots = true) {
  base::Context ctx = base::Background();
  base::Result<void> r = ValidateEngineGraphWith(&ctx, "Test", &graph, use_slots);
  return r.ok() ? "" : r.error().Message();
}

TEST(Preflight, EmptyAndTopLevelOnlyGraphsPass) {
  GraphFixture f;
  EXPECT_EQ(Check(f.graph), "");
  (*f.graph.containers)[nullptr];
  EXPECT_EQ(Check(f.graph), "");
  base::Context ctx = base::Background();
  EXPECT_EQ(Validate(&ctx, "Test", nullptr).error().Message(), "OSTREL engine requires a graph");
  EXPECT_EQ(Validate(nullptr, "CloneGraph", &f.graph).error().Message(),
            "OSTREL CloneGraph requires a context");
}

TEST(Preflight, CancelledContextFailsWithTheLocation) {
  GraphFixture f;
  f.Add(1, 0, 0, 10, 10);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  base::Result<void> r = Validate(&ctx, "PlaceTrees", &f.graph);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message().rfind("PlaceTrees: ", 0), 0u) << r.error().Message();
}

TEST(Preflight, DistinctNodeLimit) {
  for (int64_t count : {int64_t{10000}, int64_t{10001}}) {
    SCOPED_TRACE(count);
    GraphFixture f;
    for (int64_t i = 0; i < count; ++i) f.Add(i + 1, 0, 0, 1, 1);
    // Listing a node again costs a reference, not a distinct node.
    f.graph.nodes.push_back(f.graph.nodes.front());
    EXPECT_EQ(Check(f.graph),
              count == 10000 ? "" : "OSTREL engine unique node count exceeds limit 10000");
    EXPECT_EQ(Check(f.graph, false),
              count == 10000 ? "" : "OSTREL engine unique node count exceeds limit 10000");
  }
}

TEST(Preflight, MissingReferences) {
  struct Case {
    std::string name;
    std::function<void(GraphFixture&, Node*, Node*)> break_it;
    std::string want;
  };
  std::vector<Case> cases = {
      {"nil node entry", [](GraphFixture& f, Node*, Node*) { f.graph.nodes.push_back(nullptr); },
       "graph node at index 2 is nil"},
      {"nil edge entry", [](GraphFixture& f, Node*, Node*) { f.graph.edges.push_back(nullptr); },
       "graph edge at index 1 is nil"},
      {"listed edge without source",
       [](GraphFixture& f, Node*, Node*) { f.graph.edges[0]->from = nullptr; },
       "graph edge 7 has unplaced or missing endpoints"},
      {"edge without source reached through a node",
       [](GraphFixture& f, Node*, Node*) {
         f.graph.edges.clear();
         f.graph.edges.shrink_to_fit();
         f.graph.nodes[1]->edges[0]->from = nullptr;
       },
       "OSTREL engine topology contains nil edge source"},
      {"cluster under no node",
       [](GraphFixture& f, Node* a, Node*) {
         Cluster* c = f.arena->NewCluster();
         c->vessel = a;
         (*f.graph.clusters)[nullptr] = c;
       },
       "OSTREL engine topology contains nil cluster vessel key"},
      {"sequence under no node",
       [](GraphFixture& f, Node*, Node*) { (*f.graph.sequences)[nullptr] = nullptr; },
       "OSTREL engine topology contains nil sequence vessel key"},
      {"hub under no node", [](GraphFixture& f, Node*, Node*) { (*f.graph.hubs)[nullptr]; },
       "OSTREL engine topology contains nil hub key"},
      {"cluster vessel key without record",
       [](GraphFixture& f, Node* a, Node*) { (*f.graph.clusters)[a] = nullptr; },
       "OSTREL engine topology contains nil cluster record"},
      {"abduction without edge",
       [](GraphFixture& f, Node* a, Node* b) {
         Cluster* c = f.arena->NewCluster();
         c->vessel = a;
         c->edge_abductions.push_back({});
         (*f.graph.clusters)[a] = c;
         a->is_cluster_vessel = true;
       },
       "OSTREL engine topology contains nil abducted edge"},
      {"nil route point",
       [](GraphFixture& f, Node*, Node*) { f.graph.edges[0]->points.push_back(nullptr); },
       "OSTREL engine topology contains nil edge route point"},
      {"nil near",
       [](GraphFixture& f, Node* a, Node* b) {
         a->AddNear(b);
         a->nears->insert(nullptr);
       },
       "OSTREL engine topology contains nil near node"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphFixture f;
    Node* a = f.Add(1, 0, 0, 10, 10);
    Node* b = f.Add(2, 50, 0, 10, 10);
    Edge* e = f.graph.Connect(a, b);
    e->id = 7;
    EXPECT_EQ(Check(f.graph), "");
    c.break_it(f, a, b);
    EXPECT_EQ(Check(f.graph), c.want);
    EXPECT_EQ(Check(f.graph, false), c.want);
  }
}

// The four rarely set links of a node are checked whenever one is set: each
// case sets one on the second node, pointing to a record with a nil entry.
TEST(Preflight, RareLinksOfANodeAreChecked) {
  struct Case {
    std::string name;
    std::function<void(GraphFixture&, Node*)> link;
    std::string want;
  };
  std::vector<Case> cases = {
      {"sequence", [](GraphFixture& f, Node* b) { b->SetSequence(f.arena->NewSequence()); },
       "OSTREL engine topology contains nil sequence vessel"},
      {"hierarchy",
       [](GraphFixture& f, Node* b) {
         Hierarchy* h = f.arena->NewHierarchy();
         h->Levels()[b] = 0;
         h->Levels()[nullptr] = 1;
         b->SetHierarchy(h);
       },
       "OSTREL engine topology contains nil hierarchy level node"},
      {"herd assignment",
       [](GraphFixture&, Node* b) {
         auto herd = std::make_unique<HerdAssignment>();
         herd->same_side_paired = std::make_unique<OrderedSet<Node*>>();
         herd->same_side_paired->insert(nullptr);
         b->SetHerdAssignment(std::move(herd));
       },
       "OSTREL engine topology contains nil same-side herd node"},
      {"long-distance requirements",
       [](GraphFixture&, Node* b) {
         auto requirements = std::make_unique<Node::LongDistanceMap>();
         (*requirements)[nullptr] = {};
         b->SetLongDistanceNeighborRequirements(std::move(requirements));
       },
       "OSTREL engine topology contains nil long-distance neighbor requirement key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphFixture f;
    Node* a = f.Add(1, 0, 0, 10, 10);
    Node* b = f.Add(2, 50, 0, 10, 10);
    f.graph.Connect(a, b);
    EXPECT_FALSE(b->HasRareLinks());
    c.link(f, b);
    EXPECT_TRUE(b->HasRareLinks());
    EXPECT_FALSE(a->HasRareLinks());
    EXPECT_EQ(Check(f.graph), c.want);
    EXPECT_EQ(Check(f.graph, false), c.want);
  }
}

// The flag follows the links through every setter, a snapshot's restore and
// a clone: set while any one is, clear once none is.
TEST(Preflight, RareLinkFlagFollowsTheLinks) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 50, 0, 10, 10);
  Node* vessel = f.Add(3, 0, 0, 100, 20);
  Sequence* s = f.arena->NewSequence();
  s->vessel = vessel;
  s->nodes = {a, b};
  (*f.graph.sequences)[vessel] = s;
  Hierarchy* h = f.arena->NewHierarchy();
  h->Levels()[a] = 0;
  a->SetSequence(s);
  a->SetHierarchy(h);
  b->SetSequence(s);
  EXPECT_EQ(Check(f.graph), "");

  NodeSnapshot without = CaptureNode(*vessel);
  NodeSnapshot with = CaptureNode(*a);
  a->SetSequence(nullptr);
  EXPECT_TRUE(a->HasRareLinks());  // the hierarchy is left
  a->SetHierarchy(nullptr);
  EXPECT_FALSE(a->HasRareLinks());
  with.Restore(*a);
  EXPECT_TRUE(a->HasRareLinks());
  EXPECT_EQ(a->sequence, s);
  vessel->SetHerdAssignment(std::make_unique<HerdAssignment>());
  vessel->SetLongDistanceNeighborRequirements(std::make_unique<Node::LongDistanceMap>());
  EXPECT_TRUE(vessel->HasRareLinks());
  without.Restore(*vessel);
  EXPECT_FALSE(vessel->HasRareLinks());
  EXPECT_EQ(vessel->herd_assignment, nullptr);
  EXPECT_EQ(vessel->long_distance_neighbor_requirements, nullptr);

  base::Context ctx = base::Background();
  base::Result<std::unique_ptr<Graph>> copy = Clone(&ctx, &f.graph);
  ASSERT_TRUE(copy.ok()) << copy.error().Message();
  // The copy lists the steps under their vessel only.
  std::vector<const Node*> copies((*copy)->nodes.begin(), (*copy)->nodes.end());
  for (const auto& [v, q] : *(*copy)->sequences)
    copies.insert(copies.end(), q->nodes.begin(), q->nodes.end());
  ASSERT_EQ(copies.size(), 3u);
  for (const Node* n : copies) {
    SCOPED_TRACE(n->id);
    const Node* source = n->id == 1 ? a : (n->id == 2 ? b : vessel);
    EXPECT_EQ(n->HasRareLinks(), source->HasRareLinks());
    EXPECT_EQ(n->HasRareLinks(), n->sequence != nullptr || n->hierarchy != nullptr);
  }
  EXPECT_EQ(Check(**copy), "");
}

TEST(Preflight, EmptyAbductionEndsAndOptionalKeysPass) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 50, 0, 10, 10);
  Edge* e = f.graph.Connect(a, b);
  Cluster* c = f.arena->NewCluster();
  c->vessel = a;
  c->nodes = {b};
  c->edge_abductions.push_back({e, nullptr, nullptr, nullptr, nullptr});
  (*f.graph.clusters)[a] = c;
  a->is_cluster_vessel = true;
  (*f.graph.trees)[nullptr];
  (*f.graph.directions)[nullptr] = geo::Orientation::kRight;
  EXPECT_EQ(Check(f.graph), "");
}

TEST(Preflight, RoutePointBudgetCountsLength) {
  // Room a list keeps beyond its points is not counted.
  struct Case {
    size_t points;
    size_t capacity;
    std::string want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {1000000, 1000000, ""},
           {1, 1000001, ""},
           {1000001, 1000001, "OSTREL engine route point count exceeds limit 1000000"}}) {
    SCOPED_TRACE(c.points);
    GraphFixture f;
    Node* a = f.Add(1, 0, 0, 10, 10);
    Node* b = f.Add(2, 50, 0, 10, 10);
    Edge* e = f.graph.Connect(a, b);
    e->points.reserve(c.capacity);
    geo::PointRef p = f.arena->NewPoint(0, 0);
    e->points.assign(c.points, p);
    EXPECT_EQ(Check(f.graph), c.want);
  }
}

TEST(Preflight, ReferenceBudgetCountsSpareCapacity) {
  GraphFixture f;
  f.Add(1, 0, 0, 10, 10);
  f.graph.nodes.reserve(1000001);
  EXPECT_EQ(Check(f.graph), "OSTREL engine topology references exceed limit 1000000");
}

// Long lists are charged in runs; a budget that runs out inside a list
// still stops the walk at the same entry, and a missing entry before it is
// still the one reported.
TEST(Preflight, ReferenceBudgetEndsAtTheSameEntryOfALongList) {
  const std::string exceeded = "OSTREL engine topology references exceed limit 1000000";
  struct Case {
    bool children;   // the budget ends in the top level's children, else in the node list
    int64_t left;    // references left when the list's entries are reached
    int64_t nil_at;  // -1: none
    std::string want;
  };
  std::vector<Case> cases = {
      {false, 100, 50, "graph node at index 50 is nil"},
      {false, 100, 100, "graph node at index 100 is nil"},
      {false, 100, 101, exceeded},
      {false, 100, -1, exceeded},
      {false, 1000, 299, "graph node at index 299 is nil"},
      {true, 100, 63, "OSTREL engine topology contains nil container child"},
      {true, 100, 100, "OSTREL engine topology contains nil container child"},
      {true, 100, 101, exceeded},
      {true, 1000, -1, ""},
  };
  constexpr int64_t kCount = 300;
  for (const Case& c : cases) {
    for (bool use_slots : {true, false}) {
      SCOPED_TRACE(testing::Message()
                   << c.children << " " << c.left << " " << c.nil_at << " " << use_slots);
      GraphFixture f;
      for (int64_t i = 0; i < kCount; ++i) f.Add(i + 1, 0, 0, 1, 1);
      Nodes& children = (*f.graph.containers)[nullptr];
      if (c.children) {
        // The node list costs its entries; the children's spare room the rest.
        f.graph.nodes.shrink_to_fit();
        children.reserve(kCount + (1000000 - kCount - c.left));
        if (c.nil_at >= 0) children[static_cast<size_t>(c.nil_at)] = nullptr;
      } else {
        f.graph.nodes.reserve(kCount + (1000000 - c.left));
        if (c.nil_at >= 0) f.graph.nodes[static_cast<size_t>(c.nil_at)] = nullptr;
      }
      EXPECT_EQ(Check(f.graph, use_slots), c.want);
    }
  }
}

// A node's own visits are charged together when no budget can stop them;
// a budget that ends inside its edge list stops at the same edge.
TEST(Preflight, ReferenceBudgetEndsAtTheSameEdgeOfANode) {
  const std::string exceeded = "OSTREL engine topology references exceed limit 1000000";
  struct Case {
    int64_t left;    // references left when the node's edges are reached
    int64_t nil_at;  // -1: none
    std::string want;
  };
  std::vector<Case> cases = {
      {1, 0, "OSTREL engine topology contains nil node edge"},
      {1, 1, "OSTREL engine topology contains nil node edge"},
      {1, 2, exceeded},
      {1, -1, exceeded},
      {2, 2, "OSTREL engine topology contains nil node edge"},
      {2, -1, exceeded},
      {100000, -1, ""},
      {100000, 2, "OSTREL engine topology contains nil node edge"},
  };
  for (const Case& c : cases) {
    for (bool use_slots : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.left << " " << c.nil_at << " " << use_slots);
      GraphFixture f;
      Node* a = f.Add(1, 0, 0, 1, 1);
      Node* b = f.Add(2, 0, 0, 1, 1);
      for (int i = 0; i < 3; ++i) f.graph.Connect(a, b);
      // Before a's edges: two nodes, three listed edges and two top-level
      // children; then a's list with its spare room.
      f.graph.nodes.shrink_to_fit();
      f.graph.edges.shrink_to_fit();
      (*f.graph.containers)[nullptr].shrink_to_fit();
      b->edges.shrink_to_fit();
      a->edges.reserve(3 + (1000000 - 7 - c.left));
      if (c.nil_at >= 0) a->edges[static_cast<size_t>(c.nil_at)] = nullptr;
      EXPECT_EQ(Check(f.graph, use_slots), c.want);
    }
  }
}

// Nodes are visited before the edges they meet, so a budget the edges'
// ends would exhaust does not hide a missing reference of a later node:
// b's nil near comes before the last reference runs out.
TEST(Preflight, NodesComeBeforeTheEdgesTheyMeet) {
  const std::string exceeded = "OSTREL engine topology references exceed limit 1000000";
  struct Case {
    int64_t left;  // references left once a's edge list is charged
    bool nil_near;
    std::string want;
  };
  std::vector<Case> cases = {
      {3, true, exceeded},
      {4, true, "OSTREL engine topology contains nil near node"},
      {100000, true, "OSTREL engine topology contains nil near node"},
      {9, false, exceeded},
      {10, false, ""},
  };
  for (const Case& c : cases) {
    for (bool use_slots : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.left << " " << c.nil_near << " " << use_slots);
      GraphFixture f;
      Node* a = f.Add(1, 0, 0, 1, 1);
      Node* b = f.Add(2, 0, 0, 1, 1);
      Node* d = f.Add(3, 0, 0, 1, 1);
      f.graph.Connect(a, b);
      f.graph.Connect(b, d);
      b->AddNear(d);
      if (c.nil_near) b->nears->insert(nullptr);
      // Before a's edges: three nodes, two listed edges and three top-level
      // children; then a's list with its spare room. After it: a's edge,
      // b's two edges and near (its nil near stops the walk here), d's
      // edge and near, and both ends of each edge.
      f.graph.nodes.shrink_to_fit();
      f.graph.edges.shrink_to_fit();
      (*f.graph.containers)[nullptr].shrink_to_fit();
      b->edges.shrink_to_fit();
      d->edges.shrink_to_fit();
      a->edges.reserve(1 + (1000000 - 8 - c.left));
      EXPECT_EQ(Check(f.graph, use_slots), c.want);
    }
  }
}

TEST(Preflight, ContainerChainDepth) {
  for (int64_t depth : {int64_t{256}, int64_t{257}}) {
    SCOPED_TRACE(depth);
    GraphFixture f;
    Node* parent = nullptr;
    for (int64_t i = 0; i < depth; ++i) parent = f.Add(i + 1, 0, 0, 1, 1, parent);
    EXPECT_EQ(Check(f.graph),
              depth == 256 ? "" : "OSTREL engine container parent depth exceeds limit 256");
  }
}

// The walk notes a node's container depth when its container was listed
// before it; the container check finishes such nodes from the note and
// walks the others. Listing orders that give every note, none or some
// find the same limit and the same cycle.
TEST(Preflight, ContainerDepthsAgreeWhateverTheListingOrder) {
  enum class Order { kParentsFirst, kChildrenFirst, kInterleaved };
  struct Case {
    Order order;
    int64_t depth;
    bool cycle;  // the top node's container is the bottom one
    std::string want;
  };
  const std::string too_deep = "OSTREL engine container parent depth exceeds limit 256";
  std::vector<Case> cases;
  for (Order order : {Order::kParentsFirst, Order::kChildrenFirst, Order::kInterleaved}) {
    cases.push_back({order, 256, false, ""});
    cases.push_back({order, 257, false, too_deep});
    cases.push_back({order, 20, true, ""});  // the message names the first node listed
  }
  for (const Case& c : cases) {
    for (bool use_slots : {true, false}) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(c.order) << " " << c.depth << " "
                                      << c.cycle << " " << use_slots);
      GraphFixture f;
      std::vector<Node*> chain;
      Node* parent = nullptr;
      for (int64_t i = 0; i < c.depth; ++i) {
        parent = f.Add(i + 1, 0, 0, 1, 1, parent);
        chain.push_back(parent);
      }
      std::vector<Node*> listed;
      switch (c.order) {
        case Order::kParentsFirst:
          listed = chain;
          break;
        case Order::kChildrenFirst:
          listed.assign(chain.rbegin(), chain.rend());
          break;
        case Order::kInterleaved:
          for (size_t i = 0; i < chain.size(); i += 2) listed.push_back(chain[i]);
          for (size_t i = 1; i < chain.size(); i += 2) listed.push_back(chain[i]);
          break;
      }
      f.graph.nodes.assign(listed.begin(), listed.end());
      if (c.cycle) chain.front()->container = chain.back();
      std::string want = c.want;
      if (c.cycle) {
        want = "OSTREL engine container parent cycle detected at node " +
               std::to_string(listed.front()->id);
      }
      EXPECT_EQ(Check(f.graph, use_slots), want);
    }
  }
}

TEST(Preflight, ParentCyclesAndDescendantFaults) {
  {
    GraphFixture f;
    Node* a = f.Add(5, 0, 0, 1, 1);
    a->container = a;
    EXPECT_EQ(Check(f.graph), "OSTREL engine container parent cycle detected at node 5");
  }
  {
    // Sound container chain, but the container lists itself as a child.
    GraphFixture f;
    Node* a = f.Add(6, 0, 0, 1, 1);
    (*f.graph.containers)[a].push_back(a);
    a->is_container = true;
    EXPECT_EQ(Check(f.graph), "OSTREL engine descendant cycle detected at node 6");
  }
  {
    GraphFixture f;
    Node* a = f.Add(8, 0, 0, 1, 1);
    a->is_cluster_vessel = true;
    EXPECT_EQ(Check(f.graph), "OSTREL engine cluster vessel 8 has no cluster record");
  }
  {
    // A node listed under two containers is no cycle.
    GraphFixture f;
    Node* a = f.Add(1, 0, 0, 10, 10);
    Node* b = f.Add(2, 0, 0, 10, 10);
    Node* shared = f.Add(3, 0, 0, 1, 1, a);
    (*f.graph.containers)[b].push_back(shared);
    b->is_container = true;
    EXPECT_EQ(Check(f.graph), "");
  }
}

// When every listed child names its key as its container, the preflight
// takes the descendant walk's verdict from the parent check and charges
// what the walk would: one step per child of the top level and of each
// node marked as a container. The walk itself must charge exactly that.
TEST(Preflight, DescendantWalkChargesOneStepPerContainerChild) {
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    GraphFixture f;
    std::vector<Node*> made;
    const int count = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < count; ++i) {
      Node* parent = made.empty() || rng() % 3 == 0 ? nullptr : made[rng() % made.size()];
      made.push_back(f.Add(i + 1, 0, 0, 1, 1, parent));
    }
    // A container the walk does not open, and a child listed twice.
    if (rng() % 2 == 0) made[rng() % made.size()]->is_container = false;
    if (rng() % 2 == 0) {
      Node* c = made[rng() % made.size()];
      (*f.graph.containers)[c->container].push_back(c);
    }
    int64_t want = 0;
    for (const auto& [key, children] : *f.graph.containers) {
      if (key == nullptr || key->is_container) want += static_cast<int64_t>(children.size());
    }
    std::vector<Node*> listed(made.begin(), made.end());
    std::shuffle(listed.begin(), listed.end(), rng);
    for (size_t i = 0; i < listed.size(); ++i) listed[i]->preflight_slot = static_cast<int32_t>(i);
    base::Context ctx = base::Background();
    limits::WorkGuard guard = *limits::WorkGuard::New(&ctx, "Test", 1000000);
    DescendantScratch scratch;
    ASSERT_TRUE(
        ValidateDescendants(f.graph, listed, SlotFunction(listed, nullptr), &guard, scratch).ok());
    EXPECT_EQ(guard.Used(), want);
    EXPECT_EQ(Check(f.graph), "");
    EXPECT_EQ(Check(f.graph, false), "");
  }
}

TEST(Preflight, SlotModeIsRepeatableAndSharedInputIsNeverWritten) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 50, 0, 10, 10, a);
  Edge* e = f.graph.Connect(a, b);
  EXPECT_EQ(Check(f.graph), "");
  EXPECT_EQ(Check(f.graph), "");
  a->preflight_slot = 77;
  b->preflight_slot = -3;
  e->preflight_slot = 1234;
  f.graph.MarkSharedInput();
  base::Context ctx = base::Background();
  EXPECT_TRUE(Validate(&ctx, "Test", &f.graph).ok());
  EXPECT_EQ(a->preflight_slot, 77);
  EXPECT_EQ(b->preflight_slot, -3);
  EXPECT_EQ(e->preflight_slot, 1234);
}

// A root r with children c1, c2, hanging from hub, and its aliases.
struct Forest {
  GraphFixture f;
  Node* hub = f.Add(1, 0, 0, 10, 10);
  Node* r = f.Add(2, 0, 0, 10, 10);
  Node* c1 = f.Add(3, 0, 0, 10, 10);
  Node* c2 = f.Add(4, 0, 0, 10, 10);
  Tree* root = f.arena->NewTree();
  Tree* t1 = f.arena->NewTree();
  Tree* t2 = f.arena->NewTree();
  Forest() {
    root->node = r;
    t1->node = c1;
    t2->node = c2;
    t1->parent = root;
    t2->parent = root;
    root->children = {t1, t2};
    root->sentinel_edge = f.graph.Connect(hub, r);
    (*f.graph.trees)[hub] = {root};
    f.graph.node_to_tree = std::make_shared<NodeToTreeMap>();
    (*f.graph.node_to_tree)[r] = root;
    (*f.graph.node_to_tree)[c1] = t1;
    (*f.graph.node_to_tree)[c2] = t2;
  }
  Tree* NewTree(Node* node) {
    Tree* t = f.arena->NewTree();
    t->node = node;
    return t;
  }
};

// Map mode finds records by their arena index first. Records of another
// arena share those indices, and records of a large arena lie past the
// list a small graph gets; each mode still counts, links and refuses them
// alike.
TEST(Preflight, MapModeAgreesWhereArenaIndicesCollideOrRunPastTheList) {
  struct Case {
    const char* name;
    int64_t per_arena;  // nodes from each of two arenas, index for index
    bool cycle;         // the last node of each arena contains the other's
    std::string want;
  };
  std::vector<Case> cases = {
      {"shared indices", 300, false, ""},
      {"at the node limit", 5000, false, ""},
      {"past the node limit", 5001, false, "OSTREL engine unique node count exceeds limit 10000"},
      {"a cycle across arenas", 300, true,
       "OSTREL engine container parent cycle detected at node 300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphFixture f;
    auto other = std::make_shared<Arena>();
    std::vector<Node*> firsts, seconds;
    for (int64_t i = 0; i < c.per_arena; ++i) {
      firsts.push_back(f.Add(i + 1, 0, 0, 1, 1));
      Node* n = other->NewNode(i + 1001, 1, 1);
      n->SetTopLeft(other->NewPoint(0, 0));
      ASSERT_EQ(n->arena_index, firsts.back()->arena_index);
      seconds.push_back(n);
    }
    // The other arena's nodes are reached through edges, nears and
    // containers only, each pair sharing an index.
    for (int64_t i = 0; i < c.per_arena; ++i) {
      Node* a = firsts[static_cast<size_t>(i)];
      Node* b = seconds[static_cast<size_t>(i)];
      Edge* e = other->NewEdge();
      e->from = a;
      e->to = b;
      a->edges.push_back(e);
      b->edges.push_back(e);
      f.graph.edges.push_back(e);
      if (i % 3 == 0) a->AddNear(b);
      if (i > 0 && i % 10 != 0) b->container = seconds[static_cast<size_t>(i - 1)];
    }
    if (c.cycle) {
      Node* x = seconds.back();
      Node* y = firsts.back();
      x->container = y;
      y->container = x;
    }
    EXPECT_EQ(Check(f.graph, true), c.want);
    EXPECT_EQ(Check(f.graph, false), c.want);
  }

  // A small graph at the end of a large arena: its indices lie past the
  // list its run makes.
  GraphFixture f;
  for (int64_t i = 0; i < 5000; ++i) f.arena->NewNode(i + 1, 1, 1);
  Node* a = f.Add(9001, 0, 0, 1, 1);
  Node* b = f.Add(9002, 0, 0, 1, 1, a);
  Node* c = f.Add(9003, 0, 0, 1, 1, b);
  f.graph.Connect(a, c);
  EXPECT_EQ(Check(f.graph, false), "");
  a->container = c;
  EXPECT_EQ(Check(f.graph, false), Check(f.graph, true));
  EXPECT_EQ(Check(f.graph, false), "OSTREL engine container parent cycle detected at node 9001");
}

TEST(Preflight, TreeForestFaults) {
  struct Case {
    std::string name;
    std::function<void(Forest&)> break_it;
    std::string want;
  };
  std::vector<Case> cases = {
      {"sound", [](Forest&) {}, ""},
      {"empty aliases", [](Forest& t) { t.f.graph.node_to_tree->clear(); }, ""},
      {"child cycle", [](Forest& t) { t.t1->children = {t.root}; },
       "OSTREL engine tree child cycle detected"},
      {"parent cycle", [](Forest& t) { t.root->parent = t.t1; },
       "OSTREL engine tree parent cycle detected"},
      {"repeated child",
       [](Forest& t) {
         t.root->children = {t.t1, t.t1, t.t2};
       },
       "OSTREL engine tree is repeated under one parent"},
      {"root twice",
       [](Forest& t) {
         (*t.f.graph.trees)[t.hub] = {t.root, t.root};
       },
       "OSTREL engine tree is listed as more than one root"},
      {"root under two keys", [](Forest& t) { (*t.f.graph.trees)[t.c2] = {t.root}; },
       "OSTREL engine tree is listed as more than one root"},
      {"shared by two parents",
       [](Forest& t) {
         (*t.f.graph.trees)[t.hub] = {t.t1, t.root};
       },
       "OSTREL engine tree is shared by multiple parents"},
      {"node owned twice", [](Forest& t) { t.t2->node = t.c1; },
       "OSTREL engine node 3 is owned by multiple trees"},
      {"inconsistent child parent", [](Forest& t) { t.t2->parent = t.t1; },
       "OSTREL engine tree child has an inconsistent parent"},
      {"root with installed parent",
       [](Forest& t) {
         Tree* other = t.NewTree(t.hub);
         other->parent = t.root;
         (*t.f.graph.trees)[t.c1].push_back(other);
         (*t.f.graph.node_to_tree)[t.hub] = other;
       },
       "OSTREL engine tree root also has an installed parent"},
      {"placement parent lists the root once",
       [](Forest& t) {
         Node* p = t.f.Add(9, 0, 0, 1, 1);
         Tree* outside = t.NewTree(p);
         t.root->parent = outside;
         outside->children = {t.root};
         t.f.graph.node_to_tree->clear();
       },
       ""},
      {"placement parent lists the root twice",
       [](Forest& t) {
         Node* p = t.f.Add(9, 0, 0, 1, 1);
         Tree* outside = t.NewTree(p);
         t.root->parent = outside;
         outside->children = {t.root, t.root};
         t.f.graph.node_to_tree->clear();
       },
       "OSTREL engine tree root has an inconsistent placement parent"},
      {"alias to another node", [](Forest& t) { (*t.f.graph.node_to_tree)[t.r] = t.t1; },
       "OSTREL engine node-to-tree alias does not match the tree node"},
      {"alias outside the forest",
       [](Forest& t) { (*t.f.graph.node_to_tree)[t.hub] = t.NewTree(t.hub); },
       "OSTREL engine node-to-tree alias references a tree outside the installed forest"},
      {"aliases miss a node", [](Forest& t) { t.f.graph.node_to_tree->erase(t.c2); },
       "OSTREL engine node-to-tree aliases do not cover the installed forest"},
      {"too deep",
       [](Forest& t) {
         Tree* parent = t.t2;
         for (int64_t i = 0; i < 256; ++i) {
           Tree* child = t.NewTree(t.f.Add(100 + i, 0, 0, 1, 1));
           child->parent = parent;
           parent->children.push_back(child);
           parent = child;
         }
         t.f.graph.node_to_tree->clear();
       },
       "OSTREL engine tree depth exceeds limit 256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Forest t;
    c.break_it(t);
    EXPECT_EQ(Check(t.f.graph), c.want);
  }
}

}  // namespace preflight_test
}  // namespace vela::layoutgraph
