// Raster image assets, image placement and image drawing: refusal messages
// as tables, Pillow's decoding reproduced at native size, the native-size
// and sampled paths, and vector images with their import checks.
#include "vela/internal/rasterimage/image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include "base/context/context.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "vela/internal/rasterimage/tests/image_tools.h"
#include "vela/v2azoraduva/r2avovur/image_asset.h"
#include "vela/v2azoraduva/r2avovur/image_primitive.h"
#include "vela/v2azoraduva/r2avovur/preflight.h"
#include "vela/v2azoraduva/r2avovur/render.h"
#include "vela/v2azoraduva/r2avovur/tests/frame_testing.h"

namespace vela::r2avovur {
namespace {

using namespace velaodara;
using frame_testing::PixelBytes;

// Dropping the background leaves pixels that no image touches at alpha 0, so the tests below can
// read a pixel's alpha as its coverage. With a background set, the checks for 0 outside a box and
// for 128 at a half-covered edge would measure the background as well.
FrameOptions ImageOptions() {
  FrameOptions o = VisualizerOptions(Document{});
  o.background.reset();
  return o;
}

// A success becomes the string "ok", so a table can hold passing and refused cases in the same
// `want` column and compare them with one expectation.
std::string ImageErrorOf(const base::Result<Frame>& r) {
  return r.ok() ? "ok" : r.error().Message();
}

// The root comes from the LARIMO_SOURCE_DIR environment variable and falls back to the current
// directory. Without the variable, the tests that need the Python script work only when started
// from the source root.
std::filesystem::path SourceDir() {
  const char* root = std::getenv("LARIMO_SOURCE_DIR");
  return std::filesystem::path(root ? root : ".") / "vela/v2azoraduva/r2avovur/tests";
}

// A file that cannot be opened gives an empty vector, not an error, so callers have to check the
// size before they index into the result.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A w x h RGBA PNG whose pixel (x, y) is `colour(x, y)`, non-premultiplied.
template <typename F>
std::vector<uint8_t> MakePng(int w, int h, F colour) {
  // The result is dereferenced without a check, so a size that the bitmap refuses ends the test
  // program here and does not fail one expectation. Callers pass small positive sizes.
  rasterimage::Bitmap bm =
      *rasterimage::Bitmap::Make(rasterimage::PixelFormat::kNRGBA, rasterimage::Rect{0, 0, w, h});
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      Color c = colour(x, y);
      // `Set` takes 16-bit channels. Multiplying by 257 repeats the byte in both halves: 1 becomes
      // 0x0101 and 255 becomes 65535, so both ends of the range map exactly and full opacity stays
      // full.
      bm.Set(x, y,
             {uint16_t(c.r * 257), uint16_t(c.g * 257), uint16_t(c.b * 257), uint16_t(c.a * 257)});
    }
  }
  std::string png = *rasterimage::EncodePng(bm);
  return {png.begin(), png.end()};
}

// The declared size is taken from the same `w` and `h` as the data, so the asset is consistent as
// built. Tests that need a mismatch change a field afterwards.
RasterAsset PngAsset(int w, int h, Color c) {
  return RasterAsset{.mime_type = "image/png",
                     .data = MakePng(w, h, [&](int, int) { return c; }),
                     .pixel_width = w,
                     .pixel_height = h};
}

// The asset is filed under the ID that the image itself names, so the reference resolves whatever
// ID the caller picks. `m` is the transform of the image node, inside the view box `view`.
std::shared_ptr<Document> ImageDocument(Box view, RasterAsset asset, Image image,
                                        Matrix m = Identity()) {
  NodePtr node = NewNode(image);
  // This ID is part of the expected text of render errors, such as `node "img" image geometry`, so
  // renaming it breaks those expectations.
  node->id = "img";
  node->SetTransform(m);
  auto doc = NewDocument(view, node);
  doc->assets[image.asset] = std::move(asset);
  return doc;
}

// The expected pixels are made at run time: the Python script writes the encoded files, one raw
// `.rgba` file per case and the list `cases.txt` into a temporary directory. The test needs
// /usr/bin/python3 and stops here if the script's exit status is not 0.
TEST(ImageAsset, NativeSizeImagesReproducePillowDecoding) {
  base::TempDir dir("vela_image_reference");
  ASSERT_EQ(base::RunProgram({"/usr/bin/python3", (SourceDir() / "image_reference.py").string(),
                              dir.path().string()})
                .status,
            0);
  std::ifstream cases(dir.path() / "cases.txt");
  std::string line;
  int n = 0;
  // Each line holds six fields separated by blanks: name, file, MIME type, width, height and the
  // largest channel difference allowed. A name or file with a space in it would shift the fields
  // after it.
  while (std::getline(cases, line)) {
    std::istringstream in(line);
    std::string name, file, mime;
    int w = 0, h = 0, tolerance = 0;
    in >> name >> file >> mime >> w >> h >> tolerance;
    SCOPED_TRACE(name);
    n++;
    RasterAsset asset{.mime_type = mime,
                      .data = ReadBytes(dir.path() / file),
                      .pixel_width = w,
                      .pixel_height = h};
    // View box and image box both equal the bitmap's size, so one bitmap pixel lands on one frame
    // pixel and no resampling blurs the comparison with the reference.
    auto doc = ImageDocument({0, 0, double(w), double(h)}, asset,
                             Image{.asset = "a", .box = {0, 0, double(w), double(h)}});
    base::Result<Frame> frame = Render(base::Background(), *doc, ImageOptions());
    ASSERT_TRUE(frame.ok()) << frame.error().Message();
    std::vector<uint8_t> want = ReadBytes(dir.path() / (name + ".rgba"));
    // This has to come before the loops, which index `want` by width and height. It also turns a
    // missing reference file, read as an empty vector, into a failure here instead of a read past
    // the end.
    ASSERT_EQ(want.size(), size_t(w) * h * 4);
    int worst = 0;
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        for (int c = 0; c < 4; c++) {
          // The two sides are laid out differently: the frame's rows are found through its stride,
          // while the reference is tightly packed at `w` * 4 bytes a row.
          int d = std::abs(PixelBytes(*frame, x, y)[c] - want[(size_t(y) * w + x) * 4 + c]);
          worst = std::max(worst, d);
        }
      }
    }
    // The worst difference is checked once per case, so a bad decode reports one number and not a
    // failure for each channel of each pixel.
    EXPECT_LE(worst, tolerance);
  }
  // If `cases.txt` were missing or cut short, the loop would run too few times and still pass. The
  // count catches that, and it has to change whenever the script gains or loses a case.
  EXPECT_EQ(n, 11);
}

