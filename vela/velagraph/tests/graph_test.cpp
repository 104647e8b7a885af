#include "vela/velagraph/graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/memory/large_block.h"
#include "vela/velaast/text.h"
#include "vela/velagraph/edge_copy.h"
#include "vela/velaparser/parser.h"

namespace vela::velagraph {
namespace {

std::string JoinedBoardIDs(const std::vector<std::string>& ids) {
  std::string out;
  for (const std::string& id : ids) out += (out.empty() ? "" : "|") + id;
  return out;
}

Graph* AddBoard(Graph* parent, std::vector<Graph*> Graph::*list, std::string name) {
  Graph* g = parent->NewGraph();
  g->parent = parent;
  g->name = std::move(name);
  (parent->*list).push_back(g);
  return g;
}

// A board's path starts at "root", names the kind of the list that holds
// it (once), then the names from the outermost; a tween frame has its
// step's path.
TEST(VelaGraphBoards, PathsAndLookups) {
  auto root = NewGraph();
  Graph* layer = AddBoard(root.get(), &Graph::layers, "x");
  Graph* scenario = AddBoard(root.get(), &Graph::scenarios, "sc");
  Graph* step = AddBoard(scenario, &Graph::steps, "s1");
  Graph* frame = step->NewGraph();
  frame->parent = step;
  frame->name = "s1";
  step->tween_frames.push_back(frame);
  Graph* same_name = AddBoard(root.get(), &Graph::steps, "x");

  struct Case {
    const Graph* g;
    std::string ida;
  };
  for (const Case& c : std::initializer_list<Case>{{root.get(), "root"},
                                                   {layer, "root|layers|x"},
                                                   {scenario, "root|scenarios|sc"},
                                                   {step, "root|steps|sc|s1"},
                                                   {frame, "root|steps|sc|s1"},
                                                   {same_name, "root|steps|x"}}) {
    SCOPED_TRACE(c.ida);
    EXPECT_EQ(JoinedBoardIDs(c.g->IDA()), c.ida);
    EXPECT_EQ(c.g->RootBoard(), root.get());
  }
  // Layers are searched first, names exactly.
  EXPECT_EQ(root->GetBoard("x"), layer);
  EXPECT_EQ(root->GetBoard("sc"), scenario);
  EXPECT_EQ(root->GetBoard("X"), nullptr);
  EXPECT_EQ(scenario->GetBoard("s1"), step);
  EXPECT_TRUE(root->IsWholeLayout());
  layer->root_level = 2;
  EXPECT_FALSE(layer->IsWholeLayout());
  scenario->is_partial_layout = true;
  EXPECT_FALSE(scenario->IsWholeLayout());
}

// A store holds its records where they were made however many it makes:
// past its heap blocks, records fill large blocks, and ids written to each
// record read back from its address after the store has grown by two large
// blocks of records more.
TEST(VelaGraphBoards, ManyRecordsKeepTheirPlaces) {
  auto g = NewGraph();
  const size_t object_count =
      ((size_t{1} << 20) + 2 * base::kLargeBlockBytes) / sizeof(Object) + 100;
  const size_t edge_count = ((size_t{1} << 20) + 2 * base::kLargeBlockBytes) / sizeof(Edge) + 100;
  std::vector<Object*> objects;
  for (size_t i = 0; i < object_count; ++i) {
    objects.push_back(g->MakeObject());
    objects.back()->SetId("object " + std::to_string(i));
  }
  std::vector<Edge*> edges;
  for (size_t i = 0; i < edge_count; ++i) {
    edges.push_back(g->MakeEdge());
    edges.back()->SetSrc(objects[i % object_count]);
  }
  for (size_t i = 0; i < object_count; ++i) {
    ASSERT_EQ(objects[i]->id(), "object " + std::to_string(i));
  }
  for (size_t i = 0; i < edge_count; ++i) ASSERT_EQ(edges[i]->src(), objects[i % object_count]);
  std::vector<const void*> addresses(objects.begin(), objects.end());
  addresses.insert(addresses.end(), edges.begin(), edges.end());
  std::sort(addresses.begin(), addresses.end());
  EXPECT_EQ(std::adjacent_find(addresses.begin(), addresses.end()), addresses.end());
}

// Levels count from the board's root level; labels, icons and outside
// labels depend on the shape.
TEST(VelaGraphObjects, LevelsLabelsAndIcons) {
  auto g = NewGraph();
  Object* a = g->root->NewObject("a");
  Object* b = a->NewObject("b");
  EXPECT_EQ(g->root->Level(), 0);
  EXPECT_EQ(b->Level(), 2);
  g->root_level = 3;
  EXPECT_EQ(b->Level(), 5);
  EXPECT_TRUE(a->IsContainer());
  EXPECT_FALSE(b->IsContainer());
  EXPECT_TRUE(b->IsDescendantOf(a));
  EXPECT_TRUE(b->IsDescendantOf(b));
  EXPECT_FALSE(a->IsDescendantOf(b));

  struct Case {
    std::string shape;
    std::string label;
    bool icon;
    bool has_label, outside_bottom, has_icon;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"rectangle", "a", false, true, false, false},
           {"rectangle", "", true, false, false, true},
           {"code", "x", false, false, false, false},
           {"text", "x", false, false, false, false},
           {"class", "x", false, false, false, false},
           {"sql_table", "x", false, false, false, false},
           {"image", "x", true, true, true, false},
           {"person", "x", true, true, true, true},
       }) {
    SCOPED_TRACE(c.shape);
    Object o;
    o.MutableAttributes().shape.value = c.shape;
    o.MutableAttributes().label.value = c.label;
    if (c.icon) o.MutableAttributes().icon = v2irizoz::URL{.scheme = "https", .host = "x"};
    EXPECT_EQ(o.HasLabel(), c.has_label);
    EXPECT_EQ(o.HasOutsideBottomLabel(), c.outside_bottom);
    EXPECT_EQ(o.HasIcon(), c.has_icon);
  }
}

// Descendants come depth first, each child before its own children, in
// creation order.
TEST(VelaGraphObjects, DescendantsDepthFirst) {
  auto g = NewGraph();
  Object* a = g->root->NewObject("a");
  a->NewObject("b");
  Object* c = a->NewObject("c");
  c->NewObject("d");
  g->root->NewObject("e");
  std::string order;
  g->root->IterDescendants([&](Object* parent, Object* child) {
    order += (parent->id().empty() ? "^" : parent->id()) + ">" + child->id() + " ";
  });
  EXPECT_EQ(order, "^>a a>b a>c c>d ^>e ");
}

