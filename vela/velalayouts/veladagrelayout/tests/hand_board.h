#pragma once
// Boards built by hand for the adapter's passes: objects with boxes where
// a test puts them, and edges with the routes it gives.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vela/velagraph/graph.h"
#include "vela/velalayouts/veladagrelayout/layout_internal.h"

namespace vela::veladagrelayout::hand_board {

struct HandBoard {
  std::shared_ptr<velagraph::Graph> g = velagraph::NewGraph();
  std::unique_ptr<internal::LayoutScratch> sc = std::make_unique<internal::LayoutScratch>();

  // A new object under `parent` (the root when null) at (x, y), w x h; its
  // label is empty unless given.
  velagraph::Object* Add(std::string id, double x, double y, double w, double h,
                         velagraph::Object* parent = nullptr, std::string label = "") {
    velagraph::Object* o = (parent != nullptr ? parent : g->root)->NewObject(std::move(id));
    o->MutableAttributes().label.value = std::move(label);
    o->SetBox(geo::NewBox(geo::NewPoint(x, y), w, h));
    return o;
  }

  velagraph::Edge* Connect(velagraph::Object* src, velagraph::Object* dst,
                           std::initializer_list<std::pair<double, double>> route) {
    velagraph::Edge* e = g->MakeEdge();
    e->SetSrc(src);
    e->SetDst(dst);
    e->dst_arrow = true;
    for (auto [x, y] : route) e->MutableRoute().push_back(geo::NewPoint(x, y));
    g->edges.push_back(e);
    return e;
  }

  // The index as the layout has it after the read-back: built over the
  // objects, their top-lefts recorded, closed over.
  internal::ObjectIndex& Index() {
    internal::ObjectIndex& ix = sc->BuildIndex(*g);
    ix.top_lefts.clear();
    for (int32_t i = 0; i < ix.distinct; ++i) ix.top_lefts.push_back(ix.objs[i]->box()->top_left);
    ix.CloseOver();
    return ix;
  }
};

inline std::string Place(const velagraph::Object* o) {
  return o->box()->top_left->ToString() + " " + std::to_string(static_cast<int>(o->box()->width)) +
         "x" + std::to_string(static_cast<int>(o->box()->height));
}

}  // namespace vela::veladagrelayout::hand_board
