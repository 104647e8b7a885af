/*
 * Builds the two inputs of a grid plan: a flat board of shapes and connections, and an object tree
 * that knows nesting and grids. Cell and Wire make the entries, Board keeps them in the given
 * order, and Tree turns dotted ids into nested objects. The ids are the sole link between board
 * and tree, so a test must spell them alike in both.
 */
#pragma once
// Small grid boards for the grid motion tests: cells placed by hand and the
// object tree that says which of them form grids.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vela/v2irizoz/diagram.h"
#include "vela/velagraph/graph.h"

namespace vela::velalib::grid_test_support {

inline v2irizoz::Shape Cell(std::string id, int64_t x, int64_t y, int64_t w = 100, int64_t h = 60) {
  v2irizoz::Shape s;
  s.id = std::move(id);
  s.type = "rectangle";
  s.pos = {x, y};
  s.width = w;
  s.height = h;
  s.opacity = 1;
  s.stroke_width = 2;
  // Read from s.id because the parameter has already been moved away.
  s.label = s.id;
  s.font_size = 16;
  s.label_width = 20;
  s.label_height = 21;
  s.label_position = "INSIDE_MIDDLE_CENTER";
  return s;
}

inline v2irizoz::Connection Wire(std::string src, std::string dst,
                                 std::vector<std::pair<double, double>> points) {
  v2irizoz::Connection c;
  // Must come before the moves below, which take the strings' contents.
  c.id = "(" + src + " -> " + dst + ")[0]";
  c.src = std::move(src);
  c.dst = std::move(dst);
  c.opacity = 1;
  c.stroke_width = 2;
  c.dst_arrow = "triangle";
  for (auto [x, y] : points) c.route.push_back(geo::NewPoint(x, y));
  return c;
}

inline v2irizoz::Diagram Board(std::vector<v2irizoz::Shape> shapes,
                               std::vector<v2irizoz::Connection> connections = {}) {
  v2irizoz::Diagram d;
  d.shapes = std::move(shapes);
  // Set even for an empty list, so the field is present on boards without connections.
  d.connections = std::move(connections);
  return d;
}

// An object tree from absolute IDs in parent-first order; IDs listed in
// `grids` (and "" for the root) are grids.
inline std::shared_ptr<velagraph::Graph> Tree(const std::vector<std::string>& ids,
                                              const std::vector<std::string>& grids) {
  std::shared_ptr<velagraph::Graph> g = velagraph::NewGraph();
  auto is_grid = [&grids](const std::string& id) {
    for (const std::string& grid : grids) {
      if (grid == id) return true;
    }
    return false;
  };
  if (is_grid("")) g->root->MutableAttributes().grid_columns = velagraph::Scalar{"2"};
  for (const std::string& id : ids) {
    // Stays the root when no object with the parent's id exists yet, which is why parents must be
    // listed before their children.
    velagraph::Object* parent = g->root;
    std::string prefix;
    size_t dot = id.rfind('.');
    std::string own = dot == std::string::npos ? id : id.substr(dot + 1);
    if (dot != std::string::npos) {
      std::string parent_id = id.substr(0, dot);
      for (velagraph::Object* o : g->objects) {
        if (o->AbsID() == parent_id) parent = o;
      }
    }
    velagraph::Object* o = parent->NewObject(own);
    if (is_grid(id)) o->MutableAttributes().grid_columns = velagraph::Scalar{"2"};
  }
  return g;
}

}  // namespace vela::velalib::grid_test_support
