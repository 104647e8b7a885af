// Style values: checks and storage, text transforms, arrowheads, default
// fill and stroke colour codes, and the board's theme.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cmath>

#include "base/format/format.h"
#include "vela/lib/color/color.h"
#include "vela/r2ezeziv/z2udaduzudizeza/catalogue.h"
#include "vela/v2irizoz/connection.h"
#include "vela/velaast/text.h"
#include "vela/velagraph/graph.h"
#include "vela/velagraph/graph_internal.h"
#include "vela/velair/config.h"

namespace vela::velagraph {

namespace style_detail {

// Entries are lower case because OneOf lowers only the value it is given; an entry with a capital
// could never match. The refusal messages list them in this order.
constexpr std::string_view kFillPatterns[] = {"none", "dots", "lines", "grain", "paper"};
constexpr std::string_view kTextTransforms[] = {"none", "uppercase", "lowercase", "capitalize"};
constexpr const char* kColorMessage =
    "expected \"%s\" to be a valid named color (\"orange\"), a hex code (\"#f0ff3a\"), or a "
    "gradient (\"linear-gradient(red, blue)\")";

// True when `value` equals an entry of `list`, ignoring the value's case: "Dots" is lowered to
// "dots" and matches. The array is taken by reference so that its length N is deduced.
template <size_t N>
bool OneOf(const std::string_view (&list)[N], std::string_view value) {
  std::string lower = velaast::ToLower(value);
  for (std::string_view item : list) {
    if (item == lower) return true;
  }
  return false;
}

// The entries separated by ", " for a refusal message, so the text follows the list that the check
// reads: kTextTransforms gives "none, uppercase, lowercase, capitalize".
template <size_t N>
std::string Joined(const std::string_view (&list)[N]) {
  std::string out;
  for (std::string_view item : list) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

// Both ends are included: with 0 and 15, "0" and "15" pass and "16" fails. Text that does not
// parse as an integer is refused like a number out of range.
bool IntegerIn(std::string_view value, int64_t low, int64_t high) {
  std::optional<int64_t> n = velair::ParseConfigInt(value);
  return n.has_value() && *n >= low && *n <= high;
}

// What one keyword accepts: the check, and the message when refused.
struct Rule {
  // A pointer to member rather than to a value, so one static table serves every Style; Apply
  // binds it to the object it is called on.
  OptionalScalar Style::*field;
  bool (*accepts)(std::string_view value);
  std::string (*message)(std::string_view keyword, std::string_view value);
};

// The value goes unused here; the parameter is kept so that the signature fits Rule::message.
std::string BooleanMessage(std::string_view keyword, std::string_view) {
  return base::Sprintf("expected \"%s\" to be true or false", keyword);
}
std::string ColorMessage(std::string_view keyword, std::string_view) {
  return base::Sprintf(kColorMessage, keyword);
}
bool IsBoolean(std::string_view v) { return velair::ParseConfigBool(v).has_value(); }
bool IsColor(std::string_view v) { return color::ValidColor(v); }

// Looks a keyword up by its exact spelling, case included; null when the table has no such
// keyword. The table is static, so the returned pointer stays valid after the call. Its lambdas
// capture nothing, which lets them convert to the plain function pointers in Rule.
const Rule* RuleFor(std::string_view keyword) {
  using S = Style;
  static const std::pair<std::string_view, Rule> kRules[] = {
      {"opacity",
       {&S::opacity,
        [](std::string_view v) {
          // The bounds are included: "0" and "1" pass, "1.01" does not.
          std::optional<double> x = velair::ParseConfigFloat(v);
          return x.has_value() && std::isfinite(*x) && *x >= 0 && *x <= 1;
        },
        [](std::string_view, std::string_view) {
          return std::string("expected \"opacity\" to be a number between 0.0 and 1.0");
        }}},
      {"stroke", {&S::stroke, IsColor, ColorMessage}},
      {"fill", {&S::fill, IsColor, ColorMessage}},
      {"fill-pattern",
       {&S::fill_pattern, [](std::string_view v) { return OneOf(kFillPatterns, v); },
        [](std::string_view, std::string_view) {
          return "expected \"fill-pattern\" to be one of: " + Joined(kFillPatterns);
        }}},
      {"stroke-width",
       {&S::stroke_width, [](std::string_view v) { return IntegerIn(v, 0, 15); },
        [](std::string_view, std::string_view) {
          return std::string("expected \"stroke-width\" to be a number between 0 and 15");
        }}},
      {"stroke-dash",
       {&S::stroke_dash, [](std::string_view v) { return IntegerIn(v, 0, 10); },
        [](std::string_view, std::string_view) {
          return std::string("expected \"stroke-dash\" to be a number between 0 and 10");
        }}},
      {"border-radius",
       {&S::border_radius,
        [](std::string_view v) { return IntegerIn(v, 0, std::numeric_limits<int64_t>::max()); },
        [](std::string_view, std::string_view) {
          // The check's upper bound is the largest int64_t, so what it refuses is negative numbers
          // and text that does not parse as an integer.
          return std::string("expected \"border-radius\" to be a number greater or equal to 0");
        }}},
      {"shadow", {&S::shadow, IsBoolean, BooleanMessage}},
      {"3d", {&S::three_dee, IsBoolean, BooleanMessage}},
      {"multiple", {&S::multiple, IsBoolean, BooleanMessage}},
      {"double-border", {&S::double_border, IsBoolean, BooleanMessage}},
      {"font",
       {&S::font,
        [](std::string_view v) {
          // Compared in lower case, and Apply stores the lowered form too, so "Mono" is accepted
          // and kept as "mono".
          std::string lower = velaast::ToLower(v);
          return lower == "default" || lower == "mono";
        },
        [](std::string_view, std::string_view v) {
          return base::Sprintf("\"%v\" is not a valid font in our system", v);
        }}},
      {"font-size",
       {&S::font_size, [](std::string_view v) { return IntegerIn(v, 8, 100); },
        [](std::string_view, std::string_view) {
          return std::string("expected \"font-size\" to be a number between 8 and 100");
        }}},
      {"font-color", {&S::font_color, IsColor, ColorMessage}},
      {"animated", {&S::animated, IsBoolean, BooleanMessage}},
      {"bold", {&S::bold, IsBoolean, BooleanMessage}},
      {"italic", {&S::italic, IsBoolean, BooleanMessage}},
      {"underline", {&S::underline, IsBoolean, BooleanMessage}},
      {"filled", {&S::filled, IsBoolean, BooleanMessage}},
      {"text-transform",
       {&S::text_transform, [](std::string_view v) { return OneOf(kTextTransforms, v); },
        [](std::string_view, std::string_view) {
          return "expected \"text-transform\" to be one of (" + Joined(kTextTransforms) + ")";
        }}},
  };
  for (const auto& [name, rule] : kRules) {
    if (name == keyword) return &rule;
  }
  return nullptr;
}

std::string Lower(std::string_view text) { return velaast::ToLower(text); }

// True when `shape` is one of `names`, ignoring the case of `shape` only; the names must be
// written in lower case. An empty shape matches none of the names passed in this file, which is
// why GetFill tests for it separately.
bool ShapeIn(std::string_view shape, std::initializer_list<std::string_view> names) {
  std::string lower = Lower(shape);
  for (std::string_view name : names) {
    if (lower == name) return true;
  }
  return false;
}

// Changes the case of UTF-8 text through ICU's UTF-16 string. Any `how` other than "uppercase" or
// "lowercase" gives title case, so callers must rule out values such as "none" first. The result
// may differ in length from the input: "ß" in upper case is "SS".
std::string Cased(std::string_view text, std::string_view how) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the host's language settings; under Turkish
  // rules, for instance, "i" would become a dotted capital.
  const icu::Locale& neutral = icu::Locale::getRoot();
  if (how == "uppercase") {
    u.toUpper(neutral);
  } else if (how == "lowercase") {
    u.toLower(neutral);
  } else {
    // Words as the Unicode word-break rules find them.
    u.toTitle(nullptr, neutral);
  }
  std::string out;
  u.toUTF8String(out);
  return out;
}

// "B1" only for a dash given as exactly 0; a dash that is absent gives "B2", as a nonzero one
// does.
std::string StrokeCode(std::optional<double> dash) {
  return dash.has_value() && *dash == 0 ? "B1" : "B2";
}

}  // namespace style_detail

// One shared, immutable Style, built on the first call and never changed, so references to it stay
// good between calls.
const Style& SparseStyle::Empty() {
  static const Style empty;
  return empty;
}

std::string internal::CasedText(std::string_view text, std::string_view how) {
  return style_detail::Cased(text, how);
}

// Checks and stores one value. An unknown keyword is an error, but a field that holds no value yet
// is left alone and reported as success, without the value being checked. A caller that wants the
// value stored must therefore give the field a scalar first. A refused value leaves the field as
// it was.
base::Error Style::Apply(std::string_view keyword, std::string_view value) {
  const style_detail::Rule* rule = style_detail::RuleFor(keyword);
  if (rule == nullptr) return base::Errorf("unknown style key: %s", keyword);
  OptionalScalar& field = this->*(rule->field);
  if (!field.has_value()) return base::Error();
  if (!rule->accepts(value)) return base::Error::New(rule->message(keyword, value));
  // Only the font is stored in lower case; other values keep the spelling they came with, even
  // where their check ignores case.
  field->value = keyword == "font" ? velaast::ToLower(value) : std::string(value);
  return base::Error();
}

bool Style::NoneTextTransform() const {
  return text_transform.has_value() && text_transform->value == "none";
}

// An absent value and one that does not parse as a boolean both read as false.
bool StyleFlag(const OptionalScalar& value) {
  return value.has_value() && velair::ParseConfigBool(value->value).value_or(false);
}

const AttributesRareFields Attributes::kNoRareFields{};

// The label is moved out, transformed and assigned back, so text that needs no change is handed
// through without a copy.
void Attributes::ApplyTextTransform() { label.value = TextTransformed(std::move(label.value)); }

std::string Attributes::TextTransformed(std::string text) const {
  if (!style.text_transform.has_value()) return text;
  const std::string& how = style.text_transform->value;
  // "none" and unrecognised values must return here, since Cased would turn them into title case.
  if (how != "uppercase" && how != "lowercase" && how != "capitalize") return text;
  return style_detail::Cased(text, how);
}

std::string Attributes::ToArrowhead() const {
  // Three states are passed on: no value when the style is unset, else true or false, with text
  // that does not parse counting as false.
  std::optional<bool> filled;
  if (style.filled.has_value())
    filled = velair::ParseConfigBool(style.filled->value).value_or(false);
  return v2irizoz::ToArrowhead(shape.value, filled);
}

bool Object::IsMultiple() const { return StyleFlag(attributes().style.multiple); }

bool Object::Is3D() const { return StyleFlag(attributes().style.three_dee); }

// Picks a colour code by the first rule that matches, so the order matters: tables and classes
// come first, then sequence diagram notes and groups, then position inside a sequence diagram, and
// only then shape and nesting level.
std::string Object::GetFill() const {
  using style_detail::ShapeIn;
  int level = Level();
  const std::string& shape = attributes().shape.value;
  if (ShapeIn(shape, {"sql_table", "class"})) return "N1";
  if (IsSequenceDiagramNote()) return "N7";
  if (IsSequenceDiagramGroup()) return "N5";
  if (parent() != nullptr && parent()->attributes().shape.value == "sequence_diagram") return "B5";
  if (const Object* seq = OuterSequenceDiagram()) {
    // Depth is counted from the enclosing diagram, not from the board: an object at level 3 in a
    // diagram at level 1 gives 2, hence "B4".
    switch (level - seq->Level()) {
      case 2:
        return "B4";
      case 3:
        return "B5";
      case 4:
        return "N6";
      default:
        return "N7";
    }
  }
  // Reached only by a diagram that is in no other sequence diagram; the checks above have answered
  // for nested ones.
  if (shape == "sequence_diagram") return "N7";
  if (shape.empty() || ShapeIn(shape, {"square", "circle", "oval", "rectangle", "hierarchy"})) {
    // A missing shape is coloured like a rectangle. At level 1 a container gets "B4" and a leaf
    // "B6"; deeper down, only the level counts.
    if (level == 1) return IsContainer() ? "B4" : "B6";
    if (level == 2) return "B5";
    if (level == 3) return "B6";
    return "N7";
  }
  if (ShapeIn(shape, {"cylinder", "stored_data", "package"})) return level == 1 ? "AA4" : "AA5";
  if (ShapeIn(shape, {"step", "page", "document"})) return level == 1 ? "AB4" : "AB5";
  if (ShapeIn(shape, {"person", "c4-person"})) return "B3";
  if (ShapeIn(shape, {"diamond"})) return "N4";
  if (ShapeIn(shape, {"queue", "parallelogram", "hexagon"})) return "N5";
  return "N7";
}

// Classes and tables take the reverse of their fill here, "N7" against "N1". The dash matters only
// for shapes not named in these two checks.
std::string Object::GetStroke(std::optional<double> dash) const {
  const std::string& shape = attributes().shape.value;
  if (style_detail::ShapeIn(shape, {"code", "text"})) return "N1";
  if (style_detail::ShapeIn(shape, {"class", "sql_table"})) return "N7";
  return style_detail::StrokeCode(dash);
}

std::string Edge::GetStroke(std::optional<double> dash) const {
  return style_detail::StrokeCode(dash);
}

// Searches the light catalogue before the dark one, so a light theme wins if both use the same id.
// When the id is in neither, the error is returned and the board's current theme stays.
base::Error Graph::ApplyTheme(int64_t theme_id) {
  for (const auto* catalogue :
       {&z2udaduzudizeza::LightCatalog(), &z2udaduzudizeza::DarkCatalog()}) {
    for (const r2ezeziv::Theme& t : *catalogue) {
      if (t.id == theme_id) {
        theme = t;
        return base::Error();
      }
    }
  }
  return base::Errorf("theme %d not found", theme_id);
}

}  // namespace vela::velagraph
