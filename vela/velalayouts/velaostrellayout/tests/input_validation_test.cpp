/*
 * Pins down which boards the input validation accepts and the exact message it gives for those it
 * refuses. Check first walks the object tree, then hands the walk's visits to the graph, object
 * and edge validators. The tables start every case from a small valid board, proved valid by an
 * "ok" or "plain" row, and make one edit, so the message belongs to that edit. Limits are tested
 * on both sides of the boundary. The last tests call the lookup by key path and the number checks
 * for results directly, without Check.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "vela/velalayouts/velaostrellayout/input_validation_internal.h"
#include "vela/velalayouts/velaostrellayout/tests/board_fixture.h"
#include "vela/velalayouts/velasequence/sequence.h"

namespace vela::velaostrellayout {
namespace {

using testing::Board;
using velagraph::Edge;
using velagraph::Object;

// The first failure of the four checks translation runs, or "".
std::string Check(const Board& b, bool keep_geometry = false) {
  base::Context ctx;
  base::Result<ObjectWalk> walk = CollectD2ObjectVisits(&ctx, b.graph->root);
  // The validators below take their visits from the walk, so a failed walk has to end the check
  // here with its own message.
  if (!walk.ok()) return walk.error().Message();
  // The list is built before the loop starts, so all three validators run even on a graph the
  // first one refuses and must cope with such input. The loop then picks the earliest failure in
  // this order: structure, objects, edges.
  for (base::Result<void> r : {ValidateD2GraphStructure(*b.graph, walk->visits, walk->visited),
                               ValidateD2Objects(&ctx, walk->visits, keep_geometry),
                               ValidateD2Edges(&ctx, b.graph->edges, walk->visited)}) {
    if (!r.ok()) return r.error().Message();
  }
  return "";
}

TEST(InputValidation, NestingDepthLimit) {
  // The root's children are at depth 1, so a chain of 256 objects has its last one exactly at the
  // limit and the 257th is one too deep.
  for (int depth : {256, 257}) {
    SCOPED_TRACE(depth);
    Board b;
    Object* parent = nullptr;
    // Each new object becomes the parent of the next; the first has none and goes under the root.
    for (int i = 0; i < depth; ++i) parent = b.Add("o" + std::to_string(i), parent);
    EXPECT_EQ(Check(b), depth == 256 ? "" : "Vela object nesting depth exceeds limit 256");
  }
}

TEST(InputValidation, ObjectCountLimit) {
  for (int count : {10000, 10001}) {
    SCOPED_TRACE(count);
    Board b;
    // The limit is on the whole tree, not on one child list. The refused board has one box at the
    // top with 10000 objects inside, 10001 in all, while the accepted one has 10000 objects
    // directly under the root. The root itself is not counted.
    Object* box = count == 10000 ? nullptr : b.Add("box");
    for (int i = count == 10000 ? 0 : 1; i < count; ++i) b.Add("o" + std::to_string(i), box);
    EXPECT_EQ(Check(b), count == 10000 ? "" : "Vela object count exceeds limit 10000");
  }
}

TEST(InputValidation, TreeAndListsTable) {
  struct Case {
    std::string name;
    std::function<void(Board&)> edit;
    std::string want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"ok", [](Board&) {}, ""},
           {"listed twice",
            [](Board& b) { b.root()->MutableChildrenArray().push_back(b.graph->objects[0]); },
            "Vela object \"a\" is referenced more than once in ChildrenArray"},
           {"cycle",
            [](Board& b) {
              // The walk goes from the root to b, to c and back to b, which is still open, so this
              // is a cycle and not a plain second reference. Both child collections of c get the
              // entry, which keeps them consistent. The Parent of b is still the root, yet the
              // cycle is what gets reported.
              Object* parent = b.graph->objects[1];
              Object* c = b.graph->objects[2];
              c->MutableChildrenArray().push_back(parent);
              c->MutableChildren()["b"] = parent;
            },
            "Vela object \"b\" forms a ChildrenArray cycle"},
           {"nil child", [](Board& b) { b.root()->MutableChildrenArray().push_back(nullptr); },
            "Vela object tree contains a nil object at depth 1"},
           {"parent mismatch", [](Board& b) { b.graph->objects[2]->SetParent(b.root()); },
            "Vela object \"c\" has a Parent that does not match its ChildrenArray parent"},
           {"other graph",
            [](Board& b) {
              // SetGraph takes a raw pointer, so the second graph must live until the check has
              // run, after this lambda returns. The static holds it.
              static std::shared_ptr<velagraph::Graph> other = velagraph::NewGraph();
              b.graph->objects[1]->SetGraph(other.get());
            },
            "Vela object \"b\" belongs to a different graph"},
           {"children map", [](Board& b) { b.root()->MutableChildren().erase("a"); },
            "Vela object \"\" has inconsistent Children and ChildrenArray sets"},
           {"objects short", [](Board& b) { b.graph->objects.pop_back(); },
            "Vela graph Objects and object tree contain different sets"},
           {"objects foreign",
            [](Board& b) {
              // MakeObject does not add the object to the graph's list. Overwriting the last
              // entry, c, keeps the list at three, so comparing sizes would not notice; the
              // membership test has to find the stray.
              Object* stray = b.graph->MakeObject();
              stray->SetId("stray");
              b.graph->objects.back() = stray;
            },
            "Vela graph Objects contains object \"stray\" outside the object tree"},
           {"objects repeat", [](Board& b) { b.graph->objects.back() = b.graph->objects[0]; },
            "Vela graph Objects repeats object \"a\""},
           {"objects nil", [](Board& b) { b.graph->objects[1] = nullptr; },
            "Vela graph Objects contains nil at index 1"},
       }) {
    SCOPED_TRACE(c.name);
    Board b;
    // The edits index this order: objects[0] is a, objects[1] is b, and objects[2] is c, the one
    // object that is nested.
    b.Add("a");
    Object* bb = b.Add("b");
    b.Add("c", bb);
    c.edit(b);
    EXPECT_EQ(Check(b), c.want);
  }
}

TEST(InputValidation, ObjectTable) {
  struct Case {
    std::string name;
    std::function<void(Object&)> edit;
    std::string want;
    // With this set an object must already have a top-left position. The boards here leave it
    // unplaced, which passes when the flag is false.
    bool keep_geometry = false;
  };
  // Attribute values are given as text, so the validator has to parse them. The rows fix what
  // parses: "1" and "TRUE" are booleans, "yes" is not.
  auto scalar = testing::Value;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The box is 100 wide, so in the "huge corner" row a left side at 1e9 - 50 puts the right side
  // at 1000000050. The left side alone is within range; the sum is what exceeds 1e9, printed as
  // 1.00000005e+09.
  for (const Case& c : std::initializer_list<Case>{
           {"ok", [](Object&) {}, ""},
           {"no box", [](Object& o) { o.SetBox(nullptr); }, "Vela object 0 (\"a\") has no box"},
           {"unplaced with kept geometry", [](Object&) {},
            "Vela object \"a\" has no top-left position", true},
           {"width 0", [](Object& o) { o.box()->width = 0; },
            "Vela object \"a\": width is outside the supported range: 0"},
           {"height NaN", [&](Object& o) { o.box()->height = nan; },
            "Vela object \"a\": height is outside the supported range: NaN"},
           {"huge corner", [](Object& o) { o.box()->top_left = geo::NewPoint(1e9 - 50, 0); },
            "Vela object \"a\": bottom-right x is outside the finite supported range: "
            "1.00000005e+09"},
           {"label dimensions 0",
            [](Object& o) {
              // Zero is fine for a label, unlike for the width of a box, which must be positive.
              o.MutableAttributes().label_dimensions = {0, 0};
            },
            ""},
           {"negative label",
            [](Object& o) {
              // One negative dimension is enough for a refusal, even when the other is 0.
              o.MutableAttributes().label_dimensions = {-1, 0};
            },
            "Vela object \"a\": label dimensions must be nonnegative"},
           {"3d 1", [&](Object& o) { o.MutableAttributes().style.three_dee = scalar("1"); }, ""},
           {"multiple TRUE",
            [&](Object& o) { o.MutableAttributes().style.multiple = scalar("TRUE"); }, ""},
           {"3d yes", [&](Object& o) { o.MutableAttributes().style.three_dee = scalar("yes"); },
            "Vela object \"a\" has invalid 3d boolean \"yes\""},
           {"opacity 1.5", [&](Object& o) { o.MutableAttributes().style.opacity = scalar("1.5"); },
            "Vela object \"a\" has invalid opacity \"1.5\""},
           {"stroke-width -1",
            [&](Object& o) { o.MutableAttributes().style.stroke_width = scalar("-1"); },
            "Vela object \"a\" has invalid stroke-width \"-1\""},
           {"font-size 0", [&](Object& o) { o.MutableAttributes().style.font_size = scalar("0"); },
            "Vela object \"a\" has invalid font-size \"0\""},
           {"unlocked label", [](Object& o) { o.SetLabelPosition("UNLOCKED_TOP"); },
            "Vela object \"a\" has invalid label position \"UNLOCKED_TOP\""},
           {"border icon", [](Object& o) { o.SetIconPosition("BORDER_TOP_LEFT"); }, ""},
           {"bad icon", [](Object& o) { o.SetIconPosition("TOP"); },
            "Vela object \"a\" has invalid icon position \"TOP\""},
           {"top alone", [&](Object& o) { o.MutableAttributes().top = scalar("5"); },
            "Vela object \"a\" must set top and left together for a locked position"},
           {"left not integer",
            [&](Object& o) {
              // Both attributes are set so that the rule that top and left come together is met
              // and the parsing of left is reached.
              o.MutableAttributes().top = scalar("5");
              o.MutableAttributes().left = scalar("5.5");
            },
            "Vela object \"a\" has invalid integer left attribute \"5.5\""},
           {"width 0 attribute", [&](Object& o) { o.MutableAttributes().width_attr = scalar("0"); },
            "Vela object \"a\" width attribute must be between 1 and 1000000000"},
           {"sql on a rectangle", [](Object& o) { o.MutableSqlTable().emplace(); },
            "Vela object \"a\" has SQL columns but is not an SQL table"},
       }) {
    SCOPED_TRACE(c.name);
    Board b;
    // The object is the first on a fresh board, which is why the message without a box calls it
    // object 0.
    c.edit(*b.Add("a"));
    EXPECT_EQ(Check(b, c.keep_geometry), c.want);
  }
}

TEST(InputValidation, EdgeTable) {
  struct Case {
    std::string name;
    std::function<void(Board&, Edge&)> edit;
    std::string want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"ok", [](Board&, Edge&) {}, ""},
           {"empty route", [](Board&, Edge&e) { e.MutableRoute().clear(); }, ""},
           {"one point",
            [](Board&, Edge&e) {
              e.MutableRoute() = testing::Route({{0, 0}});
            },
            "Vela edge 0 route requires either zero or at least two points"},
           {"repeated point",
            [](Board&, Edge&e) {
              // The first two points coincide, so the segment from index 0 to index 1 has no
              // length. The message names the index where the segment ends.
              e.MutableRoute() = testing::Route({{0, 0}, {0, 0}, {5, 0}});
            },
            "Vela edge 0 has a degenerate route segment ending at index 1"},
           {"nil point", [](Board&, Edge&e) { e.MutableRoute()[1] = nullptr; },
            "Vela edge 0 has a nil route point at index 1"},
           {"far point", [](Board&, Edge&e) { e.route()[1]->y = -2e9; },
            "Vela edge 0 route point 1: route y is outside the finite supported range: -2e+09"},
           {"unlocked label", [](Board&, Edge&e) { e.SetLabelPosition("UNLOCKED_TOP"); }, ""},
           {"inside label", [](Board&, Edge&e) { e.SetLabelPosition("INSIDE_TOP_LEFT"); },
            "Vela edge 0 has invalid label position \"INSIDE_TOP_LEFT\""},
           {"percentage", [](Board&, Edge&e) { e.label_percentage = 1.5; },
            "Vela edge 0 has invalid label percentage 1.5: must be finite and between 0 and 1"},
           {"bad arrowhead", [](Board&, Edge&e) { e.MutableDstArrowhead().shape.value = "star"; },
            "Vela edge 0 has unsupported destination arrowhead \"star\""},
           {"arrowhead label",
            [](Board&, Edge&e) {
              e.MutableSrcArrowhead().label_dimensions = {0, -3};
            },
            "Vela edge 0: source arrowhead label dimensions must be nonnegative"},
           {"column on a rectangle", [](Board&, Edge&e) { e.src_table_column_index = 0; },
            "Vela edge 0 has a source table column index for a non-table object"},
           {"column outside",
            [](Board&, Edge&e) {
              // The shape has to change along with the table: the object check runs ahead of the
              // edge check in Check's order and refuses SQL columns on any other shape. Two
              // columns have the indices 0 and 1, so 2 is the first one outside.
              e.dst()->MutableAttributes().shape.value = "sql_table";
              e.dst()->MutableSqlTable().emplace();
              e.dst()->MutableSqlTable()->columns.emplace(2);
              e.dst_table_column_index = 2;
            },
            "Vela edge 0 destination table column index 2 is outside table with 2 columns"},
           {"foreign source",
            [](Board&b, Edge&e) {
              // The new object is in neither the tree nor the graph's list. The structure check
              // therefore still passes and the edge check is the one to refuse the source.
              e.SetSrc(b.graph->MakeObject());
              e.src()->SetBox(geo::NewBox(nullptr, 10, 10));
            },
            "Vela edge 0 has a source outside the object tree"},
           {"nil end", [](Board&, Edge&e) { e.SetDst(nullptr); }, "Vela edge 0 has a nil endpoint"},
           {"repeated", [](Board&b, Edge&e) { b.graph->edges.push_back(&e); },
            "Vela edge 1 is repeated"},
           {"nil edge", [](Board&b, Edge&) { b.graph->edges.push_back(nullptr); },
            "Vela edge 1 is nil"},
       }) {
    SCOPED_TRACE(c.name);
    Board b;
    Object* x = b.AddAt("x", 0, 0);
    Object* y = b.AddAt("y", 200, 0);
    Edge* e = b.Connect(x, y);
    // Two distinct points are the shortest route allowed besides an empty one. The edits that
    // touch route()[1] depend on the second point being there.
    e->MutableRoute() = testing::Route({{100, 20}, {200, 20}});
    c.edit(b, *e);
    EXPECT_EQ(Check(b), c.want);
  }
}

TEST(InputValidation, RoutePointLimitCountsLengths) {
  // 1,000,000 points in all pass; one more fails, whatever the capacity.
  for (size_t extra : {size_t{0}, size_t{1}}) {
    SCOPED_TRACE(extra);
    Board b;
    Object* x = b.Add("x");
    Object* y = b.Add("y");
    Edge* e1 = b.Connect(x, y);
    Edge* e2 = b.Connect(y, x);
    geo::PointRef p = nullptr;
    auto fill = [&](Edge* e, size_t n) {
      // The spare room brings the two capacities to at least 1002000 together, while the points
      // number 1000000. A count based on capacity would refuse the board that must pass.
      e->MutableRoute().reserve(n + 1000);
      // Neighbouring points always differ, so no segment is degenerate: after (999, 0) at index
      // 999 comes (0, 1) at index 1000.
      for (size_t i = 0; i < n; ++i)
        e->MutableRoute().push_back(geo::NewPoint(double(i % 1000), double(i / 1000)));
    };
    fill(e1, 500000);
    // Neither edge is near the limit alone. The sum over both edges is what reaches 1000000 or
    // 1000001.
    fill(e2, 500000 + extra);
    EXPECT_EQ(Check(b), extra == 0 ? "" : "Vela route point count exceeds limit 1000000");
  }
}

TEST(InputValidation, LifelineEdgeOutsideTheTree) {
  struct Case {
    std::string name;
    std::function<void(Edge&)> edit;
    std::string want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"plain", [](Edge&) {}, ""},
           {"arrow", [](Edge& e) { e.dst_arrow = true; },
            "Vela edge 0 has a destination outside the object tree"},
           {"arrowhead record", [](Edge& e) { (void)e.MutableSrcArrowhead(); },
            "Vela edge 0 has a destination outside the object tree"},
       }) {
    SCOPED_TRACE(c.name);
    Board b;
    Object* actor = b.Add("alice");
    Object* end = b.graph->MakeObject();
    // The end belongs to no graph and is not in the tree, which would normally make it a refused
    // endpoint. Its id is derived from the id of the edge's source, and the edge has no arrows.
    end->SetGraph(nullptr);
    end->SetId(velasequence::LifelineEndID("alice"));
    Edge* e = b.Connect(actor, end, false, false);
    c.edit(*e);
    EXPECT_EQ(Check(b), c.want);
    // The predicate and the full validation must agree. An arrow, or merely an arrowhead record,
    // ends the exception, and the end is then refused like any other object outside the tree.
    EXPECT_EQ(IsSupportedLifelineEdge(e), c.want.empty());
  }
}

TEST(InputValidation, NearLookupReadsQuotedKeywordsAsTheGraphDoes) {
  Board b;
  Object* label = b.Add("label");
  Object* box = b.Add("box");
  Object* inner = b.Add("Inner", box);
  base::Context ctx;
  struct Case {
    std::vector<std::string> parts;
    // Null means that nothing is found. The rows also show that ids match without regard to case:
    // "INNER" finds "Inner".
    Object* want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{"\"label\""}, label},
           {{"box", "inner"}, inner},
           {{"BOX", "INNER"}, inner},
           {{"box", "missing"}, nullptr},
           {{"\"box\""}, nullptr},  // not a keyword: the quotes are part of the id
       }) {
    SCOPED_TRACE(c.parts.back());
    // A missing object is a successful result with found false and a null object, not an error.
    base::Result<FoundObject> found = FindD2Object(&ctx, b.root(), c.parts);
    ASSERT_TRUE(found.ok()) << found.error().Message();
    EXPECT_EQ(found->found, c.want != nullptr);
    EXPECT_EQ(found->object, c.want);
  }
  // The board has no object "x", so a plain lookup would report nothing found at the first part.
  // The depth error shows that the length of the key is tested regardless.
  std::vector<std::string> deep(257, "x");
  EXPECT_EQ(FindD2Object(&ctx, b.root(), deep).error().Message(),
            "Vela near key depth exceeds limit 256");
}

TEST(InputValidation, ResultChecksOfNumbers) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    bool coordinate_ok;
    bool dimension_ok;
  };
  // Both ends of the coordinate range, -1e9 and 1e9, are included. A dimension must be above 0 and
  // at most 1e9, so 0 and -0.5 pass as coordinates but not as dimensions.
  for (const Case& c : std::initializer_list<Case>{{0, true, false},
                                                   {1e9, true, true},
                                                   {-1e9, true, false},
                                                   {1e9 + 1, false, false},
                                                   {inf, false, false},
                                                   {-0.5, true, false}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ValidateResultCoordinate("x", c.value).ok(), c.coordinate_ok);
    EXPECT_EQ(ValidateResultDimension("w", false, c.value).ok(), c.dimension_ok);
  }
  // The flag lets a dimension be 0, which the loop above shows refused without it.
  EXPECT_TRUE(ValidateResultDimension("w", true, 0).ok());
}

}  // namespace
}  // namespace vela::velaostrellayout
