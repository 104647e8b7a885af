/*
 * Walks the block structure of PNG, JPEG, GIF and WebP bytes and refuses data that is truncated,
 * animated or followed by extra bytes. InspectStaticEmbeddedRaster picks the walk by format name.
 * Each walk moves an offset forward, compares the size a block declares with the bytes that remain
 * before it skips the block, and succeeds at the format's own end. Nothing is kept between calls,
 * and Poll lets a cancelled context end a walk early.
 */
#include "vela/v2azoraduva/velasvgimport/image_container.h"

#include <string>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/v2azoraduva/velasvgimport/style_value.h"

namespace vela::velasvgimport {
namespace {

// JPEG runs of fill bytes and entropy-coded data poll this often.
constexpr size_t kJpegPollBytes = 32768;

base::Error Fail(std::string_view message) { return base::Error::New(std::string(message)); }

// Neither this reader nor the next tests bounds: the caller has already shown that four bytes
// start at `at`. PNG stores its lengths this way round, so 00 00 01 02 is 258.
uint32_t BigEndian32(std::span<const uint8_t> d, size_t at) {
  return (uint32_t{d[at]} << 24) | (uint32_t{d[at + 1]} << 16) | (uint32_t{d[at + 2]} << 8) |
         uint32_t{d[at + 3]};
}
uint32_t LittleEndian32(std::span<const uint8_t> d, size_t at) {
  return uint32_t{d[at]} | (uint32_t{d[at + 1]} << 8) | (uint32_t{d[at + 2]} << 16) |
         (uint32_t{d[at + 3]} << 24);
}
bool TypeIs(std::span<const uint8_t> d, size_t at, std::string_view type) {
  for (size_t i = 0; i < 4; ++i) {
    if (d[at + i] != static_cast<uint8_t>(type[i])) return false;
  }
  return true;
}

}  // namespace

base::Result<void> InspectEmbeddedPng(const base::Context& ctx, std::span<const uint8_t> data) {
  // The eight signature bytes are skipped without being compared, so the caller settles beforehand
  // that the data is a PNG.
  size_t at = 8;
  while (true) {
    TRY(Poll(ctx));
    // The smallest chunk is 12 bytes: length, type and CRC around no data. The test of `at` comes
    // first because the unsigned subtraction would wrap on data shorter than the signature.
    if (at > data.size() || data.size() - at < 12) return Fail("truncated PNG chunk");
    // Held in 64 bits so that length + 12 cannot wrap: in 32 bits a declared 0xFFFFFFFF would
    // become 11 and pass the next check.
    uint64_t length = BigEndian32(data, at);
    if (data.size() - at < length + 12) return Fail("truncated PNG chunk data");
    if (TypeIs(data, at + 4, "acTL") || TypeIs(data, at + 4, "fcTL") ||
        TypeIs(data, at + 4, "fdAT")) {
      return Fail("animated PNG is unsupported");
    }
    size_t next = at + static_cast<size_t>(length) + 12;
    if (TypeIs(data, at + 4, "IEND")) {
      if (length != 0 || next != data.size())
        return Fail("PNG has malformed IEND or trailing data");
      return {};
    }
    at = next;
  }
}

base::Result<void> InspectEmbeddedJpeg(const base::Context& ctx, std::span<const uint8_t> data) {
  if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8) {
    return Fail("JPEG is missing its SOI marker");
  }
  size_t at = 2;
  while (true) {
    TRY(Poll(ctx));
    if (at >= data.size() || data[at] != 0xFF) {
      return Fail("JPEG has data outside an entropy-coded scan");
    }
    // Any number of FF fill bytes may precede a marker code, so the whole run is consumed here.
    while (at < data.size() && data[at] == 0xFF) {
      ++at;
      if (at % kJpegPollBytes == 0) TRY(Poll(ctx));
    }
    if (at >= data.size()) return Fail("JPEG ends in a partial marker");
    uint8_t marker = data[at++];
    if (marker == 0xD9) {
      if (at != data.size()) return Fail("JPEG has trailing data after its EOI marker");
      return {};
    }
    if (marker == 0xD8) return Fail("JPEG contains an unexpected nested SOI marker");
    // TEM and the restart markers stand alone. Reading a length after one would take the bytes of
    // the next marker for a size.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (data.size() - at < 2) return Fail("JPEG has a truncated marker length");
    // The length counts its own two bytes but not the marker, hence the minimum of 2. FF E0 00 10
    // moves `at` 16 bytes on from the length field.
    size_t length = (size_t{data[at]} << 8) | data[at + 1];
    if (length < 2 || length > data.size() - at) {
      return Fail("JPEG has a malformed or truncated marker segment");
    }
    at += length;
    if (marker != 0xDA) continue;
    // Entropy-coded data: up to a marker other than a stuffed zero or a
    // restart; the walk resumes at the first FF of that run.
    while (true) {
      while (at < data.size() && data[at] != 0xFF) {
        ++at;
        if (at % kJpegPollBytes == 0) TRY(Poll(ctx));
      }
      if (at >= data.size()) return Fail("JPEG is missing its EOI marker");
      // The outer loop expects `at` on an FF and skips fill itself, so a real marker is handed
      // back by returning to the start of its run. For FF FF D9 that is the first FF, and the code
      // above then handles the EOI.
      size_t run = at;
      while (at < data.size() && data[at] == 0xFF) {
        ++at;
        if (at % kJpegPollBytes == 0) TRY(Poll(ctx));
      }
      if (at >= data.size()) return Fail("JPEG entropy data ends in a partial marker");
      uint8_t next = data[at];
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        ++at;
        continue;
      }
      at = run;
      break;
    }
  }
}

