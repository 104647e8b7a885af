/*
 * Accounts for offscreen pixel memory and hands out cleared bitmaps. NewRGBA and NewAlpha size the
 * request, check it against the limit, then take over the cached bitmap or reserve bytes for a new
 * one. The Recycle calls give the bytes back and may keep the image for the next request. Callers
 * must return the same byte count they were given, or the live total drifts.
 */
#include "vela/v2azoraduva/r2avovur/offscreen_budget.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/format/format.h"

namespace vela::r2avovur {

base::Result<int64_t> PixelStorageBytes(const PixelRect& rect, int64_t bytes_per_pixel) {
  if (rect.Empty()) return 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Wrapping subtraction: a negative result means it overflowed.
  int64_t width =
      static_cast<int64_t>(static_cast<uint64_t>(rect.max.x) - static_cast<uint64_t>(rect.min.x));
  int64_t height =
      static_cast<int64_t>(static_cast<uint64_t>(rect.max.y) - static_cast<uint64_t>(rect.min.y));
  // Divides before multiplying, so width * height is never computed when it would overflow.
  if (width < 0 || height < 0 || (width != 0 && kMax / width < height)) {
    return base::Error::New("offscreen pixel storage exceeds the int64 domain");
  }
  int64_t pixels = width * height;
  if (bytes_per_pixel < 0 || (pixels != 0 && kMax / pixels < bytes_per_pixel)) {
    return base::Error::New("offscreen pixel storage exceeds the platform integer domain");
  }
  return pixels * bytes_per_pixel;
}

base::Result<void> OffscreenBudget::CheckLimit(int64_t bytes, std::string_view label) const {
  // Compares by subtraction because live_ + bytes could overflow. With limit 100 and 70 live, 30
  // passes and 31 is refused.
  if (limit_ - live_ < bytes) {
    return base::Errorf(
        "r2avovur: offscreen %s requires %d bytes with %d bytes already live, exceeding limit %d",
        label, bytes, live_, limit_);
  }
  return base::Ok();
}

void OffscreenBudget::DropCache() {
  cached_rgba_.reset();
  cached_alpha_.reset();
  cached_bytes_ = 0;
}

base::Result<int64_t> OffscreenBudget::ReserveBytes(int64_t bytes, std::string_view label) {
  TRY(CheckLimit(bytes, label));
  int64_t after = live_ + bytes;
  // The cache may use only the room between the live bytes and the peak. With peak 100, 40 live
  // and 50 cached, reserving 20 leaves room for 40, so the cache goes.
  if (std::max(peak_, after) - after < cached_bytes_) DropCache();
  live_ = after;
  peak_ = std::max(peak_, live_);
  return bytes;
}

base::Result<OffscreenBudget::Layer> OffscreenBudget::NewRGBA(const PixelRect& rect,
                                                              std::string_view label) {
  base::Result<int64_t> bytes = PixelStorageBytes(rect, 4);
  if (!bytes.ok()) return base::Errorf("r2avovur: %s: %w", label, bytes.error());
  TRY(CheckLimit(*bytes, label));
  // Only the byte size has to match: a 2x8 image can serve a 4x4 request, so stride and rect are
  // rewritten below.
  if (*bytes != 0 && cached_rgba_ && static_cast<int64_t>(cached_rgba_->pix.size()) == *bytes) {
    RgbaBitmap image = std::move(*cached_rgba_);
    // Also clears the moved-from bitmap and its byte count, which would otherwise be counted
    // twice.
    DropCache();
    live_ += *bytes;
    peak_ = std::max(peak_, live_);
    // The buffer still holds the previous layer's pixels.
    std::memset(image.pix.data(), 0, image.pix.size());
    image.stride = 4 * rect.Width();
    image.rect = rect;
    return Layer{std::move(image), *bytes};
  }
  // A miss frees the cached image first, whichever kind it is.
  if (cached_bytes_ != 0) DropCache();
  TRY(ReserveBytes(*bytes, label));
  return Layer{NewRgbaBitmap(rect), *bytes};
}

base::Result<OffscreenBudget::Mask> OffscreenBudget::NewAlpha(const PixelRect& rect,
                                                              std::string_view label) {
  base::Result<int64_t> bytes = PixelStorageBytes(rect, 1);
  if (!bytes.ok()) return base::Errorf("r2avovur: %s: %w", label, bytes.error());
  TRY(CheckLimit(*bytes, label));
  if (*bytes != 0 && cached_alpha_ && static_cast<int64_t>(cached_alpha_->pix.size()) == *bytes) {
    AlphaBitmap image = std::move(*cached_alpha_);
    DropCache();
    live_ += *bytes;
    peak_ = std::max(peak_, live_);
    std::memset(image.pix.data(), 0, image.pix.size());
    image.stride = rect.Width();
    image.rect = rect;
    return Mask{std::move(image), *bytes};
  }
  if (cached_bytes_ != 0) DropCache();
  TRY(ReserveBytes(*bytes, label));
  return Mask{NewAlphaBitmap(rect), *bytes};
}

void OffscreenBudget::RecycleRGBA(RgbaBitmap image, int64_t bytes) {
  live_ -= bytes;
  // The bytes are released in any case, but an image whose buffer differs from the charge is not
  // cached, as cached_bytes_ would misstate it.
  if (bytes == 0 || bytes != static_cast<int64_t>(image.pix.size())) return;
  DropCache();
  cached_rgba_ = std::move(image);
  cached_bytes_ = bytes;
}

void OffscreenBudget::RecycleAlpha(AlphaBitmap image, int64_t bytes) {
  live_ -= bytes;
  if (bytes == 0 || bytes != static_cast<int64_t>(image.pix.size())) return;
  DropCache();
  cached_alpha_ = std::move(image);
  cached_bytes_ = bytes;
}

}  // namespace vela::r2avovur
