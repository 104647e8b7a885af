// Paints, strokes, fonts and typed paths: the conversions every node builder
// goes through.
#include <bit>
#include <cctype>
#include <utility>

#include "vela/lib/color/color.h"
#include "vela/lib/svg/path_tools.h"
#include "vela/v2azoraduva/internal/scenepaint/gradient.h"
#include "vela/v2azoraduva/v2udura/font.h"
#include "vela/v2azoraduva/velaodarabuild/builder_internal.h"

namespace vela::velaodarabuild {
namespace paint_detail {

// Turns the color, stroke and font settings of a diagram into scene values and remembers recent
// results in the builder. A stroke asks PaintOf for its paint; PaintOf tries its memo first and
// leaves gradients, theme names and CSS colors to ParsePaint. FontOf picks a family and style and
// hands them to EmbeddedFont, which also places the face's bytes among the document's assets. The
// paint and font memos stop growing at fixed limits, after which a miss is simply worked out
// again. Failed conversions are not remembered.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// "none" in any case, without a copy.
bool IsNone(std::string_view text) {
  constexpr std::string_view kNone = "none";
  if (text.size() != kNone.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != kNone[i]) return false;
  }
  return true;
}

}  // namespace paint_detail

base::Result<Paint> Builder::PaintOf(std::string_view color, std::string_view label) const {
  if (color.empty() || paint_detail::IsNone(color)) return Paint{};
  if (auto it = paints_.find(color); it != paints_.end()) return it->second;
  base::Result<Paint> paint = ParsePaint(color, label);
  // The key is the color text alone, since the label only shapes error messages. Entries were
  // resolved against theme_, so they hold good only while the theme stays the same.
  if (paint.ok() && paints_.size() < kMaxPaintMemoEntries) paints_.emplace(color, *paint);
  return paint;
}

base::Result<Paint> Builder::PaintOf(std::string_view color, std::string_view subject,
                                     std::string_view suffix) const {
  if (color.empty() || paint_detail::IsNone(color)) return Paint{};
  if (auto it = paints_.find(color); it != paints_.end()) return it->second;
  // The joined label is needed only when parsing may fail, so it is built after the memo has
  // missed and a hit costs no allocation.
  std::string label;
  label.reserve(subject.size() + suffix.size());
  label.append(subject).append(suffix);
  return PaintOf(color, label);
}

base::Result<Paint> Builder::ParsePaint(std::string_view color, std::string_view label) const {
  if (color::IsGradient(color)) {
    base::Result<Paint> gradient = scenepaint::Gradient(color);
    if (!gradient.ok()) {
      return base::Errorf("scene: parse %s gradient %s: %w", label, base::Quote(color),
                          gradient.error());
    }
    return gradient;
  }
  // A failed theme lookup quotes the text as given, while the later errors quote the resolved
  // color.
  std::string resolved = r2ezeziv::ResolveThemeColor(color, theme_);
  if (resolved.empty())
    return base::Errorf("scene: %s has unknown theme color %s", label, base::Quote(color));
  // A color must pass both parsers: this one supplies the detailed error, ParseRGBA the channels
  // that are used.
  base::Result<color::FloatColor> css = color::ParseCSSColor(resolved);
  if (!css.ok())
    return base::Errorf("scene: parse %s color %s: %w", label, base::Quote(resolved), css.error());
  auto [rgba, ok] = color::ParseRGBA(resolved);
  if (!ok) {
    return base::Errorf("scene: parse %s color %s: %w", label, base::Quote(resolved),
                        base::Errorf("invalid CSS color %s", base::Quote(resolved)));
  }
  return Paint{velaodara::SolidPaint{{rgba.r, rgba.g, rgba.b, rgba.a}}};
}

base::Result<StrokePtr> Builder::StrokeOf(std::string_view color, velaodara::LineCap cap,
                                          velaodara::LineJoin join, std::string_view label,
                                          double width, double dash) {
  return StrokeOf(color, cap, join, label, {}, width, dash);
}