TEST(ImageAsset, ValidationRefusesWithItsMessages) {
  const std::vector<uint8_t> png = MakePng(3, 2, [](int, int) { return Color{1, 2, 3, 255}; });
  std::vector<uint8_t> corrupt = png;
  // Byte 20 follows the 8-byte signature, the chunk's length and type (4 bytes each) and the
  // 4-byte width, so it is the first byte of the height. The signature stays whole, which lets the
  // data count as PNG and fail only on its contents.
  corrupt[20] ^= 0xff;  // the header's checksum no longer matches
  struct Case {
    std::string name;
    RasterAsset asset;
    // Bytes still left in the budget for decoded assets. It may be negative, and the message then
    // reports 0 bytes remaining.
    int64_t remaining;
    std::string want;
  };
  // A `decoded` of 0 means that no footprint is declared, and the computed one is used: 3 x 2
  // pixels at 4 bytes make 24. Any other value is held against those 24 bytes, so both 23 and -1
  // are refused as too small.
  auto with = [&](std::string mime, std::vector<uint8_t> data, int64_t w, int64_t h,
                  int64_t decoded = 0) {
    return RasterAsset{.mime_type = std::move(mime),
                       .data = std::move(data),
                       .pixel_width = w,
                       .pixel_height = h,
                       .decoded_bytes = decoded};
  };
  const std::string label = "r2avovur: raster asset \"a\"";
  const std::string unsupported =
      "; supported raster MIME types are image/png, image/jpeg, image/gif, and image/webp";
  // Apart from the field under test the cases keep valid values, so each message can be traced to
  // one check. The "size" case swaps 3x2 to 2x3: pixel count and footprint stay the same, and only
  // comparing the two dimensions can tell them apart.
  for (const Case& c : std::vector<Case>{
           {"no data", with("image/png", {}, 3, 2), 100, label + " has no data"},
           {"zero width", with("image/png", png, 0, 2), 100,
            label + " has invalid declared dimensions 0x2"},
           {"jpg", with("image/jpg", png, 3, 2), 100,
            label + " has unsupported MIME type \"image/jpg\"" + unsupported},
           {"upper case", with("IMAGE/PNG", png, 3, 2), 100,
            label + " has unsupported MIME type \"IMAGE/PNG\"" + unsupported},
           {"parameter", with("image/png;q=1", png, 3, 2), 100,
            label + " has unsupported MIME type \"image/png;q=1\"" + unsupported},
           {"short signature", with("image/png", {png.begin(), png.begin() + 5}, 3, 2), 100,
            label + " data has no supported raster signature"},
           {"mislabelled", with("image/jpeg", png, 3, 2), 100,
            label + " declares MIME type \"image/jpeg\" but data has PNG signature"},
           {"size", with("image/png", png, 2, 3), 100,
            label + " declares dimensions 2x3 but encoded data is 3x2"},
           {"small footprint", with("image/png", png, 3, 2, 23), 100,
            label + " declares a 23-byte decoded footprint below the required 24 bytes"},
           {"negative footprint", with("image/png", png, 3, 2, -1), 100,
            label + " declares a -1-byte decoded footprint below the required 24 bytes"},
           {"budget", with("image/png", png, 3, 2), 23,
            label + " decoded storage requires 24 bytes, exceeding the 23 bytes remaining under "
                    "MaxDecodedAssetBytes"},
           {"negative budget", with("image/png", png, 3, 2), -5,
            label + " decoded storage requires 24 bytes, exceeding the 0 bytes remaining under "
                    "MaxDecodedAssetBytes"},
           {"declared budget", with("image/png", png, 3, 2, 1000), 999,
            label + " decoded storage requires 1000 bytes, exceeding the 999 bytes remaining under "
                    "MaxDecodedAssetBytes"},
       }) {
    SCOPED_TRACE(c.name);
    auto r = ValidateRasterAsset(base::Background(), "a", c.remaining, c.asset);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), c.want);
  }
  auto malformed =
      ValidateRasterAsset(base::Background(), "a", 100, with("image/png", corrupt, 3, 2));
  ASSERT_FALSE(malformed.ok());
  // Only the start of the message is compared, because the text after the colon comes from the PNG
  // decoder. `rfind` with position 0 matches nowhere but at the beginning, which makes it a prefix
  // test.
  EXPECT_EQ(malformed.error().Message().rfind(label + " has malformed PNG data: ", 0), 0u)
      << malformed.error().Message();

  // Exactly the footprint left passes; a larger declared footprint is charged as declared.
  auto exact = ValidateRasterAsset(base::Background(), "a", 24, with("image/png", png, 3, 2));
  ASSERT_TRUE(exact.ok());
  // A successful validation returns a pair: the format name found in the data, and the bytes to
  // charge to the budget.
  EXPECT_EQ(exact->first, "png");
  EXPECT_EQ(exact->second, 24);
  auto declared =
      ValidateRasterAsset(base::Background(), "a", 1000, with("image/png", png, 3, 2, 1000));
  ASSERT_TRUE(declared.ok());
  EXPECT_EQ(declared->second, 1000);

  // A cancelled context wins.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  // The data is the corrupt PNG from above, which would be refused by itself. Getting
  // `ErrCanceled` therefore shows that cancellation is reported in place of the malformed-data
  // error.
  auto cancelled = ValidateRasterAsset(ctx, "a", 100, with("image/png", corrupt, 3, 2));
  EXPECT_TRUE(base::Is(cancelled.error(), base::ErrCanceled));
}

