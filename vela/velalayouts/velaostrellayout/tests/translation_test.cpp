/*
 * Checks how a board graph becomes the layout engine's graph: shapes, labels, ids, edge direction,
 * paint, near links, containers and the refusals with their exact messages. Most tests build a
 * Board, edit its attributes, run the translation and then follow the returned id maps from a
 * board object or edge to its layout counterpart. Those maps are keyed by pointer, so the board
 * has to outlive the lookups, and success has to be asserted before anything is looked up. The id
 * test also needs a Python interpreter, because it compares the ids with those a separate script
 * prints.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/preflight.h"
#include "vela/velalayouts/velaostrellayout/tests/board_fixture.h"
#include "vela/velalayouts/velaostrellayout/translation_internal.h"
#include "vela/velalayouts/velasequence/sequence.h"
#include "vela/velaparser/parser.h"

namespace vela::velaostrellayout {
namespace {

using layoutgraph::Node;
using testing::Board;
using testing::Value;
using velagraph::Edge;
using velagraph::Object;

// Two identities whose 32-bit FNV-1a hashes collide (both 3942887755).
constexpr const char* kCollidingA = "n512789";
constexpr const char* kCollidingB = "n749192";

// Keeps the destination graph beside the result whose ids refer into it. The result starts as an
// error, so it can't pass for a success before a translation has filled it.
struct Translated {
  layoutgraph::Graph graph;
  base::Result<Translation> result = base::Error::New("not run");

  // Goes from object to id through the result, then scans the nodes for that id; null means that
  // no node carries it. The result is dereferenced without a check, so call this only after
  // asserting that it is ok.
  Node* NodeOf(const Object* o) {
    for (Node* n : graph.nodes) {
      if (n->id == result->object_ids.at(o)) return n;
    }
    return nullptr;
  }
  // Uses the edge map rather than the object map: objects and edges are numbered separately, so an
  // id identifies an edge only among edges.
  layoutgraph::Edge* EdgeOf(const Edge* e) {
    for (layoutgraph::Edge* x : graph.edges) {
      if (x->id == result->edge_ids.at(e)) return x;
    }
    return nullptr;
  }
};

// The graph is built in place on the heap, so node and edge pointers taken from it stay good while
// the caller holds the returned pointer. The context lives only for this call. A failed
// translation is returned in the result and not asserted here, which lets the refusal tests share
// this helper.
std::unique_ptr<Translated> Translate(const Board& b, bool keep_geometry = false) {
  auto t = std::make_unique<Translated>();
  base::Context ctx;
  t->result = TranslateGraph(&ctx, b.graph.get(), &t->graph, keep_geometry);
  return t;
}

// Shape names are matched without regard to case ("STORED_DATA" gives StoredData), and both an
// empty and an unknown name fall back to Square. A hierarchy is also a Square, told apart only by
// its flag. The case of "Code" matters for the label alone: both spellings give the type Code, but
// only the lower-case one drops the caption.
TEST(Translation, ShapesAndLabels) {
  struct Case {
    std::string shape;
    std::string want_type;
    bool want_label;
    bool want_hierarchy = false;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", "Square", true},
           {"Rectangle", "Square", true},
           {"square", "RealSquare", true},
           {"Code", "Code", true},  // the caption exception compares exactly
           {"code", "Code", false},
           {"text", "Text", false},
           {"STORED_DATA", "StoredData", true},
           {"hierarchy", "Square", true, true},
           {"no-such-shape", "Square", true},
       }) {
    SCOPED_TRACE(c.shape);
    Board b;
    Object* a = b.Add("a");
    a->MutableAttributes().shape.value = c.shape;
    a->MutableAttributes().label_dimensions = {30, 12};
    auto t = Translate(b);
    ASSERT_TRUE(t->result.ok()) << t->result.error().Message();
    Node* n = t->NodeOf(a);
    EXPECT_EQ(n->ShapeType(), c.want_type);
    EXPECT_EQ(n->label != nullptr, c.want_label);
    if (n->label != nullptr) {
      EXPECT_EQ(n->label->text, "a");
      EXPECT_EQ(n->label->width, 30);
    }
    EXPECT_EQ(n->force_hierarchy, c.want_hierarchy);
  }
}

// The ids are checked against a second implementation, so a slip in the hash can't hide by being
// repeated in the expected values. The board mixes a nested object, a colliding pair, a name with
// non-ASCII letters and edges of both arrow directions.
TEST(Translation, IDsAgreeWithAnIndependentHash) {
  Board b;
  Object* x = b.Add("x");
  Object* inner = b.Add("inner", x);
  Object* colliding_a = b.Add(kCollidingA);
  Object* colliding_b = b.Add(kCollidingB);
  b.Add("Ünïcode");
  b.Connect(x, colliding_a);
  b.Connect(inner, colliding_b, true, false);
  // Repeats an earlier connection. It has the same ends, yet needs an identity of its own, because
  // the allocator refuses a repeated identity.
  b.Connect(x, colliding_a);
  auto t = Translate(b);
  ASSERT_TRUE(t->result.ok()) << t->result.error().Message();
  // The peer numbers objects and edges separately, as the engine does.
  std::string script = base::SourceFileDir(__FILE__, "vela") + "/fnv_peer.py";
  for (bool objects : {true, false}) {
    std::string input;
    std::vector<int64_t> ours;
    if (objects) {
      for (const Object* o : b.graph->objects) {
        input += o->AbsID() + "\n";
        ours.push_back(t->result->object_ids.at(o));
      }
    } else {
      for (const Edge* e : b.graph->edges) {
        input += e->AbsID() + "\n";
        ours.push_back(t->result->edge_ids.at(e));
      }
    }
    base::ProgramOptions options;
    options.input = input;
    base::ProgramResult run = base::RunProgram({"/usr/bin/python3", script}, options);
    ASSERT_EQ(run.status, 0) << run.error;
    std::string want;
    // One decimal id per line, in the order in which the identities were written to the input, so
    // the two texts can be compared whole.
    std::string got;
    for (int64_t id : ours) got += std::to_string(id) + "\n";
    EXPECT_EQ(got, run.out) << input;
  }
  // The colliding pair ranks from 2^32 in identity order; the others keep
  // their hashes.
  EXPECT_EQ(t->result->object_ids.at(colliding_a), kCollisionIDBase);
  EXPECT_EQ(t->result->object_ids.at(colliding_b), kCollisionIDBase + 1);
  EXPECT_EQ(VelaFNV32(kCollidingA), VelaFNV32(kCollidingB));
  // The hash covers the absolute id "x.inner" and not the local "inner"; objects of the same name
  // in different containers therefore have different identities.
  EXPECT_EQ(t->result->object_ids.at(inner), VelaFNV32("x.inner"));
  EXPECT_EQ(t->NodeOf(inner)->vela_id, "x.inner");
}

// The error texts take their noun from the kind argument, "object" or "edge". The second call
// passes the same repeated identities but expects the complaint about the context, which fixes the
// order: the context is checked before the identities.
TEST(Translation, AllocationRefusesRepeatsAndNeedsAContext) {
  Board b;
  Object* a = b.Add("a");
  Object* c = b.Add("c");
  base::Context ctx;
  std::vector<VelaEntityIdentity<Object>> ids{{a, "same"}, {c, "same"}};
  EXPECT_EQ(AllocateD2EntityIDs<Object>(&ctx, "object", ids).error().Message(),
            "Vela object ID \"same\" is repeated");
  EXPECT_EQ(AllocateD2EntityIDs<Object>(nullptr, "edge", ids).error().Message(),
            "allocate Vela edge IDs requires a context");
}

// An edge with an arrow only at its source is turned round for layout, so its arrow sits at the
// target. All that depends on direction has to turn with it: the route runs from 300 back to 100,
// a label at 0.25 moves to 1 - 0.25 = 0.75, and OUTSIDE_TOP_LEFT becomes OUTSIDE_BOTTOM_RIGHT.
// Without a percentage, the unlocked label ends at 1, while the centred one is its own mirror
// image and stays at 0.
TEST(Translation, ReversedEdgeKeepsItsRouteAndLabelMirrored) {
  struct Case {
    std::string position;
    std::optional<double> percentage;
    label::Position want_position;
    double want_percentage;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"OUTSIDE_TOP_LEFT", 0.25, label::kOutsideBottomRight, 0.75},
           {"UNLOCKED_TOP", std::nullopt, label::kUnlockedBottom, 1},
           {"INSIDE_MIDDLE_CENTER", std::nullopt, label::kInsideMiddleCenter, 0},
       }) {
    SCOPED_TRACE(c.position);
    Board b;
    Object* src = b.AddAt("src", 0, 0);
    Object* dst = b.AddAt("dst", 300, 0);
    Edge* e = b.Connect(src, dst, /*src_arrow=*/true, /*dst_arrow=*/false);
    e->MutableRoute() = testing::Route({{100, 20}, {200, 20}, {300, 20}});
    e->MutableAttributes().label.value = "go";
    e->SetLabelPosition(c.position);
    e->label_percentage = c.percentage;
    // The only call here that keeps geometry; the route checks below depend on the points set on
    // the board edge.
    auto t = Translate(b, /*keep_geometry=*/true);
    ASSERT_TRUE(t->result.ok()) << t->result.error().Message();
    layoutgraph::Edge* x = t->EdgeOf(e);
    EXPECT_TRUE(x->reversed_for_layout);
    EXPECT_EQ(x->from, t->NodeOf(dst));
    EXPECT_EQ(x->to, t->NodeOf(src));
    EXPECT_EQ(x->source_arrowhead, "none");
    EXPECT_EQ(x->target_arrowhead, "triangle");
    ASSERT_EQ(x->points.size(), 3u);
    // Pins the storage as well as the contents: the vector holds exactly the three route points
    // with no spare capacity.
    EXPECT_EQ(x->points.capacity(), 3u);
    EXPECT_EQ(x->points[0]->x, 300);
    EXPECT_EQ(x->points[2]->x, 100);
    EXPECT_EQ(x->label->position, c.want_position);
    EXPECT_DOUBLE_EQ(x->label_percentage, c.want_percentage);
  }
}

