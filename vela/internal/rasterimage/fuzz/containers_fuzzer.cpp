// libFuzzer target: the container walks and the first-frame decoders on
// arbitrary bytes, each format in turn.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vela/internal/rasterimage/containers.h"
#include "vela/internal/rasterimage/decode.h"

namespace {
// Decoding is tried only below this many pixels, to keep runs fast.
constexpr int64_t kFuzzMaxDecodePixels = 1 << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace vela::rasterimage;
  std::string_view data(reinterpret_cast<const char*>(bytes), size);
  base::Context ctx;
  if (base::Result<FirstFramePlan> plan = InspectPNG(ctx, data);
      plan.ok() && plan->animated && !plan->default_image_is_first_frame) {
    (void)BuildFramePNG(ctx, data, *plan);
  }
  (void)InspectWebP(ctx, data, true);
  (void)InspectGIF(ctx, data);
  (void)JpegExifOrientation(ctx, data);
  for (std::string_view format : {"png", "jpeg", "gif", "webp"}) {
    base::Result<ImageConfig> config = Config(ctx, data, format);
    if (config.ok() && config->width * config->height <= kFuzzMaxDecodePixels) {
      base::Result<Image> image = DecodeFirst(ctx, data, format);
      if (image.ok() && (image->Bounds().Width() != config->width ||
                         image->Bounds().Height() != config->height)) {
        __builtin_trap();  // Config and DecodeFirst must agree on the size
      }
    }
  }
  return 0;
}
