/*
 * Describes shapes as generator calls, runs them as one batch and turns the results into path
 * texts for the sketch renderers. Builders such as PathOf only fill in a call; a Sketcher ties it
 * to a generator in Add, Draw runs everything collected, and Paths or PathData read a result by
 * the index Add returned. Reads must therefore follow Draw, and a call added after Draw has no
 * result until Draw runs again. The label mask and overlay helpers stand apart from that sequence.
 */
#include <cctype>

#include "base/format/format.h"
#include "vela/lib/label/position.h"
#include "vela/lib/svg/markup.h"
#include "vela/v2azoraduva/velasketch/sketch_internal.h"

namespace vela::velasketch::internal {

std::string RoughPath::StyleCSS() const {
  if (stroke_width.empty()) return "";
  return base::Sprintf("stroke-width:%s;", stroke_width);
}

std::string TruncatePathData(std::string_view d) {
  // Each run of digits, a point and digits keeps at most six of the latter:
  // the matches of (\d+)\.(\d+), scanned left to right.
  auto digit = [&](size_t at) {
    // The cast is needed because std::isdigit is undefined for negative values, which a plain char
    // can hold.
    return at < d.size() && std::isdigit(static_cast<unsigned char>(d[at]));
  };
  std::string out;
  out.reserve(d.size());
  size_t i = 0;
  while (i < d.size()) {
    if (!digit(i)) {
      out += d[i++];
      continue;
    }
    size_t start = i;
    while (digit(i)) ++i;
    // Digits are needed on both sides of the point. In ".1234567" the point is copied alone and
    // the digits then count as a whole number, so nothing is cut.
    if (i < d.size() && d[i] == '.' && digit(i + 1)) {
      size_t fraction = i + 1;
      size_t end = fraction;
      while (digit(end)) ++end;
      out.append(d.substr(start, fraction - start));
      // For "1.23456789" this adds "234567" after "1."; moving on to the end of the run drops the
      // "89". An exponent after it is copied unchanged.
      out.append(d.substr(fraction, std::min<size_t>(end - fraction, 6)));
      i = end;
    } else {
      out.append(d.substr(start, i - start));
    }
  }
  return out;
}

size_t Sketcher::NewGenerator() {
  figure_.generators.push_back({.seed = 1});
  return figure_.generators.size() - 1;
}

size_t Sketcher::Add(size_t generator, roughgen::Call call) {
  // Both fields are overwritten, whatever the caller put in them.
  call.generator = generator;
  call.want = roughgen::kWantPaths;
  figure_.calls.push_back(std::move(call));
  return figure_.calls.size() - 1;
}

base::Result<void> Sketcher::Draw() {
  base::Result<std::vector<roughgen::Drawable>> drawn =
      roughgen::Generate(base::Background(), figure_);
  if (!drawn.ok()) return base::Errorf("velasketch: rough generator: %w", drawn.error());
  // Reached only on success, so a failed run leaves earlier results in place.
  drawn_ = std::move(*drawn);
  return {};
}

std::vector<RoughPath> Sketcher::Paths(size_t drawing) const {
  std::vector<RoughPath> out;
  // Results are looked up by call index, which relies on the generator returning one drawable per
  // call in the order added.
  for (const roughgen::PathInfo& path : drawn_.at(drawing).paths) {
    out.push_back({TruncatePathData(path.d), path.stroke, path.stroke_width,
                   path.fill.value_or(std::string())});
  }
  return out;
}

std::vector<std::string> Sketcher::PathData(size_t drawing) const {
  std::vector<std::string> out;
  for (const RoughPath& path : Paths(drawing)) out.push_back(path.d);
  return out;
}

roughgen::Options BaseOptions(double stroke_width) {
  return {.bowing = 2,
          .stroke = "#000",
          .stroke_width = stroke_width,
          .fill = "#000",
          .fill_style = "solid",
          .fill_weight = 2,
          .hachure_gap = 16,
          .seed = 1};
}

roughgen::Call Rectangle(double x, double y, double width, double height,
                         roughgen::Options options) {
  return {.kind = roughgen::Kind::kRectangle,
          .args = {x, y, width, height},
          .options = std::move(options)};
}

roughgen::Call Ellipse(double cx, double cy, double width, double height,
                       roughgen::Options options) {
  return {.kind = roughgen::Kind::kEllipse,
          .args = {cx, cy, width, height},
          .options = std::move(options)};
}

roughgen::Call Line(double x1, double y1, double x2, double y2, roughgen::Options options) {
  return {.kind = roughgen::Kind::kLine, .args = {x1, y1, x2, y2}, .options = std::move(options)};
}

roughgen::Call PathOf(std::string_view d, roughgen::Options options) {
  return {
      .kind = roughgen::Kind::kPath, .path_data = std::string(d), .options = std::move(options)};
}

bool HasLabelMask(const v2irizoz::Shape& shape) {
  // An empty label needs no mask whatever its position; otherwise only a position on the border
  // does.
  return !shape.label.empty() && label::IsBorder(label::FromString(shape.label_position));
}

void SetLabelMask(r2ezeziv::ThemableElement& element, std::string_view diagram_hash,
                  const v2irizoz::Shape& shape) {
  if (!HasLabelMask(shape)) return;
  element.SetMaskID(svg::LiteralID(diagram_hash).String());
}

base::Result<std::string> RenderOverlay(r2ezeziv::ThemableElement& element,
                                        std::string_view color) {
  // The overlay holds a pointer to the element, which the caller keeps alive until Render has
  // returned.
  r2ezeziv::ThemableSketchOverlay overlay(&element, std::string(color));
  return overlay.Render();
}

}  // namespace vela::velasketch::internal
