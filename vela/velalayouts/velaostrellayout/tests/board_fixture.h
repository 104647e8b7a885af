#pragma once
// Hand-built board graphs for the entry's tests: objects with boxes under
// the root and edges between them, as the compiler leaves them after
// sizing, optionally placed and routed.
#include <memory>
#include <string>

#include "vela/lib/geo/box.h"
#include "vela/lib/geo/point.h"
#include "vela/velagraph/graph.h"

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
    o->box = geo::NewBox(nullptr, width, height);
    return o;
  }
  velagraph::Object* AddAt(const std::string& id, double x, double y,
                           velagraph::Object* parent = nullptr, double width = 100,
                           double height = 40) {
    velagraph::Object* o = Add(id, parent, width, height);
    o->box->top_left = geo::NewPoint(x, y);
    return o;
  }
  velagraph::Edge* Connect(velagraph::Object* src, velagraph::Object* dst, bool src_arrow = false,
                           bool dst_arrow = true) {
    velagraph::Edge* e = graph->MakeEdge();
    e->src = src;
    e->dst = dst;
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

}  // namespace vela::velaostrellayout::testing