// The far end is an object with no graph, whose id is the lifeline end of "alice". The translation
// resolves it to the actor, so both ends are one node, and the loop is listed once among that
// node's edges, not twice. The identity is rewritten to match, and the id is the hash of the
// rewritten text.
TEST(Translation, LifelineEdgeBecomesALoopOnTheActor) {
  Board b;
  Object* actor = b.Add("alice");
  Object* end = b.graph->MakeObject();
  end->SetGraph(nullptr);
  end->SetId(velasequence::LifelineEndID("alice"));
  Edge* e = b.Connect(actor, end, false, false);
  auto t = Translate(b);
  ASSERT_TRUE(t->result.ok()) << t->result.error().Message();
  layoutgraph::Edge* x = t->EdgeOf(e);
  EXPECT_EQ(x->from, t->NodeOf(actor));
  EXPECT_EQ(x->to, t->NodeOf(actor));
  EXPECT_EQ(t->NodeOf(actor)->edges.size(), 1u);
  EXPECT_EQ(t->result->edge_destinations.at(e), actor);
  EXPECT_EQ(x->vela_id, "(alice -- alice)[0]");
  EXPECT_EQ(t->result->edge_ids.at(e), VelaFNV32("(alice -- alice)[0]"));
}

// A step counts as opaque when its effective alpha is close enough to 255. A shortfall of 3 passes
// and one of 4 (fb is 251) fails, so the cutoff lies between them; opacity scales the alpha first,
// and 0.99 × 255 = 252.45 is only 2.55 short. A fill that can't be read as a colour counts as
// opaque.
TEST(Translation, StepPaintOpacity) {
  struct Case {
    std::string fill;
    std::optional<std::string> opacity;
    bool want_opaque;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"#000000fc", std::nullopt, true},  // alpha 252: 255 - 252 = 3
           {"#000000fb", std::nullopt, false},
           {"#000000", "0.99", true},   // 255 - 252.45
           {"#000000", "0.98", false},  // 255 - 249.9
           {"linear-gradient(#000000fc, #000000)", std::nullopt, true},
           {"not a colour", std::nullopt, true},
       }) {
    SCOPED_TRACE(c.fill);
    Board b;
    // Puts the step second on the board, which the expected paint order of 2 relies on. The
    // z-index is set to 3 so that the two values can't be mistaken for each other.
    b.Add("first");
    Object* step = b.Add("s");
    step->MutableAttributes().shape.value = "step";
    step->MutableAttributes().style.fill = Value(c.fill);
    if (c.opacity) step->MutableAttributes().style.opacity = Value(*c.opacity);
    step->z_index = 3;
    auto t = Translate(b);
    ASSERT_TRUE(t->result.ok()) << t->result.error().Message();
    Node* n = t->NodeOf(step);
    ASSERT_TRUE(n->Paint().has_value());
    EXPECT_EQ(n->Paint()->order, 2);
    EXPECT_EQ(n->Paint()->z_index, 3);
    EXPECT_EQ(n->Paint()->opaque, c.want_opaque);
  }
}

