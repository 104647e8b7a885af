#pragma once
// Hand-drawn drawables as typed scene paths, for the scene builder's sketch
// mode: `CompileScenePaths` turns one generator drawable into one
// `ScenePath` per operation set that draws something, under limits on
// operation sets and operations that are tested on counts before any
// conversion; `ConnectionDrawable` draws a connection route as chunked
// hand-drawn polylines and `ArrowheadDrawablesWithWidth` the figures of an
// arrowhead kind in its own frame (tip at the origin, pointing along +x).
//
//   roughgen::Drawable drawn = TRY(velasketch::ConnectionDrawable(&ctx, route, 100, 10000));
//   std::vector<velasketch::ScenePath> paths =
//       TRY(velasketch::CompileScenePaths(&ctx, drawn, 100, 10000));
//
// Every coordinate is checked to be finite and cut (not rounded) to six
// decimal places. Errors read "velasketch: ..."; a cancelled context gives
// its own error. The calls are pure apart from the generator, which runs in
// the calling thread's JavaScript engine.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/internal/roughgen/roughgen.h"
#include "vela/v2azoraduva/velaodara/scene.h"

namespace vela::velasketch {

// One compiled operation set. `path` holds the commands only (non-zero
// fill rule, no paints); the colours stay texts for the caller to resolve.
struct ScenePath {
  velaodara::Path path;
  std::string fill;    // "none" when the set is not filled
  std::string stroke;  // "none" when the set is not stroked
  double stroke_width = 0;
  std::vector<double> dash;
  double dash_offset = 0;
};

// `ctx` may be null (never cancelled).
base::Result<std::vector<ScenePath>> CompileScenePaths(const base::Context* ctx,
                                                       const roughgen::Drawable& drawable,
                                                       int64_t max_operation_sets,
                                                       int64_t max_operations);

// Segments of one hand-drawn polyline chunk; each cubic is flattened into
// this many segments.
inline constexpr int64_t kConnectionChunkSegments = 256;
inline constexpr int64_t kConnectionCubicSegments = 8;
// Operations one segment is charged against the operation limit.
inline constexpr int64_t kConnectionOperationsPerSegment = 4;

// The route (one move, then lines and cubics; only the commands are read)
// as one drawable of chunked polylines. `ctx` may be null.
base::Result<roughgen::Drawable> ConnectionDrawable(const base::Context* ctx,
                                                    const velaodara::Path& route,
                                                    int64_t max_operation_sets,
                                                    int64_t max_operations);

// The point of the cubic at t, by repeated linear interpolation.
velaodara::Point CubicPoint(velaodara::Point p0, velaodara::Point p1, velaodara::Point p2,
                            velaodara::Point p3, double t);

struct ArrowheadDrawables {
  std::vector<roughgen::Drawable> drawables;
  bool found = false;  // false, with no drawables, for a kind without a hand-drawn form
};
// The figures of an arrowhead kind at that stroke colour and width. Fails
// only when the generator itself does.
base::Result<ArrowheadDrawables> ArrowheadDrawablesWithWidth(std::string_view kind,
                                                             std::string_view stroke_color,
                                                             double stroke_width);

}  // namespace vela::velasketch
