/*
 * Checks how ELK options are read from text, normalised, remembered and printed. SetOption applies
 * one key and value to a ConfigurableOpts; GraphOptions starts from a base, or from the defaults
 * when the base is null, and applies the keys in the graph's data. GraphOptionsMemo keeps the
 * outcome for graphs that have no such keys. The padding helpers turn text into four sides and
 * back, and PaddingTexts keeps recently formatted texts. Error messages are compared whole, so
 * changing their wording breaks these tests.
 */
#include "vela/velalayouts/velaeverirare/options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/json/codec.h"
#include "vela/velagraph/graph.h"

namespace vela::velaeverirare {
namespace {

struct SetCase {
  std::string key;
  std::string value;
  std::string error;  // empty: accepted
};

TEST(ElkOptions, SetOptionChecksEveryValueForm) {
  // NaN and +Inf are refused for not being finite, and 1e999 for being beyond the range of a
  // double. Hexadecimal floats are accepted. The refusal of Yes quotes the value twice: first as
  // given, then in the lower case in which it was parsed.
  const SetCase cases[] = {
      {"elk-edgeRouting", "PolyLine", ""},
      {"elk-edgeRouting", "curvy", R"(elk-edgeRouting="curvy": expected orthogonal or polyline)"},
      {"elk-nodeNodeBetweenLayers", "70", ""},
      {"elk-nodeNodeBetweenLayers", "70.5",
       R"(elk-nodeNodeBetweenLayers="70.5": expected a nonnegative integer)"},
      {"elk-nodeNodeBetweenLayers", "-1",
       R"(elk-nodeNodeBetweenLayers="-1": expected a nonnegative integer)"},
      {"elk-stressDesiredEdgeLength", "0",
       R"(elk-stressDesiredEdgeLength="0": desired edge length must be positive)"},
      {"elk-stressDesiredEdgeLength", "-1",
       R"(elk-stressDesiredEdgeLength="-1": desired edge length must be positive)"},
      {"elk-nodeNode", "NaN", R"(elk-nodeNode="NaN": expected a finite number)"},
      {"elk-nodeNode", "-0.5", R"(elk-nodeNode="-0.5": expected a nonnegative number)"},
      {"elk-nodeNode", "abc", R"(elk-nodeNode="abc": parsing "abc": invalid syntax)"},
      {"elk-nodeNode", "1e999", R"(elk-nodeNode="1e999": parsing "1e999": value out of range)"},
      {"elk-nodeNode", "0x1p4", ""},
      {"elk-nodeNode", "+Inf", R"(elk-nodeNode="+Inf": expected a finite number)"},
      {"elk-mergeEdges", "TRUE", ""},
      {"elk-mergeEdges", "Yes", R"(elk-mergeEdges="Yes": parsing "yes": invalid syntax)"},
      {"elk-forceModel", "EADES", ""},
      {"elk-forceModel", "spring",
       R"(elk-forceModel="spring": expected fruchterman_reingold or eades)"},
      {"elk-radialCompactor", "x",
       R"(elk-radialCompactor="x": expected none or radial_compaction or wedge_compaction)"},
      {"elk-padding", "[top=10;left=5]", ""},
      {"elk-padding", "top:10",
       R"(elk-padding="top:10": invalid elk-padding field "top:10": expected side=nonnegative-number)"},
      {"elk-sideways", "1", R"(unknown ELK option "elk-sideways")"},
  };
  for (const SetCase& c : cases) {
    // Each case starts from the defaults, so the comparison below can show that a refused value
    // left no trace.
    ConfigurableOpts opts = DefaultOptions();
    base::Result<void> set = opts.SetOption(c.key, c.value);
    if (c.error.empty()) {
      EXPECT_TRUE(set.ok()) << c.key << "=" << c.value << ": " << set.error().Message();
    } else {
      ASSERT_FALSE(set.ok()) << c.key << "=" << c.value;
      EXPECT_EQ(set.error().Message(), c.error);
      EXPECT_EQ(opts, DefaultOptions()) << "a refused value changes nothing";
    }
  }
}

TEST(ElkOptions, SetOptionNormalisesWhatItStores) {
  ConfigurableOpts opts = DefaultOptions();
  ASSERT_TRUE(opts.SetOption("elk-edgeRouting", "PolyLine").ok());
  EXPECT_EQ(opts.layered.edge_routing, "POLYLINE");
  // Algorithm names match without regard to case and are stored in the engine's spelling,
  // including the capital letter inside sporeOverlap.
  ASSERT_TRUE(opts.SetOption("elk-algorithm", "Org.Eclipse.SPOREOVERLAP").ok());
  EXPECT_EQ(opts.algorithm, "org.eclipse.sporeOverlap");
  ASSERT_TRUE(opts.SetOption("elk-algorithm", "Stress").ok());
  EXPECT_EQ(opts.algorithm, "stress");
  // Spaces, case and the semicolon are evened out, the brackets are added, and sides not named are
  // written as 0.
  ASSERT_TRUE(opts.SetOption("elk-padding", "top = 10 ; Left=5").ok());
  EXPECT_EQ(opts.padding, "[top=10,left=5,bottom=0,right=0]");
  ASSERT_TRUE(opts.SetOption("elk-mergeEdges", "TRUE").ok());
  EXPECT_TRUE(opts.layered.merge_edges);
  ASSERT_TRUE(opts.SetOption("elk-nodeNode", "0x1p4").ok());
  // 0x1p4 is 1 times 2 to the power 4, which is 16.
  EXPECT_EQ(opts.layered.node_node, 16);
  ASSERT_TRUE(opts.SetOption("elk-edgeEdgeBetweenLayers", "0").ok());
  // Zero is a valid spacing, unlike the desired edge length for stress, which must be positive.
  EXPECT_EQ(opts.edge_edge_spacing, 0);
}

// The graph has no objects, only the given data entries, which is enough for reading options.
std::shared_ptr<velagraph::Graph> WithData(
    std::initializer_list<std::pair<std::string, base::Any>> data) {
  auto g = velagraph::NewGraph();
  for (const auto& [k, v] : data) g->data[k] = v;
  return g;
}

// A value held as a number, a bool, a string or raw JSON goes through the same checks as text. The
// double 70.5 is quoted as "70.5" in its error, and a raw JSON string loses its quotes before it
// is read. An array or an empty value is not a scalar and is refused before any parsing.
TEST(ElkOptions, GraphDataValuesAreReadAsTheyPrint) {
  struct Case {
    std::string key;
    base::Any value;
    std::string error;
  };
  const Case cases[] = {
      {"elk-nodeNodeBetweenLayers", 70.5,
       R"(elk-nodeNodeBetweenLayers="70.5": expected a nonnegative integer)"},
      {"elk-nodeNodeBetweenLayers", std::string("70"), ""},
      {"elk-nodeNodeBetweenLayers", int64_t{80}, ""},
      {"elk-nodeNode", 1000000.0, ""},
      {"elk-nodeNode", std::string("NaN"), R"(elk-nodeNode="NaN": expected a finite number)"},
      {"elk-edgeNode", base::RawJson{R"("12")"}, ""},
      {"elk-mergeEdges", true, ""},
      {"elk-padding", base::RawJson{R"(["a","b"])"}, "elk-padding expects a scalar value"},
      {"elk-padding", base::Any(), "elk-padding expects a scalar value"},
      {"elk-stressDesiredEdgeLength", -1,
       R"(elk-stressDesiredEdgeLength="-1": desired edge length must be positive)"},
  };
  for (const Case& c : cases) {
    auto g = WithData({{c.key, c.value}});
    base::Result<ConfigurableOpts> got = GraphOptions(*g, nullptr);
    if (c.error.empty()) {
      EXPECT_TRUE(got.ok()) << c.key << ": " << got.error().Message();
    } else {
      ASSERT_FALSE(got.ok()) << c.key;
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
  auto g =
      WithData({{"elk-nodeNode", 1000000.0}, {"elk-nodeNodeBetweenLayers", std::string("70")}});
  ConfigurableOpts got = *GraphOptions(*g, nullptr);
  // The keys and fields are easy to mix up: elk-nodeNode fills layered.node_node, while
  // elk-nodeNodeBetweenLayers fills node_spacing.
  EXPECT_EQ(got.layered.node_node, 1e6);
  EXPECT_EQ(got.node_spacing, 70);
}

// A base built in code skips SetOption, so GraphOptions has to check and normalise it even when
// the graph has no keys. A bad number there is reported by its key alone, without a quoted value.
TEST(ElkOptions, BaseOptionsAreCheckedToo) {
  auto g = velagraph::NewGraph();
  ConfigurableOpts base = DefaultOptions();
  base.layered.edge_routing = "SPLINES";
  base::Result<ConfigurableOpts> got = GraphOptions(*g, &base);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), R"(elk-edgeRouting="SPLINES": expected orthogonal or polyline)");
  base = DefaultOptions();
  base.layered.node_node = NAN;
  got = GraphOptions(*g, &base);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "elk-nodeNode: expected a finite number");
  base = DefaultOptions();
  base.algorithm = "Force";
  EXPECT_EQ(GraphOptions(*g, &base)->algorithm, "force");
}

// A generation of 0 means that the answer was worked out for this call and lies in the caller's
// fresh buffer. A later generation means that it came from the memo and points to the memo's own
// copy.
TEST(ElkOptions, MemoAnswersGraphsWithoutKeys) {
  GraphOptionsMemo memo;
  ConfigurableOpts fresh;
  auto plain = velagraph::NewGraph();
  auto first = memo.Of(*plain, nullptr, fresh);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->generation, 0u);
  // The result points at fresh, so it lasts only as long as fresh does and changes with the next
  // call that fills it.
  EXPECT_EQ(first->options, &fresh);
  auto second = memo.Of(*plain, nullptr, fresh);
  ASSERT_TRUE(second.ok());
  EXPECT_GE(second->generation, 1u);
  EXPECT_NE(second->options, &fresh);
  EXPECT_EQ(*second->options, DefaultOptions());
  // A graph with keys neither reads nor changes the memo.
  auto keyed = WithData({{"elk-algorithm", std::string("stress")}});
  auto third = memo.Of(*keyed, nullptr, fresh);
  EXPECT_EQ(third->generation, 0u);
  EXPECT_EQ(third->options->algorithm, "stress");
  EXPECT_EQ(memo.generation(), 1u);
  // Another base misses, and is remembered in turn.
  ConfigurableOpts other = DefaultOptions();
  other.layered.node_node = 5;
  EXPECT_EQ(memo.Of(*plain, &other, fresh)->generation, 0u);
  auto again = memo.Of(*plain, &other, fresh);
  // Remembering the second base raised the generation from 1 to 2, so a holder of generation 1 can
  // tell that the options changed.
  EXPECT_EQ(again->generation, 2u);
  EXPECT_EQ(again->options->layered.node_node, 5);
}