base::Result<StrokePtr> Builder::StrokeOf(std::string_view color, velaodara::LineCap cap,
                                          velaodara::LineJoin join, std::string_view subject,
                                          std::string_view suffix, double width, double dash) {
  // Comparing bits instead of values lets a NaN match itself and keeps 0.0 apart from -0.0.
  const auto width_bits = std::bit_cast<uint64_t>(width);
  const auto dash_bits = std::bit_cast<uint64_t>(dash);
  // One entry is enough for runs of equal strokes, which then share a single Stroke object. The
  // subject and suffix are left out because they matter only in errors.
  if (last_stroke_ && last_stroke_->width == width_bits && last_stroke_->dash == dash_bits &&
      last_stroke_->cap == cap && last_stroke_->join == join && last_stroke_->color == color) {
    return last_stroke_->stroke;
  }
  Paint paint = TRY(PaintOf(color, subject, suffix));
  // The paint is resolved before the width is looked at, so a bad color is an error even at width
  // 0. Written as !(width > 0), the test also turns a NaN width into a null stroke.
  if (std::holds_alternative<std::monostate>(paint) || !(width > 0)) return StrokePtr{};
  auto stroke = std::make_shared<velaodara::Stroke>();
  stroke->paint = std::move(paint);
  stroke->width = width;
  stroke->cap = cap;
  stroke->join = join;
  stroke->miter_limit = 4;
  if (dash != 0) {
    auto [length, gap] = svg::GetStrokeDashAttributes(width, dash);
    stroke->dashes = {length, gap};
  }
  last_stroke_ = LastStroke{std::string(color), cap, join, width_bits, dash_bits, stroke};
  return StrokePtr(std::move(stroke));
}

std::string Builder::BodyFamily(std::string_view setting) const {
  std::string family =
      diagram_.font_family ? *diagram_.font_family : std::string(v2udura::kSourceSansPro);
  if (setting.empty()) return family;
  std::string name = paint_detail::Lower(setting);
  if (name == "mono") return MonoFamily();
  // An unknown name is no error: it keeps the diagram's own family, or the built-in one if none is
  // set. The lookup sees lower-case text, so "Mono" and "mono" act alike.
  if (name != "default") {
    const auto& keywords = v2udura::FontKeywords();
    if (auto it = keywords.find(name); it != keywords.end()) family = it->second;
  }
  return family;
}

std::string Builder::MonoFamily() const {
  return diagram_.mono_font_family ? *diagram_.mono_font_family
                                   : std::string(v2udura::kSourceCodePro);
}

base::Result<velaodara::Font> Builder::EmbeddedFont(const std::string& family,
                                                    const std::string& style, int64_t weight,
                                                    double size) {
  velaodara::Font font;
  font.weight = weight;
  font.size = size;
  // The memo is keyed by family and style only; weight and size come from the call. A hit does not
  // look at assets_ again, so an asset must stay there as long as its memo entry.
  auto styles = font_ids_.find(family);
  if (styles != font_ids_.end()) {
    if (auto it = styles->second.find(style); it != styles->second.end()) {
      font.family = it->second.family;
      font.style = it->second.style;
      font.asset = it->second.asset;
      return font;
    }
  }
  // The face's bytes become a document asset once, sharing the process's
  // array: the face registry knows it by address.
  auto [bytes, found] = v2udura::FontBytes().Lookup(v2udura::MakeFont(family, 0, style));
  if (!found || !bytes || bytes->empty()) {
    return base::Errorf("font %s/%s is not loaded", family, style);
  }
  // A built-in face: one of a fixed set, so its id is interned and glyphs
  // copy it without counting.
  velaodara::AssetID id = velaodara::AssetID::Interned("font:" + family + ":" + style);
  // The asset may already be present when the memo was full and could not record the face.
  if (!assets_.contains(id)) {
    velaodara::FontAsset asset;
    asset.mime_type = "font/ttf";
    asset.data = bytes;
    asset.face_index = 0;
    assets_.emplace(id, std::move(asset));
  }
  font.family = family;
  font.style = style;
  font.asset = std::move(id);
  // The limit applies to the number of families and, separately, to the styles of each one, so a
  // known family can still gain styles when no new family fits.
  if (styles != font_ids_.end() || font_ids_.size() < kMaxFontMemoEntries) {
    if (styles == font_ids_.end()) styles = font_ids_.try_emplace(family).first;
    if (styles->second.size() < kMaxFontMemoEntries) {
      styles->second.emplace(style, EmbeddedFace{font.family, font.style, font.asset});
    }
  }
  return font;
}

base::Result<velaodara::Font> Builder::FontOf(const v2irizoz::Text& text) {
  // Bold wins over italic: text with both flags gets the "bold" face at 700, while italic alone
  // keeps weight 400.
  std::string style = text.bold ? "bold" : text.italic ? "italic" : "regular";
  return EmbeddedFont(BodyFamily(text.font_family), style, style == "bold" ? 700 : 400,
                      static_cast<double>(text.font_size));
}

}  // namespace vela::velaodarabuild
