/*
 * Turns a Figure into JSON text, hands it to a JavaScript engine running the bundled generator,
 * and reads the engine's record text back into Drawables. Generate is the main path: CheckFigure
 * first, then FigureJson, the engine call and ReadDrawables. The order matters, because the JSON
 * writers drop number errors and ReadDrawables splits on two control characters, both relying on
 * what CheckFigure has refused. Four tables pair each engine option name with its Options member
 * and serve the checks, the writer and the reader alike. The request and reply layouts are a
 * contract with the bundle script, so a change on one side needs the other.
 */
#include "vela/internal/roughgen/roughgen.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/format/format.h"
#include "base/js/js_engine.h"
#include "base/json/escape.h"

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
  // A pointer to member, so one loop can read or set the same option in whichever Options it is
  // given through `options.*field.given`. The tables reach Options alone; ResolvedOptions is
  // filled and printed field by field.
  T Options::*given;
};

// A numeric option with a row here is checked for finiteness, written to the request and read from
// the reply. It still needs its own line in ReadResolved's final copy and in ResolvedJson. Row
// order is the key order of the request and decides which bad option is reported first.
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
// These texts are also what OptionsHoldSeparator scans, so a text option missing here would skip
// the separator check as well as the request.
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
// Kept apart from the plain numbers because a list has two checks: its length against kMaxDashes,
// then each entry.
constexpr Field<std::optional<std::vector<double>>> kDashOptions[] = {
    {"strokeLineDash", &Options::stroke_line_dash},
    {"fillLineDash", &Options::fill_line_dash},
};

// The name goes into the request's "kind" and into the argument count error, so a spelling must
// suit the bundle before it suits a reader.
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
  // Reached by a value that has no case above. The switch has no default, which lets a compiler
  // warn when a new Kind is added without a name; without one it would be sent as a line.
  return "line";
}

// The exact length CheckFigure demands of Call::args. Point kinds and paths fall to the default of
// 0, so giving them arguments is an error and not ignored.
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

// Decides whether AppendCall writes the points. Points set on another kind still pass through
// CheckFigure's count and finiteness tests, but are left out of the request.
bool TakesPoints(Kind kind) {
  return kind == Kind::kLinearPath || kind == Kind::kPolygon || kind == Kind::kCurve;
}

// `what` is "generator" or "drawing" and only shapes the message: a NaN roughness on a call gives
// "rough drawing option roughness is not finite". Unset options pass. Flags need no check, and
// texts are tested separately by OptionsHoldSeparator.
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
    // The length is tested before the entries are walked, so an oversized list is reported as such
    // even if it also holds a NaN. 64 entries pass and 65 fail.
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
  // Any other JSON type, such as a string or a boolean, is a broken answer; ReadDrawables turns
  // the false into its "in another form" error.
  return false;
}

