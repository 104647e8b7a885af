#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/format/format.h"
#include "vela/v2azoraduva/velaodarabuild/builder_internal.h"
#include "vela/v2azoraduva/velaodarabuild/shared_shaping_internal.h"
#include "vela/v2azoraduva/velaodarabuild/tests/test_boards.h"

namespace vela::velaodarabuild {
namespace shared_shaping_test {  // this file's helpers; a unity batch keeps them apart

using testing::Board;
using testing::BuilderFixture;
using testing::Rectangle;

constexpr const char* kHebrewFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

SharedShapedText Text(std::string key, size_t glyphs, uint32_t id = 1) {
  SharedShapedText text;
  text.key = std::move(key);
  text.glyphs = std::vector<velaodara::Glyph>(glyphs, velaodara::Glyph{.id = id});
  text.coverage_checks = 3;
  text.runs = 1;
  text.runes = static_cast<int64_t>(glyphs);
  return text;
}

// Whether a look-up answered with the stored text itself: its glyph list
// shared, not copied, and its charges and sizes.
bool Answers(const SharedShaping::Found& found, const SharedShapedText& stored) {
  return found.text && found.text->glyphs.SharesWith(stored.glyphs) &&
         found.text->coverage_checks == stored.coverage_checks && found.text->runs == stored.runs &&
         found.text->runes == stored.runes && found.text->width == stored.width &&
         found.text->height == stored.height;
}

void ExpectSameGlyphs(const velaodara::GlyphList& got, const velaodara::GlyphList& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].id, want[i].id);
    EXPECT_EQ(got[i].face, want[i].face);
    EXPECT_EQ(got[i].empty, want[i].empty);
    EXPECT_EQ(got[i].position, want[i].position);
    EXPECT_EQ(got[i].advance, want[i].advance);
    EXPECT_EQ(got[i].ink, want[i].ink);
  }
}

// A text is only fingerprinted when first met; the second miss asks for it
// to be stored, and stored glyphs answer only their own key.
TEST(SharedShaping, KeepsTextsMetAgain) {
  SharedShaping cache;
  SharedShaping::Found first = cache.Find("a");
  EXPECT_FALSE(first.text);
  EXPECT_FALSE(first.seen_before);
  EXPECT_EQ(cache.CurrentUsage().texts, 0u);
  SharedShaping::Found again = cache.Find("a");
  EXPECT_FALSE(again.text);
  EXPECT_TRUE(again.seen_before);
  SharedShapedText stored = Text("a", 3);
  cache.Store(stored);
  EXPECT_TRUE(Answers(cache.Find("a"), stored));
  EXPECT_FALSE(cache.Find("b").text);
  EXPECT_FALSE(cache.Find(std::string_view("a\0", 2)).text);
  const SharedShaping::Usage usage = cache.CurrentUsage();
  EXPECT_EQ(usage.texts, 1u);
  EXPECT_EQ(usage.bytes, SharedShapingEntryBytes(1, 3));
  cache.Clear();
  EXPECT_FALSE(cache.Find("a").text);
  EXPECT_EQ(cache.CurrentUsage().texts, 0u);
}

// Texts, bytes and fingerprints stay under their limits however much is
// stored; a text still in use survives a turn of the generations.
// Keys of the three kinds of entry never meet, whatever the text: a
// measured size is never read as glyphs or coverage, nor the other way.
TEST(SharedShaping, KeysOfEachKindAreApart) {
  const std::string faces(1, '\x01');
  for (std::string_view text : {"", "a", "\xfe", "\xff\x01"}) {
    SCOPED_TRACE(text);
    std::string shaping, coverage, measure, other_size;
    SharedShapingKey(shaping, faces, 16 * 64, text);
    SharedCoverageKey(coverage, faces, text);
    SharedMeasureKey(measure, 16, text);
    SharedMeasureKey(other_size, 17, text);
    EXPECT_NE(measure, shaping);
    EXPECT_NE(measure, coverage);
    EXPECT_NE(measure, other_size);
    EXPECT_NE(shaping, coverage);
  }
}

