/*
 * Assembles PNG, WebP, GIF and JPEG data byte by byte and checks how the container walkers read,
 * refuse or rebuild it. Small helpers make single pieces, and the tests join them, so that a file
 * can be broken at a chosen spot. The PNG and WebP inspectors yield a FirstFramePlan or an error,
 * and some PNG tests go on to BuildFramePNG or DecodeFirst to see that the plan leads to the right
 * pixels. Error texts are compared exactly, so a change to their wording or to the order of the
 * checks shows up here.
 */
#include "vela/internal/rasterimage/containers.h"

#include <gtest/gtest.h>

#include "vela/internal/rasterimage/decode.h"

namespace vela::rasterimage {
namespace containers_test {

std::string Be32Bytes(uint32_t v) {
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string Le32Bytes(uint32_t v) {
  return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}
std::string Le24Bytes(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16)}; }

// The checksum runs over type and data but not the length, and is carried from the first Crc32
// call into the second.
std::string PngChunk(std::string_view type, std::string_view data) {
  std::string out = Be32Bytes(uint32_t(data.size()));
  out.append(type);
  out.append(data);
  return out + Be32Bytes(Crc32(Crc32(0, type), data));
}

const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

// The last five bytes are bit depth 8, colour type 6 (RGBA) and zeros for compression, filter and
// interlace. Their count is passed because a plain literal would end at the first zero byte.
std::string Ihdr(uint32_t w, uint32_t h) {
  return PngChunk("IHDR", Be32Bytes(w) + Be32Bytes(h) + std::string("\x08\x06\x00\x00\x00", 5));
}
std::string Actl(uint32_t frames) { return PngChunk("acTL", Be32Bytes(frames) + Be32Bytes(0)); }
// The four fixed bytes are the delay as a fraction, 1/10 second. Dispose and blend default to the
// valid value 0, and the refusal cases pass 3 and 2 to go out of range.
std::string Fctl(uint32_t seq, uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint8_t dispose = 0,
                 uint8_t blend = 0) {
  return PngChunk("fcTL", Be32Bytes(seq) + Be32Bytes(w) + Be32Bytes(h) + Be32Bytes(x) +
                              Be32Bytes(y) + std::string("\0\1\0\x0a", 4) +
                              std::string{char(dispose), char(blend)});
}
std::string Fdat(uint32_t seq, std::string_view data) {
  return PngChunk("fdAT", Be32Bytes(seq) + std::string(data));
}
std::string Iend() { return PngChunk("IEND", ""); }

// The IDAT data of an RGBA PNG of one colour.
std::string IdatOf(int64_t w, int64_t h, Color16 color) {
  // The encoder does the compression, and the IDAT contents are then taken out of its file. They
  // are later put under Ihdr, which declares 8-bit RGBA, so this relies on EncodePng writing an
  // opaque kNRGBA bitmap with all four channels.
  Bitmap bitmap = *Bitmap::Make(PixelFormat::kNRGBA, Rect{0, 0, w, h});
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) bitmap.Set(x, y, color);
  }
  std::string png = *EncodePng(bitmap);
  std::string data;
  // The walk starts after the 8-byte signature. A chunk takes 12 bytes besides its data (length,
  // type, checksum), so the bound keeps the length bytes readable.
  for (size_t at = 8; at + 12 <= png.size();) {
    uint32_t n = uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
                 uint32_t(uint8_t(png[at + 2])) << 8 | uint8_t(png[at + 3]);
    if (png.substr(at + 4, 4) == "IDAT") data += png.substr(at + 8, n);
    at += n + 12;
  }
  return data;
}

const Color16 kRed{0xFFFF, 0, 0, 0xFFFF};
const Color16 kBlue{0, 0, 0xFFFF, 0xFFFF};

// A 4x3 APNG whose IDAT is not animated; frame 0 is 2x2 at (1,1), in two fdATs.
std::string SkippedDefaultApng() {
  // With no fcTL before it, the IDAT is not part of the animation. Sequence numbers run from 0 to
  // 4 across fcTL and fdAT together. The frame's compressed stream is cut in half, so it inflates
  // fully only when both parts are joined in order.
  std::string frame = IdatOf(2, 2, kRed);
  size_t half = frame.size() / 2;
  return kSignature + Ihdr(4, 3) + Actl(2) + PngChunk("tEXt", std::string("k\0v", 3)) +
         PngChunk("IDAT", IdatOf(4, 3, kBlue)) + Fctl(0, 2, 2, 1, 1) +
         Fdat(1, frame.substr(0, half)) + Fdat(2, frame.substr(half)) + Fctl(3, 4, 3, 0, 0) +
         Fdat(4, IdatOf(4, 3, kBlue)) + Iend();
}

