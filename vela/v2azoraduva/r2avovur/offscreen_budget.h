#pragma once
// The byte budget of every pixel allocation drawing makes beyond the frame
// (layers, masks, filter passes, pattern tiles, the rasteriser's storage).
// It refuses a reservation that would push the live bytes past the limit,
// records the peak, and keeps the last released image for reuse by the next
// layer of the same byte size. Invariants after every operation:
// live <= limit, peak >= live, live + cached bytes <= peak — keeping a
// released layer never raises the memory held above the peak reached.
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/errors/result.h"
#include "vela/v2azoraduva/r2avovur/bitmap.h"

namespace vela::r2avovur {

// Bytes of a bitmap over `rect` with `bytes_per_pixel`; 0 for an empty one.
base::Result<int64_t> PixelStorageBytes(const PixelRect& rect, int64_t bytes_per_pixel);

class OffscreenBudget {
 public:
  void SetLimit(int64_t limit) { limit_ = limit; }
  int64_t Limit() const { return limit_; }
  int64_t Live() const { return live_; }
  int64_t Peak() const { return peak_; }
  int64_t CachedBytes() const { return cached_bytes_; }

  // Charges raw bytes; `label` names the consumer in the refusal.
  base::Result<int64_t> ReserveBytes(int64_t bytes, std::string_view label);
  // Subtracts bytes charged with ReserveBytes.
  void ReleaseBytes(int64_t bytes) { live_ -= bytes; }

  struct Layer {
    RgbaBitmap rgba;
    int64_t bytes = 0;
  };
  struct Mask {
    AlphaBitmap alpha;
    int64_t bytes = 0;
  };
  // A cleared bitmap over `rect` (ordered corners), reused or new.
  base::Result<Layer> NewRGBA(const PixelRect& rect, std::string_view label);
  base::Result<Mask> NewAlpha(const PixelRect& rect, std::string_view label);
  // Releases a reservation and offers the image to the cache.
  void RecycleRGBA(RgbaBitmap image, int64_t bytes);
  void RecycleAlpha(AlphaBitmap image, int64_t bytes);

 private:
  base::Result<void> CheckLimit(int64_t bytes, std::string_view label) const;
  void DropCache();

  int64_t limit_ = 0;
  int64_t live_ = 0;
  int64_t peak_ = 0;
  int64_t cached_bytes_ = 0;
  std::optional<RgbaBitmap> cached_rgba_;  // at most one of the two is set
  std::optional<AlphaBitmap> cached_alpha_;
};

}  // namespace vela::r2avovur
