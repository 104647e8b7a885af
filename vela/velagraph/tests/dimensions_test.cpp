#include "vela/velagraph/dimensions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "vela/lib/textmeasure/ruler.h"
#include "vela/v2irizoz/shape_geometry.h"
#include "vela/velacompiler/compiler.h"
#include "vela/velagraph/copies.h"

namespace vela::velagraph {
namespace dimensions_test {

using v2irizoz::MText;
using v2irizoz::TextDimensions;

std::shared_ptr<Graph> CompileBoard(std::string_view text) {
  auto out = velacompiler::Compile("x.vela", text, {});
  EXPECT_FALSE(out.err) << out.err.Message();
  return out.graph;
}

Object* Find(const Graph& g, const std::vector<std::string>& ids) {
  auto [o, found] = g.root->HasChild(ids);
  EXPECT_TRUE(found);
  return found ? o : nullptr;
}

// Every text the board would measure, given a made-up size: 10 per byte
// wide and the font size high.
MeasuredTexts FakeMeasured(Graph& g) {
  std::vector<MText> texts = g.Texts();
  for (MText& t : texts) {
    t.dimensions = {static_cast<int64_t>(t.text.size()) * 10, t.font_size};
  }
  return MeasuredTexts(texts);
}

textmeasure::Ruler& SharedRuler() {
  static std::unique_ptr<textmeasure::Ruler> ruler = MUST(textmeasure::Ruler::New());
  return *ruler;
}

std::pair<double, double> SizeOf(const Object* o) { return {o->box()->width, o->box()->height}; }

// The source's position keywords read as their positions and names; any
// other text (a name, another case, nothing) reads as none.
TEST(VelaGraphDimensions, PositionKeywordsGiveTheirPositions) {
  struct Case {
    std::string_view keyword;
    label::Position want;
    std::string_view name;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"top-left", label::kInsideTopLeft, "INSIDE_TOP_LEFT"},
           {"center-center", label::kInsideMiddleCenter, "INSIDE_MIDDLE_CENTER"},
           {"outside-left-center", label::kOutsideLeftMiddle, "OUTSIDE_LEFT_MIDDLE"},
           {"border-bottom-right", label::kBorderBottomRight, "BORDER_BOTTOM_RIGHT"},
           {"INSIDE_TOP_LEFT", label::kUnset, ""},
           {"Top-Left", label::kUnset, ""},
           {"", label::kUnset, ""},
       }) {
    SCOPED_TRACE(c.keyword);
    EXPECT_EQ(LabelPositionOf(c.keyword), c.want);
    EXPECT_EQ(LabelPositionName(c.keyword), c.name);
  }
}

// Unlabelled shapes and images keep their default sizes, within the width
// and height the source gives.
TEST(VelaGraphDimensions, DefaultSizesWithoutLabels) {
  struct Case {
    std::string source;
    double width, height;
    std::string width_attr, height_attr;  // set past the compiler's checks
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a: \"\" {shape: circle}", 100, 100},
           {"a: \"\" {shape: circle}", 60, 60, "40", "60"},
           {"a: \"\" {shape: square; width: 30}", 30, 30},
           {"a: \"\" {width: 40}", 40, 100},
           {"a: \"\" {height: 70}", 100, 70},
           {"a: {shape: image; icon: https://x.test/i.png}", 128, 128},
           {"a: {shape: image; icon: https://x.test/i.png; width: 3}", 5, 128},
       }) {
    SCOPED_TRACE(c.source);
    auto g = CompileBoard(c.source);
    ASSERT_NE(g, nullptr);
    MeasuredTexts texts = FakeMeasured(*g);
    Object* a = Find(*g, {"a"});
    if (!c.width_attr.empty()) a->MutableAttributes().width_attr = Scalar{c.width_attr};
    if (!c.height_attr.empty()) a->MutableAttributes().height_attr = Scalar{c.height_attr};
    ASSERT_FALSE(g->SetDimensions(texts, nullptr, std::nullopt, std::nullopt));
    EXPECT_EQ(SizeOf(a), std::make_pair(c.width, c.height));
    EXPECT_EQ(a->box()->top_left, nullptr);
  }
}

