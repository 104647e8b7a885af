/*
 * Builds tiny PNG files chunk by chunk and checks where the eXIf chunk lands, what it contains and
 * how broken files are refused. The helpers compute lengths and CRCs themselves, so the
 * expectations do not lean on the code under test, and the programs pngcheck and exiftool read the
 * result independently. TinyPng places extra chunks right after IHDR, at byte 33, which is the
 * position the tests count from.
 */
#include "vela/lib/png/exif.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "vela/internal/rasterimage/tests/image_tools.h"
#include "vela/lib/version/version.h"

namespace vela::png {
// Lives in the namespace of ExifLocation so that argument-dependent lookup finds it from inside
// EXPECT_EQ.
inline bool operator==(const ExifLocation& a, const ExifLocation& b) {
  return a.start == b.start && a.end == b.end;
}
}  // namespace vela::png

namespace vela::png {
namespace exif_test {

std::string ExifTestBe32(uint32_t v) {
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string ExifTestChunk(std::string_view type, std::string_view data) {
  std::string body = std::string(type) + std::string(data);
  uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
  return ExifTestBe32(uint32_t(data.size())) + body + ExifTestBe32(crc);
}

const std::string kExifSignature("\x89PNG\r\n\x1a\n", 8);

// A 1x1 grey PNG.
std::string TinyPng(const std::string& between = "") {
  // One scanline: filter type 0, then one grey pixel. The explicit length keeps the leading zero
  // byte from ending the string.
  std::string raw("\0\x80", 2);
  uLongf size = compressBound(uLong(raw.size()));
  std::string z(size, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
           uLong(raw.size()));
  // compressBound gave only an upper limit; compress has set `size` to the real length.
  z.resize(size);
  return kExifSignature +
         ExifTestChunk("IHDR", ExifTestBe32(1) + ExifTestBe32(1) + std::string("\x08\0\0\0\0", 5)) +
         between + ExifTestChunk("IDAT", z) + ExifTestChunk("IEND", "");
}

TEST(PngExif, InsertedAfterIhdrAndReadByExiftoolAndPngcheck) {
  imagetest::TempDir dir;
  std::string png = TinyPng();
  // "v1" is short enough to be stored inline, while the other two go to the text area, so both
  // layouts are read back.
  for (std::string model : {"(devel)", "v1", "v0.9.12-rc.1"}) {
    SCOPED_TRACE(model);
    std::string out = *AddExifWithModel(png, Reuse::kNo, model);
    int64_t n = *VelaExifDataSize(model);
    EXPECT_EQ(out.size(), png.size() + size_t(n) + 12);
    // The chunk starts at byte 33, and its type follows the 4-byte length.
    EXPECT_EQ(out.substr(33 + 4, 4), "eXIf");
    imagetest::WriteFileBytes(dir.Path("out.png"), out);
    imagetest::ToolRun check = imagetest::RunTool({"pngcheck", "-v", "out.png"}, dir.Dir());
    EXPECT_EQ(check.status, 0) << check.output;
    imagetest::ToolRun tags =
        imagetest::RunTool({"exiftool", "-s3", "-Make", "-Model", "out.png"}, dir.Dir());
    EXPECT_EQ(tags.output, "Vela\n" + model + "\n");
  }
  // The default model is the version text.
  std::string with_version = *AddExif(png, Reuse::kNo);
  EXPECT_NE(with_version.find(version::Version()), std::string::npos);
}

TEST(PngExif, AnExistingChunkIsReplacedWhereItStands) {
  std::string old_exif = ExifTestChunk("eXIf", "MM\0*old");
  std::string png = TinyPng(old_exif);
  ExifLocation where = *ExifChunkLocation(png);
  EXPECT_EQ(where.start, 33);
  EXPECT_EQ(where.end, 33 + int64_t(old_exif.size()));
  std::string out = *AddExifWithModel(png, Reuse::kNo, "v2.0.0");
  EXPECT_EQ(int64_t(out.size()),
            int64_t(png.size()) - int64_t(old_exif.size()) + *VelaExifDataSize("v2.0.0") + 12);
  EXPECT_EQ(*ExifChunkLocation(out), (ExifLocation{33, 33 + *VelaExifDataSize("v2.0.0") + 12}));
  // Replacing again keeps the bytes.
  EXPECT_EQ(*AddExifWithModel(out, Reuse::kNo, "v2.0.0"), out);
}

TEST(PngExif, ReuseWritesIntoTheInputStorage) {
  std::string png = TinyPng();
  // Made before the move below empties `png`.
  std::string expected = *AddExifWithModel(png, Reuse::kNo, "(devel)");
  // The chunk for "(devel)" takes 12 + 38 + 7 + 1 + 5 = 63 bytes, so 200 spare bytes are enough.
  // The address is noted only afterwards, because reserve may move the text.
  png.reserve(png.size() + 200);
  const char* storage = png.data();
  std::string out = *AddExifWithModel(std::move(png), Reuse::kYes, "(devel)");
  EXPECT_EQ(out.data(), storage);
  EXPECT_EQ(out, expected);
}

TEST(PngExif, BrokenFilesAreRefusedWithTheirMessages) {
  std::string png = TinyPng();
  std::string bad_crc = png;
  // Skips IDAT's length and type and flips one bit of its second data byte; the stored CRC then no
  // longer matches.
  bad_crc[33 + 8 + 1] ^= 1;  // inside IDAT's data
  std::string two = TinyPng(ExifTestChunk("eXIf", "a") + ExifTestChunk("eXIf", "b"));
  struct Case {
    std::string name, png, want;
  };
  // Cutting 12 bytes removes exactly the empty IEND chunk. A cut at 46 leaves 13 bytes of IDAT,
  // enough for the smallest chunk but not for its data, while a cut at 12 leaves only 4 bytes of
  // IHDR, hence the two different messages.
  for (const Case& c : std::initializer_list<Case>{
           {"not png", "GIF89a", "not PNG data"},
           {"only signature", kExifSignature, "PNG has no IHDR chunk"},
           {"no iend", png.substr(0, png.size() - 12), "PNG has no IEND chunk"},
           {"trailing", png + "x", "PNG has 1 trailing bytes after IEND"},
           {"two exif", two, "PNG has multiple eXIf chunks"},
           {"bad crc", bad_crc, "PNG chunk \"IDAT\" at byte 33 has invalid CRC"},
           {"first chunk", kExifSignature + ExifTestChunk("IDAT", "x"),
            "first PNG chunk is \"IDAT\", want IHDR"},
           {"ihdr length", kExifSignature + ExifTestChunk("IHDR", "x"),
            "PNG IHDR length is 1, want 13"},
           {"truncated", png.substr(0, 46), "truncated PNG chunk data at byte 33"},
           {"short", png.substr(0, 12), "truncated PNG chunk at byte 8"},
       }) {
    SCOPED_TRACE(c.name);
    base::Result<std::string> out = AddExifWithModel(c.png, Reuse::kNo, "v1");
    // Stops here on success, because the next line needs an error to read.
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().Message(), c.want);
  }
}

}  // namespace exif_test
}  // namespace vela::png
