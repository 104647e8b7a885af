#include "vela/v2azoraduva/internal/patternassets/patternassets.h"

#include <string>
#include <utility>

#include "base/format/format.h"
#include "base/text/base64.h"
#include "vela/lib/compression/compression.h"
#include "vela/lib/panic/panic.h"
#include "vela/v2azoraduva/internal/patternassets/digests.inc"
#include "vela/v2azoraduva/internal/patternassets/patternassets_internal.h"

namespace vela::patternassets {
namespace internal {
// Defined by the embedded data files.
std::string_view PaperTextureBrotli();
std::string_view GrainPNGBytes();
std::string_view SketchStreakText();
std::string_view UnavailableImageText();
}  // namespace internal

std::string internal::DecompressPaperTexture(std::string_view packed) {
  base::Result<std::string> text = compression::DecompressBrotli(packed);
  if (!text.ok()) {
    // A broken build, not bad input: the job that asked for the texture
    // fails, the process (and every other job in it) goes on.
    panic::Raise(base::Sprintf("patternassets: decompress canonical paper texture: %s",
                               text.error().Message()));
  }
  return std::move(*text);
}

std::string_view PaperTexture() {
  // Made once and kept for the life of the process; never destroyed, so a
  // thread still reading at exit keeps a valid text. A raise leaves it
  // unmade, and the next call tries again.
  static const std::string* const texture =
      new std::string(internal::DecompressPaperTexture(internal::PaperTextureBrotli()));
  return *texture;
}

std::string_view PaperTextureBrotli() { return internal::PaperTextureBrotli(); }

std::string_view GrainPNG() { return internal::GrainPNGBytes(); }

std::string_view GrainPatternSVG() {
  static const std::string* const svg = [] {
    // scale(1/466 1/349) stretches the image over the inner pattern's unit
    // square, which covers the whole tile.
    std::string text =
        "<pattern id=\"grain-%[1]s\" x=\"0\" y=\"0\" width=\"300\" height=\"300\" "
        "patternUnits=\"userSpaceOnUse\">"
        "<g opacity=\"0.8\" clip-path=\"url(#clip0_3943_51420-%[1]s)\">"
        "<path d=\"M300 0H0V300H300V0Z\" fill=\"url(#pattern0-%[1]s)\" fill-opacity=\"0.9\"/>"
        "</g>"
        "<defs>"
        "<pattern id=\"pattern0-%[1]s\" patternContentUnits=\"objectBoundingBox\" width=\"1\" "
        "height=\"1\">"
        "<use href=\"#image0_3943_51420-%[1]s\" transform=\"scale(0.00214592 0.00286533)\"/>"
        "</pattern>"
        "<clipPath id=\"clip0_3943_51420-%[1]s\">"
        "<rect width=\"300\" height=\"300\" fill=\"white\"/>"
        "</clipPath>"
        "<image id=\"image0_3943_51420-%[1]s\" width=\"466\" height=\"349\" "
        "href=\"data:image/png;base64,";
    text += base::EncodeBase64(GrainPNG());
    text += "\"/></defs></pattern>";
    return new std::string(std::move(text));
  }();
  return *svg;
}

std::string_view PaperTextureDigest() { return LARIMO_PAPER_TEXTURE_DIGEST; }
std::string_view GrainPNGDigest() { return LARIMO_GRAIN_PNG_DIGEST; }

std::string_view SketchStreakSource() { return internal::SketchStreakText(); }

std::string_view UnavailableImageSVG() { return internal::UnavailableImageText(); }

}  // namespace vela::patternassets
