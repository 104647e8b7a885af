/*
 * Turns an element's fields into SVG text appended to a caller's string. Rendering collects
 * attribute views in a fixed order, makes theme codes into classes and gradients into references,
 * then writes the tag, its inner markup and, for a childless element with a fill pattern, an
 * overlay element. The views borrow from the element and from locals of the rendering call, so
 * those strings must not change until the tag is written. Rendering can rewrite the stroke and
 * fill fields, so it is not read-only. Malformed input raises through panic, while the sketch
 * overlay returns a colour it cannot classify as an error.
 */
#include "vela/r2ezeziv/themable_element.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <span>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/lib/color/color.h"
#include "vela/lib/panic/panic.h"

namespace vela::r2ezeziv {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast matters because std::tolower is undefined for negative values, which a plain char can
  // hold for non-ASCII bytes.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// The theme is kept as a pointer and read while rendering, so it must outlive the last render;
// null means classes without inline colours.
ThemableElement::ThemableElement(std::string_view tag, const Theme* inline_theme)
    : tag_(tag), inline_theme_(inline_theme) {}

void ThemableElement::SetTranslate(double tx, double ty) {
  transform = "translate(" + svg::FormatFloat(tx) + " " + svg::FormatFloat(ty) + ")";
}

void ThemableElement::SetMaskID(std::string_view id) {
  // An invalid id is kept as the zero id, which raises when rendered.
  mask_id_ = svg::IsID(id) ? svg::LiteralID(id) : svg::ID();
}

void ThemableElement::SetClipPathID(std::string_view id) {
  // As with masks, an invalid id still fills the field, so rendering raises instead of falling
  // back to clip_path.
  clip_path_id_ = svg::IsID(id) ? svg::LiteralID(id) : svg::ID();
}

void ThemableElement::SetText(std::string_view text) {
  // This and SetInnerSVG replace the same fragment, so the later call decides the element's inner
  // markup.
  inner_ = std::make_shared<const svg::Fragment>(svg::Text(text));
}

void ThemableElement::SetInnerSVG(std::string_view markup) {
  inner_ = std::make_shared<const svg::Fragment>(svg::TrustedFragment(markup));
}

void ThemableElement::AddAttributes(const std::vector<svg::Attribute>& extra) {
  extra_attributes_.insert(extra_attributes_.end(), extra.begin(), extra.end());
}

void ThemableElement::AddBorrowedAttributes(std::span<const svg::AttributeView> views) {
  // The count never exceeds the limit, so the subtraction cannot wrap. Checking before the loop
  // means a refused call adds nothing.
  if (views.size() > kMaxBorrowedAttributes - borrowed_count_) {
    panic::Raise("too many borrowed SVG attributes");
  }
  for (const svg::AttributeView& view : views) borrowed_[borrowed_count_++] = view;
}

void ThemableElement::AddAttributes(std::vector<svg::Attribute>&& extra) {
  if (extra_attributes_.empty()) {
    extra_attributes_ = std::move(extra);
    return;
  }
  extra_attributes_.insert(extra_attributes_.end(), std::make_move_iterator(extra.begin()),
                           std::make_move_iterator(extra.end()));
}

std::string ThemableElement::Render() { return RenderWithClasses(nullptr); }

std::string ThemableElement::RenderWithClasses(
    const std::function<void(std::string_view)>& on_classes) {
  std::string out;
  AppendWithClasses(out, on_classes);
  return out;
}

namespace {

// Text built on the stack while it stays short.
class ShortText {
 public:
  void Append(std::string_view text) {
    // Once the text has spilled, long_ holds all of it and short_ is no longer used. With 190
    // bytes stored, a 3-byte piece moves everything to long_, while a 2-byte piece still fits.
    if (!long_.empty() || size_ + text.size() > sizeof(short_)) {
      if (long_.empty()) long_.assign(short_, size_);
      long_ += text;
      return;
    }
    std::copy(text.begin(), text.end(), short_ + size_);
    size_ += text.size();
  }
  std::string_view View() const {
    return long_.empty() ? std::string_view(short_, size_) : std::string_view(long_);
  }

 private:
  char short_[192];
  size_t size_ = 0;
  std::string long_;
};

// The attributes of one element, borrowed until it is written; numbers
// are formatted into the list's own storage.
class AttributeList {
 public:
  AttributeList() = default;
  // Views can point into strings stored inside the list itself, so a copy would refer to the
  // original's storage.
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  ~AttributeList() {
    // The strings live in raw bytes, so the ones that were constructed must be destroyed by hand.
    for (size_t i = 0; i < owned_size_; ++i) std::destroy_at(OwnedAt(i));
  }

