// The WebP RIFF walk and the still WebP of an animation's first frame.
#include "base/format/format.h"
#include "vela/internal/rasterimage/containers.h"

namespace vela::rasterimage {
namespace {

// Reads a little-endian number without a bounds check, so callers must already know that four
// bytes exist at `at`. Going through uint8_t keeps bytes above 0x7F from being sign-extended.
uint32_t WebpLe32(std::string_view d, size_t at) {
  auto b = reinterpret_cast<const uint8_t*>(d.data()) + at;
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
// Canvas and frame sizes use this width and are stored less one: bytes 8F 01 00 read as 399,
// meaning 400 pixels. Callers check the length first, as for WebpLe32.
uint32_t WebpLe24(std::string_view d, size_t at) {
  auto b = reinterpret_cast<const uint8_t*>(d.data()) + at;
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16;
}
void WebpPutLe32(std::string& out, uint32_t v) {
  char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  out.append(b, 4);
}
// Drops the top byte of v. The values written here are a width or height less one that came from a
// 24-bit field, so nothing is lost.
void WebpPutLe24(std::string& out, uint32_t v) {
  char b[3] = {char(v), char(v >> 8), char(v >> 16)};
  out.append(b, 3);
}

// Both views point into the caller's data, which must outlive the chunk. `next` is where the
// following chunk starts, past any pad byte.
struct WebpChunk {
  std::string_view type;
  std::string_view payload;
  size_t next = 0;
};

// Reads the chunk at offset and requires it to lie wholly before end. `next` is at least 8 past
// offset, so loops that step by it finish even on empty chunks.
base::Result<WebpChunk> ReadWebPChunk(std::string_view data, size_t offset, size_t end) {
  // end < offset is tested first because the unsigned subtraction would otherwise wrap to a huge
  // value.
  if (end < offset || end - offset < 8) return base::Error::New("truncated WebP chunk header");
  uint64_t size = WebpLe32(data, offset + 4);
  // Odd payloads are followed by a pad byte that the size leaves out: size 5 at offset 12 gives
  // next = 26. The sum is 64-bit so a size near 4 GiB cannot wrap, and a missing pad byte counts
  // as truncation.
  uint64_t next = uint64_t(offset) + 8 + size + (size & 1);
  if (next > end) return base::Error::New("truncated WebP chunk data");
  return WebpChunk{data.substr(offset, 4), data.substr(offset + 8, size), size_t(next)};
}

struct WebpSize {
  int64_t width = 0, height = 0;
};

// Reads the size from the bitstream's own header without decoding pixels, so it can be held
// against the size the container claims.
base::Result<WebpSize> WebPBitstreamDimensions(std::string_view type, std::string_view p) {
  if (type == "VP8 ") {
    if (p.size() < 10 || p.substr(3, 3) != std::string_view("\x9d\x01\x2a", 3)) {
      return base::Error::New("invalid WebP VP8 first-frame header");
    }
    // The low 14 bits are the size and the top two a scaling hint: bytes 28 40 give 0x4028, masked
    // to 40.
    int64_t w = (uint8_t(p[6]) | uint8_t(p[7]) << 8) & 0x3FFF;
    int64_t h = (uint8_t(p[8]) | uint8_t(p[9]) << 8) & 0x3FFF;
    return WebpSize{w, h};
  }
  if (type == "VP8L") {
    if (p.size() < 5 || uint8_t(p[0]) != 0x2F) {
      return base::Error::New("invalid WebP VP8L first-frame header");
    }
    // Width and height, each less one, are packed in 14 bits apiece after the signature byte. 40 x
    // 30 is stored as 39 + (29 << 14) = 475175.
    uint32_t bits = WebpLe32(p, 1);
    return WebpSize{int64_t(bits & 0x3FFF) + 1, int64_t((bits >> 14) & 0x3FFF) + 1};
  }
  return base::Error::New("missing WebP first-frame bitstream");
}

// The counterpart of ReadWebPChunk: the size field leaves out the pad byte, so a 5-byte payload is
// written as 14 bytes with size 5.
void AppendWebpChunk(std::string& out, std::string_view type, std::string_view payload) {
  out.append(type);
  WebpPutLe32(out, uint32_t(payload.size()));
  out.append(payload);
  if (payload.size() & 1) out.push_back('\0');
}

// `still` stays empty unless extraction was asked for; the other two fields are filled either way.
struct ExtractedFrame {
  Rect frame;
  bool replace = false;
  std::string still;
};

// Parses the 16-byte frame header, then the chunks inside the frame, and checks that both agree on
// the size. With extract set it also wraps the frame's data as a still WebP file.
base::Result<ExtractedFrame> ExtractWebPFrame(const base::Context& ctx, std::string_view anmf,
                                              bool extract) {
  if (anmf.size() < 16) return base::Error::New("truncated WebP ANMF header");
  ExtractedFrame result;
  // Offsets are stored halved, so a stored 5 means 10 pixels; sizes are stored less one and cannot
  // be zero.
  int64_t x = 2 * int64_t(WebpLe24(anmf, 0)), y = 2 * int64_t(WebpLe24(anmf, 3));
  int64_t width = 1 + int64_t(WebpLe24(anmf, 6)), height = 1 + int64_t(WebpLe24(anmf, 9));
  // Bit 1 set means the frame overwrites the canvas instead of being blended onto it.
  result.replace = (uint8_t(anmf[15]) & 2) != 0;
  result.frame = Rect{x, y, x + width, y + height};
  std::string_view alph, bitstream, bitstream_type;
  size_t offset = 16;
  while (offset < anmf.size()) {
    if (base::Error err = ctx.Err()) return err;
    WebpChunk chunk = TRY(ReadWebPChunk(anmf, offset, anmf.size()));
    if (chunk.type == "ALPH") {
      if (alph.data()) return base::Error::New("multiple WebP ALPH chunks in first frame");
      // A null data() stands for "no ALPH seen yet", so an empty ALPH must still hold a non-null
      // pointer; otherwise it would count as absent and a second one would go unnoticed.
      alph = chunk.payload.data() ? chunk.payload : anmf.substr(offset + 8, 0);
    } else if (chunk.type == "VP8 " || chunk.type == "VP8L") {
      if (bitstream.data()) return base::Error::New("multiple WebP bitstreams in first frame");
      bitstream = chunk.payload;
      bitstream_type = chunk.type;
    }
    offset = chunk.next;
  }
  // A separate alpha plane goes with VP8 alone, since VP8L carries alpha in its own bitstream.
  if (!bitstream.data() || (alph.data() && bitstream_type != "VP8 ")) {
    return base::Error::New("invalid WebP first-frame bitstream");
  }
  WebpSize size = TRY(WebPBitstreamDimensions(bitstream_type, bitstream));
  if (size.width != width || size.height != height) {
    return base::Errorf("WebP first-frame header is %dx%d but its bitstream is %dx%d", width,
                        height, size.width, size.height);
  }
  if (extract) {
    std::string body;
    // The first 18 is the VP8X chunk (8 + 10); the second is two chunk headers and up to two pad
    // bytes.
    body.reserve(alph.size() + bitstream.size() + 18 + 18);
    if (alph.data()) {
      body.append("VP8X");
      WebpPutLe32(body, 10);
      // 0x10 is the alpha flag. The length is given because the literal contains zero bytes, where
      // a plain C string would end.
      body.append(std::string_view("\x10\0\0\0", 4));
      WebpPutLe24(body, uint32_t(width - 1));
      WebpPutLe24(body, uint32_t(height - 1));
      AppendWebpChunk(body, "ALPH", alph);
    }
    AppendWebpChunk(body, bitstream_type, bitstream);
    result.still.reserve(12 + body.size());
    result.still.append("RIFF");
    // The RIFF size counts what follows it, "WEBP" and the body, so the file is 8 bytes longer
    // than this value. InspectWebPWalk tests the same relation.
    WebpPutLe32(result.still, uint32_t(body.size() + 4));
    result.still.append("WEBP");
    result.still.append(body);
  }
  return result;
}

// Walks all top-level chunks before judging the file, since whether it is a still or an animation
// decides which counts must hold.
base::Result<FirstFramePlan> InspectWebPWalk(const base::Context& ctx, std::string_view data,
                                             bool extract) {
  if (data.size() < 12 || data.substr(0, 4) != "RIFF" || data.substr(8, 4) != "WEBP") {
    return base::Error::New("invalid WebP RIFF header");
  }
  uint64_t riff = uint64_t(WebpLe32(data, 4)) + 8;
  if (riff != data.size() || riff < 12) return base::Error::New("invalid WebP RIFF length");
  FirstFramePlan plan;
  int bitstreams = 0, anims = 0;
  bool vp8x = false;
  size_t anim_size = 0;
  std::string_view first_anmf;
  bool has_anmf = false;
  size_t offset = 12;
  while (offset < data.size()) {
    if (base::Error err = ctx.Err()) return err;
    WebpChunk chunk = TRY(ReadWebPChunk(data, offset, data.size()));
    if (chunk.type == "VP8 " || chunk.type == "VP8L") {
      ++bitstreams;
    } else if (chunk.type == "VP8X") {
      // The exact length makes the fixed offsets below valid; the last read ends at byte 9.
      if (vp8x || chunk.payload.size() != 10) return base::Error::New("invalid WebP VP8X chunk");
      vp8x = true;
      plan.canvas = Rect{0, 0, 1 + int64_t(WebpLe24(chunk.payload, 4)),
                         1 + int64_t(WebpLe24(chunk.payload, 7))};
      plan.animated = (uint8_t(chunk.payload[0]) & 2) != 0;
    } else if (chunk.type == "ANIM") {
      if (anims++ == 0) anim_size = chunk.payload.size();
    } else if (chunk.type == "ANMF") {
      // Later ANMF chunks are stepped over for their bounds, but their contents are not parsed.
      if (!has_anmf) first_anmf = chunk.payload;
      has_anmf = true;
    }
    offset = chunk.next;
  }
  // A still needs exactly one bitstream. Its canvas is set here just when a VP8X chunk was
  // present.
  if (!plan.animated) {
    if (bitstreams != 1) {
      return base::Errorf("expected exactly one static WebP image bitstream, got %d", bitstreams);
    }
    return plan;
  }
  if (anims != 1 || anim_size != 6 || !has_anmf) {
    return base::Error::New("incomplete animated WebP container");
  }
  ExtractedFrame frame = TRY(ExtractWebPFrame(ctx, first_anmf, extract));
  plan.has_first_frame = true;
  plan.frame = frame.frame;
  plan.replace = frame.replace;
  plan.still_webp = std::move(frame.still);
  // The frame must fit its canvas: at x = 10, a width of 32 ends at 42 and is refused on a canvas
  // 40 wide.
  if (plan.frame.x0 < 0 || plan.frame.y0 < 0 || plan.frame.x1 > plan.canvas.x1 ||
      plan.frame.y1 > plan.canvas.y1) {
    return base::Error::New("WebP first frame falls outside its logical canvas");
  }
  return plan;
}

}  // namespace

// Validation is the same for both values of extract; without it still_webp is left empty and no
// frame data is copied.
base::Result<FirstFramePlan> InspectWebP(const base::Context& ctx, std::string_view data,
                                         bool extract) {
  base::Result<FirstFramePlan> plan = InspectWebPWalk(ctx, data, extract);
  if (!plan.ok()) return plan.error();
  return plan;
}

}  // namespace vela::rasterimage
