// libFuzzer target: the streaming SVG check and the probe on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vela/lib/imageasset/imageasset_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace vela::imageasset;
  std::string_view data(reinterpret_cast<const char*>(bytes), size);
  base::Context ctx;
  (void)internal::ValidateSVG(ctx, data, 1 << 16);
  Limits limits;
  // Limits start at 0 and a check fails above its bound, so bounds left unset would turn away
  // nearly all input early. The SVG bound, 65536, is the smallest of the three byte bounds and so
  // the one that applies to SVG text.
  limits.max_fetched_bytes = limits.max_encoded_bytes = limits.max_decompressed_bytes = 1 << 20;
  limits.max_svg_bytes = 1 << 16;
  limits.max_decoded_width = limits.max_decoded_height = 1024;
  limits.max_decoded_pixels = 1 << 20;
  limits.max_assets = 1;
  limits.max_cumulative_encoded_bytes = limits.max_cumulative_decoded_bytes = 1 << 24;
  (void)internal::ProbeResource(ctx, data, "image/svg+xml", int64_t(size), int64_t(size), limits,
                                [](int64_t, int64_t) -> base::Result<std::function<void()>> {
                                  // The probe may call this operation, and calling an empty
                                  // std::function throws, so it does nothing instead.
                                  return std::function<void()>([] {});
                                });
  return 0;
}