// On false, `out` may be partly filled, so a caller must drop it, as ReadResolved does with its
// local list.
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
  // Text that failed to parse arrives here as a discarded value, which is not an object, so bad
  // JSON and a wrong top-level type end the same way.
  if (!value.is_object()) return false;
  Options read;
  for (const auto& field : kNumberOptions) {
    auto at = value.find(field.name);
    // An absent key leaves its optional unset and is judged by the presence test further down.
    // Keys that no table names are ignored.
    if (at == value.end()) continue;
    double number = 0;
    if (!ReadNumber(*at, number)) return false;
    // A null was read as NaN, so the option counts as present: null satisfies the presence test
    // where a missing key does not.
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
  // Every field that ResolvedOptions holds as a plain value must be here, since the copy below
  // dereferences it unconditionally. The fill, simplification, both dash lists with their offsets,
  // and the decimal digits may be absent and are copied as optionals.
  if (!read.max_randomness_offset || !read.roughness || !read.bowing || !read.stroke ||
      !read.stroke_width || !read.curve_fitting || !read.curve_tightness ||
      !read.curve_step_count || !read.fill_style || !read.fill_weight || !read.hachure_angle ||
      !read.hachure_gap || !read.dash_offset || !read.dash_gap || !read.zigzag_offset ||
      !read.seed || !read.disable_multi_stroke || !read.disable_multi_stroke_fill ||
      !read.preserve_vertices || !read.fill_shape_roughness_gain) {
    return false;
  }
  // Designated initializers have to follow the declaration order of ResolvedOptions. A field left
  // out here would compile and quietly keep its default.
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

// The reverse of ReadResolved, with the key names spelled out again because the tables point into
// Options. Unset optionals produce no key at all, as JSON.stringify does for undefined, so that a
// comparison with the peer's object holds.
json ResolvedJson(const ResolvedOptions& options) {
  json out = json::object();
  auto number = [&](std::string_view name, double value) {
    // JSON has no NaN or infinity; null is what JSON.stringify prints for them and what ReadNumber
    // accepts.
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

// The answer's separators (js/bundle_entry.js); no text may hold them.
constexpr char kRecordSeparator = '\x1e';
constexpr char kUnitSeparator = '\x1f';

// Splits a record into views, one more than it has separators: "0\x1f\x1f" gives "0", "" and "",
// and an empty record gives one empty field. Empty fields are kept because ReadDrawables finds its
// values by position. The views point into the reply, so whatever outlives it must be copied.
std::vector<std::string_view> Fields(std::string_view record) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (true) {
    size_t end = record.find(kUnitSeparator, at);
    // A count of npos makes substr take the rest of the record, which is the last field.
    out.push_back(record.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) return out;
    at = end + 1;
  }
}

// A number as the engine prints it (String(n)): shortest round-trip digits,
// exponents, "NaN", "Infinity" and "-Infinity".
bool ReadText(std::string_view text, double& out) {
  if (text == "NaN") {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (text == "Infinity" || text == "-Infinity") {
    out = text[0] == '-' ? -std::numeric_limits<double>::infinity()
                         : std::numeric_limits<double>::infinity();
    return true;
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The parse must use up the whole text: "1x" stops after the 1 and is refused. from_chars
  // ignores the locale, so the decimal point is a dot everywhere.
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool HoldsSeparator(std::string_view text) {
  return text.find(kRecordSeparator) != std::string_view::npos ||
         text.find(kUnitSeparator) != std::string_view::npos;
}

// Covers stroke, fill and fill style. The stroke and fill come back as fields of path records,
// where either control character would shift the fields or cut the record short.
bool OptionsHoldSeparator(const Options& options) {
  for (const auto& field : kTextOptions) {
    if (const auto& value = options.*field.given; value && HoldsSeparator(*value)) return true;
  }
  return false;
}

base::Result<base::JsEngine*> ThreadRough() {
  // The key names this use of the thread's engine, and the callback loads the bundle that defines
  // the two entry functions. Both callers come through here before CallWithString, which looks a
  // function up by name.
  return base::ThreadEngine("roughjs", [](base::JsEngine& engine) -> base::Result<void> {
    TRY(engine.Evaluate(internal::RoughBundle(), "rough_bundle.js"));
    return {};
  });
}

// The request, written straight as JSON text (every number is finite by
// then): {"generators":[options...],"calls":[{...}...]}.
void AppendNumber(std::string& out, double value) { (void)base::AppendJsonFloat(out, value); }

// Writes the comma, the quoted key and the colon. `first` belongs to the caller, one per object:
// with roughness 1 and seed 1 set, the first key gets no comma and the second does, giving
// {"roughness":1,"seed":1}.
void AppendKey(std::string& out, bool& first, std::string_view key) {
  if (!first) out += ',';
  first = false;
  // `out += '"'` adds the opening quote and yields `out` itself as the argument. The escaper
  // writes just the body, so the closing quote is added separately here and at the other string
  // sites.
  base::AppendJsonString(out += '"', key);
  out += "\":";
}

// Unset options are left out instead of written as null, so the generator's own value stays in
// force. Options with nothing set become {}.
void AppendOptions(std::string& out, const Options& options) {
  out += '{';
  bool first = true;
  for (const auto& field : kNumberOptions) {
    if (const auto& value = options.*field.given) {
      AppendKey(out, first, field.name);
      AppendNumber(out, *value);
    }
  }
  for (const auto& field : kTextOptions) {
    if (const auto& value = options.*field.given) {
      AppendKey(out, first, field.name);
      base::AppendJsonString(out += '"', *value);
      out += '"';
    }
  }
  for (const auto& field : kFlagOptions) {
    if (const auto& value = options.*field.given) {
      AppendKey(out, first, field.name);
      out += *value ? "true" : "false";
    }
  }
  for (const auto& field : kDashOptions) {
    if (const auto& value = options.*field.given) {
      AppendKey(out, first, field.name);
      out += '[';
      for (size_t i = 0; i < value->size(); ++i) {
        if (i > 0) out += ',';
        AppendNumber(out, (*value)[i]);
      }
      out += ']';
    }
  }
  out += '}';
}

void AppendCall(std::string& out, const Call& call) {
  out += "{\"g\":";
  base::AppendJsonUint(out, call.generator);
  out += ",\"kind\":\"";
  // The name needs no escaping because KindName returns plain letters.
  out += KindName(call.kind);
  out += '"';
  if (!call.args.empty()) {
    out += ",\"args\":[";
    for (size_t i = 0; i < call.args.size(); ++i) {
      if (i > 0) out += ',';
      AppendNumber(out, call.args[i]);
    }
    out += ']';
  }
  // Tested by kind and not by emptiness: a polygon without points still sends "points":[], while
  // arguments are left out when there are none.
  if (TakesPoints(call.kind)) {
    out += ",\"points\":[";
    for (size_t i = 0; i < call.points.size(); ++i) {
      if (i > 0) out += ',';
      out += '[';
      AppendNumber(out, call.points[i].x);
      out += ',';
      AppendNumber(out, call.points[i].y);
      out += ']';
    }
    out += ']';
  }
  if (call.kind == Kind::kPath) {
    // Path texts come from our own boards, but a broken UTF-8 one must not
    // stop the call: its bytes are replaced, and the generator reads only
    // its syntax.
    base::AppendJsonString(out += ",\"d\":\"", call.path_data);
    out += '"';
  }
  if (call.closed) out += ",\"closed\":true";
  out += ",\"options\":";
  AppendOptions(out, call.options);
  // The bits are independent: a want of 3 asks for both, and 0 asks for neither and yields a
  // drawable with just its shape. ReadDrawables tests the same bits, so an answer of a kind not
  // asked for is an error.
  if (call.want & kWantSets) out += ",\"sets\":true";
  if (call.want & kWantPaths) out += ",\"paths\":true";
  out += '}';
}

void AppendFigure(std::string& out, const Figure& figure) {
  out += "{\"generators\":[";
  for (size_t i = 0; i < figure.generators.size(); ++i) {
    if (i > 0) out += ',';
    AppendOptions(out, figure.generators[i]);
  }
  out += "],\"calls\":[";
  for (size_t i = 0; i < figure.calls.size(); ++i) {
    if (i > 0) out += ',';
    AppendCall(out, figure.calls[i]);
  }
  out += "]}";
}

std::string Dump(const json& value) {
  // Indent -1 keeps the text on one line. The replace handler substitutes broken UTF-8; the
  // library's default would throw.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace roughgen_detail

namespace internal {

// Stops at the first problem, with the overall counts tested before any element is walked.
// Everything that builds a request relies on it: finite numbers, generator positions in range, and
// texts free of the two separators.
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
  for (const Options& options : figure.generators) {
    TRY(CheckOptions(options, "generator"));
    if (OptionsHoldSeparator(options)) {
      return base::Error::New("rough generator options hold a control character 0x1e or 0x1f");
    }
  }
  for (size_t i = 0; i < figure.calls.size(); ++i) {
    const Call& call = figure.calls[i];
    // `>=` also covers a figure without generators: position 0 of 0 is refused, though 0 is the
    // default of Call::generator.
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
    if (HoldsSeparator(call.path_data) || OptionsHoldSeparator(call.options)) {
      return base::Errorf("rough drawing %d holds a control character 0x1e or 0x1f", i);
    }
  }
  return {};
}

// Does no checking of its own, so a caller must have passed the figure through CheckFigure. The
// comparison with the peer feeds this same text to node.
std::string FigureJson(const Figure& figure) {
  std::string out;
  roughgen_detail::AppendFigure(out, figure);
  return out;
}

// Walks the reply record by record. Each has one kind letter, a body and a closing record
// separator. D opens a drawable, O gives its options as JSON, S opens an operation set, P adds an
// operation to the latest set and R adds a path record. The figure must be the one the request was
// built from, since its calls say which records may appear.
base::Result<std::vector<Drawable>> ReadDrawables(std::string_view reply, const Figure& figure) {
  using namespace roughgen_detail;
  // An E reply is an error message as a whole, with no closing separator, so it is handled before
  // any splitting.
  if (reply.starts_with('E')) return base::Errorf("rough engine: %s", reply.substr(1));
  std::vector<Drawable> out;
  out.reserve(figure.calls.size());
  // The set that P records add to. It is renewed at each S, so growth of the vector never leaves
  // it dangling.
  OpSet* set = nullptr;
  auto malformed = [&] {
    // Names the drawable being read, or 0 when none has been opened yet.
    return base::Errorf("the rough engine answered drawable %d in another form",
                        out.empty() ? 0 : out.size() - 1);
  };
  size_t at = 0;
  while (at < reply.size()) {
    size_t end = reply.find(kRecordSeparator, at);
    // A record without its closing separator means a cut reply; "Dline" alone ends here.
    if (end == std::string_view::npos) return malformed();
    std::string_view record = reply.substr(at + 1, end - at - 1);
    // For "Dline\x1e" the kind is 'D' and the record "line". A separator with no letter before it
    // becomes the kind itself, which no branch accepts.
    const char kind = reply[at];
    at = end + 1;
    if (kind == 'D') {
      // Tested before the new drawable is added, which keeps `out.size() - 1` a valid index into
      // the calls further down.
      if (out.size() == figure.calls.size()) {
        return base::Error::New("the rough engine answered drawables of another figure");
      }
      out.emplace_back().shape = std::string(record);
      // Without this reset, a P record arriving before the new drawable's first S would be added
      // to the previous drawable's set.
      set = nullptr;
      continue;
    }
    if (out.empty()) return malformed();
    Drawable& drawable = out.back();
    const unsigned want = figure.calls[out.size() - 1].want;
    std::vector<std::string_view> fields = Fields(record);
    if (kind == 'O' && (want & kWantSets)) {
      ResolvedOptions resolved;
      // With exceptions off, bad JSON gives a discarded value that ReadResolved refuses. The whole
      // record is parsed here, not its split fields.
      json options = json::parse(record, nullptr, false);
      if (!ReadResolved(options, resolved)) return malformed();
      drawable.options = std::move(resolved);
    } else if (kind == 'S' && (want & kWantSets) && fields.size() == 6) {
      set = &drawable.sets.emplace_back();
      set->type = std::string(fields[0]);
      // A "1" marks the size as present and a "0" leaves it unset with fields 2 and 3 unread. The
      // flag before the path works alike, so an empty path differs from no path.
      if (fields[1] == "1") {
        double x = 0, y = 0;
        if (!ReadText(fields[2], x) || !ReadText(fields[3], y)) return malformed();
        set->size = std::make_pair(x, y);
      }
      if (fields[4] == "1") set->path = std::string(fields[5]);
    } else if (kind == 'P' && set != nullptr && !fields.empty()) {
      Op& op = set->ops.emplace_back();
      op.op = std::string(fields[0]);
      // Field 0 is the verb and the rest are coordinates, so a record of five fields gives four
      // numbers and a bare verb gives none.
      op.data.resize(fields.size() - 1);
      for (size_t i = 1; i < fields.size(); ++i) {
        if (!ReadText(fields[i], op.data[i - 1])) return malformed();
      }
    } else if (kind == 'R' && (want & kWantPaths) && fields.size() == 5) {
      PathInfo& path = drawable.paths.emplace_back();
      path.d = std::string(fields[0]);
      path.stroke = std::string(fields[1]);
      path.stroke_width = std::string(fields[2]);
      if (fields[3] == "1") path.fill = std::string(fields[4]);
    } else {
      return malformed();
    }
  }
  // More drawables than calls were refused above, so this catches too few, including an empty
  // reply to a figure with calls.
  if (out.size() != figure.calls.size()) {
    return base::Error::New("the rough engine answered drawables of another figure");
  }
  for (size_t i = 0; i < out.size(); ++i) {
    // Options are the one part whose absence can be told from an empty result; a drawable may hold
    // no sets or paths.
    if ((figure.calls[i].want & kWantSets) && !out[i].options) {
      return base::Errorf("the rough engine answered drawable %d in another form", i);
    }
  }
  return out;
}

std::string DrawableJson(const Drawable& drawable) {
  using namespace roughgen_detail;
  json out = {{"shape", drawable.shape}};
  if (drawable.options) out["options"] = ResolvedJson(*drawable.options);
  // When options were answered, "sets" is written even as an empty array; "paths" appears only
  // when there are some.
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

// The request is the repeat count on a line of its own, then the figure: 3 gives "3\n{...}".
// Unlike Generate, it enters the engine even for a figure without calls and returns the reply text
// unread.
base::Result<std::string> LoopInEngine(const base::Context& ctx, const Figure& figure, int repeat) {
  using namespace roughgen_detail;
  TRY(CheckFigure(figure));
  base::JsEngine* engine = TRY(ThreadRough());
  std::string request = base::Sprintf("%d\n", repeat);
  AppendFigure(request, figure);
  auto [call_ctx, cancel] = base::WithTimeout(ctx, kCallTimeLimit);
  return engine->CallWithString(call_ctx, kLoopFunction, request);
}

}  // namespace internal

base::Result<std::vector<Drawable>> Generate(const base::Context& ctx, const Figure& figure) {
  using namespace roughgen_detail;
  TRY(internal::CheckFigure(figure));
  // Nothing to draw needs no engine, so this comes after the checks but before the thread's engine
  // is asked for.
  if (figure.calls.empty()) return std::vector<Drawable>{};
  base::JsEngine* engine = TRY(ThreadRough());
  std::string request = internal::FigureJson(figure);
  auto [call_ctx, cancel] = base::WithTimeout(ctx, kCallTimeLimit);
  std::string reply = TRY(engine->CallWithString(call_ctx, kFigureFunction, request));
  // The reader copies every text it keeps, so the drawables do not depend on `reply`, which ends
  // with this function.
  return internal::ReadDrawables(reply, figure);
}

}  // namespace vela::roughgen