// One text sets both styles, and the false spellings show that having the style at all is not
// enough to raise the flag.
TEST(Translation, OutlineFlagsReadAnyBoolean) {
  // Validation accepts every boolean text and the exporter draws them, so
  // the engine reserves the decoration's room for each of them.
  struct Case {
    std::string value;
    bool want;
  };
  for (const Case& c : std::initializer_list<Case>{{"true", true},
                                                   {"1", true},
                                                   {"t", true},
                                                   {"TRUE", true},
                                                   {"True", true},
                                                   {"false", false},
                                                   {"0", false},
                                                   {"F", false}}) {
    SCOPED_TRACE(c.value);
    Board b;
    Object* a = b.Add("a");
    a->MutableAttributes().style.three_dee = Value(c.value);
    a->MutableAttributes().style.multiple = Value(c.value);
    auto t = Translate(b);
    ASSERT_TRUE(t->result.ok()) << t->result.error().Message();
    EXPECT_EQ(t->NodeOf(a)->is_3d, c.want);
    EXPECT_EQ(t->NodeOf(a)->is_multiple, c.want);
  }
}

// A lone unquoted "top-left" is a position keyword and links nothing, whereas the quoted "label"
// names an object. The keyword has that meaning only as the whole key: after "target." it is
// looked up as a child and refused.
TEST(Translation, NearKeys) {
  struct Case {
    std::string key;
    std::string want_error;
    bool want_link;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"target", "", true},
           {"\"label\"", "", true},  // an object named like the keyword
           {"top-left", "", false},
           {"target.top-left", "Vela object \"a\" has a near key outside the object tree", false},
           {"missing", "Vela object \"a\" has a near key outside the object tree", false},
           {"a", "", false},  // itself: nothing to link
       }) {
    SCOPED_TRACE(c.key);
    Board b;
    Object* a = b.Add("a");
    Object* target = b.Add("target");
    Object* label = b.Add("label");
    auto key = velaparser::ParseKey(c.key);
    ASSERT_TRUE(key.ok()) << key.error().Message();
    a->MutableAttributes().near_key = *key;
    auto t = Translate(b);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(t->result.ok());
      EXPECT_EQ(t->result.error().Message(), c.want_error);
      continue;
    }
    ASSERT_TRUE(t->result.ok()) << t->result.error().Message();
    Node* n = t->NodeOf(a);
    Node* other = t->NodeOf(c.key == "target" ? target : label);
    // The set of near nodes may be null on a node, so it is tested before the lookup. A link is
    // recorded on both nodes, which the check below confirms from the other side.
    bool linked = n->nears != nullptr && n->nears->count(other) != 0;
    EXPECT_EQ(linked, c.want_link);
    if (linked) {
      EXPECT_EQ(other->nears->count(n), 1u);
    }
  }
}

