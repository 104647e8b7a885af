/*
 * Lays out small boards written as text and checks both ends of the adapter: the positions, routes
 * and label places put back on the graph, and the JSON request handed to the engine. The request
 * is read from the scratch that the latest layout on this thread left idle, so LastRequest has to
 * come right after the layout it asks about. The scratch also carries counters, which show whether
 * work was reused or skipped. The remaining tests cover refused options, edges left without a
 * route and a cancelled context.
 */
#include "vela/velalayouts/velaeverirare/layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "vela/velagraph/graph.h"
#include "vela/velalayouts/tests/layout_test_support.h"
#include "vela/velalayouts/velaeverirare/internal.h"
#include "vela/velalib/resolver.h"

namespace vela::velaeverirare {
namespace {

using layout_test_support::Find;
using layout_test_support::SizedBoard;

// The JSON graph the last layout on this thread gave the engine.
nlohmann::json LastRequest() {
  const internal::ElkScratch* s = internal::PeekIdleScratch().last;
  // A fatal ASSERT needs a function that returns void, so the failure is recorded here and a null
  // JSON value is returned. NodeById finds no children in that value and answers nullptr, which
  // stops the calling test.
  EXPECT_NE(s, nullptr);
  if (s == nullptr) return {};
  return nlohmann::json::parse(s->request.last_json());
}

// Searches depth first and returns a pointer into parent, so the caller must keep the parsed
// request alive in a local variable while using the result.
const nlohmann::json* NodeById(const nlohmann::json& parent, std::string_view id) {
  if (!parent.contains("children")) return nullptr;
  for (const nlohmann::json& child : parent["children"]) {
    // Reading a missing key through a const json value is not allowed, so each child must carry an
    // id.
    if (child["id"] == id) return &child;
    if (const nlohmann::json* found = NodeById(child, id)) return found;
  }
  return nullptr;
}

// Accepts a point within half a unit of an edge of the box. Both conditions are needed: for a box
// at (0, 0) of 100 by 50, (50, 25) is inside but on no edge, while (0, 200) lines up with the left
// edge but lies far below the box. (100.4, 25) passes both.
bool OnBorder(const velagraph::Object* o, const geo::Point& p) {
  const geo::Box& b = *o->box();
  double x0 = b.top_left->x, y0 = b.top_left->y, x1 = x0 + b.width, y1 = y0 + b.height;
  bool inside = p.x >= x0 - 0.5 && p.x <= x1 + 0.5 && p.y >= y0 - 0.5 && p.y <= y1 + 0.5;
  bool edge = std::abs(p.x - x0) < 0.5 || std::abs(p.x - x1) < 0.5 || std::abs(p.y - y0) < 0.5 ||
              std::abs(p.y - y1) < 0.5;
  return inside && edge;
}

TEST(ElkLayout, LaysOutABoardWithContainersAndLabels) {
  auto g = SizedBoard("a -> b: hi\nc: {x -> y}\nb -> c.x\n");
  ASSERT_NE(g, nullptr);
  base::Error err = DefaultLayout(base::Background(), *g);
  ASSERT_FALSE(err) << err.Message();
  for (const velagraph::Object* o : g->objects) {
    // The box and its corner are optional, so this has to stop the test before the lines below
    // dereference them.
    ASSERT_TRUE(o->box() && o->box()->top_left) << o->AbsID();
    EXPECT_GT(o->box()->width, 0) << o->AbsID();
  }
  const velagraph::Object* c = Find(*g, {"c"});
  const velagraph::Object* x = Find(*g, {"c", "x"});
  // The child must lie strictly between the left and right sides of its container, which also
  // shows that both are in the same coordinates.
  EXPECT_GT(x->box()->top_left->x, c->box()->top_left->x);
  EXPECT_LT(x->box()->top_left->x + x->box()->width, c->box()->top_left->x + c->box()->width);
  for (const velagraph::Edge* e : g->edges) {
    ASSERT_GE(e->route().size(), 2u) << e->AbsID();
    EXPECT_TRUE(OnBorder(e->src(), *e->route().front()))
        << e->AbsID() << " starts at " << e->route().front()->ToString();
    EXPECT_TRUE(OnBorder(e->dst(), *e->route().back())) << e->AbsID();
  }
  // edges[0] is a -> b, the one edge of this board with a label.
  EXPECT_EQ(g->edges[0]->label_position(), "INSIDE_MIDDLE_CENTER");
}

}  // namespace
}  // namespace vela::velaeverirare

