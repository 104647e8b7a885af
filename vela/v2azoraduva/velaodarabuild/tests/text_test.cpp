#include <gtest/gtest.h>
#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>
#include <tuple>

#include "base/format/format.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "vela/r2ezeziv/z2udaduzudizeza/catalogue.h"
#include "vela/v2azoraduva/internal/fontface/face.h"
#include "vela/v2azoraduva/internal/fontfallback/fallback.h"
#include "vela/v2azoraduva/velaodarabuild/builder_internal.h"
#include "vela/v2azoraduva/velaodarabuild/extras_internal.h"
#include "vela/v2azoraduva/velaodarabuild/shared_shaping_internal.h"
#include "vela/v2azoraduva/velaodarabuild/tests/test_boards.h"

namespace vela::velaodarabuild {
namespace {

using testing::Board;
using testing::BuilderFixture;
using testing::Rectangle;

constexpr const char* kCJKFont = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
constexpr const char* kHebrewFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::vector<uint8_t> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(SceneText, WorkLimits) {
  TextWorkLimits defaults = *NormalizedFontFallbackWorkLimits(nullptr);
  EXPECT_EQ(defaults.runes_per_run, 100000);
  EXPECT_EQ(defaults.coverage_checks, 50000000);
  EXPECT_EQ(defaults.faces_per_text, 64);
  struct Case {
    int64_t faces, retained, want;
  };
  for (const Case& c : {Case{0, 10, 10}, Case{0, 100, 64}, Case{0, 0, 64}, Case{5, 10, 5}}) {
    FontFallbackOptions o{.max_retained_fonts = c.retained, .max_font_faces_per_text = c.faces};
    EXPECT_EQ(NormalizedFontFallbackWorkLimits(&o)->faces_per_text, c.want);
  }
  FontFallbackOptions negative{.max_shaped_glyphs = -1};
  EXPECT_EQ(NormalizedFontFallbackWorkLimits(&negative).error().Message(),
            "scene: font fallback work limits must not be negative");
}

TEST(SceneText, SafeFallbackNamesAndRuneOrder) {
  EXPECT_EQ(SafeFallbackName(""), "unnamed font");
  EXPECT_EQ(SafeFallbackName("a\tb\nc\x7f"), "a?b?c?");
  EXPECT_EQ(SafeFallbackName("x\xff\xfey"), "x?y");
  EXPECT_EQ(SafeFallbackName(std::string(100, 'n')), std::string(80, 'n'));
  EXPECT_EQ(SafeFallbackName(std::string(81, 'n')), std::string(80, 'n'));
  EXPECT_EQ(SortedRunes({0x4E2D, 0x41, 0xE9}), (std::vector<char32_t>{0x41, 0xE9, 0x4E2D}));
}

// The clusters match the segmenter asked about every pair, on seeded random
// texts mixing ASCII (CR and LF among it) with runes that join or carry
// state: combining marks, joiners, emoji, regional indicators, Hangul.
TEST(SceneText, GraphemeClustersMatchTheSegmenter) {
  const std::vector<char32_t> alphabet{'a',     'Z',    ' ',    '\r',    '\n',    '\t',
                                       0x7F,    0x0301, 0x200D, 0x1F600, 0x1F3FB, 0x1F1E6,
                                       0x1F1FA, 0x1100, 0x1161, 0x11A8,  0x4E2D,  0xFE0F};
  std::mt19937 random(63);
  std::vector<std::pair<size_t, size_t>> clusters;
  for (int round = 0; round < 2000; ++round) {
    std::vector<char32_t> runes(random() % 12);
    for (char32_t& rune : runes) rune = alphabet[random() % alphabet.size()];
    std::vector<std::pair<size_t, size_t>> want;
    utf8proc_int32_t state = 0;
    size_t begin = 0;
    for (size_t i = 1; i <= runes.size(); ++i) {
      if (i == runes.size() ||
          utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(runes[i - 1]),
                                           static_cast<utf8proc_int32_t>(runes[i]), &state)) {
        want.push_back({begin, i});
        begin = i;
      }
    }
    GraphemeClusters(runes, clusters);
    std::string text;
    for (char32_t rune : runes) text += base::Sprintf("%x ", static_cast<uint32_t>(rune));
    ASSERT_EQ(clusters, want) << text;
  }
}

TEST(SceneText, FaceListDropsRepeats) {
  velaodara::TextRun run;
  run.font.asset = "A";
  run.fallbacks = {"B", "A", "C"};
  EXPECT_EQ(UniqueFaces(run), (std::vector<velaodara::AssetID>{"A", "B", "C"}));
  // Glyphs name each face by its first place in the run.
  std::vector<uint16_t> places;
  EXPECT_EQ(UniqueFaces(run, &places), (std::vector<velaodara::AssetID>{"A", "B", "C"}));
  EXPECT_EQ(places, (std::vector<uint16_t>{0, 1, 3}));
  // Past the scanned faces, repeats are found through a set.
  run.fallbacks = {"B", "C", "D", "E", "F", "G", "H", "I", "B", "J", "A", "K"};
  std::vector<velaodara::AssetID> faces = UniqueFaces(run, &places);
  EXPECT_EQ(faces, (std::vector<velaodara::AssetID>{"A", "B", "C", "D", "E", "F", "G", "H", "I",
                                                    "J", "K"}));
  EXPECT_EQ(places, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12}));
}

