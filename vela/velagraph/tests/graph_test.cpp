#include "vela/velagraph/graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/memory/large_block.h"
#include "vela/velaast/text.h"
#include "vela/velagraph/copies.h"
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
  e.MutableRoute() = geo::Route{shared, geo::NewPoint(3, 4)};
  e.Move(10, -1);
  EXPECT_EQ(shared->x, 11);
  EXPECT_EQ(shared->y, 1);
  EXPECT_EQ(e.route()[1]->x, 13);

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
  e->MutableRoute() = geo::Route{geo::NewPoint(1, 2), geo::NewPoint(3, 4)};
  e->MutableSrcArrowhead().shape.value = "diamond";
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
  ASSERT_EQ(c->route().size(), 2u);
  EXPECT_EQ(c->route()[1], e->route()[1]);
  EXPECT_NE(&c->route(), &e->route());
  ASSERT_NE(c->src_arrowhead(), nullptr);
  EXPECT_NE(c->src_arrowhead(), e->src_arrowhead());
  EXPECT_EQ(c->src_arrowhead()->shape.value, "diamond");
  EXPECT_EQ(c->dst_arrowhead(), nullptr);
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
        if (w != want.end()) {
          ASSERT_EQ(it->second, w->second);
        }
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

// Ids too long to lie inside their strings, reaching a table by every path
// (an insert, a copy, a rehash, a move, an insert after others were erased),
// are freed with it; a leak fails the sanitizer build. Short ids beside them
// are found as before, and a table of short ids only frees as well.
TEST(VelaGraphChildMap, FreesLongIdsHoweverTheyCame) {
  std::vector<Object> objects(4);
  const std::string long_id(40, 'L');
  struct Case {
    const char* name;
    std::function<ChildMap()> make;
    size_t size;
  };
  auto filled = [&](size_t count, bool with_long) {
    ChildMap map;
    for (size_t i = 0; i < count; ++i) map["s" + std::to_string(i)] = &objects[i % 4];
    if (with_long) map[long_id + "0"] = &objects[0];
    return map;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"short ids only", [&] { return filled(40, false); }, 40},
           {"inserted", [&] { return filled(2, true); }, 3},
           {"copied",
            [&] {
              ChildMap source = filled(2, true);
              ChildMap copy(source);
              return copy;
            },
            3},
           {"rehashed many times",
            [&] {
              ChildMap map = filled(0, true);
              for (int i = 0; i < 100; ++i) map["s" + std::to_string(i)] = &objects[1];
              return map;
            },
            101},
           {"reserved after",
            [&] {
              ChildMap map = filled(3, true);
              map.reserve(500);
              return map;
            },
            4},
           {"moved",
            [&] {
              ChildMap map = filled(5, true);
              ChildMap moved(std::move(map));
              return moved;
            },
            6},
           {"erased then long again",
            [&] {
              ChildMap map = filled(6, true);
              map.erase(long_id + "0");
              map.erase("s1");
              map[long_id + "1"] = &objects[2];
              map[long_id + "2"] = &objects[3];
              return map;
            },
            7},
           {"long id erased",
            [&] {
              ChildMap map = filled(6, true);
              map.erase(long_id + "0");
              return map;
            },
            6},
           {"copy assigned over long",
            [&] {
              ChildMap map = filled(3, true);
              ChildMap other = filled(4, false);
              map = other;
              return map;
            },
            4},
       }) {
    SCOPED_TRACE(c.name);
    ChildMap map = c.make();
    EXPECT_EQ(map.size(), c.size);
    EXPECT_EQ(map.count("s0"), 1u);
    if (c.size > 40) EXPECT_EQ(map.count("s99"), 1u);
    for (const auto& [id, child] : map) {
      EXPECT_NE(child, nullptr);
      EXPECT_EQ(map.find(id)->second, child);
    }
  }
}

// A record's references within their room lie in the list itself: no block
// of their own, so the record's shared block is the only one. Past it, the
// elements leave, and a move takes their block along.
TEST(VelaGraphObjects, ReferencesKeepTheirRoomInPlace) {
  References refs;
  for (int i = 0; i < 3; ++i) refs.push_back(Reference{.key_path_index = i});
  const auto* self = reinterpret_cast<const char*>(&refs);
  auto* first = reinterpret_cast<const char*>(refs.data());
  EXPECT_TRUE(first >= self && first < self + sizeof(refs));
  EXPECT_EQ(refs.capacity(), 3u);
  refs.push_back(Reference{.key_path_index = 3});
  first = reinterpret_cast<const char*>(refs.data());
  EXPECT_FALSE(first >= self && first < self + sizeof(refs));
  const Reference* block = refs.data();
  References moved(std::move(refs));
  EXPECT_EQ(moved.data(), block);
  ASSERT_EQ(moved.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(moved[i].key_path_index, i);
  EdgeReferences edge_refs;
  edge_refs.push_back(EdgeReference{.map_key_edge_index = 2});
  EXPECT_EQ(edge_refs.capacity(), 1u);
  EXPECT_EQ(edge_refs.front().map_key_edge_index, 2);
}

}  // namespace
}  // namespace vela::velagraph