// A near key names an object of the board or one of the eight constants.
TEST(VelaGraphObjects, NearTargetsAndConstants) {
  auto g = NewGraph();
  Object* a = g->root->NewObject("a");
  Object* inner = a->NewObject("inner");
  Object* top_left = g->root->NewObject("top-left");
  Object* label_child = g->root->NewObject("label");
  (void)label_child;
  struct Case {
    std::string near;
    Object* target;
    bool constant;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a.inner", inner, false},
           {"A", a, false},
           {"top-left", top_left, false},  // an object of that name wins
           {"bottom-right", nullptr, true},
           {"center-center", nullptr, false},  // not a near constant
           {"nowhere", nullptr, false},
           {"'label'", label_child, false},
       }) {
    SCOPED_TRACE(c.near);
    Object o;
    o.SetGraph(g.get());
    auto key = velaparser::ParseKey(c.near);
    ASSERT_TRUE(key.ok());
    o.MutableAttributes().near_key = *key;
    auto [target, found] = o.NearTarget();
    EXPECT_EQ(target, c.target);
    EXPECT_EQ(found, c.target != nullptr);
    EXPECT_EQ(o.IsConstantNear(), c.constant);
  }
  Object plain;
  plain.SetGraph(g.get());
  EXPECT_FALSE(plain.NearTarget().second);
  EXPECT_FALSE(plain.IsConstantNear());
  // The nearest holder of a near key, the object itself first.
  auto key = velaparser::ParseKey("top-left");
  ASSERT_TRUE(key.ok());
  a->MutableAttributes().near_key = *key;
  EXPECT_EQ(inner->OuterNearContainer(), a);
  EXPECT_EQ(a->OuterNearContainer(), a);
  EXPECT_EQ(top_left->OuterNearContainer(), nullptr);
}

// An edge's route moves point by point; its syntax edge is its first
// reference's; a reference knows whether it stands in an edge and at which
// end.
TEST(VelaGraphEdges, RoutesAndReferences) {
  Edge e;
  geo::PointRef shared = geo::NewPoint(1, 2);
  e.route = geo::Route{shared, geo::NewPoint(3, 4)};
  e.Move(10, -1);
  EXPECT_EQ(shared->x, 11);
  EXPECT_EQ(shared->y, 1);
  EXPECT_EQ(e.route[1]->x, 13);

  auto parsed = velaparser::ParseContext(base::Context(), "e.vela", "a -> b: {x}\nc: d\n");
  ASSERT_FALSE(parsed.err);
  auto edge_key = parsed.map->nodes[0].As<velaast::Key>();
  auto plain_key = parsed.map->nodes[1].As<velaast::Key>();
  ASSERT_NE(edge_key, nullptr);
  ASSERT_NE(plain_key, nullptr);
  e.AddReference({.edge = edge_key->edges[0], .map_key = edge_key, .map_key_edge_index = 0},
                 nullptr);
  EXPECT_EQ(e.GetAstEdge(), edge_key->edges[0]);
  Reference src{.key = edge_key->edges[0]->src, .map_key = edge_key, .map_key_edge_index = 0};
  Reference dst{.key = edge_key->edges[0]->dst, .map_key = edge_key, .map_key_edge_index = 0};
  Reference own{.key = plain_key->key, .map_key = plain_key};
  EXPECT_TRUE(src.InEdge());
  EXPECT_FALSE(src.MapKeyEdgeDest());
  EXPECT_TRUE(dst.MapKeyEdgeDest());
  EXPECT_FALSE(own.InEdge());
}

// A copy of an edge joins the ends it is given and holds every other member
// as its source does: its own arrowheads and route list (the points shared),
// its attributes and references shared until written, its scopes its own.
TEST(VelaGraphEdges, CopiesHoldWhatTheirSourceHolds) {
  std::shared_ptr<Graph> g = NewGraph();
  Object* a = g->root->NewObject("a");
  Object* b = g->root->NewObject("b");
  Edge* e = g->MakeEdge();
  e->SetSrc(a);
  e->SetDst(b);
  e->index = 3;
  e->z_index = 2;
  e->src_table_column_index = 1;
  e->dst_table_column_index = 4;
  e->src_arrow = true;
  e->is_curve = true;
  e->SetLabelPosition("not a position name");
  e->label_percentage = 0.25;
  e->route = geo::Route{geo::NewPoint(1, 2), geo::NewPoint(3, 4)};
  e->src_arrowhead = std::make_unique<Attributes>();
  e->src_arrowhead->shape.value = "diamond";
  e->MutableAttributes().label.value = "label";
  e->AddReference({}, a);

  Edge* c = CopyEdge(*g, *e, b, a);
  EXPECT_EQ(c->src(), b);
  EXPECT_EQ(c->dst(), a);
  EXPECT_EQ(c->index, 3);
  EXPECT_EQ(c->z_index, 2);
  EXPECT_EQ(c->src_table_column_index, 1);
  EXPECT_EQ(c->dst_table_column_index, 4);
  EXPECT_TRUE(c->src_arrow);
  EXPECT_FALSE(c->dst_arrow);
  EXPECT_TRUE(c->is_curve);
  EXPECT_EQ(c->label_position(), "not a position name");
  EXPECT_EQ(c->label_percentage, 0.25);
  ASSERT_EQ(c->route.size(), 2u);
  EXPECT_EQ(c->route[1], e->route[1]);
  EXPECT_NE(&c->route, &e->route);
  ASSERT_NE(c->src_arrowhead, nullptr);
  EXPECT_NE(c->src_arrowhead.get(), e->src_arrowhead.get());
  EXPECT_EQ(c->src_arrowhead->shape.value, "diamond");
  EXPECT_EQ(c->dst_arrowhead, nullptr);
  EXPECT_EQ(&c->attributes(), &e->attributes());
  EXPECT_EQ(&c->references(), &e->references());
  ASSERT_EQ(c->ReferenceCount(), 1u);
  EXPECT_EQ(c->ReferenceScope(0), a);
  c->SetReferenceScope(0, b);
  c->SetLabelPosition("elsewhere");
  c->MutableAttributes().label.value = "written";
  EXPECT_EQ(e->ReferenceScope(0), a);
  EXPECT_EQ(e->label_position(), "not a position name");
  EXPECT_EQ(e->attributes().label.value, "label");
}