TEST(SceneText, FontSizeRounding) {
  BuilderFixture f;
  std::vector<SceneTextReference> refs;
  refs.push_back(f.Run("a", "Hamburg", 12.0078125));  // 768.5 units: 769
  refs.push_back(f.Run("b", "Hamburg", 769.0 / 64));  // 769 units
  refs.push_back(f.Run("c", "Hamburg", 12));          // 768 units
  ASSERT_FALSE(f.builder.ShapeTextRuns(refs));
  auto advance = [](const SceneTextReference& r) {
    double sum = 0;
    for (const velaodara::Glyph& g : r.Shaped().glyphs) sum += g.advance;
    return sum;
  };
  EXPECT_EQ(advance(refs[0]), advance(refs[1]));
  EXPECT_NE(advance(refs[0]), advance(refs[2]));
  // The node now holds the shaped run.
  EXPECT_FALSE(velaodara::TextRunOf(refs[0].node->primitive).glyphs.empty());
}

TEST(SceneText, InvalidSizes) {
  for (double size : {33554432.0, 0.0, -1.0, std::nan(""), HUGE_VAL}) {
    BuilderFixture f;
    std::vector<SceneTextReference> refs;
    refs.push_back(f.Run("a", "x", size));
    base::Error err = f.builder.ShapeTextRuns(refs);
    EXPECT_EQ(err.Message(), "scene: text node \"a\" has an invalid font size for shaping");
  }
  BuilderFixture f;
  std::vector<SceneTextReference> refs;
  refs.push_back(f.Run("a", "x", 33554431.984375));
  // The size passes this check; FreeType itself may still refuse to load an
  // outline that large.
  base::Error err = f.builder.ShapeTextRuns(refs);
  EXPECT_EQ(err.Message().find("invalid font size"), std::string::npos) << err.Message();
}

// A text met again in a pass shares the glyphs its first run got; a run
// that writes its glyphs writes its own copy.
TEST(SceneText, RepeatedTextsShareOneListOfGlyphs) {
  BuilderFixture f;
  std::vector<SceneTextReference> refs;
  refs.push_back(f.Run("a", "same"));
  refs.push_back(f.Run("b", "same"));
  refs.push_back(f.Run("c", "other"));
  ASSERT_FALSE(f.builder.ShapeTextRuns(refs));
  const velaodara::GlyphList& first = refs[0].Shaped().glyphs;
  const velaodara::GlyphList& second = refs[1].Shaped().glyphs;
  ASSERT_EQ(first.size(), 4u);
  EXPECT_TRUE(second.SharesWith(first));
  EXPECT_EQ(&second[0], &first[0]);
  EXPECT_FALSE(refs[2].Shaped().glyphs.SharesWith(first));
  const uint32_t id = first[2].id;
  velaodara::GlyphList written = second;
  written.Mutable()[2].id = id + 1;
  EXPECT_FALSE(written.SharesWith(first));
  EXPECT_EQ(written[2].id, id + 1);
  EXPECT_EQ(first[2].id, id);
  EXPECT_EQ(second[2].id, id);
}

// Every text node once, in walk order, however many paints or masks share
// the tree it sits in.
TEST(SceneText, TextReferencesVisitSharedTreesOnce) {
  BuilderFixture f;
  auto text = [&](std::string id) { return f.Run(std::move(id), "t").node; };
  NodePtr tile = velaodara::NewNode();
  tile->children.push_back(text("in-tile"));
  velaodara::PatternPaint paint;
  paint.root = tile;
  auto mask = std::make_shared<velaodara::Mask>();
  mask->root = text("in-mask");
  NodePtr root = velaodara::NewNode();
  for (int i = 0; i < 3; ++i) {
    velaodara::Rect rect;
    rect.fill = paint;
    NodePtr filled = PrimitiveNode("filled" + std::to_string(i), rect);
    filled->SetMask(mask);
    root->children.push_back(filled);
  }
  NodePtr shared_text = text("shared");
  root->children.push_back(shared_text);
  root->children.push_back(shared_text);
  root->children.push_back(text("plain"));
  std::vector<SceneTextReference> refs = *f.builder.SceneTextReferences(root);
  std::vector<std::string> ids;
  for (const SceneTextReference& r : refs) ids.push_back(r.node->id.str());
  EXPECT_EQ(ids, (std::vector<std::string>{"plain", "shared", "in-tile", "in-mask"}));
  EXPECT_EQ(refs[0].node, root->children.back());
  // Each reference reads its node's own run, and goes on reading it once
  // the passes have written it.
  for (SceneTextReference& r : refs) {
    SCOPED_TRACE(r.node->id.str());
    EXPECT_EQ(&r.Run(), &velaodara::TextRunOf(r.node->primitive));
    r.SetGlyphs(velaodara::GlyphList{velaodara::Glyph{.id = 7}});
    r.SetFallbacks({"font:other"});
    EXPECT_EQ(&r.Shaped(), &velaodara::TextRunOf(r.node->primitive));
    ASSERT_EQ(r.Shaped().glyphs.size(), 1u);
    EXPECT_EQ(r.Shaped().glyphs[0].id, 7u);
    EXPECT_EQ(r.Shaped().fallbacks, (std::vector<velaodara::AssetID>{"font:other"}));
  }
}