// The footprint is that of the decoded pixels, not of the file's own samples: the two 16-bit
// models cost 8 bytes a pixel and the others here cost 4, even 8-bit grey and paletted images.
TEST(ImageAsset, FootprintsAndSignatures) {
  using rasterimage::ColorModel;
  EXPECT_EQ(*RasterDecodedBytes(ColorModel::kGray16, 10, 10), 800);
  EXPECT_EQ(*RasterDecodedBytes(ColorModel::kNRGBA64, 10, 10), 800);
  EXPECT_EQ(*RasterDecodedBytes(ColorModel::kGray, 10, 10), 400);
  EXPECT_EQ(*RasterDecodedBytes(ColorModel::kPaletted, 10, 10), 400);
  EXPECT_EQ(*RasterDecodedBytes(ColorModel::kNone, 10, 10), 400);
  const int64_t max = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(RasterDecodedBytes(ColorModel::kGray, 0, 3).error().Message(),
            "decoded dimensions 0x3 are invalid");
  // The two overflow checks are separate. Here width times height already exceeds int64. In the
  // next case the count of `max / 4 + 1` pixels still fits, and only multiplying it by 4 bytes
  // overflows.
  EXPECT_EQ(RasterDecodedBytes(ColorModel::kGray, max, 2).error().Message(),
            "decoded pixel count overflows int64");
  EXPECT_EQ(RasterDecodedBytes(ColorModel::kGray, max / 4 + 1, 1).error().Message(),
            "decoded byte count overflows int64");
  // The largest count that still fits: `max / 4` rounds down, so four times it is `max` - 3.
  EXPECT_EQ(*RasterDecodedBytes(ColorModel::kGray, max / 4, 1), max / 4 * 4);

  // The argument is built from a C string literal, which ends at its first zero byte. The
  // signatures used here contain none; one that did would be cut short without notice.
  auto bytes = [](std::string s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  EXPECT_EQ(RasterDataFormat(bytes("\x89PNG\r\n\x1a\n")), "png");
  // Seven of the eight signature bytes are not enough, and an unknown format gives an empty
  // string, not an error.
  EXPECT_EQ(RasterDataFormat(bytes("\x89PNG\r\n\x1a")), "");
  EXPECT_EQ(RasterDataFormat(bytes("\xff\xd8\xff")), "jpeg");
  EXPECT_EQ(RasterDataFormat(bytes("GIF87a")), "gif");
  EXPECT_EQ(RasterDataFormat(bytes("GIF89a")), "gif");
  EXPECT_EQ(RasterDataFormat(bytes("GIF90a")), "");
  // The four bytes after RIFF are the container's length field. The values here do not match the
  // length of the data, and the format is still recognised from the two tags around them.
  EXPECT_EQ(RasterDataFormat(bytes("RIFF\1\2\3\4WEBP")), "webp");
  EXPECT_EQ(RasterDataFormat(bytes("RIFF\1\2\3\4WEBX")), "");
}

TEST(ImageAsset, DecodedSizeMustMatchTheDeclaration) {
  // An APNG whose first frame is 2x2 on a 3x2 canvas decodes to the canvas;
  // a still whose header matches is accepted, then checked after decoding.
  RasterAsset asset = PngAsset(3, 2, {9, 8, 7, 255});
  auto prepared = DecodeRasterAsset(base::Background(), "a", "png", asset);
  ASSERT_TRUE(prepared.ok()) << prepared.error().Message();
  EXPECT_EQ((*prepared)->width, 3);
  EXPECT_EQ((*prepared)->bounds.Height(), 2);
  EXPECT_EQ((*prepared)->format, RasterPixelFormat::kNRGBA);
  // Only the declaration changes and the encoded data stays 3x2, so this call shows that decoding
  // compares sizes by itself, without `ValidateRasterAsset` having run first.
  asset.pixel_width = 4;
  EXPECT_EQ(DecodeRasterAsset(base::Background(), "a", "png", asset).error().Message(),
            "r2avovur: raster asset \"a\" decoded pixels are 3x2, want declared dimensions 4x2");
}

TEST(ImageAsset, LookupRefusesWithItsMessages) {
  struct Case {
    std::string name;
    Image image;
    bool fill_animation;
    std::string want;
  };
  Document doc;
  doc.view_box = {0, 0, 4, 4};
  // This asset exists but is of the wrong kind, which keeps the "not a raster or vector asset"
  // refusal apart from the one for a missing asset.
  doc.assets["font"] = FontAsset{.mime_type = "font/ttf", .data = std::vector<uint8_t>{1, 2, 3}};
  FrameOptions options = CompleteOptions(ImageOptions());
  const base::Context ctx_preflight = base::Background();  // kept by the preflight
  Preflight preflight(ctx_preflight, doc, options, {{0, 0}, {4, 4}});
  const Box box{0, 0, 1, 1};
  // Apart from "empty id" and "font", the cases name asset "x", which the document does not have.
  // Their messages therefore also fix the order of the checks: animation, box and aspect policy
  // are refused before the missing asset is reported.
  for (const Case& c : std::vector<Case>{
           {"animated",
            {.asset = "x", .box = box},
            true,
            "r2avovur: node \"n\" image cannot be targeted by paint or stroke animation"},
           {"empty id",
            {.asset = "", .box = box},
            false,
            "r2avovur: node \"n\" image has an empty asset ID"},
           {"box",
            {.asset = "x", .box = {0, 0, -1, 1}},
            false,
            "r2avovur: node \"n\" image: negative box size"},
           {"align",
            {.asset = "x", .box = box, .aspect = {AspectAlign(10), AspectFit::kFitMeet}},
            false,
            "r2avovur: node \"n\" image has invalid aspect-ratio policy align=10 fit=0"},
           {"fit",
            {.asset = "x", .box = box, .aspect = {AspectAlign(1), AspectFit(2)}},
            false,
            "r2avovur: node \"n\" image has invalid aspect-ratio policy align=1 fit=2"},
           {"font",
            {.asset = "font", .box = box},
            false,
            "r2avovur: node \"n\" image asset \"font\" is not a raster or vector asset (got "
            "velaodara::FontAsset)"},
           {"missing",
            {.asset = "x", .box = box},
            false,
            "r2avovur: node \"n\" image references missing asset \"x\""},
       }) {
    SCOPED_TRACE(c.name);
    AnimatedOverrides o;
    // The override's presence is what gets refused; its colour does not matter. The other cases
    // leave `o` empty.
    if (c.fill_animation) o.fill_color = Color{1, 2, 3, 4};
    auto r = preflight.ImageAsset("n", c.image, o);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), c.want);
  }
}

// The preflight keeps its own handle of the context: one made from a
// temporary still sees the cancellation.
TEST(ImageAsset, APreflightKeepsItsContext) {
  Document doc;
  doc.view_box = {0, 0, 4, 4};
  // The asset is well formed, so the error expected from `Assets` can come only from the cancelled
  // context.
  doc.assets["a"] = PngAsset(2, 2, {1, 2, 3, 255});
  FrameOptions options = CompleteOptions(ImageOptions());
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  Preflight preflight(base::Context(ctx), doc, options, {{0, 0}, {4, 4}});
  base::Result<void> assets = preflight.Assets();
  ASSERT_FALSE(assets.ok());
  EXPECT_TRUE(base::Is(assets.error(), base::ErrCanceled));
}

