#pragma once
// The hand-drawn path generator (npm roughjs, its generator API, bundled and
// run in base/js): one engine entry per figure, plain data both ways.
//
//   roughgen::Figure figure;
//   figure.generators.push_back({.seed = 1});
//   roughgen::Call& call = figure.calls.emplace_back();
//   call.kind = roughgen::Kind::kRectangle;
//   call.args = {0, 0, 100, 60};
//   call.options.stroke_width = 2;
//   call.want = roughgen::kWantPaths;
//   std::vector<roughgen::Drawable> drawn = TRY(roughgen::Generate(ctx, figure));
//   // drawn[0].paths[0].d is the engine's path text.
//
// A figure holds the generators it needs (each made fresh for this figure,
// with its own options, for example its seed) and the drawing calls, each
// naming its generator by position. The answer has one drawable per call,
// in call order: the drawable's operation sets and resolved options when
// asked for (`kWantSets`), and its path records (`toPaths`) when asked for
// (`kWantPaths`). Texts the engine prints (path data, stroke widths) are
// kept as the engine printed them.
//
// Everything is checked before the engine runs: counts against the limits
// below, every number finite. The engine is the calling thread's shared
// JavaScript engine (base::ThreadEngine, heap limit
// base::kThreadEngineHeapBytes), so any thread may call; a call stops at
// kCallTimeLimit or when the context is done, and an exhausted heap is an
// error, never a crash.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"

