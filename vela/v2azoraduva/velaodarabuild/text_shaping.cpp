// The text passes of a build: every text run of the scene is collected and
// its faces are loaded and asked for coverage (text_shaper.cpp shapes it).
#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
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

namespace text_shaping_detail {

// How many entries below the top of the walk's stack its nodes are asked
// for.
constexpr size_t kWalkPrefetchDepth = 4;

// Asks for the lines the walk reads of a node: its count's (just before
// it, in the one block a shared pointer to it made) and its own.
void PrefetchNode(const NodePtr& owner) {
  const char* bytes = reinterpret_cast<const char*>(owner.get());
  if (bytes == nullptr) return;
  for (ptrdiff_t offset = -16; offset < ptrdiff_t{sizeof(velaodara::Node)}; offset += 64) {
    __builtin_prefetch(bytes + offset);
  }
}

}  // namespace text_shaping_detail

using namespace text_shaping_detail;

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
    const std::span<const NodePtr> children = node->children.Entries();
    const bool adds =
        !children.empty() || std::holds_alternative<velaodara::TextRunHolder>(node->primitive);
    if ((check || (adds && owner.use_count() > 1)) && !visited.insert(node).second) continue;
    for (const NodePtr& child : children) stack.push_back({&child, false});
    // The nodes taken a few steps from now, unless more are pushed first:
    // their lines are asked for while these are read. Children just pushed
    // are taken first, the last soonest.
    const size_t pushed = std::min<size_t>(children.size(), kWalkPrefetchDepth - 1);
    for (size_t k = 0; k < pushed; ++k) PrefetchNode(children.end()[-1 - ptrdiff_t(k)]);
    if (stack.size() >= kWalkPrefetchDepth)
      PrefetchNode(*stack[stack.size() - kWalkPrefetchDepth].owner);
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

using namespace text_shaping_detail;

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

}  // namespace vela::velaodarabuild
