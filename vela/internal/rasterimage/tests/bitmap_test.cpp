// The decoded-bitmap formats: each pixel read as 16-bit premultiplied RGBA
// at a rectangle that does not start at the origin, with padded rows;
// conversions between formats; and the formats the decoders hand back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "vela/internal/rasterimage/decode.h"
#include "vela/internal/rasterimage/image.h"
#include "vela/internal/rasterimage/tests/image_tools.h"

namespace vela::rasterimage {
namespace bitmap_test {

// Odd, negative and positive corners, so that chroma blocks and row
// offsets are exercised away from zero.
constexpr Rect kBounds{-3, 5, 4, 9};
// The probed pixel sits 4 columns and 2 rows into kBounds, so an offset that forgets to subtract
// the corner lands elsewhere.
constexpr int64_t kX = 1, kY = 7;
constexpr size_t kPadding = 5;

// Padding makes the stride differ from the row size, so code that confuses the two reads a wrong
// pixel. Columns -3 to 3 touch the two-wide chroma blocks starting at -4, -2, 0 and 2, hence the 4
// in the chroma stride. The result is dereferenced directly, so format must be one that the
// factories accept, which kOther is not.
Bitmap PaddedBitmap(PixelFormat format) {
  if (format == PixelFormat::kYCbCr || format == PixelFormat::kNYCbCrA) {
    return *Bitmap::MakeYCbCr(ChromaSubsampling::k420, format == PixelFormat::kNYCbCrA, kBounds,
                              size_t(kBounds.Width()) + kPadding, 4 + kPadding);
  }
  return *Bitmap::Make(format, kBounds, size_t(kBounds.Width()) * BytesPerPixel(format) + kPadding);
}

TEST(BitmapFormats, EveryFormatReadsItsPixelAsPremultipliedSixteenBits) {
  struct Case {
    PixelFormat format;
    std::vector<uint8_t> bytes;  // the pixel as stored (luma, cb, cr, alpha for Y'CbCr)
    RGBA64 want;
  };
  // An 8-bit value c spreads over 16 bits as c * 257, so 10 becomes 2570. For the straight pixel,
  // 200 * 257 * 128 / 255 is 25800.78 and truncates to 25800. Palette entry 1 holds the same
  // straight colour, so it must give the same result.
  const std::vector<Case> cases = {
      {PixelFormat::kRGBA, {10, 20, 30, 40}, {2570, 5140, 7710, 10280}},
      // c * 257 * a / 255 truncated.
      {PixelFormat::kNRGBA, {200, 100, 50, 128}, {25800, 12900, 6450, 32896}},
      {PixelFormat::kRGBA64,
       {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xFF, 0xFF},
       {0x1234, 0x5678, 0x9ABC, 0xFFFF}},
      // c * a / 65535 truncated, big-endian.
      {PixelFormat::kNRGBA64,
       {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x80, 0x00},
       {2330, 11068, 19806, 0x8000}},
      {PixelFormat::kGray, {77}, {19789, 19789, 19789, 65535}},
      {PixelFormat::kGray16, {0x12, 0x34}, {0x1234, 0x1234, 0x1234, 65535}},
      {PixelFormat::kAlpha, {77}, {19789, 19789, 19789, 19789}},
      {PixelFormat::kAlpha16, {0x12, 0x34}, {0x1234, 0x1234, 0x1234, 0x1234}},
      // (65535 - c·257)(65535 - k·257) / 65535.
      {PixelFormat::kCMYK, {0, 255, 128, 64}, {49087, 0, 24447, 65535}},
      {PixelFormat::kYCbCr, {128, 128, 128}, {32896, 32896, 32896, 65535}},
      {PixelFormat::kYCbCr, {255, 128, 128}, {65535, 65535, 65535, 65535}},
      {PixelFormat::kNYCbCrA, {255, 128, 128, 128}, {32896, 32896, 32896, 32896}},
      {PixelFormat::kNYCbCrA, {90, 200, 20, 0}, {0, 0, 0, 0}},
      {PixelFormat::kPaletted, {1}, {25800, 12900, 6450, 32896}},
      {PixelFormat::kPaletted, {7}, {0, 0, 0, 0}},  // past the palette
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(PixelFormatName(c.format));
    Bitmap bm = PaddedBitmap(c.format);
    EXPECT_EQ(bm.Format(), c.format);
    uint8_t* pix = bm.MutablePixels().data();
    // Y'CbCr samples lie in separate planes, so each has its own offset; a fourth byte exists just
    // in the cases with alpha.
    if (c.format == PixelFormat::kYCbCr || c.format == PixelFormat::kNYCbCrA) {
      pix[bm.PixOffset(kX, kY)] = c.bytes[0];
      pix[bm.CbOffset(kX, kY)] = c.bytes[1];
      pix[bm.CrOffset(kX, kY)] = c.bytes[2];
      if (c.bytes.size() > 3) pix[bm.AlphaOffset(kX, kY)] = c.bytes[3];
    } else {
      // For kRGBA the stride is 7 * 4 + 5 = 33, and the pixel starts at 2 * 33 + 4 * 4 = 82.
      EXPECT_EQ(bm.Stride(), size_t(kBounds.Width()) * c.bytes.size() + kPadding);
      std::copy(c.bytes.begin(), c.bytes.end(), pix + bm.PixOffset(kX, kY));
      // The pixel lies where the row and column say.
      EXPECT_EQ(bm.PixOffset(kX, kY),
                size_t(kY - 5) * bm.Stride() + size_t(kX + 3) * c.bytes.size());
    }
    // Two entries are set, so index 1 is the last valid one and index 7 must read as all zeros.
    if (c.format == PixelFormat::kPaletted) {
      ASSERT_TRUE(bm.SetPalette({{10, 20, 30, 255}, {200, 100, 50, 128}}).ok());
    }
    EXPECT_EQ(bm.RGBA64At(kX, kY), c.want);
    EXPECT_EQ(bm.RGBA64At(kBounds.x1, kY), (RGBA64{}));  // outside
    EXPECT_EQ(bm.RGBA64At(kX, kBounds.y0 - 1), (RGBA64{}));
    // The non-premultiplied reading agrees with the premultiplied one.
    Color16 straight = bm.At(kX, kY);
    EXPECT_EQ(Premultiply(straight)[3], c.want[3]);
    Image image = Image::Plain(bm, ColorModel::kNone);
    EXPECT_EQ(image.Format(), c.format);
    EXPECT_EQ(image.RGBA64At(kX, kY), c.want);
  }
}

// The steps 15 and 17 both divide 255, so the loops reach 0 and 255 in every channel and include
// the saturated corners: 18 * 16 * 16 = 4608 triples.
TEST(BitmapFormats, YCbCrConversionIsWithinTwoSixteenBitStepsOfTheRealFormula) {
  for (int y = 0; y < 256; y += 15) {
    for (int cb = 0; cb < 256; cb += 17) {
      for (int cr = 0; cr < 256; cr += 17) {
        RGBA64 got = YCbCrToRGBA64(uint8_t(y), uint8_t(cb), uint8_t(cr));
        double want[3] = {y + 1.402 * (cr - 128), y - 0.344136 * (cb - 128) - 0.714136 * (cr - 128),
                          y + 1.772 * (cb - 128)};
        for (int i = 0; i < 3; i++) {
          // Some triples lie outside RGB and have to saturate: y = 255 with cr = 255 asks for a
          // red of about 433, which clamps to 65535.
          double w = std::clamp(want[i] * 257, 0.0, 65535.0);
          EXPECT_NEAR(double(got[i]), w, 2.0) << y << " " << cb << " " << cr << " " << i;
        }
        EXPECT_EQ(got[3], 65535u);
      }
    }
  }
}

TEST(BitmapFormats, ChromaSamplesAreSharedByTheirBlocks) {
  // (1, 7) and (0, 6) fall in one 2x2 block (blocks start at even
  // coordinates, negative ones included); (-1, 7) and (1, 7) in one 4x1.
  struct Case {
    ChromaSubsampling s;
    bool share_diagonal;
  };
  // The points (1, 7) and (0, 6) differ in column and row, so they share a sample just where a
  // block spans at least two of both. 4:2:2 and 4:1:1 split the rows, 4:4:0 splits the columns and
  // 4:4:4 splits both.
  for (const Case& c : std::vector<Case>{{ChromaSubsampling::k444, false},
                                         {ChromaSubsampling::k422, false},
                                         {ChromaSubsampling::k420, true},
                                         {ChromaSubsampling::k440, false},
                                         {ChromaSubsampling::k411, false},
                                         {ChromaSubsampling::k410, true}}) {
    SCOPED_TRACE(int(c.s));
    Bitmap bm = *Bitmap::MakeYCbCr(c.s, true, kBounds, 0, 0);
    EXPECT_EQ(bm.CbOffset(1, 7) == bm.CbOffset(0, 6), c.share_diagonal);
    bool four = c.s == ChromaSubsampling::k411 || c.s == ChromaSubsampling::k410;
    // Columns 0 to 3 make up one block only when blocks are four wide; with two-wide blocks,
    // column 3 belongs to the block that starts at 2.
    EXPECT_EQ(bm.CbOffset(0, 7) == bm.CbOffset(3, 7), four);
    // Block numbers must round down: rounding towards zero would put -1 / 2 and 0 / 2 in the same
    // block 0.
    EXPECT_EQ(bm.CbOffset(-1, 7) == bm.CbOffset(0, 7), false);  // across a block edge
    // Every sample lies in its plane.
    for (int64_t y = kBounds.y0; y < kBounds.y1; y++) {
      for (int64_t x = kBounds.x0; x < kBounds.x1; x++) {
        // The planes follow each other as Cb, Cr and alpha in one buffer. The offset of the top
        // left pixel is the start of its plane, so staying below the next plane's start shows that
        // a sample has not run over.
        EXPECT_LT(bm.CbOffset(x, y), bm.CrOffset(kBounds.x0, kBounds.y0));
        EXPECT_LT(bm.CrOffset(x, y), bm.AlphaOffset(kBounds.x0, kBounds.y0));
        EXPECT_LT(bm.AlphaOffset(x, y), bm.Pixels().size());
      }
    }
    // Setting a pixel sets the chroma its block shares.
    bm.Set(1, 7, Color16{65535, 0, 0, 65535});
    EXPECT_EQ(bm.RGBA64At(1, 7)[0] > 60000, true);
  }
}

// Random but well-formed pixels of every format.
Bitmap Filled(PixelFormat format, std::mt19937& rng) {
  Bitmap bm = PaddedBitmap(format);
  std::span<uint8_t> pix = bm.MutablePixels();
  // The fill also covers the row padding and, for Y'CbCr, the chroma and alpha planes, so a read
  // that strays into padding meets noise rather than zeros.
  for (uint8_t& b : pix) b = uint8_t(rng());
  if (format == PixelFormat::kPaletted) {
    std::vector<std::array<uint8_t, 4>> palette;
    // The 16 entries are opaque and differ from one another, so a colour taken from one entry has
    // that entry as its single nearest match. ConversionsRoundTrip depends on this when it
    // compares indices byte for byte.
    for (int i = 0; i < 16; i++) {
      palette.push_back({uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 7), 255});
    }
    EXPECT_TRUE(bm.SetPalette(palette).ok());
    // Indices are reduced to 0 to 15 so that none points past the palette. pix was taken before
    // SetPalette and is used again here, so that call must leave the pixel storage where it is.
    for (uint8_t& b : pix) b %= 16;
  }
  // Premultiplied formats hold no colour above alpha.
  for (int64_t y = kBounds.y0; y < kBounds.y1; y++) {
    for (int64_t x = kBounds.x0; x < kBounds.x1; x++) {
      uint8_t* p = pix.data() + bm.PixOffset(x, y);
      imagetest::ClampToAlpha(format, p);
    }
  }
  return bm;
}

TEST(BitmapFormats, ConversionsRoundTrip) {
  // One generator with a fixed seed serves the formats in turn, so runs repeat, but adding or
  // reordering formats changes the bytes that later ones get.
  std::mt19937 rng(3);
  for (int f = 0; f < kPixelFormatCount; f++) {
    PixelFormat format = PixelFormat(f);
    if (format == PixelFormat::kOther) continue;
    SCOPED_TRACE(PixelFormatName(format));
    Bitmap bm = Filled(format, rng);
    // Through the 16-bit format of the same kind (straight or
    // premultiplied) and back.
    bool straight = format == PixelFormat::kNRGBA || format == PixelFormat::kNRGBA64 ||
                    format == PixelFormat::kPaletted || format == PixelFormat::kNYCbCrA;
    // Staying within the kind avoids multiplying or dividing by alpha on the way, which would
    // round and could prevent a byte-exact return at low alpha.
    Bitmap wide = *bm.Convert(straight ? PixelFormat::kNRGBA64 : PixelFormat::kRGBA64);
    Bitmap back;
    if (format == PixelFormat::kPaletted) {
      // Back to the nearest entries of the same palette.
      back = *Bitmap::Make(format, kBounds);
      ASSERT_TRUE(back.SetPalette(bm.Palette()).ok());
      for (int64_t y = kBounds.y0; y < kBounds.y1; y++) {
        for (int64_t x = kBounds.x0; x < kBounds.x1; x++) back.Set(x, y, wide.At(x, y));
      }
    } else {
      back = *Image::Plain(wide, ColorModel::kNone).ToBitmap(format);
    }
    bool lossy = format == PixelFormat::kCMYK || format == PixelFormat::kYCbCr ||
                 format == PixelFormat::kNYCbCrA;
    for (int64_t y = kBounds.y0; y < kBounds.y1; y++) {
      for (int64_t x = kBounds.x0; x < kBounds.x1; x++) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        RGBA64 a = bm.RGBA64At(x, y), w = wide.RGBA64At(x, y);
        for (int i = 0; i < 4; i++) {
          // Widening a premultiplied format must be exact. Straight formats get one 16-bit step of
          // slack for the rounding when alpha is multiplied in.
          EXPECT_NEAR(double(a[i]), double(w[i]), straight ? 1.0 : 0.0);
        }
        if (!lossy) {
          // Pixels are compared one at a time through each bitmap's own offset, since bm has
          // padded rows whose random padding is not part of the image.
          ASSERT_EQ(std::memcmp(back.Pixels().data() + back.PixOffset(x, y),
                                bm.Pixels().data() + bm.PixOffset(x, y), BytesPerPixel(format)),
                    0);
        } else {
          // Y'CbCr and CMYK hold 8-bit values of another colour space:
          // the colour comes back within a few 8-bit levels.
          RGBA64 b = back.RGBA64At(x, y);
          for (int i = 0; i < 4; i++) EXPECT_NEAR(double(a[i]), double(b[i]), 3 * 257.0) << i;
        }
      }
    }
  }
}

