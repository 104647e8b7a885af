// libFuzzer target: a one-image or one-text document whose asset bytes are
// the input, rendered under small limits. The first byte picks the
// primitive and its transform; the rest is the asset. An image is declared
// with the size its header reports (so the checks reach the decoder), a
// font is used by a shaped, underlined run. Any error is fine except a
// broken internal invariant ("r2avovur: internal"), which aborts.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "vela/internal/rasterimage/decode.h"
#include "vela/v2azoraduva/r2avovur/image_asset.h"
#include "vela/v2azoraduva/r2avovur/render.h"

namespace {

using namespace vela::velaodara;

vela::r2avovur::FrameOptions SmallOptions() {
  vela::r2avovur::FrameOptions o;
  o.scale = 1;
  o.max_width = o.max_height = 64;
  o.max_pixels = 4096;
  o.max_nodes = 256;
  o.max_depth = 16;
  o.max_path_commands = 20000;
  o.max_animation_tracks = 4;
  o.max_animation_keyframes = 16;
  o.max_assets = 4;
  o.max_asset_bytes = 1 << 20;
  o.max_decoded_asset_bytes = 1 << 22;  // 1 Mi pixels at 4 bytes
  o.max_import_depth = 4;
  o.max_offscreen_bytes = 1 << 22;
  o.max_even_odd_clip_work = 1 << 22;
  o.max_scanline_work = 1 << 24;
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::vector<uint8_t> bytes(data + 1, data + size);
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  NodePtr node;
  auto doc = NewDocument({0, 0, 48, 48}, nullptr);
  const double angle = (mode >> 2) * 0.3;
  if (mode & 1) {
    doc->assets["f"] = FontAsset{.mime_type = "font/ttf", .data = bytes};
    node = NewNode(TextRun{.text = "Ag fi\xE2\x80\x94",
                           .origin = {2, 30},
                           .font = {.size = 12.0 + (mode >> 4), .asset = "f"},
                           .fill = SolidPaint{{10, 20, 30, 255}},
                           .underline = (mode & 2) != 0,
                           .strike = (mode & 4) != 0});
  } else {
    std::string format(vela::r2avovur::RasterDataFormat(bytes));
    int64_t w = 1, h = 1;
    if (!format.empty()) {
      auto config = vela::rasterimage::Config(base::Background(), text, format);
      if (config.ok()) {
        w = config->width;
        h = config->height;
      }
    }
    doc->assets["i"] = RasterAsset{.mime_type = "image/" + (format.empty() ? "png" : format),
                                   .data = bytes,
                                   .pixel_width = w,
                                   .pixel_height = h};
    node = NewNode(Image{.asset = "i",
                         .box = {4, 4, 40, 30},
                         .aspect = {AspectAlign((mode >> 1) % 10), AspectFit((mode >> 5) & 1)}});
  }
  node->SetTransform((mode & 2) ? RotateAround(angle, 24, 24) : Identity());
  doc->root = node;
  base::Result<vela::r2avovur::Frame> frame =
      vela::r2avovur::Render(base::Background(), *doc, SmallOptions());
  if (!frame.ok() && frame.error().Message().find("r2avovur: internal") != std::string::npos) {
    std::abort();
  }
  return 0;
}
