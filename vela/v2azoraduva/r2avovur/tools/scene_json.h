#pragma once
// Test tooling: scenes written as JSON, frames written as PNG, and the same
// scenes written as SVG for comparison with another renderer.
//
//   {"viewBox": [0, 0, 100, 60], "background": [255, 255, 255, 255],
//    "root": {"children": [
//      {"rect": {"box": [10, 10, 40, 20], "rx": 4, "fill": [200, 30, 30, 255],
//                "stroke": {"paint": [0, 0, 0, 255], "width": 2, "join": "round"}}},
//      {"transform": [1, 0, 0, 1, 60, 30],
//       "ellipse": {"center": [0, 0], "rx": 20, "ry": 10, "fill": [0, 90, 200, 255]}},
//      {"path": {"d": [["M", 5, 55], ["A", 10, 10, 0, 0, 1, 25, 55], ["Z"]],
//                "fill": [0, 150, 0, 255]}}]}}
//
// Paths take M, L, Q, C, A (rx ry rotation-in-degrees large sweep x y) and Z;
// strokes take paint, width, cap (butt|round|square), join
// (miter|round|bevel), miterLimit, dashes and dashOffset.
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "vela/v2azoraduva/r2avovur/render.h"
#include "vela/v2azoraduva/velaodara/scene.h"

namespace vela::r2avovur::tools {

struct Scene {
  std::shared_ptr<velaodara::Document> document;
  std::optional<velaodara::Color> background;
  double scale = 1;
};

// Refuses text over this size; the tool reads files from tests only.
constexpr size_t kMaxSceneBytes = 64 << 20;
// Deeper node nesting is refused while reading.
constexpr int kMaxSceneDepth = 256;
// Arrays and objects nest at most this deep in the text (a node level takes
// two: its object and its children list); deeper text is refused unread.
constexpr int kMaxJsonDepth = 2 * kMaxSceneDepth + 8;

base::Result<Scene> ParseScene(std::string_view json);
base::Result<Scene> LoadScene(const std::string& path);
// The scene as an SVG document of the frame's size.
std::string SceneToSvg(const Scene& scene);
base::Result<void> WritePng(const std::string& path, const Frame& frame);
base::Result<Frame> ReadPng(const std::string& path);

}  // namespace vela::r2avovur::tools
