// First frames checked against Debian's image tools on files they make.
#include "vela/internal/rasterimage/decode.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>

#include "base/format/format.h"
#include "vela/internal/rasterimage/containers.h"
#include "vela/internal/rasterimage/tests/image_tools.h"

namespace vela::rasterimage {
namespace decode_test {

using imagetest::ReadFileBytes;
using imagetest::RunPython;
using imagetest::RunTool;
using imagetest::TempDir;

// Largest difference of any channel between our picture and PIL's raw RGBA.
int MaxChannelDifference(const Image& image, const std::string& raw) {
  // PIL's "RGBA" mode holds straight alpha, so the picture is converted to non-premultiplied
  // NRGBA; premultiplied samples would differ wherever alpha is below 255.
  Bitmap ours = *image.ToBitmap(PixelFormat::kNRGBA);
  EXPECT_EQ(raw.size(), ours.Pixels().size());
  // 256 is more than two bytes can differ by (255), so a size mismatch fails any tolerance as well
  // as the check above, and the loop cannot index past the shorter buffer.
  if (raw.size() != ours.Pixels().size()) return 256;
  int worst = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    // char may be signed, so a raw byte goes through uint8_t first: 0xFF must count as 255 and not
    // as -1. Both sides are then int, so the subtraction can go below zero before abs.
    worst = std::max(worst, std::abs(int(uint8_t(raw[i])) - int(ours.Pixels()[i])));
  }
  return worst;
}

// Decodes the first frame under the given format name, which need not match the file's extension.
// On failure it records a non-fatal test error and returns a default Image, so the caller goes on
// to its own comparisons.
Image DecodeFile(const std::string& path, std::string_view format) {
  std::string bytes = ReadFileBytes(path);
  base::Result<Image> image = DecodeFirst(base::Context(), bytes, format);
  // The message after << is evaluated just when the check fails, so error() is not called on a
  // successful result.
  EXPECT_TRUE(image.ok()) << image.error().Message();
  return image.ok() ? *image : Image();
}

// PIL writes the files from two generated pictures, then decodes each one itself. Pixels, the size
// from Config and the animated flag are all held against that second decode, so the loss in the
// lossy formats does not count as a difference.
TEST(RasterDecodeSlow, StillImagesEqualPilDecodes) {
  TempDir dir;
  // The pictures are RGBA even when opaque, which is why the script converts to RGB before saving
  // JPEG. 37 x 23 is no multiple of 8, so the JPEG files end in partly used blocks on the right
  // and at the bottom.
  ASSERT_EQ(imagetest::MakePicture(dir, "opaque", 37, 23, 1).status, 0);
  ASSERT_EQ(imagetest::MakePicture(dir, "alpha", 19, 29, 2, true).status, 0);
  const char* kSave = R"(
from PIL import Image
o = Image.open("opaque.png"); a = Image.open("alpha.png")
o.convert("RGB").save("photo.jpg", quality=90)
o.convert("L").save("gray.jpg", quality=85)
o.convert("RGB").save("lossy.webp", quality=80)
a.save("lossless.webp", lossless=True)
a.save("alpha_lossy.webp", quality=70)
o.convert("RGB").quantize(64).save("still.gif")
o.convert("L").save("gray.png")
o.convert("RGB").quantize(16).save("palette.png")
)";
  ASSERT_EQ(RunPython(kSave, {}, dir.Dir()).status, 0);
  struct Case {
    std::string file, format;
    // Largest channel difference allowed. JPEG gets 1, because decoders may round the inverse
    // transform and colour conversion differently; the other formats, lossy WebP included, must
    // match exactly.
    int tolerance;
  };
  // The last case passes a format name that does not describe the file, so the PNG has to be
  // recognised by its signature.
  for (const Case& c : std::initializer_list<Case>{{"opaque.png", "png", 0},
                                                   {"alpha.png", "png", 0},
                                                   {"gray.png", "png", 0},
                                                   {"palette.png", "png", 0},
                                                   {"photo.jpg", "jpeg", 1},
                                                   {"gray.jpg", "jpeg", 1},
                                                   {"lossy.webp", "webp", 0},
                                                   {"lossless.webp", "webp", 0},
                                                   {"alpha_lossy.webp", "webp", 0},
                                                   {"still.gif", "gif", 0},
                                                   {"opaque.png", "other", 0}}) {
    SCOPED_TRACE(c.file);
    // Each round overwrites "raw", so this must run before the bytes are read back for the
    // comparison.
    imagetest::ToolRun pil = imagetest::PilDecode(dir, c.file, "raw");
    ASSERT_EQ(pil.status, 0) << pil.output;
    Image image = DecodeFile(dir.Path(c.file), c.format);
    EXPECT_LE(MaxChannelDifference(image, ReadFileBytes(dir.Path("raw"))), c.tolerance);
    ImageConfig config = *Config(base::Context(), ReadFileBytes(dir.Path(c.file)), c.format);
    // PilDecode prints the size, for example "37 23" and a newline. Its output also includes
    // standard error, so a Python warning would fail this check too.
    EXPECT_EQ(std::to_string(config.width) + " " + std::to_string(config.height) + "\n",
              pil.output);
    EXPECT_FALSE(config.animated);
  }
}