TEST(SharedShaping, StaysWithinItsLimits) {
  SharedShaping cache;
  SharedShapedText kept = Text("kept", 1);
  kept.width = 12;
  kept.height = 5;
  cache.Store(kept);
  for (size_t i = 0; i < 3 * kSharedShapingTexts; ++i) {
    cache.Store(Text(base::Sprintf("t%d", static_cast<int64_t>(i)), 1));
    // Looked up now and then, as a build that uses it would.
    if (i % 1000 == 0) {
      ASSERT_TRUE(Answers(cache.Find("kept"), kept)) << i;
    }
    const SharedShaping::Usage usage = cache.CurrentUsage();
    ASSERT_LE(usage.texts, 2 * kSharedShapingTexts);
    ASSERT_LE(usage.bytes, 2 * kSharedShapingBytes);
  }
  EXPECT_TRUE(Answers(cache.Find("kept"), kept));
  EXPECT_FALSE(cache.Find("t0").text);
  EXPECT_TRUE(
      cache.Find(base::Sprintf("t%d", static_cast<int64_t>(3 * kSharedShapingTexts - 1))).text);
  // By bytes: entries of a quarter of a generation each.
  const size_t quarter = kSharedShapingBytes / 4 / sizeof(velaodara::Glyph);
  for (int i = 0; i < 12; ++i) {
    cache.Store(Text(base::Sprintf("big%d", i), quarter));
    ASSERT_LE(cache.CurrentUsage().bytes, 2 * kSharedShapingBytes);
  }
  EXPECT_TRUE(cache.Find("big11").text);
  EXPECT_FALSE(cache.Find("big0").text);
  // A text larger than a generation is not kept at all.
  cache.Store(Text("huge", kSharedShapingBytes / sizeof(velaodara::Glyph)));
  EXPECT_FALSE(cache.Find("huge").text);
  // Fingerprints of texts met once.
  for (size_t i = 0; i < kSharedShapingFingerprints + 10; ++i) {
    (void)cache.Find(base::Sprintf("once%d", static_cast<int64_t>(i)));
    ASSERT_LE(cache.CurrentUsage().fingerprints, kSharedShapingFingerprints);
  }
}

// Look-ups in batches give each key what Find gives it, in order, and a
// batch stops after the first key that is not a hit of the current
// generation, so that the caller stores before it asks for the rest. Each
// list of keys is asked of one cache in batches and of its twin key by key.
TEST(SharedShaping, BatchedLookUpsAnswerAsFindDoes) {
  const SharedShapedText old = Text("old", 3), kept = Text("kept", 2),
                         other = Text("a key too long for a string's own bytes", 1);
  // "old" in the previous generation, "kept" and the long key in the
  // current one, "seen" met once.
  auto prepare = [&](SharedShaping& cache) {
    cache.Store(old);
    for (size_t i = 1; i < kSharedShapingTexts; ++i) {
      cache.Store(Text(base::Sprintf("filler%d", static_cast<int64_t>(i)), 1));
    }
    cache.Store(kept);
    cache.Store(other);
    (void)cache.Find("seen");
  };
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::vector<size_t> batches;  // keys answered by each call
  };
  const std::string& many = other.key;
  std::vector<std::string> more;
  for (size_t i = 0; i < kSharedLookupBatch + 4; ++i) more.push_back(i % 3 == 0 ? kept.key : many);
  const std::vector<Case> cases{
      {"hits", {"kept", many, "kept"}, {3}},
      {"more than a batch", more, {kSharedLookupBatch, 4}},
      {"a miss ends its batch", {"kept", "new", many}, {2, 1}},
      {"a text met before", {"seen", "kept"}, {1, 1}},
      {"a text of the previous generation moves on", {"kept", "old", "old", many}, {2, 2}},
      {"a new text twice", {"new", "new", "kept"}, {1, 1, 1}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedShaping batched, single;
    prepare(batched);
    prepare(single);
    std::vector<SharedShaping::Key> keys;
    for (const std::string& key : c.keys) keys.push_back(SharedShaping::KeyOf(key));
    std::vector<SharedShaping::Found> got(keys.size());
    std::vector<size_t> batches;
    for (size_t done = 0; done < keys.size();) {
      const size_t answered =
          batched.FindBatch(std::span(keys).subspan(done), std::span(got).subspan(done));
      ASSERT_GT(answered, 0u);
      batches.push_back(answered);
      done += answered;
    }
    EXPECT_EQ(batches, c.batches);
    EXPECT_EQ(batched.FindBatch({}, {}), 0u);
    for (size_t i = 0; i < keys.size(); ++i) {
      SCOPED_TRACE(i);
      const SharedShaping::Found want = single.Find(c.keys[i]);
      ASSERT_EQ(got[i].text.has_value(), want.text.has_value());
      EXPECT_EQ(got[i].seen_before, want.seen_before);
      if (!want.text) continue;
      const std::string& key = c.keys[i];
      const SharedShapedText& stored = key == "old" ? old : key == "kept" ? kept : other;
      EXPECT_TRUE(Answers(got[i], stored));
      EXPECT_TRUE(Answers(want, stored));
    }
    const SharedShaping::Usage a = batched.CurrentUsage(), b = single.CurrentUsage();
    EXPECT_EQ(a.texts, b.texts);
    EXPECT_EQ(a.bytes, b.bytes);
    EXPECT_EQ(a.fingerprints, b.fingerprints);
  }
}