  void Add(svg::AttributeName name, std::string_view value) {
    Add(svg::AttributeView(name, value));
  }
  void Add(const svg::AttributeView& view) {
    if (size_ < kInline) {
      std::construct_at(&inline_.items[size_++], view);
      return;
    }
    // The 33rd attribute copies the inline ones over, because Views needs one contiguous range.
    // From then on more_ is the complete list.
    if (more_.empty()) more_.assign(inline_.items, inline_.items + size_);
    more_.push_back(view);
    ++size_;
  }
  void AddNumber(svg::AttributeName name, double value) {
    if (!std::isfinite(value)) {
      panic::Raise("non-finite SVG attribute " + base::Quote(name.View()));
    }
    std::string& text = Own();
    svg::AppendFloat(text, value);
    Add(name, text);
  }
  void AddOwned(svg::AttributeName name, std::string value) {
    std::string& text = Own();
    text = std::move(value);
    Add(name, text);
  }
  std::span<const svg::AttributeView> Views() const {
    return more_.empty() ? std::span<const svg::AttributeView>(inline_.items, size_)
                         : std::span<const svg::AttributeView>(more_);
  }

 private:
  // Texts the views point into, at stable addresses; short ones are held
  // within each string. Made only when used.
  std::string& Own() {
    if (owned_size_ < kOwned) return *std::construct_at(OwnedAt(owned_size_++));
    return *more_owned_.emplace_back(std::make_unique<std::string>());
  }
  std::string* OwnedAt(size_t i) { return reinterpret_cast<std::string*>(owned_) + i; }

