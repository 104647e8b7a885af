#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/format/format.h"
#include "vela/v2azoraduva/velaodarabuild/builder_internal.h"
#include "vela/v2azoraduva/velaodarabuild/shared_shaping_internal.h"
#include "vela/v2azoraduva/velaodarabuild/tests/test_boards.h"

// What shaping texts is charged against the build's budgets, and where a
// spent budget stops the pass.

namespace vela::velaodarabuild {
namespace {

using testing::BuilderFixture;

// A text shaped earlier in the pass, not only just before, is shared, and
// charged to the glyph budget as if shaped again.
TEST(SceneText, TextsShapedEarlierAreSharedAndCharged) {
  struct Case {
    int64_t glyph_limit;
    bool ok;
  };
  for (const Case& c : {Case{0, true}, Case{17, true}, Case{16, false}}) {
    SCOPED_TRACE(c.glyph_limit);
    Options options;
    if (c.glyph_limit > 0) {
      options.font_fallback = FontFallbackOptions{.max_retained_fonts = 8,
                                                  .max_retained_font_bytes = 64 << 20,
                                                  .max_shaped_glyphs = c.glyph_limit};
    }
    BuilderFixture f({}, options);
    std::vector<SceneTextReference> refs;
    refs.push_back(f.Run("a", "same"));
    refs.push_back(f.Run("b", "other"));
    refs.push_back(f.Run("c", "same"));
    refs.push_back(f.Run("d", "same", 20));
    base::Error err = f.builder.ShapeTextRuns(refs);
    EXPECT_EQ(!err, c.ok) << err.Message();
    if (err) continue;
    const auto& first = refs[0].Shaped().glyphs;
    const auto& again = refs[2].Shaped().glyphs;
    ASSERT_EQ(again.size(), 4u);
    EXPECT_TRUE(again.SharesWith(first));
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(first[i].id, again[i].id);
      EXPECT_EQ(first[i].advance, again[i].advance);
    }
    // Another size is shaped on its own.
    EXPECT_GT(refs[3].Shaped().glyphs[1].advance, first[1].advance);
  }
}

// Options whose font fallback allows `runes` runes and `checks` coverage
// checks over all texts.
Options TextBudget(int64_t runes, int64_t checks) {
  Options options;
  options.font_fallback = FontFallbackOptions{.max_retained_fonts = 8,
                                              .max_retained_font_bytes = 64 << 20,
                                              .max_text_runes = runes,
                                              .max_text_coverage_checks = checks};
  return options;
}

// A repeated text skips the coverage scan but is charged its runes and
// checks all the same.
TEST(SceneText, RepeatedTextsChargeTheirCoverageWork) {
  struct Case {
    int64_t runes, checks;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {8, 8, ""},
           {7, 8, "scene: text rune count exceeds total limit 7"},
           {8, 7, "scene: text node \"b\": scene: font coverage checks exceed limit 7"},
       }) {
    SCOPED_TRACE(c.want);
    BuilderFixture f({}, TextBudget(c.runes, c.checks));
    std::vector<SceneTextReference> refs;
    refs.push_back(f.Run("a", "same"));
    refs.push_back(f.Run("b", "same"));
    EXPECT_EQ(f.builder.ResolveFontFallbacks(refs).Message(), c.want.empty() ? "<nil>" : c.want);
  }
}

// Printable ASCII texts are charged a rune and a check a byte, as a scan of
// them is, beside texts that are scanned: each limit one short stops at the
// text a scan stops at, with its message.
TEST(SceneText, AsciiTextsChargeWhatTheirScanWould) {
  // 1 + 15 + 1 + 4 (runes of "café") + 4 = 25 runes and checks.
  const std::vector<std::string> texts = {"a", "Item 42: ready!", " ", "caf\xc3\xa9", "~{}|"};
  struct Case {
    int64_t runes, checks;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {25, 25, ""},
           {24, 25, "scene: text rune count exceeds total limit 24"},
           {17, 25, "scene: text rune count exceeds total limit 17"},
           {25, 24, "scene: text node \"t4\": scene: font coverage checks exceed limit 24"},
           {25, 17, "scene: text node \"t3\": scene: font coverage checks exceed limit 17"},
           {25, 10, "scene: text node \"t1\": scene: font coverage checks exceed limit 10"},
       }) {
    SCOPED_TRACE(c.want);
    BuilderFixture f({}, TextBudget(c.runes, c.checks));
    std::vector<SceneTextReference> refs;
    for (size_t i = 0; i < texts.size(); ++i) {
      refs.push_back(f.Run(base::Sprintf("t%d", static_cast<int64_t>(i)), texts[i]));
    }
    EXPECT_EQ(f.builder.ResolveFontFallbacks(refs).Message(), c.want.empty() ? "<nil>" : c.want);
    for (const SceneTextReference& r : refs) EXPECT_FALSE(r.missing) << r.node->id;
  }
}