TEST(ImagePlacement, AlignAndFitPlaceTheBitmap) {
  struct Case {
    int align;
    int fit;
    Box want;
  };
  // A 20x10 bitmap in a 40x40 box at (10, 10).
  const Box box{10, 10, 40, 40};
  // Meet scales by min(40/20, 40/10) = 2 to 40x20 and leaves 20 units of height: y is 10, 20 or 30
  // for top, middle and bottom. Slice scales by 4 to 80x40, 40 too wide: x is 10, -10 or -30.
  // Aligns 1 to 9 run left to right, then top to bottom, and 0 stretches to the box whatever the
  // fit.
  for (const Case& c : std::vector<Case>{
           {0, 0, {10, 10, 40, 40}},
           {0, 1, {10, 10, 40, 40}},
           {1, 0, {10, 10, 40, 20}},
           {5, 0, {10, 20, 40, 20}},
           {9, 0, {10, 30, 40, 20}},
           {1, 1, {10, 10, 80, 40}},
           {5, 1, {-10, 10, 80, 40}},
           {9, 1, {-30, 10, 80, 40}},
           {3, 1, {-30, 10, 80, 40}},
           {7, 0, {10, 30, 40, 20}},
       }) {
    SCOPED_TRACE(testing::Message() << c.align << " " << c.fit);
    Box got = *ImagePlacement(20, 10, AspectAlign(c.align), AspectFit(c.fit), box);
    EXPECT_EQ(got.x, c.want.x);
    EXPECT_EQ(got.y, c.want.y);
    EXPECT_EQ(got.width, c.want.width);
    EXPECT_EQ(got.height, c.want.height);
  }
  // A box without width is no error and keeps its own height of 5. Scaling the bitmap uniformly to
  // fit a width of 0 would have made the height 0 too.
  Box empty = *ImagePlacement(20, 10, AspectAlign(5), AspectFit(0), {1, 2, 0, 5});
  EXPECT_EQ(empty.width, 0);
  EXPECT_EQ(empty.height, 5);
  // Slice has to scale the 1-pixel width up to 1e308. The height of 1000000 pixels would then be
  // 1e314, beyond the largest double of about 1.8e308.
  EXPECT_EQ(ImagePlacement(1, 1000000, AspectAlign(5), AspectFit(1), {0, 0, 1e308, 1e-300})
                .error()
                .Message(),
            "placement is outside the finite positive domain");
  // Both 1e308 and -1e308 are finite, but the distance between them, 2e308, is not representable
  // as a double. Finite inputs alone do not make a placement valid.
  EXPECT_EQ(ValidateImagePlacement({1e308, 0, 1, 1}, -1e308, 1, 1, 0).error().Message(),
            "placement origin is outside the finite numeric domain");
}

TEST(ImagePlacement, InverseAndNativeEligibility) {
  InverseAffine inv;
  // There are two kinds of refusal: a singular matrix succeeds with the value false, and a
  // non-finite one is an error. Callers have to check both. The next matrix is singular because 1
  // * 4 - 2 * 2 is 0.
  EXPECT_FALSE(*MakeInverseAffine({0, 0, 0, 0, 1, 2}, &inv));
  EXPECT_FALSE(*MakeInverseAffine({1, 2, 2, 4, 0, 0}, &inv));
  EXPECT_EQ(MakeInverseAffine({NAN, 0, 0, 1, 0, 0}, &inv).error().Message(),
            "linear coefficients are non-finite");
  ASSERT_TRUE(*MakeInverseAffine({2, 0, 0, 4, 3, 5}, &inv));
  EXPECT_EQ(inv.a, 0.5);
  EXPECT_EQ(inv.d, 0.25);
  // `e` keeps the forward translation and is not inverted. `Point` subtracts it before applying
  // the inverse scale: (5 - 3) * 0.5 = 1 and (9 - 5) * 0.25 = 1.
  EXPECT_EQ(inv.e, 3);
  double u, v;
  ASSERT_TRUE(inv.Point(5, 9, &u, &v));
  EXPECT_EQ(u, 1);
  EXPECT_EQ(v, 1);
  // Normalised by the largest coefficient: far apart scales still invert,
  // until the smaller one underflows after normalising.
  ASSERT_TRUE(*MakeInverseAffine({1e200, 0, 0, 1e-100, 0, 0}, &inv));
  EXPECT_DOUBLE_EQ(inv.a, 1e-200);
  EXPECT_DOUBLE_EQ(inv.d, 1e100);
  // Dividing by 1e300 turns 1e-300 into 1e-600, which is zero as a double, so the matrix counts as
  // singular. In the case before, 1e-100 / 1e200 = 1e-300 is still representable.
  EXPECT_FALSE(*MakeInverseAffine({1e300, 0, 0, 1e-300, 0, 0}, &inv));

  // The sign is ignored, so -4 counts as a power of two and -6 does not. Zero, infinity and NaN
  // are refused without an error.
  for (double p : {1.0, 2.0, 0.5, 0.125, -4.0, 1024.0}) EXPECT_TRUE(PowerOfTwo(p)) << p;
  for (double p : {0.0, 3.0, 0.3, double(INFINITY), double(NAN), -6.0})
    EXPECT_FALSE(PowerOfTwo(p)) << p;

  auto asset = NewPreparedRasterAsset(rasterimage::Image::Plain(
      *rasterimage::Bitmap::Make(rasterimage::PixelFormat::kNRGBA, {0, 0, 8, 4}),
      rasterimage::ColorModel::kNRGBA));
  struct Case {
    Matrix m;
    Box box;
    bool native;
  };
  // The native path needs one bitmap pixel per device pixel, on the grid and in the same
  // direction. Scale 2 on a 4x2 box gives exactly 8x4. Scale 3 on 8/3 x 4/3 gives the same size on
  // paper, but 8/3 has no exact double. The mirrored case covers the right pixels in reverse
  // order.
  for (const Case& c : std::vector<Case>{
           {Identity(), {0, 0, 8, 4}, true},
           {velaodara::Translate(3, 5), {1, 2, 8, 4}, true},
           {velaodara::Scale(2, 2), {0, 0, 4, 2}, true},
           {velaodara::Scale(3, 3), {0, 0, 8.0 / 3, 4.0 / 3}, false},
           {velaodara::Translate(0.5, 0), {0, 0, 8, 4}, false},
           {velaodara::Scale(-1, 1), {-8, 0, 8, 4}, false},
           {velaodara::Rotate(0.1), {0, 0, 8, 4}, false},
       }) {
    // The image is filled in by hand, with its bounds left at their default, so the answer comes
    // from the asset, the box, the placement and the inverse.
    PreparedImage image;
    image.asset = asset;
    image.box = image.placement = c.box;
    ASSERT_TRUE(*MakeInverseAffine(c.m, &image.inverse));
    int64_t ox, oy;
    EXPECT_EQ(NativeRasterImageOrigin(image, &ox, &oy), c.native)
        << c.m.a << " " << c.m.e << " " << c.box.x;
  }
}