// Only faces cloned from the built-in registry have a name, and a name
// tells the faces, their places and their styles apart.
TEST(SharedShaping, OnlyBuiltInFacesHaveNames) {
  BuilderFixture f;
  const velaodara::AssetID regular = f.Run("r", "x").Run().font.asset;
  base::Result<velaodara::Font> bold_font =
      f.builder.EmbeddedFont(f.builder.BodyFamily(""), "bold", 700, 16);
  ASSERT_TRUE(bold_font.ok()) << bold_font.error().Message();
  const velaodara::AssetID bold = bold_font->asset;
  std::ifstream in(kHebrewFont, std::ios::binary);
  velaodara::FontAsset file;
  file.mime_type = "font/ttf";
  file.data = std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  ASSERT_FALSE(file.data.empty());
  const velaodara::AssetID other = velaodara::AssetID::Interned("font:test:file");
  f.builder.Assets()[other] = std::move(file);

  const std::string one = f.builder.SharedShapingFaces({regular}, {0});
  EXPECT_EQ(one.size(), 1u + 36u);
  EXPECT_NE(f.builder.SharedShapingFaces({regular}, {1}), one);
  EXPECT_NE(f.builder.SharedShapingFaces({bold}, {0}), one);
  EXPECT_EQ(f.builder.SharedShapingFaces({regular, bold}, {0, 1}).size(), 1u + 2 * 36u);
  EXPECT_EQ(f.builder.SharedShapingFaces({regular, other}, {0, 1}), "");
  EXPECT_EQ(f.builder.SharedShapingFaces({velaodara::AssetID::Interned("font:none")}, {0}), "");
  // The name is the same in every build.
  BuilderFixture g;
  EXPECT_EQ(g.builder.SharedShapingFaces({g.Run("r", "x").Run().font.asset}, {0}), one);
}

// A face name's short form is the same for every key and build, another
// name's differs, and a key written with either form is the same key, so
// most keys of built-in faces fit a string's own bytes.
TEST(SharedShaping, KeysNameFacesShort) {
  BuilderFixture f;
  const velaodara::AssetID regular = f.Run("r", "x").Run().font.asset;
  base::Result<velaodara::Font> bold_font =
      f.builder.EmbeddedFont(f.builder.BodyFamily(""), "bold", 700, 16);
  ASSERT_TRUE(bold_font.ok()) << bold_font.error().Message();
  const std::string regular_name = f.builder.SharedShapingFaces({regular}, {0});
  const std::string bold_name = f.builder.SharedShapingFaces({bold_font->asset}, {0});
  const std::string both_name = f.builder.SharedShapingFaces({regular, bold_font->asset}, {0, 1});
  const std::string regular_short = ShortSharedFaces(regular_name);
  EXPECT_EQ(regular_short.size(), 3u);
  EXPECT_EQ(ShortSharedFaces(regular_name), regular_short);
  EXPECT_EQ(ShortSharedFaces(regular_short), regular_short);
  EXPECT_NE(ShortSharedFaces(bold_name), regular_short);
  EXPECT_NE(ShortSharedFaces(both_name), regular_short);
  EXPECT_NE(ShortSharedFaces(both_name), ShortSharedFaces(bold_name));
  EXPECT_EQ(ShortSharedFaces(""), "");
  BuilderFixture g;
  EXPECT_EQ(ShortSharedFaces(g.builder.SharedShapingFaces({g.Run("r", "x").Run().font.asset}, {0})),
            regular_short);

  struct Case {
    std::string_view text;
    int32_t size;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", 16 * 64}, {"tea", 16 * 64}, {"emphasis", 24 * 64}, {"a longer text", 16 * 64}}) {
    SCOPED_TRACE(c.text);
    std::string from_long, from_short, coverage_long, coverage_short;
    SharedShapingKey(from_long, regular_name, c.size, c.text);
    SharedShapingKey(from_short, regular_short, c.size, c.text);
    EXPECT_EQ(from_long, from_short);
    EXPECT_EQ(from_short.size(), 3 + sizeof(int32_t) + c.text.size());
    SharedCoverageKey(coverage_long, regular_name, c.text);
    SharedCoverageKey(coverage_short, regular_short, c.text);
    EXPECT_EQ(coverage_long, coverage_short);
    EXPECT_EQ(coverage_short.size(), 1 + 3 + c.text.size());
    EXPECT_NE(coverage_short, from_short);
    std::string bold_key;
    SharedShapingKey(bold_key, bold_name, c.size, c.text);
    EXPECT_NE(bold_key, from_short);
  }
}

