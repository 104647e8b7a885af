// The shaping memo's face lists, the checks every text meets before it is
// shaped, and the walk's look-up of each text it finds in the memo and the
// shared cache.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "vela/v2azoraduva/velaodarabuild/shared_shaping_internal.h"
#include "vela/v2azoraduva/velaodarabuild/text_shaping_internal.h"

namespace vela::velaodarabuild {
namespace shaping_lookup_detail {

constexpr size_t kFewShapingMemoEntries = 64;

}  // namespace shaping_lookup_detail

using namespace shaping_lookup_detail;

std::optional<uint32_t> ShapingMemo::FacesPlace(Builder& builder,
                                                const std::vector<velaodara::AssetID>& ids,
                                                const std::vector<uint16_t>& places) {
  auto same = [&](const Faces& entry) { return entry.ids == ids && entry.places == places; };
  // Most texts of a board name the faces the text before named.
  if (last < faces.size() && same(faces[last])) return static_cast<uint32_t>(last);
  auto list = std::find_if(faces.begin(), faces.end(), same);
  if (list == faces.end()) {
    if (faces.size() >= kShapingMemoFaceLists) return std::nullopt;
    list = faces.insert(list,
                        {ids, places, ShortSharedFaces(builder.SharedShapingFaces(ids, places))});
  }
  last = static_cast<size_t>(list - faces.begin());
  return static_cast<uint32_t>(last);
}

base::Error ShapingFaces(const SceneTextReference& reference, const TextWorkLimits& limits,
                         std::vector<velaodara::AssetID>& ids, std::vector<uint16_t>& places) {
  const velaodara::TextRun& run = reference.Run();
  if (static_cast<int64_t>(run.fallbacks.size()) >= limits.faces_per_text) [[unlikely]] {
    return base::Errorf(
        "scene: text node %s fallback font reference count %d exceeds per-text face limit %d",
        reference.QuotedID(), static_cast<int64_t>(run.fallbacks.size()), limits.faces_per_text);
  }
  if (run.fallbacks.size() >= velaodara::kMaxGlyphFaces) [[unlikely]] {
    return base::Errorf(
        "scene: text node %s fallback font reference count %d exceeds glyph face limit %d",
        reference.QuotedID(), static_cast<int64_t>(run.fallbacks.size()),
        static_cast<int64_t>(velaodara::kMaxGlyphFaces) - 1);
  }
  if (run.fallbacks.empty()) {
    ids.resize(1);
    ids[0] = run.font.asset;
    places.assign(1, 0);
  } else {
    ids = UniqueFaces(run, &places);
  }
  if (static_cast<int64_t>(ids.size()) > limits.faces_per_text) [[unlikely]] {
    return base::Errorf("scene: text node %s font face count %d exceeds per-text limit %d",
                        reference.QuotedID(), static_cast<int64_t>(ids.size()),
                        limits.faces_per_text);
  }
  return {};
}

std::optional<int32_t> ShapingSize26(double size) {
  if (!(std::isfinite(size) && size > 0 && size <= kMaxShapingFontSize)) return std::nullopt;
  return static_cast<int32_t>(std::round(64 * size));
}

LookedUpStretch FittingStretch(const std::vector<LookedUpText>& texts, size_t at,
                               const TextWorkLimits& limits, int64_t coverage_checks, int64_t runs,
                               int64_t glyphs) {
  LookedUpStretch stretch{.end = at};
  for (; stretch.end < texts.size() && texts[stretch.end].state == LookedUpText::State::kShaped;
       ++stretch.end) {
    const LookedUpText& text = texts[stretch.end];
    stretch.coverage_checks += text.coverage_checks;
    stretch.runs += text.runs;
    stretch.glyphs += text.glyphs;
  }
  if (stretch.end == at) return stretch;
  const LookedUpText& last = texts[stretch.end - 1];
  auto fits = [](int64_t charged, int64_t last_charged, int64_t limit, int64_t used) {
    const int64_t left = limit - used;
    return charged <= left && charged - last_charged < left;
  };
  if (!fits(stretch.coverage_checks, last.coverage_checks, limits.coverage_checks,
            coverage_checks) ||
      !fits(stretch.runs, last.runs, limits.shaping_runs, runs) ||
      !fits(stretch.glyphs, last.glyphs, limits.shaped_glyphs, glyphs)) {
    return stretch;
  }
  stretch.fits = true;
  return stretch;
}

void Builder::LookUpShaping(LookedUpShaping& state, std::vector<SceneTextReference>& references,
                            size_t at) {
  if (state.texts.size() < references.size()) state.texts.resize(references.size());
  SceneTextReference& reference = references[at];
  // A text with a character its faces do not draw gets fallbacks first.
  if (reference.missing) return;
  const velaodara::TextRun& run = reference.Run();
  if (!run.glyphs.empty() || run.text.empty()) return;
  if (run.text.size() > kShapingMemoTextBytes) return;
  std::optional<uint32_t> list;
  if (run.fallbacks.empty()) {
    // Its font alone, as many texts before it: the faces' limits pass for
    // one face, and the list is the one those had.
    for (const auto& [font, place] : state.plain_lists) {
      if (font == run.font.asset) {
        list = place;
        break;
      }
    }
  }
  if (!list) {
    // Whatever would refuse the text is left for the pass to find.
    if (ShapingFaces(reference, state.limits, state.ids, state.places)) return;
    if (state.ids.size() > kShapingMemoFaces) return;
    list = state.memo.FacesPlace(*this, state.ids, state.places);
    if (!list) return;
    if (run.fallbacks.empty() && state.plain_lists.size() < kShapingMemoFaceLists) {
      state.plain_lists.emplace_back(run.font.asset, *list);
    }
  }
  const std::optional<int32_t> size26 = ShapingSize26(run.font.size);
  if (!size26) return;
  const TextPassKey key{run.text, *size26, *list};
  // The first of a text makes its memo entry, as in the pass; the entry
  // stays empty until the text is found in the shared cache or shaped.
  ShapingMemoEntry* entry = nullptr;
  bool first = false;
  if (state.memo.texts.size() < kShapingMemoEntries) {
    // A board of more than a few texts has many: its memo is sized once for
    // as many as it keeps, not again at every doubling.
    if (state.memo.texts.size() == kFewShapingMemoEntries) {
      state.memo.texts.reserve(kShapingMemoEntries);
    }
    auto [it, made] = state.memo.texts.try_emplace(key);
    entry = &it->second;
    first = made;
  } else if (auto it = state.memo.texts.find(key); it != state.memo.texts.end()) {
    entry = &it->second;
  } else {
    return;
  }
  LookedUpText& out = state.texts[at];
  auto write = [&](const ShapingMemoEntry& shaped) {
    constexpr int64_t kMost = std::numeric_limits<int32_t>::max();
    if (shaped.coverage_checks > kMost || shaped.runs > kMost ||
        shaped.glyphs.size() > size_t{kMost}) {
      return;
    }
    out.state = LookedUpText::State::kShaped;
    out.glyphs = static_cast<uint32_t>(shaped.glyphs.size());
    out.coverage_checks = static_cast<int32_t>(shaped.coverage_checks);
    out.runs = static_cast<int32_t>(shaped.runs);
    reference.SetGlyphs(shaped.glyphs);
  };
  if (!entry->glyphs.empty()) return write(*entry);
  // A repeat of a text not found: the pass shapes the first and meets the
  // repeats in the memo.
  if (!first) return;
  const std::string& shared_faces = state.memo.faces[*list].shared;
  if (shared_faces.empty()) return;
  SharedShapingKey(state.shared_key, shared_faces, *size26, run.text);
  SharedShaping::Found found = SharedShaping::Process().Find(state.shared_key);
  if (found.text && !found.text->glyphs.empty() &&
      found.text->runes <=
          std::min<int64_t>(state.limits.runes_per_run, std::numeric_limits<int>::max())) {
    *entry = {std::move(found.text->glyphs), found.text->coverage_checks, found.text->runs};
    return write(*entry);
  }
  out.state = LookedUpText::State::kSharedAsked;
  out.shared_had_text = found.text.has_value();
  out.seen_before = found.seen_before;
}

}  // namespace vela::velaodarabuild