TEST(ApngWalk, FirstFrameOutsideTheDefaultImageIsRebuiltAndPlaced) {
  std::string apng = SkippedDefaultApng();
  FirstFramePlan plan = *InspectPNG(base::Context(), apng);
  EXPECT_TRUE(plan.animated);
  EXPECT_FALSE(plan.default_image_is_first_frame);
  EXPECT_EQ(plan.frame, (Rect{1, 1, 3, 3}));
  EXPECT_TRUE(plan.replace);
  std::string still = *BuildFramePNG(base::Context(), apng, plan);
  // signature, IHDR of the frame's size, tEXt before IDAT, one IDAT, IEND
  EXPECT_EQ(still.substr(16, 8), Be32Bytes(2) + Be32Bytes(2));
  // The signature is 8 bytes and the IHDR chunk 12 + 13 = 25, so the next chunk starts at 33 and
  // its type at 37.
  EXPECT_EQ(still.substr(37, 4), "tEXt");
  EXPECT_FALSE(InspectPNG(base::Context(), still)->animated);

  ImageConfig config = *Config(base::Context(), apng, "png");
  EXPECT_TRUE(config.animated);
  EXPECT_EQ(config.width, 4);
  EXPECT_EQ(config.height, 3);
  Image image = *DecodeFirst(base::Context(), apng, "png");
  // The image has the size of the canvas, not of the frame: the frame fills columns and rows 1 to
  // 2, and the points around it stay transparent.
  ASSERT_EQ(image.Bounds(), (Rect{0, 0, 4, 3}));
  EXPECT_EQ(image.At(0, 0), Color16{});
  EXPECT_EQ(image.At(1, 1), kRed);
  EXPECT_EQ(image.At(2, 2), kRed);
  EXPECT_EQ(image.At(3, 2), Color16{});
}

TEST(ApngWalk, DefaultImageAsFirstFrameIsDecodedPlainly) {
  std::string apng = kSignature + Ihdr(4, 3) + Actl(2) + Fctl(0, 4, 3, 0, 0) +
                     PngChunk("IDAT", IdatOf(4, 3, kBlue)) + Fctl(1, 2, 2, 0, 0) +
                     Fdat(2, IdatOf(2, 2, kRed)) + Iend();
  FirstFramePlan plan = *InspectPNG(base::Context(), apng);
  EXPECT_TRUE(plan.default_image_is_first_frame);
  Image image = *DecodeFirst(base::Context(), apng, "png");
  EXPECT_EQ(image.At(0, 0), kBlue);
  EXPECT_EQ(image.Bounds(), (Rect{0, 0, 4, 3}));
}

