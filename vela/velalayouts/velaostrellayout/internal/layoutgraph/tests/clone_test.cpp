/*
 * Checks that Clone makes a graph equal in content to its source yet independent of it, and that
 * it refuses malformed graphs with an exact message. Sources are built with GraphFixture;
 * CloneError reads the refusals, MustClone hands over the copies, and Dump and Records compare the
 * two sides by text and by address. Some tests drop the fixture, and its arena with it, before
 * reading the copy, so a pointer left into the source would show. The closing tests clone seeded
 * random graphs and let several threads clone one marked input, which has to come out unchanged.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/clone.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/context/context.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/dump.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/geometry_image.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/preflight.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"

namespace vela::layoutgraph {
namespace clone_test {  // this file's helpers; a unity batch keeps them apart

using fixture::GraphFixture;

// The empty string stands for success, so a graph accepted against expectation shows up as a
// mismatch with the wanted message.
std::string CloneError(const Graph& graph) {
  base::Context ctx = base::Background();
  base::Result<std::unique_ptr<Graph>> r = Clone(&ctx, &graph);
  return r.ok() ? "" : r.error().Message();
}

// A refusal is recorded but does not stop the test, and null comes back, so callers assert the
// pointer before they use it. The streamed error is read only when the expectation fails, as a
// good result has none to show.
std::unique_ptr<Graph> MustClone(const Graph& graph) {
  base::Context ctx = base::Background();
  base::Result<std::unique_ptr<Graph>> r = Clone(&ctx, &graph);
  EXPECT_TRUE(r.ok()) << r.error().Message();
  return r.ok() ? std::move(*r) : nullptr;
}

// Capacities differ between a source and its clone by design.
std::string WithoutCapacities(const std::string& dump) {
  // Cuts the slash and the number after it from a size and capacity pair, so "3/4" becomes "3".
  // Being static, the pattern is compiled once however many dumps are compared.
  static const std::regex capacity(R"((\d+)/\d+\b)");
  return std::regex_replace(dump, capacity, "$1");
}

// Every record address reachable from a graph's nodes and edges.
std::unordered_set<const void*> Records(const Graph& g) {
  // Addresses are only looked up and never followed, so records of different types can share one
  // set.
  std::unordered_set<const void*> out;
  for (const Node* n : g.nodes) {
    out.insert(n);
    out.insert(n->box.top_left.get());
    out.insert(n->label);
    out.insert(n->cluster);
    out.insert(n->sequence);
    out.insert(n->hierarchy);
    if (n->nears) {
      for (const Node* m : *n->nears) out.insert(m);
    }
  }
  for (const Edge* e : g.edges) {
    out.insert(e);
    out.insert(e->from);
    out.insert(e->to);
    out.insert(e->label);
    for (const geo::PointRef& p : e->points) out.insert(p.get());
  }
  for (const auto& [c, children] : *g.containers) {
    for (const Node* child : children) out.insert(child);
  }
  // Nodes without a label, cluster, sequence or hierarchy put null in the set. Left there, null
  // would pass for a record that source and copy share.
  out.erase(nullptr);
  return out;
}

TEST(Clone, EmptyGraphAndRefusedArguments) {
  Graph empty;
  std::unique_ptr<Graph> copy = MustClone(empty);
  ASSERT_TRUE(copy);
  // The containers map is dereferenced, so even the copy of an empty graph has to own one.
  EXPECT_TRUE(copy->nodes.empty() && copy->edges.empty() && copy->containers->empty());
  // The copy just made serves as the target, as the call is refused for its null context.
  EXPECT_EQ(CloneInto(nullptr, &empty, *copy).error().Message(),
            "OSTREL CloneGraph requires a context");
  base::Context ctx = base::Background();
  EXPECT_EQ(Clone(&ctx, nullptr).error().Message(), "cannot clone a nil graph");
}

TEST(Clone, RefusedGraphs) {
  struct Case {
    std::string name;
    // Gets the fixture, the nodes with IDs 1 and 2 and the edge 7 from the first to the second,
    // and adds a single fault to that graph.
    std::function<void(GraphFixture&, Node*, Node*, Edge*)> build;
    // The whole message is compared, so a case that trips over a different check than the one
    // meant is noticed.
    std::string want;
  };
  std::vector<Case> cases = {
      {"node ID 0", [](GraphFixture& f, Node* a, Node*, Edge*) { a->id = 0; },
       "cannot clone reserved node ID 0"},
      {"duplicate node ID", [](GraphFixture& f, Node* a, Node* b, Edge*) { b->id = a->id; },
       "cannot clone duplicate node ID 1"},
      {"edge listed twice",
       [](GraphFixture& f, Node*, Node*, Edge* e) { f.graph.edges.push_back(e); },
       "cannot clone duplicate edge record 7"},
      {"two edges, one ID",
       [](GraphFixture& f, Node* a, Node* b, Edge*) { f.graph.Connect(b, a)->id = 7; },
       "cannot clone duplicate edge ID 7"},
      {"abduction of an uncopied edge",
       [](GraphFixture& f, Node* a, Node* b, Edge*) {
         Node* vessel = f.Add(10, 0, 0, 50, 50);
         Cluster* c = f.arena->NewCluster();
         c->vessel = vessel;
         c->nodes = {a};
         a->cluster = c;
         vessel->is_cluster_vessel = true;
         // Comes straight from the arena and not through Connect, so the graph's edge list lacks
         // it and the clone has no copy for the abduction to point at. The cluster around it is
         // filled in so that this stays the one fault.
         Edge* stray = f.arena->NewEdge();
         stray->id = 7000;
         stray->from = a;
         stray->to = b;
         c->edge_abductions.push_back({stray, nullptr, b, nullptr, vessel});
         (*f.graph.clusters)[vessel] = c;
       },
       "cannot clone edge abduction for edge 7000 before the edge is copied"},
      {"tree node with two owners",
       [](GraphFixture& f, Node* a, Node* b, Edge* e) {
         // Two root trees, under the hubs 1 and 3, lay claim to node ID 2, one through b and one
         // through the twin. The clone counts owners by ID, so it refuses the second claim
         // although the records differ.
         Tree* one = f.arena->NewTree();
         Tree* two = f.arena->NewTree();
         one->node = b;
         one->sentinel_edge = e;
         // Another record under the same ID: the forest check cannot tell.
         Node* twin = f.arena->NewNode(b->id, 5, 5);
         twin->SetTopLeft(f.arena->NewPoint(0, 0));
         two->node = twin;
         two->sentinel_edge = e;
         (*f.graph.trees)[a] = {one};
         Node* c = f.Add(3, 0, 0, 1, 1);
         (*f.graph.trees)[c] = {two};
       },
       "cannot clone tree node 2 with more than one tree owner"},
      {"one-step sequence",
       [](GraphFixture& f, Node* a, Node*, Edge*) {
         // The message names the sequence by its vessel's ID, 20, and gives the number of steps
         // found, 1.
         Node* vessel = f.Add(20, 0, 0, 50, 50);
         Sequence* s = f.arena->NewSequence();
         s->vessel = vessel;
         s->nodes = {a};
         a->SetSequence(s);
         (*f.graph.sequences)[vessel] = s;
       },
       "cannot clone sequence 20 with 1 steps; want at least 2"},
      {"preflight first",
       [](GraphFixture& f, Node* a, Node*, Edge*) { f.graph.nodes.push_back(nullptr); },
       "graph node at index 2 is nil"},
      {"edge to an unlisted node",
       [](GraphFixture& f, Node* a, Node*, Edge*) {
         // The node has a place and is complete in itself, but it is not in the graph's list, and
         // no listed node has the ID 30 to stand in for it. The edge takes ID 8 because 7 is in
         // use and would be refused first as a duplicate.
         Node* stray = f.arena->NewNode(30, 5, 5);
         stray->SetTopLeft(f.arena->NewPoint(0, 0));
         f.graph.Connect(a, stray)->id = 8;
       },
       "cannot clone edge target: node 30 is not included in the graph"},
      {"edge from an unlisted node",
       [](GraphFixture& f, Node*, Node* b, Edge*) {
         Node* stray = f.arena->NewNode(30, 5, 5);
         stray->SetTopLeft(f.arena->NewPoint(0, 0));
         f.graph.Connect(stray, b)->id = 8;
       },
       "cannot clone edge source: node 30 is not included in the graph"},
      {"unlisted container child",
       [](GraphFixture& f, Node* a, Node*, Edge*) {
         // Child and container name each other consistently, which leaves the absence from the
         // node list as the thing to refuse.
         Node* stray = f.arena->NewNode(30, 5, 5);
         stray->SetTopLeft(f.arena->NewPoint(0, 0));
         stray->container = a;
         a->is_container = true;
         (*f.graph.containers)[a].push_back(stray);
       },
       "cannot clone container child: exact node record is not available"},
      {"container child reusing a listed ID",
       [](GraphFixture& f, Node* a, Node*, Edge*) {
         // Has the ID of b, 2. An edge end may be resolved by its ID, but a container's child has
         // to be the listed record itself, so the matching ID does not help here.
         Node* twin = f.arena->NewNode(2, 5, 5);
         twin->SetTopLeft(f.arena->NewPoint(0, 0));
         twin->container = a;
         a->is_container = true;
         (*f.graph.containers)[a].push_back(twin);
       },
       "cannot clone container child: exact node record is not available"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, since `build` leaves the graph damaged.
    GraphFixture f;
    Node* a = f.Add(1, 0, 0, 10, 10);
    Node* b = f.Add(2, 50, 0, 10, 10);
    Edge* e = f.graph.Connect(a, b);
    e->id = 7;
    c.build(f, a, b, e);
    EXPECT_EQ(CloneError(f.graph), c.want);
  }
}

TEST(Clone, DropsCurveFixedPositionsSpacingAndCornerDirections) {
  GraphFixture f;
  Node* box = f.Add(1, 0, 0, 200, 200);
  Node* a = f.Add(2, 10, 10, 20, 20, box);
  Node* b = f.Add(3, 100, 10, 20, 20, box);
  a->label = f.NewLabel(label::kOutsideTopLeft, 10, 5, true, "a");
  a->margin.top = 4;
  a->padding.left = 3;
  Edge* e = f.graph.Connect(a, b);
  e->id = 5;
  e->is_curve = true;
  f.Route(e, {{30, 20}, {60, 20}, {80, 20}, {100, 20}});
  // Leaves room for 40 where 4 points are stored, so a copy that took over the source's capacity
  // would fail the check for an exact fit.
  e->points.reserve(40);
  (*f.graph.directions)[box] = geo::Orientation::kTopLeft;
  (*f.graph.directions)[nullptr] = geo::Orientation::kRight;
  std::unique_ptr<Graph> copy = MustClone(f.graph);
  ASSERT_TRUE(copy);
  const Edge* ce = copy->edges.at(0);
  EXPECT_FALSE(ce->is_curve);
  EXPECT_EQ(ce->points.capacity(), ce->points.size());
  EXPECT_EQ(ce->points.Memory(), &copy->arena().Lists());  // the copy's own arena
  // The copy keeps the node order box, a, b, so index 1 is the copy of a; the ID check confirms it
  // before the rest relies on it.
  const Node* ca = copy->nodes.at(1);
  ASSERT_EQ(ca->id, 2);
  // The label keeps its position but no longer counts as fixed there.
  EXPECT_FALSE(ca->label->position_fixed);
  EXPECT_EQ(ca->label->position, label::kOutsideTopLeft);
  EXPECT_TRUE(ca->margin.IsZero() && ca->padding.IsZero());
  EXPECT_EQ(ca->container, copy->nodes.at(0));
  // The corner direction turns into none but its entry stays, while a plain side such as right is
  // kept. The null key is not looked up as a node and remains null in the copy.
  EXPECT_EQ(copy->directions->at(copy->nodes.at(0)), geo::Orientation::kNone);
  EXPECT_EQ(copy->directions->at(nullptr), geo::Orientation::kRight);
}

// Each node's font size, paint order and desired sizes come over as they
// are, absent ones absent, and the copy's values are its own.
TEST(Clone, RarelySetNodeValuesAreCopiedNotShared) {
  // An empty optional means the value was never set, which differs from a set value of 0, as in
  // the case with a height of 0.
  struct Case {
    std::optional<int64_t> font;
    std::optional<StepPaint> paint;
    std::optional<double> width;
    std::optional<double> height;
  };
  const std::vector<Case> cases = {
      {},
      {12, std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, StepPaint{2, 5, true}, std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, 80, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, 0},
      {18, StepPaint{0, -1, false}, 300, 45.5},
  };
  GraphFixture f;
  for (size_t i = 0; i < cases.size(); ++i) {
    Node* n = f.Add(static_cast<int64_t>(i + 1), 50.0 * i, 0, 20, 20);
    n->SetFontSize(cases[i].font);
    n->SetPaint(cases[i].paint);
    n->SetDesiredWidth(cases[i].width);
    n->SetDesiredHeight(cases[i].height);
  }
  // Taken before the clone, so the comparison below covers both the cloning and the writes made to
  // the copy.
  std::string before = Dump(f.graph);
  std::unique_ptr<Graph> copy = MustClone(f.graph);
  ASSERT_TRUE(copy);
  ASSERT_EQ(copy->nodes.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    Node* n = copy->nodes[i];
    EXPECT_EQ(n->FontSize(), c.font);
    EXPECT_EQ(n->Paint(), c.paint);
    // The font size is kept elsewhere: a node with a font size of 12 and nothing more holds no
    // block. A height of 0 does count as set, so that node holds one.
    EXPECT_EQ(n->HoldsRareBlock(), c.paint || c.width || c.height);
    EXPECT_EQ(n->DesiredWidth(), c.width);
    EXPECT_EQ(n->DesiredHeight(), c.height);
    // Written on the copy, set and cleared alike: the source keeps its own.
    n->SetFontSize(c.font ? std::nullopt : std::optional<int64_t>(99));
    n->SetPaint(StepPaint{9, 9, false});
    n->SetDesiredWidth(c.width ? std::nullopt : std::optional<double>(1));
    // Written to every copied node, so a block shared with the source would show 7 there where the
    // cases have nothing, 0 or 45.5.
    n->SetDesiredHeight(7);
  }
  EXPECT_EQ(Dump(f.graph), before);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const Node* s = f.graph.nodes[i];
    EXPECT_EQ(s->FontSize(), cases[i].font);
    EXPECT_EQ(s->Paint(), cases[i].paint);
    EXPECT_EQ(s->DesiredWidth(), cases[i].width);
    EXPECT_EQ(s->DesiredHeight(), cases[i].height);
  }
}

// A copy's node and edge identifiers and label texts are its own: they read
// the same once the source and its arena are gone, and a record without an
// identifier has none.
TEST(Clone, IdentifiersAndLabelTextsOutliveTheSource) {
  // Includes a text that is present but empty, which has to stay distinct from no identifier at
  // all, and one of 3000 bytes.
  const std::vector<std::string> ids = {"", "a", "outer.inner.leaf", std::string(3000, 'n')};
  // Declared outside the inner block, at whose end the fixture and its arena are destroyed while
  // the copy lives on.
  std::unique_ptr<Graph> copy;
  {
    GraphFixture f;
    for (size_t i = 0; i < ids.size(); ++i) {
      Node* n = f.Add(static_cast<int64_t>(i + 1), 50.0 * static_cast<double>(i), 0, 20, 20);
      n->vela_id = f.arena->NewText(ids[i]);
      n->label = f.arena->NewLabel("label of " + ids[i]);
    }
    // Gets no identifier, and neither does its edge 99. Their copies must have none either, unlike
    // those of ids[0], which are present and empty.
    Node* last = f.Add(static_cast<int64_t>(ids.size() + 1), 400, 0, 20, 20);
    for (size_t i = 0; i < ids.size(); ++i) {
      Edge* e = f.graph.Connect(f.graph.nodes[i], f.graph.nodes[i + 1]);
      e->id = static_cast<int64_t>(i + 1);
      e->vela_id = f.arena->NewText("(" + ids[i] + " -> next)[0]");
      e->label = f.arena->NewLabel("edge label of " + ids[i]);
    }
    f.graph.Connect(last, f.graph.nodes[0])->id = 99;
    copy = MustClone(f.graph);
    ASSERT_TRUE(copy);
    // The copy's texts are its own bytes, never the source's.
    for (size_t i = 0; i < ids.size(); ++i) {
      // Addresses are compared while both graphs are alive; after the source's arena is freed its
      // memory could be reused, and the comparison would prove nothing.
      EXPECT_NE((*copy->nodes.at(i)->vela_id).data(), (*f.graph.nodes[i]->vela_id).data());
      EXPECT_NE((*copy->edges.at(i)->vela_id).data(), (*f.graph.edges[i]->vela_id).data());
      ASSERT_NE(copy->nodes.at(i)->label, nullptr);
      ASSERT_NE(copy->edges.at(i)->label, nullptr);
      EXPECT_NE(copy->nodes[i]->label->Text().data(), f.graph.nodes[i]->label->Text().data());
      EXPECT_NE(copy->edges[i]->label->Text().data(), f.graph.edges[i]->label->Text().data());
    }
  }
  ASSERT_TRUE(copy);
  ASSERT_EQ(copy->nodes.size(), ids.size() + 1);
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(copy->nodes[i]->vela_id, ids[i]);
    EXPECT_EQ(copy->nodes[i]->label->Text(), "label of " + ids[i]);
  }
  EXPECT_FALSE(copy->nodes.back()->vela_id.has_value());
  ASSERT_EQ(copy->edges.size(), ids.size() + 1);
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(copy->edges[i]->vela_id, "(" + ids[i] + " -> next)[0]");
    EXPECT_EQ(copy->edges[i]->label->Text(), "edge label of " + ids[i]);
  }
  EXPECT_FALSE(copy->edges.back()->vela_id.has_value());
}

// A copy's arrowheads read as the source's once the source is gone: a known
// name is the table's copy, another name the copy's own bytes.
TEST(Clone, ArrowheadNamesOutliveTheSource) {
  const std::string odd = "an arrowhead no table lists, past a short string";
  std::unique_ptr<Graph> copy;
  {
    GraphFixture f;
    // C++ leaves open which of the two Add calls runs first, so the checks below go by the edges
    // and do not rely on which node is listed first.
    Edge* known = f.graph.Connect(f.Add(1, 0, 0, 10, 10), f.Add(2, 50, 0, 10, 10));
    known->id = 1;
    known->source_arrowhead = "none";
    known->target_arrowhead = "cf-one-required";
    Edge* other = f.graph.Connect(f.graph.nodes[1], f.graph.nodes[0]);
    other->id = 2;
    other->target_arrowhead = odd;
    copy = MustClone(f.graph);
    ASSERT_TRUE(copy);
    // Name() returns a reference, so equal addresses show one string object serving both graphs.
    // For the unlisted name the character data is compared instead, and has to differ.
    EXPECT_EQ(&copy->edges.at(0)->target_arrowhead.Name(), &known->target_arrowhead.Name());
    EXPECT_NE(copy->edges.at(1)->target_arrowhead.Name().data(),
              other->target_arrowhead.Name().data());
  }
  ASSERT_EQ(copy->edges.size(), 2u);
  EXPECT_EQ(copy->edges[0]->source_arrowhead, "none");
  EXPECT_EQ(copy->edges[0]->target_arrowhead, "cf-one-required");
  EXPECT_TRUE(copy->edges[1]->source_arrowhead.empty());
  EXPECT_EQ(copy->edges[1]->target_arrowhead, odd);
}

TEST(Clone, StylesAreSharedUntilEitherSideSetsOne) {
  GraphFixture f;
  Edge* e = f.graph.Connect(f.Add(1, 0, 0, 10, 10), f.Add(2, 50, 0, 10, 10));
  e->id = 4;
  e->style.Mutable().stroke = StyleScalar{"blue"};
  e->style.Mutable().stroke_width = StyleScalar{"2"};
  std::unique_ptr<Graph> copy = MustClone(f.graph);
  ASSERT_TRUE(copy);
  Edge* ce = copy->edges.at(0);
  ASSERT_TRUE(ce->style->stroke && ce->style->stroke_width);
  EXPECT_EQ(ce->style->stroke->value, "blue");
  EXPECT_EQ(ce->style->stroke_width->value, "2");
  EXPECT_FALSE(ce->style->fill);
  // Judges the styles by value, so it holds whether the entries are shared or copied.
  EXPECT_TRUE(ce->EquivalentStyles(*e));
  // The two sides change different entries after the clone. A write that reached a shared entry
  // would turn the source's stroke red or clear the copy's width; instead the source stays blue
  // and the copy keeps "2".
  ce->style.Mutable().stroke = StyleScalar{"red"};
  e->style.Mutable().stroke_width.reset();
  EXPECT_EQ(e->style->stroke->value, "blue");
  EXPECT_EQ(ce->style->stroke->value, "red");
  EXPECT_FALSE(e->style->stroke_width);
  ASSERT_TRUE(ce->style->stroke_width);
  EXPECT_EQ(ce->style->stroke_width->value, "2");
  // Replacing the source's style as a whole must not take the copy's entries away either.
  e->style = EdgeStyle{};
  EXPECT_EQ(ce->style->stroke->value, "red");
  EXPECT_EQ(ce->style->stroke_width->value, "2");
}

// A copy's incident lists keep the room listing the edges one by one
// leaves, in the source's edge order.
TEST(Clone, IncidentListsAsListingLeavesThem) {
  for (int spokes : {1, 2, 3, 5, 8, 9}) {
    GraphFixture f;
    Node* hub = f.Add(1, 0, 0, 10, 10);
    std::vector<Node*> ends;
    for (int i = 0; i < spokes; ++i) ends.push_back(f.Add(10 + i, 50, 20.0 * i, 10, 10));
    for (int i = 0; i < spokes; ++i) {
      // Directions alternate, so the hub is the source of some edges and the target of others, and
      // a clone that listed by one end alone would come up short.
      Edge* e = i % 2 == 0 ? f.graph.Connect(hub, ends[i]) : f.graph.Connect(ends[i], hub);
      e->id = 100 + i;
    }
    // The loop has the hub at both ends but belongs in its list once: the expected list below is
    // built edge by edge, not end by end. With 8 spokes the hub thus has 9 entries.
    Edge* loop = f.graph.Connect(hub, hub);
    loop->id = 99;
    std::unique_ptr<Graph> copy = MustClone(f.graph);
    ASSERT_TRUE(copy) << spokes;
    const Node* ch = copy->nodes.at(0);
    std::vector<Edge*> one_by_one;
    for (Edge* e : copy->edges) {
      if (e->from == ch || e->to == ch) one_by_one.push_back(e);
    }
    EXPECT_EQ(ch->edges, one_by_one) << spokes;
    // Filled by push_back with no reserve, so its capacity is whatever the library's own growth
    // gives for that length, and the test needs no fixed numbers.
    std::vector<Edge*> pushed;
    for (Edge* e : one_by_one) pushed.push_back(e);
    EXPECT_EQ(ch->edges.capacity(), pushed.capacity()) << spokes;
    for (size_t i = 1; i < copy->nodes.size(); ++i) {
      // Each outer node has its one spoke, so a list sized for more than its single edge fails.
      EXPECT_EQ(copy->nodes[i]->edges.size(), 1u);
      EXPECT_EQ(copy->nodes[i]->edges.capacity(), 1u);
    }
  }
}

// A source node may list edges that are not the graph's, or miss some
// that are: its copy lists the copied edges at it, in the graph's order,
// with the capacity that listing them one by one leaves.
TEST(Clone, IncidentListsFollowTheGraphsEdgesNotTheSourceLists) {
  struct Case {
    int copied;  // graph edges at the hub
    int stale;   // edges the hub lists that the graph does not
    int missed;  // graph edges at the hub that it does not list
  };
  for (const Case& c : std::vector<Case>{{0, 1, 0},
                                         {1, 1, 0},
                                         {1, 3, 0},
                                         {2, 7, 0},
                                         {3, 1, 0},
                                         {4, 5, 0},
                                         {0, 0, 0},
                                         {5, 0, 2},
                                         {5, 0, 5},
                                         {8, 0, 1},
                                         {9, 0, 7},
                                         {2, 4, 2},
                                         {17, 40, 0}}) {
    SCOPED_TRACE(testing::Message()
                 << c.copied << " copied, " << c.stale << " stale, " << c.missed << " missed");
    GraphFixture f;
    Node* hub = f.Add(1, 0, 0, 10, 10);
    Node* other = f.Add(2, 50, 0, 10, 10);
    for (int i = 0; i < c.copied; ++i) {
      // All the edges join the same two nodes, in alternating directions, so `other` keeps a full
      // source list while only the hub's list is altered.
      Edge* e = i % 2 == 0 ? f.graph.Connect(hub, other) : f.graph.Connect(other, hub);
      e->id = 100 + i;
    }
    // The last `missed` edges leave the hub's list; stale ones join it.
    for (int i = 0; i < c.missed; ++i) hub->edges.pop_back();
    for (int i = 0; i < c.stale; ++i) {
      // Names both nodes but goes into the hub's list alone, not into the graph's edges, so the
      // copy must leave it out.
      Edge* e = f.arena->NewEdge();
      e->id = 500 + i;
      e->from = hub;
      e->to = other;
      hub->edges.push_back(e);
    }
    std::unique_ptr<Graph> copy = MustClone(f.graph);
    ASSERT_TRUE(copy);
    // Covers the hub, whose source list is wrong, as well as the node whose list was right to
    // begin with.
    for (size_t n = 0; n < 2; ++n) {
      const Node* copied = copy->nodes.at(n);
      std::vector<Edge*> one_by_one;
      for (Edge* e : copy->edges) {
        if (e->from == copied || e->to == copied) one_by_one.push_back(e);
      }
      EXPECT_EQ(copied->edges, one_by_one) << n;
      // With 17 copied and 40 stale the hub lists 57 edges in the source, yet its copy has to hold
      // 17 and the room that 17 pushes leave. With 5 copied and 5 missed it lists none, and the
      // copy still has all 5.
      EXPECT_EQ(copied->edges.capacity(), one_by_one.capacity()) << n;
    }
  }
}

TEST(Clone, ClusterMembersStayListedOnlyBesideAnUnlistedVessel) {
  for (bool vessel_listed : {false, true}) {
    SCOPED_TRACE(vessel_listed);
    GraphFixture f;
    Node* a = f.Add(1, 0, 0, 10, 10);
    Node* b = f.Add(2, 20, 0, 10, 10);
    Node* vessel = f.arena->NewNode(9, 40, 10);
    vessel->SetTopLeft(f.arena->NewPoint(0, 0));
    // The two rounds differ here alone: the vessel either joins the graph's nodes or can be
    // reached just through the clusters map.
    if (vessel_listed) f.graph.AddNewNodeToContainer(nullptr, vessel);
    Cluster* c = f.arena->NewCluster();
    c->vessel = vessel;
    c->nodes = {a, b};
    a->cluster = b->cluster = c;
    vessel->is_cluster_vessel = true;
    (*f.graph.clusters)[vessel] = c;
    std::unique_ptr<Graph> copy = MustClone(f.graph);
    ASSERT_TRUE(copy);
    std::vector<int64_t> ids;
    for (const Node* n : copy->nodes) ids.push_back(n->id);
    // With the vessel listed, the source lists 1, 2 and 9 and the copy lists 9 alone; the members
    // are then reached through the cluster. With the vessel unlisted, 1 and 2 stay and 9 does not
    // appear.
    EXPECT_EQ(ids, vessel_listed ? std::vector<int64_t>{9} : (std::vector<int64_t>{1, 2}));
    const Cluster* cc = copy->clusters->begin()->second;
    // The vessel's copy names the new graph as its own exactly when it is listed there. The
    // cluster reaches it in both rounds.
    EXPECT_EQ(cc->vessel->graph == copy.get(), vessel_listed);
    EXPECT_EQ(cc->nodes.at(0)->cluster, cc);
  }
}

TEST(Clone, TreesAndAbductionsPointAtCopies) {
  GraphFixture f;
  Node* hub = f.Add(1, 0, 0, 10, 10);
  Node* root = f.Add(2, 50, 0, 10, 10);
  Node* leaf = f.Add(3, 100, 0, 10, 10);
  Edge* sentinel = f.graph.Connect(hub, root);
  sentinel->id = 11;
  Edge* down = f.graph.Connect(root, leaf);
  down->id = 12;
  Tree* rt = f.arena->NewTree();
  Tree* lt = f.arena->NewTree();
  // The root's tree hangs from the hub by the sentinel edge, and the leaf's tree hangs from the
  // root's by `down`. The trees map will hold just the root's tree, under the hub, so a clone
  // finds the leaf's through `children`.
  rt->node = root;
  rt->sentinel_edge = sentinel;
  rt->children = {lt};
  rt->orientation = geo::Orientation::kRight;
  lt->node = leaf;
  lt->parent = rt;
  lt->sentinel_edge = down;
  (*f.graph.trees)[hub] = {rt};
  f.graph.node_to_tree = std::make_shared<NodeToTreeMap>();
  (*f.graph.node_to_tree)[root] = rt;
  (*f.graph.node_to_tree)[leaf] = lt;
  std::unique_ptr<Graph> copy = MustClone(f.graph);
  ASSERT_TRUE(copy);
  std::unordered_set<const void*> source = Records(f.graph);
  const Tree* crt = copy->trees->at(copy->nodes.at(0)).at(0);
  EXPECT_FALSE(source.contains(crt->node));
  EXPECT_EQ(crt->node, copy->nodes.at(1));
  EXPECT_EQ(crt->sentinel_edge, copy->edges.at(0));
  EXPECT_EQ(crt->orientation, geo::Orientation::kRight);
  ASSERT_EQ(crt->children.size(), 1u);
  // The link upwards is compared by address: a copied child whose parent was still the source's
  // tree would fail here.
  EXPECT_EQ(crt->children[0]->parent, crt);
  // The index by node has to lead to the very tree reached through the children, and not to a
  // second copy of it.
  EXPECT_EQ(copy->node_to_tree->at(copy->nodes.at(2)), crt->children[0]);
  base::Context ctx = base::Background();
  // Beyond the links compared one by one, the copy as a whole has to pass validation.
  EXPECT_TRUE(Validate(&ctx, "Test", copy.get()).ok());
}

// Records of two arenas share their places there. A record found at its
// place must be the one registered from it: a node of the other arena at
// a listed node's place, or a record under a listed node's ID, resolves as
// the ID says, and an edge of the other arena is still known as copied.
TEST(Clone, RecordsOfTwoArenasAtTheSamePlaces) {
  GraphFixture f;
  // This arena numbers its records from the same start as the fixture's, so its first node and
  // first edge take the places of the first ones there.
  auto other = std::make_shared<Arena>();
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 50, 0, 10, 10);
  auto add_other = [&](int64_t id, double x, Node* container) {
    Node* n = other->NewNode(id, 10, 10);
    n->SetTopLeft(other->NewPoint(x, 0));
    f.graph.AddNewNodeToContainer(container, n);
    return n;
  };
  Node* c = add_other(3, 100, nullptr);
  Node* d = add_other(4, 2, a);
  // The clash is what the test depends on, and it comes from the order of creation: c is the first
  // node of its arena as a is of the fixture's, and d and b are second. Creating another node
  // earlier in one arena alone would end the test here.
  ASSERT_EQ(c->arena_index, a->arena_index);
  ASSERT_EQ(d->arena_index, b->arena_index);
  Edge* ac = f.graph.Connect(a, c);
  ac->id = 10;
  Edge* db = other->NewEdge();  // at ac's place in the other arena
  ASSERT_EQ(db->arena_index, ac->arena_index);
  db->id = 11;
  // Made by hand to get a record of the other arena, so the ends, the graph's list and the lists
  // of both nodes have to be filled in here too.
  db->from = d;
  db->to = b;
  f.graph.edges.push_back(db);
  d->edges.push_back(db);
  b->edges.push_back(db);
  // A record under a's ID, met only through an edge.
  Node* twin = other->NewNode(1, 5, 5);
  twin->SetTopLeft(other->NewPoint(200, 0));
  Edge* bt = f.graph.Connect(b, twin);
  bt->id = 12;

  std::unique_ptr<Graph> copy = MustClone(f.graph);
  ASSERT_TRUE(copy);
  ASSERT_EQ(fixture::Ids(copy->nodes), (std::vector<int64_t>{1, 2, 3, 4}));
  Node* ca = copy->nodes[0];
  Node* cb = copy->nodes[1];
  Node* cc = copy->nodes[2];
  Node* cd = copy->nodes[3];
  ASSERT_EQ(copy->edges.size(), 3u);
  EXPECT_EQ(copy->edges[0]->from, ca);
  EXPECT_EQ(copy->edges[0]->to, cc);
  // At the same place as ac, which starts at a. A lookup by place alone would mix up the two edges
  // or their ends, where a and c share a place as well.
  EXPECT_EQ(copy->edges[1]->from, cd);
  EXPECT_EQ(copy->edges[1]->to, cb);
  EXPECT_EQ(copy->edges[2]->from, cb);
  // The twin is not listed but has the ID 1, so the edge's copy ends at the copy of a.
  EXPECT_EQ(copy->edges[2]->to, ca);
  EXPECT_EQ(cd->container, ca);
  EXPECT_EQ(cc->container, nullptr);
  EXPECT_EQ(cb->edges, (std::vector<Edge*>{copy->edges[1], copy->edges[2]}));

  // The other arena's edge, listed twice, is the same record twice.
  f.graph.edges.push_back(db);
  EXPECT_EQ(CloneError(f.graph), "cannot clone duplicate edge record 11");
}

// IDs close together and far apart (dense or hashed in the clone's
// tables): the copy is the same, and a repeated ID is refused either way.
TEST(Clone, IDsCloseTogetherOrFarApart) {
  struct Case {
    std::string name;
    std::vector<int64_t> ids;
    int64_t vessel;  // unlisted: inside or outside the listed range
  };
  // 2^40: a table with a place for each value between -kFar and kFar would be far too large to
  // hold. The extremes go further, as INT64_MAX less INT64_MIN is 2^64 - 1, more than int64_t can
  // express.
  const int64_t kFar = int64_t{1} << 40;
  for (const Case& c : std::vector<Case>{{"close", {1, 2, 3, 4}, 900000},
                                         {"close, vessel between", {1, 2, 3, 10}, 6},
                                         {"shifted", {-7, -6, 5000, -5}, 6},
                                         {"far", {1, kFar, -kFar, INT64_MAX}, 6},
                                         {"extremes", {INT64_MIN, INT64_MAX, 3, 4}, 6}}) {
    SCOPED_TRACE(c.name);
    GraphFixture f;
    std::vector<Node*> nodes;
    for (size_t i = 0; i < c.ids.size(); ++i) {
      nodes.push_back(f.Add(c.ids[i], 20.0 * static_cast<double>(i), 0, 10, 10));
    }
    for (size_t i = 0; i + 1 < nodes.size(); ++i) {
      // Edges reuse the node IDs, edge i having ids[i + 1], so the edge lookup meets the same
      // close and distant ranges as the node lookup.
      f.graph.Connect(nodes[i], nodes[i + 1])->id = c.ids[i + 1];
    }
    // A vessel whose ID lies outside the listed range.
    Node* vessel = f.arena->NewNode(c.vessel, 40, 10);
    vessel->SetTopLeft(f.arena->NewPoint(0, 0));
    Cluster* cluster = f.arena->NewCluster();
    cluster->vessel = vessel;
    cluster->nodes = {nodes[2], nodes[3]};
    cluster->arrangement = kRowArrangement;
    nodes[2]->cluster = cluster;
    nodes[3]->cluster = cluster;
    vessel->is_cluster_vessel = true;
    (*f.graph.clusters)[vessel] = cluster;
    std::unique_ptr<Graph> copy = MustClone(f.graph);
    ASSERT_TRUE(copy);
    EXPECT_EQ(WithoutCapacities(Dump(*copy)), WithoutCapacities(Dump(f.graph)));

    // Edge 1 now has the ID of edge 0, which is ids[1].
    f.graph.edges[1]->id = f.graph.edges[0]->id;
    EXPECT_EQ(CloneError(f.graph),
              "cannot clone duplicate edge ID " + std::to_string(f.graph.edges[0]->id));
    // Edge 1 gets its own ID back first, so the refusal that follows can come from the node IDs
    // alone.
    f.graph.edges[1]->id = c.ids[2];
    nodes[3]->id = nodes[1]->id;
    EXPECT_EQ(CloneError(f.graph), "cannot clone duplicate node ID " + std::to_string(c.ids[1]));
  }
}

// A random graph the preflight may or may not accept: nesting, edges,
// routes, nears, clusters, trees, directions and labels.
void RandomGraph(GraphFixture& f, std::mt19937_64& rng) {
  // Yields 0 to n - 1; n must not be 0, as the remainder would be undefined. The engine's number
  // sequence is fixed by the C++ standard, so a seed repeats. The order of several picks within
  // one argument list is left open, though, so the same seed may give another graph elsewhere.
  auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
  size_t count = 2 + pick(12);
  std::vector<Node*> nodes;
  for (size_t i = 0; i < count; ++i) {
    // The first node is at the top level; a later one goes, one time in three, into a node made
    // before it. Containers therefore come earlier than their children, and nesting has no cycle
    // unless the fault further down adds one.
    Node* container = nodes.empty() || pick(3) != 0 ? nullptr : nodes[pick(nodes.size())];
    Node* n = f.Add(static_cast<int64_t>(i + 1), static_cast<double>(pick(500)),
                    static_cast<double>(pick(500)), 5 + pick(50), 5 + pick(50), container);
    if (pick(4) == 0)
      n->label =
          f.NewLabel(static_cast<label::Position>(pick(37)), 8, 4, false, "n" + std::to_string(i));
    if (pick(5) == 0) n->fixed_top_left = f.arena->NewPoint(pick(9), pick(9));
    if (pick(6) == 0) n->SetFontSize(10 + pick(8));
    if (pick(8) == 0) n->SetDesiredWidth(20 + pick(100));
    if (pick(8) == 0) n->SetDesiredHeight(20 + pick(100));
    if (pick(8) == 0) n->SetPaint(StepPaint{static_cast<int64_t>(pick(5)), 0, pick(2) == 0});
    nodes.push_back(n);
  }
  size_t edges = pick(count * 2);
  for (size_t i = 0; i < edges; ++i) {
    // Both ends are picked freely, so loops and several edges between the same two nodes occur.
    Edge* e = f.graph.Connect(nodes[pick(count)], nodes[pick(count)]);
    e->id = static_cast<int64_t>(100 + i);
    e->label_percentage = 0.5;
    // The inner pick decides the length once, 0 to 3 points, so some edges keep an empty route.
    for (size_t k = pick(4); k > 0; --k) e->points.push_back(f.arena->NewPoint(pick(99), pick(99)));
    if (pick(3) == 0) e->label = f.NewLabel(label::kInsideMiddleCenter, 6, 3, false, "e");
  }
  // Both nodes are drawn independently, so a node may be asked to be near itself or near the same
  // node twice.
  for (size_t i = pick(count); i > 0; --i) nodes[pick(count)]->AddNear(nodes[pick(count)]);
  if (pick(3) == 0) (*f.graph.directions)[nullptr] = geo::Orientation::kBottom;
  // Occasionally a fault: a cycle or a missing reference.
  if (pick(10) == 0) nodes[count - 1]->container = nodes[count - 1];
  if (pick(10) == 0 && !f.graph.edges.empty()) f.graph.edges[0]->to = nullptr;
}

TEST(Clone, AcceptedGraphsCloneToEqualIndependentCopies) {
  base::Context ctx = base::Background();
  int accepted = 0;
  for (uint64_t seed = 1; seed <= 400; ++seed) {
    std::mt19937_64 rng(seed);
    GraphFixture f;
    RandomGraph(f, rng);
    // The preflight chooses the branch. What it refuses Clone has to refuse as well, so the two
    // cannot come to disagree; what it accepts Clone must copy without an error.
    if (!ValidateEngineGraphWith(&ctx, "Test", &f.graph, false).ok()) {
      EXPECT_FALSE(Clone(&ctx, &f.graph).ok()) << "seed " << seed;
      continue;
    }
    ++accepted;
    std::string before = Dump(f.graph);
    GeometryImage image_before;
    // Keeps the geometry apart from the text of the dump, so a change to the source that just one
    // of them records is still caught.
    image_before.Capture(f.graph);
    base::Result<std::unique_ptr<Graph>> r = Clone(&ctx, &f.graph);
    ASSERT_TRUE(r.ok()) << "seed " << seed << ": " << r.error().Message();
    Graph& copy = **r;
    EXPECT_EQ(WithoutCapacities(Dump(copy)), WithoutCapacities(before)) << "seed " << seed;
    // No record is shared with the source.
    std::unordered_set<const void*> source = Records(f.graph);
    for (const void* record : Records(copy)) {
      ASSERT_FALSE(source.contains(record)) << "seed " << seed;
    }
    // Moving the copy leaves the source as it was.
    for (Node* n : copy.nodes) n->MutableCorner().x += 17;
    // Points are changed in place through the copy's own references, so a point shared by both
    // graphs would move in the source too.
    for (Edge* e : copy.edges) {
      for (geo::PointRef& p : e->points) p->y -= 3;
    }
    EXPECT_EQ(Dump(f.graph), before) << "seed " << seed;
    GeometryImage image_after;
    image_after.Capture(f.graph);
    EXPECT_TRUE(image_before.Equal(image_after)) << "seed " << seed;
  }
  // Without this floor the loop could skip nearly every seed and still pass. Each of the two
  // faults is drawn about one time in ten, which leaves most of the 400 graphs free of them.
  EXPECT_GT(accepted, 200);
}

TEST(Clone, ThreadsCloneOneSharedInput) {
  base::Context background = base::Background();
  std::mt19937_64 rng(2024);
  std::unique_ptr<GraphFixture> fixture;
  // Draws graphs until one has at least 6 nodes and passes the preflight. The generator runs on
  // between tries, so each try gets new numbers, and a new fixture keeps a rejected graph from
  // leaking into the next. The pointer is declared outside because the loop's condition reads it.
  do {
    fixture = std::make_unique<GraphFixture>();
    RandomGraph(*fixture, rng);
  } while (fixture->graph.nodes.size() < 6 ||
           !ValidateEngineGraphWith(&background, "Test", &fixture->graph, false).ok());
  GraphFixture& f = *fixture;
  // Done before the threads start, as marking the graph while they read it would itself be a race.
  f.graph.MarkSharedInput();
  // Style entries the copies share with the input, and drop on every thread.
  for (size_t i = 0; i < f.graph.edges.size(); ++i) {
    f.graph.edges[i]->style.Mutable().stroke = StyleScalar{"stroke " + std::to_string(i % 3)};
  }
  std::vector<int32_t> slots;
  // The slots are fields of the input's own records. Eight clones run over them at once, so they
  // are noted here and compared at the end to show that no clone wrote to them.
  for (const Node* n : f.graph.nodes) slots.push_back(n->preflight_slot);
  for (const Edge* e : f.graph.edges) slots.push_back(e->preflight_slot);
  std::string before = Dump(f.graph);
  // One string for each thread, sized before the first one starts: threads write to different
  // elements and the vector never grows, so no lock is needed.
  std::vector<std::string> errors(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < errors.size(); ++i) {
    // The index is captured by value because the loop goes on changing it; the fixture and the
    // errors are captured by reference and outlive the threads, which are joined below.
    threads.emplace_back([&f, &errors, i] {
      base::Context ctx = base::Background();
      base::Result<std::unique_ptr<Graph>> copy = Clone(&ctx, &f.graph);
      if (!copy.ok()) {
        errors[i] = copy.error().Message();
        return;
      }
      // The copy belongs to this thread: slot mode.
      base::Result<void> checked = ValidateEngineGraphWith(&ctx, "Test", copy->get(), true);
      if (!checked.ok()) errors[i] = checked.error().Message();
      for (Edge* e : (*copy)->edges) {
        // Holds the shared entry while the copy's style is rearranged: it moves to `fill`, and the
        // copy's `stroke` lets it go. Eight threads do this to the same entries at once, which a
        // reference count not made for threads would not survive intact.
        StyleEntry stroke = e->style->stroke;
        EdgeStyle& own = e->style.Mutable();
        own.fill = stroke;
        own.stroke.reset();
      }
    });
  }
  // All threads have to end before the input and the errors are read again below.
  for (std::thread& t : threads) t.join();
  for (const std::string& e : errors) EXPECT_EQ(e, "");
  for (size_t i = 0; i < f.graph.edges.size(); ++i) {
    const Edge* e = f.graph.edges[i];
    ASSERT_TRUE(e->style->stroke);
    // The copies cleared their stroke and set a fill, so the input has to show the reverse: its
    // stroke as it was, for edge 4 "stroke 1", and no fill.
    EXPECT_EQ(e->style->stroke->value, "stroke " + std::to_string(i % 3));
    EXPECT_FALSE(e->style->fill);
  }
  EXPECT_EQ(Dump(f.graph), before);
  std::vector<int32_t> after;
  for (const Node* n : f.graph.nodes) after.push_back(n->preflight_slot);
  for (const Edge* e : f.graph.edges) after.push_back(e->preflight_slot);
  EXPECT_EQ(after, slots);
}

}  // namespace clone_test
}  // namespace vela::layoutgraph