// Labels of containers shrink with depth; class headers are 4 larger and
// never bold; labels inside a sequence diagram are never bold.
TEST(VelaGraphDimensions, LabelFontSizes) {
  auto g = CompileBoard(
      "a.b.c.d.e\n"
      "k: {shape: class; +f: int}\n"
      "l: {shape: class; style.font-size: 30}\n"
      "s: {shape: sequence_diagram; x -> y}\n"
      "t: {style.bold: true; u}\n");
  ASSERT_NE(g, nullptr);
  struct Case {
    std::vector<std::string> path;
    int64_t font_size;
    bool bold;
  };
  for (const Case& c : std::initializer_list<Case>{{{"a"}, 28, true},
                                                   {{"a", "b"}, 24, true},
                                                   {{"a", "b", "c"}, 20, true},
                                                   {{"a", "b", "c", "d"}, 16, true},
                                                   {{"a", "b", "c", "d", "e"}, 16, true},
                                                   {{"k"}, 24, false},
                                                   {{"l"}, 34, false},
                                                   {{"s", "x"}, 16, false},
                                                   {{"t"}, 28, true}}) {
    Object* o = Find(*g, c.path);
    ASSERT_NE(o, nullptr);
    MText t = o->Text();
    SCOPED_TRACE(o->AbsID());
    EXPECT_EQ(t.font_size, c.font_size);
    // Containers are not bold unless the style says so.
    bool container = o->IsContainer() && o->AbsID() != "t";
    EXPECT_EQ(t.is_bold, c.bold && !container);
  }
  MText edge = g->edges.front()->Text();
  EXPECT_EQ(edge.font_size, 16);
  EXPECT_TRUE(edge.is_italic);
  EXPECT_FALSE(edge.is_bold);
}

// Code is measured in the mono face at 1.3 line height; blank first and
// last lines, which the ruler does not see, are added.
TEST(VelaGraphDimensions, CodeBlankLines) {
  textmeasure::Ruler& ruler = SharedRuler();
  auto measure = [&ruler](std::string_view text) {
    MText t;
    t.text = std::string(text);
    t.font_size = 16;
    t.language = "go";
    auto size = GetTextDimensionsWithMono({}, &ruler, t, std::nullopt, std::nullopt);
    EXPECT_TRUE(size.has_value());
    return size.value_or(TextDimensions{});
  };
  auto plain = [&ruler](std::string_view text) {
    double saved = ruler.line_height_factor;
    ruler.line_height_factor = 1.3;
    auto [w, h] = ruler.MeasureMono(
        v2udura::MakeFont(v2udura::kSourceCodePro, 16, v2udura::kFontStyleRegular), text);
    ruler.line_height_factor = saved;
    return TextDimensions{w, h};
  };
  int64_t two_lines = static_cast<int64_t>(std::ceil(2 * 16 * 1.3));
  struct Case {
    std::string_view text;
    int64_t extra;
  };
  for (const Case& c :
       std::initializer_list<Case>{{"x := 1\ny := 2", 0},
                                   {"x := 1\n\n", two_lines},
                                   {"\nx := 1\n\n", 16 + two_lines},
                                   {"\nx := 1", 16},
                                   {"  \n\t", static_cast<int64_t>(std::ceil(2 * 16 * 1.3))}}) {
    SCOPED_TRACE(c.text);
    TextDimensions got = measure(c.text);
    TextDimensions base = plain(c.text);
    EXPECT_EQ(got.width, base.width);
    EXPECT_EQ(got.height, base.height + c.extra);
  }
  EXPECT_EQ(ruler.line_height_factor, 1.0);
}

// Tables are as wide as their widest name and type with room between, and
// as high as their rows; an empty label is measured as "Table".
TEST(VelaGraphDimensions, SQLTableWidths) {
  for (bool constrained : {false, true}) {
    SCOPED_TRACE(constrained);
    std::string source = "t: \"\" {\n  shape: sql_table\n  id: int";
    source += constrained ? " {constraint: primary_key}\n" : "\n";
    source += "  name: varchar\n}\n";
    auto g = CompileBoard(source);
    ASSERT_NE(g, nullptr);
    std::vector<MText> list = g->Texts();
    MText table = Find(*g, {"t"})->Text();
    table.text = "Table";
    list.push_back(table);
    for (MText& t : list) t.dimensions = {static_cast<int64_t>(t.text.size()) * 10, 20};
    MeasuredTexts texts(list);
    ASSERT_FALSE(g->SetDimensions(texts, nullptr, std::nullopt, std::nullopt));
    Object* t = Find(*g, {"t"});
    // N = "name" (40), T = "varchar" (70), C = "PK" (20).
    double want = constrained ? 40 + 70 + 20 + 70 : 40 + 70 + 50;
    EXPECT_EQ(t->attributes().label_dimensions.width, 50);  // "Table"
    const auto& columns = *t->sql_table()->columns;
    EXPECT_EQ(columns[1].name.label_width, 40);
    EXPECT_EQ(columns[1].type.label_width, 70);
    // The default size before the shape's padding: height (20 + 5) * 3.
    auto size = t->GetDefaultSize(texts, nullptr, std::nullopt, std::nullopt, {50, 20}, true);
    ASSERT_TRUE(size.ok());
    EXPECT_EQ(size->width, want);
    EXPECT_EQ(size->height, 25 * 3);
  }
}

