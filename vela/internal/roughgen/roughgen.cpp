#include "vela/internal/roughgen/roughgen.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/format/format.h"
#include "base/js/js_engine.h"

namespace vela::roughgen {
namespace roughgen_detail {  // this file's helpers; a unity batch keeps them apart

using nlohmann::json;

// The names of the functions the bundle defines (js/bundle_entry.js).
constexpr std::string_view kFigureFunction = "velaRoughFigure";
constexpr std::string_view kLoopFunction = "velaRoughLoop";

// The option fields by their engine names, once for Options and once for
// ResolvedOptions (both list the same names in the same order).
template <typename T>
struct Field {
  std::string_view name;
  T Options::*given;
};

constexpr Field<std::optional<double>> kNumberOptions[] = {
    {"maxRandomnessOffset", &Options::max_randomness_offset},
    {"roughness", &Options::roughness},
    {"bowing", &Options::bowing},
    {"strokeWidth", &Options::stroke_width},
    {"curveFitting", &Options::curve_fitting},
    {"curveTightness", &Options::curve_tightness},
    {"curveStepCount", &Options::curve_step_count},
    {"fillWeight", &Options::fill_weight},
    {"hachureAngle", &Options::hachure_angle},
    {"hachureGap", &Options::hachure_gap},
    {"simplification", &Options::simplification},
    {"dashOffset", &Options::dash_offset},
    {"dashGap", &Options::dash_gap},
    {"zigzagOffset", &Options::zigzag_offset},
    {"seed", &Options::seed},
    {"strokeLineDashOffset", &Options::stroke_line_dash_offset},
    {"fillLineDashOffset", &Options::fill_line_dash_offset},
    {"fixedDecimalPlaceDigits", &Options::fixed_decimal_place_digits},
    {"fillShapeRoughnessGain", &Options::fill_shape_roughness_gain},
};
constexpr Field<std::optional<std::string>> kTextOptions[] = {
    {"stroke", &Options::stroke},
    {"fill", &Options::fill},
    {"fillStyle", &Options::fill_style},
};
constexpr Field<std::optional<bool>> kFlagOptions[] = {
    {"disableMultiStroke", &Options::disable_multi_stroke},
    {"disableMultiStrokeFill", &Options::disable_multi_stroke_fill},
    {"preserveVertices", &Options::preserve_vertices},
};
constexpr Field<std::optional<std::vector<double>>> kDashOptions[] = {
    {"strokeLineDash", &Options::stroke_line_dash},
    {"fillLineDash", &Options::fill_line_dash},
};

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kLine:
      return "line";
    case Kind::kRectangle:
      return "rectangle";
    case Kind::kEllipse:
      return "ellipse";
    case Kind::kCircle:
      return "circle";
    case Kind::kArc:
      return "arc";
    case Kind::kLinearPath:
      return "linearPath";
    case Kind::kPolygon:
      return "polygon";
    case Kind::kCurve:
      return "curve";
    case Kind::kPath:
      return "path";
  }
  return "line";
}

size_t ArgCount(Kind kind) {
  switch (kind) {
    case Kind::kLine:
    case Kind::kRectangle:
    case Kind::kEllipse:
      return 4;
    case Kind::kCircle:
      return 3;
    case Kind::kArc:
      return 6;
    default:
      return 0;
  }
}

bool TakesPoints(Kind kind) {
  return kind == Kind::kLinearPath || kind == Kind::kPolygon || kind == Kind::kCurve;
}

base::Result<void> CheckOptions(const Options& options, std::string_view what) {
  for (const auto& field : kNumberOptions) {
    const std::optional<double>& value = options.*field.given;
    if (value && !std::isfinite(*value)) {
      return base::Errorf("rough %s option %s is not finite", what, field.name);
    }
  }
  for (const auto& field : kDashOptions) {
    const std::optional<std::vector<double>>& dashes = options.*field.given;
    if (!dashes) continue;
    if (dashes->size() > kMaxDashes) {
      return base::Errorf("rough %s option %s has %d entries, more than %d", what, field.name,
                          dashes->size(), kMaxDashes);
    }
    for (double dash : *dashes) {
      if (!std::isfinite(dash)) {
        return base::Errorf("rough %s option %s is not finite", what, field.name);
      }
    }
  }
  return {};
}