// Positions, aspect ratios, layer constraints and layout marks read back as
// they were set, whatever the text (position names, the empty name, any
// other text, a text viewing the one it replaces), on copies of the object
// or edge too, which keep their own. Seeded; a failure names its round.
TEST(VelaGraphObjects, PlacementFieldsReadBackAsSet) {
  struct Model {
    std::optional<std::string> label_position, icon_position;
    std::optional<double> content_aspect_ratio;
    std::string elk_layer_constraint;
    const Scalar* layout_font = nullptr;
    std::string layout_font_value;
  };
  const std::vector<std::optional<std::string>> positions = {std::nullopt,
                                                             "INSIDE_MIDDLE_CENTER",
                                                             "OUTSIDE_TOP_LEFT",
                                                             "UNLOCKED_BOTTOM",
                                                             "BORDER_BOTTOM_RIGHT",
                                                             "",
                                                             "TOP",
                                                             "inside_middle_center",
                                                             "INSIDE_MIDDLE_CENTER_",
                                                             std::string(40, 'x')};
  Scalar font{.value = "12"};
  auto g = NewGraph();
  std::vector<Object*> objects = {g->root->NewObject("a"), g->root->NewObject("b")};
  std::vector<Model> models(2);
  Edge* edge = g->MakeEdge();
  edge->SetSrc(objects[0]);
  edge->SetDst(objects[1]);
  std::optional<std::string> edge_position;
  // The value of a position text as the layouts read it: the name's
  // value, kUnset for an absent position and for any other text.
  auto value = [](const std::optional<std::string>& position) {
    return position.has_value() ? label::FromString(*position) : label::kUnset;
  };
  // Values set directly, in range and out of it.
  const std::vector<label::Position> values = {label::kUnset,
                                               label::kOutsideTopLeft,
                                               label::kInsideMiddleCenter,
                                               label::kUnlockedBottom,
                                               label::kBorderLeftTop,
                                               -3,
                                               37,
                                               100};
  auto name_of = [](label::Position p) { return std::optional<std::string>(label::String(p)); };
  auto check = [&](const Object& o, const Model& m) {
    EXPECT_EQ(o.label_position(), m.label_position);
    EXPECT_EQ(o.icon_position(), m.icon_position);
    EXPECT_EQ(o.LabelPositionValue(), value(m.label_position));
    EXPECT_EQ(o.IconPositionValue(), value(m.icon_position));
    EXPECT_EQ(o.content_aspect_ratio(), m.content_aspect_ratio);
    EXPECT_EQ(o.elk_layer_constraint(), m.elk_layer_constraint);
    EXPECT_EQ(o.layout_font(), m.layout_font);
    EXPECT_EQ(o.layout_font_value(), m.layout_font_value);
  };
  std::mt19937 rng(56);
  for (int round = 0; round < 4000; ++round) {
    SCOPED_TRACE(round);
    size_t which = rng() % objects.size();
    Object& o = *objects[which];
    Model& m = models[which];
    const std::optional<std::string>& position = positions[rng() % positions.size()];
    label::Position position_value = values[rng() % values.size()];
    switch (rng() % 14) {
      case 0:
      case 1:
        o.SetLabelPosition(position);
        m.label_position = position;
        break;
      case 2:
        o.SetIconPosition(position);
        m.icon_position = position;
        break;
      case 3: {  // from its own text, or from its icon's
        const std::optional<std::string>& from =
            rng() % 2 == 0 ? o.label_position() : o.icon_position();
        m.label_position = from;
        o.SetLabelPosition(from);
        break;
      }
      case 4: {
        std::optional<double> ratio;
        if (rng() % 2 == 0) ratio = static_cast<double>(rng() % 7) / 3;
        o.SetContentAspectRatio(ratio);
        m.content_aspect_ratio = ratio;
        break;
      }
      case 5: {
        std::string constraint = rng() % 2 == 0 ? "" : rng() % 2 == 0 ? "FIRST" : "LAST";
        o.SetElkLayerConstraint(constraint);
        m.elk_layer_constraint = constraint;
        break;
      }
      case 6: {
        bool marked = rng() % 2 == 0;
        o.SetLayoutFont(marked ? &font : nullptr, marked ? "12" : "");
        m.layout_font = marked ? &font : nullptr;
        m.layout_font_value = marked ? "12" : "";
        break;
      }
      case 7: {  // a copy reads what its source held, then goes its own way
        Object copy = o;
        check(copy, m);
        copy.SetLabelPosition("UNLOCKED_TOP");
        copy.SetIconPosition(std::string(20, 'y'));
        copy.SetElkLayerConstraint("FIRST");
        break;
      }
      case 8:
        edge->SetLabelPosition(position);
        edge_position = position;
        break;
      case 9: {  // an edge's copy reads its source's, then goes its own way
        Edge* copy = CopyEdge(*g, *edge, edge->src(), edge->dst());
        EXPECT_EQ(copy->label_position(), edge_position);
        copy->SetLabelPosition(rng() % 2 == 0 ? "BORDER_TOP_LEFT" : "elsewhere");
        break;
      }
      case 10:  // by value, over whatever text was set before
        if (rng() % 2 == 0) {
          o.SetLabelPosition(position_value);
          m.label_position = name_of(position_value);
        } else {
          o.SetIconPosition(position_value);
          m.icon_position = name_of(position_value);
        }
        break;
      case 11:
        edge->SetLabelPosition(position_value);
        edge_position = name_of(position_value);
        break;
      case 12:  // room for the rare fields changes no reading
        o.ReserveRare();
        break;
      default:
        check(o, m);
    }
    check(o, m);
    EXPECT_EQ(edge->label_position(), edge_position);
    EXPECT_EQ(edge->LabelPositionValue(), value(edge_position));
  }
}

// An object's plain id reads as set, whether it is the id itself, another
// text or empty, and a copy reads its source's (another text shared, not
// copied); setting it again, in the source or in a copy, leaves the others
// as they were.
TEST(VelaGraphObjects, PlainIdsReadBackAsSet) {
  struct Case {
    std::string id, id_val;
  };
  auto g = NewGraph();
  for (const Case& c : std::initializer_list<Case>{
           {"a", "a"}, {"\"Q r\"", "Q r"}, {"\"\"", ""}, {"b", ""}, {"", "x"}, {"", ""}}) {
    SCOPED_TRACE(c.id);
    Object* o = g->MakeObject();
    o->SetId(c.id);
    EXPECT_EQ(o->id_val(), "");  // none set
    o->SetIdVal(c.id_val);
    EXPECT_EQ(o->id_val(), c.id_val);
    Object copy = *o;
    EXPECT_EQ(copy.id_val(), c.id_val);
    if (c.id_val != c.id && !c.id_val.empty()) {
      EXPECT_EQ(&copy.id_val(), &o->id_val());  // the very text, not a copy of it
    }
    o->SetIdVal(o->id_val());  // from its own text
    EXPECT_EQ(o->id_val(), c.id_val);
    o->SetIdVal(o->id());
    EXPECT_EQ(o->id_val(), c.id);
    EXPECT_EQ(copy.id_val(), c.id_val);
    Object sibling = copy;
    copy.SetIdVal("z");  // a copy's own, reaching neither its source nor a sibling
    EXPECT_EQ(copy.id_val(), "z");
    EXPECT_EQ(o->id_val(), c.id);
    EXPECT_EQ(sibling.id_val(), c.id_val);
  }
}

