// Viewports: width, height, viewBox and preserveAspectRatio of the root and
// of nested svg elements.
#include <cmath>
#include <string>

#include "vela/v2azoraduva/velasvgimport/importer_internal.h"

namespace vela::velasvgimport {
namespace {

// preserveAspectRatio values longer than this are refused unread.
constexpr size_t kMaxAspectRatioBytes = 128;

struct AlignKeyword {
  std::string_view keyword;
  vo::AspectAlign align;
};
// Keywords are matched with exact case, and each appears once.
constexpr AlignKeyword kAlignKeywords[] = {
    {"none", vo::AspectAlign::kAlignNone},         {"xMinYMin", vo::AspectAlign::kAlignXMinYMin},
    {"xMidYMin", vo::AspectAlign::kAlignXMidYMin}, {"xMaxYMin", vo::AspectAlign::kAlignXMaxYMin},
    {"xMinYMid", vo::AspectAlign::kAlignXMinYMid}, {"xMidYMid", vo::AspectAlign::kAlignXMidYMid},
    {"xMaxYMid", vo::AspectAlign::kAlignXMaxYMid}, {"xMinYMax", vo::AspectAlign::kAlignXMinYMax},
    {"xMidYMax", vo::AspectAlign::kAlignXMidYMax}, {"xMaxYMax", vo::AspectAlign::kAlignXMaxYMax},
};

// Fields separated by runs of Unicode white space.
std::vector<std::string_view> UnicodeFields(std::string_view text) {
  // The fields are views into the text, so they are valid as long as its storage is. Leading and
  // trailing space produce no empty fields.
  std::vector<std::string_view> fields;
  // A start of npos means the scan is between fields.
  size_t i = 0, start = std::string_view::npos;
  while (i < text.size()) {
    size_t length = 1;
    bool space = IsUnicodeSpaceAt(text, i, &length);
    // Guarantees progress of at least one byte, without which the loop could stall.
    length = std::max<size_t>(length, 1);
    if (space) {
      if (start != std::string_view::npos) fields.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += length;
  }
  // The last field has no space after it to close it, so it is added here.
  if (start != std::string_view::npos) fields.push_back(text.substr(start));
  return fields;
}

}  // namespace

// An absent viewBox is reported as false without an error, and each caller decides whether it may
// be missing. A present but malformed one is an error. The role, "root" or "nested", goes into the
// messages.
base::Result<std::pair<bool, vo::Box>> SvgImporter::ParseViewBoxFor(const SvgElement* element,
                                                                    std::string_view role) {
  const std::string_view* value = element->Attr("viewBox");
  if (value == nullptr) return std::pair<bool, vo::Box>{false, {}};
  base::Result<std::vector<std::string_view>> items = SplitSvgNumberList(ctx_, *value, 4);
  if (!items.ok() || items->size() != 4) {
    // Splitting can also fail because the import was cancelled; polling first returns that error
    // instead of blaming the attribute.
    TRY(PollContext());
    return Errorf("%s <svg> viewBox must contain four finite unitless numbers", role);
  }
  double v[4];
  for (int i = 0; i < 4; ++i) {
    base::Result<double> n = ParseSvgNumber((*items)[i]);
    if (!n.ok()) return Errorf("%s <svg> viewBox must contain four finite unitless numbers", role);
    v[i] = *n;
  }
  // Both sizes later serve as divisors, in the derived width or height and in the scale, so zero
  // is refused along with negative values.
  if (v[2] <= 0 || v[3] <= 0)
    return Errorf("%s <svg> viewBox width and height must be positive", role);
  return std::pair<bool, vo::Box>{true, {v[0], v[1], v[2], v[3]}};
}

// The flag separates a missing attribute from a length of zero. The sign is not checked here;
// Viewport and NestedViewport require positive sizes themselves.
base::Result<std::pair<bool, double>> SvgImporter::ViewportLength(const SvgElement* element,
                                                                  std::string_view name) {
  const std::string_view* value = element->Attr(name);
  if (value == nullptr) return std::pair<bool, double>{false, 0};
  base::Result<double> length = ParseSvgLength(*value, true);
  // On this one element an ex length takes precedence over the ordinary reading. If the value is
  // not an ex length, the ordinary result stands, including its error.
  if (element == mathjax_root_) {
    base::Result<double> ex = ParseMathJaxExLength(*value);
    if (ex.ok()) length = *ex;
  }
  if (!length.ok()) {
    return Errorf("element <%s> has invalid %s: %v", element->name, name, length.error());
  }
  return std::pair<bool, double>{true, *length};
}

// Starts from centred alignment with meet and overrides what the value names. Blank text therefore
// gives the default, and a lone alignment keeps meet.
base::Result<vo::AspectRatio> SvgImporter::ParseAspectRatioFor(std::string_view value,
                                                               std::string_view role) {
  if (value.size() > kMaxAspectRatioBytes) {
    return Errorf("%s <svg> preserveAspectRatio is too long", role);
  }
  std::vector<std::string_view> fields = UnicodeFields(value);
  vo::AspectRatio aspect{vo::AspectAlign::kAlignXMidYMid, vo::AspectFit::kFitMeet};
  if (fields.empty()) return aspect;
  if (fields[0] == "defer")
    return Errorf("%s <svg> preserveAspectRatio defer is unsupported", role);
  bool known = false;
  for (const AlignKeyword& k : kAlignKeywords) {
    if (fields[0] == k.keyword) {
      aspect.align = k.align;
      known = true;
    }
  }
  // An unknown alignment is reported before surplus fields are, so a long value with a bad first
  // word gets this message.
  if (!known) return Errorf("%s <svg> has unsupported preserveAspectRatio alignment", role);
  if (fields.size() > 2) return Errorf("%s <svg> has malformed preserveAspectRatio", role);
  // The fit is accepted after any alignment, so "none slice" parses and sets both fields.
  if (fields.size() == 2) {
    if (fields[1] == "meet") {
      aspect.fit = vo::AspectFit::kFitMeet;
    } else if (fields[1] == "slice") {
      aspect.fit = vo::AspectFit::kFitSlice;
    } else {
      return Errorf("%s <svg> has unsupported preserveAspectRatio fit", role);
    }
  }
  return aspect;
}

// Settles the viewport size from whichever of width, height and viewBox are present, then computes
// the matrix that maps the shown box onto it. The order of the branches matters: once the case
// without a viewBox is refused, the later ones can divide by its sizes.
base::Result<SvgViewport> SvgImporter::Viewport(const SvgElement* root) {
  auto [has_view_box, view_box] = TRY(ParseViewBoxFor(root, "root"));
  auto [has_width, width] = TRY(ViewportLength(root, "width"));
  auto [has_height, height] = TRY(ViewportLength(root, "height"));
  double w = 0, h = 0;
  // Both lengths are taken as written, even when their ratio differs from that of the viewBox;
  // preserveAspectRatio settles the difference.
  if (has_width && has_height) {
    w = width;
    h = height;
  } else if (!has_view_box) {
    if (has_width) return Errorf("root <svg> requires height or viewBox");
    return Errorf("root <svg> requires width or viewBox");
  } else if (has_width) {
    w = width;
    // Keeps the proportions of the viewBox: with a 200 by 100 box and width 50, the height is 50 *
    // 100 / 200 = 25.
    h = w * view_box.height / view_box.width;
  } else if (has_height) {
    h = height;
    w = h * view_box.width / view_box.height;
  } else {
    // With neither length given, one viewBox unit becomes one viewport unit.
    w = view_box.width;
    h = view_box.height;
  }
  // Written as a negated comparison so that NaN is refused too. It also catches a derived side
  // that underflowed to zero.
  if (!(w > 0) || !(h > 0)) return Errorf("root <svg> viewport width and height must be positive");
  // Without a viewBox the shown box equals the viewport, so both scales are 1.
  vo::Box shown = has_view_box ? view_box : vo::Box{0, 0, w, h};
  double sx = w / shown.width, sy = h / shown.height;
  // Two valid sizes can still have a quotient that underflows to zero or overflows to infinity,
  // for example a width of 1e300 over a box width of 1e-300.
  if (!(sx > 0) || !(sy > 0) || std::isinf(sx) || std::isinf(sy)) {
    return Errorf("root <svg> viewport scale is zero or non-finite");
  }
  const std::string_view* par = root->Attr("preserveAspectRatio");
  // A missing attribute is passed on as empty text, which selects the default alignment and fit.
  vo::AspectRatio aspect = TRY(ParseAspectRatioFor(par ? std::string_view(*par) : "", "root"));
  base::Result<vo::Matrix> transform =
      vo::AspectRatioMatrix(shown, vo::Box{0, 0, w, h}, aspect.align, aspect.fit);
  if (!transform.ok()) return Errorf("root <svg> viewport transform is non-finite");
  return SvgViewport{shown, w, h, aspect, *transform};
}

// Stricter than the root: viewBox, width and height are all required and nothing is derived. The
// position goes out through x and y, which may already be written when a later step fails, so they
// count just on success.
base::Result<SvgViewport> SvgImporter::NestedViewport(const SvgElement* element, double* x,
                                                      double* y) {
  auto [has_view_box, view_box] = TRY(ParseViewBoxFor(element, "nested"));
  if (!has_view_box) return Errorf("nested <svg> requires an explicit viewBox");
  auto [has_width, width] = TRY(ViewportLength(element, "width"));
  auto [has_height, height] = TRY(ViewportLength(element, "height"));
  if (!has_width || !has_height) return Errorf("nested <svg> requires explicit width and height");
  if (!(width > 0) || !(height > 0)) {
    return Errorf("nested <svg> viewport width and height must be positive");
  }
  *x = TRY(LengthAttribute(element, "x", false, 0));
  *y = TRY(LengthAttribute(element, "y", false, 0));
  const std::string_view* par = element->Attr("preserveAspectRatio");
  vo::AspectRatio aspect = TRY(ParseAspectRatioFor(par ? std::string_view(*par) : "", "nested"));
  // The target box starts at the origin, so the returned matrix does not include x and y; the
  // caller has to apply that offset.
  base::Result<vo::Matrix> transform =
      vo::AspectRatioMatrix(view_box, vo::Box{0, 0, width, height}, aspect.align, aspect.fit);
  if (!transform.ok()) return Errorf("nested <svg> viewport transform is non-finite");
  return SvgViewport{view_box, width, height, aspect, *transform};
}

}  // namespace vela::velasvgimport