// Each case edits a lone object and inspects its node. The two font cases belong together: with no
// size in the source the node carries 16, but a size written in the source leaves the node's font
// size empty.
TEST(Translation, NodeAttributesTable) {
  struct Case {
    std::string name;
    std::function<void(Object&)> edit;
    std::function<void(const Node&)> check;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"fixed top-left",
            [](Object& o) {
              o.MutableAttributes().top = Value("7");
              o.MutableAttributes().left = Value("-3");
            },
            [](const Node& n) {
              ASSERT_NE(n.fixed_top_left, nullptr);
              EXPECT_EQ(n.fixed_top_left->x, -3);
              EXPECT_EQ(n.fixed_top_left->y, 7);
            }},
           {"desired size", [](Object& o) { o.MutableAttributes().width_attr = Value("250"); },
            [](const Node& n) {
              EXPECT_EQ(n.DesiredWidth(), 250);
              EXPECT_FALSE(n.DesiredHeight().has_value());
            }},
           {"font size from the text", [](Object&) {},
            [](const Node& n) { EXPECT_EQ(n.FontSize(), 16); }},
           {"font size from the source",
            [](Object& o) { o.MutableAttributes().style.font_size = Value("20"); },
            [](const Node& n) { EXPECT_FALSE(n.FontSize().has_value()); }},
           {"invisible by opacity",
            [](Object& o) { o.MutableAttributes().style.opacity = Value("0"); },
            [](const Node& n) { EXPECT_TRUE(n.is_invisible); }},
           {"invisible body",
            [](Object& o) {
              // All three are set together: with no caption, no fill and no outline there is
              // nothing left to draw, so the node is invisible although its opacity was never
              // touched.
              o.MutableAttributes().label.value = "";
              o.MutableAttributes().style.fill = Value("transparent");
              o.MutableAttributes().style.stroke_width = Value("0");
            },
            [](const Node& n) { EXPECT_TRUE(n.is_invisible); }},
           {"direction", [](Object& o) { o.MutableAttributes().MutableDirection().value = "up"; },
            [](const Node& n) {
              // The direction is kept in a map on the graph, keyed by non-const node pointers,
              // hence the cast. An unknown word still gets an entry, with the value kNone.
              EXPECT_EQ(n.graph->directions->at(const_cast<Node*>(&n)), geo::Orientation::kTop);
            }},
           {"unknown direction",
            [](Object& o) { o.MutableAttributes().MutableDirection().value = "sideways"; },
            [](const Node& n) {
              EXPECT_EQ(n.graph->directions->at(const_cast<Node*>(&n)), geo::Orientation::kNone);
            }},
           {"label position", [](Object& o) { o.SetLabelPosition("OUTSIDE_TOP_LEFT"); },
            [](const Node& n) { EXPECT_EQ(n.label->position, label::kOutsideTopLeft); }},
       }) {
    SCOPED_TRACE(c.name);
    Board b;
    Object* a = b.Add("a");
    c.edit(*a);
    auto t = Translate(b);
    ASSERT_TRUE(t->result.ok()) << t->result.error().Message();
    c.check(*t->NodeOf(a));
  }
}

