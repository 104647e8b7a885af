// Colour and gradient texts through every parsing and writing operation:
// none may crash, hang or read out of bounds, whatever the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vela/lib/color/color.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  (void)vela::color::ParseRGBA(text);
  (void)vela::color::ValidColor(text);
  (void)vela::color::PaintVisibleThroughout(text);
  (void)vela::color::Darken(text);
  (void)vela::color::LuminanceCategory(text);
  (void)vela::color::LinearGradientVector(text);
  (void)vela::color::CanonicalGradientStopPosition(text);
  base::Result<vela::color::Gradient> gradient = vela::color::ParseGradient(text);
  if (gradient.ok()) {
    std::string svg = vela::color::GradientToSVG(*gradient);
    int count = static_cast<int>(gradient->color_stops.size());
    double previous = 0;
    for (int i = 0; i < count; ++i) {
      base::Result<double> offset = gradient->color_stops[i].Offset(i, count, previous);
      if (offset.ok()) previous = *offset;
    }
  }
  return 0;
}
