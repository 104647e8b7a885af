#pragma once
// Route crossings of a laid-out board counted by one counter for every
// engine (curves sampled alike), and the board as Graphviz text for `dot`
// with the sizes our compile measured, containers as clusters.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vela/lib/geo/bezier.h"
#include "vela/lib/geo/segment.h"
#include "vela/v2irizoz/diagram.h"

namespace vela_bench {

// One laid-out edge: its end nodes and its route, a polyline or a chain of
// cubic curves (1 + 3k points).
struct RoutedEdge {
  std::string src;
  std::string dst;
  std::vector<std::pair<double, double>> points;
  bool curve = false;
};

// Curves are cut into this many straight pieces per cubic.
inline constexpr int kCurveSamples = 16;

inline std::vector<vela::geo::Segment> Flatten(const RoutedEdge& e) {
  std::vector<vela::geo::PointRef> line;
  if (e.curve && e.points.size() >= 4) {
    line.push_back(vela::geo::NewPoint(e.points[0].first, e.points[0].second));
    for (size_t i = 0; i + 3 < e.points.size(); i += 3) {
      vela::geo::Points control;
      for (size_t k = 0; k < 4; ++k) {
        control.push_back(vela::geo::NewPoint(e.points[i + k].first, e.points[i + k].second));
      }
      vela::geo::BezierCurve curve = vela::geo::NewBezierCurve(control);
      for (int s = 1; s <= kCurveSamples; ++s) line.push_back(curve.At(double(s) / kCurveSamples));
    }
  } else {
    for (const auto& [x, y] : e.points) line.push_back(vela::geo::NewPoint(x, y));
  }
  std::vector<vela::geo::Segment> segments;
  for (size_t i = 0; i + 1 < line.size(); ++i) segments.emplace_back(line[i], line[i + 1]);
  return segments;
}

// Crossings between edges that share no end node, each pair of crossing
// pieces counted once.
inline int64_t CountCrossings(const std::vector<RoutedEdge>& edges) {
  struct Flat {
    std::vector<vela::geo::Segment> segments;
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  };
  std::vector<Flat> flat;
  for (const RoutedEdge& e : edges) {
    Flat f;
    f.segments = Flatten(e);
    for (const auto& s : f.segments) {
      for (const auto* p : {s.start.get(), s.end.get()}) {
        f.x0 = std::min(f.x0, p->x);
        f.y0 = std::min(f.y0, p->y);
        f.x1 = std::max(f.x1, p->x);
        f.y1 = std::max(f.y1, p->y);
      }
    }
    flat.push_back(std::move(f));
  }
  int64_t crossings = 0;
  for (size_t i = 0; i < edges.size(); ++i) {
    for (size_t j = i + 1; j < edges.size(); ++j) {
      const RoutedEdge& a = edges[i];
      const RoutedEdge& b = edges[j];
      if (a.src == b.src || a.src == b.dst || a.dst == b.src || a.dst == b.dst) continue;
      const Flat& fa = flat[i];
      const Flat& fb = flat[j];
      if (fa.x1 < fb.x0 || fb.x1 < fa.x0 || fa.y1 < fb.y0 || fb.y1 < fa.y0) continue;
      for (const auto& sa : fa.segments) {
        for (const auto& sb : fb.segments) {
          if (sa.Intersects(sb)) ++crossings;
        }
      }
    }
  }
  return crossings;
}

inline std::vector<RoutedEdge> DiagramRoutes(const vela::v2irizoz::Diagram& d) {
  std::vector<RoutedEdge> edges;
  if (!d.connections) return edges;
  for (const auto& c : *d.connections) {
    RoutedEdge e{c.src, c.dst, {}, c.is_curve};
    for (const auto& p : c.route) e.points.push_back({p->x, p->y});
    edges.push_back(std::move(e));
  }
  return edges;
}

inline std::string DotID(std::string id) {
  std::replace(id.begin(), id.end(), '.', '_');
  return "\"" + id + "\"";
}

// The board's shapes and connections as a dot graph: a shape that holds
// others is a cluster, every other shape a node fixed at its size (diagram
// units read as points).
inline std::string BoardDot(const vela::v2irizoz::Diagram& d) {
  std::map<std::string, std::vector<const vela::v2irizoz::Shape*>> children;
  std::map<std::string, const vela::v2irizoz::Shape*> by_id;
  for (const auto& s : *d.shapes) by_id[s.id] = &s;
  for (const auto& s : *d.shapes) {
    size_t dot = s.id.rfind('.');
    std::string parent = dot == std::string::npos ? "" : s.id.substr(0, dot);
    children[by_id.count(parent) ? parent : ""].push_back(&s);
  }
  std::string text = "digraph G {\n  node [shape=box, fixedsize=true, label=\"\"];\n";
  auto emit = [&](auto& self, const std::string& parent) -> void {
    for (const vela::v2irizoz::Shape* s : children[parent]) {
      if (children.count(s->id)) {
        text += "subgraph " + DotID("cluster_" + s->id) + " {\n";
        self(self, s->id);
        text += "}\n";
      } else {
        text += DotID(s->id) + " [width=" + std::to_string(double(s->width) / 72) +
                ", height=" + std::to_string(double(s->height) / 72) + "];\n";
      }
    }
  };
  emit(emit, "");
  for (const auto& c : *d.connections) text += DotID(c.src) + " -> " + DotID(c.dst) + ";\n";
  return text + "}\n";
}

}  // namespace vela_bench
