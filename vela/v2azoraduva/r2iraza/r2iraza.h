#pragma once
// LaTeX labels: validation, SVG rendering through MathJax (TeX input, SVG
// output, display mode, 1 em = 16 px, 1 ex = 8 px) and measuring.
//
//   TRY(vela::r2iraza::ValidateInput(label));
//   std::string svg = TRY(vela::r2iraza::Render(label));
//   vela::r2iraza::Size size = TRY(vela::r2iraza::Measure(label));  // whole px
//
// MathJax runs in the embedded JavaScript engine, one per calling thread
// (made on a thread's first call, which costs the bundle's start-up), so
// any thread may call. MathJax's safe extension is on: TeX cannot put
// javascript:, data: or file: links, scripts' classes or styles into the SVG.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/errors/result.h"

namespace vela::r2iraza {

// The typesetter's work and recursion grow with the input; these bound both
// before MathJax sees it.
inline constexpr size_t kMaxInputBytes = 4096;
inline constexpr int kMaxGroupDepth = 128;

// Nil when the text may be typeset; otherwise the limit or encoding error.
base::Result<void> ValidateInput(std::string_view text);

// The SVG markup of the formula.
base::Result<std::string> Render(std::string_view text);

struct Size {
  int64_t width = 0;   // px
  int64_t height = 0;  // px
  bool operator==(const Size&) const = default;
};

// The formula's size in whole pixels, rounded up.
base::Result<Size> Measure(std::string_view text);

namespace internal {
// The size that the outer svg element's width and height (in ex) give.
base::Result<Size> SvgSizeInPixels(std::string_view markup);
// The embedded MathJax bundle (a script for base/js).
std::string_view MathJaxBundle();
}  // namespace internal

}  // namespace vela::r2iraza
