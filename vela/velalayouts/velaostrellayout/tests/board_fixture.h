#pragma once
// Hand-built board graphs for the entry's tests: objects with boxes under
// the root and edges between them, as the compiler leaves them after
// sizing, optionally placed and routed.
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/format/format.h"
#include "vela/lib/geo/box.h"
#include "vela/lib/geo/point.h"
#include "vela/velagraph/graph.h"
#include "vela/velaparser/parser.h"

namespace vela::velaostrellayout::testing {

struct Board {
  std::shared_ptr<velagraph::Graph> graph = velagraph::NewGraph();

  velagraph::Object* root() const { return graph->root; }

  // A child of `parent` (the root when null), sized; placed when x and y
  // are given.
  velagraph::Object* Add(const std::string& id, velagraph::Object* parent = nullptr,
                         double width = 100, double height = 40) {
    velagraph::Object* p = parent == nullptr ? graph->root : parent;
    velagraph::Object* o = p->NewObject(id);
    o->SetBox(geo::NewBox(nullptr, width, height));
    return o;
  }
  velagraph::Object* AddAt(const std::string& id, double x, double y,
                           velagraph::Object* parent = nullptr, double width = 100,
                           double height = 40) {
    velagraph::Object* o = Add(id, parent, width, height);
    o->box()->top_left = geo::NewPoint(x, y);
    return o;
  }
  velagraph::Edge* Connect(velagraph::Object* src, velagraph::Object* dst, bool src_arrow = false,
                           bool dst_arrow = true) {
    velagraph::Edge* e = graph->MakeEdge();
    e->SetSrc(src);
    e->SetDst(dst);
    e->src_arrow = src_arrow;
    e->dst_arrow = dst_arrow;
    e->index = graph->EquivalentEdgeCount(src, src_arrow, dst, dst_arrow);
    graph->edges.push_back(e);
    return e;
  }
};

// A style or attribute value as the compiler sets it, without a statement.
inline velagraph::Scalar Value(std::string value) {
  return velagraph::Scalar{std::move(value), nullptr, 0};
}

inline geo::Route Route(std::initializer_list<geo::Point> points) {
  geo::Route route;
  for (const geo::Point& p : points) route.push_back(geo::NewPoint(p.x, p.y));
  return route;
}

// Everything the engine may change in a board graph, as text: boxes,
// label, icon and font-size fields, routes, label places, ends and the edge
// list, with point identities where they are shared.
inline std::string DumpBoard(const velagraph::Graph& g) {
  std::string out;
  auto point = [](const geo::PointRef& p) {
    return p == nullptr ? std::string("none") : base::Sprintf("(%v %v)", p->x, p->y);
  };
  for (const velagraph::Object* o : g.objects) {
    out += base::Sprintf("object %s", o->AbsID());
    if (o->box() != nullptr) {
      out += base::Sprintf(" box %s %v x %v", point(o->box()->top_left), o->box()->width,
                           o->box()->height);
    }
    out += base::Sprintf(" label %s %d %d icon %s", o->label_position().value_or("-"),
                         o->attributes().label_dimensions.width,
                         o->attributes().label_dimensions.height, o->icon_position().value_or("-"));
    const auto& size = o->attributes().style.font_size;
    out += base::Sprintf(" font %s layout %v %s\n", size ? size->value : "-",
                         o->layout_font() != nullptr, o->layout_font_value());
  }
  for (const velagraph::Edge* e : g.edges) {
    out += base::Sprintf("edge %s -> %s curve %v label %s %v %d %d route", e->src()->AbsID(),
                         e->dst()->AbsID(), e->is_curve, e->label_position().value_or("-"),
                         e->label_percentage.value_or(-1), e->attributes().label_dimensions.width,
                         e->attributes().label_dimensions.height);
    for (const geo::PointRef& p : e->route()) out += " " + point(p);
    out += "\n";
  }
  return out;
}

// A random board the input checks accept: up to `max_objects` objects
// nested up to three deep, sized and labelled, some with shapes, styles,
// locked positions and near keys, and edges between them with arrows and
// labels. With `placed`, every object has a top-left point and every edge a
// two-point route. `max_level` bounds the nesting (0: every object at the
// top level); without `loops` no edge joins an object to itself.
inline Board RandomBoard(uint64_t seed, int max_objects, bool placed, int max_level = 3,
                         bool loops = true) {
  std::mt19937_64 rng(seed);
  auto draw = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
  Board b;
  std::vector<velagraph::Object*> objects;
  int count = 1 + draw(max_objects);
  const char* shapes[] = {"", "rectangle", "circle", "step", "Code", "text", "oval", "diamond"};
  for (int i = 0; i < count; ++i) {
    velagraph::Object* parent = nullptr;
    if (!objects.empty() && draw(3) == 0) {
      velagraph::Object* p = objects[draw(static_cast<int>(objects.size()))];
      if (p->Level() < max_level) parent = p;
    }
    velagraph::Object* o = b.Add("n" + std::to_string(i), parent, 20 + draw(200), 20 + draw(120));
    o->MutableAttributes().shape.value = shapes[draw(8)];
    o->MutableAttributes().label_dimensions = {draw(80), draw(30)};
    if (draw(4) == 0) o->MutableAttributes().label.value.clear();
    if (draw(6) == 0) o->MutableAttributes().style.three_dee = Value(draw(2) ? "1" : "TRUE");
    if (draw(6) == 0) o->MutableAttributes().style.opacity = Value(draw(2) ? "0" : "0.5");
    if (draw(8) == 0) o->SetLabelPosition("OUTSIDE_TOP_CENTER");
    if (draw(10) == 0) {
      o->MutableAttributes().top = Value(std::to_string(draw(500)));
      o->MutableAttributes().left = Value(std::to_string(draw(500)));
    }
    if (draw(10) == 0) o->MutableAttributes().width_attr = Value(std::to_string(1 + draw(300)));
    objects.push_back(o);
  }
  // Nears after all objects exist: another top-level object, or a constant.
  for (velagraph::Object* o : objects) {
    if (draw(12) != 0) continue;
    velagraph::Object* other = objects[draw(static_cast<int>(objects.size()))];
    std::string key = draw(2) == 0 || other->parent() != b.root() ? "top-left" : other->id();
    auto parsed = velaparser::ParseKey(key);
    if (parsed.ok()) o->MutableAttributes().near_key = *parsed;
  }
  if (placed) {
    for (size_t i = 0; i < objects.size(); ++i) {
      objects[i]->box()->top_left = geo::NewPoint(static_cast<double>(i) * 250,
                                                  static_cast<double>(objects[i]->Level()) * 40);
    }
  }
  int edges = draw(2 * count + 1);
  for (int i = 0; i < edges; ++i) {
    velagraph::Object* src = objects[draw(static_cast<int>(objects.size()))];
    velagraph::Object* dst = objects[draw(static_cast<int>(objects.size()))];
    if (!loops && src == dst) continue;
    velagraph::Edge* e = b.Connect(src, dst, draw(3) == 0, draw(3) != 0);
    if (draw(3) == 0) {
      e->MutableAttributes().label.value = "e" + std::to_string(i);
      e->MutableAttributes().label_dimensions = {draw(60), draw(20)};
    }
    if (placed) {
      e->MutableRoute() = Route({{src->box()->top_left->x, src->box()->top_left->y},
                                 {dst->box()->top_left->x + 1, dst->box()->top_left->y + 1}});
    }
  }
  return b;
}

}  // namespace vela::velaostrellayout::testing