  // AppendWithClasses writes at most 27 attributes of its own, which leaves five inline slots for
  // extra, borrowed and parsed ones.
  static constexpr size_t kInline = 32;
  // Thirteen geometry numbers and four resolved theme colours make at most 17 owned texts per
  // element, so rendering stays within these slots.
  static constexpr size_t kOwned = 20;
  // Made as they are added.
  union Slots {
    Slots() {}
    svg::AttributeView items[kInline];
  } inline_;
  size_t size_ = 0;
  std::vector<svg::AttributeView> more_;
  alignas(std::string) unsigned char owned_[kOwned * sizeof(std::string)];
  size_t owned_size_ = 0;
  // A deque would allocate even while empty.
  std::vector<std::unique_ptr<std::string>> more_owned_;
};

}  // namespace

void ThemableElement::AppendWithClasses(std::string& out,
                                        const std::function<void(std::string_view)>& on_classes) {
  AttributeList attrs;
  if (!href.empty()) attrs.Add("href", href);

  // Geometry, in this order; radii are clamped to the box.
  struct Number {
    svg::AttributeName name;
    double value;
  };
  // Radii are clamped in locals, so the fields keep the caller's values for a later render with
  // another size. An unset radius is left alone so that the loop below still skips it.
  double clamped_rx = rx, clamped_ry = ry;
  if (width != kUnset && height != kUnset) {
    if (rx != kUnset) clamped_rx = ClampBorderRadius(rx, width, height);
    if (ry != kUnset) clamped_ry = ClampBorderRadius(ry, width, height);
  }
  for (const Number& n : {Number{"x", x},
                          {"x1", x1},
                          {"x2", x2},
                          {"y", y},
                          {"y1", y1},
                          {"y2", y2},
                          {"width", width},
                          {"height", height},
                          {"r", r},
                          {"rx", clamped_rx},
                          {"ry", clamped_ry},
                          {"cx", cx},
                          {"cy", cy}}) {
    // NaN compares unequal to everything, so it is not mistaken for an unset value and raises in
    // AddNumber.
    if (n.value != kUnset) attrs.AddNumber(n.name, n.value);
  }
  if (!stroke_dash_array.empty()) attrs.Add("stroke-dasharray", stroke_dash_array);
  if (!d.empty()) attrs.Add("d", d);

  // Declared outside the branches because the list only borrows the text until the tag is written.
  std::string mask_reference;
  if (mask_id_) {
    mask_reference = svg::LocalIRI(*mask_id_);
    attrs.Add("mask", mask_reference);
  } else if (!mask.empty()) {
    // The field is parsed and rebuilt instead of being copied, so it must be a complete local
    // reference such as url(#m1); a bare #m1 raises.
    base::Result<svg::ID> id = svg::ParseLocalIRI(mask);
    if (!id.ok()) panic::Raise(id.error().Message());
    mask_reference = svg::LocalIRI(*id);
    attrs.Add("mask", mask_reference);
  }
  if (!points.empty()) attrs.Add("points", points);
  if (!transform.empty()) attrs.Add("transform", transform);
  if (!xmlns.empty()) attrs.Add("xmlns", xmlns);

  // Paints: codes become classes (and inline colours), gradients references.
  ShortText classes;
  classes.Append(class_name);
  // Kept outside the lambda so that the borrowed colour outlives the call. One string is enough,
  // since just one paint below refuses references.
  std::string first_stop;
  auto paint = [&](svg::AttributeName name, std::string& value, bool gradient_reference) {
    if (color::IsThemeColor(value)) {
      classes.Append(" ");
      classes.Append(name.View());
      classes.Append("-");
      classes.Append(value);
      if (inline_theme_ != nullptr) attrs.AddOwned(name, ResolveThemeColor(value, *inline_theme_));
      return;
    }
    if (value.empty()) return;
    if (color::IsGradient(value)) {
      if (gradient_reference) {
        // The reference is stored back in the field, so after rendering the caller finds the url
        // text there and no longer the gradient. The view added below borrows this new text.
        value = "url('#" + color::UniqueGradientID(value) + "')";
      } else {
        base::Result<color::Gradient> gradient = color::ParseGradient(value);
        if (gradient.ok() && !gradient->color_stops.empty()) {
          first_stop = gradient->color_stops[0].color;
          attrs.Add(name, first_stop);
        }
        // A gradient that does not parse or has no stops leaves the attribute out.
        return;
      }
    }
    attrs.Add(name, value);
  };
  paint("stroke", stroke, true);
  paint("fill", fill, true);
  {
    // A background colour is never a gradient reference.
    std::string& value = background_color;
    if (color::IsThemeColor(value)) {
      classes.Append(" background-color-");
      classes.Append(value);
      if (inline_theme_ != nullptr) {
        attrs.AddOwned("background-color", ResolveThemeColor(value, *inline_theme_));
      }
    } else if (!value.empty()) {
      attrs.Add("background-color", value);
    }
  }
  paint("color", color, false);

  if (!classes.View().empty()) {
    // The callback gets a view of a local buffer, so it must copy what it wants to keep.
    if (on_classes) on_classes(classes.View());
    attrs.Add("class", classes.View());
  }
  if (!style.empty()) attrs.Add("style", style);
  for (const svg::Attribute& extra : extra_attributes_) attrs.Add(svg::View(extra));
  for (size_t i = 0; i < borrowed_count_; ++i) attrs.Add(borrowed_[i]);
  std::vector<svg::Attribute> parsed;
  if (!attributes.empty()) {
    base::Result<std::vector<svg::Attribute>> read = svg::ParseAttributes(attributes);
    if (!read.ok()) panic::Raise(read.error().Message());
    // Moved to function scope because the views added next point into these attributes.
    parsed = std::move(*read);
    for (const svg::Attribute& attribute : parsed) attrs.Add(svg::View(attribute));
  }
  std::string clip_reference;
  if (clip_path_id_) {
    clip_reference = svg::LocalIRI(*clip_path_id_);
    attrs.Add("clip-path", clip_reference);
  } else if (!clip_path.empty()) {
    clip_reference = svg::LocalIRI(svg::LiteralID(clip_path));
    attrs.Add("clip-path", clip_reference);
  }

  std::string_view inner;
  // A fragment set by SetText or SetInnerSVG hides content, even when the fragment is empty.
  if (inner_) {
    inner = inner_->Value();
  } else if (!content.empty()) {
    svg::ValidateXMLString(content);
    inner = content;
  }
  if (!inner.empty()) {
    svg::AppendTag(out, "<", tag_, attrs.Views(), ">");
    out += inner;
    out += "</";
    out += tag_;
    out += '>';
    // Leaving here means that an element with inner markup never gets a pattern overlay.
    return;
  }
  svg::AppendTag(out, "<", tag_, attrs.Views(), " />");
  if (fill_pattern.empty()) return;
  std::string pattern = Lower(fill_pattern);
  if (pattern != "none") {
    // The overlay repeats the geometry and the remaining attributes, so it covers the same area.
    // Its paints are cleared to leave the look to the overlay class.
    ThemableElement overlay = Copy();
    overlay.fill.clear();
    overlay.stroke.clear();
    overlay.background_color.clear();
    overlay.color.clear();
    // Without this the overlay would render an overlay of its own, without end.
    overlay.fill_pattern.clear();
    overlay.class_name = pattern + "-overlay";
    overlay.AppendWithClasses(out, on_classes);
  }
}

double ClampBorderRadius(double radius, double width, double height) {
  // This is only an upper bound: for a 30 by 100 box, 20 becomes 15 while 10 stays 10.
  return std::min(radius, std::min(width, height) / 2);
}

base::Result<std::string> ThemableSketchOverlay::Render() {
  if (color::IsThemeColor(fill_)) {
    // The class is added to the element itself and stays there after rendering, so a second call
    // would append it again.
    element_->class_name += " sketch-overlay-" + fill_;
  } else if (color::IsGradient(fill_)) {
    // A gradient text is written as its reference, which streaks as normal.
    element_->class_name += " sketch-overlay-normal";
  } else {
    // On failure TRY returns the error before the element is changed or rendered.
    std::string category = TRY(color::LuminanceCategory(fill_));
    element_->class_name += " sketch-overlay-" + category;
  }
  return element_->RenderWithClasses(nullptr);
}

}  // namespace vela::r2ezeziv
