#pragma once
// Pencil shading of a sketch shape whose fill changes over an animation
// (the shape's SketchFillTransition): diagonal bands of ink laid down one
// after another over a paper colour, with a graphite copy of the strokes
// that fades as the shading completes. The geometry is one pure function
// that the SVG and scene outputs share.
//
//   std::optional<velasketch::PencilFill> fill = velasketch::SamplePencilFill(shape);
//   if (fill) for (const velasketch::PencilBand& band : fill->bands) { ... }
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vela/v2azoraduva/velaodara/geometry.h"
#include "vela/v2irizoz/diagram.h"

namespace vela::velasketch {

// One band per 8 units of the shape's half perimeter, at most this many, so
// one shape's strokes are at most 64 quadrilaterals.
inline constexpr int kMaxPencilBands = 64;

// A band's four corners in shape-local coordinates (origin at the shape's
// top-left, y downwards).
using PencilBand = std::array<velaodara::Point, 4>;

struct PencilFill {
  std::string paper;              // under the strokes; the final colour once complete
  std::string ink;                // the strokes' colour
  double graphite_opacity = 0;    // of a copy of the strokes in "N1"; 0 for none
  std::vector<PencilBand> bands;  // reach up to one band step beyond the box
  bool operator==(const PencilFill&) const = default;
};

// None without a fill transition or with a width or height not positive.
std::optional<PencilFill> SamplePencilFill(const v2irizoz::Shape& shape);

// The one colour standing for the changing fill where no shading is drawn
// (the streak overlays): `fill` without a transition.
std::string TexturePaint(std::string_view fill, const v2irizoz::Shape& shape);

// The background of a Markdown label; empty for none (an inside label of a
// shape whose fill is being shaded).
std::string MarkdownBackground(bool sketch, const v2irizoz::Shape& shape);

}  // namespace vela::velasketch