// A leaf drawn twice (a rectangle filled with a pattern and masked by a
// tree with text) and a group drawn twice each bring their texts once, in
// the same order as when every shared node was remembered.
TEST(SceneText, TextReferencesTakeSharedLeavesAndGroupsOnce) {
  BuilderFixture f;
  auto text = [&](std::string id) { return f.Run(std::move(id), "t").node; };
  NodePtr tile = velaodara::NewNode();
  tile->children.push_back(text("in-tile"));
  velaodara::PatternPaint paint;
  paint.root = tile;
  auto mask = std::make_shared<velaodara::Mask>();
  mask->root = text("in-mask");
  velaodara::Rect rect;
  rect.fill = paint;
  NodePtr leaf = PrimitiveNode("leaf", rect);
  leaf->SetMask(mask);
  NodePtr group = velaodara::NewNode();
  group->children.push_back(text("in-group"));
  NodePtr root = velaodara::NewNode();
  for (const NodePtr& child : {leaf, leaf, group, group, text("plain")}) {
    root->children.push_back(child);
  }
  std::vector<SceneTextReference> refs = *f.builder.SceneTextReferences(root);
  std::vector<std::string> ids;
  for (const SceneTextReference& r : refs) ids.push_back(r.node->id.str());
  EXPECT_EQ(ids, (std::vector<std::string>{"plain", "in-group", "in-tile", "in-mask"}));
  EXPECT_EQ(refs[1].node, group->children.front());
}