json OptionsJson(const Options& options) {
  json out = json::object();
  for (const auto& field : kNumberOptions) {
    if (const auto& value = options.*field.given) out[std::string(field.name)] = *value;
  }
  for (const auto& field : kTextOptions) {
    if (const auto& value = options.*field.given) out[std::string(field.name)] = *value;
  }
  for (const auto& field : kFlagOptions) {
    if (const auto& value = options.*field.given) out[std::string(field.name)] = *value;
  }
  for (const auto& field : kDashOptions) {
    if (const auto& value = options.*field.given) out[std::string(field.name)] = *value;
  }
  return out;
}

// A coordinate or option number of the answer: JSON carries NaN and the
// infinities as null.
bool ReadNumber(const json& value, double& out) {
  if (value.is_number()) {
    out = value.get<double>();
    return true;
  }
  if (value.is_null()) {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  return false;
}

bool ReadNumbers(const json& value, std::vector<double>& out) {
  if (!value.is_array()) return false;
  out.resize(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (!ReadNumber(value[i], out[i])) return false;
  }
  return true;
}

// Resolved options through an Options record (the same names), then the
// required fields checked present.
bool ReadResolved(const json& value, ResolvedOptions& out) {
  if (!value.is_object()) return false;
  Options read;
  for (const auto& field : kNumberOptions) {
    auto at = value.find(field.name);
    if (at == value.end()) continue;
    double number = 0;
    if (!ReadNumber(*at, number)) return false;
    read.*field.given = number;
  }
  for (const auto& field : kTextOptions) {
    auto at = value.find(field.name);
    if (at == value.end()) continue;
    if (!at->is_string()) return false;
    read.*field.given = at->get<std::string>();
  }
  for (const auto& field : kFlagOptions) {
    auto at = value.find(field.name);
    if (at == value.end()) continue;
    if (!at->is_boolean()) return false;
    read.*field.given = at->get<bool>();
  }
  for (const auto& field : kDashOptions) {
    auto at = value.find(field.name);
    if (at == value.end()) continue;
    std::vector<double> dashes;
    if (!ReadNumbers(*at, dashes)) return false;
    read.*field.given = std::move(dashes);
  }
  if (!read.max_randomness_offset || !read.roughness || !read.bowing || !read.stroke ||
      !read.stroke_width || !read.curve_fitting || !read.curve_tightness ||
      !read.curve_step_count || !read.fill_style || !read.fill_weight || !read.hachure_angle ||
      !read.hachure_gap || !read.dash_offset || !read.dash_gap || !read.zigzag_offset ||
      !read.seed || !read.disable_multi_stroke || !read.disable_multi_stroke_fill ||
      !read.preserve_vertices || !read.fill_shape_roughness_gain) {
    return false;
  }
  out = ResolvedOptions{
      .max_randomness_offset = *read.max_randomness_offset,
      .roughness = *read.roughness,
      .bowing = *read.bowing,
      .stroke = *read.stroke,
      .stroke_width = *read.stroke_width,
      .curve_fitting = *read.curve_fitting,
      .curve_tightness = *read.curve_tightness,
      .curve_step_count = *read.curve_step_count,
      .fill = read.fill,
      .fill_style = *read.fill_style,
      .fill_weight = *read.fill_weight,
      .hachure_angle = *read.hachure_angle,
      .hachure_gap = *read.hachure_gap,
      .simplification = read.simplification,
      .dash_offset = *read.dash_offset,
      .dash_gap = *read.dash_gap,
      .zigzag_offset = *read.zigzag_offset,
      .seed = *read.seed,
      .stroke_line_dash = read.stroke_line_dash,
      .stroke_line_dash_offset = read.stroke_line_dash_offset,
      .fill_line_dash = read.fill_line_dash,
      .fill_line_dash_offset = read.fill_line_dash_offset,
      .disable_multi_stroke = *read.disable_multi_stroke,
      .disable_multi_stroke_fill = *read.disable_multi_stroke_fill,
      .preserve_vertices = *read.preserve_vertices,
      .fixed_decimal_place_digits = read.fixed_decimal_place_digits,
      .fill_shape_roughness_gain = *read.fill_shape_roughness_gain,
  };
  return true;
}

json ResolvedJson(const ResolvedOptions& options) {
  json out = json::object();
  auto number = [&](std::string_view name, double value) {
    out[std::string(name)] = std::isfinite(value) ? json(value) : json(nullptr);
  };
  number("maxRandomnessOffset", options.max_randomness_offset);
  number("roughness", options.roughness);
  number("bowing", options.bowing);
  out["stroke"] = options.stroke;
  number("strokeWidth", options.stroke_width);
  number("curveFitting", options.curve_fitting);
  number("curveTightness", options.curve_tightness);
  number("curveStepCount", options.curve_step_count);
  if (options.fill) out["fill"] = *options.fill;
  out["fillStyle"] = options.fill_style;
  number("fillWeight", options.fill_weight);
  number("hachureAngle", options.hachure_angle);
  number("hachureGap", options.hachure_gap);
  if (options.simplification) number("simplification", *options.simplification);
  number("dashOffset", options.dash_offset);
  number("dashGap", options.dash_gap);
  number("zigzagOffset", options.zigzag_offset);
  number("seed", options.seed);
  if (options.stroke_line_dash) out["strokeLineDash"] = *options.stroke_line_dash;
  if (options.stroke_line_dash_offset) {
    number("strokeLineDashOffset", *options.stroke_line_dash_offset);
  }
  if (options.fill_line_dash) out["fillLineDash"] = *options.fill_line_dash;
  if (options.fill_line_dash_offset) number("fillLineDashOffset", *options.fill_line_dash_offset);
  out["disableMultiStroke"] = options.disable_multi_stroke;
  out["disableMultiStrokeFill"] = options.disable_multi_stroke_fill;
  out["preserveVertices"] = options.preserve_vertices;
  if (options.fixed_decimal_place_digits) {
    number("fixedDecimalPlaceDigits", *options.fixed_decimal_place_digits);
  }
  number("fillShapeRoughnessGain", options.fill_shape_roughness_gain);
  return out;
}

bool ReadSets(const json& value, std::vector<OpSet>& out) {
  if (!value.is_array()) return false;
  out.resize(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const json& set = value[i];
    if (!set.is_object()) return false;
    auto type = set.find("type");
    auto ops = set.find("ops");
    if (type == set.end() || !type->is_string() || ops == set.end() || !ops->is_array()) {
      return false;
    }
    OpSet& read = out[i];
    read.type = type->get<std::string>();
    read.ops.resize(ops->size());
    for (size_t j = 0; j < ops->size(); ++j) {
      const json& op = (*ops)[j];
      if (!op.is_object()) return false;
      auto verb = op.find("op");
      auto data = op.find("data");
      if (verb == op.end() || !verb->is_string() || data == op.end() ||
          !ReadNumbers(*data, read.ops[j].data)) {
        return false;
      }
      read.ops[j].op = verb->get<std::string>();
    }
    if (auto size = set.find("size"); size != set.end()) {
      std::vector<double> pair;
      if (!ReadNumbers(*size, pair) || pair.size() != 2) return false;
      read.size = std::make_pair(pair[0], pair[1]);
    }
    if (auto path = set.find("path"); path != set.end()) {
      if (!path->is_string()) return false;
      read.path = path->get<std::string>();
    }
  }
  return true;
}

bool ReadPaths(const json& value, std::vector<PathInfo>& out) {
  if (!value.is_array()) return false;
  out.resize(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const json& path = value[i];
    if (!path.is_object()) return false;
    auto d = path.find("d");
    auto stroke = path.find("stroke");
    auto width = path.find("strokeWidth");
    if (d == path.end() || !d->is_string() || stroke == path.end() || !stroke->is_string() ||
        width == path.end() || !width->is_string()) {
      return false;
    }
    out[i].d = d->get<std::string>();
    out[i].stroke = stroke->get<std::string>();
    out[i].stroke_width = width->get<std::string>();
    if (auto fill = path.find("fill"); fill != path.end()) {
      if (!fill->is_string()) return false;
      out[i].fill = fill->get<std::string>();
    }
  }
  return true;
}

base::Result<base::JsEngine*> ThreadRough() {
  return base::ThreadEngine("roughjs", [](base::JsEngine& engine) -> base::Result<void> {
    TRY(engine.Evaluate(internal::RoughBundle(), "rough_bundle.js"));
    return {};
  });
}

json FigureValue(const Figure& figure) {
  json generators = json::array();
  for (const Options& options : figure.generators) generators.push_back(OptionsJson(options));
  json calls = json::array();
  for (const Call& call : figure.calls) {
    json item = {{"g", call.generator}, {"kind", KindName(call.kind)}};
    if (!call.args.empty()) item["args"] = call.args;
    if (TakesPoints(call.kind)) {
      json points = json::array();
      for (const Point& p : call.points) points.push_back({p.x, p.y});
      item["points"] = std::move(points);
    }
    if (call.kind == Kind::kPath) item["d"] = call.path_data;
    if (call.closed) item["closed"] = true;
    item["options"] = OptionsJson(call.options);
    if (call.want & kWantSets) item["sets"] = true;
    if (call.want & kWantPaths) item["paths"] = true;
    calls.push_back(std::move(item));
  }
  return {{"generators", std::move(generators)}, {"calls", std::move(calls)}};
}

std::string Dump(const json& value) {
  // Path texts come from our own boards, but a broken UTF-8 one must not
  // stop the call: it is replaced, and the generator reads only its syntax.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace roughgen_detail

namespace internal {

base::Result<void> CheckFigure(const Figure& figure) {
  using namespace roughgen_detail;
  if (figure.calls.size() > kMaxCalls) {
    return base::Errorf("rough figure has %d drawings, more than %d", figure.calls.size(),
                        kMaxCalls);
  }
  if (figure.generators.size() > kMaxGenerators) {
    return base::Errorf("rough figure has %d generators, more than %d", figure.generators.size(),
                        kMaxGenerators);
  }
  for (const Options& options : figure.generators) TRY(CheckOptions(options, "generator"));
  for (size_t i = 0; i < figure.calls.size(); ++i) {
    const Call& call = figure.calls[i];
    if (call.generator >= figure.generators.size()) {
      return base::Errorf("rough drawing %d names generator %d of %d", i, call.generator,
                          figure.generators.size());
    }
    if (call.args.size() != ArgCount(call.kind)) {
      return base::Errorf("rough drawing %d (%s) has %d arguments, want %d", i, KindName(call.kind),
                          call.args.size(), ArgCount(call.kind));
    }
    for (double arg : call.args) {
      if (!std::isfinite(arg)) return base::Errorf("rough drawing %d has a non-finite argument", i);
    }
    if (call.points.size() > kMaxPoints) {
      return base::Errorf("rough drawing %d has %d points, more than %d", i, call.points.size(),
                          kMaxPoints);
    }
    for (const Point& p : call.points) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
        return base::Errorf("rough drawing %d has a non-finite point", i);
      }
    }
    if (call.path_data.size() > kMaxPathDataBytes) {
      return base::Errorf("rough drawing %d has %d bytes of path data, more than %d", i,
                          call.path_data.size(), kMaxPathDataBytes);
    }
    TRY(CheckOptions(call.options, "drawing"));
  }
  return {};
}

std::string FigureJson(const Figure& figure) {
  return roughgen_detail::Dump(roughgen_detail::FigureValue(figure));
}

base::Result<std::vector<Drawable>> ReadDrawables(std::string_view reply, const Figure& figure) {
  using namespace roughgen_detail;
  json parsed = json::parse(reply, nullptr, false);
  if (!parsed.is_object()) return base::Error::New("the rough engine answered no drawables");
  if (auto error = parsed.find("error"); error != parsed.end()) {
    if (error->is_string()) return base::Errorf("rough engine: %s", error->get<std::string>());
    return base::Error::New("the rough engine failed");
  }
  auto drawables = parsed.find("drawables");
  if (drawables == parsed.end() || !drawables->is_array() ||
      drawables->size() != figure.calls.size()) {
    return base::Error::New("the rough engine answered drawables of another figure");
  }
  std::vector<Drawable> out(figure.calls.size());
  for (size_t i = 0; i < out.size(); ++i) {
    const json& item = (*drawables)[i];
    const unsigned want = figure.calls[i].want;
    bool usable = item.is_object();
    if (usable) {
      auto shape = item.find("shape");
      usable = shape != item.end() && shape->is_string();
      if (usable) out[i].shape = shape->get<std::string>();
    }
    if (usable && (want & kWantSets)) {
      auto options = item.find("options");
      auto sets = item.find("sets");
      ResolvedOptions resolved;
      usable = options != item.end() && ReadResolved(*options, resolved) && sets != item.end() &&
               ReadSets(*sets, out[i].sets);
      if (usable) out[i].options = std::move(resolved);
    }
    if (usable && (want & kWantPaths)) {
      auto paths = item.find("paths");
      usable = paths != item.end() && ReadPaths(*paths, out[i].paths);
    }
    if (!usable) return base::Errorf("the rough engine answered drawable %d in another form", i);
  }
  return out;
}

std::string DrawableJson(const Drawable& drawable) {
  using namespace roughgen_detail;
  json out = {{"shape", drawable.shape}};
  if (drawable.options) out["options"] = ResolvedJson(*drawable.options);
  if (drawable.options || !drawable.sets.empty()) {
    json sets = json::array();
    for (const OpSet& set : drawable.sets) {
      json ops = json::array();
      for (const Op& op : set.ops) {
        json data = json::array();
        for (double x : op.data) data.push_back(std::isfinite(x) ? json(x) : json(nullptr));
        ops.push_back({{"op", op.op}, {"data", std::move(data)}});
      }
      json item = {{"type", set.type}, {"ops", std::move(ops)}};
      if (set.size) item["size"] = {set.size->first, set.size->second};
      if (set.path) item["path"] = *set.path;
      sets.push_back(std::move(item));
    }
    out["sets"] = std::move(sets);
  }
  if (!drawable.paths.empty()) {
    json paths = json::array();
    for (const PathInfo& path : drawable.paths) {
      json item = {{"d", path.d}, {"stroke", path.stroke}, {"strokeWidth", path.stroke_width}};
      if (path.fill) item["fill"] = *path.fill;
      paths.push_back(std::move(item));
    }
    out["paths"] = std::move(paths);
  }
  return Dump(out);
}

base::Result<std::string> LoopInEngine(const base::Context& ctx, const Figure& figure, int repeat) {
  using namespace roughgen_detail;
  TRY(CheckFigure(figure));
  base::JsEngine* engine = TRY(ThreadRough());
  std::string request = Dump({{"repeat", repeat}, {"figure", FigureValue(figure)}});
  auto [call_ctx, cancel] = base::WithTimeout(ctx, kCallTimeLimit);
  return engine->CallWithString(call_ctx, kLoopFunction, request);
}

}  // namespace internal

base::Result<std::vector<Drawable>> Generate(const base::Context& ctx, const Figure& figure) {
  using namespace roughgen_detail;
  TRY(internal::CheckFigure(figure));
  if (figure.calls.empty()) return std::vector<Drawable>{};
  base::JsEngine* engine = TRY(ThreadRough());
  std::string request = internal::FigureJson(figure);
  auto [call_ctx, cancel] = base::WithTimeout(ctx, kCallTimeLimit);
  std::string reply = TRY(engine->CallWithString(call_ctx, kFigureFunction, request));
  return internal::ReadDrawables(reply, figure);
}

}  // namespace vela::roughgen