TEST(BitmapFormats, ViewsAreTheOtherKind) {
  Bitmap frame = *Bitmap::Make(PixelFormat::kGray, Rect{2, 3, 4, 5});
  // The other three pixels stay as created. Gray has no alpha, so (3, 3) reads as opaque black,
  // while the canvas around the frame reads as transparent.
  frame.Set(2, 3, Color16{65535, 65535, 65535, 65535});
  Image logical = Image::Logical(Image::Plain(frame, ColorModel::kPaletted), Rect{0, 0, 6, 6});
  EXPECT_EQ(logical.Format(), PixelFormat::kOther);
  EXPECT_EQ(logical.RGBA64At(2, 3), (RGBA64{65535, 65535, 65535, 65535}));
  EXPECT_EQ(logical.RGBA64At(3, 3), (RGBA64{0, 0, 0, 65535}));
  EXPECT_EQ(logical.RGBA64At(0, 0), (RGBA64{}));  // the canvas around the frame
  // Orientation 3 turns by 180 degrees and the result starts at the origin, so the frame's top
  // left pixel (2, 3) ends up at the bottom right, (1, 1).
  Image turned = Image::Oriented(Image::Plain(frame, ColorModel::kGray), 3);
  EXPECT_EQ(turned.Format(), PixelFormat::kOther);
  EXPECT_EQ(turned.RGBA64At(1, 1), (RGBA64{65535, 65535, 65535, 65535}));
}

