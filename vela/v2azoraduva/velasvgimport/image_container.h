#pragma once
// Container walks of embedded still images: each proves, without decoding a
// pixel, that the bytes are one complete PNG, JPEG, GIF or WebP file with
// exactly one still image and nothing after its end. Animated variants are
// refused. Package-private; messages are bare texts for the caller to frame.
#include <cstdint>
#include <span>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/result.h"

namespace vela::velasvgimport {

// "png", "jpeg", "gif" or "webp"; any other name is refused.
base::Result<void> InspectStaticEmbeddedRaster(const base::Context& ctx, std::string_view format,
                                               std::span<const uint8_t> data);
base::Result<void> InspectEmbeddedPng(const base::Context& ctx, std::span<const uint8_t> data);
base::Result<void> InspectEmbeddedJpeg(const base::Context& ctx, std::span<const uint8_t> data);
base::Result<void> InspectEmbeddedGif(const base::Context& ctx, std::span<const uint8_t> data);
base::Result<void> InspectEmbeddedWebp(const base::Context& ctx, std::span<const uint8_t> data);
// The offset after the terminating zero-size sub-block starting at `at`.
base::Result<size_t> SkipEmbeddedGifSubBlocks(const base::Context& ctx,
                                              std::span<const uint8_t> data, size_t at);

}  // namespace vela::velasvgimport
