#pragma once
// A seeded layered-layout workload shared by the layout benchmarks: n nodes
// in n / 10 containers, a binary tree inside each, and edges to the next
// container until there are 1.5 n edges in all; written as Vela text, and
// as Graphviz text for `dot` with the sizes our compile measured. Crossings
// of laid-out routes are counted by one counter for every engine, curves
// sampled alike.
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vela/lib/geo/bezier.h"
#include "vela/lib/geo/segment.h"

namespace vela_bench {

struct LayeredGraph {
  int containers = 0;
  int per_container = 10;
  // (container, node) pairs, source first.
  std::vector<std::pair<std::pair<int, int>, std::pair<int, int>>> edges;

  static std::string NodeID(int container, int node) {
    return "c" + std::to_string(container) + ".n" + std::to_string(node);
  }
};

// A small linear congruential generator, so the workload is the same with
// every standard library.
inline uint32_t NextRandom(uint64_t& state) {
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  return static_cast<uint32_t>(state >> 33);
}

inline LayeredGraph MakeLayeredGraph(int nodes, uint64_t seed = 7) {
  LayeredGraph g;
  g.containers = nodes / g.per_container;
  for (int c = 0; c < g.containers; ++c) {
    for (int i = 1; i < g.per_container; ++i) g.edges.push_back({{c, (i - 1) / 2}, {c, i}});
  }
  uint64_t state = seed;
  size_t want = static_cast<size_t>(nodes) * 3 / 2;
  while (g.edges.size() < want) {
    int c = static_cast<int>(NextRandom(state) % static_cast<uint32_t>(g.containers - 1));
    int from = static_cast<int>(NextRandom(state) % static_cast<uint32_t>(g.per_container));
    int to = static_cast<int>(NextRandom(state) % static_cast<uint32_t>(g.per_container));
    g.edges.push_back({{c, from}, {c + 1, to}});
  }
  return g;
}

inline std::string LayeredVela(const LayeredGraph& g) {
  std::string text;
  for (int c = 0; c < g.containers; ++c) {
    text += "c" + std::to_string(c) + ": Group " + std::to_string(c) + " {\n";
    for (int i = 0; i < g.per_container; ++i) {
      text += "  n" + std::to_string(i) + ": Service " +
              std::to_string((c * g.per_container + i) * 7919 % 100000) + "\n";
    }
    text += "}\n";
  }
  for (const auto& [from, to] : g.edges) {
    text += LayeredGraph::NodeID(from.first, from.second) + " -> " +
            LayeredGraph::NodeID(to.first, to.second) + "\n";
  }
  return text;
}

// Graphviz text with each node fixed at the size (in diagram units, which
// dot reads as points) that `sizes` gives for its Vela id, containers as
// clusters.
inline std::string LayeredDot(const LayeredGraph& g,
                              const std::map<std::string, std::pair<double, double>>& sizes) {
  auto dot_id = [](int c, int i) { return "c" + std::to_string(c) + "_n" + std::to_string(i); };
  std::string text = "digraph G {\n  node [shape=box, fixedsize=true, label=\"\"];\n";
  for (int c = 0; c < g.containers; ++c) {
    text += "  subgraph cluster_" + std::to_string(c) + " {\n";
    for (int i = 0; i < g.per_container; ++i) {
      auto it = sizes.find(LayeredGraph::NodeID(c, i));
      double w = it != sizes.end() ? it->second.first : 100;
      double h = it != sizes.end() ? it->second.second : 66;
      text += "    " + dot_id(c, i) + " [width=" + std::to_string(w / 72) +
              ", height=" + std::to_string(h / 72) + "];\n";
    }
    text += "  }\n";
  }
  for (const auto& [from, to] : g.edges) {
    text += "  " + dot_id(from.first, from.second) + " -> " + dot_id(to.first, to.second) + ";\n";
  }
  return text + "}\n";
}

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
    double x0, y0, x1, y1;
  };
  std::vector<Flat> flat;
  for (const RoutedEdge& e : edges) {
    Flat f{Flatten(e), INFINITY, INFINITY, -INFINITY, -INFINITY};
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

}  // namespace vela_bench