// Copies of a board's objects and edges read the very attributes and
// references of their sources until one of them writes; a write changes
// only the writer, each copy's references name scopes of its own board,
// and a layout's font-size mark taken on a copy stays its own.
TEST(VelaGraphCopies, CopiesShareAttributesUntilWritten) {
  std::shared_ptr<Graph> base = NewGraph();
  Object* a = base->root->NewObject("a");
  Object* b = a->NewObject("b");
  a->MutableAttributes().style.fill = Scalar{.value = "red"};
  a->AddReference({.key_path_index = 0}, base->root);
  b->AddReference({.key_path_index = 1}, a);
  b->AddReference({.key_path_index = 2}, nullptr);
  base->objects = {a, b};
  Edge* ab = base->MakeEdge();
  ab->SetSrc(a);
  ab->SetDst(b);
  ab->MutableAttributes().label.value = "go";
  ab->AddReference({.map_key_edge_index = 0}, a);
  base->edges = {ab};

  std::shared_ptr<Graph> first = NewGraph();
  std::shared_ptr<Graph> second = NewGraph();
  std::vector<Object*> first_of, second_of;  // in the order of base->objects: a, b
  CopyObjects(*first, base->root, base->objects, base->edges, first_of);
  CopyObjects(*second, base->root, base->objects, base->edges, second_of);
  ASSERT_EQ(first_of.size(), 2u);
  ASSERT_EQ(second_of.size(), 2u);
  Object* a1 = first_of[0];
  Object* a2 = second_of[0];
  ASSERT_EQ(first->edges.size(), 1u);
  Edge* e1 = first->edges[0];
  EXPECT_EQ(&a1->attributes(), &a->attributes());
  EXPECT_EQ(&a2->attributes(), &a->attributes());
  EXPECT_EQ(&e1->attributes(), &ab->attributes());
  EXPECT_EQ(a1->attributes().style.fill->value, "red");
  EXPECT_EQ(e1->attributes().label.value, "go");
  Object* b1 = first_of[1];
  EXPECT_EQ(&b1->references(), &b->references());
  EXPECT_EQ(&e1->references(), &ab->references());
  EXPECT_EQ(a1->ReferenceScope(0), first->root);
  EXPECT_EQ(b1->ReferenceScope(0), a1);
  EXPECT_EQ(b1->ReferenceScope(1), nullptr);
  EXPECT_EQ(e1->ReferenceScope(0), a1);
  EXPECT_EQ(b->ReferenceScope(0), a);  // the source's stay
  // A reference added to a copy is its own.
  b1->AddReference({.key_path_index = 3}, first->root);
  EXPECT_EQ(b1->references().size(), 3u);
  EXPECT_EQ(b->references().size(), 2u);
  EXPECT_EQ(second_of[1]->references().size(), 2u);
  EXPECT_EQ(b1->ReferenceScope(2), first->root);

  a1->MutableAttributes().style.fill->value = "blue";
  e1->MutableAttributes().label.value = "stop";
  EXPECT_EQ(a1->attributes().style.fill->value, "blue");
  EXPECT_EQ(a->attributes().style.fill->value, "red");
  EXPECT_EQ(a2->attributes().style.fill->value, "red");
  EXPECT_EQ(&a2->attributes(), &a->attributes());
  EXPECT_EQ(ab->attributes().label.value, "go");
  EXPECT_EQ(second->edges[0]->attributes().label.value, "go");

  // The mark is taken on attributes of the copy's own.
  a2->MutableAttributes().style.font_size = Scalar{.value = "20"};
  a2->MarkLayoutFontSize();
  EXPECT_FALSE(a->attributes().style.font_size.has_value());
  EXPECT_TRUE(a2->HasLayoutFontSize());
  first_of.clear();
  first = nullptr;  // dropping one board's copies leaves the others whole
  EXPECT_EQ(a->attributes().style.fill->value, "red");
  EXPECT_TRUE(a2->HasLayoutFontSize());
}

