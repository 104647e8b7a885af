#pragma once
// SVG stacking: several SVG documents joined top to bottom into one, the
// margins where two of them meet cropped away. The transition diagrams use
// it to join their panels into one picture.
//
//   std::string svg = TRY(MergeSvgs(ctx, {first_panel, steps_panel, last_panel}));
//
// Of each input only its size, its view box and its inner markup (taken
// byte for byte) reach the output; the root's other attributes are dropped.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"

namespace morvex::tools::visualizer {

// A panel larger than this is refused, never cut.
inline constexpr size_t kMaxStackSvgBytes = 64u << 20;
// More inputs than this are refused.
inline constexpr size_t kMaxStackPanels = 4096;
// Inputs parsed at once.
inline constexpr size_t kStackWorkers = 10;

// The root element of one SVG input.
struct Svg {
  std::string XMLName;  // the root's local name; "svg"
  std::string Width;
  std::string Height;
  std::string ViewBox;
  std::string Content;  // the inner markup, verbatim
  // The root's prefixed namespace declarations (prefix, URI), which the
  // inner markup may use; written on the panel's element so that the
  // stacked document stays namespace-well-formed.
  std::vector<std::pair<std::string, std::string>> Namespaces;
};

// A number of a width or height attribute, "px" allowed; 0 when not a number.
double ParseDimension(std::string_view text);
// Width and height, from the view box when either attribute reads 0.
void GetDimensions(const Svg& svg, double& width, double& height);
// Decodes one SVG text; "failed to parse svg: ..." when it is not
// well-formed XML or its root is not an svg element.
base::Result<Svg> ParseSvgRoot(std::string_view text);

// Stacks the non-empty texts of `svgs` in order (see the file comment).
base::Result<std::string> MergeSvgs(const base::Context& ctx, const std::vector<std::string>& svgs);

}  // namespace morvex::tools::visualizer