// Face names are numbered up to the limit, each keeping its number; a name
// past it has none (its keys keep the whole name), and Clear forgets texts,
// not numbers.
TEST(SharedShaping, NumbersFaceNamesUpToItsLimit) {
  SharedShaping cache;
  for (size_t i = 0; i < kSharedFaceNumbers; ++i) {
    std::optional<uint16_t> number =
        cache.FaceNumber(base::Sprintf("faces%d", static_cast<int64_t>(i)));
    ASSERT_TRUE(number) << i;
    ASSERT_EQ(*number, i);
  }
  EXPECT_FALSE(cache.FaceNumber("one more"));
  cache.Clear();
  EXPECT_EQ(cache.FaceNumber("faces0"), 0);
  EXPECT_EQ(
      cache.FaceNumber(base::Sprintf("faces%d", static_cast<int64_t>(kSharedFaceNumbers - 1))),
      kSharedFaceNumbers - 1);
  EXPECT_FALSE(cache.FaceNumber("one more"));
}

// A pass over the same texts: the first only fingerprints them, the second
// keeps what it shapes, the third shares it; every pass gets the glyphs a
// first shaping gives, and a build's glyphs outlive the cache's entries.
TEST(SharedShaping, LaterBuildsShareWhatEarlierOnesShaped) {
  SharedShaping& shared = SharedShaping::Process();
  shared.Clear();
  const std::vector<std::pair<std::string, double>> texts{
      {"Wave: fit AV", 16}, {"tea", 16}, {"tea", 24}, {"Wave: fit AV", 16}, {" ", 16}};
  auto pass = [&] {
    BuilderFixture f;
    std::vector<SceneTextReference> refs;
    for (const auto& [text, size] : texts) refs.push_back(f.Run("t", text, size));
    EXPECT_FALSE(f.builder.ShapeTextRuns(refs));
    return refs;
  };
  std::vector<SceneTextReference> first = pass();
  EXPECT_EQ(shared.CurrentUsage().texts, 0u);
  std::vector<SceneTextReference> second = pass();
  EXPECT_EQ(shared.CurrentUsage().texts, 4u);
  std::vector<SceneTextReference> third = pass();
  EXPECT_EQ(shared.CurrentUsage().texts, 4u);
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i].first);
    ExpectSameGlyphs(second[i].Shaped().glyphs, first[i].Shaped().glyphs);
    ExpectSameGlyphs(third[i].Shaped().glyphs, first[i].Shaped().glyphs);
    EXPECT_TRUE(third[i].Shaped().glyphs.SharesWith(second[i].Shaped().glyphs));
    EXPECT_FALSE(second[i].Shaped().glyphs.SharesWith(first[i].Shaped().glyphs));
  }
  shared.Clear();
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i].first);
    ExpectSameGlyphs(third[i].Shaped().glyphs, first[i].Shaped().glyphs);
  }

  // What a build finds under a text's key is what it draws.
  BuilderFixture f;
  SceneTextReference probe = f.Run("p", "tea");
  std::string key;
  SharedShapingKey(key, f.builder.SharedShapingFaces({probe.Run().font.asset}, {0}), 16 * 64,
                   "tea");
  shared.Clear();
  SharedShapedText planted;
  planted.key = key;
  planted.glyphs = {velaodara::Glyph{.id = 4242, .advance = 7}};
  planted.coverage_checks = 1;
  planted.runs = 1;
  planted.runes = 3;
  shared.Store(planted);
  std::vector<SceneTextReference> refs{std::move(probe)};
  ASSERT_FALSE(f.builder.ShapeTextRuns(refs));
  ASSERT_EQ(refs[0].Shaped().glyphs.size(), 1u);
  EXPECT_EQ(refs[0].Shaped().glyphs[0].id, 4242u);
  EXPECT_TRUE(refs[0].Shaped().glyphs.SharesWith(planted.glyphs));
  // A run that writes its glyphs writes a copy: the entry stays as stored.
  velaodara::GlyphList written = refs[0].Shaped().glyphs;
  written.Mutable()[0].id = 7;
  EXPECT_EQ(planted.glyphs[0].id, 4242u);
  EXPECT_EQ(refs[0].Shaped().glyphs[0].id, 4242u);
  shared.Clear();
}