// Glyphs and fallbacks written through a reference land in its node's own
// run, for a run with text, one with an empty text and a holder never
// given a run (which reads as the one empty run every such holder reads,
// and must stay empty).
TEST(SceneText, WritesThroughReferencesLandInTheNodesOwnRun) {
  BuilderFixture f;
  struct Case {
    const char* name;
    std::function<NodePtr()> make;
  };
  const Case cases[] = {
      {"text", [&] { return f.Run("text", "t").node; }},
      {"empty text", [&] { return f.Run("empty text", "").node; }},
      {"no run",
       [] {
         return velaodara::NewNode(
             "no run", velaodara::Primitive(std::in_place_type<velaodara::TextRunHolder>));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodePtr root = velaodara::NewNode();
    root->children.push_back(c.make());
    std::vector<SceneTextReference> refs = *f.builder.SceneTextReferences(root);
    ASSERT_EQ(refs.size(), 1u);
    SceneTextReference& r = refs[0];
    r.SetGlyphs(velaodara::GlyphList{velaodara::Glyph{.id = 9}});
    r.SetFallbacks({"font:other"});
    const velaodara::TextRun& own = velaodara::TextRunOf(root->children[0]->primitive);
    EXPECT_EQ(&r.Shaped(), &own);
    ASSERT_EQ(own.glyphs.size(), 1u);
    EXPECT_EQ(own.glyphs[0].id, 9u);
    EXPECT_EQ(own.fallbacks, (std::vector<velaodara::AssetID>{"font:other"}));
    const velaodara::TextRunHolder unwritten;
    EXPECT_TRUE(unwritten->glyphs.empty());
    EXPECT_TRUE(unwritten->fallbacks.empty());
  }
}

// Vector assets are walked for texts before the document; the built-in
// paper texture, which holds paths alone, is not walked at all.
TEST(SceneText, TextReferencesWalkVectorAssetsButNotTheTexture) {
  BuilderFixture f;
  ASSERT_TRUE(EnsurePaperPatternAsset(f.builder).ok());
  ASSERT_EQ(f.builder.Assets().size(), 1u);
  const auto& [paper_id, paper] = *f.builder.Assets().begin();
  EXPECT_TRUE(paper_id.starts_with(kBuiltinFillPatternPrefix));
  int64_t texts = 0, nodes = 0;
  std::function<void(const NodePtr&)> count = [&](const NodePtr& node) {
    ++nodes;
    texts += std::holds_alternative<velaodara::TextRunHolder>(node->primitive);
    for (const NodePtr& child : node->children) count(child);
  };
  count(std::get<velaodara::VectorAsset>(paper).root);
  EXPECT_GT(nodes, 1000);
  EXPECT_EQ(texts, 0);

  velaodara::VectorAsset imported;
  imported.root = velaodara::NewNode();
  imported.root->children.push_back(f.Run("in-asset", "t").node);
  f.builder.Assets().emplace("image:1", std::move(imported));
  NodePtr root = velaodara::NewNode();
  root->children.push_back(f.Run("in-document", "t").node);
  std::vector<SceneTextReference> refs = *f.builder.SceneTextReferences(root);
  std::vector<std::string> ids;
  for (const SceneTextReference& r : refs) ids.push_back(r.node->id.str());
  EXPECT_EQ(ids, (std::vector<std::string>{"in-asset", "in-document"}));
}

TEST(SceneText, FaceLimits) {
  BuilderFixture f({},
                   Options{.font_fallback = FontFallbackOptions{.max_retained_fonts = 10,
                                                                .max_retained_font_bytes = 1 << 30,
                                                                .max_font_faces_per_text = 2}});
  std::vector<SceneTextReference> refs;
  refs.push_back(f.Run("a", "x"));
  const velaodara::AssetID face = refs[0].Run().font.asset;
  refs[0].SetFallbacks({face, face});
  EXPECT_EQ(f.builder.ShapeTextRuns(refs).Message(),
            "scene: text node \"a\" fallback font reference count 2 exceeds per-text face limit 2");
  refs[0].SetFallbacks({face});
  EXPECT_FALSE(f.builder.ShapeTextRuns(refs));

  // However many faces a text may have, its glyphs name at most 65,536.
  BuilderFixture wide(
      {}, Options{.font_fallback = FontFallbackOptions{.max_retained_fonts = 10,
                                                       .max_retained_font_bytes = 1 << 30,
                                                       .max_font_faces_per_text = 100000}});
  for (size_t count : {size_t{65535}, size_t{65536}}) {
    SCOPED_TRACE(count);
    std::vector<SceneTextReference> many{wide.Run("m", "x")};
    many[0].SetFallbacks(std::vector<velaodara::AssetID>(count, face));
    base::Error err = wide.builder.ShapeTextRuns(many);
    if (count == 65535) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      EXPECT_EQ(err.Message(),
                "scene: text node \"m\" fallback font reference count 65536 exceeds glyph face "
                "limit 65535");
    }
  }
}

TEST(SceneText, CoverageAnswersAreBounded) {
  BuilderFixture f;
  std::vector<SceneTextReference> refs{f.Run("a", "x")};
  CoverageCache cache;
  SceneFontCoverage* coverage = *f.builder.FontCoverage(refs[0].Run().font.asset, cache);
  for (char32_t rune = 0x4E00; rune < 0x4E00 + 4096; ++rune) {
    ASSERT_TRUE(coverage->Supports(f.ctx, rune).ok());
  }
  EXPECT_EQ(coverage->runes.size(), 4096u);
  EXPECT_TRUE(*coverage->Supports(f.ctx, U'A'));  // answered, not remembered in the map
  EXPECT_EQ(coverage->runes.size(), 4096u);

  // The map is full, yet ASCII answers are kept, the drawable and the not.
  struct Case {
    char32_t rune;
    bool drawable;
  };
  for (const Case& c : {Case{U'A', true}, Case{U' ', true}, Case{0x01, false}}) {
    SCOPED_TRACE(static_cast<int>(c.rune));
    EXPECT_EQ(*coverage->Supports(f.ctx, c.rune), c.drawable);
    EXPECT_EQ(coverage->ascii[c.rune], c.drawable ? 2 : 1);
    EXPECT_EQ(*coverage->Supports(f.ctx, c.rune), c.drawable);
  }
  EXPECT_EQ(coverage->runes.size(), 4096u);
  // A cancelled context is noticed before any answer.
  auto [cancelled, cancel] = base::WithCancel(f.ctx);
  cancel();
  EXPECT_FALSE(coverage->Supports(cancelled, U'A').ok());
}

TEST(SceneText, WithoutResolverTextsKeepTheirFonts) {
  BuilderFixture f;
  std::vector<SceneTextReference> refs{f.Run("a", "abc"), f.Run("b", "a\u4E2Dz")};
  ASSERT_FALSE(f.builder.ResolveFontFallbacks(refs));
  EXPECT_TRUE(refs[0].Run().fallbacks.empty());
  EXPECT_FALSE(refs[0].missing);
  // The primary face draws "?", so no placeholder face is added.
  EXPECT_TRUE(refs[1].Run().fallbacks.empty());
  EXPECT_EQ(*refs[1].missing, (std::set<char32_t>{0x4E2D}));
  EXPECT_FALSE(f.builder.ShapeTextRuns(refs));
}

TEST(SceneText, PlaceholderFaceIsAddedOnce) {
  BuilderFixture f;
  auto first = f.builder.EnsureMissingGlyphFont(0, 0);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_EQ(first->first, "font:SourceSansPro:regular");
  EXPECT_GT(first->second, 0);
  auto again = f.builder.EnsureMissingGlyphFont(1, first->second);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->second, 0);

  BuilderFixture limited({}, Options{.font_fallback = FontFallbackOptions{
                                         .max_retained_fonts = 1, .max_retained_font_bytes = 1}});
  EXPECT_EQ(limited.builder.EnsureMissingGlyphFont(1, 0).error().Message(),
            "retained font asset count exceeds limit 1 while adding missing-glyph font");
  EXPECT_TRUE(limited.builder.Assets().empty());
}

