#pragma once
// The fixed snap points of the layout engine's node shapes: for each kind
// whose ports do not depend on the box's proportions, the points per side
// (top, left, bottom, right) as fractions of the node's box. A port lies at
// the box's top-left corner plus (x_percentage * width, y_percentage *
// height). The data is constant and shared freely by parallel workers.
//
//   const nodeshape::SnapPoints* fixed = nodeshape::FixedSnapPoints(nodeshape::Kind::kDiamond);
//   if (fixed != nullptr) { for (geo::RelativePoint p : fixed->top) { ... } }
#include <cstdint>
#include <span>

#include "vela/lib/geo/spacing.h"

namespace vela::nodeshape {

// The engine's shape kinds, numbered in this order.
enum class Kind : uint8_t {
  kSquare = 0,
  kRealSquare,
  kParallelogram,
  kDocument,
  kCylinder,
  kQueue,
  kPage,
  kPackage,
  kStep,
  kCallout,
  kStoredData,
  kPerson,
  kC4Person,
  kDiamond,
  kOval,
  kCircle,
  kHexagon,
  kCloud,
  kTable,
  kClass,
  kText,
  kCode,
  kImage,
};

inline constexpr int kKindCount = 23;

struct SnapPoints {
  std::span<const geo::RelativePoint> top;
  std::span<const geo::RelativePoint> left;
  std::span<const geo::RelativePoint> bottom;
  std::span<const geo::RelativePoint> right;
};

// The fixed entry of the kind, or null for kinds whose points are computed
// from the box (Parallelogram, Document, Cylinder, Queue, Package, Step,
// Callout, StoredData, Table) and for values outside the enumeration.
const SnapPoints* FixedSnapPoints(Kind kind);

}  // namespace vela::nodeshape