namespace vela::roughgen {

// Limits of one figure, tested on counts before the engine runs.
inline constexpr size_t kMaxCalls = 4096;             // drawings in one figure
inline constexpr size_t kMaxGenerators = 4096;        // one per call at most
inline constexpr size_t kMaxPoints = 1 << 16;         // points of one call
inline constexpr size_t kMaxPathDataBytes = 1 << 20;  // SVG path text of one call
inline constexpr size_t kMaxDashes = 64;              // entries of a dash list
// Far above what a figure within the limits takes; this only ends a call
// that would not.
inline constexpr std::chrono::seconds kCallTimeLimit{30};

// The generator's options (roughjs `Options`): unset fields keep the
// generator's defaults (or the generator's own options, for a call).
struct Options {
  std::optional<double> max_randomness_offset;
  std::optional<double> roughness;
  std::optional<double> bowing;
  std::optional<std::string> stroke;
  std::optional<double> stroke_width;
  std::optional<double> curve_fitting;
  std::optional<double> curve_tightness;
  std::optional<double> curve_step_count;
  std::optional<std::string> fill;
  std::optional<std::string> fill_style;
  std::optional<double> fill_weight;
  std::optional<double> hachure_angle;
  std::optional<double> hachure_gap;
  std::optional<double> simplification;
  std::optional<double> dash_offset;
  std::optional<double> dash_gap;
  std::optional<double> zigzag_offset;
  std::optional<double> seed;
  std::optional<std::vector<double>> stroke_line_dash;
  std::optional<double> stroke_line_dash_offset;
  std::optional<std::vector<double>> fill_line_dash;
  std::optional<double> fill_line_dash_offset;
  std::optional<bool> disable_multi_stroke;
  std::optional<bool> disable_multi_stroke_fill;
  std::optional<bool> preserve_vertices;
  std::optional<double> fixed_decimal_place_digits;
  std::optional<double> fill_shape_roughness_gain;
  bool operator==(const Options&) const = default;
};

// A drawable's resolved options (roughjs `ResolvedOptions`): the defaults
// merged with the call's options. Optional fields are those the engine
// leaves unset unless asked.
struct ResolvedOptions {
  double max_randomness_offset = 0;
  double roughness = 0;
  double bowing = 0;
  std::string stroke;
  double stroke_width = 0;
  double curve_fitting = 0;
  double curve_tightness = 0;
  double curve_step_count = 0;
  std::optional<std::string> fill;
  std::string fill_style;
  double fill_weight = 0;
  double hachure_angle = 0;
  double hachure_gap = 0;
  std::optional<double> simplification;
  double dash_offset = 0;
  double dash_gap = 0;
  double zigzag_offset = 0;
  double seed = 0;
  std::optional<std::vector<double>> stroke_line_dash;
  std::optional<double> stroke_line_dash_offset;
  std::optional<std::vector<double>> fill_line_dash;
  std::optional<double> fill_line_dash_offset;
  bool disable_multi_stroke = false;
  bool disable_multi_stroke_fill = false;
  bool preserve_vertices = false;
  std::optional<double> fixed_decimal_place_digits;
  double fill_shape_roughness_gain = 0;
  bool operator==(const ResolvedOptions&) const = default;
};

// One drawing operation (roughjs `Op`): the verb as the engine names it
// ("move", "lineTo", "bcurveTo", ...) and its coordinates. A coordinate the
// engine computed as NaN or an infinity arrives as NaN, for the reader to
// refuse.
struct Op {
  std::string op;
  std::vector<double> data;
  bool operator==(const Op&) const = default;
};

// One operation set (roughjs `OpSet`): its type ("path", "fillPath",
// "fillSketch", ...), operations, and the size and path text that some
// types carry.
struct OpSet {
  std::string type;
  std::vector<Op> ops;
  std::optional<std::pair<double, double>> size;
  std::optional<std::string> path;
  bool operator==(const OpSet&) const = default;
};

// One path record (roughjs `PathInfo`), with the stroke width printed by the
// engine's number printing (`String(n)`: "2", "0.5", "1e-7", "NaN").
struct PathInfo {
  std::string d;
  std::string stroke;
  std::string stroke_width;
  std::optional<std::string> fill;
  bool operator==(const PathInfo&) const = default;
};

enum class Kind {
  kLine,        // args x1, y1, x2, y2
  kRectangle,   // args x, y, width, height
  kEllipse,     // args centre x, centre y, width, height
  kCircle,      // args centre x, centre y, diameter
  kArc,         // args x, y, width, height, start, stop; `closed`
  kLinearPath,  // points
  kPolygon,     // points
  kCurve,       // points
  kPath,        // path_data (SVG path syntax)
};

// What a call answers besides the shape name.
inline constexpr unsigned kWantSets = 1;   // options and operation sets
inline constexpr unsigned kWantPaths = 2;  // path records

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Call {
  size_t generator = 0;  // position in Figure::generators
  Kind kind = Kind::kLine;
  std::vector<double> args;
  std::vector<Point> points;
  std::string path_data;
  bool closed = false;  // arcs only
  Options options;
  unsigned want = kWantSets;
};

struct Figure {
  std::vector<Options> generators;  // the options each generator is made with
  std::vector<Call> calls;
};

struct Drawable {
  std::string shape;
  std::optional<ResolvedOptions> options;  // with kWantSets
  std::vector<OpSet> sets;                 // with kWantSets
  std::vector<PathInfo> paths;             // with kWantPaths
  bool operator==(const Drawable&) const = default;
};

// Draws the figure: one drawable per call, in call order.
base::Result<std::vector<Drawable>> Generate(const base::Context& ctx, const Figure& figure);

namespace internal {
// The checks Generate makes before the engine runs.
base::Result<void> CheckFigure(const Figure& figure);
// The JSON text the bundle's entry takes.
std::string FigureJson(const Figure& figure);
// Reads the entry's answer for `figure`.
base::Result<std::vector<Drawable>> ReadDrawables(std::string_view reply, const Figure& figure);
// A drawable as the engine's own JSON form (`JSON.stringify` of a roughjs
// drawable without its random source; the path records under "paths"), for
// comparing with a peer.
std::string DrawableJson(const Drawable& drawable);
// The entry Generate calls, called `repeat` times inside the engine with the
// same figure text (a call's cost without the crossing); answers the
// engine's text of the last round.
base::Result<std::string> LoopInEngine(const base::Context& ctx, const Figure& figure, int repeat);
// The embedded bundle (a script for base/js).
std::string_view RoughBundle();
}  // namespace internal

}  // namespace vela::roughgen