// webpmux cuts out the first frame and dwebp turns it into a PNG, which gives an independent
// picture to compare with. This works without placing the frame on a canvas because the frame
// covers the full 40 x 30.
TEST(RasterDecodeSlow, AnimatedWebpFirstFrameEqualsWebpmuxFrame) {
  TempDir dir;
  // The first picture has varying alpha, so the lossy round must carry an alpha plane beside its
  // VP8 data, while the lossless round holds alpha inside VP8L.
  ASSERT_EQ(imagetest::MakePicture(dir, "f1", 40, 30, 3, true).status, 0);
  ASSERT_EQ(imagetest::MakePicture(dir, "f2", 40, 30, 4).status, 0);
  for (bool lossy : {false, true}) {
    SCOPED_TRACE(lossy ? "lossy" : "lossless");
    // img2webp applies per-frame options to the images that follow them, so the compression mode
    // has to stand before f1.png to reach both frames.
    std::vector<std::string> make = {"img2webp", "-loop",    "0",   lossy ? "-lossy" : "-lossless",
                                     "f1.png",   "-d",       "100", "f2.png",
                                     "-o",       "anim.webp"};
    ASSERT_EQ(RunTool(make, dir.Dir()).status, 0);
    std::string anim = ReadFileBytes(dir.Path("anim.webp"));
    ImageConfig config = *Config(base::Context(), anim, "webp");
    EXPECT_TRUE(config.animated);
    EXPECT_EQ(config.width, 40);
    EXPECT_EQ(config.height, 30);
    // webpmux counts frames from 1.
    ASSERT_EQ(
        RunTool({"webpmux", "-get", "frame", "1", "anim.webp", "-o", "frame1.webp"}, dir.Dir())
            .status,
        0);
    ASSERT_EQ(RunTool({"dwebp", "frame1.webp", "-o", "theirs.png"}, dir.Dir()).status, 0);
    Image ours = DecodeFile(dir.Path("anim.webp"), "webp");
    EXPECT_EQ(ours.Bounds(), (Rect{0, 0, 40, 30}));
    // PNG is lossless, so writing our pixels out for the compare tool adds no difference of its
    // own.
    imagetest::WriteFileBytes(dir.Path("ours.png"),
                              *EncodePng(*ours.ToBitmap(PixelFormat::kNRGBA)));
    imagetest::ToolRun compare =
        RunTool({"compare", "-metric", "AE", "ours.png", "theirs.png", "null:"}, dir.Dir());
    // The AE metric is the number of differing pixels. ImageMagick prints it on standard error,
    // which RunTool merges into output; "0" must be the whole text, so an error message fails as
    // well.
    EXPECT_EQ(compare.output, "0") << compare.output;
  }
}