// Links found once over a board's objects copy those objects, and copies of
// them, into other boards alike: every parent, child (in order and by id),
// reference scope and edge end of a copy names the copy in its own board
// that stands where the source's did, the root that board's root, and a
// null link stays null; the copies copied from keep their own links.
TEST(VelaGraphCopies, LinksFoundOnceCopyCopiesAlike) {
  std::shared_ptr<Graph> base = NewGraph();
  Object* p = base->root->NewObject("p");
  std::vector<Object*> kids;
  for (const char* id : {"k", "B", "a", "zz", "m"}) kids.push_back(p->NewObject(id));
  Object* deep = kids[1]->NewObject("deep");
  p->AddReference({}, base->root);
  kids[0]->AddReference({}, p);
  kids[0]->AddReference({}, nullptr);
  deep->AddReference({}, kids[1]);
  deep->AddReference({}, deep);
  deep->AddReference({}, base->root);
  auto connect = [](Graph& g, Object* src, Object* dst, Object* scope) {
    Edge* e = g.MakeEdge();
    e->SetSrc(src);
    e->SetDst(dst);
    e->AddReference({}, scope);
    g.edges.push_back(e);
  };
  connect(*base, kids[0], deep, p);
  connect(*base, deep, deep, base->root);
  connect(*base, kids[4], kids[2], nullptr);

  // Each link as the position of its target among `objects`; -1 the root,
  // -2 null, -3 an object elsewhere.
  auto describe = [](const Graph& g, std::span<Object* const> objects) {
    auto at = [&](const Object* o) -> int {
      if (o == nullptr) return -2;
      if (o == g.root) return -1;
      auto it = std::find(objects.begin(), objects.end(), o);
      return it == objects.end() ? -3 : static_cast<int>(it - objects.begin());
    };
    std::vector<int> out;
    for (const Object* o : objects) {
      out.push_back(o->graph() == &g ? at(o->parent()) : -4);
      for (const Object* child : o->children_array()) out.push_back(at(child));
      std::vector<std::pair<std::string, int>> by_id;
      for (const auto& [id, child] : o->children()) by_id.emplace_back(id, at(child));
      std::sort(by_id.begin(), by_id.end());
      for (const auto& [id, child] : by_id) out.push_back(child);
      for (size_t i = 0; i < o->references().size(); ++i) out.push_back(at(o->ReferenceScope(i)));
    }
    for (const Edge* e : g.edges) {
      out.push_back(at(e->src()));
      out.push_back(at(e->dst()));
      for (size_t i = 0; i < e->references().size(); ++i) out.push_back(at(e->ReferenceScope(i)));
    }
    return out;
  };
  std::vector<int> want = describe(*base, base->objects);
  ASSERT_EQ(std::count(want.begin(), want.end(), -3), 0);

  CopyLinks links(base->root, base->objects, base->edges);
  std::shared_ptr<Graph> first = NewGraph();
  std::shared_ptr<Graph> second = NewGraph();
  std::vector<Object*> first_of, second_of;
  CopyObjects(*first, links, base->objects, base->edges, first_of);
  CopyObjects(*second, links, first_of, first->edges, second_of);
  EXPECT_EQ(describe(*first, first_of), want);
  EXPECT_EQ(describe(*second, second_of), want);
  EXPECT_EQ(describe(*base, base->objects), want);
  using Board = std::pair<Graph*, std::vector<Object*>*>;
  for (auto [g, copies] :
       std::initializer_list<Board>{{first.get(), &first_of}, {second.get(), &second_of}}) {
    ASSERT_EQ(g->root->children_array(), std::vector<Object*>{copies->front()});
    EXPECT_EQ(g->root->children().find("p")->second, copies->front());
    EXPECT_EQ(g->objects, *copies);
  }
}

