// The GIF block walk: counts images without decoding any.
#include <cstdio>

#include "base/format/format.h"
#include "vela/internal/rasterimage/containers.h"

namespace vela::rasterimage {
namespace {

// Steps from length byte to length byte and returns the offset just past the zero that ends the
// chain. With lengths 2 and 0 and p = 20, it moves to 23 and returns 24.
base::Result<size_t> SkipGIFSubBlocks(const base::Context& ctx, std::string_view data, size_t p) {
  while (true) {
    if (base::Error err = ctx.Err()) return err;
    if (p >= data.size()) return base::Error::New("truncated GIF sub-blocks");
    size_t size = uint8_t(data[p]);
    if (size == 0) return p + 1;
    // p is below data.size() here, so the subtraction cannot wrap.
    if (data.size() - p - 1 < size) return base::Error::New("truncated GIF sub-block data");
    p += size + 1;
  }
}

}  // namespace

base::Result<bool> InspectGIF(const base::Context& ctx, std::string_view data) {
  if (data.size() < 13) return base::Error::New("truncated logical screen descriptor");
  size_t p = 13;
  uint8_t flags = uint8_t(data[10]);
  if (flags & 0x80) {
    // The low three bits hold n for a table of 2^(n+1) colours of 3 bytes: n = 1 gives 3 << 2 = 12
    // bytes.
    size_t table = 3u << ((flags & 7) + 1);
    if (data.size() < 13 + table) return base::Error::New("truncated global color table");
    p += table;
  }
  int64_t images = 0;
  while (true) {
    if (base::Error err = ctx.Err()) return err;
    if (p >= data.size()) return base::Error::New("missing GIF trailer");
    uint8_t marker = uint8_t(data[p]);
    if (marker == 0x21) {
      // Extensions are skipped alike, whatever their label: the marker and label bytes, then the
      // sub-blocks.
      if (p + 1 >= data.size()) return base::Error::New("truncated GIF extension");
      p = TRY(SkipGIFSubBlocks(ctx, data, p + 2));
    } else if (marker == 0x2C) {
      if (data.size() - p - 1 < 9) return base::Error::New("truncated GIF image descriptor");
      uint8_t image_flags = uint8_t(data[p + 9]);
      size_t table = (image_flags & 0x80) ? (3u << ((image_flags & 7) + 1)) : 0;
      if (data.size() < p + 10 + table) return base::Error::New("truncated local color table");
      size_t code_size = p + 10 + table;
      if (code_size >= data.size()) return base::Error::New("missing GIF LZW code size");
      p = TRY(SkipGIFSubBlocks(ctx, data, code_size + 1));
      // Counted once its data has ended properly; since the answer waits for the trailer, a file
      // cut after its first image is an error, not a still picture.
      ++images;
    } else if (marker == 0x3B) {
      if (images == 0) return base::Error::New("GIF has no image frame");
      return images > 1;
    } else {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", marker);
      return base::Errorf("unexpected GIF block marker 0x%s", hex);
    }
  }
}

}  // namespace vela::rasterimage