// Without a ruler, what was not pre-measured cannot be sized: a plain
// label fails, an unlabelled object and an image do not.
TEST(VelaGraphDimensions, NoRulerNoMeasure) {
  {
    auto g = CompileBoard("a: \"\"\nb: hello\n");
    base::Error err = g->SetDimensions({}, nullptr, std::nullopt, std::nullopt);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(),
              "dimensions for object label &v2irizoz.MText{Text:\"hello\", FontSize:16, "
              "IsBold:true, IsItalic:false, IsUnderline:false, Language:\"\", Shape:\"rectangle\", "
              "Dimensions:v2irizoz.TextDimensions{Width:0, Height:0}} not found");
    // The object before the failure kept its size.
    EXPECT_EQ(SizeOf(Find(*g, {"a"})), std::make_pair(100.0, 100.0));
  }
  {
    auto g = CompileBoard("i: pic {shape: image; icon: https://x.test/i.png}\n");
    ASSERT_FALSE(g->SetDimensions({}, nullptr, std::nullopt, std::nullopt));
    Object* i = Find(*g, {"i"});
    EXPECT_EQ(i->attributes().label_dimensions.width, 0);
    EXPECT_EQ(SizeOf(i), std::make_pair(128.0, 128.0));
  }
  {
    auto g = CompileBoard("m: |md # hi |\n");
    base::Error err = g->SetDimensions({}, nullptr, std::nullopt, std::nullopt);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "text not pre-measured and no ruler provided");
  }
  {
    auto g = CompileBoard("a -> b: go\n");
    std::vector<MText> list = g->Texts();
    list.pop_back();  // the edge label
    for (MText& t : list) t.dimensions = {10, 10};
    base::Error err = g->SetDimensions(MeasuredTexts(list), nullptr, std::nullopt, std::nullopt);
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find("dimensions for edge label &v2irizoz.MText{Text:\"go\""),
              std::string::npos)
        << err.Message();
  }
}

// A width or height past the named limit is refused: such coordinates
// lose the precision that routes need.
TEST(VelaGraphDimensions, DimensionLimit) {
  auto g = CompileBoard("a: {width: 1111111111111111100}\nb: {height: 1000000}\n");
  base::Error err = g->SetDimensions({}, nullptr, std::nullopt, std::nullopt);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "a: width 1111111111111111100 exceeds the maximum of 1000000");
}

// A ruler missing a family is refused before anything is sized.
TEST(VelaGraphDimensions, RulerMustHaveFamily) {
  auto g = CompileBoard("a\n");
  base::Error err = g->SetDimensions({}, &SharedRuler(), std::string("NoSuchFamily"), std::nullopt);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "ruler does not have entire font family NoSuchFamily loaded, is a style missing?");
  err = g->SetDimensions({}, &SharedRuler(), std::nullopt, std::string("NoMono"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "ruler does not have entire mono font family NoMono loaded, is a style missing?");
  ASSERT_FALSE(g->SetDimensions({}, &SharedRuler(), std::string(v2udura::kSourceSansPro),
                                std::string(v2udura::kSourceCodePro)));
  Object* a = Find(*g, {"a"});
  EXPECT_GT(a->attributes().label_dimensions.width, 0);
  EXPECT_GT(a->box()->width, a->attributes().label_dimensions.width);
}

