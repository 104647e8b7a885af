/*
 * Turns option texts into checked ELK settings and merges a board's data keys over a base.
 * SetOption accepts a known key and lets Apply parse the value into a copy. GraphOptions feeds it
 * the board's scalars, then runs the merged optional numbers and names through the same checks,
 * which covers fields that were set directly in the base. GraphOptionsMemo keeps one such result
 * for boards without ELK keys. ReadPadding and ShapePadding::String convert padding in both
 * directions, and PaddingTexts reuses texts it formatted recently.
 */
#include "vela/velalayouts/velaeverirare/options.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/any/any.h"
#include "base/format/format.h"
#include "base/json/codec.h"
#include "base/text/ascii.h"
#include "base/text/quote.h"
#include "vela/velaast/text.h"
#include "vela/velagraph/graph.h"

namespace vela::velaeverirare {
namespace options_detail {  // this file's helpers; a unity batch keeps them apart

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return out;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The result is a view into the caller's text, so it must not outlive that text.
std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Matches without regard to case and returns the upper-case form: "Bfs" becomes "BFS". Its own
// output is accepted again, which lets GraphOptions run names through it twice. A miss lists the
// choices, as in "expected dfs or bfs".
template <size_t N>
base::Result<std::string> OptionEnum(std::string_view value,
                                     const std::array<std::string_view, N>& names) {
  std::string lower = velaast::ToLower(value);
  for (std::string_view name : names) {
    if (lower == name) return UpperAscii(name);
  }
  std::string list;
  for (std::string_view name : names) {
    if (!list.empty()) list += " or ";
    list += name;
  }
  return base::Errorf("expected %s", list);
}

base::Result<void> ValidateNumber(std::string_view key, double value) {
  // Comes first because NaN would pass both comparisons below.
  if (!std::isfinite(value)) return base::Error::New("expected a finite number");
  // Zero is allowed for the other numbers, but a desired edge length of 0 is refused.
  if (key == "elk-stressDesiredEdgeLength" && value <= 0) {
    return base::Error::New("desired edge length must be positive");
  }
  if (value < 0) return base::Error::New("expected a nonnegative number");
  return {};
}

// Accepts plain decimal digits with an optional sign, so "+5", "007" and "-0" pass, while "", "+",
// "3.0" and " 5" do not.
base::Result<int64_t> NonNegativeInteger(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  int64_t n = 0;
  bool ok = !digits.empty();
  for (char c : digits) {
    // Tests before multiplying, so that n * 10 + digit cannot exceed INT64_MAX; signed overflow
    // would be undefined.
    if (c < '0' || c > '9' || n > (INT64_MAX - (c - '0')) / 10) {
      ok = false;
      break;
    }
    n = n * 10 + (c - '0');
  }
  if (!ok || (negative && n != 0)) return base::Error::New("expected a nonnegative integer");
  return n;
}

// Bit patterns of the optional floats, 0 when absent.
uint64_t Bits(const std::optional<double>& v) {
  return v.has_value() ? std::bit_cast<uint64_t>(*v) : 0;
}

// Presence is compared as well, because an absent value and a present 0.0 both have the bits 0.
// Comparing bits also makes a NaN equal to itself and keeps 0.0 apart from -0.0.
bool SameFloat(const std::optional<double>& a, const std::optional<double>& b) {
  return a.has_value() == b.has_value() && Bits(a) == Bits(b);
}

// Field by field, floats bit for bit, the layer edge-edge spacing by
// presence only (the memo's rule).
bool SameBase(const ConfigurableOpts& a, const ConfigurableOpts& b) {
  // A new option field has to be added here too, or the memo would return a result made for a
  // different base.
  const LayeredOptions& la = a.layered;
  const LayeredOptions& lb = b.layered;
  const AlgorithmOptions& aa = a.algorithm_options;
  const AlgorithmOptions& ab = b.algorithm_options;
  return SameFloat(la.node_node, lb.node_node) && SameFloat(la.edge_node, lb.edge_node) &&
         SameFloat(la.edge_edge, lb.edge_edge) && la.edge_routing == lb.edge_routing &&
         la.wrapping_strategy == lb.wrapping_strategy &&
         la.force_node_model_order == lb.force_node_model_order &&
         la.feedback_edges == lb.feedback_edges && la.merge_edges == lb.merge_edges &&
         aa.force_model == ab.force_model && SameFloat(aa.force_repulsion, ab.force_repulsion) &&
         SameFloat(aa.stress_desired_edge_length, ab.stress_desired_edge_length) &&
         aa.mrtree_search_order == ab.mrtree_search_order &&
         aa.mrtree_weighting == ab.mrtree_weighting &&
         SameFloat(aa.radial_radius, ab.radial_radius) &&
         aa.radial_wedge_criteria == ab.radial_wedge_criteria &&
         aa.radial_compactor == ab.radial_compactor && a.algorithm == b.algorithm &&
         a.node_spacing == b.node_spacing && a.padding == b.padding &&
         a.edge_node_spacing == b.edge_node_spacing &&
         a.edge_edge_spacing.has_value() == b.edge_edge_spacing.has_value() &&
         a.self_loop_spacing == b.self_loop_spacing;
}

// Counts just the strings, the part of the options whose size has no bound, for the memo's limit.
size_t TextBytes(const ConfigurableOpts& o) {
  const LayeredOptions& l = o.layered;
  const AlgorithmOptions& a = o.algorithm_options;
  return l.edge_routing.size() + l.wrapping_strategy.size() + a.force_model.size() +
         a.mrtree_search_order.size() + a.mrtree_weighting.size() + a.radial_wedge_criteria.size() +
         a.radial_compactor.size() + o.algorithm.size() + o.padding.size();
}

// Presence is enough: a key with a bad value also counts, so the board goes through GraphOptions
// and gets its error there.
bool HasKeys(const velagraph::Graph& graph) {
  for (std::string_view key : kGraphOptionKeys) {
    if (graph.data.contains(std::string(key))) return true;
  }
  return false;
}

// A data value as text, the way a value prints by default; none for a
// value that is no scalar.
std::optional<std::string> ScalarText(const base::Any& value) {
  if (const auto* s = value.Get<std::string>()) return *s;
  if (const auto* b = value.Get<bool>()) return *b ? "true" : "false";
  if (const auto* d = value.Get<double>()) return base::FormatFloat(*d);
  if (const auto* f = value.Get<float>()) return base::FormatFloat32(*f);
  if (const auto* i = value.Get<int>()) return std::to_string(*i);
  if (const auto* i = value.Get<long>()) return std::to_string(*i);
  if (const auto* i = value.Get<long long>()) return std::to_string(*i);
  if (const auto* i = value.Get<short>()) return std::to_string(*i);
  if (const auto* i = value.Get<signed char>()) return std::to_string(*i);
  if (const auto* i = value.Get<unsigned>()) return std::to_string(*i);
  if (const auto* i = value.Get<unsigned long>()) return std::to_string(*i);
  if (const auto* i = value.Get<unsigned long long>()) return std::to_string(*i);
  if (const auto* i = value.Get<unsigned short>()) return std::to_string(*i);
  if (const auto* i = value.Get<unsigned char>()) return std::to_string(*i);
  if (const auto* raw = value.Get<base::RawJson>()) {
    // The configuration's data arrives as JSON: a text or a list of texts.
    nlohmann::json parsed = nlohmann::json::parse(raw->text, nullptr, false);
    if (parsed.is_string()) return parsed.get<std::string>();
    if (parsed.is_boolean()) return parsed.get<bool>() ? "true" : "false";
    // Integers are tested before numbers in general, since is_number() is true for them too;
    // dump() keeps all their digits where a double might not.
    if (parsed.is_number_integer()) return parsed.dump();
    if (parsed.is_number()) return base::FormatFloat(parsed.get<double>());
  }
  return std::nullopt;
}

constexpr std::array<std::string_view, 2> kForceModels = {"fruchterman_reingold", "eades"};
constexpr std::array<std::string_view, 2> kSearchOrders = {"dfs", "bfs"};
constexpr std::array<std::string_view, 3> kWeightings = {"model_order", "descendants", "fan"};
constexpr std::array<std::string_view, 2> kWedgeCriteria = {"node_size", "leaf_number"};
constexpr std::array<std::string_view, 3> kCompactors = {"none", "radial_compaction",
                                                         "wedge_compaction"};
constexpr std::array<std::string_view, 2> kEdgeRoutings = {"orthogonal", "polyline"};
constexpr std::array<std::string_view, 3> kWrappings = {"off", "single_edge", "multi_edge"};

// Parses `value` into the field that belongs to `key`. A key without a branch falls through to
// success, so SetOption has to turn unknown keys away first, and a new key needs both a branch
// here and an entry in kGraphOptionKeys.
base::Result<void> Apply(ConfigurableOpts& o, std::string_view key, std::string_view value) {
  LayeredOptions& l = o.layered;
  AlgorithmOptions& a = o.algorithm_options;
  auto number = [&](std::optional<double>& field) -> base::Result<void> {
    // The field is written only after parsing and range check have passed.
    double v = TRY(internal::ParseNumber(value));
    TRY(ValidateNumber(key, v));
    field = v;
    return {};
  };
  auto flag = [&](bool& field) -> base::Result<void> {
    field = TRY(internal::ParseFlag(value));
    return {};
  };
  if (key == "elk-algorithm") {
    // The name is normalised but not checked against a list, so an unknown algorithm causes no
    // error at this point.
    o.algorithm = internal::AlgorithmName(value);
  } else if (key == "elk-forceModel") {
    a.force_model = TRY(OptionEnum(value, kForceModels));
  } else if (key == "elk-forceRepulsion") {
    TRY(number(a.force_repulsion));
  } else if (key == "elk-stressDesiredEdgeLength") {
    TRY(number(a.stress_desired_edge_length));
  } else if (key == "elk-mrtreeSearchOrder") {
    a.mrtree_search_order = TRY(OptionEnum(value, kSearchOrders));
  } else if (key == "elk-mrtreeWeighting") {
    a.mrtree_weighting = TRY(OptionEnum(value, kWeightings));
  } else if (key == "elk-radialRadius") {
    TRY(number(a.radial_radius));
  } else if (key == "elk-radialWedgeCriteria") {
    a.radial_wedge_criteria = TRY(OptionEnum(value, kWedgeCriteria));
  } else if (key == "elk-radialCompactor") {
    a.radial_compactor = TRY(OptionEnum(value, kCompactors));
  } else if (key == "elk-nodeNode") {
    TRY(number(l.node_node));
  } else if (key == "elk-edgeNode") {
    TRY(number(l.edge_node));
  } else if (key == "elk-edgeEdge") {
    TRY(number(l.edge_edge));
  } else if (key == "elk-edgeRouting") {
    l.edge_routing = TRY(OptionEnum(value, kEdgeRoutings));
  } else if (key == "elk-wrappingStrategy") {
    l.wrapping_strategy = TRY(OptionEnum(value, kWrappings));
  } else if (key == "elk-forceNodeModelOrder") {
    TRY(flag(l.force_node_model_order));
  } else if (key == "elk-feedbackEdges") {
    TRY(flag(l.feedback_edges));
  } else if (key == "elk-mergeEdges") {
    TRY(flag(l.merge_edges));
  } else if (key == "elk-nodeNodeBetweenLayers") {
    // The between-layer and self-loop spacings are whole numbers: "40" is accepted and "40.5" is
    // an error, unlike for the optional spacings above.
    o.node_spacing = TRY(NonNegativeInteger(value));
  } else if (key == "elk-edgeNodeBetweenLayers") {
    o.edge_node_spacing = TRY(NonNegativeInteger(value));
  } else if (key == "elk-edgeEdgeBetweenLayers") {
    o.edge_edge_spacing = TRY(NonNegativeInteger(value));
  } else if (key == "elk-nodeSelfLoop") {
    o.self_loop_spacing = TRY(NonNegativeInteger(value));
  } else if (key == "elk-padding") {
    // Stores the padding as rewritten by String(), so different spellings of the same four sides
    // end up as the same text.
    o.padding = TRY(ReadPadding(value)).String();
  }
  return {};
}

bool KnownKey(std::string_view key) {
  for (std::string_view k : kGraphOptionKeys) {
    if (k == key) return true;
  }
  return false;
}

}  // namespace options_detail

namespace internal {

// Checks the whole text against a strict grammar and leaves only the conversion to strtod. "1.",
// ".5" and "0x1p4" (16) pass; ".", "1e", " 1" and "1px" are invalid. Infinity and NaN are parsed
// here and have to be refused by callers, as ValidateNumber and ReadPadding do.
base::Result<double> ParseNumber(std::string_view text) {
  auto invalid = [&] { return base::Errorf("parsing %s: invalid syntax", base::Quote(text)); };
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  std::string lower = base::LowerAscii(rest);
  if (lower == "inf" || lower == "infinity") return negative ? -INFINITY : INFINITY;
  // Unlike infinity, NaN takes no sign: equal sizes mean that no sign was removed, so "+nan" goes
  // on to fail the grammar.
  if (lower == "nan" && rest.size() == text.size()) return NAN;
  // The grammar first (strtod alone would take a prefix, spaces and more).
  bool hex = lower.size() > 2 && lower[0] == '0' && lower[1] == 'x';
  size_t i = hex ? 2 : 0;
  auto digit = [&](char c) {
    return hex ? (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') : c >= '0' && c <= '9';
  };
  size_t mantissa_digits = 0;
  while (i < lower.size() && digit(lower[i])) ++i, ++mantissa_digits;
  if (i < lower.size() && lower[i] == '.') {
    ++i;
    while (i < lower.size() && digit(lower[i])) ++i, ++mantissa_digits;
  }
  // Refuses a text without any digit before or after the point, such as "." or "-".
  if (mantissa_digits == 0) return invalid();
  // In hexadecimal an 'e' is a digit, so the exponent is marked by 'p' instead.
  char exponent_mark = hex ? 'p' : 'e';
  if (i < lower.size() && lower[i] == exponent_mark) {
    ++i;
    if (i < lower.size() && (lower[i] == '+' || lower[i] == '-')) ++i;
    size_t exponent_digits = 0;
    while (i < lower.size() && lower[i] >= '0' && lower[i] <= '9') ++i, ++exponent_digits;
    if (exponent_digits == 0) return invalid();
  } else if (hex) {
    return invalid();  // a hexadecimal float needs its binary exponent
  }
  if (i != lower.size()) return invalid();
  // strtod needs a terminated string, which a view does not promise.
  std::string copy(text);
  errno = 0;
  double value = std::strtod(copy.c_str(), nullptr);
  // ERANGE is also set when a value is too small. Only overflow is an error: "1e400" is refused,
  // while "1e-400" gives a value at or near zero.
  if (errno == ERANGE && std::isinf(value)) {
    return base::Errorf("parsing %s: value out of range", base::Quote(text));
  }
  return value;
}

// Case does not matter, and the error quotes the lowered text, so "Yes" is reported as "yes".
base::Result<bool> ParseFlag(std::string_view text) {
  std::string lower = velaast::ToLower(text);
  if (lower == "1" || lower == "t" || lower == "true") return true;
  if (lower == "0" || lower == "f" || lower == "false") return false;
  return base::Errorf("parsing %s: invalid syntax", base::Quote(lower));
}

// Lowers the whole name, then restores the inner capital of the two spore algorithms in its last
// dotted part: "ELK.SPOREOVERLAP" becomes "elk.sporeOverlap". Other names stay in lower case.
std::string AlgorithmName(std::string_view text) {
  std::string lower = velaast::ToLower(text);
  size_t dot = lower.rfind('.');
  size_t start = dot == std::string::npos ? 0 : dot + 1;
  // A view into `lower`, valid only until one of the replacements below changes that string.
  std::string_view last = std::string_view(lower).substr(start);
  if (last == "sporeoverlap") {
    lower.replace(start, std::string::npos, "sporeOverlap");
  } else if (last == "sporecompaction") {
    lower.replace(start, std::string::npos, "sporeCompaction");
  }
  return lower;
}

}  // namespace internal

base::Result<void> ConfigurableOpts::SetOption(std::string_view key, std::string_view value) {
  if (!options_detail::KnownKey(key))
    return base::Errorf("unknown ELK option %s", base::Quote(key));
  // Works on a copy, so a value that fails to parse leaves the options as they were.
  ConfigurableOpts copy = *this;
  base::Result<void> applied = options_detail::Apply(copy, key, value);
  if (!applied.ok()) return base::Errorf("%s=%s: %w", key, base::Quote(value), applied.error());
  *this = std::move(copy);
  return {};
}

const ConfigurableOpts& DefaultOptions() {
  // Built once on first use; initialisation of a local static is thread-safe, and the object is
  // constant afterwards, so threads can share the reference.
  static const ConfigurableOpts options = [] {
    ConfigurableOpts o;
    o.algorithm = "layered";
    o.node_spacing = 70;
    o.padding = std::string(kDefaultPadding);
    o.edge_node_spacing = 40;
    o.edge_edge_spacing = 50;
    o.self_loop_spacing = 50;
    return o;
  }();
  return options;
}

base::Result<ConfigurableOpts> GraphOptions(const velagraph::Graph& graph,
                                            const ConfigurableOpts* base) {
  ConfigurableOpts out = base != nullptr ? *base : DefaultOptions();
  // Runs in the order of kGraphOptionKeys, not that of the data, so with several bad values the
  // error reported is always the same one. A key in the data replaces the base's value.
  for (std::string_view key : kGraphOptionKeys) {
    auto at = graph.data.find(std::string(key));
    if (at == graph.data.end()) continue;
    std::optional<std::string> text = options_detail::ScalarText(at->second);
    if (!text.has_value()) return base::Errorf("%s expects a scalar value", key);
    TRY(out.SetOption(key, *text));
  }
  // Numbers in the base may have been assigned directly, without SetOption, so the merged values
  // are checked here again.
  const std::pair<std::string_view, const std::optional<double>*> floats[] = {
      {"elk-nodeNode", &out.layered.node_node},
      {"elk-edgeNode", &out.layered.edge_node},
      {"elk-edgeEdge", &out.layered.edge_edge},
      {"elk-forceRepulsion", &out.algorithm_options.force_repulsion},
      {"elk-stressDesiredEdgeLength", &out.algorithm_options.stress_desired_edge_length},
      {"elk-radialRadius", &out.algorithm_options.radial_radius},
  };
  for (const auto& [key, value] : floats) {
    if (!value->has_value()) continue;
    base::Result<void> valid = options_detail::ValidateNumber(key, **value);
    if (!valid.ok()) return base::Errorf("%s: %w", key, valid.error());
  }
  const std::pair<std::string_view, const std::string*> texts[] = {
      {"elk-algorithm", &out.algorithm},
      {"elk-forceModel", &out.algorithm_options.force_model},
      {"elk-mrtreeSearchOrder", &out.algorithm_options.mrtree_search_order},
      {"elk-mrtreeWeighting", &out.algorithm_options.mrtree_weighting},
      {"elk-radialWedgeCriteria", &out.algorithm_options.radial_wedge_criteria},
      {"elk-radialCompactor", &out.algorithm_options.radial_compactor},
      {"elk-edgeRouting", &out.layered.edge_routing},
      {"elk-wrappingStrategy", &out.layered.wrapping_strategy},
  };
  for (const auto& [key, value] : texts) {
    // Empty means unset; OptionEnum would refuse it as an unknown choice.
    if (value->empty()) continue;
    // A separate copy, because SetOption assigns over the whole of `out`, including the string
    // that `value` points to.
    std::string text = *value;
    TRY(out.SetOption(key, text));
  }
  return out;
}

// Returns either the kept result with its generation or `fresh` with generation 0. `fresh` must
// outlive the use of the returned pointer, and a pointer to the kept result sees the changes made
// by later calls.
base::Result<GraphOptionsMemo::Effective> GraphOptionsMemo::Of(const velagraph::Graph& graph,
                                                               const ConfigurableOpts* base,
                                                               ConfigurableOpts& fresh) {
  const ConfigurableOpts& given = base != nullptr ? *base : DefaultOptions();
  bool has_keys = options_detail::HasKeys(graph);
  // Boards with ELK keys bypass the memo in both directions, since their result depends on more
  // than the base.
  if (!has_keys && valid_ && options_detail::SameBase(given, input_)) {
    // The kept result with the base's own optional values.
    result_.layered.node_node = given.layered.node_node;
    result_.layered.edge_node = given.layered.edge_node;
    result_.layered.edge_edge = given.layered.edge_edge;
    result_.algorithm_options.force_repulsion = given.algorithm_options.force_repulsion;
    result_.algorithm_options.stress_desired_edge_length =
        given.algorithm_options.stress_desired_edge_length;
    result_.algorithm_options.radial_radius = given.algorithm_options.radial_radius;
    // This value may differ from that of the previous call although the generation stays the same,
    // because SameBase compares only its presence. Work cached by generation must not depend on
    // it.
    result_.edge_edge_spacing = given.edge_edge_spacing;
    return Effective{&result_, generation_};
  }
  // An error returns here, before the memo is touched, so an earlier kept result remains usable.
  fresh = TRY(GraphOptions(graph, &given));
  // The limit on both input and result keeps very long texts from staying in memory between calls.
  if (!has_keys && options_detail::TextBytes(given) <= kMaxMemoTextBytes &&
      options_detail::TextBytes(fresh) <= kMaxMemoTextBytes) {
    input_ = given;
    result_ = fresh;
    valid_ = true;
    // Goes up whenever the kept result is replaced, so a generation seen before no longer matches.
    ++generation_;
  }
  // The call that fills the memo still reports 0; the next one with the same base gets the kept
  // result and its generation.
  return Effective{&fresh, 0};
}

// The order of the sides is fixed, so equal padding gives equal text. ReadPadding accepts this
// form, as it strips the brackets.
std::string ShapePadding::String() const {
  return "[top=" + base::FormatFloat(top) + ",left=" + base::FormatFloat(left) +
         ",bottom=" + base::FormatFloat(bottom) + ",right=" + base::FormatFloat(right) + "]";
}

// Reads side=number fields separated by commas or semicolons: "[top=10; left=5]" sets top to 10
// and left to 5. Sides not named keep the initial values of ShapePadding, an empty text names
// none, and the last of repeated sides wins.
base::Result<ShapePadding> ReadPadding(std::string_view text) {
  constexpr std::string_view kStrip = "()[]{}\"' \t\r\n";
  while (!text.empty() && kStrip.find(text.front()) != std::string_view::npos) {
    text.remove_prefix(1);
  }
  while (!text.empty() && kStrip.find(text.back()) != std::string_view::npos) {
    text.remove_suffix(1);
  }
  ShapePadding out;
  size_t start = 0;
  // `start` may equal the size, which gives one last empty field, as after a trailing comma; the
  // step past `end` then finishes the loop.
  while (start <= text.size()) {
    size_t end = text.find_first_of(",;", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view field = text.substr(start, end - start);
    start = end + 1;
    // Doubled or trailing separators are harmless, but a field holding just a space is not empty
    // and fails for lack of '='.
    if (field.empty()) continue;
    size_t eq = field.find('=');
    auto invalid = [&] {
      return base::Errorf("invalid elk-padding field %s: expected side=nonnegative-number",
                          base::Quote(field));
    };
    if (eq == std::string_view::npos) return invalid();
    base::Result<double> value =
        internal::ParseNumber(options_detail::TrimSpace(field.substr(eq + 1)));
    // The number is checked before the side, so "middle=-1" is reported as an invalid field rather
    // than an unknown side.
    if (!value.ok() || !std::isfinite(*value) || *value < 0) return invalid();
    std::string_view written = field.substr(0, eq);
    std::string side = velaast::ToLower(options_detail::TrimSpace(written));
    if (side == "top") {
      out.top = *value;
    } else if (side == "left") {
      out.left = *value;
    } else if (side == "bottom") {
      out.bottom = *value;
    } else if (side == "right") {
      out.right = *value;
    } else {
      return base::Errorf("unknown elk-padding side %s", base::Quote(written));
    }
  }
  return out;
}

// A small ring of formatted texts, looked up by the bits of the four sides. The returned reference
// holds only until its entry is overwritten, so copy the text if it must last beyond later calls.
const std::string& PaddingTexts::Text(const ShapePadding& padding) {
  std::array<uint64_t, 4> bits = {
      std::bit_cast<uint64_t>(padding.top), std::bit_cast<uint64_t>(padding.left),
      std::bit_cast<uint64_t>(padding.bottom), std::bit_cast<uint64_t>(padding.right)};
  for (const Entry& entry : entries_) {
    // An empty text marks an entry that was never filled, whose bits are no key; String() never
    // returns an empty text.
    if (!entry.text.empty() && entry.bits == bits) return entry.text;
  }
  Entry& entry = entries_[next_];
  // Only a miss moves the ring on, so the text formatted longest ago is replaced first, however
  // often it was used.
  next_ = (next_ + 1) % int(entries_.size());
  entry.bits = bits;
  entry.text = padding.String();
  ++formatted_;
  return entry.text;
}

std::string NodeSizeMinimum(int64_t a, int64_t b) {
  return "(" + std::to_string(a) + ", " + std::to_string(b) + ")";
}

}  // namespace vela::velaeverirare
