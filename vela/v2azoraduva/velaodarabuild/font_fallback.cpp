// Font fallback: the characters of each text that none of its faces draws
// are found cluster by cluster, requested once per family, style and weight
// from the caller's resolver, and the fonts of the answer join the document
// within the retained-font limits. Every text left with a missing character
// gets a face that draws a placeholder.
#include <utf8proc.h>

#include <algorithm>
#include <boost/unordered/unordered_flat_map.hpp>
#include <map>
#include <optional>
#include <utility>

#include "base/text/trim.h"
#include "base/text/utf8.h"
#include "vela/v2azoraduva/internal/fontface/face.h"
#include "vela/v2azoraduva/internal/fontfallback/fallback.h"
#include "vela/v2azoraduva/velaodarabuild/builder_internal.h"
#include "vela/v2azoraduva/velaodarabuild/shared_shaping_internal.h"

namespace vela::velaodarabuild {
namespace font_fallback_detail {

struct BucketKey {
  velaodara::FontName family, style;
  int64_t weight = 0;
  auto operator<=>(const BucketKey&) const = default;
};

struct Bucket {
  fontfallback::Request request;
  std::set<char32_t> missing;
  std::vector<size_t> references;  // places in the pass's texts (which grow as they are walked)
};

void AppendUnique(std::vector<velaodara::AssetID>& list, const velaodara::AssetID& id) {
  if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

// Whether every byte is a printable ASCII character (U+0020 to U+007E).
bool PrintableAscii(std::string_view text) {
  for (char ch : text) {
    if (ch < 0x20 || ch > 0x7E) return false;
  }
  return true;
}

}  // namespace font_fallback_detail

void GraphemeClusters(const std::vector<char32_t>& runes,
                      std::vector<std::pair<size_t, size_t>>& clusters) {
  clusters.clear();
  utf8proc_int32_t state = 0;
  size_t begin = 0;
  for (size_t i = 1; i <= runes.size(); ++i) {
    bool boundary = true;  // after the last rune
    if (i < runes.size()) {
      const char32_t before = runes[i - 1], after = runes[i];
      if (before < 128 && after < 128) {
        // Between two ASCII runes the segmenter breaks everywhere but inside
        // CR LF, and its state after them is the class of the second, which
        // a fresh state reads from that rune again.
        boundary = !(before == '\r' && after == '\n');
        state = 0;
      } else {
        boundary = utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(before),
                                                    static_cast<utf8proc_int32_t>(after), &state);
      }
    }
    if (boundary) {
      clusters.push_back({begin, i});
      begin = i;
    }
  }
}

using namespace font_fallback_detail;

std::string SafeFallbackName(std::string_view name) {
  std::string out;
  size_t runes = 0;
  bool in_invalid = false;
  while (!name.empty() && runes < kMaxFallbackNameRunes) {
    base::DecodedRune d = base::DecodeRune(name);
    name.remove_prefix(d.width);
    if (!d.valid) {
      if (!in_invalid) {
        out += '?';
        ++runes;
      }
      in_invalid = true;
      continue;
    }
    in_invalid = false;
    if (d.rune < 32 || d.rune == 127) {
      out += '?';
    } else {
      base::AppendRune(out, d.rune);
    }
    ++runes;
  }
  return out.empty() ? "unnamed font" : out;
}

std::vector<char32_t> SortedRunes(const std::set<char32_t>& runes) {
  return std::vector<char32_t>(runes.begin(), runes.end());
}

base::Result<bool> Builder::CoverageCheck(const velaodara::AssetID& id, char32_t rune,
                                          CoverageCache& cache) {
  if (coverage_checks_ >= text_limits_.coverage_checks) {
    return base::Errorf("scene: font coverage checks exceed limit %d",
                        text_limits_.coverage_checks);
  }
  ++coverage_checks_;
  SceneFontCoverage* coverage = TRY(FontCoverage(id, cache));
  return coverage->Supports(ctx_, rune);
}

base::Error Builder::ResolveFontFallbacks(std::vector<SceneTextReference>& references) {
  return FontFallbacks(references, [&](const TextStep& scan) -> base::Error {
    for (size_t at = 0; at < references.size(); ++at) {
      PrefetchTextReferences(references, at);
      if (base::Error err = scan(at)) return err;
    }
    return {};
  });
}

base::Result<std::vector<SceneTextReference>> Builder::WalkTextsResolvingFallbacks(
    const NodePtr& root, TextShaper* ahead) {
  std::vector<SceneTextReference> references;
  base::Error err = FontFallbacks(
      references, [&](const TextStep& scan) { return WalkTextReferences(root, references, &scan); },
      ahead);
  if (err) {
    // The walk ran first and ended only when cancelled: a cancelled build
    // gives its own error, as it did before any text was scanned.
    if (base::Error cancelled = Cancelled()) return cancelled;
    return err;
  }
  return references;
}

base::Error Builder::FontFallbacks(std::vector<SceneTextReference>& references,
                                   const std::function<base::Error(const TextStep& scan)>& feed,
                                   TextShaper* ahead) {
  const FontFallbackOptions* options = options_.font_fallback ? &*options_.font_fallback : nullptr;
  base::Result<TextWorkLimits> limits_or = NormalizedFontFallbackWorkLimits(options);
  if (!limits_or.ok()) return limits_or.error();
  const TextWorkLimits limits = *limits_or;
  text_limits_ = limits;
  CoverageCache cache;
  std::map<BucketKey, size_t> bucket_index;
  std::vector<Bucket> buckets;
  bool any_missing = false;
  // Texts every cluster of which one of their faces draws, by text and
  // faces, with the work their scan was charged: a repeat is charged the
  // same without the scan.
  struct CoveredText {
    int64_t runes = 0, checks = 0;
  };
  // Open addressing, keyed by the run's own text: nothing is copied or
  // allocated per text remembered.
  boost::unordered_flat_map<TextPassKey, CoveredText, TextPassKeyHash> covered_texts;
  // One text's runes, clusters and faces, kept between texts for their
  // storage.
  std::vector<char32_t> runes;
  std::vector<std::pair<size_t, size_t>> clusters;
  std::vector<velaodara::AssetID> faces;
  std::vector<SceneFontCoverage*> coverages;  // by face, found at its first check
  // Face lists by their name in the shared cache (empty: not all built-in).
  std::vector<std::pair<std::vector<velaodara::AssetID>, std::string>> face_names;
  std::vector<uint16_t> places;
  SharedShaping& kept = SharedShaping::Process();
  std::string shared_key;
  // The first faces printable ASCII texts named, and whether each draws all
  // of printable ASCII (false also when that could not be told).
  std::vector<std::pair<velaodara::AssetID, bool>> ascii_faces;

  // Step 1: the clusters no face of a text draws.
  const auto scan_text = [&](size_t at) -> base::Error {
    SceneTextReference& reference = references[at];
    const velaodara::TextRun& run = reference.Run();
    if (!run.glyphs.empty() || run.text.empty()) return {};
    // Printable ASCII, the common text, is valid UTF-8 without a second pass.
    const bool printable_ascii = PrintableAscii(run.text);
    if (!printable_ascii && !base::ValidUtf8(run.text)) {
      return base::Errorf("scene: text node %s is not valid UTF-8", reference.QuotedID());
    }
    if (static_cast<int64_t>(run.fallbacks.size()) >= limits.faces_per_text) {
      return base::Errorf(
          "scene: text node %s fallback font reference count %d exceeds per-text face limit %d",
          reference.QuotedID(), static_cast<int64_t>(run.fallbacks.size()), limits.faces_per_text);
    }
    faces.assign(1, run.font.asset);
    faces.insert(faces.end(), run.fallbacks.begin(), run.fallbacks.end());
    const bool memoized =
        run.text.size() <= kShapingMemoTextBytes && faces.size() <= kShapingMemoFaces;
    // A covered text met before is charged its scan without scanning.
    auto reuse = [&](const CoveredText& seen) {
      if (!(seen.runes <= limits.runes_per_run && seen.runes <= limits.runes - runes_scanned_ &&
            seen.checks <= limits.coverage_checks - coverage_checks_)) {
        return false;
      }
      runes_scanned_ += seen.runes;
      coverage_checks_ += seen.checks;
      return true;
    };
    // Printable ASCII in a first face that draws all of it: every rune is a
    // cluster of its own that the first face draws, so the scan would charge
    // a rune and a check a byte and find nothing missing.
    if (printable_ascii) {
      auto known = std::find_if(ascii_faces.begin(), ascii_faces.end(),
                                [&](const auto& entry) { return entry.first == run.font.asset; });
      bool draws_ascii = false;
      if (known != ascii_faces.end()) {
        draws_ascii = known->second;
      } else {
        base::Result<SceneFontCoverage*> coverage = FontCoverage(run.font.asset, cache);
        base::Result<bool> draws =
            coverage.ok() ? (*coverage)->DrawsPrintableAscii(ctx_) : base::Result<bool>(false);
        draws_ascii = draws.ok() && *draws;
        if (ascii_faces.size() < kShapingMemoFaceLists) {
          ascii_faces.emplace_back(run.font.asset, draws_ascii);
        }
      }
      if (draws_ascii) {
        if (base::Error err = Cancelled()) return err;
        const auto bytes = static_cast<int64_t>(run.text.size());
        if (reuse({bytes, bytes})) return {};
      }
    }
    SharedShaping::Found found;
    std::optional<TextPassKey> key;  // set when the text can be remembered
    if (memoized) {
      auto names = std::find_if(face_names.begin(), face_names.end(),
                                [&](const auto& entry) { return entry.first == faces; });
      if (names == face_names.end() && face_names.size() < kShapingMemoFaceLists) {
        places.resize(faces.size());
        for (size_t i = 0; i < faces.size(); ++i) places[i] = static_cast<uint16_t>(i);
        names =
            face_names.insert(names, {faces, ShortSharedFaces(SharedShapingFaces(faces, places))});
      }
      if (names != face_names.end()) {
        key = TextPassKey{run.text, 0, static_cast<uint32_t>(names - face_names.begin())};
      }
      if (!key) {
        // Too many face lists to tell apart: scanned.
      } else if (auto it = covered_texts.find(*key); it != covered_texts.end()) {
        if (base::Error err = Cancelled()) return err;
        if (reuse(it->second)) return {};
      } else if (!names->second.empty()) {
        // Covered in an earlier build.
        SharedCoverageKey(shared_key, names->second, run.text);
        if (ahead != nullptr) LookUpAhead(*ahead, references);
        found = kept.Find(shared_key);
        if (found.text) {
          if (base::Error err = Cancelled()) return err;
          const CoveredText seen{found.text->runes, found.text->coverage_checks};
          if (reuse(seen)) {
            if (covered_texts.size() < kShapingMemoEntries) covered_texts.try_emplace(*key, seen);
            return {};
          }
        }
      }
    }
    const int64_t checks_before = coverage_checks_;

    runes.clear();
    for (std::string_view rest = run.text; !rest.empty();) {
      if (static_cast<int64_t>(runes.size()) >= limits.runes_per_run) {
        return base::Errorf("scene: text node %s rune count exceeds per-text limit %d",
                            reference.QuotedID(), limits.runes_per_run);
      }
      if (runes_scanned_ >= limits.runes) {
        return base::Errorf("scene: text rune count exceeds total limit %d", limits.runes);
      }
      ++runes_scanned_;
      if (runes_scanned_ % 1024 == 0) {
        if (base::Error err = Cancelled()) return err;
      }
      base::DecodedRune d = base::DecodeRune(rest);
      rest.remove_prefix(d.width);
      runes.push_back(d.rune);
    }

    Bucket* bucket = nullptr;
    coverages.assign(faces.size(), nullptr);
    // CoverageCheck with each face looked up once per text.
    auto check = [&](size_t face, char32_t rune) -> base::Result<bool> {
      if (coverage_checks_ >= text_limits_.coverage_checks) {
        return base::Errorf("scene: font coverage checks exceed limit %d",
                            text_limits_.coverage_checks);
      }
      ++coverage_checks_;
      if (coverages[face] == nullptr) coverages[face] = TRY(FontCoverage(faces[face], cache));
      return coverages[face]->Supports(ctx_, rune);
    };
    GraphemeClusters(runes, clusters);
    for (auto [begin, end] : clusters) {
      if (base::Error err = Cancelled()) return err;
      bool drawn = false;
      for (size_t face = 0; face < faces.size(); ++face) {
        bool all = true;
        for (size_t i = begin; i < end && all; ++i) {
          if (fontface::IsDefaultIgnorableRune(runes[i])) continue;
          base::Result<bool> covered = check(face, runes[i]);
          if (!covered.ok())
            return base::Errorf("scene: text node %s: %w", reference.QuotedID(), covered.error());
          all = *covered;
        }
        if (all) {
          drawn = true;
          break;
        }
      }
      if (drawn) continue;
      if (bucket == nullptr) {
        BucketKey key{run.font.family, run.font.style, run.font.weight};
        auto [it, added] = bucket_index.try_emplace(key, buckets.size());
        if (added) {
          Bucket fresh;
          fresh.request.family = key.family.str();
          fresh.request.style = key.style.str();
          fresh.request.weight = static_cast<int>(key.weight);
          buckets.push_back(std::move(fresh));
        }
        bucket = &buckets[it->second];
        bucket->references.push_back(at);
      }
      for (size_t i = begin; i < end; ++i) {
        if (fontface::IsDefaultIgnorableRune(runes[i])) continue;
        if (!reference.missing) reference.missing.emplace();
        reference.missing->insert(runes[i]);
        bucket->missing.insert(runes[i]);
        any_missing = true;
      }
    }
    if (bucket == nullptr && key) {
      const CoveredText scanned{static_cast<int64_t>(runes.size()),
                                coverage_checks_ - checks_before};
      if (covered_texts.size() < kShapingMemoEntries) covered_texts.try_emplace(*key, scanned);
      if (found.seen_before) {
        SharedShapedText text;
        text.key = shared_key;
        text.coverage_checks = scanned.checks;
        text.runes = scanned.runes;
        kept.Store(std::move(text));
      }
    }
    return {};
  };
  const TextStep scan = [&](size_t at) -> base::Error {
    if (base::Error err = scan_text(at)) return err;
    if (ahead != nullptr) ShapeAhead(*ahead, references, at);
    return {};
  };
  if (base::Error err = feed(scan)) return err;

  // Step 2: the fonts the document holds already.
  auto [retained_count, retained_bytes] = TRY(RetainedFontUsage());
  if (options) {
    if (options->max_retained_fonts < 1 || options->max_retained_font_bytes < 1) {
      return base::Error::New(
          "scene: font fallback resolver requires positive asset and byte limits");
    }
    if (retained_count > options->max_retained_fonts) {
      return base::Errorf("scene: retained font asset count %d exceeds limit %d", retained_count,
                          options->max_retained_fonts);
    }
    if (retained_bytes > options->max_retained_font_bytes) {
      return base::Errorf("scene: retained font bytes %d exceed limit %d", retained_bytes,
                          options->max_retained_font_bytes);
    }
  }
  if (!any_missing) return {};

  // Step 3: one request per bucket.
  std::vector<velaodara::AssetID> shared;
  for (Bucket& bucket : buckets) {
    std::set<char32_t> working = bucket.missing;
    std::vector<velaodara::AssetID> bucket_fallbacks;
    for (const velaodara::AssetID& id : shared) {
      bool helped = false;
      for (auto it = working.begin(); it != working.end();) {
        if (TRY(CoverageCheck(id, *it, cache))) {
          it = working.erase(it);
          helped = true;
        } else {
          ++it;
        }
      }
      if (helped) AppendUnique(bucket_fallbacks, id);
    }

    std::vector<fontfallback::SceneFont> answer;
    if (options && options->resolver && !working.empty()) {
      bucket.request.runes = SortedRunes(working);
      auto fail = [&](const base::Error& err) {
        return base::Errorf("scene: font fallback for family %s style %s weight %d: %w",
                            base::Quote(bucket.request.family), base::Quote(bucket.request.style),
                            bucket.request.weight, err);
      };
      const auto* provider =
          dynamic_cast<const fontfallback::SceneCacheProvider*>(options->resolver.get());
      base::Result<fontfallback::Resolved> resolved =
          fontfallback::ResolveForScene(ctx_, provider, bucket.request.runes, bucket.request.family,
                                        bucket.request.style, bucket.request.weight);
      if (!resolved.ok()) return fail(resolved.error());
      if (resolved->resolver_present) {
        answer = std::move(resolved->fonts);
      } else {
        base::Result<std::vector<fontfallback::Font>> fonts =
            options->resolver->ResolveFallback(ctx_, bucket.request);
        if (!fonts.ok()) return fail(fonts.error());
        for (fontfallback::Font& font : *fonts) {
          fontfallback::SceneFont scene_font;
          static_cast<fontfallback::Font&>(scene_font) = std::move(font);
          answer.push_back(std::move(scene_font));
        }
      }
    }

    // Answer limits.
    if (options && static_cast<int64_t>(answer.size()) > options->max_retained_fonts) {
      return base::Errorf(
          "scene: font fallback resolver returned %d resources, exceeding result limit %d",
          static_cast<int64_t>(answer.size()), options->max_retained_fonts);
    }
    int64_t answer_bytes = 0;
    for (size_t i = 0; i < answer.size(); ++i) {
      int64_t size = static_cast<int64_t>(answer[i].data.size());
      if (size > options->max_retained_font_bytes - answer_bytes) {
        return base::Errorf(
            "scene: font fallback resolver bytes exceed limit %d at resource %d (%s)",
            options->max_retained_font_bytes, static_cast<int64_t>(i),
            SafeFallbackName(answer[i].name));
      }
      answer_bytes += size;
    }

    // The answer's fonts become assets.
    for (size_t i = 0; i < answer.size(); ++i) {
      fontfallback::SceneFont& font = answer[i];
      const std::string name = SafeFallbackName(font.name);
      const int64_t index = static_cast<int64_t>(i);
      if (base::Error err = Cancelled()) return err;
      if (font.data.empty())
        return base::Errorf("scene: font fallback %d (%s) has no data", index, name);
      if (base::TrimSpace(font.mime_type).empty()) {
        return base::Errorf("scene: font fallback %d (%s) has no MIME type", index, name);
      }
      velaodara::AssetID id;
      if (font.shared) {
        if (font.id.empty() || !font.face.HasParsedSource()) {
          return base::Errorf("scene: shared font fallback %d (%s) is incomplete", index, name);
        }
        id = font.id;
      } else {
        id = TRY(fontfallback::AssetID(ctx_, font));
      }
      if (!assets_.contains(id)) {
        const int64_t size = static_cast<int64_t>(font.data.size());
        if (retained_count >= options->max_retained_fonts) {
          return base::Errorf("scene: retained font asset count exceeds limit %d",
                              options->max_retained_fonts);
        }
        if (size > options->max_retained_font_bytes - retained_bytes) {
          return base::Errorf("scene: retained font bytes exceed limit %d",
                              options->max_retained_font_bytes);
        }
        velaodara::FontAsset asset;
        asset.mime_type = font.mime_type;
        asset.data = font.data;
        asset.face_index = font.face_index;
        assets_[id] = std::move(asset);
        if (font.shared) {
          // A private shaping view over the resolver's parse: the cache's
          // face may be in use by other builds at the same time.
          base::Result<fontface::ParsedFace> clone = font.face.Clone();
          if (!clone.ok()) {
            return base::Errorf("scene: font fallback %d (%s): %w", index, name, clone.error());
          }
          faces_[id] = std::make_unique<fontface::ParsedFace>(std::move(*clone));
        }
        ++retained_count;
        retained_bytes += size;
      }
      base::Result<SceneFontCoverage*> coverage = FontCoverage(id, cache);
      if (!coverage.ok()) {
        return base::Errorf("scene: font fallback %d (%s): %w", index, name, coverage.error());
      }
      if ((*coverage)->font->IsBundledNotoColorEmoji()) AppendUnique(shared, id);
      AppendUnique(bucket_fallbacks, id);
    }

    // Each text of the bucket gets the fonts that draw one of its misses.
    for (size_t at : bucket.references) {
      SceneTextReference* reference = &references[at];
      std::vector<velaodara::AssetID> fallbacks = reference->Run().fallbacks;
      for (const velaodara::AssetID& id : bucket_fallbacks) {
        for (char32_t rune : SortedRunes(*reference->missing)) {
          if (TRY(CoverageCheck(id, rune, cache))) {
            AppendUnique(fallbacks, id);
            break;
          }
        }
      }
      bool placeholder = false;
      std::vector<velaodara::AssetID> faces{reference->Run().font.asset};
      faces.insert(faces.end(), fallbacks.begin(), fallbacks.end());
      for (const velaodara::AssetID& face : faces) {
        for (char32_t rune : kPlaceholderRunes) {
          if (TRY(CoverageCheck(face, rune, cache))) {
            placeholder = true;
            break;
          }
        }
        if (placeholder) break;
      }
      if (!placeholder) {
        base::Result<std::pair<velaodara::AssetID, int64_t>> added =
            EnsureMissingGlyphFont(retained_count, retained_bytes);
        if (!added.ok()) {
          return base::Errorf("scene: text node %s: %w", base::Quote(reference->node->id),
                              added.error());
        }
        if (added->second > 0) {
          retained_bytes += added->second;
          ++retained_count;
        }
        AppendUnique(fallbacks, added->first);
      }
      reference->SetFallbacks(std::move(fallbacks));
    }
  }
  return Cancelled();
}

}  // namespace vela::velaodarabuild