TEST(ImageDraw, NativeAndSampledPaths) {
  // Opaque RGBA drawn pixel for pixel, at scale 1 and scale 2 (native), and
  // at scale 3 (sampled): a flat colour stays flat inside.
  RasterAsset asset =
      RasterAsset{.mime_type = "image/png",
                  .data = MakePng(4, 2,
                                  [](int x, int y) {
                                    // Each colour encodes its position, red the column and green
                                    // the row, so a swapped axis or a shift by one pixel shows up
                                    // as a wrong value and not just as a wrong outline.
                                    return Color{uint8_t(x * 60), uint8_t(y * 90), 7, 255};
                                  }),
                  .pixel_width = 4,
                  .pixel_height = 2};
  // The 4x2 box starts at (1, 1) in a 6x4 view, which leaves a one-pixel border on each side where
  // anything drawn too far would show.
  auto doc = ImageDocument({0, 0, 6, 4}, asset, Image{.asset = "a", .box = {1, 1, 4, 2}});
  base::Result<Frame> frame = Render(base::Background(), *doc, ImageOptions());
  ASSERT_TRUE(frame.ok()) << frame.error().Message();
  for (int y = 0; y < 4; y++) {
    for (int x = 0; x < 6; x++) {
      const uint8_t* p = PixelBytes(*frame, x, y);
      bool inside = x >= 1 && x < 5 && y >= 1 && y < 3;
      SCOPED_TRACE(testing::Message() << x << "," << y);
      EXPECT_EQ(p[3], inside ? 255 : 0);
      if (inside) {
        EXPECT_EQ(p[0], (x - 1) * 60);
        EXPECT_EQ(p[1], (y - 1) * 90);
      }
    }
  }
  // Half-pixel offset: the edges get half coverage, 8 of 16 sub-samples.
  RasterAsset flat = PngAsset(4, 4, {200, 100, 50, 255});
  auto half = ImageDocument({0, 0, 6, 6}, flat, Image{.asset = "a", .box = {1.5, 1, 4, 4}});
  frame = Render(base::Background(), *half, ImageOptions());
  ASSERT_TRUE(frame.ok()) << frame.error().Message();
  // The box spans x from 1.5 to 5.5, so pixels 1 and 5 are each half covered. Half of 255 is
  // 127.5, which rounds to 128. Pixel 0 lies wholly outside.
  EXPECT_EQ(PixelBytes(*frame, 1, 2)[3], 128);
  EXPECT_EQ(PixelBytes(*frame, 3, 2)[3], 255);
  EXPECT_EQ(PixelBytes(*frame, 3, 2)[0], 200);
  EXPECT_EQ(PixelBytes(*frame, 5, 2)[3], 128);
  EXPECT_EQ(PixelBytes(*frame, 0, 2)[3], 0);
  // Meet in a wide box leaves margins transparent.
  auto meet = ImageDocument({0, 0, 8, 4}, flat,
                            Image{.asset = "a",
                                  .box = {0, 0, 8, 4},
                                  .aspect = {AspectAlign::kAlignXMidYMid, AspectFit::kFitMeet}});
  frame = Render(base::Background(), *meet, ImageOptions());
  ASSERT_TRUE(frame.ok()) << frame.error().Message();
  // A 4x4 bitmap met in an 8x4 box keeps scale 1 and is centred over x from 2 to 6. Pixel 1 is the
  // last one before it and pixel 6 the first one after it.
  EXPECT_EQ(PixelBytes(*frame, 1, 1)[3], 0);
  EXPECT_EQ(PixelBytes(*frame, 4, 1)[3], 255);
  EXPECT_EQ(PixelBytes(*frame, 6, 1)[3], 0);
  // A singular matrix prepares the image and draws nothing.
  auto singular = ImageDocument({0, 0, 4, 4}, flat, Image{.asset = "a", .box = {0, 0, 4, 4}},
                                velaodara::Scale(0, 1));
  frame = Render(base::Background(), *singular, ImageOptions());
  ASSERT_TRUE(frame.ok()) << frame.error().Message();
  EXPECT_EQ(PixelBytes(*frame, 1, 1)[3], 0);
  // A box corner past the float32 range.
  auto huge = ImageDocument({0, 0, 4, 4}, flat, Image{.asset = "a", .box = {0, 0, 1e39, 4}});
  // 1e39 is an ordinary double, so the box itself is accepted. The largest float32 is about
  // 3.4e38, and the refusal comes once the corner becomes raster geometry.
  EXPECT_EQ(ImageErrorOf(Render(base::Background(), *huge, ImageOptions())),
            "r2avovur: node \"img\" image geometry: point is outside the finite float32 raster "
            "domain");
}

// A bitmap of every stored format over a rectangle away from the origin,
// rows padded, filled with random but well-formed pixels.
rasterimage::Bitmap RandomBitmap(rasterimage::PixelFormat format, std::mt19937& rng) {
  using rasterimage::PixelFormat;
  // The rectangle is 40 pixels wide and 6 high. Its origin catches code that indexes from 0
  // without subtracting the bounds, and the odd left edge starts in the middle of a pair of pixels
  // that share one 4:2:0 chroma sample.
  const rasterimage::Rect bounds{-3, 5, 37, 11};
  rasterimage::Bitmap bm;
  if (format == PixelFormat::kYCbCr || format == PixelFormat::kNYCbCrA) {
    bm = *rasterimage::Bitmap::MakeYCbCr(rasterimage::ChromaSubsampling::k420,
                                         format == PixelFormat::kNYCbCrA, bounds, 43, 23);
  } else {
    // Three extra bytes make the stride differ from the packed row length, for example 163 instead
    // of 160 at 4 bytes a pixel. Code that computes rows from the width drifts and reads wrong
    // pixels.
    bm = *rasterimage::Bitmap::Make(
        format, bounds, size_t(bounds.Width()) * rasterimage::BytesPerPixel(format) + 3);
  }
  // This fills the row padding with random bytes as well, so reading into it changes the output
  // instead of returning zeros.
  for (uint8_t& b : bm.MutablePixels()) b = uint8_t(rng());
  if (format == PixelFormat::kPaletted) {
    std::vector<std::array<uint8_t, 4>> palette;
    for (int i = 0; i < 200; i++) {
      // Each third entry, starting with 0, has alpha 0, so paletted images contain fully
      // transparent pixels among the translucent ones.
      palette.push_back(
          {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(i % 3 ? rng() : 0)});
    }
    EXPECT_TRUE(bm.SetPalette(palette).ok());  // indexes past 200 read as transparent
  }
  for (int64_t y = bounds.y0; y < bounds.y1; y++) {
    for (int64_t x = bounds.x0; x < bounds.x1; x++) {
      uint8_t* p = bm.MutablePixels().data() + bm.PixOffset(x, y);
      // Random bytes can leave a colour above its alpha, which is not valid in a premultiplied
      // format. Clamping has to come before the step that makes some pixels opaque: raising alpha
      // to 255 afterwards keeps every colour within it.
      imagetest::ClampToAlpha(format, p);
      // Opaque runs of 7 to 12 pixels (by row) between translucent ones.
      if ((x + 100 + 3 * y) % 19 < 17 - y && BytesPerPixel(format) == 4) p[3] = 255;
    }
  }
  return bm;
}