// Texts copied from earlier builds are charged as if shaped (or scanned
// for coverage) again: every limit gives the same answer with and without
// them, in the shaping pass alone and after the fallback pass.
TEST(SharedShaping, KeptTextsAreChargedAsIfShaped) {
  enum class Passes { kShaping, kBoth };
  struct Case {
    const char* name;
    Passes passes;
    FontFallbackOptions limits;
  };
  auto limits = [](auto set) {
    FontFallbackOptions o{.max_retained_fonts = 8, .max_retained_font_bytes = 64 << 20};
    set(o);
    return o;
  };
  // "chess club" is 10 runes and 10 glyphs of 8 distinct runes, "tea" 3 of
  // each; both one run. The fallback pass checks every rune, shaping every
  // distinct one. Their accented twins count the same; printable ASCII
  // needs no kept coverage (its face draws all of it), accented texts do.
  const std::vector<Case> cases{
      {"glyphs exact", Passes::kShaping, limits([](auto& o) { o.max_shaped_glyphs = 13; })},
      {"glyphs one less", Passes::kShaping, limits([](auto& o) { o.max_shaped_glyphs = 12; })},
      {"runes exact", Passes::kShaping, limits([](auto& o) { o.max_text_runes_per_run = 10; })},
      {"runes one less", Passes::kShaping, limits([](auto& o) { o.max_text_runes_per_run = 9; })},
      {"runs exact", Passes::kShaping, limits([](auto& o) { o.max_text_shaping_runs = 2; })},
      {"runs one less", Passes::kShaping, limits([](auto& o) { o.max_text_shaping_runs = 1; })},
      {"checks exact", Passes::kShaping, limits([](auto& o) { o.max_text_coverage_checks = 11; })},
      {"checks one less", Passes::kShaping,
       limits([](auto& o) { o.max_text_coverage_checks = 10; })},
      {"both: checks exact", Passes::kBoth,
       limits([](auto& o) { o.max_text_coverage_checks = 24; })},
      {"both: checks one less", Passes::kBoth,
       limits([](auto& o) { o.max_text_coverage_checks = 23; })},
      {"both: checks short in the scan", Passes::kBoth,
       limits([](auto& o) { o.max_text_coverage_checks = 12; })},
      {"both: total runes exact", Passes::kBoth, limits([](auto& o) { o.max_text_runes = 13; })},
      {"both: total runes one less", Passes::kBoth, limits([](auto& o) { o.max_text_runes = 12; })},
      {"both: runes exact", Passes::kBoth, limits([](auto& o) { o.max_text_runes_per_run = 10; })},
      {"both: runes one less", Passes::kBoth,
       limits([](auto& o) { o.max_text_runes_per_run = 9; })},
  };
  struct Texts {
    const char *first, *second;
    bool ascii;
  };
  for (const Texts& texts :
       {Texts{"chess club", "tea", true}, Texts{"ch\xc3\xa9ss club", "t\xc3\xa9\x61", false}}) {
    SCOPED_TRACE(texts.first);
    auto shape = [&](Passes passes, const FontFallbackOptions& o) {
      BuilderFixture f({}, Options{.font_fallback = o});
      std::vector<SceneTextReference> refs{f.Run("a", texts.first), f.Run("b", texts.second)};
      if (passes == Passes::kBoth) {
        if (base::Error err = f.builder.ResolveFontFallbacks(refs)) return err.Message();
      }
      return f.builder.ShapeTextRuns(refs).Message();
    };
    SharedShaping& shared = SharedShaping::Process();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      shared.Clear();
      const std::string cold = shape(c.passes, c.limits);
      // Kept by the second of two unlimited builds: two shaped texts, and
      // with the fallback pass two covered ones unless they are ASCII.
      (void)shape(c.passes, limits([](auto&) {}));
      (void)shape(c.passes, limits([](auto&) {}));
      const bool covered_kept = c.passes == Passes::kBoth && !texts.ascii;
      ASSERT_EQ(shared.CurrentUsage().texts, covered_kept ? 4u : 2u);
      EXPECT_EQ(shape(c.passes, c.limits), cold);
      EXPECT_EQ(cold == "<nil>", std::string_view(c.name).ends_with("exact")) << cold;
    }
    shared.Clear();
  }
}