TEST(ElkOptions, ReadPaddingForms) {
  struct Case {
    std::string text;
    ShapePadding want;
    std::string error;
  };
  // The sides are listed as top, left, bottom, right. Sides not named are 0, a repeated side takes
  // its last value, and surrounding braces and quotes are ignored. A number too large for a
  // double, such as 1e400, is refused like any other bad field, and an unknown side is quoted as
  // written, with its case and trailing space.
  const Case cases[] = {
      {"[top=50,left=50,bottom=50,right=50]", {50, 50, 50, 50}, ""},
      {"top = 10; Left=5", {10, 5, 0, 0}, ""},
      {"", {0, 0, 0, 0}, ""},
      {"top=1,top=2", {2, 0, 0, 0}, ""},
      {"{'top=1e1'}", {10, 0, 0, 0}, ""},
      {"top:10", {}, R"(invalid elk-padding field "top:10": expected side=nonnegative-number)"},
      {"top=-1", {}, R"(invalid elk-padding field "top=-1": expected side=nonnegative-number)"},
      {"top=NaN", {}, R"(invalid elk-padding field "top=NaN": expected side=nonnegative-number)"},
      {"top=1e400",
       {},
       R"(invalid elk-padding field "top=1e400": expected side=nonnegative-number)"},
      {"Middle =3", {}, R"(unknown elk-padding side "Middle ")"},
  };
  for (const Case& c : cases) {
    base::Result<ShapePadding> got = ReadPadding(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << c.text;
    } else {
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
}

TEST(ElkOptions, PaddingTextsAndMinimumSizes) {
  EXPECT_EQ((ShapePadding{10, 20, 30, 40}).String(), "[top=10,left=20,bottom=30,right=40]");
  // Numbers print in a short form that switches to an exponent: 123456 stays as it is, while
  // 1000000 becomes 1e+06.
  EXPECT_EQ((ShapePadding{10.5, 123456, 1000000, 0.00001}).String(),
            "[top=10.5,left=123456,bottom=1e+06,right=1e-05]");
  // formatted() counts the texts that had to be built. The repeated padding leaves it at 1, the
  // two zeros bring it to 3 and the eight paddings of the loop to 11. The first padding has been
  // pushed out by then, so asking for it again makes 12.
  PaddingTexts texts;
  EXPECT_EQ(texts.Text({10, 20, 30, 40}), "[top=10,left=20,bottom=30,right=40]");
  EXPECT_EQ(texts.Text({10, 20, 30, 40}), "[top=10,left=20,bottom=30,right=40]");
  EXPECT_EQ(texts.formatted(), 1);
  // The two compare equal as numbers but print differently, so a lookup by plain equality would
  // return the wrong text for one of them.
  texts.Text({-0.0, 0, 0, 0});
  texts.Text({0, 0, 0, 0});
  EXPECT_EQ(texts.formatted(), 3) << "0 and -0 are kept apart";
  for (int i = 0; i < 8; ++i) texts.Text({double(i + 100), 0, 0, 0});
  texts.Text({10, 20, 30, 40});
  EXPECT_EQ(texts.formatted(), 12) << "eight newer paddings pushed the first out";
  EXPECT_EQ(NodeSizeMinimum(120, 80), "(120, 80)");
}

}  // namespace
}  // namespace vela::velaeverirare