TEST(SceneText, RetainedLimitsNeedPositiveValues) {
  BuilderFixture f({}, Options{.font_fallback = FontFallbackOptions{}});
  std::vector<SceneTextReference> refs{f.Run("a", "abc")};
  EXPECT_EQ(f.builder.ResolveFontFallbacks(refs).Message(),
            "scene: font fallback resolver requires positive asset and byte limits");
}

// Serves the CJK and Hebrew fonts and records its requests.
class FileResolver : public FallbackResolver {
 public:
  base::Result<std::vector<fontfallback::Font>> ResolveFallback(
      const base::Context& ctx, const fontfallback::Request& request) override {
    requests.push_back(request);
    std::vector<fontfallback::Font> fonts;
    for (const char* path : {kCJKFont, kHebrewFont}) {
      fontfallback::Font font;
      font.name = path;
      font.mime_type = "font/ttf";
      font.data = ReadFile(path);
      fonts.push_back(std::move(font));
    }
    return fonts;
  }
  std::vector<fontfallback::Request> requests;
};

std::string Sha256Sum(const std::vector<uint8_t>& prefix, const char* path) {
  base::TempDir dir;
  std::string file = (dir.path() / "hashed").string();
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(prefix.data()),
            static_cast<std::streamsize>(prefix.size()));
  std::vector<uint8_t> data = ReadFile(path);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  out.close();
  base::ProgramResult r = base::RunProgram({"sha256sum", file});
  return r.out.substr(0, 64);
}

// Fallbacks from `resolver`, with room for its fonts.
Options ResolverOptions(std::shared_ptr<FallbackResolver> resolver) {
  return Options{.font_fallback = FontFallbackOptions{.resolver = std::move(resolver),
                                                      .max_retained_fonts = 10,
                                                      .max_retained_font_bytes = 1 << 30}};
}

TEST(SceneText, ResolverFontsJoinTheDocument) {
  auto resolver = std::make_shared<FileResolver>();
  BuilderFixture f({}, ResolverOptions(resolver));
  std::vector<SceneTextReference> refs{f.Run("a", "Hi \u4E2D\u6587 \u05E9\u05DC\u05D5\u05DD"),
                                       f.Run("b", "\u00E9\u05D0")};
  ASSERT_FALSE(f.builder.ResolveFontFallbacks(refs));
  // One request for the one family, style and weight, in code point order.
  ASSERT_EQ(resolver->requests.size(), 1u);
  const std::vector<char32_t>& runes = resolver->requests[0].runes;
  EXPECT_TRUE(std::is_sorted(runes.begin(), runes.end()));
  EXPECT_EQ(runes.front(), 0x05D0);

  // Two fallback assets, named by the digest sha256sum gives.
  std::vector<uint8_t> prefix{'f', 'o', 'n', 't', '/', 't', 't', 'f', 0, 0, 0};
  std::string cjk = "font:fallback:" + Sha256Sum(prefix, kCJKFont);
  std::string hebrew = "font:fallback:" + Sha256Sum(prefix, kHebrewFont);
  EXPECT_TRUE(f.builder.Assets().contains(cjk));
  EXPECT_TRUE(f.builder.Assets().contains(hebrew));
  EXPECT_EQ(refs[0].Run().fallbacks, (std::vector<velaodara::AssetID>{cjk, hebrew}));
  // The second text lacks only Hebrew, which the CJK font does not draw: it
  // stays an asset but is no fallback of that text.
  EXPECT_EQ(refs[1].Run().fallbacks, (std::vector<velaodara::AssetID>{hebrew}));
  ASSERT_FALSE(f.builder.ShapeTextRuns(refs));
  std::set<velaodara::AssetID> used;
  for (const velaodara::Glyph& g : refs[0].Shaped().glyphs) used.insert(refs[0].Shaped().FaceOf(g));
  EXPECT_EQ(used.size(), 3u);
}