// The minimum size is the label's size plus 10 each way: 40 × 12 gives 50 × 22. A transparent
// stroke hides the edge but keeps that room for the label, while opacity 0 hides the label too and
// brings both minimums to 0.
TEST(Translation, EdgeVisibilityAndMinimumSize) {
  struct Case {
    std::string name;
    std::function<void(Edge&)> edit;
    bool want_invisible;
    int64_t want_min_width;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"plain", [](Edge&) {}, false, 50},
           {"transparent",
            [](Edge& e) { e.MutableAttributes().style.stroke = Value("Transparent"); }, true, 50},
           {"opacity 0", [](Edge& e) { e.MutableAttributes().style.opacity = Value("0"); }, true,
            0},
       }) {
    SCOPED_TRACE(c.name);
    Board b;
    Object* x = b.Add("x");
    Object* y = b.Add("y");
    Edge* e = b.Connect(x, y);
    e->MutableAttributes().label.value = "label";
    e->MutableAttributes().label_dimensions = {40, 12};
    c.edit(*e);
    auto t = Translate(b);
    ASSERT_TRUE(t->result.ok()) << t->result.error().Message();
    layoutgraph::Edge* edge = t->EdgeOf(e);
    EXPECT_EQ(edge->is_invisible, c.want_invisible);
    EXPECT_EQ(edge->min_width, c.want_min_width);
    EXPECT_EQ(edge->min_height, c.want_min_width == 0 ? 0 : 22);
  }
}

