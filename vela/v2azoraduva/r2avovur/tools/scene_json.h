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
//
// Paints are a colour, {"linear": {"points": [x1, y1, x2, y2], "stops":
// [[offset, colour], ...], "spread": "pad|reflect|repeat", "units":
// "userSpaceOnUse|objectBoundingBox", "transform": [...]}}, {"radial":
// {"center": [cx, cy], "r": r, "focal": [fx, fy], "fr": fr, ...the same}}
// or {"pattern": {"tile": [x, y, w, h], "root": node, "transform": [...]}}
// (user space). Nodes also take "blend" (multiply|darken|color-burn|
// overlay|lighten), "clip": {"d": [...], "fillRule": "evenodd", "transform":
// [...]}, "mask": {"type": "alpha|luminance", "root": node, "transform":
// [...]}, "filters": [{"blur": {"sigma": [sx, sy], "linearRGB": true}},
// {"shadow": {"offset": [dx, dy], "sigma": [sx, sy], "color": colour}}] and
// "animations": [{"property": "opacity|transform|fill", "delay": seconds,
// "duration": seconds, "repeat": bool, "keyframes": [[offset, value,
// easing?], ...]}] with easing "linear", "step-start", "step-end" or
// [x1, y1, x2, y2]. The scene's "time" (seconds) picks the frame.
//
// Images: {"image": {"asset": id, "box": [x, y, w, h], "align": "xMidYMid",
// "fit": "meet|slice"}} naming an entry of the scene's "assets": {id:
// {"raster": {"mime": "image/png", "file": "a.png" (or "base64": ...),
// "width": w, "height": h}}} or {id: {"vector": {"viewBox": [...], "root":
// node}}}. In SVG a raster is an <image> with a data URL and a vector asset
// a nested <svg> cut to its box.
//
// Text: {"text": {"text": "Hello", "origin": [x, y], "size": 16, "font": id,
// "fallbacks": [id, ...], "anchor": "start|middle|end", "fill": paint,
// "stroke": ..., "underline": bool, "underlineProgress": p, "strike": bool,
// "family": name}} with fonts among the assets: {id: {"font": {"file":
// "/usr/share/fonts/.../DejaVuSans.ttf", "face": 0}}}. In SVG text is a
// <text> element in the named family (for a look only).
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
  velaodara::TimeSpan time{0};  // the animation instant drawn
};

// How SceneToSvg writes blurs: as the box passes the renderer runs
// (feConvolveMatrix, one per pass) or as feGaussianBlur.
enum class SvgBlur { kBoxPasses, kGaussian };

// Refuses text over this size; the tool reads files from tests only.
constexpr size_t kMaxSceneBytes = 64 << 20;
// Deeper node nesting is refused while reading.
constexpr int kMaxSceneDepth = 256;
// Arrays and objects nest at most this deep in the text (a node level takes
// two: its object and its children list); deeper text is refused unread.
constexpr int kMaxJsonDepth = 2 * kMaxSceneDepth + 8;

base::Result<Scene> ParseScene(std::string_view json);
// The same, with relative asset files read from `dir` (ending in '/').
base::Result<Scene> ParseSceneIn(std::string_view json, const std::string& dir);
base::Result<Scene> LoadScene(const std::string& path);
// The scene as an SVG document of the frame's size.
// Animated values are written as they stand at the scene's time; filters
// get a userSpaceOnUse region covering the frame.
std::string SceneToSvg(const Scene& scene, SvgBlur blur = SvgBlur::kBoxPasses);
// The visualizer's options with the scene's scale, background and time.
FrameOptions SceneOptions(const Scene& scene);
base::Result<void> WritePng(const std::string& path, const Frame& frame);
base::Result<Frame> ReadPng(const std::string& path);

}  // namespace vela::r2avovur::tools
