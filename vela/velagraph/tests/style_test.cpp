/*
 * Checks how style values are validated, stored and read back through Style, Attributes, Object,
 * Edge and Graph. Most tests walk a table of rows, build a fresh record for each row and name the
 * row in a SCOPED_TRACE, so a failure points at its inputs. Style::Apply is the checked way in and
 * needs the field to be present already. The later tests write fields directly and look at what
 * the readers derive from them: label text, arrowhead names, default colors and flags.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vela/velagraph/graph.h"

namespace vela::velagraph {
namespace {

// The field of a style keyword, for the checks below.
const OptionalScalar* FieldOfStyleTest(const Style& s, std::string_view keyword) {
  // Pointers to members let one table serve any Style. Keywords such as "bold" or "animated" are
  // not listed, so a new row in the test below needs its keyword here too, or the lookup gives
  // null and an accepted row fails.
  static const std::pair<std::string_view, OptionalScalar Style::*> kFields[] = {
      {"opacity", &Style::opacity},
      {"stroke", &Style::stroke},
      {"fill", &Style::fill},
      {"fill-pattern", &Style::fill_pattern},
      {"stroke-width", &Style::stroke_width},
      {"stroke-dash", &Style::stroke_dash},
      {"border-radius", &Style::border_radius},
      {"shadow", &Style::shadow},
      {"3d", &Style::three_dee},
      {"multiple", &Style::multiple},
      {"font", &Style::font},
      {"font-size", &Style::font_size},
      {"font-color", &Style::font_color},
      {"filled", &Style::filled},
      {"text-transform", &Style::text_transform}};
  for (const auto& [name, field] : kFields) {
    // The result points into the caller's Style, so it shows later writes to that field and is
    // valid only while that Style lives.
    if (name == keyword) return &(s.*field);
  }
  return nullptr;
}

// Every style keyword checks its value; a refused value leaves the field
// as it was.
TEST(VelaGraphStyle, ApplyChecksAndStores) {
  struct Case {
    std::string_view keyword, value;
    // Because empty marks a refusal, no row can expect an accepted empty value.
    std::string stored;  // empty: refused with `message`
    std::string message;
  };
  const std::string color_message =
      "expected \"%s\" to be a valid named color (\"orange\"), a hex code (\"#f0ff3a\"), or a "
      "gradient (\"linear-gradient(red, blue)\")";
  // Puts the keyword in place of the two characters "%s" in a copy of the text, leaving the
  // template fit for the next call. With "fill" the message starts: expected "fill" to be a valid
  // named color.
  auto color = [&](std::string_view keyword) {
    std::string m = color_message;
    m.replace(m.find("%s"), 2, keyword);
    return m;
  };
  const std::string opacity = "expected \"opacity\" to be a number between 0.0 and 1.0";
  const std::string width = "expected \"stroke-width\" to be a number between 0 and 15";
  const std::string dash = "expected \"stroke-dash\" to be a number between 0 and 10";
  const std::string size = "expected \"font-size\" to be a number between 8 and 100";
  const std::string radius = "expected \"border-radius\" to be a number greater or equal to 0";
  // Numeric rows sit on a limit and just past it: stroke-width takes 15 and refuses 16, font-size
  // takes 8 and 100 and refuses 7 and 101. NaN has its own row because it compares false with both
  // bounds, so a plain "below 0 or above 1" test would let it through. The twenty-digit
  // border-radius does not fit a 64-bit integer and must be refused with the usual message, not
  // wrapped or clamped.
  for (const Case& c : std::initializer_list<Case>{
           {"opacity", "1", "1", ""},
           {"opacity", "0", "0", ""},
           {"opacity", "0.5", "0.5", ""},
           {"opacity", "1.01", "", opacity},
           {"opacity", "-0.1", "", opacity},
           {"opacity", "NaN", "", opacity},
           {"opacity", "Inf", "", opacity},
           {"stroke-width", "15", "15", ""},
           {"stroke-width", "16", "", width},
           {"stroke-width", "12.5", "", width},
           {"stroke-dash", "10", "10", ""},
           {"stroke-dash", "11", "", dash},
           {"stroke-dash", "12.5", "", dash},
           {"font-size", "8", "8", ""},
           {"font-size", "100", "100", ""},
           {"font-size", "7", "", size},
           {"font-size", "101", "", size},
           {"font-size", "12.5", "", size},
           {"border-radius", "0", "0", ""},
           {"border-radius", "-1", "", radius},
           {"border-radius", "12.5", "", radius},
           {"border-radius", "99999999999999999999", "", radius},
           {"font", "MONO", "mono", ""},
           {"font", "Serif", "", "\"Serif\" is not a valid font in our system"},
           {"fill-pattern", "DOTS", "DOTS", ""},
           {"fill-pattern", "stripes", "",
            "expected \"fill-pattern\" to be one of: none, dots, lines, grain, paper"},
           {"text-transform", "Uppercase", "Uppercase", ""},
           {"text-transform", "title", "",
            "expected \"text-transform\" to be one of (none, uppercase, lowercase, capitalize)"},
           {"stroke", "#f0ff3a", "#f0ff3a", ""},
           {"fill", "linear-gradient(red, blue)", "linear-gradient(red, blue)", ""},
           {"font-color", "nocolor", "", color("font-color")},
           {"fill", "#ff", "", color("fill")},
           {"3d", "TRUE", "TRUE", ""},
           {"multiple", "t", "t", ""},
           {"shadow", "yes", "", "expected \"shadow\" to be true or false"},
           {"filled", "0", "0", ""},
           {"color", "red", "", "unknown style key: color"},
       }) {
    SCOPED_TRACE(std::string(c.keyword) + ": " + std::string(c.value));
    // A new Style for each row keeps a value stored by one row from passing for the result of the
    // next.
    Style s;
    // The compiler makes every field before it applies a value.
    for (auto field : {&Style::opacity,       &Style::stroke,        &Style::fill,
                       &Style::fill_pattern,  &Style::stroke_width,  &Style::stroke_dash,
                       &Style::border_radius, &Style::shadow,        &Style::three_dee,
                       &Style::multiple,      &Style::font,          &Style::font_size,
                       &Style::font_color,    &Style::animated,      &Style::bold,
                       &Style::italic,        &Style::underline,     &Style::filled,
                       &Style::double_border, &Style::text_transform}) {
      (s.*field) = Scalar{.value = "before"};
    }
    base::Error err = s.Apply(c.keyword, c.value);
    // Null for the unknown keyword "color", where the message is all there is to check.
    const OptionalScalar* field = FieldOfStyleTest(s, c.keyword);
    if (c.stored.empty()) {
      EXPECT_EQ(err.Message(), c.message);
      if (field != nullptr) {
        EXPECT_EQ((*field)->value, "before");
      }
    } else {
      EXPECT_FALSE(err) << err.Message();
      // A fatal check, since the next line dereferences the pointer; a failure here ends the test
      // and skips the remaining rows.
      ASSERT_NE(field, nullptr);
      // Accepted text is stored as written ("DOTS", "TRUE", "Uppercase"), except that a font name
      // is stored in lower case: "MONO" becomes "mono".
      EXPECT_EQ((*field)->value, c.stored);
    }
  }
  // An absent field takes nothing and reports nothing.
  Style empty;
  // "yes" is the text refused for "shadow" above, so getting no error here shows that an absent
  // field's value is not judged.
  EXPECT_FALSE(empty.Apply("bold", "yes"));
  EXPECT_FALSE(empty.bold.has_value());
  // The stored text, and the field left alone when refused.
  Style s;
  s.font = Scalar{.value = "before"};
  s.font_size = Scalar{.value = "12"};
  EXPECT_FALSE(s.Apply("font", "MONO"));
  EXPECT_EQ(s.font->value, "mono");
  // An Error converts to true when it holds a failure, so this expects a refusal, while
  // EXPECT_FALSE on Apply expects success.
  EXPECT_TRUE(s.Apply("font-size", "101"));
  EXPECT_EQ(s.font_size->value, "12");
  s.text_transform = Scalar{.value = "none"};
  EXPECT_TRUE(s.NoneTextTransform());
}

TEST(VelaGraphStyle, TextTransforms) {
  struct Case {
    std::string transform, label, want;
  };
  // The first row grows the text, as "ß" becomes "SS", so the result cannot be written over the
  // label byte for byte. Capitalize also lowers the rest of each word ("wORLD" gives "World") and
  // treats "o'neil" as one word. "Uppercase" leaves the label alone: Apply accepts that spelling,
  // but the transform matches lower-case names only.
  for (const Case& c : std::initializer_list<Case>{
           {"uppercase", "straße x", "STRASSE X"},
           {"lowercase", "ÀB C", "àb c"},
           {"capitalize", "hello wORLD o'neil", "Hello World O'neil"},
           {"Uppercase", "abc", "abc"},
           {"none", "abc", "abc"},
       }) {
    SCOPED_TRACE(c.transform);
    Attributes a;
    a.label.value = c.label;
    a.style.text_transform = Scalar{.value = c.transform};
    a.ApplyTextTransform();
    EXPECT_EQ(a.label.value, c.want);
  }
}

TEST(VelaGraphStyle, Arrowheads) {
  struct Case {
    std::string shape;
    std::optional<std::string> filled;
    std::string want;
  };
  // An absent "filled" and a false one differ for the fallback shape: "star" is no known arrowhead
  // and gives "triangle" when absent, "unfilled-triangle" when set to "false" or to text that is
  // no boolean. For "box" true adds the "filled-" prefix, while "cf-many" ignores the flag.
  for (const Case& c : std::initializer_list<Case>{
           {"box", "true", "filled-box"},
           {"box", std::nullopt, "box"},
           {"diamond", "t", "filled-diamond"},
           {"cf-many", "true", "cf-many"},
           {"star", "false", "unfilled-triangle"},
           {"star", std::nullopt, "triangle"},
           {"star", "nonsense", "unfilled-triangle"},
       }) {
    SCOPED_TRACE(c.shape);
    Attributes a;
    a.shape.value = c.shape;
    if (c.filled) a.style.filled = Scalar{.value = *c.filled};
    EXPECT_EQ(a.ToArrowhead(), c.want);
  }
}

// Direction, language, constraints and classes read empty until written;
// a copy holds its own values, and an empty record's copy stays empty.
TEST(VelaGraphStyle, RarelySetValuesReadEmptyAndCopyDeep) {
  Attributes a;
  EXPECT_EQ(a.direction().value, "");
  EXPECT_EQ(a.direction().map_key, nullptr);
  EXPECT_EQ(a.language(), "");
  EXPECT_TRUE(a.constraint().empty());
  EXPECT_TRUE(a.classes().empty());
  // Copied before anything is written to the source, then read again at the end, to show that the
  // writes in between did not reach it.
  Attributes empty_copy = a;
  EXPECT_EQ(empty_copy.language(), "");

  a.MutableDirection().value = "right";
  a.MutableLanguage() = "go";
  a.MutableConstraint().push_back("primary_key");
  a.MutableClasses() = {"x", "y"};
  Attributes b = a;
  // Each of the four values is changed in the copy, by assignment, appending or clearing, so a
  // value shared between the two records would show up in the source.
  b.MutableDirection().value = "down";
  b.MutableLanguage() = "markdown";
  b.MutableConstraint().push_back("unique");
  b.MutableClasses().clear();
  EXPECT_EQ(a.direction().value, "right");
  EXPECT_EQ(a.language(), "go");
  EXPECT_EQ(a.constraint(), std::vector<std::string>{"primary_key"});
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(a.classes(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(b.direction().value, "down");
  EXPECT_EQ(b.language(), "markdown");
  EXPECT_EQ(b.constraint(), (std::vector<std::string>{"primary_key", "unique"}));
  EXPECT_TRUE(b.classes().empty());

  // Another record's empty block, read after a write elsewhere, is still empty.
  EXPECT_EQ(empty_copy.direction().value, "");
  EXPECT_TRUE(empty_copy.classes().empty());
  Attributes moved = std::move(b);
  EXPECT_EQ(moved.language(), "markdown");
}

TEST(VelaGraphStyle, DefaultFillsAndStrokes) {
  auto g = NewGraph();
  Object* lone = g->root->NewObject("lone");
  Object* box = g->root->NewObject("box");
  // Nesting sets the level: box is level 1, inner 2, deeper 3 and deepest 4. Having a child is
  // what separates box (B4) from lone (B6), so adding objects under lone would change its expected
  // fill.
  Object* inner = box->NewObject("inner");
  Object* deeper = inner->NewObject("deeper");
  Object* deepest = deeper->NewObject("deepest");
  Object* db = g->root->NewObject("db");
  // Capitalized on purpose, like "Code" further down: the color choice must ignore the case of a
  // shape name.
  db->MutableAttributes().shape.value = "Cylinder";
  Object* page = box->NewObject("page");
  page->MutableAttributes().shape.value = "page";
  Object* cloud = g->root->NewObject("cloud");
  cloud->MutableAttributes().shape.value = "cloud";
  Object* table = g->root->NewObject("table");
  table->MutableAttributes().shape.value = "sql_table";
  Object* seq = g->root->NewObject("seq");
  seq->MutableAttributes().shape.value = "sequence_diagram";
  Object* actor = seq->NewObject("actor");
  // A reference scoped to the diagram, with no edge and no children, is what makes this object a
  // note there.
  actor->AddReference({}, seq);
  struct Case {
    const char* name;
    Object* o;
    std::string fill;
  };
  for (const Case& c : std::initializer_list<Case>{{"level-1 rectangle", lone, "B6"},
                                                   {"level-1 container", box, "B4"},
                                                   {"level 2", inner, "B5"},
                                                   {"level 3", deeper, "B6"},
                                                   {"level 4", deepest, "N7"},
                                                   {"cylinder", db, "AA4"},
                                                   {"page at level 2", page, "AB5"},
                                                   {"cloud", cloud, "N7"},
                                                   {"table", table, "N1"},
                                                   {"sequence diagram", seq, "N7"},
                                                   {"note in it", actor, "N7"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.o->GetFill(), c.fill);
  }
  Object* code = g->root->NewObject("code");
  code->MutableAttributes().shape.value = "Code";
  EXPECT_EQ(code->GetStroke(0), "N1");
  EXPECT_EQ(table->GetStroke(0), "N7");
  // The argument is optional, and absent is not read as zero: 0 gives B1, while 3 and nullopt both
  // give B2.
  EXPECT_EQ(lone->GetStroke(0), "B1");
  EXPECT_EQ(lone->GetStroke(3), "B2");
  EXPECT_EQ(lone->GetStroke(std::nullopt), "B2");
  Edge e;
  EXPECT_EQ(e.GetStroke(0), "B1");
}

// "3d" and "multiple" read as validation accepts them: any boolean text.
TEST(VelaGraphStyle, FlagsReadAnyBooleanText) {
  struct Case {
    std::optional<std::string> value;
    bool want;
  };
  for (const Case& c : std::initializer_list<Case>{{"true", true},
                                                   {"TRUE", true},
                                                   {"1", true},
                                                   {"t", true},
                                                   {"false", false},
                                                   {"F", false},
                                                   {std::nullopt, false}}) {
    SCOPED_TRACE(c.value.value_or("absent"));
    Object o;
    // The last row leaves both fields unset, and an unset flag must read as false.
    if (c.value) {
      o.MutableAttributes().style.three_dee = Scalar{.value = *c.value};
      o.MutableAttributes().style.multiple = Scalar{.value = *c.value};
    }
    EXPECT_EQ(o.Is3D(), c.want);
    EXPECT_EQ(o.IsMultiple(), c.want);
  }
}

TEST(VelaGraphStyle, Themes) {
  auto g = NewGraph();
  EXPECT_FALSE(g->ApplyTheme(200));
  // Fatal, because the lines after it dereference the optional.
  ASSERT_TRUE(g->theme.has_value());
  EXPECT_EQ(g->theme->id, 200);
  EXPECT_EQ(g->ApplyTheme(12345).Message(), "theme 12345 not found");
  // A failed lookup must keep the theme applied before it.
  EXPECT_EQ(g->theme->id, 200);
  // Zero is the id of a real theme, so it must not be taken to mean that no theme was given.
  EXPECT_FALSE(g->ApplyTheme(0));
  EXPECT_EQ(g->theme->id, 0);
}

}  // namespace
}  // namespace vela::velagraph