// Texts shaped as the walk finds them end as they do when shaped after the
// fallback pass: the same glyphs, fallbacks and first error. Each budget is
// tried at the total the texts spend (it ends at its limit), one less and
// one more, with nothing kept by earlier builds and with every text kept
// (their look-ups made in batches), beside a text that misses a character,
// a text of an invalid size and one that is not valid UTF-8.
TEST(SceneText, TextsShapedAsTheWalkFindsThemEndAsAfterThePass) {
  enum class Budget { kNone, kCoverage, kRuns, kGlyphs };
  struct Outcome {
    std::string error;
    std::vector<std::string> ids;
    std::vector<std::vector<velaodara::AssetID>> fallbacks;
    std::vector<std::vector<std::tuple<uint32_t, uint16_t, double>>> glyphs;  // id, face, x
    size_t kept = 0;  // texts given the glyph lists the shared cache keeps
  };
  using Texts = std::vector<std::pair<std::string, double>>;
  const Texts drawn = {{"alpha", 16},  {"Item 42: ready!", 16}, {"beta", 16},
                       {"alpha", 16},  {"caf\xc3\xa9", 16},     {"alpha", 20},
                       {"sixsix", 16}, {"beta 2", 16}};
  // The glyph lists of the texts' runs in `lists`.
  auto walk = [](const Texts& texts, const Options& options, bool ahead,
                 std::vector<velaodara::GlyphList>& lists) {
    BuilderFixture f({}, options);
    NodePtr root = velaodara::NewNode();
    for (size_t i = 0; i < texts.size(); ++i) {
      root->children.push_back(
          f.Run(base::Sprintf("t%d", i), texts[i].first, texts[i].second).node);
    }
    base::Result<std::vector<SceneTextReference>> refs =
        ahead ? f.builder.WalkShapedTexts(root) : f.builder.WalkTextsResolvingFallbacks(root);
    if (!ahead && refs.ok()) {
      if (base::Error err = f.builder.ShapeTextRuns(*refs)) refs = err;
    }
    Outcome out;
    if (!refs.ok()) {
      out.error = refs.error().Message();
      return out;
    }
    for (const SceneTextReference& r : *refs) {
      out.ids.push_back(r.node->id.str());
      out.fallbacks.push_back(r.Shaped().fallbacks);
      lists.push_back(r.Shaped().glyphs);
      auto& glyphs = out.glyphs.emplace_back();
      for (const velaodara::Glyph& g : r.Shaped().glyphs) {
        glyphs.emplace_back(g.id, g.face, g.position.x);
      }
    }
    return out;
  };
  // With `warm`, two builds of the texts before: the second keeps them.
  auto run = [&](const Texts& texts, Budget budget, int64_t limit, bool ahead, bool warm = false) {
    Options options = ResolverOptions(std::make_shared<FileResolver>());
    FontFallbackOptions& o = *options.font_fallback;
    SharedShaping::Process().Clear();
    std::vector<velaodara::GlyphList> kept, lists;
    if (warm) {
      (void)walk(texts, options, false, kept);
      kept.clear();
      (void)walk(texts, options, false, kept);
    }
    if (budget == Budget::kCoverage) o.max_text_coverage_checks = limit;
    if (budget == Budget::kRuns) o.max_text_shaping_runs = limit;
    if (budget == Budget::kGlyphs) o.max_shaped_glyphs = limit;
    Outcome out = walk(texts, options, ahead, lists);
    for (size_t i = 0; i < std::min(lists.size(), kept.size()); ++i) {
      out.kept += lists[i].SharesWith(kept[i]);
    }
    return out;
  };
  auto expect_same = [&](const Texts& texts, Budget budget, int64_t limit, bool warm = false) {
    SCOPED_TRACE(base::Sprintf("budget %d limit %d%s", static_cast<int64_t>(budget), limit,
                               warm ? " warm" : ""));
    const Outcome after = run(texts, budget, limit, false, warm),
                  ahead = run(texts, budget, limit, true, warm);
    EXPECT_EQ(ahead.error, after.error);
    EXPECT_EQ(ahead.ids, after.ids);
    EXPECT_EQ(ahead.fallbacks, after.fallbacks);
    EXPECT_EQ(ahead.glyphs, after.glyphs);
    EXPECT_EQ(ahead.kept, after.kept);
    return after;
  };
  // Each budget at the total the texts spend, one less and one more.
  auto expect_same_at_limits = [&](const Texts& texts, bool warm) {
    const Outcome unlimited = expect_same(texts, Budget::kNone, 0, warm);
    ASSERT_EQ(unlimited.error, "");
    ASSERT_EQ(unlimited.ids.size(), texts.size());
    EXPECT_EQ(unlimited.kept, warm ? texts.size() : 0u);
    int64_t glyphs = 0;
    for (const auto& list : unlimited.glyphs) {
      EXPECT_FALSE(list.empty());
      glyphs += static_cast<int64_t>(list.size());
    }
    // Every text is one shaping run; the coverage total is the smallest
    // limit the pass after the walk meets.
    int64_t low = 1, high = 1 << 20;
    while (low < high) {
      const int64_t mid = (low + high) / 2;
      if (run(texts, Budget::kCoverage, mid, false).error.empty()) {
        high = mid;
      } else {
        low = mid + 1;
      }
    }
    for (auto [budget, total] : {std::pair{Budget::kCoverage, low},
                                 {Budget::kRuns, static_cast<int64_t>(texts.size())},
                                 {Budget::kGlyphs, glyphs}}) {
      EXPECT_EQ(expect_same(texts, budget, total, warm).error, "");
      EXPECT_NE(expect_same(texts, budget, total - 1, warm).error, "");
      EXPECT_EQ(expect_same(texts, budget, total + 1, warm).error, "");
    }
  };
  expect_same_at_limits(drawn, false);
  // More texts than one batch of look-ups, in two sizes, and repeats.
  Texts many = drawn;
  for (int i = 0; i < 70; ++i) {
    many.push_back({base::Sprintf("label %d", i % 50), 16 + 4 * (i % 2)});
  }
  expect_same_at_limits(many, true);
  const Outcome unlimited = run(drawn, Budget::kNone, 0, false);
  int64_t glyphs = 0;
  for (const auto& list : unlimited.glyphs) glyphs += static_cast<int64_t>(list.size());

  // A missing character gives its text a fallback, which it is shaped with.
  // Nothing is kept ahead then, nor when a text fails, and texts that wait
  // for their look-up are dropped with the rest.
  std::vector<std::pair<std::string, double>> missing = drawn;
  missing.insert(missing.begin() + 3, {"a\u4E2Dz", 16});
  for (bool warm : {false, true}) {
    SCOPED_TRACE(warm ? "warm" : "cold");
    const Outcome fallback = expect_same(missing, Budget::kNone, 0, warm);
    ASSERT_EQ(fallback.error, "");
    const auto with_fallbacks = std::count_if(fallback.fallbacks.begin(), fallback.fallbacks.end(),
                                              [](const auto& list) { return !list.empty(); });
    EXPECT_EQ(with_fallbacks, 1);
    const size_t t3 =
        std::find(fallback.ids.begin(), fallback.ids.end(), "t3") - fallback.ids.begin();
    ASSERT_LT(t3, fallback.ids.size());
    EXPECT_EQ(fallback.fallbacks[t3].size(), 1u);
    const auto& cjk = fallback.glyphs[t3];
    EXPECT_TRUE(
        std::any_of(cjk.begin(), cjk.end(), [](const auto& g) { return std::get<1>(g) == 1; }));
    expect_same(missing, Budget::kGlyphs, glyphs, warm);

    for (const auto& [text, size, want] :
         {std::tuple{std::string("tiny"), 0.0,
                     std::string("scene: text node \"t4\" has an invalid font size for shaping")},
          std::tuple{std::string("bad \xff"), 16.0,
                     std::string("scene: text node \"t4\" is not valid UTF-8")}}) {
      std::vector<std::pair<std::string, double>> failing = many;
      failing.insert(failing.begin() + 4, {text, size});
      EXPECT_EQ(expect_same(failing, Budget::kNone, 0, warm).error, want);
    }
  }
}