// The same pictures are assembled twice, with the IDAT image inside and then outside the
// animation, and the result is compared with the first frame that apngdis writes.
TEST(RasterDecodeSlow, ApngFirstFrameEqualsApngdisFrame) {
  TempDir dir;
  ASSERT_EQ(imagetest::MakePicture(dir, "frame1", 24, 16, 5, true).status, 0);
  ASSERT_EQ(imagetest::MakePicture(dir, "frame2", 24, 16, 6, true).status, 0);
  // Three pictures leave two animated frames even when -f takes the first one out of the
  // animation.
  ASSERT_EQ(imagetest::MakePicture(dir, "frame3", 24, 16, 7, true).status, 0);
  // With -f the IDAT image is not part of the animation.
  for (bool skip_first : {false, true}) {
    SCOPED_TRACE(skip_first ? "IDAT outside the animation" : "IDAT is frame 0");
    std::vector<std::string> make = {"apngasm",    "anim.png", "frame1.png", "frame2.png",
                                     "frame3.png", "-kc",      "-z0"};
    if (skip_first) make.push_back("-f");
    ASSERT_EQ(RunTool(make, dir.Dir()).status, 0);
    std::string anim = ReadFileBytes(dir.Path("anim.png"));
    FirstFramePlan plan = *InspectPNG(base::Context(), anim);
    EXPECT_TRUE(plan.animated);
    EXPECT_EQ(plan.default_image_is_first_frame, !skip_first);
    ASSERT_EQ(RunTool({"apngdis", "anim.png", "out"}, dir.Dir()).status, 0);
    // The number in apngdis's file names may be padded to one, two or three digits, so the three
    // spellings are tried in turn.
    std::string theirs = std::filesystem::exists(dir.Path("out1.png")) ? "out1.png" : "out01.png";
    if (!std::filesystem::exists(dir.Path(theirs))) theirs = "out001.png";
    Image ours = DecodeFile(dir.Path("anim.png"), "png");
    imagetest::WriteFileBytes(dir.Path("ours.png"),
                              *EncodePng(*ours.ToBitmap(PixelFormat::kNRGBA)));
    imagetest::ToolRun compare =
        RunTool({"compare", "-metric", "AE", "ours.png", theirs, "null:"}, dir.Dir());
    EXPECT_EQ(compare.output, "0") << compare.output;
    // Removing the file makes sure the next round can read just what its own apngasm run wrote.
    std::filesystem::remove(dir.Path("anim.png"));
  }
}

