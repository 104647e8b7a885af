// The EXIF orientation of a JPEG, read from its APP1 segments without
// decoding. Malformed metadata means "upright", never an error.
#include "vela/internal/rasterimage/containers.h"

namespace vela::rasterimage {
namespace {

constexpr uint16_t kOrientationTag = 274;
// Entries between two context checks in an IFD.
constexpr uint32_t kExifEntriesPerCheck = 256;

// Reads integers in the byte order that little selects. Neither method checks bounds, so a caller
// must first establish that at + 2 or at + 4 stays within d.
struct ExifReader {
  std::string_view d;
  bool little = false;
  uint32_t U16(size_t at) const {
    auto b = reinterpret_cast<const uint8_t*>(d.data()) + at;
    return little ? uint32_t(b[0]) | uint32_t(b[1]) << 8 : uint32_t(b[0]) << 8 | uint32_t(b[1]);
  }
  uint32_t U32(size_t at) const {
    auto b = reinterpret_cast<const uint8_t*>(d.data()) + at;
    return little
               ? uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24
               : uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
  }
};

}  // namespace

uint8_t ParseExifOrientation(const base::Context& ctx, std::string_view payload) {
  constexpr size_t kTiff = 6;
  // Marker (6), byte order (2), the number 42 (2) and IFD offset (4) make 14 bytes, so the fixed
  // reads below stay inside the payload.
  if (payload.size() < 14 || payload.substr(0, 6) != std::string_view("Exif\0\0", 6)) return 0;
  ExifReader r{payload};
  if (payload.substr(6, 2) == "II") {
    r.little = true;
  } else if (payload.substr(6, 2) != "MM") {
    return 0;
  }
  if (r.U16(8) != 42) return 0;
  uint64_t ifd = r.U32(10);
  uint64_t tiff_size = payload.size() - kTiff;
  // The offset counts from the TIFF header at byte 6. Comparing before subtracting keeps the
  // unsigned difference from wrapping.
  if (ifd > tiff_size || tiff_size - ifd < 2) return 0;
  uint64_t count = r.U16(kTiff + ifd);
  if (count > (tiff_size - ifd - 2) / 12) return 0;
  for (uint64_t k = 0; k < count; ++k) {
    if (k % kExifEntriesPerCheck == 0 && ctx.Err()) return 0;
    size_t entry = size_t(kTiff + ifd + 2 + 12 * k);
    if (r.U16(entry) != kOrientationTag) continue;
    // A single SHORT fills the first two bytes of the four-byte value field in either byte order,
    // so U16 at entry + 8 reads it.
    uint32_t type = r.U16(entry + 2), n = r.U32(entry + 4), value = r.U16(entry + 8);
    if (type != 3 || n != 1 || value < 1 || value > 8) return 0;
    return uint8_t(value);
  }
  return 0;
}

base::Result<uint8_t> JpegExifOrientation(const base::Context& ctx, std::string_view data) {
  if (data.size() < 2 || uint8_t(data[0]) != 0xFF || uint8_t(data[1]) != 0xD8) return 1;
  size_t i = 2;
  while (i < data.size()) {
    if (base::Error err = ctx.Err()) return err;
    if (uint8_t(data[i]) != 0xFF) return 1;
    while (i < data.size() && uint8_t(data[i]) == 0xFF) ++i;
    if (i >= data.size()) return 1;
    uint8_t code = uint8_t(data[i]);
    size_t at = i;  // the code's position
    ++i;
    if (code == 0xD9 || code == 0xDA) return 1;
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD8)) continue;
    if (data.size() - i < 2) return 1;
    size_t length = size_t(uint8_t(data[i])) << 8 | uint8_t(data[i + 1]);
    if (length < 2 || length > data.size() - i) return 1;
    if (code == 0xE1) {
      uint8_t found = ParseExifOrientation(ctx, data.substr(i + 2, length - 2));
      if (found) return found;
      // A 0 can also mean that the parser stopped on a cancelled context. Without this check, a
      // cancellation in the last segment would pass for an upright image.
      if (base::Error err = ctx.Err()) return err;
    }
    // The length counts its own two bytes but not the marker: with the code at 3 and length 34,
    // the next marker starts at 38.
    i = at + 1 + length;
  }
  return 1;
}

}  // namespace vela::rasterimage
