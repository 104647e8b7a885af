// The diagram configuration: the root board's vars.vela-config read into the
// target diagram's settings, and theme colour overrides checked.
#include "vela/velair/config.h"

#include "base/json/escape.h"
#include "vela/lib/color/color.h"
#include "vela/r2ezeziv/z2udaduzudizeza/catalogue.h"
#include "vela/velaast/text.h"
#include "vela/velacompiler/compiler_internal.h"

namespace vela::velacompiler::internal {

namespace config_detail {

// The text of a field's value; empty without one.
std::string ValueText(const velair::Field& field) {
  // The value pointer is checked as well as the scalar because both can be null. Callers therefore
  // see a field that holds only a map as empty text.
  if (field.primary == nullptr || field.primary->value == nullptr) return "";
  return velaast::ScalarString(*field.primary->value);
}

using Override = std::optional<std::string> v2irizoz::ThemeOverrides::*;

// The theme colour codes that may be overridden.
Override OverrideOf(std::string_view code) {
  using T = v2irizoz::ThemeOverrides;
  // The codes are upper case and compared exactly, so a caller folds the name first: "n1" as
  // written would not match. The table is static, built on the first call and reused.
  static const std::pair<std::string_view, Override> kCodes[] = {
      {"N1", &T::n1},   {"N2", &T::n2},   {"N3", &T::n3},   {"N4", &T::n4},   {"N5", &T::n5},
      {"N6", &T::n6},   {"N7", &T::n7},   {"B1", &T::b1},   {"B2", &T::b2},   {"B3", &T::b3},
      {"B4", &T::b4},   {"B5", &T::b5},   {"B6", &T::b6},   {"AA2", &T::aa2}, {"AA4", &T::aa4},
      {"AA5", &T::aa5}, {"AB4", &T::ab4}, {"AB5", &T::ab5},
  };
  for (const auto& [name, member] : kCodes) {
    if (name == code) return member;
  }
  // A null member pointer means the code is unknown. Test for it before applying the result to an
  // object.
  return nullptr;
}

// A named colour or "#" and three or six hexadecimal digits; gradients
// are no theme colour.
bool IsThemeColor(std::string_view text) {
  if (!text.empty() && text.front() == '#') {
    // Both sizes count the "#": "#f0f" is 4 characters and "#f0ff3a" is 7, while "#f0ff" has 5 and
    // is refused.
    if (text.size() != 4 && text.size() != 7) return false;
    for (char c : text.substr(1)) {
      // The cast matters: passing a negative char to isxdigit is undefined behaviour, and bytes
      // beyond ASCII can be negative.
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
  }
  return !color::IsGradient(text) && color::ValidColor(text);
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace config_detail

// Gives no value for a null or empty map, the overrides when every field is good, and otherwise
// one error carrying a message for each bad field. The loop goes on past a bad field so that all
// of them are reported together.
base::Result<std::optional<v2irizoz::ThemeOverrides>> CompileThemeOverrides(
    const velair::Map* map) {
  if (map == nullptr) return std::optional<v2irizoz::ThemeOverrides>();
  auto problems = std::make_shared<velaparser::ParseError>();
  v2irizoz::ThemeOverrides out;
  bool stored = false;
  auto report = [&](const velair::Field& f, const std::string& message) {
    // The message is placed at the key that set the value if there is one, else at the last
    // reference. With neither, it is recorded without a position.
    const velaast::Node* at = PrimaryKey(f);
    if (at == nullptr) at = ReferenceNode(f);
    problems->errors.push_back(at != nullptr ? velaparser::Errorf(*at, "%s", message)
                                             : velaast::Error{{}, message});
  };
  for (const velair::Field* f : map->fields) {
    std::string name = NameOf(*f);
    config_detail::Override member = config_detail::OverrideOf(config_detail::Upper(name));
    if (member == nullptr) {
      report(*f, base::Sprintf("\"%s\" is not a valid theme code", name));
      continue;
    }
    // An override holding only a map names no colour: it is refused like
    // a colour that does not read.
    std::string value = config_detail::ValueText(*f);
    // Storing before the check lets no bad colour out: any problem makes the function return the
    // error below instead of `out`.
    out.*member = value;
    stored = true;
    if (!config_detail::IsThemeColor(value)) {
      report(*f, base::Sprintf("expected \"%s\" to be a valid named color (\"orange\") or a hex "
                               "code (\"#f0ff3a\")",
                               name));
    }
  }
  if (!problems->errors.empty()) {
    return base::Error::WithPayload(problems->Error(), problems, {velaparser::ErrParse});
  }
  if (!stored) return std::optional<v2irizoz::ThemeOverrides>();
  return std::optional<v2irizoz::ThemeOverrides>(std::move(out));
}

// A setting that is not named keeps the default in `Config`. Text that does not parse is not
// reported but becomes zero, false or no value; of the settings, just the two override maps can
// make the call fail.
base::Result<std::optional<v2irizoz::Config>> CompileConfig(const velair::Map& root) {
  using config_detail::ValueText;
  const velair::Field* vars = root.GetFieldByName("vars");
  const velair::Field* field = vars != nullptr && vars->map() != nullptr
                                   ? vars->map()->GetFieldByName("vela-config")
                                   : nullptr;
  // A "vela-config" given as a plain value has no map, so it counts as absent.
  if (field == nullptr || field->map() == nullptr) return std::optional<v2irizoz::Config>();
  const velair::Map& m = *field->map();
  v2irizoz::Config config;
  auto get = [&](std::string_view name) { return m.GetFieldByName(name); };
  auto boolean = [](const velair::Field& f) {
    return velair::ParseConfigBool(ValueText(f)).value_or(false);
  };
  auto theme = [](const velair::Field& f) -> std::optional<int64_t> {
    auto t = z2udaduzudizeza::Resolve(ValueText(f));
    // A theme that does not resolve leaves the id without a value, as if the key were not there.
    if (!t.ok()) return std::nullopt;
    return t->id;
  };
  if (const velair::Field* f = get("animate-duration")) {
    config.animate_duration = velair::ParseAnimateInterval(ValueText(*f)).value_or(0);
  }
  if (const velair::Field* f = get("animate-interval")) {
    config.animate_interval = velair::ParseAnimateInterval(ValueText(*f)).value_or(0);
  }
  if (const velair::Field* f = get("sketch")) config.sketch = boolean(*f);
  if (const velair::Field* f = get("scale")) {
    double scale = velair::ParseConfigFloat(ValueText(*f)).value_or(0);
    // A scale of -1 leaves the setting untouched. Unreadable text gives 0, which passes this test
    // and is stored.
    if (scale != -1) config.scale = scale;
  }
  if (const velair::Field* f = get("force-appendix")) config.force_appendix = boolean(*f);
  if (const velair::Field* f = get("theme-id")) config.theme_id = theme(*f);
  if (const velair::Field* f = get("dark-theme-id")) config.dark_theme_id = theme(*f);
  if (const velair::Field* f = get("pad")) {
    config.pad = velair::ParseConfigInt(ValueText(*f)).value_or(0);
  }
  if (const velair::Field* f = get("layout-engine")) config.layout_engine = ValueText(*f);
  if (const velair::Field* f = get("center")) config.center = boolean(*f);
  if (const velair::Field* f = get("theme-overrides")) {
    config.theme_overrides = TRY(CompileThemeOverrides(f->map()));
  }
  if (const velair::Field* f = get("dark-theme-overrides")) {
    config.dark_theme_overrides = TRY(CompileThemeOverrides(f->map()));
  }
  if (const velair::Field* f = get("data"); f != nullptr && f->map() != nullptr) {
    for (const velair::Field* entry : f->map()->fields) {
      std::string name = NameOf(*entry);
      // The scalar is tried first, so an entry with both a scalar and an array keeps the scalar.
      // An entry holding just a map matches neither branch and is left out.
      if (entry->primary != nullptr && entry->primary->value != nullptr) {
        config.data[name] = base::RawJson{base::QuoteJsonString(ValueText(*entry))};
      } else if (entry->composite != nullptr &&
                 entry->composite->kind == velair::NodeKind::kArray) {
        std::string list = "[";
        for (const velair::Node* v : static_cast<const velair::Array*>(entry->composite)->values) {
          if (v->kind != velair::NodeKind::kScalar) continue;
          const auto* s = static_cast<const velair::Scalar*>(v);
          if (s->value == nullptr) continue;
          // The list starts as "[", so a size above 1 means an element was already written.
          // Testing that instead of the position keeps commas right when elements are skipped: a,
          // a map, then b gives ["a","b"].
          if (list.size() > 1) list += ",";
          list += base::QuoteJsonString(velaast::ScalarString(*s->value));
        }
        config.data[name] = base::RawJson{list + "]"};
      }
    }
  }
  return std::optional<v2irizoz::Config>(std::move(config));
}

}  // namespace vela::velacompiler::internal
