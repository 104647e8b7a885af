// Text ruler and Markdown layout beside their peers, in one run:
//   BM_RulerMeasure        warm Measure of 10,000 labels
//   BM_HbShapeSameStrings  hb_shape of the same strings (>= 3x slower wanted)
//   BM_AtlasNewSize        the glyph table of a size not measured before
//   BM_FreeTypeLoadSameGlyphs  FreeType loading the same glyphs at a new size
//   BM_LayoutMarkdown      LayoutMarkdown of a typical label
//   BM_CmarkParseRender    cmark-gfm parse and render of the same label
#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "vela/lib/textmeasure/markdown.h"
#include "vela/lib/textmeasure/ruler.h"
#include "vela/lib/textmeasure/tests/test_fonts.h"

namespace {

using vela::textmeasure::Ruler;
using vela::v2udura::MakeFont;

// Also the item count of one iteration in BM_RulerMeasure and BM_HbShapeSameStrings, so both rates
// read as labels per second.
constexpr int kLabels = 10000;

// Built on the first call and kept for the life of the program. The generator starts from a fixed
// seed and is reduced with a plain remainder, so every run and both shaping benchmarks get the
// same strings in the same order.
const std::vector<std::string>& Labels() {
  static const std::vector<std::string> labels = [] {
    static const char* words[] = {"server", "database",  "queue",    "Client", "API",    "cache",
                                  "worker", "load",      "balancer", "S3",     "bucket", "users",
                                  "auth",   "(primary)", "v2.1",     "Kafka",  "topic",  "events"};
    std::mt19937 random(7);
    std::vector<std::string> out;
    for (int i = 0; i < kLabels; ++i) {
      std::string label;
      // One to four words: a remainder of 2 gives three words joined by two spaces.
      int count = 1 + static_cast<int>(random() % 4);
      for (int w = 0; w < count; ++w) {
        if (w) label += ' ';
        // The array holds 18 words, so the index is 0 to 17 and follows the list when words are
        // added.
        label += words[random() % (sizeof words / sizeof *words)];
      }
      out.push_back(label);
    }
    return out;
  }();
  return labels;
}

// The fonts are registered before the ruler is made. A failure ends the program, since no
// benchmark here can give a figure without a ruler.
std::unique_ptr<Ruler> NewRuler() {
  vela::textmeasure::testing::EnsureBuiltinFonts();
  auto ruler = Ruler::New();
  if (!ruler.ok()) std::abort();
  return std::move(*ruler);
}

void BM_RulerMeasure(benchmark::State& state) {
  auto ruler = NewRuler();
  auto font = MakeFont("SourceSansPro", 16, "regular");
  // An untimed pass over every label, so the timed loop meets only strings this ruler has measured
  // before.
  for (const auto& label : Labels()) ruler->Measure(font, label);
  for (auto _ : state) {
    int64_t total = 0;
    for (const auto& label : Labels()) total += ruler->Measure(font, label).first;
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kLabels);
}
BENCHMARK(BM_RulerMeasure)->Unit(benchmark::kMillisecond);

// Returns a copy that the caller owns. The key carries size 0; each caller sets the real size on
// its own font object.
std::vector<uint8_t> RegularBytes() {
  vela::textmeasure::testing::EnsureBuiltinFonts();
  auto [bytes, found] = vela::v2udura::FontBytes().Lookup(MakeFont("SourceSansPro", 0, "regular"));
  if (!found) std::abort();
  return *bytes;
}

void BM_HbShapeSameStrings(benchmark::State& state) {
  std::vector<uint8_t> bytes = RegularBytes();
  // In read-only mode HarfBuzz points into the vector and makes no copy, so the bytes must stay
  // unchanged and outlive the blob.
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()),
                                   static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_READONLY,
                                   nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  // A scale of 16 * 64 = 1024 per em gives advances in 64ths of a pixel at size 16, the size
  // BM_RulerMeasure uses.
  hb_font_set_scale(font, 16 * 64, 16 * 64);
  hb_buffer_t* buffer = hb_buffer_create();
  for (auto _ : state) {
    int64_t total = 0;
    for (const auto& label : Labels()) {
      // One buffer serves all labels, which spares an allocation for each. The reset clears the
      // text and the guessed properties of the previous label.
      hb_buffer_reset(buffer);
      hb_buffer_add_utf8(buffer, label.data(), static_cast<int>(label.size()), 0, -1);
      // hb_shape needs a direction set; this derives it, with the script, from the text just
      // added.
      hb_buffer_guess_segment_properties(buffer);
      hb_shape(font, buffer, nullptr, 0);
      unsigned count = 0;
      hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
      for (unsigned i = 0; i < count; ++i) total += positions[i].x_advance;
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kLabels);
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
}
BENCHMARK(BM_HbShapeSameStrings)->Unit(benchmark::kMillisecond);

// Sizes above anything a label uses, so every iteration builds a new table.
int64_t next_size = 2000;

// The counter lives outside the function because the library may call it several times while it
// settles the iteration count. Each call goes on from the last size used: after 2000 to 2009 the
// next starts at 2010.
void BM_AtlasNewSize(benchmark::State& state) {
  auto ruler = NewRuler();
  for (auto _ : state) {
    auto font = MakeFont("SourceSansPro", next_size++, "regular");
    ruler->AddFontSize(font);
    benchmark::DoNotOptimize(ruler->SpaceWidth(font));
  }
}
BENCHMARK(BM_AtlasNewSize)->Unit(benchmark::kMicrosecond);

void BM_FreeTypeLoadSameGlyphs(benchmark::State& state) {
  std::vector<uint8_t> bytes = RegularBytes();
  FT_Library library;
  FT_Init_FreeType(&library);
  // Starts over on every call, unlike next_size: each iteration opens a new face, so a repeated
  // size finds nothing kept from before.
  int64_t size = 2000;
  for (auto _ : state) {
    // A new face and size, then the glyphs of one table: what a table costs
    // when FreeType alone measures them.
    FT_Face face;
    FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face);
    // Sizes are in 64ths of a point, and at 72 dpi a point is a pixel: 2000 becomes 128000, an em
    // of 2000 pixels.
    FT_Set_Char_Size(face, 0, (size++) * 64, 72, 72);
    int64_t total = 0;
    // Loads the scaled, unhinted outline and its metrics without rendering a bitmap. A glyph that
    // fails to load adds nothing to the total.
    auto load = [&](FT_ULong rune) {
      if (FT_Load_Glyph(face, FT_Get_Char_Index(face, rune),
                        FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0) {
        total += face->glyph->metrics.width + face->glyph->advance.x;
      }
    };
    load(0xFFFD);
    for (char32_t rune : vela::textmeasure::AtlasRunes()) load(rune);
    benchmark::DoNotOptimize(total);
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
}
BENCHMARK(BM_FreeTypeLoadSameGlyphs)->Unit(benchmark::kMicrosecond);

const char* kMarkdownLabel =
    "## Service **gateway**\n\nRoutes *requests* to `backend` pools; see "
    "[the runbook](https://example.com/runbook).\n\n- retries: 3\n- timeout: `30s`\n";

void BM_LayoutMarkdown(benchmark::State& state) {
  auto ruler = NewRuler();
  for (auto _ : state) {
    auto layout =
        vela::textmeasure::LayoutMarkdown(kMarkdownLabel, *ruler, std::nullopt, std::nullopt, 16);
    if (!layout.ok()) std::abort();
    benchmark::DoNotOptimize(layout);
  }
}
BENCHMARK(BM_LayoutMarkdown)->Unit(benchmark::kMicrosecond);

void BM_CmarkParseRender(benchmark::State& state) {
  // Must come before the lookups by name below, which find only registered extensions.
  cmark_gfm_core_extensions_ensure_registered();
  for (auto _ : state) {
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_UNSAFE);
    cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension("table"));
    cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension("strikethrough"));
    cmark_parser_feed(parser, kMarkdownLabel, std::strlen(kMarkdownLabel));
    cmark_node* document = cmark_parser_finish(parser);
    // The extension list belongs to the parser, so the parser is freed only after rendering. The
    // HTML is a malloc'd string that the caller frees.
    char* html =
        cmark_render_html(document, CMARK_OPT_UNSAFE, cmark_parser_get_syntax_extensions(parser));
    benchmark::DoNotOptimize(html);
    std::free(html);
    cmark_node_free(document);
    cmark_parser_free(parser);
  }
}
BENCHMARK(BM_CmarkParseRender)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