// Caps lock upper-cases labels, except code, LaTeX and text-transform none.
TEST(VelaGraphDimensions, CapsLock) {
  auto g = CompileBoard(
      "r: hello\n"
      "c: |go x := 1|\n"
      "n: keep {style.text-transform: none}\n"
      "r -> n: edge\n");
  r2ezeziv::Theme theme;
  theme.special_rules.caps_lock = true;
  g->theme = theme;
  std::vector<MText> list = g->Texts();
  std::string seen;
  for (const MText& t : list) seen += t.text + ";";
  EXPECT_EQ(seen, "HELLO;x := 1;keep;EDGE;");
  for (MText& t : list) t.dimensions = {10, 10};
  ASSERT_FALSE(g->SetDimensions(MeasuredTexts(list), nullptr, std::nullopt, std::nullopt));
  EXPECT_EQ(Find(*g, {"r"})->attributes().label.value, "HELLO");
  EXPECT_EQ(Find(*g, {"c"})->attributes().label.value, "x := 1");
  EXPECT_EQ(Find(*g, {"n"})->attributes().label.value, "keep");
  EXPECT_EQ(g->edges[0]->attributes().label.value, "EDGE");
}

// Texts lists equal texts once, nested boards after their parent.
TEST(VelaGraphDimensions, TextsWithoutDuplicates) {
  auto g = CompileBoard("a: x\nb: x\nc: y\nlayers: {l: {d: z; e: x}}\n");
  std::string seen;
  for (const MText& t : g->Texts()) seen += t.text + ";";
  EXPECT_EQ(seen, "x;y;z;");
}

// The pre-measured index answers with the first of equal records, and
// ignores underline and shape.
TEST(VelaGraphDimensions, MeasuredTextsFirstMatch) {
  MText a;
  a.text = "t";
  a.font_size = 16;
  a.dimensions = {1, 2};
  MText b = a;
  b.dimensions = {3, 4};
  b.is_underline = true;
  MText c = a;
  c.is_bold = true;
  c.dimensions = {5, 6};
  MeasuredTexts texts(std::vector<MText>{a, b, c});
  MText want = a;
  want.shape = "class";
  ASSERT_NE(texts.Find(want), nullptr);
  EXPECT_EQ(*texts.Find(want), (TextDimensions{1, 2}));
  want.is_bold = true;
  EXPECT_EQ(*texts.Find(want), (TextDimensions{5, 6}));
  want.language = "go";
  EXPECT_EQ(texts.Find(want), nullptr);
}

// The room around a box: outside labels in the margin, inside labels in
// the padding, icons, and the 3d and multiple decorations.
TEST(VelaGraphDimensions, SpacingOpt) {
  struct Case {
    std::string source;
    std::string label_position;
    geo::Spacing margin, padding;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a", "OUTSIDE_TOP_CENTER", {40, 0, 0, 0}, {}},
           {"a: {style.3d: true}", "OUTSIDE_TOP_CENTER", {55, 0, 0, 15}, {}},
           {"a: {shape: hexagon; style.3d: true}", "OUTSIDE_TOP_CENTER", {47, 0, 0, 15}, {}},
           {"a: {style.multiple: true}", "OUTSIDE_LEFT_MIDDLE", {10, 0, 40, 10}, {}},
           {"a", "INSIDE_TOP_LEFT", {}, {40, 0, 0, 0}},
           {"a", "INSIDE_MIDDLE_RIGHT", {}, {0, 0, 0, 40}},
           {"a", "INSIDE_MIDDLE_CENTER", {}, {}},
       }) {
    SCOPED_TRACE(c.source + " " + c.label_position);
    auto g = CompileBoard(c.source);
    ASSERT_NE(g, nullptr);
    Object* a = Find(*g, {"a"});
    a->SetBox(geo::NewBox(geo::NewPoint(0, 0), 100, 100));
    a->MutableAttributes().label_dimensions = {30, 30};
    if (!c.label_position.empty()) a->SetLabelPosition(c.label_position);
    auto [margin, padding] = a->SpacingOpt(10, 10, true);
    EXPECT_EQ(margin.top, c.margin.top);
    EXPECT_EQ(margin.bottom, c.margin.bottom);
    EXPECT_EQ(margin.left, c.margin.left);
    EXPECT_EQ(margin.right, c.margin.right);
    EXPECT_EQ(padding.top, c.padding.top);
    EXPECT_EQ(padding.right, c.padding.right);
  }
  // An icon outside on the right takes the largest icon and its padding.
  auto g = CompileBoard("a: {icon: https://x.test/i.png}\n");
  Object* a = Find(*g, {"a"});
  a->SetBox(geo::NewBox(geo::NewPoint(0, 0), 100, 100));
  a->SetIconPosition("OUTSIDE_RIGHT_MIDDLE");
  EXPECT_EQ(a->SpacingOpt(10, 10, true).first.right, 74);
  // Without the largest icon, the icon's size on this box.
  EXPECT_EQ(a->SpacingOpt(10, 10, false).first.right,
            10 + v2irizoz::GetIconSize(*a->box(), "OUTSIDE_RIGHT_MIDDLE"));
}

