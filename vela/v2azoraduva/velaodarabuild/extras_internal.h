#pragma once
// The builder's neighbours that draw labels, masks, patterns, assets,
// legends, appendices, links and the hand-drawn style. Until they are built
// here, a board that needs one fails with an "unsupported" error instead of
// drawing without it; boards that need none pass through unchanged.
#include "vela/v2azoraduva/velaodarabuild/builder_internal.h"
#include "vela/v2irizoz/shape_geometry.h"

namespace vela::velaodarabuild {

base::Error PreflightAssets(Builder& builder);
base::Error PreflightLegend(Builder& builder);
base::Error PreflightAppendix(Builder& builder);
base::Error CompileLinkRegions(Builder& builder);
v2irizoz::IntBounds VisualBoundingBox(Builder& builder);
base::Result<void> MeasureLegend(Builder& builder, const v2irizoz::IntBounds& full);
base::Result<void> MeasureAppendix(Builder& builder, const v2irizoz::IntBounds& full);
// The error of an unknown or not yet drawable fill pattern; none for "" and
// "none".
base::Error RootFillPattern(Builder& builder, std::string_view pattern);
base::Error ShapeFillPattern(Builder& builder, const v2irizoz::Shape& shape);
base::Result<std::shared_ptr<const velaodara::Mask>> BuildConnectionMask(Builder& builder);
base::Result<std::vector<NodePtr>> BuildConnectionLabels(Builder& builder,
                                                         const v2irizoz::Connection& connection);
base::Result<std::vector<NodePtr>> BuildShapeMarkdown(Builder& builder,
                                                      const v2irizoz::Shape& shape);
base::Error SketchUnsupported();

}  // namespace vela::velaodarabuild
