/*
 * Checks that InspectStaticEmbeddedRaster accepts one complete still PNG, JPEG, GIF or WebP and
 * refuses truncated, over-long or animated data with an exact message. The walk tests build files
 * byte by byte from small helpers, so a row can break a single length, marker or count. Two
 * further tests make real files with command-line tools; one cuts them at several places and
 * compares the verdict with the format's own checker, the other feeds in animations. Both skip
 * themselves when a tool is missing.
 */
#include "vela/v2azoraduva/velasvgimport/image_container.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"

namespace vela::velasvgimport {
namespace image_container_test {

using Bytes = std::vector<uint8_t>;

// Taking ints lets one braced list mix hex bytes and character literals, such as 0x89 and 'P'; the
// cast keeps the low eight bits of each.
Bytes B(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Folds the result into one string, so a row compares success and failure the same way: "ok" or
// the exact error text.
std::string Inspect(std::string_view format, const Bytes& data) {
  base::Result<void> r = InspectStaticEmbeddedRaster(base::Background(), format, data);
  return r.ok() ? "ok" : r.error().Message();
}

// The declared length and the payload size are separate so that they can disagree. Payload and CRC
// are zero-filled, so the rows that expect "ok" also rely on the inspection not verifying CRCs.
Bytes PngChunk(std::string_view type, uint32_t length, size_t payload) {
  Bytes out =
      B({int(length >> 24), int(length >> 16 & 255), int(length >> 8 & 255), int(length & 255)});
  Bytes t = Text(type);
  out.insert(out.end(), t.begin(), t.end());
  out.resize(out.size() + payload + 4);  // payload and CRC
  return out;
}
const Bytes kPngSignature = B({0x89, 'P', 'N', 'G', 13, 10, 26, 10});

// A chunk costs 12 bytes plus its payload, so the accepted file is 8 + 25 + 12 = 45 bytes:
// signature, IHDR and IEND.
TEST(SvgRasterContainer, PngWalk) {
  Bytes ihdr = PngChunk("IHDR", 13, 13);
  Bytes iend = PngChunk("IEND", 0, 0);
  EXPECT_EQ(Inspect("png", Cat({kPngSignature, ihdr, iend})), "ok");
  EXPECT_EQ(Inspect("png", Cat({kPngSignature, ihdr, iend, B({0})})),
            "PNG has malformed IEND or trailing data");
  EXPECT_EQ(Inspect("png", Cat({kPngSignature, ihdr, PngChunk("acTL", 8, 8), iend})),
            "animated PNG is unsupported");
  EXPECT_EQ(Inspect("png", Cat({kPngSignature, ihdr})), "truncated PNG chunk");
  // In 32 bits, 0xFFFFFFFF plus 4 for the CRC wraps to 3, which would fit in the 4 bytes that
  // remain. The row passes only if the bounds check does not wrap.
  EXPECT_EQ(Inspect("png", Cat({kPngSignature, PngChunk("IHDR", 0xFFFFFFFF, 0)})),
            "truncated PNG chunk data");
  // This chunk is complete, but IEND must be empty; one payload byte gives the same message as
  // bytes after the end.
  EXPECT_EQ(Inspect("png", Cat({kPngSignature, ihdr, PngChunk("IEND", 1, 1)})),
            "PNG has malformed IEND or trailing data");
}

TEST(SvgRasterContainer, JpegWalk) {
  struct Case {
    std::string name;
    Bytes data;
    std::string want;
  };
  Bytes soi = B({0xFF, 0xD8});
  // The length 4 counts its own two bytes, which leaves two bytes of payload.
  Bytes app = B({0xFF, 0xE0, 0x00, 0x04, 0xFF, 0xD8});  // an SOI inside a payload is skipped
  // A length of 2 covers just the length field, so the scan header is empty and entropy-coded data
  // starts right after it.
  Bytes sos = B({0xFF, 0xDA, 0x00, 0x02});
  // Inside a scan, FF 00 is a stuffed data byte and FF D3 a restart marker, so neither ends it; FF
  // D9 does. A length of 1 is below the two bytes of the length field, and 9 asks for seven
  // payload bytes where two remain. Running out of data has its own message inside a scan, after a
  // segment and in the middle of a marker.
  for (const Case& c : std::initializer_list<Case>{
           {"smallest", B({0xFF, 0xD8, 0xFF, 0xD9}), "ok"},
           {"soi only", B({0xFF, 0xD8}), "JPEG is missing its SOI marker"},
           {"fill before eoi", Cat({soi, B({0xFF, 0xFF, 0xFF, 0xD9})}), "ok"},
           {"segment then eoi", Cat({soi, app, B({0xFF, 0xD9})}), "ok"},
           {"scan with stuffing",
            Cat({soi, sos, B({1, 2, 0xFF, 0x00, 3, 0xFF, 0xD3, 4, 0xFF, 0xD9})}), "ok"},
           {"partial marker", Cat({soi, app, B({0xFF, 0xFF})}), "JPEG ends in a partial marker"},
           {"scan partial marker", Cat({soi, sos, B({1, 0xFF, 0xFF})}),
            "JPEG entropy data ends in a partial marker"},
           {"scan without eoi", Cat({soi, sos, B({1, 2, 3})}), "JPEG is missing its EOI marker"},
           {"ends after segment", Cat({soi, app}), "JPEG has data outside an entropy-coded scan"},
           {"nested soi", Cat({soi, app, B({0xFF, 0xD8, 0xFF, 0xD9})}),
            "JPEG contains an unexpected nested SOI marker"},
           {"soi ends scan", Cat({soi, sos, B({1, 0xFF, 0xD8})}),
            "JPEG contains an unexpected nested SOI marker"},
           {"trailing", Cat({soi, B({0xFF, 0xD9, 0})}),
            "JPEG has trailing data after its EOI marker"},
           {"short length", Cat({soi, B({0xFF, 0xE0, 0x00})}),
            "JPEG has a truncated marker length"},
           {"length one", Cat({soi, B({0xFF, 0xE0, 0x00, 0x01, 0xFF, 0xD9})}),
            "JPEG has a malformed or truncated marker segment"},
           {"length past end", Cat({soi, B({0xFF, 0xE0, 0x00, 0x09, 0xFF, 0xD9})}),
            "JPEG has a malformed or truncated marker segment"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Inspect("jpeg", c.data), c.want);
  }
}

TEST(SvgRasterContainer, GifWalk) {
  // In 0x80 the top bit announces a global color table and the low bits give its size: 2^(0+1) = 2
  // colors of 3 bytes, the six bytes that follow. The short table row uses 0x81, which means 4
  // colors or 12 bytes, and supplies two.
  Bytes header = Cat({Text("GIF89a"), B({1, 0, 1, 0, 0x80, 0, 0}), B({0, 0, 0, 255, 255, 255})});
  // A 1x1 descriptor without a local table, the LZW code size 2, one sub-block of two bytes, and
  // the zero length that ends the sub-blocks.
  Bytes image = B({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0});
  Bytes comment = B({0x21, 0xFE, 3, 'a', 'b', 'c', 0});
  struct Case {
    std::string name;
    Bytes data;
    std::string want;
  };
  // Frames are counted over the whole file: a comment extension does not count, a second image is
  // refused as animation, and a trailer with no image before it reports 0 frames. The short rows
  // each stop inside a different part, so each expects the message of the part that was being
  // read.
  for (const Case& c : std::initializer_list<Case>{
           {"one image", Cat({header, image, B({0x3B})}), "ok"},
           {"comment", Cat({header, image, comment, B({0x3B})}), "ok"},
           {"two images", Cat({header, image, image, B({0x3B})}), "animated GIF is unsupported"},
           {"no image", Cat({Text("GIF89a"), B({1, 0, 1, 0, 0, 0, 0, 0x3B})}),
            "animated or malformed GIF has 0 frames; exactly one is required"},
           {"zero block", Cat({header, B({0})}), "unexpected GIF block marker 0x00"},
           {"trailing", Cat({header, image, B({0x3B, 0})}), "GIF has trailing data"},
           {"no trailer", Cat({header, image}), "GIF is missing its trailer"},
           {"short screen", Text("GIF89a"), "truncated GIF logical screen descriptor"},
           {"short table", Cat({Text("GIF89a"), B({1, 0, 1, 0, 0x81, 0, 0, 1, 2})}),
            "truncated GIF global color table"},
           {"short extension", Cat({header, B({0x21})}), "truncated GIF extension"},
           {"short descriptor", Cat({header, B({0x2C, 0, 0})}), "truncated GIF image descriptor"},
           {"short local table", Cat({header, B({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x81, 1})}),
            "truncated GIF local color table"},
           {"no code size", Cat({header, B({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0})}),
            "GIF is missing its LZW code size"},
           {"short sub-blocks", Cat({header, B({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2})}),
            "truncated GIF sub-blocks"},
           {"short sub-block data", Cat({header, B({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 9, 1})}),
            "truncated GIF sub-block data"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Inspect("gif", c.data), c.want);
  }
}

// The RIFF size is little-endian and counts "WEBP" plus the chunks, but not the first eight bytes.
// A nonzero `adjust` changes the declared size and leaves the bytes alone: the 14-byte VP8L chunk
// gives 18, and -1 declares 17.
Bytes Riff(const Bytes& chunks, int adjust = 0) {
  uint32_t size = static_cast<uint32_t>(chunks.size() + 4 + adjust);
  return Cat({Text("RIFF"),
              B({int(size & 255), int(size >> 8 & 255), int(size >> 16 & 255), int(size >> 24)}),
              Text("WEBP"), chunks});
}
// The size field leaves out the pad byte that follows an odd payload. Its upper two bytes are
// written as zero, so a payload must stay below 65536 bytes.
Bytes WebpChunk(std::string_view type, Bytes payload, bool pad = true) {
  uint32_t size = static_cast<uint32_t>(payload.size());
  Bytes out = Cat({Text(type), B({int(size & 255), int(size >> 8 & 255), 0, 0}), payload});
  if (pad && size % 2 == 1) out.push_back(0);
  return out;
}

TEST(SvgRasterContainer, WebpWalk) {
  Bytes vp8l = WebpChunk("VP8L", B({0x2F, 0, 0, 0, 0}));
  Bytes vp8 = WebpChunk("VP8 ", B({1, 2}));
  Bytes vp8x = WebpChunk("VP8X", B({0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  struct Case {
    std::string name;
    Bytes data;
    std::string want;
  };
  // Without its pad, a 3-byte payload leaves the file one byte short even though the RIFF size
  // agrees with the file. Animation is refused on either sign, the flag value 2 in VP8X or an ANIM
  // chunk.
  for (const Case& c : std::initializer_list<Case>{
           {"lossless", Riff(vp8l), "ok"},
           {"extended", Riff(Cat({vp8x, vp8l})), "ok"},
           {"short riff", Riff(vp8l, -1), "WebP has invalid RIFF length or trailing data"},
           {"missing pad", Riff(WebpChunk("VP8L", B({0x2F, 0, 0}), false)),
            "truncated WebP chunk data"},
           {"two bitstreams", Riff(Cat({vp8, vp8l})),
            "WebP contains multiple static image bitstreams"},
           {"no bitstream", Riff(vp8x), "WebP must contain exactly one static image bitstream"},
           {"animated flag",
            Riff(Cat({WebpChunk("VP8X", B({2, 0, 0, 0, 0, 0, 0, 0, 0, 0})), vp8l})),
            "animated WebP is unsupported"},
           {"anim chunk", Riff(Cat({WebpChunk("ANIM", B({0, 0, 0, 0, 0, 0})), vp8l})),
            "animated WebP is unsupported"},
           {"short header", Text("RIFF"), "truncated WebP RIFF header"},
           {"short chunk header", Riff(Cat({vp8l, B({1, 2, 3})})), "truncated WebP chunk header"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Inspect("webp", c.data), c.want);
  }
  EXPECT_EQ(Inspect("bmp", {}), "unsupported raster format \"bmp\"");
}

// Runs a program with an argument vector; its standard output and error,
// merged, in `output`.
int RunCommand(const std::vector<std::string>& args, std::string* output = nullptr) {
  // Merging the streams lets callers search one string for a verdict, or require that nothing at
  // all was printed.
  base::ProgramResult run = base::RunProgram(args, {.stderr_to = base::StderrTo::kStdout});
  if (output) *output = run.out;
  return run.status;
}

Bytes ReadBytes(const std::filesystem::path& path) {
  // Binary mode and stream buffer iterators keep every byte, whitespace included. A file that
  // cannot be opened gives an empty vector.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Whether the format's own checker accepts the file.
bool PeerAccepts(std::string_view format, const std::string& path) {
  std::string out;
  if (format == "png") return RunCommand({"pngcheck", "-q", path}, &out) == 0;
  if (format == "jpeg") {
    // The exit status is not enough here; the report must also contain " OK".
    return RunCommand({"jpeginfo", "-c", path}, &out) == 0 && out.find(" OK") != std::string::npos;
  }
  if (format == "gif") {
    // --info reads the block structure; decoding to nowhere also reads the
    // image data. gifsicle tolerates a missing trailer (see below).
    std::string decoded;
    // Four things must hold: both runs exit with 0, the listing names a first image, and decoding
    // prints nothing. The last turns a mere warning into a refusal.
    return RunCommand({"gifsicle", "--info", path}, &out) == 0 &&
           out.find("+ image #0") != std::string::npos &&
           RunCommand({"gifsicle", path, "-o", "/dev/null"}, &decoded) == 0 && decoded.empty();
  }
  return RunCommand({"webpinfo", "-quiet", path}, &out) == 0;
}

TEST(SvgRasterContainer, AgreesWithFormatCheckersOnValidAndTruncatedFiles) {
  for (const char* tool : {"convert", "pngcheck", "jpeginfo", "gifsicle", "webpinfo", "cwebp"}) {
    // `command -v` is built into the shell, so it has to run through sh.
    if (RunCommand({"sh", "-c", std::string("command -v ") + tool}) != 0)
      GTEST_SKIP() << tool << " missing";
  }
  base::TempDir dir("svg_raster_container");
  std::string base_png = (dir.path() / "base.png").string();
  ASSERT_EQ(RunCommand({"convert", "-size", "17x9", "gradient:red-blue", base_png}), 0);
  struct File {
    std::string format, name;
  };
  // WebP appears twice, lossy and lossless, since the two store their image in different
  // bitstreams.
  std::vector<File> files = {{"png", "base.png"},
                             {"jpeg", "a.jpg"},
                             {"gif", "a.gif"},
                             {"webp", "a.webp"},
                             {"webp", "lossless.webp"}};
  ASSERT_EQ(RunCommand({"convert", base_png, (dir.path() / "a.jpg").string()}), 0);
  ASSERT_EQ(RunCommand({"convert", base_png, (dir.path() / "a.gif").string()}), 0);
  ASSERT_EQ(RunCommand({"cwebp", "-quiet", base_png, "-o", (dir.path() / "a.webp").string()}), 0);
  ASSERT_EQ(RunCommand({"cwebp", "-quiet", "-lossless", base_png, "-o",
                        (dir.path() / "lossless.webp").string()}),
            0);
  int compared = 0;
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    Bytes whole = ReadBytes(dir.path() / f.name);
    // Above 40 bytes, subtracting 5 cannot wrap and 20 is a real cut.
    ASSERT_GT(whole.size(), 40u);
    EXPECT_TRUE(PeerAccepts(f.format, (dir.path() / f.name).string()));
    EXPECT_EQ(Inspect(f.format, whole), "ok");
    // Every cut of the file is refused by both.
    for (size_t cut : {whole.size() - 1, whole.size() - 5, whole.size() / 2, size_t{20}}) {
      SCOPED_TRACE(cut);
      std::string path = (dir.path() / ("cut_" + std::to_string(cut) + "_" + f.name)).string();
      // The stream is a temporary, so it is flushed and closed at the end of this statement,
      // before the checker opens the file.
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(whole.data()), static_cast<std::streamsize>(cut));
      Bytes part(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut));
      bool peer = PeerAccepts(f.format, path);
      bool ours = Inspect(f.format, part) == "ok";
      // Checked apart from the comparison below, so it also covers the GIF cut that the comparison
      // passes over.
      EXPECT_FALSE(ours);
      // gifsicle reads a GIF whose last byte, the trailer, is cut off; the
      // file is still incomplete, and we refuse it.
      ++compared;
      if (f.format == "gif" && cut == whole.size() - 1) continue;
      EXPECT_EQ(ours, peer) << "peer and inspection disagree";
    }
  }
  // Five files with four cuts each. The count is raised before the `continue`, so the GIF
  // exception is included.
  EXPECT_EQ(compared, 20);
}

// Animations from real encoders must give the same refusals as the hand-built bytes in the walk
// tests.
TEST(SvgRasterContainer, AnimatedFilesAreRefused) {
  for (const char* tool : {"convert", "img2webp", "apngasm"}) {
    if (RunCommand({"sh", "-c", std::string("command -v ") + tool}) != 0)
      GTEST_SKIP() << tool << " missing";
  }
  base::TempDir dir("svg_raster_animated");
  // apngasm finds the frames by the number in the first frame's name.
  std::string a = (dir.path() / "frame001.png").string();
  // The second frame has another color, so the encoders get no identical frames that could be
  // merged into one.
  std::string b = (dir.path() / "frame002.png").string();
  ASSERT_EQ(RunCommand({"convert", "-size", "8x8", "xc:red", a}), 0);
  ASSERT_EQ(RunCommand({"convert", "-size", "8x8", "xc:blue", b}), 0);
  std::string gif = (dir.path() / "anim.gif").string();
  ASSERT_EQ(RunCommand({"convert", "-delay", "10", a, b, gif}), 0);
  EXPECT_EQ(Inspect("gif", ReadBytes(gif)), "animated GIF is unsupported");
  std::string webp = (dir.path() / "anim.webp").string();
  ASSERT_EQ(RunCommand({"img2webp", "-loop", "0", a, b, "-o", webp}), 0);
  EXPECT_EQ(Inspect("webp", ReadBytes(webp)), "animated WebP is unsupported");
  std::string apng = (dir.path() / "anim.png").string();
  ASSERT_EQ(RunCommand({"apngasm", apng, a}), 0);
  EXPECT_EQ(Inspect("png", ReadBytes(apng)), "animated PNG is unsupported");
}

}  // namespace image_container_test
}  // namespace vela::velasvgimport