TEST(ApngWalk, BrokenStructuresAreRefusedWithTheirMessages) {
  std::string idat = PngChunk("IDAT", IdatOf(4, 3, kBlue));
  std::string f = IdatOf(4, 3, kRed);
  std::string bad_text = PngChunk("tEXt", "a");
  bad_text[bad_text.size() - 1] ^= 1;
  struct Case {
    std::string name, png, want;
  };
  // An IHDR chunk has 25 bytes: 10 of them do not complete even the fixed parts, while 20 give
  // length and type but not all the data. A missing acTL has two messages, depending on whether an
  // IDAT or the IEND comes after the fcTL.
  std::vector<Case> cases = {
      {"short", "\x89PNG", "invalid PNG signature"},
      {"truncated", kSignature + Ihdr(4, 3).substr(0, 10), "truncated PNG chunk"},
      {"truncated data", kSignature + Ihdr(4, 3).substr(0, 20), "truncated PNG chunk data"},
      {"bad text crc", kSignature + Ihdr(4, 3) + bad_text + idat + Iend(),
       "invalid PNG tEXt checksum"},
      {"zero width", kSignature + Ihdr(0, 3) + idat + Iend(), "invalid PNG canvas dimensions"},
      {"sequence",
       kSignature + Ihdr(4, 3) + Actl(2) + Fctl(0, 4, 3, 0, 0) + idat + Fctl(1, 4, 3, 0, 0) +
           Fdat(3, f) + Iend(),
       "APNG sequence number is 3, expected 2"},
      {"too few frames",
       kSignature + Ihdr(4, 3) + Actl(3) + Fctl(0, 4, 3, 0, 0) + idat + Fctl(1, 4, 3, 0, 0) +
           Fdat(2, f) + Iend(),
       "APNG contains 2 frames, acTL declares 3"},
      {"too many frames",
       kSignature + Ihdr(4, 3) + Actl(1) + Fctl(0, 4, 3, 0, 0) + idat + Fctl(1, 4, 3, 0, 0) +
           Fdat(2, f) + Iend(),
       "APNG frame count exceeds acTL declaration"},
      {"dispose", kSignature + Ihdr(4, 3) + Actl(1) + Fctl(0, 4, 3, 0, 0, 3) + idat + Iend(),
       "APNG frame has invalid dispose or blend operation"},
      {"blend", kSignature + Ihdr(4, 3) + Actl(1) + Fctl(0, 4, 3, 0, 0, 0, 2) + idat + Iend(),
       "APNG frame has invalid dispose or blend operation"},
      {"outside", kSignature + Ihdr(4, 3) + Actl(2) + idat + Fctl(0, 4, 3, 1, 0) + Iend(),
       "APNG frame falls outside its logical canvas"},
      {"no data",
       kSignature + Ihdr(4, 3) + Actl(2) + idat + Fctl(0, 4, 3, 0, 0) + Fctl(1, 4, 3, 0, 0) +
           Iend(),
       "APNG frame has no data"},
      {"late actl", kSignature + Ihdr(4, 3) + idat + Actl(1) + Iend(),
       "invalid APNG animation control chunk"},
      {"small default", kSignature + Ihdr(4, 3) + Actl(1) + Fctl(0, 2, 3, 0, 0) + idat + Iend(),
       "APNG IDAT first frame does not cover its logical canvas"},
      {"fdat first", kSignature + Ihdr(4, 3) + Actl(1) + Fdat(0, f) + Iend(),
       "APNG frame data precedes frame control"},
      {"no ihdr", kSignature + Iend(), "PNG is missing IHDR"},
      {"idat first", kSignature + idat + Iend(), "PNG IDAT precedes IHDR"},
      {"fctl without actl", kSignature + Ihdr(4, 3) + Fctl(0, 4, 3, 0, 0) + Iend(),
       "APNG is missing an animation control chunk"},
      {"idat without actl", kSignature + Ihdr(4, 3) + Fctl(0, 4, 3, 0, 0) + idat + Iend(),
       "APNG IDAT data precedes animation control"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<FirstFramePlan> plan = InspectPNG(base::Context(), c.png);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error().Message(), c.want);
  }
  // Bytes after IEND are never read.
  EXPECT_TRUE(InspectPNG(base::Context(), kSignature + Ihdr(4, 3) + idat + Iend() + "junk").ok());
}

// The RIFF size counts the WEBP tag and the body but not the first eight bytes, hence the 4.
std::string RiffWebp(const std::string& body) {
  return "RIFF" + Le32Bytes(uint32_t(body.size() + 4)) + "WEBP" + body;
}
// The size field leaves out the pad byte: a payload of 11 bytes states 11 and takes up 12.
std::string WebpChunk(std::string_view type, std::string_view payload) {
  std::string out(type);
  out += Le32Bytes(uint32_t(payload.size()));
  out.append(payload);
  if (payload.size() & 1) out.push_back('\0');
  return out;
}
std::string Vp8l(uint32_t w, uint32_t h) {
  // Width and height are stored less one in 14 bits each, so 100x50 gives 99 | 49 << 14 = 802915.
  // A width above 16384 would run into the height bits.
  uint32_t bits = (w - 1) | (h - 1) << 14;
  return WebpChunk("VP8L", "\x2f" + Le32Bytes(bits) + std::string(4, '\0'));
}
std::string Vp8x(uint8_t flags, uint32_t w, uint32_t h) {
  return WebpChunk("VP8X", std::string{char(flags), 0, 0, 0} + Le24Bytes(w - 1) + Le24Bytes(h - 1));
}
// Offsets are stored halved, so an odd x or y is rounded down here; sizes are stored less one. The
// fixed part is 16 bytes with a duration of 100 ms, and frames holds whole nested chunks.
std::string Anmf(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint8_t flags,
                 const std::string& frames) {
  return WebpChunk("ANMF", Le24Bytes(x / 2) + Le24Bytes(y / 2) + Le24Bytes(w - 1) +
                               Le24Bytes(h - 1) + Le24Bytes(100) + std::string{char(flags)} +
                               frames);
}
const std::string kAnim = WebpChunk("ANIM", std::string(6, '\0'));