TEST(SceneText, GlyphsNameTheirFacesByPlaceInTheirRun) {
  auto resolver = std::make_shared<FileResolver>();
  BuilderFixture f({}, ResolverOptions(resolver));
  std::vector<SceneTextReference> resolved{f.Run("r", "a\u4E2D")};
  ASSERT_FALSE(f.builder.ResolveFontFallbacks(resolved));
  const velaodara::AssetID font = resolved[0].Run().font.asset;
  ASSERT_EQ(resolved[0].Run().fallbacks.size(), 1u);
  const velaodara::AssetID cjk = resolved[0].Run().fallbacks[0];
  // One text over the same two faces, the CJK face at different places:
  // runs share a shaped text only where their faces sit at the same
  // places, so each keeps its own.
  struct Case {
    std::vector<velaodara::AssetID> fallbacks;
    uint16_t cjk_face;
  };
  const std::vector<Case> cases{
      {{cjk}, 1}, {{font, cjk}, 2}, {{cjk, font, cjk}, 1}, {{font, font, cjk}, 3}, {{cjk}, 1}};
  std::vector<SceneTextReference> refs;
  for (const Case& c : cases) {
    refs.push_back(f.Run("t", "a\u4E2D"));
    refs.back().SetFallbacks(c.fallbacks);
  }
  ASSERT_FALSE(f.builder.ShapeTextRuns(refs));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const velaodara::TextRun& run = refs[i].Shaped();
    ASSERT_EQ(run.glyphs.size(), 2u);
    EXPECT_EQ(run.glyphs[0].face, 0);
    EXPECT_EQ(run.FaceOf(run.glyphs[0]), font);
    EXPECT_EQ(run.glyphs[1].face, cases[i].cjk_face);
    EXPECT_EQ(run.FaceOf(run.glyphs[1]), cjk);
  }
  // A glyph face past the run's faces names none.
  EXPECT_TRUE(refs[0].Shaped().FaceOf(velaodara::Glyph{.face = 2}).empty());
}

TEST(SceneText, OneRequestPerFamilyStyleAndWeight) {
  auto resolver = std::make_shared<FileResolver>();
  BuilderFixture f(
      {}, Options{.font_fallback = FontFallbackOptions{.resolver = resolver,
                                                       .max_retained_fonts = 10,
                                                       .max_retained_font_bytes = 1 << 30}});
  std::vector<SceneTextReference> refs{f.Run("a", "\u4E2D"), f.Run("b", "\u6587\u00E9"),
                                       f.Run("c", "\u4E2D")};
  v2irizoz::Text bold;
  bold.font_size = 16;
  bold.bold = true;
  velaodara::MutableTextRunOf(refs[2].node->primitive).font = *f.builder.FontOf(bold);
  ASSERT_FALSE(f.builder.ResolveFontFallbacks(refs));
  ASSERT_EQ(resolver->requests.size(), 2u);
  EXPECT_EQ(resolver->requests[0].runes, (std::vector<char32_t>{0x4E2D, 0x6587}));
  EXPECT_EQ(resolver->requests[0].weight, 400);
  EXPECT_EQ(resolver->requests[1].runes, (std::vector<char32_t>{0x4E2D}));
  EXPECT_EQ(resolver->requests[1].weight, 700);
}

