#pragma once
// A connection's gradient stroke laid over its bounds in world coordinates
// and re-expressed in the frame of the path, each marker and each
// hand-drawn arrowhead: every frame gets a derived gradient element that
// borrows the stops of one base definition, so the colour runs on from the
// line into the arrowheads.
#include <string>
#include <utility>

#include "base/errors/result.h"
#include "vela/lib/color/color.h"
#include "vela/lib/geo/point.h"
#include "vela/v2azoraduva/velaodara/geometry.h"
#include "vela/v2azoraduva/velasvg/drawing.h"

namespace vela::velasvg {

class ConnectionGradient {
 public:
  static base::Result<ConnectionGradient> New(ObjectWriter& writer, DefinitionSet& defined,
                                              const v2irizoz::Connection& connection);
  // "url(#id)" of the gradient seen through `matrix` (world to the frame
  // where the paint is used; the identity for the path).
  std::string Paint(const velaodara::Matrix& matrix);
  const color::Gradient& Base() const { return base_; }

 private:
  ConnectionGradient(ObjectWriter* writer, DefinitionSet* defined, color::Gradient base,
                     velaodara::Matrix box)
      : writer_(writer), defined_(defined), base_(std::move(base)), box_(box) {}

  ObjectWriter* writer_;    // not owned
  DefinitionSet* defined_;  // not owned
  color::Gradient base_;
  velaodara::Matrix box_;  // the unit square onto the gradient bounds
};

// World coordinates into the frame of an end: origin (x, y), x along angle.
velaodara::Matrix WorldToEndpoint(double x, double y, double angle);
// (source, destination) frames along the first and last moving steps.
std::pair<velaodara::Matrix, velaodara::Matrix> MarkerEndpoints(const geo::Point& src_adjustment,
                                                                const geo::Point& dst_adjustment,
                                                                const v2irizoz::Connection& c);
// "matrix(a b c d e f)".
std::string MatrixText(const velaodara::Matrix& m);

// Arrowhead markers.
std::string ArrowheadMarkerID(std::string_view isolated_hash, bool is_target,
                              const v2irizoz::Connection& c);
std::string ArrowheadMarker(bool is_target, std::string_view id, const r2ezeziv::Theme* theme,
                            ConnectionGradient* gradient, const velaodara::Matrix& matrix,
                            const v2irizoz::Connection& c);
std::string MarkerPoints(const std::vector<double>& numbers);

}  // namespace vela::velasvg