// Builds on many threads at once share the kept texts and all draw what a
// build alone draws.
TEST(SharedShaping, ConcurrentBuildsShareKeptTexts) {
  std::vector<v2irizoz::Shape> shapes;
  for (int i = 0; i < 12; ++i) {
    v2irizoz::Shape s = Rectangle(base::Sprintf("s%d", i), (i % 4) * 200, (i / 4) * 100, 150, 60);
    s.label = base::Sprintf("### node %d\n\nsome *emphasis* and `code`", i % 5);
    s.language = "markdown";
    s.font_size = 16;
    s.label_width = 140;
    s.label_height = 56;
    s.label_position = "INSIDE_MIDDLE_CENTER";
    shapes.push_back(std::move(s));
  }
  const v2irizoz::Diagram board = Board(shapes);
  auto glyphs = [](const velaodara::Document& doc) {
    std::vector<const velaodara::TextRun*> runs;
    std::vector<const velaodara::Node*> stack{doc.root.get()};
    while (!stack.empty()) {
      const velaodara::Node* node = stack.back();
      stack.pop_back();
      if (const auto* run = velaodara::TextRunIf(node->primitive)) runs.push_back(run);
      for (const NodePtr& child : node->children) stack.push_back(child.get());
    }
    return runs;
  };
  SharedShaping::Process().Clear();
  base::Result<velaodara::Document> alone = Build(nullptr, &board, Options{});
  ASSERT_TRUE(alone.ok()) << alone.error().Message();
  const std::vector<const velaodara::TextRun*> want = glyphs(*alone);
  ASSERT_FALSE(want.empty());

  // Each build's document is dropped as soon as it is checked, while other
  // builds take counts of the same kept lists and one more thread empties
  // the cache, so lists are dropped on one thread while another shares or
  // evicts them.
  constexpr int kThreads = 8, kBuilds = 4;
  // Builders still running; the clearing thread stops at zero (relaxed: it
  // only ends that loop, and the joins order the rest).
  std::atomic<int> building{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int b = 0; b < kBuilds; ++b) {
        SCOPED_TRACE(base::Sprintf("thread %d build %d", t, b));
        // Dropped at the end of this pass of the loop.
        const base::Result<velaodara::Document> doc = Build(nullptr, &board, Options{});
        if (!doc.ok()) {
          ADD_FAILURE() << doc.error().Message();
          break;
        }
        const std::vector<const velaodara::TextRun*> got = glyphs(*doc);
        EXPECT_EQ(got.size(), want.size());
        for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
          EXPECT_EQ(got[i]->text, want[i]->text);
          ExpectSameGlyphs(got[i]->glyphs, want[i]->glyphs);
        }
      }
      building.fetch_sub(1, std::memory_order_relaxed);
    });
  }
  std::thread clearing([&] {
    while (building.load(std::memory_order_relaxed) > 0) {
      SharedShaping::Process().Clear();
      std::this_thread::yield();
    }
  });
  for (std::thread& thread : threads) thread.join();
  clearing.join();
  // Builds after the others keep their texts again (a text is kept when
  // shaped a second time).
  ASSERT_TRUE(Build(nullptr, &board, Options{}).ok());
  ASSERT_TRUE(Build(nullptr, &board, Options{}).ok());
  EXPECT_GT(SharedShaping::Process().CurrentUsage().texts, 0u);
  SharedShaping::Process().Clear();
}

}  // namespace shared_shaping_test
}  // namespace vela::velaodarabuild