// Top-level nodes are filed under the null container: outer and other make 2, and inner alone
// makes 1 under outer. The edge crosses the container's border, and the translated graph must
// still pass the engine's own validation.
TEST(Translation, ContainersAndPreflight) {
  Board b;
  Object* outer = b.Add("outer", nullptr, 300, 200);
  Object* inner = b.Add("inner", outer);
  Object* other = b.Add("other");
  b.Connect(inner, other);
  auto t = Translate(b);
  ASSERT_TRUE(t->result.ok()) << t->result.error().Message();
  Node* outer_node = t->NodeOf(outer);
  EXPECT_TRUE(outer_node->is_container);
  EXPECT_EQ(t->NodeOf(inner)->container, outer_node);
  EXPECT_EQ(t->graph.containers->at(nullptr).size(), 2u);
  EXPECT_EQ(t->graph.containers->at(outer_node).size(), 1u);
  base::Context ctx;
  base::Result<void> preflight = layoutgraph::Validate(&ctx, "Translate", &t->graph);
  EXPECT_TRUE(preflight.ok()) << preflight.error().Message();
}

TEST(Translation, RefusesWithoutGraphOrDestination) {
  base::Context ctx;
  layoutgraph::Graph dst;
  EXPECT_EQ(TranslateGraph(&ctx, nullptr, &dst, false).error().Message(),
            "ostrel requires a Vela graph with a root object");
  Board b;
  EXPECT_EQ(TranslateGraph(&ctx, b.graph.get(), nullptr, false).error().Message(),
            "ostrel requires a destination graph");
  // Cancelled before the call, so valid arguments must still end in the cancellation error.
  auto [cancelled, cancel] = base::WithCancel(ctx);
  cancel();
  EXPECT_TRUE(
      base::Is(TranslateGraph(&cancelled, b.graph.get(), &dst, false).error(), base::ErrCanceled));
}

}  // namespace
}  // namespace vela::velaostrellayout

namespace vela::velaostrellayout {
namespace {

// Each case starts from the same valid board, x joined to y, and spoils one thing, so the message
// can come only from that change. The messages name the edge or object at fault.
TEST(Translation, RefusalsOfEdgesAndNearKeys) {
  struct Case {
    std::string name;
    std::function<void(Board&, Object&, Edge&)> spoil;
    std::string want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"minimum size past the limit",
            [](Board&, Object&, Edge&e) {
              // The label width equals the limit, but the minimum adds 10 to it, as 40 gave 50
              // above, so 1000000010 is over.
              e.MutableAttributes().label_dimensions = {1000000000, 0};
            },
            "Vela edge \"(x -> y)[0]\" minimum dimensions exceed supported limit 1000000000"},
           {"near key too deep",
            [](Board&, Object&o, Edge&) {
              std::string key = "x";
              // One part plus 256 more makes 257, the first depth past the limit of 256.
              for (int i = 0; i < 256; ++i) key += ".x";
              o.MutableAttributes().near_key = *velaparser::ParseKey(key);
            },
            "Vela object \"x\" near key depth exceeds limit 256"},
           {"near key with an empty part",
            [](Board&, Object&o, Edge&) {
              auto key = *velaparser::ParseKey("y");
              // The part at index 0, "y", names a real object, so the refusal has to come from the
              // empty part appended at index 1.
              key->path.push_back(velaast::StringBox());
              o.MutableAttributes().near_key = key;
            },
            "Vela object \"x\" has an invalid near key part at index 1"},
           {"near key without parts",
            [](Board&, Object&o, Edge&) {
              o.MutableAttributes().near_key = velaast::MakeNode<velaast::KeyPath>();
            },
            "Vela object \"x\" has an empty near key"},
       }) {
    SCOPED_TRACE(c.name);
    Board b;
    Object* x = b.Add("x");
    Object* y = b.Add("y");
    Edge* e = b.Connect(x, y);
    c.spoil(b, *x, *e);
    auto t = Translate(b);
    ASSERT_FALSE(t->result.ok());
    EXPECT_EQ(t->result.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace vela::velaostrellayout