TEST(WebpWalk, StructuresAreCheckedWithTheirMessages) {
  struct Case {
    std::string name, webp, want;
  };
  // A VP8 key frame header has three tag bytes, the start code 9d 01 2a, then the sizes 100 and 50
  // in little-endian order. With the final x the payload has 11 bytes, so WebpChunk has to pad it.
  std::string vp8 =
      WebpChunk("VP8 ", std::string("\0\0\0\x9d\x01\x2a", 6) + std::string{100, 0, 50, 0} + "x");
  // RiffWebp computes a matching outer length for the bodies it wraps, so those cases get past the
  // RIFF length check and fail further in. In "outside", x = 2 plus width 100 exceeds the canvas
  // width of 100; in "chunk past end", 100 bytes are announced and none follow.
  std::vector<Case> cases = {
      {"two streams", RiffWebp(Vp8l(4, 4) + Vp8l(4, 4)),
       "expected exactly one static WebP image bitstream, got 2"},
      {"no stream", RiffWebp(WebpChunk("EXIF", "ab")),
       "expected exactly one static WebP image bitstream, got 0"},
      {"two anim",
       RiffWebp(Vp8x(2, 100, 50) + kAnim + kAnim + Anmf(0, 0, 100, 50, 0, Vp8l(100, 50))),
       "incomplete animated WebP container"},
      {"short anim",
       RiffWebp(Vp8x(2, 100, 50) + WebpChunk("ANIM", "12345") +
                Anmf(0, 0, 100, 50, 0, Vp8l(100, 50))),
       "incomplete animated WebP container"},
      {"no anmf", RiffWebp(Vp8x(2, 100, 50) + kAnim), "incomplete animated WebP container"},
      {"alph with vp8l",
       RiffWebp(Vp8x(2, 100, 50) + kAnim +
                Anmf(0, 0, 100, 50, 0, WebpChunk("ALPH", "a") + Vp8l(100, 50))),
       "invalid WebP first-frame bitstream"},
      {"size mismatch", RiffWebp(Vp8x(2, 100, 50) + kAnim + Anmf(0, 0, 100, 50, 0, Vp8l(100, 49))),
       "WebP first-frame header is 100x50 but its bitstream is 100x49"},
      {"outside", RiffWebp(Vp8x(2, 100, 50) + kAnim + Anmf(2, 0, 100, 50, 0, Vp8l(100, 50))),
       "WebP first frame falls outside its logical canvas"},
      {"chunk past end", RiffWebp(Vp8l(4, 4) + "EXIF" + Le32Bytes(100)),
       "truncated WebP chunk data"},
      {"header", "RIFF1234WEBQ", "invalid WebP RIFF header"},
      {"two vp8x", RiffWebp(Vp8x(0, 4, 4) + Vp8x(0, 4, 4) + Vp8l(4, 4)), "invalid WebP VP8X chunk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<FirstFramePlan> plan = InspectWebP(base::Context(), c.webp, true);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error().Message(), c.want);
  }
  std::string off_by_one = RiffWebp(Vp8l(4, 4));
  off_by_one.push_back('\0');
  EXPECT_EQ(InspectWebP(base::Context(), off_by_one, false).error().Message(),
            "invalid WebP RIFF length");
  // A VP8X without the animation flag and one stream is still.
  FirstFramePlan still = *InspectWebP(base::Context(), RiffWebp(Vp8x(0, 4, 4) + Vp8l(4, 4)), true);
  EXPECT_FALSE(still.animated);
  // ALPH with an odd VP8 chunk: VP8X with the alpha flag, ALPH, VP8 padded.
  FirstFramePlan alpha = *InspectWebP(
      base::Context(),
      RiffWebp(Vp8x(2, 100, 50) + kAnim + Anmf(0, 0, 100, 50, 2, WebpChunk("ALPH", "zz") + vp8)),
      true);
  EXPECT_TRUE(alpha.replace);
  EXPECT_EQ(alpha.still_webp, RiffWebp(Vp8x(0x10, 100, 50) + WebpChunk("ALPH", "zz") + vp8));
  FirstFramePlan lossless = *InspectWebP(
      base::Context(), RiffWebp(Vp8x(2, 100, 50) + kAnim + Anmf(0, 0, 100, 50, 0, Vp8l(100, 50))),
      true);
  // A VP8L stream carries its own size and alpha, so the still file holds that stream alone,
  // without a VP8X.
  EXPECT_EQ(lossless.still_webp, RiffWebp(Vp8l(100, 50)));
}

// The screen is 4x3. Flag 0x80 announces a global table, and zero size bits mean two entries of
// three bytes, so the result has 13 bytes without the table and 19 with it.
std::string GifScreen(bool global_table) {
  std::string out = "GIF89a";
  out += std::string{4, 0, 3, 0, char(global_table ? 0x80 : 0), 0, 0};
  if (global_table) out += std::string(6, '\x10');
  return out;
}
// Ten bytes of descriptor come first, then the LZW code size at index 10, one sub-block of two
// bytes and the zero that ends the chain. The cases below cut at these positions.
std::string GifImage() { return std::string{0x2C, 0, 0, 0, 0, 4, 0, 3, 0, 0, 2, 2, 0x4C, 0x01, 0}; }

TEST(GifWalk, BlocksAreCheckedWithTheirMessages) {
  struct Case {
    std::string name, gif, want;
  };
  // In "sub-block", 13 bytes keep one of the two data bytes; 0x05 completes that block, and 0x01
  // then announces a byte that does not follow. In "code size", 10 bytes stop right after the
  // descriptor.
  std::vector<Case> cases = {
      {"short", "GIF89a", "truncated logical screen descriptor"},
      {"table", GifScreen(true).substr(0, 15), "truncated global color table"},
      {"no trailer", GifScreen(true) + GifImage(), "missing GIF trailer"},
      {"no image", GifScreen(true) + ";", "GIF has no image frame"},
      {"marker", GifScreen(true) + "\x99", "unexpected GIF block marker 0x99"},
      {"extension", GifScreen(true) + "!", "truncated GIF extension"},
      {"descriptor", GifScreen(true) + std::string{0x2C, 0, 0}, "truncated GIF image descriptor"},
      {"sub-block", GifScreen(true) + GifImage().substr(0, 13) + "\x05\x01",
       "truncated GIF sub-block data"},
      {"code size", GifScreen(true) + GifImage().substr(0, 10), "missing GIF LZW code size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<bool> animated = InspectGIF(base::Context(), c.gif);
    ASSERT_FALSE(animated.ok());
    EXPECT_EQ(animated.error().Message(), c.want);
  }
  EXPECT_FALSE(*InspectGIF(base::Context(), GifScreen(true) + GifImage() + ";"));
  EXPECT_TRUE(*InspectGIF(base::Context(), GifScreen(true) + GifImage() + GifImage() + ";"));
}

std::string ExifApp1(bool little, uint16_t tag, uint16_t type, uint32_t count, uint16_t value) {
  auto u16 = [&](uint16_t v) {
    return little ? std::string{char(v), char(v >> 8)} : std::string{char(v >> 8), char(v)};
  };
  auto u32 = [&](uint32_t v) { return little ? Le32Bytes(v) : Be32Bytes(v); };
  // The header (8), entry count (2), one entry (12) and a zero next offset (4) make 26 bytes. The
  // value sits in the first two bytes of its four-byte field, where ParseExifOrientation reads it.
  std::string tiff = (little ? "II" : "MM") + u16(42) + u32(8) + u16(1) + u16(tag) + u16(type) +
                     u32(count) + u16(value) + u16(0) + u32(0);
  std::string payload = std::string("Exif\0\0", 6) + tiff;
  uint16_t length = uint16_t(payload.size() + 2);
  return std::string{char(0xFF), char(0xE1), char(length >> 8), char(length)} + payload;
}

TEST(JpegOrientation, TheFirstValidTagDecides) {
  const std::string soi("\xFF\xD8", 2), sos("\xFF\xDA\x00\x02", 4);
  std::string xmp = std::string("\xFF\xE1\x00\x07", 4) + "http:";
  struct Case {
    std::string name, jpeg;
    uint8_t want;
  };
  // A rejected entry does not end the search: in "long then valid" the first segment yields 0 and
  // the second gives 3. In "fill bytes" two 0xFF stand in for the one that substr(1) drops, so one
  // of them is filler. In "after scan" reading stops at 0xDA, before the tag.
  std::vector<Case> cases = {
      {"none", soi + sos, 1},
      {"big endian", soi + ExifApp1(false, 274, 3, 1, 6) + sos, 6},
      {"little endian", soi + ExifApp1(true, 274, 3, 1, 6) + sos, 6},
      {"after xmp", soi + xmp + ExifApp1(true, 274, 3, 1, 8) + sos, 8},
      {"long type", soi + ExifApp1(true, 274, 4, 1, 6) + sos, 1},
      {"long then valid", soi + ExifApp1(true, 274, 4, 1, 6) + ExifApp1(true, 274, 3, 1, 3) + sos,
       3},
      {"zero", soi + ExifApp1(true, 274, 3, 1, 0) + sos, 1},
      {"nine", soi + ExifApp1(true, 274, 3, 1, 9) + sos, 1},
      {"after scan", soi + sos + ExifApp1(true, 274, 3, 1, 6), 1},
      {"fill bytes", soi + "\xFF\xFF" + ExifApp1(true, 274, 3, 1, 5).substr(1) + sos, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(*JpegExifOrientation(base::Context(), c.jpeg), c.want);
  }
  // An entry count that needs more bytes than the payload holds.
  std::string app1 = ExifApp1(true, 274, 3, 1, 6);
  // Index 18 lies past the marker and length (4), the Exif tag (6) and the TIFF header (8), on the
  // low byte of the entry count. Nine entries need 108 bytes but 16 follow the count, so the
  // parser returns 0 and the result is 1.
  app1[4 + 6 + 8] = 9;
  EXPECT_EQ(*JpegExifOrientation(base::Context(), soi + app1 + sos), 1);
  // The data must still start with a valid SOI, because that check comes before the first look at
  // the context.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  EXPECT_TRUE(base::Is(JpegExifOrientation(ctx, soi + sos).error(), base::ErrCanceled));
}

TEST(OrientedImage, MapsPointsAsTheTableSays) {
  Bitmap bitmap = *Bitmap::Make(PixelFormat::kNRGBA, Rect{0, 0, 4, 2});
  // Pixels record their own x in red and y in green, so equal colours identify the source pixel.
  // The factor 0x101 repeats the byte, which lets an 8-bit bitmap give the value back unchanged.
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x)
      bitmap.Set(x, y, Color16{uint16_t(x * 0x101), uint16_t(y * 0x101), 0, 0xFFFF});
  }
  Image source = Image::Plain(std::move(bitmap), ColorModel::kYCbCr);
  Image six = Image::Oriented(source, 6);
  EXPECT_EQ(six.Bounds(), (Rect{0, 0, 2, 4}));
  // Orientation 6 reads source (y, 1 - x) for the point (x, y), so (1, 3) comes from (3, 0).
  EXPECT_EQ(six.At(0, 0), source.At(0, 1));
  EXPECT_EQ(six.At(1, 3), source.At(3, 0));
  EXPECT_EQ(Image::Oriented(source, 3).At(0, 0), source.At(3, 1));
  EXPECT_EQ(Image::Oriented(source, 1).ViewKind(), Image::View::kPlain);
  EXPECT_EQ(six.At(5, 5), Color16{});
}

TEST(RasterDecode, CancelledContextStopsBeforeAnyWork) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  // The input is no valid image in either format, so getting ErrCanceled shows that the context is
  // looked at first.
  EXPECT_TRUE(base::Is(Config(ctx, "junk", "png").error(), base::ErrCanceled));
  EXPECT_TRUE(base::Is(DecodeFirst(ctx, "junk", "gif").error(), base::ErrCanceled));
}

}  // namespace containers_test
}  // namespace vela::rasterimage