TEST(BitmapFormats, MakeRefusesBadShapesBeforeAllocating) {
  EXPECT_FALSE(Bitmap::Make(PixelFormat::kYCbCr, kBounds).ok());
  EXPECT_FALSE(Bitmap::Make(PixelFormat::kOther, kBounds).ok());
  EXPECT_FALSE(Bitmap::Make(PixelFormat::kRGBA, Rect{0, 0, 0, 4}).ok());
  // 2^15 by 2^14 pixels of 4 bytes come to 2^31 bytes, a size that must be refused by calculation
  // and not by a failed allocation.
  EXPECT_FALSE(Bitmap::Make(PixelFormat::kRGBA, Rect{0, 0, 1 << 15, 1 << 14}).ok());
  EXPECT_EQ(Bitmap::Make(PixelFormat::kRGBA, kBounds, 27).error().Message(),
            "row stride 27 does not fit a row of 28 bytes (at most 4096 bytes padding)");
  EXPECT_FALSE(Bitmap::Make(PixelFormat::kRGBA, kBounds, 28 + kMaxStridePadding + 1).ok());
  Bitmap p = *Bitmap::Make(PixelFormat::kPaletted, kBounds);
  // An 8-bit index reaches 256 entries, so 257 is the first size to refuse.
  EXPECT_FALSE(p.SetPalette(std::vector<std::array<uint8_t, 4>>(257)).ok());
}