TEST(VelaGraphDimensions, ContainerLevelLabelSizes) {
  EXPECT_EQ(ContainerLevel{1}.LabelSize(), 28);
  EXPECT_EQ(ContainerLevel{2}.LabelSize(), 24);
  EXPECT_EQ(ContainerLevel{3}.LabelSize(), 20);
  EXPECT_EQ(ContainerLevel{4}.LabelSize(), 16);
  EXPECT_EQ(ContainerLevel{0}.LabelSize(), 16);
}

// Sizing writes a label and its size only where they change: copies of a
// measured board keep sharing their sources' attributes when measured
// alike, and copies measured first get their own without touching the
// sources.
TEST(VelaGraphDimensions, MeasuringKeepsSharedAttributesThatDoNotChange) {
  auto base = CompileBoard(
      "a: Hello {style.text-transform: uppercase}\n"
      "b: plain\n"
      "c: \"\"\n"
      "a -> b: go {style.text-transform: uppercase}\n");
  ASSERT_NE(base, nullptr);
  MeasuredTexts texts = FakeMeasured(*base);
  auto copy_of = [&](const Graph& from) {
    std::shared_ptr<Graph> copy = NewGraph();
    std::vector<Object*> copies;
    CopyObjects(*copy, from.root, from.objects, from.edges, copies);
    return copy;
  };

  // Copied before sizing: the copy writes its own, the source stays.
  std::shared_ptr<Graph> early = copy_of(*base);
  ASSERT_FALSE(early->SetDimensions(texts, nullptr, std::nullopt, std::nullopt));
  const Object* early_a = Find(*early, {"a"});
  EXPECT_EQ(early_a->attributes().label.value, "HELLO");
  EXPECT_EQ(early_a->attributes().label_dimensions.width, 50);
  EXPECT_EQ(early->edges[0]->attributes().label.value, "GO");
  EXPECT_EQ(early->edges[0]->attributes().label_dimensions.width, 20);
  const Object* base_a = Find(*base, {"a"});
  EXPECT_EQ(base_a->attributes().label.value, "HELLO");  // cased when its texts were listed
  EXPECT_EQ(base_a->attributes().label_dimensions, LabelDimensions{});
  EXPECT_EQ(base->edges[0]->attributes().label_dimensions, LabelDimensions{});
  EXPECT_NE(&early_a->attributes(), &base_a->attributes());
  // The unlabelled object has nothing to write and stays shared.
  EXPECT_EQ(&Find(*early, {"c"})->attributes(), &Find(*base, {"c"})->attributes());

  // Copied after sizing: sized alike, nothing is written.
  ASSERT_FALSE(base->SetDimensions(texts, nullptr, std::nullopt, std::nullopt));
  std::shared_ptr<Graph> late = copy_of(*base);
  ASSERT_FALSE(late->SetDimensions(texts, nullptr, std::nullopt, std::nullopt));
  for (const char* id : {"a", "b", "c"}) {
    SCOPED_TRACE(id);
    const Object* source = Find(*base, {id});
    const Object* copied = Find(*late, {id});
    EXPECT_EQ(&copied->attributes(), &source->attributes());
    EXPECT_EQ(SizeOf(copied), SizeOf(source));
  }
  EXPECT_EQ(&late->edges[0]->attributes(), &base->edges[0]->attributes());
  EXPECT_EQ(late->edges[0]->attributes().label_dimensions.width, 20);
  // The texts listed again are the same: they are cased once.
  std::vector<MText> again = late->Texts();
  EXPECT_EQ(&late->edges[0]->attributes(), &base->edges[0]->attributes());
  EXPECT_EQ(again.size(), base->Texts().size());
}

}  // namespace dimensions_test
}  // namespace vela::velagraph