// Draws `asset` over a translucent background at matrix `m`; a cancelled
// context leaves the background as it was and gives its error.
RgbaBitmap DrawOnBackground(std::shared_ptr<const PreparedRasterAsset> asset, const Matrix& m,
                            bool* native, bool cancelled = false) {
  PreparedImage image;
  image.asset = asset;
  image.box = image.placement = {0, 0, double(asset->width), double(asset->bounds.Height())};
  EXPECT_TRUE(*MakeInverseAffine(m, &image.inverse));
  int64_t ox, oy;
  *native = NativeRasterImageOrigin(image, &ox, &oy);
  // What the image covers: the bitmap itself on the native path.
  int64_t k = *native ? 1 : 3;
  // The sampled matrix used below stretches the 40x6 bitmap to about 52 by 16 pixels. A canvas
  // three times the bitmap's size, 120x18, holds that apart from a sliver left of x = 0.
  image.bounds = {{0, 0}, {k * asset->width, k * asset->bounds.Height()}};
  RgbaBitmap canvas = NewRgbaBitmap(image.bounds);
  // Colours reach at most 96 and alpha is 128, so the background is valid premultiplied colour.
  // The pattern varies along the row, which makes a misplaced write visible. The caller repeats
  // this formula to detect drawing, so both have to change together.
  for (size_t i = 0; i < canvas.pix.size(); i++) canvas.pix[i] = i % 4 == 3 ? 128 : uint8_t(i % 97);
  if (cancelled) {
    auto [ctx, cancel] = base::WithCancel(base::Background());
    cancel();
    // The copy is taken before the call, so the comparison covers the whole canvas and would catch
    // even a single row drawn before the cancellation was noticed.
    RgbaBitmap before = canvas;
    base::Result<void> drawn = DrawPreparedImage(ctx, canvas, &image);
    EXPECT_TRUE(!drawn.ok() && base::Is(drawn.error(), base::ErrCanceled));
    EXPECT_EQ(canvas.pix, before.pix);
    return canvas;
  }
  EXPECT_TRUE(DrawPreparedImage(base::Background(), canvas, &image).ok());
  return canvas;
}

// Every pixel format drawn through its own loops and samplers matches the
// same bitmap read through generic 16-bit access: exactly, except that a
// translucent NRGBA pixel is premultiplied in 8 bits on the native path.
TEST(ImageDraw, EveryPixelFormatDrawsAsItsGenericPixels) {
  std::mt19937 rng(11);
  for (int f = 0; f < rasterimage::kPixelFormatCount; f++) {
    auto format = rasterimage::PixelFormat(f);
    // `kOther` is no stored format. It is the marker used below to force the generic path, so
    // there is no bitmap to make for it.
    if (format == rasterimage::PixelFormat::kOther) continue;
    SCOPED_TRACE(rasterimage::PixelFormatName(format));
    auto asset = NewPreparedRasterAsset(
        rasterimage::Image::Plain(RandomBitmap(format, rng), rasterimage::ColorModel::kNone));
    EXPECT_EQ(asset->format, format);
    auto generic = std::make_shared<PreparedRasterAsset>(*asset);
    // The copy holds the same image; only the format tag and the quad sampler change, which
    // switches off the code specific to a format. A difference in the output therefore comes from
    // the reading code and not from the data.
    generic->format = rasterimage::PixelFormat::kOther;
    generic->sample_quad = nullptr;
    for (const Matrix& m : {Identity(), Matrix{1.3, 0.2, -0.2, 1.3, 0.5, 0.3}}) {
      bool native = false, generic_native = false;
      RgbaBitmap own = DrawOnBackground(asset, m, &native);
      RgbaBitmap plain = DrawOnBackground(generic, m, &generic_native);
      // The identity matrix has to take the native path and the rotated one the sampled path.
      // Without this check, a change in eligibility could leave one of the two paths untested
      // while the comparison still passed.
      EXPECT_EQ(native, m.a == 1);
      EXPECT_EQ(generic_native, native);
      int tolerance = native && format == rasterimage::PixelFormat::kNRGBA ? 1 : 0;
      int worst = 0;
      for (size_t i = 0; i < own.pix.size(); i++) {
        worst = std::max(worst, std::abs(int(own.pix[i]) - int(plain.pix[i])));
      }
      EXPECT_LE(worst, tolerance) << (native ? "native" : "sampled");
      // The image was drawn at all: some pixel left the background.
      bool changed = false;
      for (size_t i = 0; i < own.pix.size() && !changed; i++) {
        // The expression has to stay equal to the background fill in `DrawOnBackground`. If they
        // drift apart, the test would report a drawn image even when nothing was drawn.
        changed = own.pix[i] != (i % 4 == 3 ? 128 : uint8_t(i % 97));
      }
      EXPECT_TRUE(changed);
      // The expectations for the cancelled run are inside the helper, so its result is not needed.
      // It runs once per matrix, so both the native and the sampled path are checked.
      DrawOnBackground(asset, m, &native, true);
    }
  }
}