// gifsicle joins two GIFs of different sizes and splits them again, and PIL decodes the first part
// as the reference. The second half covers a frame that does not fill its screen.
TEST(RasterDecodeSlow, GifFirstFrameEqualsGifsicleExplodedFrame) {
  TempDir dir;
  // Quantizing changes colours, but before the GIF is written; both decoders start from the same
  // stored palette and indices, so an exact match can be asked for.
  const char* kFrames = R"(
from PIL import Image
for i, (w, h) in enumerate([(30, 20), (12, 8)]):
    img = Image.new("RGB", (w, h))
    px = img.load()
    for y in range(h):
        for x in range(w):
            px[x, y] = ((x * 8 + i * 90) % 256, (y * 12) % 256, 128)
    img.quantize(32).save("f%d.gif" % i)
)";
  ASSERT_EQ(RunPython(kFrames, {}, dir.Dir()).status, 0);
  ASSERT_EQ(RunTool({"gifsicle", "f0.gif", "f1.gif", "-o", "anim.gif"}, dir.Dir()).status, 0);
  ASSERT_EQ(RunTool({"gifsicle", "--explode", "anim.gif", "-o", "part"}, dir.Dir()).status, 0);
  std::string anim = ReadFileBytes(dir.Path("anim.gif"));
  EXPECT_TRUE(Config(base::Context(), anim, "gif")->animated);
  Image ours = DecodeFile(dir.Path("anim.gif"), "gif");
  // The exploded file has no .gif extension; PIL recognises it by content.
  ASSERT_EQ(imagetest::PilDecode(dir, "part.000", "raw").status, 0);
  EXPECT_EQ(MaxChannelDifference(ours, ReadFileBytes(dir.Path("raw"))), 0);

  // A first frame smaller than the screen leaves the rest transparent.
  ASSERT_EQ(RunTool({"gifsicle", "--logical-screen", "40x30", "--position", "5,6", "f1.gif", "-o",
                     "small.gif"},
                    dir.Dir())
                .status,
            0);
  Image small = DecodeFile(dir.Path("small.gif"), "gif");
  EXPECT_EQ(small.Bounds(), (Rect{0, 0, 40, 30}));
  // The 12 x 8 frame covers (5,6)-(17,14) of the 40 x 30 screen, so the picture is expected to be
  // a logical view around a smaller frame.
  EXPECT_EQ(small.ViewKind(), Image::View::kLogical);
  // (0,0) lies outside the frame and must read as all zero; (5,6) is the frame's own top left
  // pixel and must be fully opaque.
  EXPECT_EQ(small.At(0, 0), Color16{});
  EXPECT_EQ(small.At(5, 6).a, 0xFFFF);
  // Decoding by signature places the frame on the screen as well, so the
  // size agrees with Config under any format name.
  std::string small_bytes = ReadFileBytes(dir.Path("small.gif"));
  for (std::string_view format : {"other", "jpeg"}) {
    ImageConfig config = *Config(base::Context(), small_bytes, format);
    Image image = *DecodeFirst(base::Context(), small_bytes, format);
    EXPECT_EQ(image.Bounds(), (Rect{0, 0, config.width, config.height})) << format;
  }
}

// Orientation 6 means the stored picture must be turned 90 degrees clockwise for viewing. The
// stored 30 x 20 therefore becomes 20 x 30, and Config has to report the turned size too, so that
// it agrees with the decoded bounds.
TEST(RasterDecodeSlow, JpegOrientationSixSwapsTheSizeAndDecodesUpright) {
  TempDir dir;
  ASSERT_EQ(imagetest::MakePicture(dir, "src", 30, 20, 8).status, 0);
  ASSERT_EQ(RunPython("from PIL import Image\nImage.open('src.png').convert('RGB').save('o.jpg', "
                      "quality=95)",
                      {}, dir.Dir())
                .status,
            0);
  // With -n exiftool takes the numeric tag value instead of its descriptive name.
  ASSERT_EQ(RunTool({"exiftool", "-n", "-Orientation=6", "-overwrite_original", "o.jpg"}, dir.Dir())
                .status,
            0);
  std::string jpeg = ReadFileBytes(dir.Path("o.jpg"));
  EXPECT_EQ(*JpegExifOrientation(base::Context(), jpeg), 6);
  ImageConfig config = *Config(base::Context(), jpeg, "jpeg");
  EXPECT_EQ(config.width, 20);
  EXPECT_EQ(config.height, 30);
  Image image = DecodeFile(dir.Path("o.jpg"), "jpeg");
  EXPECT_EQ(image.Bounds(), (Rect{0, 0, 20, 30}));
  // The last argument makes PIL apply the EXIF orientation, so its raw bytes are upright like
  // ours.
  imagetest::ToolRun pil = imagetest::PilDecode(dir, "o.jpg", "raw", true);
  ASSERT_EQ(pil.output, "20 30\n");
  EXPECT_LE(MaxChannelDifference(image, ReadFileBytes(dir.Path("raw"))), 1);
}