// A sub-block is a size byte and that many bytes. With 02 AA BB 00 at offset 20, the result is 24.
// A start beyond the data is refused by the first check, so callers need not test it.
base::Result<size_t> SkipEmbeddedGifSubBlocks(const base::Context& ctx,
                                              std::span<const uint8_t> data, size_t at) {
  while (true) {
    TRY(Poll(ctx));
    if (at >= data.size()) return Fail("truncated GIF sub-blocks");
    size_t size = data[at++];
    if (size == 0) return at;
    if (size > data.size() - at) return Fail("truncated GIF sub-block data");
    at += size;
  }
}

base::Result<void> InspectEmbeddedGif(const base::Context& ctx, std::span<const uint8_t> data) {
  if (data.size() < 13) return Fail("truncated GIF logical screen descriptor");
  size_t at = 13;
  if (data[10] & 0x80) {
    // The low three bits n give 2^(n+1) colors of three bytes each: n = 7 makes 768 bytes, n = 0
    // makes 6.
    size_t table = 3 * (size_t{1} << ((data[10] & 7) + 1));
    if (data.size() - 13 < table) return Fail("truncated GIF global color table");
    at += table;
  }
  int frames = 0;
  while (true) {
    TRY(Poll(ctx));
    if (at >= data.size()) return Fail("GIF is missing its trailer");
    uint8_t block = data[at];
    if (block == 0x21) {
      if (at + 1 >= data.size()) return Fail("truncated GIF extension");
      // Past the introducer and the label, an extension is a chain of sub-blocks whatever its
      // label, so none has to be recognised.
      at = TRY(SkipEmbeddedGifSubBlocks(ctx, data, at + 2));
    } else if (block == 0x2C) {
      if (frames == 1) return Fail("animated GIF is unsupported");
      ++frames;
      if (data.size() - at - 1 < 9) return Fail("truncated GIF image descriptor");
      uint8_t flags = data[at + 9];
      at += 10;
      if (flags & 0x80) {
        size_t table = 3 * (size_t{1} << ((flags & 7) + 1));
        if (data.size() - at < table) return Fail("truncated GIF local color table");
        at += table;
      }
      if (at >= data.size()) return Fail("GIF is missing its LZW code size");
      // The LZW code size byte is stepped over unread; the compressed data follows it as
      // sub-blocks.
      at = TRY(SkipEmbeddedGifSubBlocks(ctx, data, at + 1));
    } else if (block == 0x3B) {
      // A second image was refused above, so the count that fails here is 0.
      if (frames != 1) {
        return base::Errorf("animated or malformed GIF has %d frames; exactly one is required",
                            frames);
      }
      if (at + 1 != data.size()) return Fail("GIF has trailing data");
      return {};
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02x", block);
      return base::Errorf("unexpected GIF block marker %s", hex);
    }
  }
}

base::Result<void> InspectEmbeddedWebp(const base::Context& ctx, std::span<const uint8_t> data) {
  if (data.size() < 12) return Fail("truncated WebP RIFF header");
  // The RIFF length leaves out the first 8 bytes: a file of 100 bytes must declare 92.
  if (uint64_t{LittleEndian32(data, 4)} + 8 != data.size()) {
    return Fail("WebP has invalid RIFF length or trailing data");
  }
  size_t at = 12;
  int bitstreams = 0;
  while (at < data.size()) {
    TRY(Poll(ctx));
    if (data.size() - at < 8) return Fail("truncated WebP chunk header");
    uint64_t size = LittleEndian32(data, at + 4);
    // An odd payload is followed by a pad byte that its size does not count: size 5 at offset 12
    // ends at 26. The 64-bit sum cannot wrap for a 32-bit size.
    uint64_t end = at + 8 + size + (size & 1);
    if (end > data.size()) return Fail("truncated WebP chunk data");
    // VP8X announces animation in a flag bit of its first payload byte. The size test keeps an
    // empty chunk from having its successor's bytes read as flags.
    if (TypeIs(data, at, "ANIM") || TypeIs(data, at, "ANMF") ||
        (TypeIs(data, at, "VP8X") && size > 0 && (data[at + 8] & 2) != 0)) {
      return Fail("animated WebP is unsupported");
    }
    if (TypeIs(data, at, "VP8 ") || TypeIs(data, at, "VP8L")) {
      if (++bitstreams > 1) return Fail("WebP contains multiple static image bitstreams");
    }
    at = static_cast<size_t>(end);
  }
  if (bitstreams != 1) return Fail("WebP must contain exactly one static image bitstream");
  return {};
}

base::Result<void> InspectStaticEmbeddedRaster(const base::Context& ctx, std::string_view format,
                                               std::span<const uint8_t> data) {
  if (format == "png") return InspectEmbeddedPng(ctx, data);
  if (format == "jpeg") return InspectEmbeddedJpeg(ctx, data);
  if (format == "gif") return InspectEmbeddedGif(ctx, data);
  if (format == "webp") return InspectEmbeddedWebp(ctx, data);
  return base::Errorf("unsupported raster format %s", base::Quote(format));
}

}  // namespace vela::velasvgimport
