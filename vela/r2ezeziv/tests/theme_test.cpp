/*
 * Pins down theme lookup and overrides first, then the exact text that themed SVG elements render
 * to. Many expectations compare whole strings, so a change in attribute order, spacing or class
 * order fails here even if the picture would look the same. Sample supplies a partly filled theme
 * to both halves, and the last test passes rendered markup to the external program xmllint.
 */
#include "vela/r2ezeziv/theme.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/json/codec.h"
#include "base/testing/run_program.h"
#include "vela/lib/color/color.h"
#include "vela/lib/panic/panic.h"
#include "vela/r2ezeziv/themable_element.h"

namespace vela::r2ezeziv {
namespace {

Theme Sample() {
  Theme theme;
  theme.id = 0;
  theme.name = "Sample";
  theme.colors.neutrals = {"#0A0F25", "#676C7E", "#9499AB", "#CFD2DD",
                           "#DEE1EB", "#EEF1F8", "#FFFFFF"};
  theme.colors.b6 = "#F7F8FE";
  theme.colors.ab4 = "#EDF0FD";
  return theme;
}

TEST(Theme, DarkRange) {
  for (int64_t id : {0, 199, 300}) EXPECT_FALSE(Theme{id}.IsDark()) << id;
  // The dark range includes both ends, 200 and 299.
  for (int64_t id : {200, 201, 299}) EXPECT_TRUE(Theme{id}.IsDark()) << id;
}

TEST(Theme, ResolvesOnlyExactCodes) {
  Theme theme = Sample();
  EXPECT_EQ(ResolveThemeColor("AB4", theme), "#EDF0FD");
  // Lookup is case-sensitive, and text that matches no code comes back unchanged, so literal
  // colours pass through.
  EXPECT_EQ(ResolveThemeColor("ab4", theme), "ab4");
  EXPECT_EQ(ResolveThemeColor("#fff", theme), "#fff");
}

TEST(Theme, OverridesReplaceOnlyWhatIsSet) {
  Theme theme = Sample();
  Theme before = theme;
  v2irizoz::ThemeOverrides overrides;
  overrides.b6 = "#000000";
  theme.ApplyOverrides(&overrides);
  EXPECT_EQ(theme.colors.b6, "#000000");
  // Putting the one overridden colour back must restore equality with the saved theme, which shows
  // that no other compared field was touched.
  theme.colors.b6 = before.colors.b6;
  EXPECT_EQ(theme, before);
  theme.ApplyOverrides(nullptr);
  EXPECT_EQ(theme, before);
}

TEST(Theme, JsonKeys) {
  std::string json = *base::EncodeJson(Sample());
  // The first 60 characters end right after the value of n1, so this fixes the key order as well
  // as the names.
  EXPECT_EQ(json.substr(0, 60), R"({"id":0,"name":"Sample","colors":{"neutrals":{"n1":"#0A0F25")");
  EXPECT_NE(json.find(R"("specialRules":{"mono":false,"noCornerRadius":false,)"),
            std::string::npos);
}

TEST(Theme, ShapeColoursSwapForTables) {
  v2irizoz::Shape shape;
  shape.fill = "F";
  shape.stroke = "S";
  EXPECT_EQ(ShapeTheme(shape), std::make_pair(std::string("F"), std::string("S")));
  shape.type = "sql_table";
  EXPECT_EQ(ShapeTheme(shape), std::make_pair(std::string("S"), std::string("F")));
}

TEST(Theme, PaintVisibility) {
  auto none = PaintVisibleIn({});
  EXPECT_TRUE(none("N1"));
  EXPECT_FALSE(none("transparent"));
  Theme clear = Sample();
  clear.colors.neutrals.n1 = "transparent";
  auto visible = PaintVisibleIn({Sample(), clear});
  // One theme in which the code resolves to "transparent" is enough for false, even though the
  // first theme paints N1.
  EXPECT_FALSE(visible("N1"));
  EXPECT_FALSE(visible("N1"));  // remembered
  EXPECT_TRUE(visible("N2"));
  EXPECT_TRUE(visible("red"));
}

TEST(ThemableElement, CodesBecomeClasses) {
  ThemableElement rect("rect", nullptr);
  rect.x = 10;
  rect.y = 20;
  rect.width = 100;
  rect.height = 50;
  rect.fill = "B6";
  rect.stroke = "N1";
  rect.class_name = "shape";
  std::vector<std::string> seen;
  // Without an inline theme the codes appear as classes only, stroke before fill whatever order
  // the fields were set in, and the callback gets the same text as the class attribute.
  EXPECT_EQ(rect.RenderWithClasses([&](std::string_view c) { seen.emplace_back(c); }),
            R"(<rect x="10" y="20" width="100" height="50" class="shape stroke-N1 fill-B6" />)");
  EXPECT_EQ(seen, (std::vector<std::string>{"shape stroke-N1 fill-B6"}));
}

TEST(ThemableElement, InlineThemeWritesTheColourToo) {
  Theme theme = Sample();
  ThemableElement rect("rect", &theme);
  rect.fill = "B6";
  // The class text starts with a space because class_name is empty and each code class brings its
  // own separator.
  EXPECT_EQ(rect.Render(), R"(<rect fill="#F7F8FE" class=" fill-B6" />)");
}

TEST(ThemableElement, GradientsBecomeReferences) {
  ThemableElement path("path", nullptr);
  path.fill = "linear-gradient(red, blue)";
  path.color = "linear-gradient(green, blue)";
  std::string first = path.Render();
  std::string id = color::UniqueGradientID("linear-gradient(red, blue)");
  // The color attribute takes no gradient reference, so it falls back to the first stop, green.
  EXPECT_EQ(first, "<path fill=\"url('#" + id + "')\" color=\"green\" />");
  // The first render replaced the fill text with its reference, and rendering again must not
  // change the output.
  EXPECT_EQ(path.Render(), first);
}

TEST(ThemableElement, RadiiClampAndOverlays) {
  ThemableElement rect("rect", nullptr);
  rect.width = 30;
  rect.height = 100;
  rect.rx = 20;
  rect.fill_pattern = "Dots";
  rect.fill = "N7";
  // Half the shorter side is 30 / 2 = 15, so the radius of 20 is cut to 15 in the element and in
  // its overlay. The pattern name is lowercased for the class.
  EXPECT_EQ(rect.Render(), R"(<rect width="30" height="100" rx="15" class=" fill-N7" />)"
                           R"(<rect width="30" height="100" rx="15" class="dots-overlay" />)");
  rect.fill_pattern = "NONE";
  EXPECT_EQ(rect.Render(), R"(<rect width="30" height="100" rx="15" class=" fill-N7" />)");
  ThemableElement text("text", nullptr);
  text.fill_pattern = "dots";
  text.SetText("a < b");
  // An element with inner text gets no overlay, even though a pattern is set.
  EXPECT_EQ(text.Render(), "<text>a &lt; b</text>");
}

TEST(ThemableElement, MasksClipsAndAttributes) {
  ThemableElement g("g", nullptr);
  g.mask = "url(#m1)";
  g.clip_path = "c1";
  g.attributes = R"(data-x="1")";
  g.AddAttributes({svg::Attr("opacity", "0.5")});
  g.SetTranslate(10, 20.5);
  // The mask field holds a whole reference while clip_path holds a bare id that is wrapped on
  // output. Added attributes come before the parsed ones, and clip-path closes the list.
  EXPECT_EQ(g.Render(),
            R"x(<g mask="url(#m1)" transform="translate(10 20.5)" opacity="0.5" data-x="1" )x"
            R"x(clip-path="url(#c1)" />)x");
  // An id set this way takes precedence over the mask field, which still holds m1.
  g.SetMaskID("m2");
  EXPECT_NE(g.Render().find(R"x(mask="url(#m2)")x"), std::string::npos);
}

TEST(ThemableElement, BorrowedAttributesFollowTheExtraOnes) {
  svg::Attribute marker = svg::Attr("marker-end", "url(#mk)");
  svg::Attribute mask = svg::Attr("mask", "url(#m & n)");
  ThemableElement path("path", nullptr);
  path.d = "M 0 0 L 1 1";
  path.AddAttributes({svg::Attr("opacity", "0.5")});
  path.AddBorrowedAttributes(std::vector<svg::AttributeView>{svg::View(marker), svg::View(mask)});
  const std::string want =
      R"x(<path d="M 0 0 L 1 1" opacity="0.5" marker-end="url(#mk)" mask="url(#m &amp; n)" />)x";
  EXPECT_EQ(path.Render(), want);
  // A copy borrows the same ones.
  EXPECT_EQ(path.Copy().Render(), want);
  // A repeated name and more than the room hold raise.
  ThemableElement twice = path.Copy();
  // The copy already carries a mask, so this second one repeats the name, which is reported at
  // rendering and not here.
  twice.AddBorrowedAttributes(std::vector<svg::AttributeView>{svg::View(mask)});
  EXPECT_THROW(twice.Render(), panic::InvariantViolation);
  // The path already borrows two, so one less than the limit brings the total to one above it.
  std::vector<svg::AttributeView> many(ThemableElement::kMaxBorrowedAttributes - 1,
                                       svg::View(marker));
  EXPECT_THROW(path.AddBorrowedAttributes(many), panic::InvariantViolation);
}

TEST(ThemableElement, ProgrammingErrorsRaise) {
  // Setup runs outside the expectation, so an error must come from Render itself; a setter that
  // threw would fail the test.
  auto raises = [](auto setup) {
    ThemableElement e("rect", nullptr);
    setup(e);
    EXPECT_THROW(e.Render(), panic::InvariantViolation);
  };
  raises([](ThemableElement& e) { e.x = std::nan(""); });
  raises([](ThemableElement& e) { e.mask = "#m"; });
  raises([](ThemableElement& e) { e.clip_path = "a b"; });
  raises([](ThemableElement& e) { e.SetMaskID("a b"); });
  raises([](ThemableElement& e) {
    // The fill is written once from the field and once from the parsed text, which makes a
    // repeated attribute.
    e.fill = "red";
    e.attributes = R"(fill="blue")";
  });
  raises([](ThemableElement& e) { e.content = "\x01"; });
  raises([](ThemableElement& e) { e.attributes = "<x>"; });
  EXPECT_THROW(ThemableElement("script", nullptr).Render(), panic::InvariantViolation);
}

TEST(ThemableElement, SketchOverlayClassesByLuminance) {
  ThemableElement a("rect", nullptr);
  EXPECT_EQ(*ThemableSketchOverlay(&a, "B1").Render(), R"(<rect class=" sketch-overlay-B1" />)");
  ThemableElement b("rect", nullptr);
  EXPECT_EQ(*ThemableSketchOverlay(&b, "#ffffff").Render(),
            R"(<rect class=" sketch-overlay-bright" />)");
  ThemableElement c("rect", nullptr);
  // An unknown colour name comes back as a failed result, not as an exception.
  EXPECT_FALSE(ThemableSketchOverlay(&c, "nosuch").Render().ok());
  // A gradient fill, as text or as the reference it is written as, streaks
  // as normal.
  for (std::string_view gradient :
       {"linear-gradient(to right, #ff0000, #0000ff)", "radial-gradient(circle, #ffff00, #008000)",
        "url('#grad-60f96e92f5fdf30b52da99a21a6d0511465675de')"}) {
    SCOPED_TRACE(gradient);
    ThemableElement d("rect", nullptr);
    base::Result<std::string> text = ThemableSketchOverlay(&d, std::string(gradient)).Render();
    ASSERT_TRUE(text.ok()) << text.error().Message();
    EXPECT_EQ(*text, R"(<rect class=" sketch-overlay-normal" />)");
  }
}

// Themed elements are well-formed XML for an independent checker.
TEST(ThemableElement, XmllintAcceptsRenderedElements) {
  Theme theme = Sample();
  std::string body;
  for (const char* fill : {"B6", "N1", "linear-gradient(red, blue)", "#abc", "AB4"}) {
    ThemableElement rect("rect", &theme);
    rect.x = 1.5;
    rect.width = 10;
    rect.height = 10;
    rect.rx = 3;
    rect.fill = fill;
    rect.fill_pattern = "lines";
    // The quote, ampersand and angle brackets would break the attribute if they were written
    // unescaped.
    rect.style = "a:\"<&>\"";
    body += rect.Render();
    ThemableElement text("text", nullptr);
    text.SetText("<&\"'>");
    text.color = fill;
    body += text.Render();
  }
  std::string doc = R"(<svg xmlns="http://www.w3.org/2000/svg">)" + body + "</svg>";
  auto path =
      std::filesystem::temp_directory_path() / ("themed-" + std::to_string(getpid()) + ".svg");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before xmllint opens it.
  std::ofstream(path) << doc;
  // The checker's error output is folded into its normal output so that the failure message can
  // show it.
  base::ProgramResult run = base::RunProgram({"xmllint", "--noout", path.string()},
                                             {.stderr_to = base::StderrTo::kStdout});
  std::filesystem::remove(path);
  EXPECT_EQ(run.status, 0) << run.error << run.out << doc;
}

}  // namespace
}  // namespace vela::r2ezeziv