// Each PNG colour type and depth decodes into its own format, and reads
// back the colours Pillow wrote.
TEST(BitmapFormatsSlow, DecodersKeepTheirNaturalFormats) {
  imagetest::TempDir dir;
  // The raw literal passes backslashes through to Python and ends at the first closing parenthesis
  // followed by a double quote, so the script must not contain that pair. png16 assembles its
  // files chunk by chunk, with filter byte 0 before each row and big-endian samples, so the checks
  // below know the exact 16-bit values.
  const char* kWrite = R"(
import struct, zlib
from PIL import Image
def smooth(mode):
    im = Image.new("RGBA", (6, 4))
    for y in range(4):
        for x in range(6):
            im.putpixel((x, y), (x * 40, y * 60, 200 - x * 10, 255 if mode != "RGBA" else 60 + x * 30))
    return im.convert(mode)
smooth("L").save("gray.png")
smooth("LA").save("gray_alpha.png")
smooth("RGB").save("rgb.png")
smooth("RGBA").save("rgba.png")
smooth("RGB").quantize(8).save("paletted.png")
smooth("RGB").quantize(4).save("paletted2.png", bits=2)
smooth("L").convert("1").save("bilevel.png")
smooth("RGB").save("photo.jpg", quality=95)
smooth("L").save("gray.jpg", quality=95)
smooth("RGB").convert("CMYK").save("cmyk.jpg", quality=100)
smooth("RGB").quantize(8).save("still.gif")
g = Image.new("I;16", (6, 4))
for y in range(4):
    for x in range(6):
        g.putpixel((x, y), x * 9000 + y * 700)
g.save("gray16.png")
def png16(name, w, h, kind, samples):
    raw = b"".join(b"\0" + b"".join(struct.pack(">H", v) for v in samples[y * w * len(kind):(y + 1) * w * len(kind)]) for y in range(h))
    def chunk(t, body):
        return struct.pack(">I", len(body)) + t + body + struct.pack(">I", zlib.crc32(t + body))
    ct = {"RGB": 2, "RGBA": 6}[kind]
    open(name, "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 16, ct, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
png16("rgb16.png", 2, 1, "RGB", [0x1234, 0x5678, 0x9abc, 0xffff, 0, 0x8000])
png16("rgba16.png", 2, 1, "RGBA", [0x1234, 0x5678, 0x9abc, 0x8000, 0xffff, 0, 1, 0])
)";
  ASSERT_EQ(imagetest::RunPython(kWrite, {}, dir.Dir()).status, 0);
  struct Case {
    std::string file, format;
    PixelFormat want;
    int tolerance;  // against Pillow, 8-bit levels
  };
  // A tolerance of -1 skips the 8-bit comparison with Pillow for the 16-bit files, whose samples
  // are checked after the loop. Opaque RGB maps to kRGBA, where premultiplied and straight are the
  // same; an alpha channel selects a straight format, and bilevel widens to kGray.
  for (const Case& c : std::vector<Case>{{"gray.png", "png", PixelFormat::kGray, 0},
                                         {"gray_alpha.png", "png", PixelFormat::kNRGBA, 0},
                                         {"rgb.png", "png", PixelFormat::kRGBA, 0},
                                         {"rgba.png", "png", PixelFormat::kNRGBA, 0},
                                         {"paletted.png", "png", PixelFormat::kPaletted, 0},
                                         {"paletted2.png", "png", PixelFormat::kPaletted, 0},
                                         {"bilevel.png", "png", PixelFormat::kGray, 0},
                                         {"gray16.png", "png", PixelFormat::kGray16, -1},
                                         {"rgb16.png", "png", PixelFormat::kRGBA64, -1},
                                         {"rgba16.png", "png", PixelFormat::kNRGBA64, -1},
                                         {"photo.jpg", "jpeg", PixelFormat::kYCbCr, 1},
                                         {"gray.jpg", "jpeg", PixelFormat::kGray, 0},
                                         {"cmyk.jpg", "jpeg", PixelFormat::kCMYK, 1},
                                         {"still.gif", "gif", PixelFormat::kPaletted, 0}}) {
    SCOPED_TRACE(c.file);
    std::string bytes = imagetest::ReadFileBytes(dir.Path(c.file));
    base::Result<Image> image = DecodeFirst(base::Context(), bytes, c.format);
    ASSERT_TRUE(image.ok()) << image.error().Message();
    EXPECT_EQ(image->Format(), c.want);
    if (c.tolerance < 0) continue;
    imagetest::ToolRun pil = imagetest::PilDecode(dir, c.file, "raw");
    ASSERT_EQ(pil.status, 0) << pil.output;
    std::string raw = imagetest::ReadFileBytes(dir.Path("raw"));
    Bitmap ours = *image->ToBitmap(PixelFormat::kNRGBA);
    // Both buffers hold 6 * 4 pixels of 4 bytes, 96 in all. The sizes must match before the loop,
    // which indexes both with one counter.
    ASSERT_EQ(raw.size(), ours.Pixels().size());
    int worst = 0;
    for (size_t i = 0; i < raw.size(); i++) {
      worst = std::max(worst, std::abs(int(uint8_t(raw[i])) - int(ours.Pixels()[i])));
    }
    EXPECT_LE(worst, c.tolerance);
  }
  // 16-bit samples as written, big-endian, read as 16-bit colours.
  Image rgb16 =
      *DecodeFirst(base::Context(), imagetest::ReadFileBytes(dir.Path("rgb16.png")), "png");
  EXPECT_EQ(rgb16.RGBA64At(0, 0), (RGBA64{0x1234, 0x5678, 0x9abc, 0xffff}));
  EXPECT_EQ(rgb16.RGBA64At(1, 0), (RGBA64{0xffff, 0, 0x8000, 0xffff}));
  Image rgba16 =
      *DecodeFirst(base::Context(), imagetest::ReadFileBytes(dir.Path("rgba16.png")), "png");
  EXPECT_EQ(rgba16.At(0, 0), (Color16{0x1234, 0x5678, 0x9abc, 0x8000}));
  EXPECT_EQ(rgba16.RGBA64At(0, 0), Premultiply(Color16{0x1234, 0x5678, 0x9abc, 0x8000}));
  Image gray16 =
      *DecodeFirst(base::Context(), imagetest::ReadFileBytes(dir.Path("gray16.png")), "png");
  EXPECT_EQ(gray16.RGBA64At(5, 3),
            (RGBA64{5 * 9000 + 3 * 700, 5 * 9000 + 3 * 700, 5 * 9000 + 3 * 700, 0xffff}));
  // A 16-bit bitmap written and read again keeps its samples.
  Bitmap wide = *rgba16.ToBitmap(PixelFormat::kNRGBA64);
  Image again = *DecodeFirst(base::Context(), *EncodePng(wide), "png");
  // Comparing whole buffers also requires the decoded bitmap to have the same row layout as wide.
  EXPECT_EQ(again.Source().Pixels(), wide.Pixels());
}

}  // namespace bitmap_test
}  // namespace vela::rasterimage