// Glyph ids and advances equal hb-shape's for the same font and text.
TEST(SceneText, GlyphsMatchHbShape) {
  struct Case {
    const char* font;
    std::string text;
  };
  for (const Case& c :
       {Case{kCJKFont, "\u4E2D\u6587\u5B57"}, Case{kHebrewFont, "\u05E9\u05DC\u05D5\u05DD"},
        Case{kHebrewFont, "Hamburg AVA"}}) {
    SCOPED_TRACE(c.text);
    BuilderFixture f;
    velaodara::FontAsset asset;
    asset.mime_type = "font/ttf";
    asset.data = ReadFile(c.font);
    f.builder.Assets()["font:test"] = std::move(asset);
    SceneTextReference ref = f.Run("a", c.text, 16);
    velaodara::MutableTextRunOf(ref.node->primitive).font.asset = "font:test";
    std::vector<SceneTextReference> refs{ref};
    ASSERT_FALSE(f.builder.ShapeTextRuns(refs));
    // hb-shape at 1024 = 16 x 64 prints advances in 1/64 pixel.
    base::ProgramResult r = base::RunProgram(
        {"hb-shape", "--font-size=1024", "--no-glyph-names", "--no-clusters", c.font, c.text});
    ASSERT_EQ(r.status, 0) << r.error;
    std::string want = r.out.substr(0, r.out.find('\n'));
    std::string got;
    for (const velaodara::Glyph& g : refs[0].Shaped().glyphs) {
      got += (got.empty() ? "[" : "|") + std::to_string(g.id) + "+" +
             std::to_string(static_cast<int64_t>(std::lround(g.advance * 64)));
    }
    EXPECT_EQ(got + "]", want);
  }
}

}  // namespace
}  // namespace vela::velaodarabuild

namespace vela::velaodarabuild {
namespace {

// A resolver whose scene cache hands out fonts parsed once and shared by
// every build that asks.
class SharedResolver : public FallbackResolver, public fontfallback::SceneCacheProvider {
 public:
  SharedResolver() {
    for (const char* path : {kCJKFont, kHebrewFont}) {
      fontfallback::SceneFont font;
      font.name = path;
      font.mime_type = "font/ttf";
      font.data = ReadFile(path);
      font.id = *fontfallback::AssetID(base::Background(), font);
      font.face = *fontface::ParseFace(std::span<const uint8_t>(font.data), 0);
      font.shared = true;
      fonts_.push_back(std::make_shared<const fontfallback::SceneFont>(std::move(font)));
    }
    cache_.resolve =
        [this](const base::Context&,
               const fontfallback::Request&) -> base::Result<std::vector<fontfallback::SceneFont>> {
      std::lock_guard lock(mu_);
      ++requests_;
      std::vector<fontfallback::SceneFont> out;
      for (const auto& font : fonts_) out.push_back(*font);
      return out;
    };
  }
  base::Result<std::vector<fontfallback::Font>> ResolveFallback(
      const base::Context&, const fontfallback::Request&) override {
    return base::Error::New("the scene cache answers");
  }
  fontfallback::SceneCache* SceneFallbackCache() const override { return &cache_; }
  int Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  std::vector<std::shared_ptr<const fontfallback::SceneFont>> fonts_;
  mutable fontfallback::SceneCache cache_;
  std::mutex mu_;
  int requests_ = 0;  // guarded by mu_
};

TEST(SceneText, ConcurrentBuildsShareFacesAndOneResolver) {
  auto resolver = std::make_shared<SharedResolver>();
  Options options{.font_fallback = FontFallbackOptions{.resolver = resolver,
                                                       .max_retained_fonts = 10,
                                                       .max_retained_font_bytes = 1 << 30}};
  v2irizoz::Shape shape = Rectangle("a", 0, 0, 300, 100);
  shape.label = "Hi \u4E2D\u6587 \u05E9\u05DC\u05D5\u05DD\nagain";
  shape.font_size = 16;
  shape.label_width = 200;
  shape.label_height = 40;
  shape.label_position = "INSIDE_MIDDLE_CENTER";
  const v2irizoz::Diagram board = Board({shape});
  constexpr int kBuilds = 8;
  std::vector<std::optional<base::Result<velaodara::Document>>> results(kBuilds);
  std::vector<std::thread> threads;
  for (int i = 0; i < kBuilds; ++i) {
    threads.emplace_back([&, i] { results[i] = Build(nullptr, &board, options); });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& result : results) {
    ASSERT_TRUE(result->ok()) << result->error().Message();
    const velaodara::Node& node = *(*result)->root->children[1];
    const auto& run = velaodara::TextRunOf(node.children[node.children.size() - 2]->primitive);
    EXPECT_EQ(run.fallbacks.size(), 2u);
    EXPECT_FALSE(run.glyphs.empty());
  }
  EXPECT_EQ(resolver->Requests(), kBuilds);
}

}  // namespace
}  // namespace vela::velaodarabuild
