#pragma once
// Small boards shared by the scene builder's tests.
#include <string>
#include <utility>
#include <vector>

#include "vela/lib/geo/point.h"
#include "vela/r2ezeziv/z2udaduzudizeza/catalogue.h"
#include "vela/v2azoraduva/velaodarabuild/builder_internal.h"
#include "vela/v2irizoz/diagram.h"

namespace vela::velaodarabuild::testing {

inline v2irizoz::Shape Rectangle(std::string id, int64_t x, int64_t y, int64_t w = 100,
                                 int64_t h = 50) {
  v2irizoz::Shape s;
  s.id = std::move(id);
  s.type = "rectangle";
  s.pos = {x, y};
  s.width = w;
  s.height = h;
  s.opacity = 1;
  s.fill = "B6";
  s.stroke = "B1";
  s.stroke_width = 2;
  return s;
}

inline v2irizoz::Connection Line(std::string id, std::vector<std::pair<double, double>> points) {
  v2irizoz::Connection c;
  c.id = std::move(id);
  c.opacity = 1;
  c.stroke = "B1";
  c.stroke_width = 2;
  c.src_arrow = "none";
  c.dst_arrow = "none";
  for (auto [x, y] : points) c.route.push_back(geo::NewPoint(x, y));
  return c;
}

inline v2irizoz::Diagram Board(std::vector<v2irizoz::Shape> shapes,
                               std::vector<v2irizoz::Connection> connections = {}) {
  v2irizoz::Diagram board;
  board.shapes = std::move(shapes);
  board.connections = std::move(connections);
  board.root.fill = "N7";
  board.root.opacity = 1;
  return board;
}

// The options of a build in the hand-drawn style under that budget.
inline Options SketchOptions(SketchBudget budget = {1000000, 10000000, 10000000}) {
  Options options;
  options.sketch = true;
  options.sketch_budget = budget;
  return options;
}

// A builder over its own board, for tests of single builder operations.
struct BuilderFixture {
  explicit BuilderFixture(v2irizoz::Diagram d = {}, Options o = {})
      : ctx(base::Background()),
        diagram(std::move(d)),
        builder(ctx, diagram, o, z2udaduzudizeza::Find(o.theme_id.value_or(0))) {
    (void)builder.IndexShapes();
  }
  // A reference to a run node in the body font.
  SceneTextReference Run(std::string id, std::string value, double size = 16) {
    v2irizoz::Text text;
    text.font_size = 16;
    velaodara::TextRun run;
    run.text = std::move(value);
    run.font = *builder.FontOf(text);
    run.font.size = size;
    return SceneTextReference{PrimitiveNode(std::move(id), std::move(run)), std::nullopt};
  }
  base::Context ctx;
  v2irizoz::Diagram diagram;
  Builder builder;
};

}  // namespace vela::velaodarabuild::testing