// On Linux ru_maxrss is in KiB and is a high-water mark: it does not fall when memory is freed, so
// a large buffer that was used and released still shows.
long PeakRssKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(RasterDecodeSlow, BombsAreRefusedWithinBoundedMemory) {
  long before = PeakRssKilobytes();
  // A 100,000 x 100,000 PNG header: measured without decoding, refused before allocating.
  std::string idat = "x";
  std::string huge = std::string("\x89PNG\r\n\x1a\n", 8);
  // Builds a PNG chunk: big-endian length, type, data, then a CRC over type and data but not the
  // length. The CRC of the type is the starting value for the data, which equals one pass over
  // both.
  auto chunk = [](std::string_view type, std::string_view data) {
    std::string out{char(data.size() >> 24), char(data.size() >> 16), char(data.size() >> 8),
                    char(data.size())};
    out.append(type);
    out.append(data);
    uint32_t crc = Crc32(Crc32(0, type), data);
    return out + std::string{char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
  };
  // The bytes 00 01 86 A0 are 100,000, once for width and once for height. At four bytes a pixel
  // the full picture would take 40 GB.
  std::string ihdr{0, 1, char(0x86), char(0xA0), 0, 1, char(0x86), char(0xA0), 8, 6, 0, 0, 0};
  huge += chunk("IHDR", ihdr) + chunk("IDAT", "x") + chunk("IEND", "");
  ImageConfig config = *Config(base::Context(), huge, "png");
  EXPECT_EQ(config.width, 100000);
  base::Result<Image> decoded = DecodeFirst(base::Context(), huge, "png");
  ASSERT_FALSE(decoded.ok());
  // The one-byte IDAT is no zlib stream and could fail by itself, so the text is checked to show
  // that the size limit was the reason.
  EXPECT_NE(decoded.error().Message().find("exceeds the limit"), std::string::npos);

  // A GIF of 10,000 frames: walked, and only the first decoded.
  std::string gif = "GIF89a";
  gif += std::string{8, 0, 8, 0, char(0x80), 0, 0};
  gif += std::string(6, '\x40');
  std::string image{0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0};  // one pixel
  // Each copy adds 15 bytes, so the whole file stays near 150 KB.
  for (int i = 0; i < 10000; ++i) gif += image;
  gif += ";";
  EXPECT_TRUE(Config(base::Context(), gif, "gif")->animated);
  base::Result<Image> first = DecodeFirst(base::Context(), gif, "gif");
  EXPECT_TRUE(first.ok()) << first.error().Message();

  // A GIF whose 1 x 1 screen passes every size check but whose first frame
  // claims 16,384 pixels a side (or 65,535, past the bitmap limit): refused
  // before the frame's bitmap is made.
  for (int side : {16384, 65535}) {
    SCOPED_TRACE(side);
    std::string wide = "GIF89a";
    wide += std::string{1, 0, 1, 0, char(0x80), 0, 0};
    wide += std::string(6, '\x40');
    // GIF stores sizes with the low byte first: 16384 is 0x4000, giving 0x00 then 0x40.
    char low = char(side & 0xFF), high = char(side >> 8);
    wide += std::string{0x2C, 0, 0, 0, 0, low, high, low, high, 0, 2, 2, 0x44, 0x01, 0};
    wide += ";";
    // Config takes its size from the screen, so it succeeds here although the decode below must
    // fail.
    EXPECT_EQ(Config(base::Context(), wide, "gif")->width, 1);
    base::Result<Image> refused = DecodeFirst(base::Context(), wide, "gif");
    ASSERT_FALSE(refused.ok());
    // The exact text ties the refusal to the bounds check and not to a later failure in the short
    // pixel data.
    EXPECT_EQ(refused.error().Message(),
              base::Sprintf("GIF first-frame bounds (0,0)-(%d,%d) fall outside logical canvas "
                            "(0,0)-(1,1)",
                            side, side));
  }
  long grown = PeakRssKilobytes() - before;
  std::printf("peak RSS growth during the bombs: %ld KiB\n", grown);
  // 64 * 1024 KiB is 64 MiB. A filled 16,384 x 16,384 RGBA bitmap alone would need 1 GiB.
  EXPECT_LT(grown, 64 * 1024);
}

}  // namespace decode_test
}  // namespace vela::rasterimage
