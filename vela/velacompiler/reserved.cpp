// Reserved keywords and style keys: each value checked and stored on the
// object, edge or arrowhead whose map holds it; label, icon and tooltip
// positions; default shapes.
#include <expat.h>

#include <charconv>
#include <cmath>
#include <memory>

#include "base/text/quote.h"
#include "vela/lib/textmeasure/markdown.h"
#include "vela/velaast/keywords.h"
#include "vela/velaast/text.h"
#include "vela/velacompiler/compiler_internal.h"
#include "vela/velair/config.h"

namespace vela::velacompiler::internal {

namespace reserved_detail {

// Turns the fields of a compiled map into attributes and styles, and reports a message for what it
// refuses. CompileReserved takes one field: a field with a value is handled by its keyword, one
// with just a map or array by a shorter second path, and both hand a nested "near" to
// CompilePosition. Style maps go through CompileStyle to CompileStyleField, and CompileArrowheads
// reuses these steps for the ends of an edge. SetDefaultShapes works on a whole graph and fills
// shapes that are still empty, so it has to run once shapes and languages are set. The loops over
// fields and objects ask Stopped() so that a compile can end early.
constexpr std::string_view kShapes[] = {
    "rectangle", "square",  "page",  "parallelogram", "document",    "cylinder",
    "queue",     "package", "step",  "callout",       "stored_data", "person",
    "c4-person", "diamond", "oval",  "circle",        "hexagon",     "cloud",
    "text",      "code",    "class", "sql_table",     "image",       "sequence_diagram",
    "hierarchy"};
// CompileReserved accepts these next to kShapes without asking whether the attributes belong to an
// object or an arrowhead. "diamond" and "circle" stand in both lists.
constexpr std::string_view kArrowheads[] = {
    "none",   "arrow",   "triangle",        "diamond",          "circle", "box",
    "cf-one", "cf-many", "cf-one-required", "cf-many-required", "cross"};
constexpr std::string_view kDirections[] = {"up", "down", "right", "left"};

// The comparison is exact, so callers lowercase the text first: "Circle" would not match "circle".
template <size_t N>
bool In(const std::string_view (&list)[N], std::string_view lower) {
  for (std::string_view item : list) {
    if (item == lower) return true;
  }
  return false;
}

// Grid rows and columns beyond this would lay out millions of cells.
constexpr int64_t kMaxGridSide = velagraph::kMaxGridRows;
// Rows and columns are both checked against kMaxGridSide, which is taken from the row limit; if
// the two limits differed, columns would be held to the wrong one.
static_assert(velagraph::kMaxGridRows == velagraph::kMaxGridColumns);

// A base-10 integer with an optional sign, or why not.
base::Result<int64_t> ParseInt(std::string_view text) {
  // The sign is skipped for the digit check alone; the conversion below reads the whole text.
  // "-12" leaves "12" and passes, while "", "-" and "1.5" are "invalid syntax".
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  bool well_formed = !digits.empty();
  for (char c : digits) well_formed = well_formed && c >= '0' && c <= '9';
  if (!well_formed) return base::Error::New("invalid syntax");
  std::optional<int64_t> n = velair::ParseConfigInt(text);
  // The syntax was accepted above, so a failed conversion is reported as a number too large or too
  // small.
  if (!n.has_value()) return base::Error::New("value out of range");
  return *n;
}

// The shortest text that reads back as `x`: plain digits for decimal
// exponents from -4 to 5, else exponent form ("1e+06", "1.5e-07").
std::string ShortestNumber(double x) {
  // Non-finite values must leave here: their text has no 'e', so the split below would hand "nan"
  // or "inf" to stoi, which throws.
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // The scientific form is written first because it gives both the shortest digits and the
  // exponent that decides the layout. 1500000 becomes "1.5e+06", split into mantissa "1.5" and
  // exponent 6.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string sci(buf, end);
  size_t e = sci.find('e');
  std::string mantissa = sci.substr(0, e);
  int exponent = std::stoi(sci.substr(e + 1));
  if (exponent < -4 || exponent > 5) {
    std::string digits = std::to_string(std::abs(exponent));
    // Pads the exponent to two digits, so 6 is written as "06" and 1500000 ends as "1.5e+06";
    // 100000 has exponent 5 and stays in plain digits.
    if (digits.size() < 2) digits.insert(0, "0");
    return mantissa + "e" + (exponent < 0 ? "-" : "+") + digits;
  }
  // The buffer can be reused since `sci` holds its own copy. With the exponent between -4 and 5
  // the plain form is short and fits in it.
  auto [fixed_end, fixed_ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string(buf, fixed_end);
}

// The node stays owned by the field's primary. Null means that the field was given no value, which
// callers treat apart from an explicit null value.
const velaast::Node* ValueNode(const velair::Field& field) {
  if (field.primary == nullptr) return nullptr;
  return field.primary->value.get();
}

// Whether the expat reader accepts `xml`; its message when not.
std::optional<std::string> XMLProblem(std::string_view xml) {
  // Lets unique_ptr release the parser on each way out of the function, the error return included.
  struct Free {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
  };
  std::unique_ptr<XML_ParserStruct, Free> parser(XML_ParserCreate("UTF-8"));
  if (parser == nullptr) return std::string("out of memory");
  // Documents are parsed in pieces of at most INT_MAX bytes.
  constexpr size_t kPiece = 1 << 30;
  // The loop has no condition because the body must run once even for empty text: then n is 0 and
  // `last` is true, and expat still gets the final call in which it reports a document without an
  // element.
  for (size_t offset = 0;;) {
    size_t n = std::min(kPiece, xml.size() - offset);
    bool last = offset + n == xml.size();
    // The last argument marks the final piece. Without it expat would wait for more input and not
    // report an element left open at the end.
    if (XML_Parse(parser.get(), xml.data() + offset, static_cast<int>(n), last ? 1 : 0) ==
        XML_STATUS_ERROR) {
      // Line and column count within `xml` as passed in. CheckMarkdown passes rendered HTML inside
      // a div, so they are not positions in the source document.
      return base::Sprintf("%s at line %d, column %d",
                           XML_ErrorString(XML_GetErrorCode(parser.get())),
                           static_cast<int64_t>(XML_GetCurrentLineNumber(parser.get())),
                           static_cast<int64_t>(XML_GetCurrentColumnNumber(parser.get())));
    }
    offset += n;
    if (last) return std::nullopt;
  }
}

// The position of `outer` ("label", "icon", "tooltip") that a "near"
// under it sets.
using PositionField = velagraph::OptionalScalar Attributes::*;
// Returning a pointer to member lets CompilePosition set or clear the position in one loop for the
// three keywords. Names other than "tooltip" and "icon" fall to the label's position.
PositionField PositionOf(std::string_view outer) {
  if (outer == "tooltip") return &Attributes::tooltip_position;
  if (outer == "icon") return &Attributes::icon_position;
  return &Attributes::label_position;
}

}  // namespace reserved_detail

// Matches exactly and passes unlisted tags through: "md" gives "markdown", "rust" stays "rust" and
// "MD" stays "MD". DefaultShape tests for the long names "markdown" and "latex".
std::string LanguageOfTag(std::string_view tag) {
  static constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
      {"md", "markdown"}, {"tex", "latex"}, {"js", "javascript"}, {"go", "golang"},
      {"py", "python"},   {"rb", "ruby"},   {"ts", "typescript"},
  };
  for (const auto& [alias, language] : kAliases) {
    if (alias == tag) return std::string(language);
  }
  return std::string(tag);
}

// Renders the text and checks that the result is well-formed XML. `at` may be null, in which case
// the message is recorded without a position.
void Compiler::CheckMarkdown(std::string_view markdown, const velaast::Node* at) {
  auto report = [&](const std::string& message) {
    if (at != nullptr) {
      Errorf(*at, "%s", message);
    } else {
      Record(velaast::Error{{}, message});
    }
  };
  auto html = textmeasure::RenderMarkdown(markdown);
  if (!html.ok()) {
    report("malformed Markdown");
    return;
  }
  // An XML document has exactly one root element, while rendered Markdown may be several
  // paragraphs side by side or nothing at all. The div gives it that root, so that such text is
  // not refused.
  std::string wrapped = "<div>" + *html + "</div>";
  if (auto problem = reserved_detail::XMLProblem(wrapped)) {
    report("malformed Markdown: " + *problem);
  }
}

// Each call stores at most what one field sets, so a field compiled later overwrites an earlier
// single value, while classes and constraints add up. `labelled` is merely passed on to
// CompileLabel and is null for arrowheads.
void Compiler::CompileReserved(Attributes& attributes, velair::Field* field,
                               const Object* labelled) {
  if (Stopped()) return;
  using reserved_detail::ParseInt;
  std::string_view keyword = KeywordOf(*field);
  std::string name = NameOf(*field);
  const velaast::Node* reference = ReferenceNode(*field);
  const velaast::Node* key = PrimaryKey(*field);
  // Nodes may be null, for instance when a field has no primary key; the message is then recorded
  // without a position rather than lost.
  auto at = [&](const velaast::Node* node, const std::string& message) {
    if (node != nullptr) {
      Errorf(*node, "%s", message);
    } else {
      Record(velaast::Error{{}, message});
    }
  };
  // Refused before the value is looked at, so even a well-formed value such as "first" gets this
  // message.
  if (keyword == "elk-layer-constraint") {
    at(reference, "elk-layer-constraint can only be set on shapes");
    return;
  }
  const velaast::Node* value_node = reserved_detail::ValueNode(*field);
  // A value decides the path: this block returns at its end, so a field with both a value and a
  // map, such as a label with a "near" inside, does not reach the composite handling below.
  if (value_node != nullptr) {
    std::string value = velaast::ScalarString(*value_node);
    // Keeps the text as written rather than the parsed number, together with the key that set it:
    // a width of "+40" is stored as "+40".
    auto stored = [&]() { return velagraph::Scalar{value, KeyOf(key), 0}; };
    // Returns false so that a branch can report and clear `ok` in one statement.
    auto refuse = [&](const std::string& message) {
      at(value_node, message);
      return false;
    };
    // An integer keyword: the number, or false after its message.
    auto integer = [&](int64_t low, int64_t high, bool positive_message) -> std::optional<int64_t> {
      // Both bounds are inclusive and the first failed check ends it, so a value gets one message.
      // For grid-rows the lower bound is 1, and 0 gives "must be a positive integer"; for top it
      // is 0, and -1 gives "must be a non-negative integer".
      auto n = ParseInt(value);
      if (!n.ok()) {
        refuse(base::Sprintf("non-integer %s %s: %s", keyword, base::Quote(value),
                             n.error().Message()));
        return std::nullopt;
      }
      if (*n < low) {
        refuse(base::Sprintf(positive_message ? "%s must be a positive integer: %s"
                                              : "%s must be a non-negative integer: %s",
                             keyword, base::Quote(value)));
        return std::nullopt;
      }
      if (*n > high) {
        refuse(base::Sprintf("%s %d exceeds the maximum of %d", keyword, *n, high));
        return std::nullopt;
      }
      return *n;
    };
    constexpr int64_t kAny = std::numeric_limits<int64_t>::max();
    bool ok = true;
    if (keyword == "top" || keyword == "left" || keyword == "grid-gap" ||
        keyword == "vertical-gap" || keyword == "horizontal-gap") {
      ok = integer(0, kAny, false).has_value();
      if (ok) {
        auto target = keyword == "top"            ? &Attributes::top
                      : keyword == "left"         ? &Attributes::left
                      : keyword == "grid-gap"     ? &Attributes::grid_gap
                      : keyword == "vertical-gap" ? &Attributes::vertical_gap
                                                  : &Attributes::horizontal_gap;
        attributes.*target = stored();
      }
    } else if (keyword == "width" || keyword == "height") {
      // The bounds span the whole int64 range, so neither bound check can fail and just the syntax
      // or an overflow refuses the value.
      ok = integer(std::numeric_limits<int64_t>::min(), kAny, false).has_value();
      if (ok) (keyword == "width" ? attributes.width_attr : attributes.height_attr) = stored();
    } else if (keyword == "grid-rows") {
      ok = integer(1, reserved_detail::kMaxGridSide, true).has_value();
      if (ok) {
        // Remembers which of the two was given first, and must run before grid_rows is stored,
        // since it asks whether rows are still unset. With grid-columns and then grid-rows, the
        // first finds no rows and leaves the flag alone; the second finds columns and sets it to
        // false. Setting rows again later does not change the order.
        if (!attributes.grid_rows.has_value() && attributes.grid_columns.has_value()) {
          attributes.MutableGridRowsFirst() = false;
        }
        attributes.grid_rows = stored();
      }
    } else if (keyword == "grid-columns") {
      ok = integer(1, reserved_detail::kMaxGridSide, true).has_value();
      if (ok) {
        // The mirror case: rows are already there and columns are new, so rows came first.
        if (!attributes.grid_columns.has_value() && attributes.grid_rows.has_value()) {
          attributes.MutableGridRowsFirst() = true;
        }
        attributes.grid_columns = stored();
      }
    } else if (keyword == "direction") {
      std::string lower = velaast::ToLower(value);
      if (reserved_detail::In(reserved_detail::kDirections, lower)) {
        // Stores the lowercased word, so "Right" is kept as "right" and later comparisons can be
        // exact.
        attributes.MutableDirection() = velagraph::Scalar{lower, KeyOf(key), 0};
      } else {
        ok = refuse(base::Sprintf("direction must be one of %s, got %s", "up, down, right, left",
                                  base::Quote(value)));
      }
    } else if (keyword == "shape") {
      std::string lower = velaast::ToLower(value);
      // An empty shape is accepted and stored as empty, which SetDefaultShape treats as not set
      // and replaces with a default.
      if (lower.empty() || reserved_detail::In(reserved_detail::kShapes, lower) ||
          reserved_detail::In(reserved_detail::kArrowheads, lower)) {
        attributes.shape = velagraph::Scalar{lower, KeyOf(key), 0};
        // Replaces a language already on the attributes, so the order of the fields that set the
        // two matters.
        if (lower == "code") attributes.MutableLanguage() = "text";
      } else {
        ok = refuse(base::Sprintf("unknown shape %s", base::Quote(value)));
      }
    } else if (keyword == "icon") {
      auto url = ParseURL(value);
      if (!url.ok()) {
        ok =
            refuse(base::Sprintf("bad icon url %s: %s", base::Quote(value), url.error().Message()));
      } else {
        attributes.icon = std::move(*url);
        // Runs before the style loop and reports fields of the icon's map other than "near" and
        // "style"; the loop below can therefore skip what is not a style.
        CompilePosition(attributes, field);
        if (velair::Map* m = field->map()) {
          for (velair::Field* f : m->fields) {
            if (Stopped()) return;
            if (KeywordOf(*f) != "style") continue;
            // A style without a map and one with an empty map get the same message, and the whole
            // field ends here.
            if (f->map() == nullptr || f->map()->fields.empty()) {
              at(reference,
                 "\"style\" expected to be set to a map of key-values, or contain an additional "
                 "keyword like \"style.opacity: 0.4\"");
              return;
            }
            CompileStyle(attributes.icon_style.Mutable(), f->map());
          }
        }
      }
    } else if (keyword == "link") {
      // The scheme is checked first, so a link refused for it gets that message and not one about
      // board syntax as well.
      if (textmeasure::IsDangerousLink(value)) {
        ok = refuse("link uses an unsafe URL scheme");
      } else if (base::Error e = BoardLinkSyntax(value)) {
        ok = refuse("invalid board link: " + e.Message());
      } else {
        attributes.link = stored();
        gave_links_ = true;
      }
    } else if (keyword == "near") {
      auto parsed = velaparser::ParseKey(value);
      if (!parsed.ok()) {
        ok = refuse(
            base::Sprintf("bad near key %s: %s", base::Quote(value), parsed.error().Message()));
      } else {
        // ParseKey saw just the value's text, so the parsed key is given the value's range to
        // stand where the value does in the source.
        velaast::Range range = value_node->range;
        (*parsed)->range.Set(range);
        attributes.near_key = *parsed;
      }
    } else if (keyword == "label") {
      CompileLabel(attributes, field->primary, key, labelled);
      CompilePosition(attributes, field);
    } else if (keyword == "tooltip") {
      attributes.tooltip = stored();
      // The tooltip is already stored at this point. Malformed Markdown adds a message but does
      // not clear `ok`, so the position and the link check still follow.
      CheckMarkdown(value, key != nullptr ? key : reference);
      CompilePosition(attributes, field);
    } else if (keyword == "class") {
      // Appends, so classes named in several statements are kept in the order they were compiled.
      attributes.MutableClasses().push_back(value);
    } else if (keyword == "constraint") {
      // A bare number or boolean is refused here, unlike in the array form below, where scalars
      // are turned into text.
      if ((velaast::KindBit(value_node->kind()) & velaast::kStringKinds) != 0) {
        attributes.MutableConstraint().push_back(value);
      } else {
        ok = false;
        at(key != nullptr ? key : reference, "constraint value must be a string");
      }
    }
    // "vars" on edges and arrowheads sets nothing.
    if (!ok) return;
    // Link, label and tooltip can arrive in any order, so the check runs after each accepted
    // value: with the link first, the label's field trips it; with the label first, the link's
    // field does. The message stands at whichever value came last.
    if (attributes.link.has_value()) {
      // A label or tooltip that is itself a URL would pass for the link's
      // target.
      if (!attributes.label.value.empty() && IsAbsoluteURLWithHost(attributes.label.value)) {
        at(value_node, "Label cannot be set to URL when link is also set (for security)");
      }
      if (attributes.tooltip.has_value() && IsAbsoluteURLWithHost(attributes.tooltip->value)) {
        at(value_node, "Tooltip cannot be set to URL when link is also set (for security)");
      }
    }
    return;
  }
  if (field->composite != nullptr) {
    // Without a value there is nothing to store but a position, as in a label map that holds just
    // "near".
    if (keyword == "icon" || keyword == "label" || keyword == "tooltip") {
      CompilePosition(attributes, field);
      return;
    }
    if (keyword == "class" || keyword == "constraint") {
      if (field->composite->kind != velair::NodeKind::kArray) return;
      for (const velair::Node* v : static_cast<const velair::Array*>(field->composite)->values) {
        if (Stopped()) return;
        // Nested arrays and maps among the elements are passed over; the scalars around them still
        // count.
        if (v->kind != velair::NodeKind::kScalar) continue;
        const auto* s = static_cast<const velair::Scalar*>(v);
        if (s->value == nullptr) continue;
        if (keyword == "class") {
          attributes.MutableClasses().push_back(velaast::ScalarString(*s->value));
        } else if (s->value->kind() == velaast::Kind::kNull) {
          // A null element stands for the word "null" here: [null; unique] adds "null" and
          // "unique".
          attributes.MutableConstraint().push_back("null");
        } else {
          attributes.MutableConstraint().push_back(velaast::ScalarString(*s->value));
        }
      }
      return;
    }
    at(FieldErrorNode(*field), base::Sprintf("reserved field %s does not accept composite", name));
    return;
  }
  // Reached when the field has neither a value nor a map or array, such as a keyword written
  // alone.
  at(reference, base::Sprintf("reserved field \"%s\" must have a value", name));
}

// Reads the "near" fields in the map under a label, icon or tooltip. The field's own keyword picks
// both the attribute to set and the list of allowed positions; a field without a map leaves the
// position as it was.
void Compiler::CompilePosition(Attributes& attributes, velair::Field* field) {
  if (Stopped()) return;
  velair::Map* m = field->map();
  if (m == nullptr) return;
  std::string_view outer = KeywordOf(*field);
  auto target = reserved_detail::PositionOf(outer);
  for (velair::Field* f : m->fields) {
    if (Stopped()) return;
    const velaast::Node* key = PrimaryKey(*f);
    const velaast::Node* at = key != nullptr ? key : ReferenceNode(*f);
    if (KeywordOf(*f) != "near") {
      // An icon's style is compiled by CompileReserved, so it must not be reported as unexpected
      // here.
      if (outer == "icon" && KeywordOf(*f) == "style") continue;
      if (key != nullptr) Errorf(*key, "unexpected field %s", NameOf(*f));
      continue;
    }
    const velaast::Node* value = reserved_detail::ValueNode(*f);
    if (value == nullptr) {
      if (at != nullptr) Errorf(*at, "invalid \"near\" field");
      continue;
    }
    // An explicit null removes a position set earlier, while a "near" with no value at all is an
    // error.
    if (value->kind() == velaast::Kind::kNull) {
      (attributes.*target).reset();
      continue;
    }
    std::string text = velaast::ScalarString(*value);
    bool valid = outer == "tooltip" ? velaast::kTooltipPositions.count(text) != 0
                                    : velaast::kLabelPositions.count(text) != 0;
    if (valid) {
      attributes.*target = velagraph::Scalar{text, KeyOf(key), 0};
    } else if (at != nullptr) {
      Errorf(*at, "invalid \"near\" field");
    }
  }
  // One message covers the map, however many edges it holds.
  if (!m->edges.empty()) {
    if (const velaast::Node* at = FieldErrorNode(*field)) Errorf(*at, "unexpected edges in map");
  }
}

void Compiler::CompileStyle(velagraph::Style& style, velair::Map* map) {
  for (velair::Field* f : map->fields) {
    if (Stopped()) return;
    CompileStyleField(style, f);
  }
}

// Sets one style keyword in two steps: the matching member is reset to an empty scalar with its
// key, then Style::Apply gets the keyword and value and its error is reported at the value.
// Stopping is left to the loop in CompileStyle.
void Compiler::CompileStyleField(velagraph::Style& style, velair::Field* field) {
  std::string_view keyword = KeywordOf(*field);
  if (!IsStyleKeyword(*field)) {
    if (const velaast::Node* at = ReferenceNode(*field)) {
      Errorf(*at, "invalid style keyword: \"%s\"", NameOf(*field));
    }
    return;
  }
  const velaast::Node* value_node = reserved_detail::ValueNode(*field);
  if (value_node == nullptr) return;
  double offset = field->primary->extra != nullptr ? field->primary->extra->tween_offset : 0;
  // A tween offset takes one of two ways: for stroke-width it travels beside the value in the
  // scalar, for opacity it is added into the text below. Other keywords drop it.
  velagraph::Scalar init{"", KeyOf(PrimaryKey(*field)), keyword == "stroke-width" ? offset : 0};
  // The style field of the keyword starts afresh; Apply fills it.
  static const std::pair<std::string_view, velagraph::OptionalScalar velagraph::Style::*>
      kFields[] = {
          {"opacity", &velagraph::Style::opacity},
          {"stroke", &velagraph::Style::stroke},
          {"fill", &velagraph::Style::fill},
          {"fill-pattern", &velagraph::Style::fill_pattern},
          {"stroke-width", &velagraph::Style::stroke_width},
          {"stroke-dash", &velagraph::Style::stroke_dash},
          {"border-radius", &velagraph::Style::border_radius},
          {"shadow", &velagraph::Style::shadow},
          {"3d", &velagraph::Style::three_dee},
          {"multiple", &velagraph::Style::multiple},
          {"font", &velagraph::Style::font},
          {"font-size", &velagraph::Style::font_size},
          {"font-color", &velagraph::Style::font_color},
          {"animated", &velagraph::Style::animated},
          {"bold", &velagraph::Style::bold},
          {"italic", &velagraph::Style::italic},
          {"underline", &velagraph::Style::underline},
          {"filled", &velagraph::Style::filled},
          {"double-border", &velagraph::Style::double_border},
          {"text-transform", &velagraph::Style::text_transform},
      };
  for (const auto& [k, member] : kFields) {
    if (k != keyword) continue;
    style.*member = std::move(init);  // the keywords differ: one matches
    break;
  }
  std::string value = velaast::ScalarString(*value_node);
  if (keyword == "opacity" && offset != 0) {
    // The sum is formed before Apply, so Apply judges the final number: "0.5" with an offset of
    // 0.25 is passed as "0.75". Text that is not a number counts as 0.
    double x = velair::ParseConfigFloat(value).value_or(0);
    value = reserved_detail::ShortestNumber(x + offset);
  }
  if (base::Error e = style.Apply(keyword, value)) Errorf(*value_node, "%s", e.Message());
}

// Asking for the mutable arrowhead selects the end to fill: "source-arrowhead" means the source,
// and any other keyword the destination, so callers must pass just arrowhead fields.
void Compiler::CompileArrowheads(velagraph::Edge& edge, velair::Field* field) {
  if (Stopped()) return;
  Attributes& attributes = KeywordOf(*field) == "source-arrowhead" ? edge.MutableSrcArrowhead()
                                                                   : edge.MutableDstArrowhead();
  // A value directly on the arrowhead is its label. It is compiled before the map, so a label
  // inside the map comes second.
  if (field->primary != nullptr)
    CompileLabel(attributes, field->primary, PrimaryKey(*field), nullptr);
  velair::Map* m = field->map();
  if (m == nullptr) return;
  for (velair::Field* f : m->fields) {
    if (Stopped()) return;
    std::string_view keyword = KeywordOf(*f);
    if (IsSimpleKeyword(*f)) {
      CompileReserved(attributes, f, nullptr);
    } else if (keyword == "style" && f->map() != nullptr) {
      CompileStyle(attributes.style, f->map());
    } else if (const velaast::Node* at = ReferenceNode(*f)) {
      Errorf(*at, "source-arrowhead/target-arrowhead map keys must be reserved keywords");
    }
  }
}

void Compiler::SetDefaultShapes(Graph& graph) {
  // The copies have their kept record's shape, or were given the default
  // one as they were copied (CopyField).
  bool skip =
      !copied_objects_.empty() && OutsideRuns(graph.objects, copied_objects_, checked_objects_);
  // OutsideRuns is asked just when objects were copied; on success checked_objects_ is the list to
  // walk. The reference avoids copying either list.
  const std::vector<Object*>& objects = skip ? checked_objects_ : graph.objects;
  for (size_t i = 0; i < objects.size(); ++i) {
    if (Stopped()) return;
    // Two stages, because reading an object's attributes goes through the object: the object is
    // fetched at the full distance and its shape at half of it, when the object should have
    // arrived. The bounds tests keep both reads inside the list; results do not depend on this.
    if (i + kReadAhead < objects.size()) PrefetchObject(objects[i + kReadAhead]);
    if (i + kReadAhead / 2 < objects.size()) {
      __builtin_prefetch(&objects[i + kReadAhead / 2]->attributes().shape);
    }
    SetDefaultShape(*objects[i]);
  }
}

// An enclosing sequence diagram at any depth wins over the language: Markdown inside one gets
// "rectangle", elsewhere "text". None of the defaults is "sequence_diagram", so objects can be
// given theirs in any order. The results are literals, so SetDefaultShape may keep the pointer.
const char* Compiler::DefaultShape(const Object& o) {
  const Attributes& a = o.attributes();
  bool in_sequence = false;
  for (const Object* p = o.parent(); p != nullptr && !in_sequence; p = p->parent()) {
    in_sequence = p->attributes().shape.value == "sequence_diagram";
  }
  if (in_sequence) return "rectangle";
  if (a.language() == "latex" || a.language() == "markdown") return "text";
  if (!a.language().empty()) return "code";
  return "rectangle";
}

void Compiler::SetDefaultShape(Object& o) {
  // Read first: an object copied from its base board with its shape set
  // keeps sharing its attributes.
  const Attributes& a = o.attributes();
  if (!a.shape.value.empty()) return;
  const char* shape = DefaultShape(o);
  // Attributes the object does not borrow can be changed in place, with no other board to
  // consider.
  if (!o.BorrowsAttributes()) {
    o.MutableAttributes().shape.value = shape;
    return;
  }
  // Copied from a kept record: the first board to default it makes the
  // attributes, later ones that give it the same shape share them.
  auto [at, fresh] = defaulted_shapes_.try_emplace(&a);
  DefaultedShape& defaulted = at->second;
  // The same record can need different shapes on different boards, as when a Markdown object's
  // ancestor becomes a sequence diagram: "text" on one, "rectangle" on the other. The text is
  // compared, not the pointer.
  if (!fresh && std::string_view(defaulted.shape) == shape) {
    o.ShareAttributes(defaulted.attributes);
    return;
  }
  o.MutableAttributes().shape.value = shape;
  // Only the first board fills the entry, and it takes the handle after the change so that the
  // shared attributes already hold the shape. A later board with another shape keeps its own
  // attributes and leaves the entry alone.
  if (fresh) {
    defaulted.shape = shape;
    defaulted.attributes = o.AttributesHandle();
  }
}

}  // namespace vela::velacompiler::internal
