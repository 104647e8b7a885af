/*
 * Scans the same small scene for texts in two ways and demands the same outcome. One way resolves
 * font fallbacks during the walk with WalkTextsResolvingFallbacks; the other collects references
 * with SceneTextReferences and then hands them to ResolveFontFallbacks. Each case sets texts,
 * limits and cancellation, and its two runs are compared on error, node ids, missing runes and
 * fallback fonts. The shared shaping state is cleared before each run, so neither can lean on what
 * the other left there.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/format/format.h"
#include "vela/v2azoraduva/velaodarabuild/builder_internal.h"
#include "vela/v2azoraduva/velaodarabuild/shared_shaping_internal.h"
#include "vela/v2azoraduva/velaodarabuild/tests/test_boards.h"

// How the walk scans texts as it finds them, against a scan after it.

namespace vela::velaodarabuild {
namespace {

using testing::BuilderFixture;

// Texts scanned for what their faces do not draw as the walk finds them
// end as texts scanned after the walk: the same texts, misses and
// fallbacks, or the same first error; a cancelled build gives its own
// error, whatever a scan or the limits would have said.
TEST(SceneText, TextsScannedAsTheWalkFindsThemEndAsAfterIt) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;  // children of the root, in order
    std::function<void(FontFallbackOptions&)> limit;
    // The walk starts at the last child, so with bad texts at both t1 and t2 the error names t2.
    // With a total limit of 10 and three texts of 6 runes, the second text walked brings the sum
    // to 12.
    std::string error;  // the first, found in walk order (last child first)
    bool cancelled = false;
  };
  const auto none = [](FontFallbackOptions&) {};
  const Case cases[] = {
      {"all drawn", {"alpha", "beta", "alpha", "beta 2"}, none, ""},
      {"misses", {"a\u4E2Dz", "plain", "\u4E2D\u6587", "a\u4E2Dz"}, none, ""},
      {"invalid UTF-8, two texts",
       {"ok", "bad \xff", "worse \xfe", "ok"},
       none,
       "scene: text node \"t2\" is not valid UTF-8"},
      {"ASCII controls and DEL are valid", {"tab\there", "del\x7f", "ok"}, none, ""},
      {"invalid after printable ASCII",
       {"ok", "ok \xc3"},
       none,
       "scene: text node \"t1\" is not valid UTF-8"},
      {"rune total",
       {"abcdef", "ghijkl", "mnopqr"},
       [](FontFallbackOptions& o) { o.max_text_runes = 10; },
       "scene: text rune count exceeds total limit 10"},
      {"runes per text",
       {"abc", "abcdefgh", "abcdefghij"},
       [](FontFallbackOptions& o) { o.max_text_runes_per_run = 8; },
       "scene: text node \"t2\" rune count exceeds per-text limit 8"},
      {"coverage checks",
       {"\u4E2D1", "\u4E2D2", "\u4E2D3"},
       [](FontFallbackOptions& o) { o.max_text_coverage_checks = 5; },
       "scene: text node \"t0\": scene: font coverage checks exceed limit 5"},
      {"negative limit",
       {"a"},
       [](FontFallbackOptions& o) { o.max_text_runes = -1; },
       "scene: font fallback work limits must not be negative"},
      {"cancelled, invalid UTF-8", {"bad \xff"}, none, "", true},
      {"cancelled, negative limit",
       {"a"},
       [](FontFallbackOptions& o) { o.max_text_runes = -1; },
       "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options options;
    options.font_fallback =
        FontFallbackOptions{.max_retained_fonts = 8, .max_retained_font_bytes = 64 << 20};
    // Runs after font_fallback has been given a value, since it writes through the optional; a
    // case overrides one limit and keeps the rest.
    c.limit(*options.font_fallback);
    struct Outcome {
      std::string error;
      std::vector<std::string> ids;
      std::vector<std::optional<std::set<char32_t>>> missing;
      std::vector<std::vector<velaodara::AssetID>> fallbacks;
    };
    auto run = [&](bool folded) {
      SharedShaping::Process().Clear();
      BuilderFixture f({}, options);
      NodePtr root = velaodara::NewNode();
      for (size_t i = 0; i < c.texts.size(); ++i) {
        // The index becomes the node id, so the ids in the expected errors, such as t2, are
        // positions in texts.
        root->children.push_back(f.Run(base::Sprintf("t%d", i), c.texts[i]).node);
      }
      // Cancellation happens before either path begins, so even a text or limit that would fail on
      // its own must yield to the context's error.
      auto [cancelled, cancel] = base::WithCancel(f.ctx);
      if (c.cancelled) {
        cancel();
        f.ctx = cancelled;
      }
      Outcome out;
      std::vector<SceneTextReference> refs;
      if (folded) {
        base::Result<std::vector<SceneTextReference>> walked =
            f.builder.WalkTextsResolvingFallbacks(root);
        if (walked.ok()) {
          refs = std::move(*walked);
        } else {
          out.error = walked.error().Message();
        }
      } else {
        base::Result<std::vector<SceneTextReference>> walked = f.builder.SceneTextReferences(root);
        // Either step can fail here, and refs is filled only when both succeed, which leaves the
        // outcome's lists empty on error.
        if (!walked.ok()) {
          out.error = walked.error().Message();
        } else if (base::Error err = f.builder.ResolveFontFallbacks(*walked)) {
          out.error = err.Message();
        } else {
          refs = std::move(*walked);
        }
      }
      for (const SceneTextReference& r : refs) {
        out.ids.push_back(r.node->id.str());
        // The set is copied out because the fixture ends with this call while the outcome is
        // compared later. A null pointer becomes nullopt, which keeps "nothing missing" distinct
        // from an empty set.
        out.missing.push_back(r.missing ? std::optional<std::set<char32_t>>(*r.missing)
                                        : std::nullopt);
        out.fallbacks.push_back(r.Run().fallbacks);
      }
      if (c.cancelled) {
        EXPECT_EQ(out.error, cancelled.Err().Message());
      }
      return out;
    };
    const Outcome after = run(false), folded = run(true);
    EXPECT_EQ(folded.error, after.error);
    EXPECT_EQ(folded.ids, after.ids);
    EXPECT_EQ(folded.missing, after.missing);
    EXPECT_EQ(folded.fallbacks, after.fallbacks);
    if (!c.cancelled) {
      EXPECT_EQ(after.error, c.error);
    }
    // Every case has at least one text, so an empty id list must go with an error and a filled one
    // with success.
    EXPECT_EQ(after.ids.empty(), !after.error.empty());
    if (std::string_view(c.name) == "misses") {
      // Four entries are expected although t0 and t3 hold the same text: repeats are not merged.
      // Index 2 is t1, "plain", which has no misses. The size is asserted first because the lines
      // below index into the list.
      ASSERT_EQ(after.missing.size(), 4u);
      EXPECT_EQ(after.missing[0], (std::set<char32_t>{0x4E2D}));  // t3
      EXPECT_EQ(after.missing[1], (std::set<char32_t>{0x4E2D, 0x6587}));
      EXPECT_EQ(after.missing[2], std::nullopt);
    }
  }
}

}  // namespace
}  // namespace vela::velaodarabuild