// The sampled rows give the same pixels with and without vector
// instructions, under rotations, mirrors, fractional scales and offsets
// and placements that differ from the box.
TEST(ImageDraw, SampledRowsAgreeWithAndWithoutVectorInstructions) {
  std::mt19937 rng(5);
  // The angles span slightly more than a full turn. No scale comes near zero, so the matrices
  // built from them stay invertible.
  std::uniform_real_distribution<double> angle(-3.2, 3.2), scale(0.3, 3.5), shift(-7, 7);
  auto asset = NewPreparedRasterAsset(rasterimage::Image::Plain(
      RandomBitmap(rasterimage::PixelFormat::kNRGBA, rng), rasterimage::ColorModel::kNRGBA));
  const double w = double(asset->width), h = double(asset->bounds.Height());
  for (int i = 0; i < 24; i++) {
    SCOPED_TRACE(i);
    double a = angle(rng), sx = scale(rng) * (i % 3 == 0 ? -1 : 1), sy = scale(rng);
    // The determinant works out to `sx` * `sy`, at least 0.09 in magnitude, so the inverse exists
    // for each draw. The offsets around (60, 40) keep the image near the middle of the 120x90
    // canvas, where the rows can hit it.
    Matrix m{sx * std::cos(a), sy * std::sin(a), -sx * std::sin(a),
             sy * std::cos(a), 60 + shift(rng),  40 + shift(rng)};
    if (i % 5 == 0) m = Matrix{1, 0, 0, 1, 3.5 + i, 2.25};  // axis-aligned, off the pixel grid
    PreparedImage image;
    image.asset = asset;
    image.box = {shift(rng), shift(rng), w * scale(rng), h * scale(rng)};
    // Odd rounds place the bitmap exactly in its box. Even rounds shift and widen the placement,
    // so the box cuts through it, or reaches past it where edge pixels have to repeat.
    image.placement = i % 2 ? image.box : Box{image.box.x - 1.5, image.box.y + 0.75, w * 1.25, h};
    ASSERT_TRUE(*MakeInverseAffine(m, &image.inverse));
    PixelRect rect{{0, 0}, {120, 90}};
    RgbaBitmap vector = NewRgbaBitmap(rect), scalar = NewRgbaBitmap(rect);
    for (int64_t y = 0; y < rect.max.y; y++) {
      // The rows are drawn directly, without `DrawPreparedImage`, because the last argument is
      // what chooses between the vector and the scalar code.
      DrawSampledImageRow(vector, image, y, 0, rect.max.x, true);
      DrawSampledImageRow(scalar, image, y, 0, rect.max.x, false);
    }
    // The comparison is exact. A vector version that rounds differently, even by one step in one
    // channel, fails here.
    EXPECT_EQ(vector.pix, scalar.pix);
    EXPECT_NE(vector.pix, NewRgbaBitmap(rect).pix);  // something was drawn
  }
}

TEST(ImageDraw, BilinearSamplesRepeatEdgesAndInterpolate) {
  RasterAsset two = RasterAsset{.mime_type = "image/png",
                                .data = MakePng(2, 1,
                                                [](int x, int) {
                                                  return Color{uint8_t(x * 255), 0, 0, 255};
                                                }),
                                .pixel_width = 2,
                                .pixel_height = 1};
  auto prepared = *DecodeRasterAsset(base::Background(), "a", "png", two);
  // Pixel centres lie at 0.5 and 1.5, so sampling there returns the pure pixels, black and full
  // red. x = 1.0 is midway between them. Results are 16-bit, so a byte of 255 reads as 65535.
  EXPECT_EQ(BilinearPremultiplied(*prepared, 0.5, 0.5)[0], 0u);
  EXPECT_EQ(BilinearPremultiplied(*prepared, 1.5, 0.5)[0], 65535u);
  EXPECT_EQ(BilinearPremultiplied(*prepared, 1.0, 0.5)[0], 32768u);  // 32767.5 rounds up
  EXPECT_EQ(BilinearPremultiplied(*prepared, 5.0, 3.0)[0], 65535u);  // beyond: the edge repeats
  EXPECT_EQ(BilinearPremultiplied(*prepared, -3.0, 0.5)[0], 0u);
  EXPECT_EQ(BilinearPremultiplied(*prepared, 1.0, 0.5)[3], 65535u);
}

// Vector images: import depth, cycles, degenerate placements and refusals
// inside the asset, through the render entry.
TEST(VectorImage, ImportChecksAndRetainedValidation) {
  auto vector = [](NodePtr root) {
    return VectorAsset{.view_box = {0, 0, 10, 10}, .root = std::move(root)};
  };
  auto image_of = [](std::string asset, Box box = {0, 0, 4, 4}) {
    NodePtr n = NewNode(Image{.asset = std::move(asset), .box = box});
    n->id = "i";
    return n;
  };
  const Paint red = SolidPaint{{255, 0, 0, 255}};
  struct Case {
    std::string name;
    std::map<AssetID, Asset> assets;
    NodePtr root;
    int64_t max_import_depth;
    std::string want;
  };
  NodePtr square = NewNode(Rect{.box = {0, 0, 10, 10}, .fill = red});
  NodePtr bad_path = NewNode(Path{.commands = {LineTo({1, 1})}, .fill = red});
  bad_path->id = "p";
  // The NaN offset is in the second stop, and stops are counted from 0, hence "gradient stop 1" in
  // the expected message.
  NodePtr gradient = NewNode(Rect{
      .box = {0, 0, 10, 10}, .fill = LinearGradient{.end = {1, 0}, .stops = {{0, {}}, {NAN, {}}}}});
  gradient->id = "g";
  // Messages nest once per asset on the way to the fault, in order of reference. In "depth", the
  // document places `a` at depth 1 and `a` places `b` at depth 2, over the limit of 1. "depth
  // sorted after" swaps the names, so a check that walks the sorted map instead of the references
  // gives another message.
  for (const Case& c : std::vector<Case>{
           {"plain", {{"v", vector(square)}}, image_of("v"), 1024, "ok"},
           {"self",
            {{"v", vector(image_of("v"))}},
            image_of("v"),
            1024,
            "r2avovur: vector asset \"v\" retained validation: r2avovur: cyclic vector asset "
            "reference at \"v\""},
           {"mutual",
            {{"a", vector(image_of("b"))}, {"b", vector(image_of("a"))}},
            image_of("a"),
            1024,
            "r2avovur: vector asset \"a\" retained validation: r2avovur: vector asset \"b\" "
            "retained validation: r2avovur: cyclic vector asset reference at \"a\""},
           {"depth",
            {{"a", vector(image_of("b"))}, {"b", vector(square)}},
            image_of("a"),
            1,
            "r2avovur: vector asset \"a\" retained validation: r2avovur: vector asset \"b\" import "
            "depth 2 exceeds limit 1"},
           {"depth sorted after",
            {{"b", vector(image_of("a"))}, {"a", vector(square)}},
            image_of("b"),
            1,
            "r2avovur: vector asset \"b\" retained validation: r2avovur: vector asset \"a\" import "
            "depth 2 exceeds limit 1"},
           {"path",
            {{"v", vector(bad_path)}},
            image_of("v"),
            1024,
            "r2avovur: vector asset \"v\" retained validation: r2avovur: node \"p\" path: command "
            "0: line before move"},
           {"stop",
            {{"v", vector(gradient)}},
            image_of("v"),
            1024,
            "r2avovur: vector asset \"v\" retained validation: r2avovur: node \"g\" rectangle "
            "fill: linear gradient: gradient stop 1 has non-finite offset"},
           {"degenerate box", {{"v", vector(square)}}, image_of("v", {0, 0, 0, 4}), 1024, "ok"},
       }) {
    SCOPED_TRACE(c.name);
    auto doc = NewDocument({0, 0, 4, 4}, c.root);
    doc->assets = c.assets;
    FrameOptions o = ImageOptions();
    o.max_import_depth = c.max_import_depth;
    EXPECT_EQ(ImageErrorOf(Render(base::Background(), *doc, o)), c.want);
  }
  // Two sibling images of one asset: no cycle. The asset is cut to its box.
  NodePtr big = NewNode(Rect{.box = {-10, -10, 30, 30}, .fill = red});
  NodePtr root = NewNode();
  root->children = {image_of("v", {0, 0, 2, 2}), image_of("v", {2, 2, 2, 2})};
  auto doc = NewDocument({0, 0, 4, 4}, root);
  doc->assets["v"] = vector(big);
  base::Result<Frame> frame = Render(base::Background(), *doc, ImageOptions());
  ASSERT_TRUE(frame.ok()) << frame.error().Message();
  EXPECT_EQ(PixelBytes(*frame, 0, 0)[3], 255);
  EXPECT_EQ(PixelBytes(*frame, 3, 3)[3], 255);
  // The asset's rectangle runs from -10 to 20 in a 10-unit view box. At scale 0.2 and without the
  // cut, the first image would cover -2 to 4 and the second 0 to 6 on each axis, and both of these
  // corners would be painted.
  EXPECT_EQ(PixelBytes(*frame, 3, 0)[3], 0);
  EXPECT_EQ(PixelBytes(*frame, 0, 3)[3], 0);
}

