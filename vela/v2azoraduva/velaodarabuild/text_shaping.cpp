// The text passes of a build: every text run of the scene is collected,
// its faces are loaded and asked for coverage, and it is shaped into
// positioned glyphs under the build's text work limits.
#include <algorithm>
#include <boost/unordered/unordered_flat_map.hpp>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_set>
#include <utility>

#include "base/text/utf8.h"
#include "vela/v2azoraduva/internal/fontface/colr.h"
#include "vela/v2azoraduva/internal/fontface/registry.h"
#include "vela/v2azoraduva/internal/fontface/shaping.h"
#include "vela/v2azoraduva/v2udura/font.h"
#include "vela/v2azoraduva/velaodarabuild/builder_internal.h"
#include "vela/v2azoraduva/velaodarabuild/shared_shaping_internal.h"

namespace vela::velaodarabuild {
namespace text_shaping_detail {

int ClampToInt(int64_t v) {
  return static_cast<int>(std::min<int64_t>(v, std::numeric_limits<int>::max()));
}

}  // namespace text_shaping_detail

std::vector<velaodara::AssetID> UniqueFaces(const velaodara::TextRun& run,
                                            std::vector<uint16_t>* places) {
  std::vector<velaodara::AssetID> faces;
  std::unordered_set<velaodara::AssetID> seen;
  if (places != nullptr) places->clear();
  size_t place = 0;
  auto add = [&](const velaodara::AssetID& id) {
    const size_t at = place++;
    if (faces.size() < kShapingMemoFaces) {
      if (std::find(faces.begin(), faces.end(), id) != faces.end()) return;
    } else if (!seen.insert(id).second) {
      return;
    }
    faces.push_back(id);
    if (faces.size() == kShapingMemoFaces) seen.insert(faces.begin(), faces.end());
    if (places != nullptr) places->push_back(static_cast<uint16_t>(at));
  };
  add(run.font.asset);
  for (const velaodara::AssetID& id : run.fallbacks) add(id);
  return faces;
}

namespace text_shaping_detail {

// Texts shaped before in this pass, by text, size and faces (TextPassKey):
// labels repeat their words and numbers, and each is shaped once. Every run
// of the text shares the one list of glyphs.
struct ShapingMemoEntry {
  velaodara::GlyphList glyphs;
  int64_t coverage_checks = 0;
  int64_t runs = 0;
};

}  // namespace text_shaping_detail

using namespace text_shaping_detail;

void PrefetchTextReferences(const std::vector<SceneTextReference>& references, size_t at) {
  // Two runs ahead the run itself, then (once it is in) the next one's text.
  auto run_at = [&references](size_t i) -> const velaodara::TextRun* {
    if (i >= references.size()) return nullptr;
    const SceneTextReference& reference = references[i];
    if (reference.run != nullptr) return reference.run;
    return reference.node ? velaodara::TextRunIf(reference.node->primitive) : nullptr;
  };
  if (const velaodara::TextRun* run = run_at(at + 2)) {
    const char* bytes = reinterpret_cast<const char*>(run);
    for (size_t offset = 0; offset < sizeof(velaodara::TextRun); offset += 64) {
      __builtin_prefetch(bytes + offset);
    }
  }
  if (const velaodara::TextRun* run = run_at(at + 1)) __builtin_prefetch(run->text.data());
}

velaodara::TextRun& SceneTextReference::Written() {
  // A run with text is its holder's own (a holder without one reads as
  // the empty run), the one the holder hands out to write: it is written
  // where the reference reads it, without reading the node again, which
  // the passes otherwise never do.
  if (run != nullptr && !run->text.empty()) return const_cast<velaodara::TextRun&>(*run);
  velaodara::TextRun& written = velaodara::MutableTextRunOf(node->primitive);
  run = &written;
  return written;
}

void SceneTextReference::SetFallbacks(std::vector<velaodara::AssetID> fallbacks) {
  Written().fallbacks = std::move(fallbacks);
}

void SceneTextReference::SetGlyphs(velaodara::GlyphList glyphs) {
  Written().glyphs = std::move(glyphs);
}

base::Result<TextWorkLimits> NormalizedFontFallbackWorkLimits(const FontFallbackOptions* o) {
  TextWorkLimits limits;
  if (o == nullptr) return limits;
  for (int64_t v : {o->max_text_runes_per_run, o->max_text_runes, o->max_text_coverage_checks,
                    o->max_font_faces_per_text, o->max_text_shaping_runs, o->max_shaped_glyphs}) {
    if (v < 0) return base::Error::New("scene: font fallback work limits must not be negative");
  }
  auto take = [](int64_t configured, int64_t& limit) {
    if (configured != 0) limit = configured;
  };
  take(o->max_text_runes_per_run, limits.runes_per_run);
  take(o->max_text_runes, limits.runes);
  take(o->max_text_coverage_checks, limits.coverage_checks);
  take(o->max_font_faces_per_text, limits.faces_per_text);
  take(o->max_text_shaping_runs, limits.shaping_runs);
  take(o->max_shaped_glyphs, limits.shaped_glyphs);
  if (o->max_font_faces_per_text == 0 && o->max_retained_fonts > 0) {
    limits.faces_per_text = std::min<int64_t>(64, o->max_retained_fonts);
  }
  return limits;
}

base::Result<std::vector<SceneTextReference>> Builder::SceneTextReferences(const NodePtr& root) {
  std::vector<SceneTextReference> references;
  if (base::Error err = WalkTextReferences(root, references, nullptr)) return err;
  return references;
}

base::Error Builder::WalkTextReferences(const NodePtr& root,
                                        std::vector<SceneTextReference>& references,
                                        const TextStep* found) {
  // Roots: the document, then vector assets in ascending id order (the map
  // is ordered); the last root is walked first. The stack holds the owning
  // pointers themselves, which stay in place while the tree is only read.
  // A node is reached twice only through a shared owner: a second pointer
  // to it, or a root (of the document, an asset, a mask or a paint) reached
  // from several places. Only those are remembered; `check` marks roots.
  // A node without children or text adds nothing the second time (the
  // roots it names are checked themselves), so its owner's count, on a
  // line the walk would read for nothing else, is not asked.
  struct Entry {
    const NodePtr* owner;
    bool check;
  };
  std::vector<Entry> stack;
  stack.push_back({&root, true});
  for (const auto& [id, asset] : assets_) {
    // The built-in textures are paths alone: a thousand nodes without text.
    if (id.starts_with(kBuiltinFillPatternPrefix)) continue;
    if (const auto* vector = std::get_if<velaodara::VectorAsset>(&asset)) {
      stack.push_back({&vector->root, true});
    }
  }

  references.clear();
  std::unordered_set<const velaodara::Node*> visited;
  size_t steps = 0;
  while (!stack.empty()) {
    if (++steps % 256 == 0) {
      if (base::Error err = Cancelled()) return err;
    }
    const auto [owner_pointer, check] = stack.back();
    stack.pop_back();
    const NodePtr& owner = *owner_pointer;
    const velaodara::Node* node = owner.get();
    if (node == nullptr) continue;
    const bool adds = !node->children.empty() ||
                      std::holds_alternative<velaodara::TextRunHolder>(node->primitive);
    if ((check || (adds && owner.use_count() > 1)) && !visited.insert(node).second) continue;
    for (const NodePtr& child : node->children) stack.push_back({&child, false});
    if (node->Mask()) stack.push_back({&node->Mask()->root, true});
    auto note_paint_roots = [&](const Paint* fill, const StrokePtr* stroke) {
      for (const Paint* p : {fill, stroke && *stroke ? &(*stroke)->paint : nullptr}) {
        if (p == nullptr) continue;
        if (const auto* pattern = velaodara::PaintIf<velaodara::PatternPaint>(*p)) {
          stack.push_back({&pattern->root, true});
        }
      }
    };
    bool text = false;
    std::visit(
        [&](const auto& primitive) {
          using T = std::decay_t<decltype(primitive)>;
          if constexpr (std::is_same_v<T, velaodara::TextRunHolder>) {
            // The node without a count: the tree outlives the passes, and
            // a count taken and dropped here would be a locked instruction
            // each way on a line the passes never read again.
            const velaodara::TextRun* run = &*primitive;
            if (found != nullptr) {
              // The work on the text reads its other lines next: they are
              // asked for with the paints' line read here, not after it.
              const char* bytes = reinterpret_cast<const char*>(run);
              for (size_t offset = 0; offset < sizeof(velaodara::TextRun); offset += 64) {
                __builtin_prefetch(bytes + offset);
              }
            }
            references.push_back({NodePtr(NodePtr(), owner.get()), std::nullopt, run});
            note_paint_roots(&run->fill, &run->stroke);
            text = true;
          } else if constexpr (std::is_same_v<T, velaodara::Path> ||
                               std::is_same_v<T, velaodara::Ellipse> ||
                               std::is_same_v<T, velaodara::Rect>) {
            note_paint_roots(&primitive.fill, &primitive.stroke);
          }
        },
        node->primitive);
    if (text && found != nullptr) {
      if (base::Error err = (*found)(references.size() - 1)) return err;
    }
  }
  return Cancelled();
}

base::Result<const fontface::ParsedFace*> Builder::FontFace(const velaodara::AssetID& id) {
  if (auto it = faces_.find(id); it != faces_.end()) return it->second.get();
  auto asset = assets_.find(id);
  const velaodara::FontAsset* font =
      asset == assets_.end() ? nullptr : std::get_if<velaodara::FontAsset>(&asset->second);
  if (font == nullptr) return base::Errorf("font asset %s is missing or invalid", base::Quote(id));
  auto fail = [&](const base::Error& err) {
    return base::Errorf("parse face %d from font asset %s: %w", font->face_index, base::Quote(id),
                        err);
  };
  fontface::BundledLookup bundled = fontface::RegisteredBundledFace(font->data, font->face_index);
  if (bundled.error) return fail(bundled.error);
  base::Result<fontface::ParsedFace> face =
      bundled.source ? bundled.source->CloneReadOnly()
                     : fontface::ParseFace(std::span<const uint8_t>(font->data), font->face_index);
  if (!face.ok()) return fail(face.error());
  auto stored = std::make_unique<fontface::ParsedFace>(std::move(*face));
  const fontface::ParsedFace* pointer = stored.get();
  faces_[id] = std::move(stored);
  if (bundled.source) builtin_faces_.insert(pointer);
  return pointer;
}

base::Result<SceneFontCoverage*> Builder::FontCoverage(const velaodara::AssetID& id,
                                                       CoverageCache& cache) {
  if (auto it = cache.find(id); it != cache.end()) return it->second.get();
  const fontface::ParsedFace* face = TRY(FontFace(id));
  auto entry = std::make_unique<SceneFontCoverage>();
  entry->font = face;
  if (const auto* font = std::get_if<velaodara::FontAsset>(&assets_.at(id))) {
    fontface::BundledLookup bundled = fontface::RegisteredBundledFace(font->data, font->face_index);
    if (bundled.error) return bundled.error;
    if (!bundled.source && !bundled.matched) {
      bundled = fontface::RegisteredBundledNotoColorEmoji(font->data, font->face_index);
      if (bundled.error) return bundled.error;
    }
    entry->source = bundled.source;
  }
  SceneFontCoverage* pointer = entry.get();
  cache[id] = std::move(entry);
  return pointer;
}

base::Result<bool> SceneFontCoverage::Supports(const base::Context& ctx, char32_t rune) {
  if (base::Error err = ctx.Err()) return err;
  if (rune < ascii.size() && ascii[rune] != 0) return ascii[rune] == 2;
  if (auto it = runes.find(rune); it != runes.end()) return it->second == 2;
  bool drawable =
      source ? TRY(source->SupportsRenderableRune(rune)) : TRY(font->SupportsRenderableRune(rune));
  if (rune < ascii.size()) {
    ascii[rune] = drawable ? 2 : 1;
  } else if (runes.size() < kMaxCoverageAnswers) {
    runes[rune] = drawable ? 2 : 1;
  }
  return drawable;
}

base::Result<bool> SceneFontCoverage::DrawsPrintableAscii(const base::Context& ctx) {
  if (printable_ascii) return *printable_ascii;
  bool all = true;
  for (char32_t rune = 0x20; rune < 0x7F && all; ++rune) all = TRY(Supports(ctx, rune));
  printable_ascii = all;
  return all;
}

base::Result<std::pair<int64_t, int64_t>> Builder::RetainedFontUsage() const {
  int64_t count = 0, bytes = 0;
  for (const auto& [id, asset] : assets_) {
    const auto* font = std::get_if<velaodara::FontAsset>(&asset);
    if (font == nullptr) continue;
    ++count;
    if (__builtin_add_overflow(bytes, static_cast<int64_t>(font->data.size()), &bytes)) {
      return base::Error::New("scene: retained font bytes exceed the int64 domain");
    }
  }
  return std::pair{count, bytes};
}

namespace text_shaping_detail {
base::Result<bool> SupportsMissingGlyphPlaceholder(const fontface::ParsedFace& face) {
  for (char32_t rune : kPlaceholderRunes) {
    if (TRY(face.SupportsRenderableRune(rune))) return true;
  }
  return false;
}
}  // namespace text_shaping_detail

base::Result<std::pair<velaodara::AssetID, int64_t>> Builder::EnsureMissingGlyphFont(
    int64_t count, int64_t bytes) {
  const velaodara::AssetID id = velaodara::AssetID::Interned(kPlaceholderFontID);
  if (assets_.contains(id)) {
    const fontface::ParsedFace* face = TRY(FontFace(id));
    if (TRY(SupportsMissingGlyphPlaceholder(*face))) return std::pair{id, int64_t{0}};
    return base::Error::New("bundled missing-glyph font has no drawable placeholder");
  }
  auto [data, found] = v2udura::FontBytes().Lookup(
      v2udura::MakeFont(v2udura::kSourceSansPro, 0, v2udura::kFontStyleRegular));
  if (!found || !data || data->empty()) {
    return base::Error::New("bundled missing-glyph font is not loaded");
  }
  const int64_t size = static_cast<int64_t>(data->size());
  if (const auto& o = options_.font_fallback) {
    if (count >= o->max_retained_fonts) {
      return base::Errorf(
          "retained font asset count exceeds limit %d while adding missing-glyph font",
          o->max_retained_fonts);
    }
    if (size > o->max_retained_font_bytes - bytes) {
      return base::Errorf("retained font bytes exceed limit %d while adding missing-glyph font",
                          o->max_retained_font_bytes);
    }
  }
  velaodara::FontAsset asset;
  asset.mime_type = "font/ttf";
  asset.data = data;
  assets_[id] = std::move(asset);
  auto remove = [&] {
    assets_.erase(id);
    if (auto it = faces_.find(id); it != faces_.end()) {
      builtin_faces_.erase(it->second.get());
      faces_.erase(it);
    }
  };
  base::Result<const fontface::ParsedFace*> face = FontFace(id);
  if (!face.ok()) {
    remove();
    return face.error();
  }
  base::Result<bool> ok = SupportsMissingGlyphPlaceholder(**face);
  if (ok.ok() && *ok) return std::pair{id, size};
  remove();
  if (!ok.ok()) return ok.error();
  return base::Error::New("bundled missing-glyph font has no drawable placeholder");
}

std::string Builder::SharedShapingFaces(const std::vector<velaodara::AssetID>& ids,
                                        const std::vector<uint16_t>& places) {
  // The count first, then 36 bytes a face: the text that follows the
  // faces in a key can never pass for one more face.
  std::string key(1, static_cast<char>(ids.size()));
  for (size_t i = 0; i < ids.size(); ++i) {
    base::Result<const fontface::ParsedFace*> face = FontFace(ids[i]);
    // A face that fails to load fails the shaping that follows, which
    // reports it.
    if (!face.ok() || !builtin_faces_.contains(*face) || !(*face)->HasParsedSource()) return {};
    const fontface::Digest& digest = (*face)->SourceDigest();
    key.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    const uint16_t index = static_cast<uint16_t>((*face)->outline->Index());
    key.append(reinterpret_cast<const char*>(&index), sizeof index);
    key.append(reinterpret_cast<const char*>(&places[i]), sizeof places[i]);
  }
  return key;
}

base::Error Builder::ShapeTextRuns(std::vector<SceneTextReference>& references) {
  base::Result<TextWorkLimits> limits_or =
      NormalizedFontFallbackWorkLimits(options_.font_fallback ? &*options_.font_fallback : nullptr);
  if (!limits_or.ok()) return limits_or.error();
  const TextWorkLimits limits = *limits_or;
  fontface::ShapingWorkspace workspace;
  const bool use_memo = references.size() >= 2;
  // Open addressing: one probe of a contiguous table per text, where a node
  // per entry cost a cache miss on every look-up.
  boost::unordered_flat_map<TextPassKey, ShapingMemoEntry, TextPassKeyHash> memo;
  if (use_memo) memo.reserve(std::min(references.size(), kShapingMemoEntries));
  // A memo's face list is the faces and their places: the glyphs it keeps
  // name their faces by place. Each list also has its name in the shared
  // cache (empty: not all built-in).
  struct MemoFaces {
    std::vector<velaodara::AssetID> ids;
    std::vector<uint16_t> places;
    std::string shared;
  };
  std::vector<MemoFaces> memo_faces;
  SharedShaping& shared = SharedShaping::Process();
  std::string shared_key;
  // The faces of the run before, kept while the next run names the same
  // ones: most texts of a board share one font.
  std::vector<velaodara::AssetID> ids, loaded_ids;
  std::vector<uint16_t> places;  // of ids, as glyphs name them
  std::vector<fontface::ShapeFace> faces;

  // The budgets left, as the texts charged so far leave them.
  int64_t coverage = 0, runs = 0, glyph_budget = 0;
  auto check_budgets = [&]() -> base::Error {
    coverage = limits.coverage_checks - coverage_checks_;
    if (coverage < 1) [[unlikely]] {
      return base::Errorf("scene: font coverage checks exceed limit %d", limits.coverage_checks);
    }
    runs = limits.shaping_runs - shaping_runs_;
    if (runs < 1) [[unlikely]] {
      return base::Errorf("scene: text shaping run count exceeds limit %d", limits.shaping_runs);
    }
    glyph_budget = limits.shaped_glyphs - shaped_glyphs_;
    if (glyph_budget < 1) [[unlikely]] {
      return base::Errorf("scene: shaped glyph count exceeds limit %d", limits.shaped_glyphs);
    }
    return {};
  };
  auto shaping_limits = [&] {
    return fontface::ShapingLimits{ClampToInt(limits.runes_per_run),
                                   ClampToInt(limits.faces_per_text), ClampToInt(coverage),
                                   ClampToInt(runs), ClampToInt(glyph_budget)};
  };

  // Writes a text's shaped glyphs into its run and charges them.
  auto finish = [&](SceneTextReference& reference, const fontface::ShapedText& shaped,
                    const std::vector<uint16_t>& places, ShapingMemoEntry* fill, bool store_shared,
                    const std::string& key) -> base::Error {
    std::vector<velaodara::Glyph> glyphs;
    glyphs.reserve(shaped.glyphs.size());
    for (const fontface::ShapedGlyph& g : shaped.glyphs) {
      if (g.face < 0 || g.face >= static_cast<int>(faces.size())) [[unlikely]] {
        return base::Errorf("scene: text node %s shaper returned invalid face %d",
                            reference.QuotedID(), g.face);
      }
      // Field by field into the list: a whole record built aside and
      // copied in is read back before its stores have landed.
      velaodara::Glyph& glyph = glyphs.emplace_back();
      if (g.has_ink) {
        // NewBounds of the corners, in line: 26.6 integers are never NaN.
        const double x0 = g.ink.min_x / 64.0, y0 = g.ink.min_y / 64.0;
        const double x1 = g.ink.max_x / 64.0, y1 = g.ink.max_y / 64.0;
        glyph.ink = {
            {std::min(x0, x1), std::min(y0, y1)}, {std::max(x0, x1), std::max(y0, y1)}, true};
      }
      glyph.empty = g.empty;
      glyph.face = places[static_cast<size_t>(g.face)];
      glyph.id = g.id;
      glyph.position = {g.position_x, g.position_y};
      glyph.advance = g.advance;
    }
    if (glyphs.empty()) [[unlikely]] {
      return base::Errorf("scene: text node %s shaped non-empty text to no glyphs",
                          reference.QuotedID());
    }
    coverage_checks_ += shaped.coverage_checks;
    shaping_runs_ += shaped.runs;
    shaped_glyphs_ += static_cast<int64_t>(glyphs.size());
    velaodara::GlyphList stored(std::move(glyphs));
    if (fill != nullptr) *fill = {stored, shaped.coverage_checks, shaped.runs};
    if (store_shared) {
      SharedShapedText text;
      text.key = key;
      text.glyphs = stored;
      text.coverage_checks = shaped.coverage_checks;
      text.runs = shaped.runs;
      text.runes = shaped.runes;
      shared.Store(std::move(text));
    }
    reference.SetGlyphs(std::move(stored));
    return {};
  };

  // Texts waiting to be shaped together (the shaper's code and tables stay
  // in cache from one to the next): one face list, places and size, each
  // new to the pass and to the shared cache. Nothing is charged while they
  // wait; whatever reads the budgets shapes and charges them first, in
  // their order, and each meets the limits its own turn gives it.
  struct Waiting {
    size_t at;
    std::optional<TextPassKey> fill;  // the memo entry it fills
    bool store_shared;
    std::string shared_key;
  };
  std::vector<Waiting> waiting, shaping_now;
  int32_t waiting_size26 = 0;
  std::vector<uint16_t> waiting_places;
  std::vector<std::string_view> waiting_texts;
  std::vector<base::Result<fontface::ShapedText>> batch;
  auto flush = [&]() -> base::Error {
    if (waiting.empty()) return {};
    shaping_now.swap(waiting);
    waiting.clear();
    waiting_texts.clear();
    for (const Waiting& w : shaping_now) waiting_texts.push_back(references[w.at].Run().text);
    // The first text's limits: no later one's are larger.
    if (base::Error err = check_budgets()) return err;
    workspace.ShapeTextsTransient(&ctx_, waiting_texts, waiting_size26, faces, shaping_limits(),
                                  batch);
    for (size_t k = 0; k < shaping_now.size(); ++k) {
      const Waiting& w = shaping_now[k];
      SceneTextReference& reference = references[w.at];
      if (base::Error err = check_budgets()) return err;
      const fontface::ShapingLimits own = shaping_limits();
      // Shaped within its own limits, a text's answer is the one it gets
      // alone; otherwise it is shaped again alone, to meet them there.
      const base::Result<fontface::ShapedText>* shaped = &batch[k];
      std::optional<base::Result<fontface::ShapedText>> alone;
      if (!shaped->ok() || (*shaped)->coverage_checks > own.max_coverage_checks ||
          (*shaped)->runs > own.max_runs ||
          (*shaped)->glyphs.size() > static_cast<size_t>(own.max_glyphs)) {
        alone.emplace(
            workspace.ShapeTextTransient(&ctx_, reference.Run().text, waiting_size26, faces, own));
        shaped = &*alone;
      }
      if (!shaped->ok()) [[unlikely]] {
        return base::Errorf("scene: text node %s: %w", reference.QuotedID(), shaped->error());
      }
      ShapingMemoEntry* fill = nullptr;
      if (w.fill) {
        if (auto it = memo.find(*w.fill); it != memo.end()) fill = &it->second;
      }
      if (base::Error err =
              finish(reference, **shaped, waiting_places, fill, w.store_shared, w.shared_key)) {
        return err;
      }
    }
    return {};
  };
  // A text's own error found before it reads the budgets comes after
  // those of the texts waiting before it.
  auto fail = [&](base::Error err) -> base::Error {
    if (base::Error first = flush()) return first;
    return err;
  };

  for (size_t at = 0; at < references.size(); ++at) {
    PrefetchTextReferences(references, at);
    SceneTextReference& reference = references[at];
    const velaodara::TextRun& run = reference.Run();
    if (!run.glyphs.empty() || run.text.empty()) continue;
    if (base::Error err = Cancelled()) [[unlikely]]
      return err;

    // Faces.
    if (static_cast<int64_t>(run.fallbacks.size()) >= limits.faces_per_text) [[unlikely]] {
      return fail(base::Errorf(
          "scene: text node %s fallback font reference count %d exceeds per-text face limit %d",
          reference.QuotedID(), static_cast<int64_t>(run.fallbacks.size()), limits.faces_per_text));
    }
    if (run.fallbacks.size() >= velaodara::kMaxGlyphFaces) [[unlikely]] {
      return fail(base::Errorf(
          "scene: text node %s fallback font reference count %d exceeds glyph face limit %d",
          reference.QuotedID(), static_cast<int64_t>(run.fallbacks.size()),
          static_cast<int64_t>(velaodara::kMaxGlyphFaces) - 1));
    }
    if (run.fallbacks.empty()) {
      ids.resize(1);
      ids[0] = run.font.asset;
      places.assign(1, 0);
    } else {
      ids = UniqueFaces(run, &places);
    }
    if (static_cast<int64_t>(ids.size()) > limits.faces_per_text) [[unlikely]] {
      return fail(base::Errorf("scene: text node %s font face count %d exceeds per-text limit %d",
                               reference.QuotedID(), static_cast<int64_t>(ids.size()),
                               limits.faces_per_text));
    }
    // The texts waiting are shaped first when this one cannot join them,
    // whenever this one reads the budgets (a copy of work before), and
    // before any error of its own found past the budgets, which their
    // charges may have spent.
    auto settle = [&]() -> base::Error {
      if (waiting.empty()) return {};
      if (base::Error err = flush()) return err;
      return check_budgets();
    };
    // Budgets. Nothing is charged while texts wait, so with texts waiting
    // this passes as it did for the first of them.
    if (base::Error err = check_budgets()) [[unlikely]]
      return err;
    const double size = run.font.size;
    if (!(std::isfinite(size) && size > 0 && size <= kMaxShapingFontSize)) [[unlikely]] {
      if (base::Error err = settle()) return err;
      return base::Errorf("scene: text node %s has an invalid font size for shaping",
                          reference.QuotedID());
    }
    const int32_t size26 = static_cast<int32_t>(std::round(64 * size));
    if (!waiting.empty() &&
        (ids != loaded_ids || places != waiting_places || size26 != waiting_size26 ||
         waiting.size() >= fontface::kMaxBatchTexts)) {
      if (base::Error err = settle()) return err;
    }
    // Work shaped before is reused only when it fits what is left.
    auto fits = [&](int64_t checks, int64_t shaping_runs, size_t glyph_count) {
      return coverage >= checks && runs >= shaping_runs &&
             glyph_budget >= static_cast<int64_t>(glyph_count);
    };

    // Share the glyphs of the same text shaped before, or wait to be shaped.
    const ShapingMemoEntry* seen = nullptr;
    // The entry this text fills once shaped.
    ShapingMemoEntry* fill = nullptr;
    std::optional<TextPassKey> fill_key;
    const std::string* shared_faces = nullptr;
    if (ids.size() <= kShapingMemoFaces && run.text.size() <= kShapingMemoTextBytes) {
      auto list = std::find_if(memo_faces.begin(), memo_faces.end(), [&](const MemoFaces& entry) {
        return entry.ids == ids && entry.places == places;
      });
      if (list == memo_faces.end() && memo_faces.size() < kShapingMemoFaceLists) {
        list = memo_faces.insert(list,
                                 {ids, places, ShortSharedFaces(SharedShapingFaces(ids, places))});
      }
      if (list != memo_faces.end()) {
        if (!list->shared.empty()) shared_faces = &list->shared;
        TextPassKey key{run.text, size26, static_cast<uint32_t>(list - memo_faces.begin())};
        if (use_memo && memo.size() < kShapingMemoEntries) {
          auto [it, made] = memo.try_emplace(key);
          if (made) {
            fill = &it->second;
            fill_key = key;
          } else {
            seen = &it->second;
          }
        } else if (auto it = memo.find(key); use_memo && it != memo.end()) {
          seen = &it->second;
        }
      }
    }
    if (seen != nullptr) {
      // The text it repeats may be waiting.
      if (base::Error err = settle()) return err;
    }
    if (seen != nullptr && fits(seen->coverage_checks, seen->runs, seen->glyphs.size())) {
      coverage_checks_ += seen->coverage_checks;
      shaping_runs_ += seen->runs;
      shaped_glyphs_ += static_cast<int64_t>(seen->glyphs.size());
      reference.SetGlyphs(seen->glyphs);
      continue;
    }

    // The same text shaped by an earlier build.
    SharedShaping::Found found;
    if (shared_faces != nullptr) {
      SharedShapingKey(shared_key, *shared_faces, size26, run.text);
      found = shared.Find(shared_key);
    }
    if (found.text) {
      if (base::Error err = settle()) return err;
    }
    if (SharedShaping::Answer* before = found.text ? &*found.text : nullptr;
        before != nullptr && before->runes <= ClampToInt(limits.runes_per_run) &&
        fits(before->coverage_checks, before->runs, before->glyphs.size())) {
      coverage_checks_ += before->coverage_checks;
      shaping_runs_ += before->runs;
      shaped_glyphs_ += static_cast<int64_t>(before->glyphs.size());
      if (fill != nullptr) *fill = {before->glyphs, before->coverage_checks, before->runs};
      // The answer's own count passes to the run.
      reference.SetGlyphs(std::move(before->glyphs));
      continue;
    }

    // The faces; a shared text had them loaded when it was shaped. Texts
    // with other faces were shaped above.
    if (faces.empty() || ids != loaded_ids) {
      faces.clear();
      loaded_ids.clear();
      faces.reserve(ids.size());
      for (const velaodara::AssetID& id : ids) {
        base::Result<const fontface::ParsedFace*> face = FontFace(id);
        if (!face.ok()) {
          faces.clear();
          return base::Errorf("scene: text node %s: %w", reference.QuotedID(), face.error());
        }
        faces.push_back({id, *face});
      }
      loaded_ids = ids;
    }
    if (waiting.empty()) {
      waiting_size26 = size26;
      waiting_places = places;
    }
    waiting.push_back(
        {at, fill_key, found.seen_before, found.seen_before ? shared_key : std::string()});
  }
  if (base::Error err = flush()) return err;
  return Cancelled();
}

}  // namespace vela::velaodarabuild