namespace vela::velaeverirare {
namespace {

// Names are matched without regard to case, and a name the resolver does not know still yields a
// working layout. For the two excluded names either outcome is accepted, as long as an error does
// not come from this adapter.
TEST(ElkLayout, TheResolverPicksItForEveryNameButDagreAndOstrel) {
  for (std::string_view name : {"elk", "ELK", "anything"}) {
    base::Result<velalayouts::LayoutFunc> layout = velalib::DefaultLayoutResolver(name);
    ASSERT_TRUE(layout.ok()) << name;
    auto g = layout_test_support::SizedBoard("a -> b\n");
    base::Error err = (*layout)(base::Background(), *g);
    ASSERT_FALSE(err) << err.Message();
    // The text sets no direction, and the second object is then expected below the first.
    EXPECT_GT(g->objects[1]->box()->top_left->y, g->objects[0]->box()->top_left->y) << name;
  }
  for (std::string_view name : {"dagre", "Ostrel"}) {
    base::Result<velalayouts::LayoutFunc> layout = velalib::DefaultLayoutResolver(name);
    if (layout.ok()) continue;  // that engine's own adapter
    EXPECT_EQ(layout.error().Message().find("(elk)"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace vela::velaeverirare

namespace vela::velaeverirare {
namespace {

using layout_test_support::Find;
using layout_test_support::SizedBoard;

// Returns null when the text gives no board or when the layout fails; a failed layout is also
// recorded as a test failure along with its text. Callers still have to check for null, because
// the EXPECT here does not stop them.
std::shared_ptr<velagraph::Graph> LaidOut(std::string_view text,
                                          const ConfigurableOpts* opts = nullptr) {
  auto g = SizedBoard(text);
  if (g == nullptr) return nullptr;
  base::Error err = Layout(base::Background(), *g, opts);
  EXPECT_FALSE(err) << text << ": " << err.Message();
  return err ? nullptr : g;
}

double Num(const nlohmann::json& v) { return v.get<double>(); }

// Here a has three outgoing edges, and the side they leave from must be at least 120 long: the
// height when the direction is left or right, the width when it is up, down or unset. A side
// already longer than 120 keeps its length, and a side whose size the text sets, such as a.height:
// 30, is not stretched.
TEST(ElkLayout, ObjectsWithManyEdgesGetRoomForThem) {
  struct Case {
    std::string direction;
    std::string attrs;
    bool widen_height;
    bool widen_width;
  };
  const Case cases[] = {
      {"left", "", true, false},
      {"right", "", true, false},
      {"", "", false, true},
      {"up", "", false, true},
      {"left", "a.height: 30\n", false, false},
      {"down", "a.width: 30\n", false, false},
  };
  for (const Case& c : cases) {
    std::string text = (c.direction.empty() ? "" : "direction: " + c.direction + "\n") + c.attrs +
                       "a -> b\na -> c\na -> d\n";
    // A second copy of the board is sized but not laid out, so w0 and h0 are the sizes before the
    // layout could change them.
    auto before = SizedBoard(text);
    const velagraph::Object* a0 = Find(*before, {"a"});
    double w0 = a0->box()->width, h0 = a0->box()->height;
    auto g = LaidOut(text);
    ASSERT_NE(g, nullptr);
    nlohmann::json request = LastRequest();
    const nlohmann::json* node = NodeById(request, "a");
    ASSERT_NE(node, nullptr);
    SCOPED_TRACE(text);
    EXPECT_EQ(Num((*node)["height"]), c.widen_height ? std::max(h0, 120.0) : h0);
    EXPECT_EQ(Num((*node)["width"]), c.widen_width ? std::max(w0, 120.0) : w0);
  }
}

// The self-loop spacing of a container follows the label of the loop inside it: no label or a
// three-letter one gives 50, and the eleven-letter one gives 60. The root gets its own set of
// options, which differs from the container's in cycle breaking and has no padding.
TEST(ElkLayout, ContainerOptionsCarryPaddingSelfLoopSpacingAndMinimumSize) {
  struct Case {
    std::string loop_label;
    double spacing;
  };
  const Case cases[] = {{"abc", 50}, {"abcdefghijk", 60}, {"", 50}};
  for (const Case& c : cases) {
    std::string text = "c: {x -> x" + (c.loop_label.empty() ? "" : ": " + c.loop_label) + "}\n";
    auto g = LaidOut(text);
    ASSERT_NE(g, nullptr);
    nlohmann::json request = LastRequest();
    const nlohmann::json* node = NodeById(request, "c");
    ASSERT_NE(node, nullptr);
    const nlohmann::json& opts = (*node)["layoutOptions"];
    SCOPED_TRACE(text);
    EXPECT_EQ(Num(opts["elk.spacing.nodeSelfLoop"]), c.spacing);
    std::string padding = opts["elk.padding"];
    // The top padding is left out of the comparison; the other three sides must follow it in this
    // order.
    EXPECT_NE(padding.find(",left=50,bottom=50,right=50]"), std::string::npos) << padding;
    // The height is passed first and the width second, each rounded up to a whole number: a
    // container 80.2 high and 120 wide gives (81, 120).
    EXPECT_EQ(opts["elk.nodeSize.minimum"],
              NodeSizeMinimum(int64_t(std::ceil(Num((*node)["height"]))),
                              int64_t(std::ceil(Num((*node)["width"])))));
    EXPECT_EQ(opts["elk.hierarchyHandling"], "INCLUDE_CHILDREN");
    EXPECT_EQ(opts["elk.layered.cycleBreaking.strategy"], "GREEDY");
    EXPECT_EQ(request["layoutOptions"]["elk.layered.cycleBreaking.strategy"], "GREEDY_MODEL_ORDER");
    EXPECT_EQ(request["layoutOptions"].count("elk.padding"), 0u);
    EXPECT_EQ(Num(request["layoutOptions"]["elk.spacing.edgeNode"]), 40);
  }
}

// Each column has a .src and a .dst port, and each edge that ends on the table itself has a root
// port named after its index in the graph. Edges 0, 1 and 3 take root ports; edge 2 starts at the
// column name and takes t.name.src instead.
TEST(ElkLayout, TablesGetColumnPortsAndRootPorts) {
  for (std::string direction : {"down", "up", "left"}) {
    std::string text = "direction: " + direction +
                       "\nt: {shape: sql_table; id: int; name: string; age: int}\n"
                       "t -> a\nt -> b\nt.name -> c\nd -> t\n";
    auto g = LaidOut(text);
    ASSERT_NE(g, nullptr);
    SCOPED_TRACE(direction);
    nlohmann::json request = LastRequest();
    const nlohmann::json* t = NodeById(request, "t");
    ASSERT_NE(t, nullptr);
    double height = Num((*t)["height"]);
    double width = Num((*t)["width"]);
    EXPECT_EQ((*t)["layoutOptions"]["elk.portConstraints"], "FIXED_POS");
    // Keyed by id, so two ports sharing an id would collapse into one entry and the count below
    // would fail.
    std::map<std::string, nlohmann::json> ports;
    for (const nlohmann::json& p : (*t)["ports"]) ports[p["id"]] = p;
    ASSERT_EQ(ports.size(), 9u);  // 3 columns twice, 3 root ports
    const char* columns[] = {"id", "name", "age"};
    for (int j = 0; j < 3; ++j) {
      const nlohmann::json& src = ports[std::string("t.") + columns[j] + ".src"];
      const nlohmann::json& dst = ports[std::string("t.") + columns[j] + ".dst"];
      // The height is shared by a header and three columns, and a port sits at the middle of its
      // row. For a height of 120 the rows are 30 high and the ports are at 45, 75 and 105.
      EXPECT_EQ(Num(src["y"]), (j + 1.5) * height / 4) << columns[j];
      EXPECT_EQ(Num(dst["y"]), Num(src["y"]));
      // Column ports sit on the left and right sides, and only the direction left swaps them; up
      // and down keep the sources on the east.
      bool left = direction == "left";
      EXPECT_EQ(src["layoutOptions"]["elk.port.side"], left ? "WEST" : "EAST");
      EXPECT_EQ(dst["layoutOptions"]["elk.port.side"], left ? "EAST" : "WEST");
    }
    const nlohmann::json& out0 = ports["t.__root__.src.0"];
    const nlohmann::json& out1 = ports["t.__root__.src.1"];
    const nlohmann::json& in3 = ports["t.__root__.dst.3"];
    // Root ports are spread evenly over the width, outgoing and incoming ones separately. With a
    // width of 90, the two outgoing ports are at 30 and 60 and the single incoming one is at 45.
    EXPECT_EQ(Num(out0["x"]), width / 3);
    EXPECT_EQ(Num(out1["x"]), width / 3 * 2);
    EXPECT_EQ(Num(in3["x"]), width / 2);
    // Only the direction up flips the root ports; for left they stay at the bottom for outgoing
    // and at the top for incoming edges.
    bool up = direction == "up";
    EXPECT_EQ(out0["layoutOptions"]["elk.port.side"], up ? "NORTH" : "SOUTH");
    EXPECT_EQ(in3["layoutOptions"]["elk.port.side"], up ? "SOUTH" : "NORTH");
    nlohmann::json edges = request["edges"];
    EXPECT_EQ(edges[2]["sources"][0], "t.name.src");
    EXPECT_EQ(edges[3]["targets"][0], "t.__root__.dst.3");
    for (const velagraph::Edge* e : g->edges) EXPECT_GE(e->route().size(), 2u);
  }
}

// Option errors and engine errors both come out under one prefix. A value from the graph's data is
// quoted with its key, while the bad padding given through the options struct is reported without
// that key=value part.
TEST(ElkLayout, BadOptionsFailWithTheAdaptersPrefix) {
  struct Case {
    std::string key;
    std::string value;
    std::string error;
  };
  const Case cases[] = {
      {"elk-nodeNode", "NaN",
       R"(failed to ELK layout: elk-nodeNode="NaN": expected a finite number)"},
      {"elk-padding", "[top=1;middle=2]",
       R"(failed to ELK layout: elk-padding="[top=1;middle=2]": unknown elk-padding side "middle")"},
      {"elk-algorithm", "nosuch", "failed to ELK layout: native ELK layout failed: "},
  };
  for (const Case& c : cases) {
    auto g = SizedBoard("a -> b\n");
    g->data[c.key] = c.value;
    base::Error err = DefaultLayout(base::Background(), *g);
    ASSERT_TRUE(err) << c.key;
    // Only the start is compared, because the engine's own words follow the prefix in the last
    // case.
    EXPECT_EQ(err.Message().substr(0, c.error.size()), c.error);
  }
  ConfigurableOpts opts = DefaultOptions();
  opts.padding = "[top=x]";
  auto g = SizedBoard("a: {b}\n");
  base::Error err = Layout(base::Background(), *g, &opts);
  ASSERT_TRUE(err);
  EXPECT_EQ(
      err.Message(),
      R"(failed to ELK layout: invalid elk-padding field "top=x": expected side=nonnegative-number)");
}

TEST(ElkLayout, EveryAlgorithmRoutesEveryEdge) {
  // A self-loop and an edge into a container are what some algorithms leave
  // without a route; those go the way the grid router goes.
  const char* text = "a -> a: loop\na -> b\nc: {x}\nb -> c.x\n";
  for (std::string algorithm : {"layered", "stress", "force", "mrtree", "radial"}) {
    ConfigurableOpts opts = DefaultOptions();
    opts.algorithm = algorithm;
    auto g = LaidOut(text, &opts);
    ASSERT_NE(g, nullptr) << algorithm;
    for (const velagraph::Edge* e : g->edges) {
      ASSERT_GE(e->route().size(), 2u) << algorithm << " " << e->AbsID();
      for (const geo::PointRef& p : e->route()) {
        EXPECT_TRUE(std::isfinite(p->x) && std::isfinite(p->y)) << algorithm;
      }
    }
    // The loop's label is on its route, or beside it when it covered a corner.
    std::string loop_label = g->edges[0]->label_position().value_or("");
    EXPECT_TRUE(loop_label == "INSIDE_MIDDLE_CENTER" || loop_label.starts_with("UNLOCKED_"))
        << loop_label;
  }
}

// The rectpacking algorithm gives these edges no route. The layout must then fail and name the
// algorithm and the edge, with a separate wording for a self-loop.
TEST(ElkLayout, AnUnroutedEdgeFailsTheLayout) {
  ConfigurableOpts opts = DefaultOptions();
  opts.algorithm = "rectpacking";
  for (auto [text, error] : {std::pair{"a -> b\n",
                                       "ELK algorithm \"rectpacking\" returned no route "
                                       "for edge (a -> b)[0]"},
                             {"a -> a\n",
                              "ELK algorithm \"rectpacking\" returned no route for "
                              "self-loop (a -> a)[0]"}}) {
    auto g = SizedBoard(text);
    base::Error err = Layout(base::Background(), *g, &opts);
    ASSERT_TRUE(err) << text;
    EXPECT_EQ(err.Message(), std::string("failed to ELK layout: ") + error);
  }
}

TEST(ElkLayout, RepeatedLayoutsReuseTheScratchAndTheRootSet) {
  // Earlier tests on this thread may have left a scratch with counts in it; dropping it makes the
  // counters below start afresh.
  internal::DropIdleScratch();
  auto g = LaidOut("a -> b\nb -> c\n");
  ASSERT_NE(g, nullptr);
  const internal::ElkScratch* first = internal::PeekIdleScratch().last;
  ASSERT_NE(first, nullptr);
  RequestCounters before = first->request.counters();
  EXPECT_EQ(before.encoded_root, 1);
  g = LaidOut("a -> b\nb -> c\n");
  const internal::ElkScratch* second = internal::PeekIdleScratch().last;
  // Comparing addresses shows that the second layout took the same scratch back, so its counters
  // continue from the first layout: one more key hit and no new encoding.
  EXPECT_EQ(second, first);
  RequestCounters after = second->request.counters();
  EXPECT_EQ(after.encoded_root, 1) << "the root set is encoded once";
  EXPECT_EQ(after.root_key_hits, before.root_key_hits + 1);
  // The options were remembered once, and the second layout did not store them again.
  EXPECT_EQ(second->graph_options.generation(), 1u);
}

TEST(ElkLayout, ACancelledContextStopsTheLayout) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  auto g = SizedBoard("a -> b\n");
  base::Error err = DefaultLayout(ctx, *g);
  ASSERT_TRUE(err);
  // Cancellation is reported as an ordinary layout error, so it must carry the adapter's prefix
  // too; rfind from position 0 tests just the start of the message.
  EXPECT_EQ(err.Message().rfind("failed to ELK layout: ", 0), 0u) << err.Message();
}

}  // namespace
}  // namespace vela::velaeverirare

namespace vela::velaeverirare {
namespace {

// Round 0 uses the default routing and round 1 polylines, on a board where several paths meet at e
// and one edge runs straight from a to e. The clean-up counter in the scratch tells whether the
// bend step ran.
TEST(ElkLayout, PolylineRoutingSkipsTheBendCleanUp) {
  const char* text = "a -> b\na -> c\na -> d\nb -> e\nc -> e\nd -> e\na -> e\n";
  int64_t runs[2];
  for (int polyline = 0; polyline < 2; ++polyline) {
    // Each round needs a new scratch; otherwise the count of round 0 would still be in the counter
    // read for round 1.
    internal::DropIdleScratch();
    ConfigurableOpts opts = DefaultOptions();
    if (polyline) opts.layered.edge_routing = "POLYLINE";
    auto g = layout_test_support::SizedBoard(text);
    base::Error err = Layout(base::Background(), *g, &opts);
    ASSERT_FALSE(err) << err.Message();
    runs[polyline] = internal::PeekIdleScratch().last->bend_grids.cleanups;
  }
  EXPECT_EQ(runs[0], 1) << "an orthogonal route with bends is worked on";
  EXPECT_EQ(runs[1], 0);
}

}  // namespace
}  // namespace vela::velaeverirare