// Texts are shaped a few at a time; a budget spent in any of them stops the
// pass at that text with the message it gets when shaped on its own: the
// pass's limit when nothing is left, the shaper's with what was left when
// the text needs more. Runs of more texts than are shaped together,
// repeats (shared when they fit) and a second size are in the list. Each
// pass starts without the texts of earlier builds, which it would share.
TEST(SceneText, BudgetsSpentAnywhereStopAtTheirText) {
  std::vector<std::pair<std::string, double>> texts;
  for (int i = 0; i < 40; ++i) {
    std::string value = i % 7 == 3 ? texts[i - 2].first : base::Sprintf("Item %d", i * 37);
    texts.push_back({value, i % 13 == 12 ? 20.0 : 16.0});
  }
  auto make = [&](BuilderFixture& f) {
    std::vector<SceneTextReference> refs;
    for (size_t i = 0; i < texts.size(); ++i) {
      refs.push_back(f.Run(base::Sprintf("t%d", i), texts[i].first, texts[i].second));
    }
    return refs;
  };
  SharedShaping::Process().Clear();
  BuilderFixture unlimited;
  std::vector<SceneTextReference> reference = make(unlimited);
  ASSERT_FALSE(unlimited.builder.ShapeTextRuns(reference));
  std::vector<int64_t> glyphs;
  for (const SceneTextReference& r : reference) glyphs.push_back(r.Shaped().glyphs.size());

  struct Case {
    int64_t glyph_limit = 0, run_limit = 0;
  };
  std::vector<Case> cases;
  int64_t total = 0;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    if (i % 5 == 0 || i == 15 || i == 16 || i == 17) {
      cases.push_back({total, 0});
      cases.push_back({total + 1, 0});
      cases.push_back({total + glyphs[i] - 1, 0});
      cases.push_back({0, static_cast<int64_t>(i) + 1});
    }
    total += glyphs[i];
  }
  cases.push_back({total, 0});
  cases.push_back({0, static_cast<int64_t>(glyphs.size())});
  for (const Case& c : cases) {
    if (c.glyph_limit == 0 && c.run_limit == 0) continue;
    SCOPED_TRACE(base::Sprintf("glyphs %d runs %d", c.glyph_limit, c.run_limit));
    // What each text meets, one after another (every text is one run).
    std::string want;
    int64_t used = 0;
    for (size_t i = 0; i < glyphs.size() && want.empty(); ++i) {
      if (c.run_limit > 0 && c.run_limit - static_cast<int64_t>(i) < 1) {
        want = base::Sprintf("scene: text shaping run count exceeds limit %d", c.run_limit);
      } else if (c.glyph_limit > 0 && c.glyph_limit - used < 1) {
        want = base::Sprintf("scene: shaped glyph count exceeds limit %d", c.glyph_limit);
      } else if (c.glyph_limit > 0 && glyphs[i] > c.glyph_limit - used) {
        want =
            base::Sprintf("scene: text node \"t%d\": v2udura: shaped glyph count exceeds limit %d",
                          i, c.glyph_limit - used);
      }
      used += glyphs[i];
    }
    Options options;
    options.font_fallback = FontFallbackOptions{.max_retained_fonts = 8,
                                                .max_retained_font_bytes = 64 << 20,
                                                .max_text_shaping_runs = c.run_limit,
                                                .max_shaped_glyphs = c.glyph_limit};
    SharedShaping::Process().Clear();
    BuilderFixture f({}, options);
    std::vector<SceneTextReference> refs = make(f);
    base::Error err = f.builder.ShapeTextRuns(refs);
    EXPECT_EQ(err.Message(), want.empty() ? "<nil>" : want);
    if (err) continue;
    for (size_t i = 0; i < refs.size(); ++i) {
      const velaodara::GlyphList& got = refs[i].Shaped().glyphs;
      const velaodara::GlyphList& expected = reference[i].Shaped().glyphs;
      ASSERT_EQ(got.size(), expected.size()) << i;
      for (size_t g = 0; g < got.size(); ++g) {
        EXPECT_EQ(got[g].id, expected[g].id) << i;
        EXPECT_EQ(got[g].position, expected[g].position) << i;
        EXPECT_EQ(got[g].ink, expected[g].ink) << i;
      }
    }
  }
}

// An error of a text comes after that of any text before it, whatever
// each is stopped by.
TEST(SceneText, TheFirstTextToFailNamesTheError) {
  struct Case {
    double second_size;
    std::string second_text, want;
  };
  for (const Case& c : std::vector<Case>{
           {16, "b", "scene: text node \"t1\": v2udura: shaped glyph count exceeds limit 6"},
           {16, "bad \xff", "scene: text node \"t1\": v2udura: text is not valid UTF-8 at byte 4"},
           {std::nan(""), "b",
            "scene: text node \"t1\": v2udura: shaped glyph count exceeds limit 6"},
           // The first two fit, and spend every glyph: the third is stopped
           // by the spent budget before its size is looked at.
           {std::nan(""), "sixsix", "scene: shaped glyph count exceeds limit 10"},
           {0, "sixsix", "scene: shaped glyph count exceeds limit 10"},
           {16, "sixsix", "scene: shaped glyph count exceeds limit 10"},
       }) {
    SCOPED_TRACE(c.want);
    SharedShaping::Process().Clear();
    Options options;
    options.font_fallback = FontFallbackOptions{
        .max_retained_fonts = 8, .max_retained_font_bytes = 64 << 20, .max_shaped_glyphs = 10};
    BuilderFixture f({}, options);
    std::vector<SceneTextReference> refs;
    refs.push_back(f.Run("t0", "four"));
    refs.push_back(f.Run("t1", c.second_text == "b" ? "seven!!" : c.second_text));
    refs.push_back(f.Run("t2", "x", c.second_size));
    EXPECT_EQ(f.builder.ShapeTextRuns(refs).Message(), c.want);
  }
}

}  // namespace
}  // namespace vela::velaodarabuild
