// Near-constant placement.
#include "vela/velalayouts/velanear/near.h"

#include <limits>
#include <string>

#include "vela/lib/label/position.h"
#include "vela/velaast/text.h"

namespace vela::velanear {

using velagraph::Graph;
using velagraph::Object;

namespace near_detail {

constexpr double kLabelPadding = 5;

// The near constant of an object's "near" (its key's first part); empty
// without one.
std::string NearPosition(const Object& o) {
  if (o.attributes().near_key == nullptr) return "";
  std::vector<std::string> key = velagraph::GraphKey(*o.attributes().near_key, true);
  return key.empty() ? "" : key.front();
}

// Starts at o itself, so an object with its own near counts as well as anything nested inside one.
bool HasNearAbove(const Object* o) {
  for (const Object* x = o; x != nullptr; x = x->parent()) {
    if (x->attributes().near_key != nullptr) return true;
  }
  return false;
}

// Bounds kept per axis, since some objects count along only one. Each axis starts inside out, so
// the first value sets both ends and an untouched axis shows by its infinities.
struct Extent {
  static constexpr double kInf = std::numeric_limits<double>::infinity();
  double min_x = kInf, min_y = kInf, max_x = -kInf, max_y = -kInf;
  void AddX(double lo, double hi) {
    min_x = std::min(min_x, lo);
    max_x = std::max(max_x, hi);
  }
  void AddY(double lo, double hi) {
    min_y = std::min(min_y, lo);
    max_y = std::max(max_y, hi);
  }
};

bool Placed(const Object& o) { return o.box() != nullptr && o.box()->top_left != nullptr; }

// The order of Layout's passes. Centred objects widen one axis of the bounds, so corners, and any
// unknown position, come last to clear them.
int GroupOf(std::string_view position) {
  if (position == "top-center" || position == "bottom-center") return 0;
  if (position == "center-left" || position == "center-right") return 1;
  return 2;
}

}  // namespace near_detail

std::pair<geo::Point, geo::Point> BoundingBox(const Graph& g) {
  using namespace near_detail;
  if (g.objects.empty()) return {};
  Extent e;
  for (const Object* o : g.objects) {
    if (!Placed(*o)) continue;
    const geo::Box& b = *o->box();
    double left = b.top_left->x, top = b.top_left->y;
    // A near object counts only along the side it lies on: top-center adds its width but not its
    // height, and a corner adds nothing.
    if (o->attributes().near_key != nullptr) {
      std::string position = NearPosition(*o);
      if (position == "top-center" || position == "bottom-center") e.AddX(left, left + b.width);
      if (position == "center-left" || position == "center-right") e.AddY(top, top + b.height);
      continue;
    }
    if (HasNearAbove(o)) continue;
    e.AddX(left, left + b.width);
    e.AddY(top, top + b.height);
    if (o->HasLabel() && o->label_position()) {
      label::Position p = o->LabelPositionValue();
      if (label::IsOutside(p)) {
        double w = o->attributes().label_dimensions.width;
        double h = o->attributes().label_dimensions.height;
        geo::PointRef at = label::GetPointOnBox(p, b, kLabelPadding, w, h);
        e.AddX(at->x, at->x + w);
        e.AddY(at->y, at->y + h);
      }
    }
  }
  for (const velagraph::Edge* edge : g.edges) {
    if (HasNearAbove(edge->src()) || HasNearAbove(edge->dst())) continue;
    for (const geo::PointRef& p : edge->route()) {
      e.AddX(p->x, p->x);
      e.AddY(p->y, p->y);
    }
  }
  // An axis nothing was added to collapses to 0; left infinite, it would make Place subtract
  // infinities and return NaN.
  if (e.min_x == Extent::kInf && e.max_x == -Extent::kInf) e.min_x = e.max_x = 0;
  if (e.min_y == Extent::kInf && e.max_y == -Extent::kInf) e.min_y = e.max_y = 0;
  return {geo::Point{e.min_x, e.min_y}, geo::Point{e.max_x, e.max_y}};
}

// Returns the new top left corner and moves nothing. The object needs a box, and o.graph() must
// already be the main graph, whose bounds are measured here. An unknown position starts from (0,
// 0).
geo::Point Place(const Object& o) {
  auto [tl, br] = BoundingBox(*o.graph());
  double l = tl.x, t = tl.y, r = br.x, b = br.y;
  double w = o.box()->width, h = o.box()->height;
  double hw = (r - l) / 2, hh = (b - t) / 2;
  std::string position = near_detail::NearPosition(o);
  double x = 0, y = 0;
  if (position == "top-left") {
    x = l - w - kNearGap, y = t - h - kNearGap;
  } else if (position == "top-center") {
    // For a diagram from 0 to 200 and a width of 100, x = 0 + 100 - 50 = 50.
    x = l + hw - w / 2, y = t - h - kNearGap;
  } else if (position == "top-right") {
    x = r + kNearGap, y = t - h - kNearGap;
  } else if (position == "center-left") {
    x = l - w - kNearGap, y = t + hh - h / 2;
  } else if (position == "center-right") {
    x = r + kNearGap, y = t + hh - h / 2;
  } else if (position == "bottom-left") {
    x = l - w - kNearGap, y = b + kNearGap;
  } else if (position == "bottom-center") {
    x = r - hw - w / 2, y = b + kNearGap;
  } else if (position == "bottom-right") {
    x = r + kNearGap, y = b + kNearGap;
  }
  // A label sticking out towards the diagram pushes the object away.
  if (o.label_position() && o.label_position()->find("INSIDE") == std::string::npos) {
    const std::string& name = *o.label_position();
    double lw = o.attributes().label_dimensions.width, lh = o.attributes().label_dimensions.height;
    auto has = [&position](const char* part) { return position.find(part) != std::string::npos; };
    // The label lies between object and diagram here. With OUTSIDE_TOP_CENTER and a label 20 high,
    // a bottom object moves down 20 more, so the gap is kept from the label.
    if (name.find("_TOP_") != std::string::npos) {
      if (has("bottom")) y += lh;
    } else if (name.find("_LEFT_") != std::string::npos) {
      if (has("right")) x += lw;
    } else if (name.find("_RIGHT_") != std::string::npos) {
      if (has("left")) x -= lw;
    } else if (name.find("_BOTTOM_") != std::string::npos) {
      if (has("top")) y -= lh;
    }
  }
  return {x, y};
}

base::Error Layout(const base::Context&, Graph& g, const std::vector<Graph*>& near_graphs) {
  if (near_graphs.empty()) return base::Error();
  // Place measures o.graph(), so the near objects must belong to g before the first is placed.
  // Each near graph's root must have a child, as its first one is taken to be the near object.
  for (Graph* ng : near_graphs) {
    ng->root->children_array().front()->SetParent(g.root);
    for (Object* o : ng->objects) o->SetGraph(&g);
  }
  for (int group = 0; group < 3; ++group) {
    std::vector<Graph*> members;
    for (Graph* ng : near_graphs) {
      Object* o = ng->root->children_array().front();
      if (near_detail::GroupOf(near_detail::NearPosition(*o)) == group) members.push_back(ng);
    }
    // Members join g only after their whole group is placed, so they don't shift one another.
    // Later groups do see them: a top-center 300 wide over a diagram from 0 to 100 covers -100 to
    // 200, and center-right then goes beyond 200.
    for (Graph* ng : members) {
      Object* o = ng->root->children_array().front();
      // An unplaced object isn't moved but is still merged into g below.
      if (!near_detail::Placed(*o)) continue;
      geo::Point old = *o->box()->top_left;
      geo::Point at = Place(*o);
      o->box()->top_left = geo::NewPoint(at.x, at.y);
      // The near object already has its new corner and would move twice if it were shifted too.
      // When it goes from (10, 10) to (-120, 40), the rest moves by (-130, 30).
      std::vector<Object*> others;
      for (Object* x : ng->objects) {
        if (x != o) others.push_back(x);
      }
      velagraph::Translate(others, ng->edges, at.x - old.x, at.y - old.y);
    }
    for (Graph* ng : members) {
      Object* o = ng->root->children_array().front();
      g.objects.insert(g.objects.end(), ng->objects.begin(), ng->objects.end());
      o->parent()->MutableChildren()[velaast::ToLower(o->id())] = o;
      o->parent()->MutableChildrenArray().push_back(o);
      g.edges.insert(g.edges.end(), ng->edges.begin(), ng->edges.end());
    }
  }
  // Counts taken before the merge don't cover the edges just added.
  g.edge_counts.reset();
  return base::Error();
}

}  // namespace vela::velanear