// The links of a subtree made from nothing are found only when every one
// stays inside it, but for an object's reference scope and the top's
// parent, which may be the root: a parent below the top, a child, an edge
// end or an edge's reference scope at the root, a null link or one to an
// object outside refuse them.
TEST(VelaGraphCopies, LinksOfASubtreeStayInsideIt) {
  struct Board {
    std::shared_ptr<Graph> g = NewGraph();
    Object* t = g->root->NewObject("t");
    Object* u = t->NewObject("u");
    Object* v = t->NewObject("v");
    Object* outside = g->root->NewObject("o");
    std::vector<Object*> subtree{t, u, v};
    void Connect(Object* src, Object* dst, Object* scope) {
      Edge* e = g->MakeEdge();
      e->SetSrc(src);
      e->SetDst(dst);
      e->AddReference({}, scope);
      g->edges.push_back(e);
    }
  };
  using Change = void (*)(Board&);
  struct Case {
    const char* name;
    Change change;
    bool found;
  };
  const Case cases[] = {
      {"closed", [](Board&) {}, true},
      {"object scopes inside and at the root",
       [](Board& b) {
         b.u->AddReference({}, b.t);
         b.v->AddReference({}, b.g->root);
       },
       true},
      {"object scope null", [](Board& b) { b.u->AddReference({}, nullptr); }, false},
      {"object scope outside", [](Board& b) { b.u->AddReference({}, b.outside); }, false},
      {"parent at the root below the top", [](Board& b) { b.v->SetParent(b.g->root); }, false},
      {"parent outside", [](Board& b) { b.v->SetParent(b.outside); }, false},
      {"parent null", [](Board& b) { b.v->SetParent(nullptr); }, false},
      {"child outside", [](Board& b) { b.u->MutableChildrenArray().push_back(b.outside); }, false},
      {"child by id outside", [](Board& b) { b.u->MutableChildren()["x"] = b.outside; }, false},
      {"child at the root", [](Board& b) { b.u->MutableChildrenArray().push_back(b.g->root); },
       false},
      {"edge inside, its scope inside", [](Board& b) { b.Connect(b.u, b.v, b.t); }, true},
      {"edge scope at the root", [](Board& b) { b.Connect(b.u, b.v, b.g->root); }, false},
      {"edge scope null", [](Board& b) { b.Connect(b.u, b.v, nullptr); }, false},
      {"edge end outside", [](Board& b) { b.Connect(b.u, b.outside, b.t); }, false},
      {"edge end at the root", [](Board& b) { b.Connect(b.g->root, b.v, b.t); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board b;
    c.change(b);
    std::optional<CopyLinks> links = CopyLinks::OfSubtree(b.g->root, b.subtree, b.g->edges);
    ASSERT_EQ(links.has_value(), c.found);
    if (!links.has_value()) continue;
    // They copy as the links found without the rule do.
    std::shared_ptr<Graph> board = NewGraph();
    std::vector<Object*> copies;
    CopyObjects(*board, *links, b.subtree, b.g->edges, copies);
    std::shared_ptr<Graph> again = NewGraph();
    std::vector<Object*> copied_again;
    CopyObjects(*again, b.g->root, b.subtree, b.g->edges, copied_again);
    ASSERT_EQ(copies.size(), 3u);
    ASSERT_EQ(copied_again.size(), 3u);
    for (size_t i = 0; i < copies.size(); ++i) {
      EXPECT_EQ(copies[i]->AbsID(), copied_again[i]->AbsID());
      EXPECT_EQ(copies[i]->parent() == board->root, copied_again[i]->parent() == again->root);
      ASSERT_EQ(copies[i]->ReferenceCount(), copied_again[i]->ReferenceCount());
      for (size_t r = 0; r < copies[i]->ReferenceCount(); ++r) {
        EXPECT_EQ(copies[i]->ReferenceScope(r)->AbsID(),
                  copied_again[i]->ReferenceScope(r)->AbsID());
      }
    }
    ASSERT_EQ(board->edges.size(), again->edges.size());
    for (size_t i = 0; i < board->edges.size(); ++i)
      EXPECT_EQ(board->edges[i]->AbsID(), again->edges[i]->AbsID());
  }
}

// Copies made in a board whose store borrows from the sources' store read
// the sources' very attributes and references, as counted copies do, and
// keep the sources' store alive; writing a copy leaves its source as it was.
// A copy of such a copy in a store that borrows nothing outlives both.
TEST(VelaGraphCopies, CopiesFromALenderShareAndKeepItAlive) {
  std::shared_ptr<Graph> lender = NewGraph();
  Object* a = lender->root->NewObject("a");
  Object* b = lender->root->NewObject("b");
  a->MutableAttributes().label.value = "a label long enough for the heap";
  a->AddReference({}, lender->root);
  b->MutableAttributes().label.value = "b label long enough for the heap";
  {  // b's declaring map, held by b alone
    auto parsed = velaparser::ParseContext(base::Context(), "b.vela", "b: {c}\n");
    ASSERT_FALSE(parsed.err);
    b->SetMap(parsed.map->nodes[0].As<velaast::Key>()->value.As<velaast::Map>());
    ASSERT_NE(b->map().get(), nullptr);
  }
  Edge* ab = lender->MakeEdge();
  ab->SetSrc(a);
  ab->SetDst(b);
  ab->MutableAttributes().label.value = "an edge label long enough for the heap";
  ab->AddReference({}, lender->root);
  lender->edges.push_back(ab);
  CopyLinks links(lender->root, lender->objects, lender->edges);

  std::shared_ptr<Graph> board = NewGraph();
  EXPECT_FALSE(board->BorrowsFrom(lender->store));
  board->BorrowFrom(lender);
  board->BorrowFrom(lender);  // once is enough
  EXPECT_TRUE(board->BorrowsFrom(lender->store));
  EXPECT_FALSE(lender->BorrowsFrom(board->store));
  std::vector<Object*> copies;
  CopyObjects(*board, links, lender->objects, lender->edges, copies);
  Edge* lone = CopyEdge(*board, *ab, copies[0], copies[1]);
  Edge* named = CopyEdgeOf(*board, *lender, *ab, copies[0], copies[1]);  // the lender named
  ASSERT_EQ(copies.size(), 2u);
  ASSERT_EQ(board->edges.size(), 1u);
  EXPECT_EQ(&copies[0]->attributes(), &a->attributes());
  EXPECT_EQ(&copies[0]->references(), &a->references());
  EXPECT_EQ(copies[0]->ReferenceCount(), 1u);
  EXPECT_EQ(copies[0]->ReferenceScope(0), board->root);
  EXPECT_EQ(copies[1]->map().get(), b->map().get());
  EXPECT_TRUE(copies[1]->map().IsBorrowed());
  EXPECT_FALSE(b->map().IsBorrowed());
  // The sources still hold their blocks alone: the copies counted nothing.
  EXPECT_EQ(&a->MutableAttributes(), &copies[0]->attributes());
  EXPECT_EQ(&ab->MutableAttributes(), &lone->attributes());
  for (const Edge* e : {board->edges[0], lone, named}) {
    EXPECT_EQ(&e->attributes(), &ab->attributes());
    EXPECT_EQ(&e->references(), &ab->references());
    EXPECT_EQ(e->src(), copies[0]);
    EXPECT_EQ(e->dst(), copies[1]);
  }
  copies[0]->MutableAttributes().label.value = "changed";
  board->edges[0]->MutableAttributes().label.value = "changed";
  EXPECT_EQ(a->attributes().label.value, "a label long enough for the heap");
  EXPECT_EQ(ab->attributes().label.value, "an edge label long enough for the heap");
  EXPECT_EQ(lone->attributes().label.value, "an edge label long enough for the heap");
  EXPECT_EQ(named->attributes().label.value, "an edge label long enough for the heap");

  std::weak_ptr<Graph> lender_alive = lender;
  lender.reset();
  EXPECT_FALSE(lender_alive.expired());  // the board's store keeps it
  std::shared_ptr<Graph> other = NewGraph();
  std::vector<Object*> again;
  CopyObjects(*other, board->root, std::span(copies).last(1), {}, again);
  Edge* counted = CopyEdge(*other, *lone, again[0], again[0]);
  // A copy of a borrowed map, by copy or move, counts.
  DeclaringMap copied = copies[1]->map();
  DeclaringMap moved = DeclaringMap::Borrow(copies[1]->map());
  DeclaringMap moved_to = std::move(moved);
  EXPECT_FALSE(again[0]->map().IsBorrowed());
  EXPECT_FALSE(copied.IsBorrowed());
  EXPECT_FALSE(moved_to.IsBorrowed());
  board.reset();
  EXPECT_TRUE(lender_alive.expired());
  EXPECT_EQ(again[0]->id(), "b");
  // Counted copies keep the map alive once its last lender is gone.
  const DeclaringMap* holders[] = {&again[0]->map(), &copied, &moved_to};
  for (const DeclaringMap* m : holders) {
    ASSERT_NE(m->get(), nullptr);
    ASSERT_EQ(m->get()->nodes.size(), 1u);
    EXPECT_EQ(velaast::ScalarString(*m->get()->nodes[0].As<velaast::Key>()->key->path[0].Unbox()),
              "c");
  }
  EXPECT_EQ(again[0]->attributes().label.value, "b label long enough for the heap");
  EXPECT_EQ(counted->attributes().label.value, "an edge label long enough for the heap");
  EXPECT_EQ(counted->ReferenceCount(), 1u);
}

// A lent copy that takes nothing of its own from its record (no list,
// table or block; its shares borrowed) is known to hold nothing, so that
// its store can drop it unread. Reading it keeps that; every call that may
// give it something of its own ends it, and the copy is then released
// with the store as any other.
TEST(VelaGraphCopies, LentCopiesHoldNothingUntilWritten) {
  std::shared_ptr<Graph> lender = NewGraph();
  Object* a = lender->root->NewObject("a");
  a->AddReference({}, lender->root);
  a->MutableAttributes().label.value = "a label long enough for the heap";
  Object* c = lender->root->NewObject("c");
  c->NewObject("d");
  lender->root->NewObject("an id far too long to be held inside the string");
  lender->root->NewObject("k")->MutableClassMembers().emplace();
  lender->root->NewObject("r")->SetContentAspectRatio(2);
  Object* many = lender->root->NewObject("m");
  for (int i = 0; i < 4; ++i) many->AddReference({}, lender->root);
  CopyLinks links(lender->root, lender->objects, lender->edges);

  // The copies of the leaves "a" and "c.d" hold nothing; the container's
  // holds its children, and the others a block or a longer list each.
  auto copy = [&](std::shared_ptr<Graph>& board) {
    board = NewGraph();
    board->BorrowFrom(lender);
    std::vector<Object*> copies;
    CopyObjects(*board, links, lender->objects, lender->edges, copies);
    return copies;
  };
  {
    std::shared_ptr<Graph> board;
    std::vector<Object*> copies = copy(board);
    ASSERT_EQ(copies.size(), lender->objects.size());
    std::string holding_nothing;
    for (const Object* o : copies) {
      EXPECT_EQ(o->OwnsNothing(), o->HoldsNothing()) << o->AbsID();
      if (o->OwnsNothing()) holding_nothing += o->AbsID() + " ";
    }
    EXPECT_EQ(holding_nothing, "a c.d ");
    // Reads, those that make a deferred map included, keep it so.
    for (const Object* o : copies) {
      (void)o->children().size();
      (void)o->attributes().label.value;
      (void)o->id_val();
    }
    EXPECT_TRUE(copies[0]->OwnsNothing());
    EXPECT_TRUE(copies[2]->OwnsNothing());
    EXPECT_EQ(&copies[0]->attributes(), &a->attributes());
  }

  geo::BoxRef box = geo::NewBox(geo::NewPoint(1, 2), 3, 4);
  using Write = void (*)(Object&, Graph&, const geo::BoxRef&);
  struct Case {
    const char* name;
    Write write;
  };
  const Case cases[] = {
      {"box", [](Object& o, Graph&, const geo::BoxRef& b) { o.SetBox(b); }},
      {"attributes",
       [](Object& o, Graph&, const geo::BoxRef&) { o.MutableAttributes().label.value = "x"; }},
      {"shared attributes",
       [](Object& o, Graph&, const geo::BoxRef&) {
         base::CopyOnWrite<Attributes> own;
         own.Mutable().label.value = "y";
         o.ShareAttributes(own);
       }},
      {"map",
       [](Object& o, Graph&, const geo::BoxRef&) {
         auto parsed = velaparser::ParseContext(base::Context(), "m.vela", "a: {b}\n");
         o.SetMap(parsed.map->nodes[0].As<velaast::Key>()->value.As<velaast::Map>());
       }},
      {"id", [](Object& o, Graph&, const geo::BoxRef&) { o.SetId("a"); }},
      {"plain id", [](Object& o, Graph&, const geo::BoxRef&) { o.SetIdVal("another value"); }},
      {"reference", [](Object& o, Graph& g, const geo::BoxRef&) { o.AddReference({}, g.root); }},
      {"children array",
       [](Object& o, Graph& g, const geo::BoxRef&) { o.MutableChildrenArray().push_back(g.root); }},
      {"children by id",
       [](Object& o, Graph& g, const geo::BoxRef&) { o.MutableChildren()["z"] = g.root; }},
      {"label position",
       [](Object& o, Graph&, const geo::BoxRef&) { o.SetLabelPosition("no position name"); }},
      {"icon position",
       [](Object& o, Graph&, const geo::BoxRef&) { o.SetIconPosition("no position name"); }},
      {"rare field", [](Object& o, Graph&, const geo::BoxRef&) { o.SetElkLayerConstraint("X"); }},
      {"layout font",
       [](Object& o, Graph&, const geo::BoxRef&) { o.SetLayoutFont(nullptr, "12"); }},
      {"class members",
       [](Object& o, Graph&, const geo::BoxRef&) { o.MutableClassMembers().emplace(); }},
      {"sql table", [](Object& o, Graph&, const geo::BoxRef&) { o.MutableSqlTable().emplace(); }},
      {"another board", [](Object& o, Graph& g, const geo::BoxRef&) { o.SetGraph(g.NewGraph()); }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::shared_ptr<Graph> board;
    std::vector<Object*> copies = copy(board);
    Object& lent = *copies[0];
    ASSERT_TRUE(lent.OwnsNothing());
    test.write(lent, *board, box);
    EXPECT_FALSE(lent.OwnsNothing());
    EXPECT_TRUE(copies[2]->OwnsNothing());  // only the copy written
    board.reset();                          // every copy released, the written one too
    EXPECT_EQ(box.use_count(), 1);
  }
}

// Copies of a lender's containers take their children by id only when they
// are first asked for, and then hold exactly what copying them whole gives:
// the record's entries in its order, each naming the copy in their own
// board of the record's child (a container of a few children and one of
// many, whose places are found in a table; one whose map lacks a child of
// its array; one whose map names an object outside its array, which is
// copied whole). A write to one copy's map or array, before or after the
// map is made, shows on no other board; a copy of an untouched copy in a
// store that borrows nothing reads its children after both are gone.
TEST(VelaGraphCopies, CopiesOfALendersContainersTakeTheirChildrenByIdWhenAsked) {
  std::shared_ptr<Graph> lender = NewGraph();
  Object* few = lender->root->NewObject("few");
  for (const char* id : {"k", "B", "a", "zz", "m"}) few->NewObject(id);
  few->MutableChildren().erase("a");
  Object* many = lender->root->NewObject("many");
  for (int i = 0; i < 40; ++i) many->NewObject("n" + std::to_string(i));
  Object* odd = lender->root->NewObject("odd");
  odd->NewObject("x");
  odd->MutableChildren()["stray"] = few;
  CopyLinks links(lender->root, lender->objects, lender->edges);

  // Each object's children by id in the map's order, as (id, the child's
  // place among `objects`), then its children in order.
  auto describe = [](std::span<Object* const> objects) {
    auto at = [&](const Object* o) {
      auto it = std::find(objects.begin(), objects.end(), o);
      return it == objects.end() ? -1 : static_cast<int>(it - objects.begin());
    };
    std::string out;
    for (const Object* o : objects) {
      out += o->id() + ":";
      for (const auto& [id, child] : o->children())
        out += " " + id + "=" + std::to_string(at(child));
      out += " |";
      for (const Object* child : o->children_array()) out += " " + std::to_string(at(child));
      out += "\n";
    }
    return out;
  };
  // The line of the object `id` (maps iterate in no fixed order).
  auto line_of = [](const std::string& text, const std::string& id) {
    size_t at = text.find(id + ":");
    return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
  };
  auto entries = [](const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line.substr(0, line.find(" |")));
    for (std::string word; in >> word;) out.push_back(word);
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::string want = describe(lender->objects);
  using Words = std::vector<std::string>;
  EXPECT_EQ(entries(line_of(want, "few")), (Words{"b=2", "few:", "k=1", "m=5", "zz=4"}));
  EXPECT_EQ(line_of(want, "few").substr(line_of(want, "few").find(" |")), " | 1 2 3 4 5");
  EXPECT_EQ(entries(line_of(want, "odd")), (Words{"odd:", "stray=0", "x=48"}));
  EXPECT_EQ(entries(line_of(want, "many")).size(), 41u);

  auto copy_board = [&](std::vector<Object*>& copies) {
    std::shared_ptr<Graph> board = NewGraph();
    board->BorrowFrom(lender);
    CopyObjects(*board, links, lender->objects, lender->edges, copies);
    return board;
  };
  std::vector<Object*> first_of, second_of, third_of;
  std::shared_ptr<Graph> first = copy_board(first_of);
  std::shared_ptr<Graph> second = copy_board(second_of);
  std::shared_ptr<Graph> third = copy_board(third_of);
  EXPECT_EQ(describe(first_of), want);

  // The first board's map of `few` is written, the second's array of
  // `many` before its map was made.
  Object* few_first = first_of[0];
  few_first->MutableChildren().erase("k");
  few_first->MutableChildren()["new"] = first_of[7];
  Object* many_second = second_of[6];
  std::reverse(many_second->MutableChildrenArray().begin(),
               many_second->MutableChildrenArray().end());
  EXPECT_EQ(describe(lender->objects), want);
  EXPECT_EQ(describe(third_of), want);
  EXPECT_EQ(entries(line_of(describe(first_of), "few")),
            (Words{"b=2", "few:", "m=5", "new=7", "zz=4"}));
  EXPECT_EQ(describe(std::span(second_of).first(6)), describe(std::span(third_of).first(6)));
  for (const auto& [id, child] : many_second->children()) {
    EXPECT_EQ(child->parent(), many_second);
    EXPECT_EQ(id, velaast::ToLower(child->id()));
  }
  EXPECT_EQ(many_second->children_array().front()->id(), "n39");

  // A copy of the third board's untouched copies, in a store that borrows
  // nothing, outlives them and the lender.
  std::shared_ptr<Graph> other = NewGraph();
  std::vector<Object*> again;
  CopyObjects(*other, links, third_of, third->edges, again);
  lender.reset();
  first.reset();
  second.reset();
  third.reset();
  first_of.clear();
  second_of.clear();
  third_of.clear();
  EXPECT_EQ(describe(again), want);
}

// Links that do not fit what is copied stop the program in every build
// rather than read past the links or the copies: objects that gained or lost
// a link since the links were found, or other objects altogether.
TEST(VelaGraphCopiesDeathTest, LinksThatDoNotFitAbort) {
  std::shared_ptr<Graph> base = NewGraph();
  Object* p = base->root->NewObject("p");
  Object* k = p->NewObject("k");
  CopyLinks links(base->root, base->objects, base->edges);
  std::vector<Object*> copies;
  EXPECT_DEATH(CopyObjects(*NewGraph(), links, std::span(base->objects).first(1), {}, copies),
               "other objects or edges");
  k->AddReference({}, p);
  EXPECT_DEATH(CopyObjects(*NewGraph(), links, base->objects, base->edges, copies),
               "more links than were found");
  CopyLinks more(base->root, base->objects, base->edges);
  p->MutableChildrenArray().pop_back();
  EXPECT_DEATH(CopyObjects(*NewGraph(), more, base->objects, base->edges, copies),
               "fewer links than were found");
}

// The children table against std::unordered_map over seeded inserts,
// replacements, erasures (which shift entries back into the gap), clears and
// copies: the same entries, found and counted alike, a copy iterating in its
// source's order, and a copy left alone by writes to its source.
TEST(VelaGraphChildMap, AgreesWithAnUnorderedMap) {
  std::mt19937 rng(56);
  std::vector<Object> objects(8);
  ChildMap map;
  std::unordered_map<std::string, Object*> want;
  auto same = [](const ChildMap& m, const std::unordered_map<std::string, Object*>& w) {
    if (m.size() != w.size() || m.empty() != w.empty()) return false;
    size_t seen = 0;
    for (const auto& [id, child] : m) {
      auto it = w.find(id);
      if (it == w.end() || it->second != child) return false;
      ++seen;
    }
    return seen == w.size();
  };
  auto same_order = [](const ChildMap& a, const ChildMap& b) {
    auto at = b.begin();
    for (const auto& entry : a) {
      if (at == b.end() || !(*at == entry)) return false;
      ++at;
    }
    return at == b.end();
  };
  for (int step = 0; step < 20000; ++step) {
    std::string id = "k" + std::to_string(rng() % 48);
    SCOPED_TRACE(::testing::Message() << "step " << step << " id " << id);
    switch (rng() % 8) {
      case 0:
      case 1:
      case 2: {
        Object* child = &objects[rng() % objects.size()];
        map[id] = child;
        want[id] = child;
        break;
      }
      case 3:
      case 4:
        ASSERT_EQ(map.erase(id), want.erase(id));
        break;
      case 5: {
        auto it = map.find(id);
        auto w = want.find(id);
        ASSERT_EQ(it == map.end(), w == want.end());
        if (w != want.end()) ASSERT_EQ(it->second, w->second);
        ASSERT_EQ(map.count(id), want.count(id));
        break;
      }
      case 6: {
        ChildMap copy = map;
        auto copied = want;
        ASSERT_TRUE(same_order(copy, map));  // CopyObjects binds children by it
        map["fresh"] = &objects[0];
        map.erase(id);
        ASSERT_TRUE(same(copy, copied));
        map = copy;
        break;
      }
      case 7:
        if (rng() % 64 == 0) {
          map.clear();
          want.clear();
        } else if (rng() % 4 == 0) {
          map.reserve(rng() % 200);  // keeps every entry, whatever it holds
        }
        break;
    }
    ASSERT_TRUE(same(map, want));
  }
  // Room made ahead holds that many entries without moving one.
  ChildMap reserved;
  reserved["first"] = &objects[1];
  reserved.reserve(100);
  const Object* const* first = &reserved.find("first")->second;
  for (int i = 0; i < 99; ++i) reserved["r" + std::to_string(i)] = &objects[i % objects.size()];
  EXPECT_EQ(&reserved.find("first")->second, first);
  EXPECT_EQ(reserved.size(), 100u);
  EXPECT_EQ(reserved.find("r98")->second, &objects[98 % objects.size()]);
  reserved.reserve(0);
  reserved.reserve(1);
  EXPECT_EQ(&reserved.find("first")->second, first);  // never shrinks
  // A value is made null by the first lookup that inserts it.
  ChildMap fresh;
  EXPECT_EQ(fresh["x"], nullptr);
  EXPECT_EQ(fresh.count("x"), 1u);
  EXPECT_EQ(fresh.erase("y"), 0u);
}

}  // namespace
}  // namespace vela::velagraph