// Refusals of the retained vector check, each inside the asset's
// retained-validation wrapper.
TEST(VectorImage, RetainedValidationRefusals) {
  auto image_of = [](std::string asset, Box box = {0, 0, 4, 4}) {
    NodePtr n = NewNode(Image{.asset = std::move(asset), .box = box});
    n->id = "i";
    return n;
  };
  // The leaf counts as a level: `chain(1, leaf)` is the leaf itself, and each pass of the loop
  // wraps one more parent around it.
  auto chain = [](int depth, NodePtr leaf) {  // `depth` nodes down to the leaf
    NodePtr root = leaf;
    for (int i = 1; i < depth; i++) {
      NodePtr up = NewNode();
      up->children.push_back(root);
      root = up;
    }
    return root;
  };
  auto named = [](std::string id, Primitive p) {
    NodePtr n = NewNode(std::move(p));
    n->id = std::move(id);
    return n;
  };
  const Paint gradient = LinearGradient{.end = {1, 0}, .stops = {{0, {}}, {1, {}}}};
  NodePtr flat = named("z", {});
  // The singular scale sits on the parent, not on the node with the gradient. The error names "g",
  // so the check works with the transform composed down the tree.
  flat->SetTransform(velaodara::Scale(0, 1));
  flat->children.push_back(named("g", Rect{.box = {0, 0, 1, 1}, .fill = gradient}));
  auto miter = std::make_shared<velaodara::Stroke>();
  miter->paint = SolidPaint{{0, 0, 0, 255}};
  miter->width = 1;
  miter->miter_limit = 0.5;
  // This copies the stroke itself and not just the pointer, so setting the width to 0 leaves
  // `miter` as it was. The bad miter limit is kept on purpose: a stroke without width is accepted
  // in spite of it.
  auto thin = std::make_shared<velaodara::Stroke>(*miter);
  thin->width = 0;
  NodePtr animated = named("n", {});
  animated->MutableAnimations().push_back(
      Track{.property = AnimationProperty::kAnimateFillColor,
            .duration = std::chrono::seconds(1),
            .keyframes = {{0, {.kind = AnimationValueKind::kValueColor}},
                          {1, {.kind = AnimationValueKind::kValueColor}}}});
  // The radius is finite, but its square, 1e600, is not representable as a double. User-space
  // units keep the 1x1 box from scaling it down first.
  const Paint cone = RadialGradient{.center = {0, 0},
                                    .radius = 1e300,
                                    .focal = {0, 0},
                                    .stops = {{0, {}}, {1, {}}},
                                    .units = PaintUnits::kUnitsUserSpaceOnUse};
  struct Case {
    std::string name;
    NodePtr root;
    int64_t max_depth;
    std::string want;
  };
  // The two composed-depth cases at the end of the table do without this prefix: one passes, and
  // the other is refused outside the asset's retained-validation wrapper.
  const std::string in_v = "r2avovur: vector asset \"v\" retained validation: ";
  for (const Case& c : std::vector<Case>{
           {"singular gradient", flat, 1024,
            in_v + "r2avovur: node \"g\" rectangle fill: linear gradient: singular gradient "
                   "transform"},
           {"miter", named("s", Rect{.box = {0, 0, 1, 1}, .stroke = miter}), 1024,
            in_v + "r2avovur: node \"s\" rectangle stroke: invalid miter limit 0.5"},
           {"thin miter", named("s", Rect{.box = {0, 0, 1, 1}, .stroke = thin}), 1024, "ok"},
           {"animation without primitive", animated, 1024,
            in_v + "r2avovur: node \"n\" has a paint or stroke animation but no primitive"},
           {"cone", named("r", Rect{.box = {0, 0, 1, 1}, .fill = cone}), 1024,
            in_v + "r2avovur: node \"r\" rectangle fill: radial gradient cone is outside the "
                   "finite numeric domain"},
           {"arc",
            named("p",
                  Path{.commands = {MoveTo({0, 0}), PathCommand{.kind = PathCommandKind::kPathArc,
                                                    .p1 = {NAN, 0},
                                                    .radius_x = 1,
                                                    .radius_y = 1}}}),
            1024, in_v + "r2avovur: node \"p\" path: command 1: non-finite arc"},
           // 8 levels in the asset, placed at depth 2: 9 of 10; one more fails.
           {"composed depth fits", chain(8, NewNode()), 10, "ok"},
           {"composed depth", chain(10, NewNode()), 10,
            "r2avovur: vector asset \"v\" composed node depth 11 exceeds limit 10"},
       }) {
    // Ten levels fit the limit of 10 when the asset is counted alone. Placed under the document's
    // image node they start at depth 2 and reach 11, so only the composed count can refuse them.
    SCOPED_TRACE(c.name);
    NodePtr root = image_of("v");
    auto doc = NewDocument({0, 0, 4, 4}, root);
    doc->assets["v"] = VectorAsset{.view_box = {0, 0, 10, 10}, .root = c.root};
    FrameOptions o = ImageOptions();
    o.max_depth = c.max_depth;
    EXPECT_EQ(ImageErrorOf(Render(base::Background(), *doc, o)), c.want);
  }
}

}  // namespace
}  // namespace vela::r2avovur
