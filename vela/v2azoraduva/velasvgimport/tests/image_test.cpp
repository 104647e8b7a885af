/*
 * Imports small SVG documents with <image> elements and checks the raster assets, the scene nodes
 * and the refusals that result. The helpers build up in layers: Image writes the element, Svg
 * wraps it in a document, Import runs it under the name i.svg, and Outcome reduces the result to a
 * string. An asset is keyed by a hash of its content, so several tests look at the asset map and
 * at the nodes that refer to it. Budgets start from Generous() and a test lowers just the one it
 * is about.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "vela/v2azoraduva/velasvgimport/import.h"
#include "vela/v2azoraduva/velasvgimport/tests/import_testing.h"

namespace vela::velasvgimport {
namespace image_test {

using import_testing::Generous;
using import_testing::OutcomeText;

namespace vo = velaodara;

// A 1x1 RGBA PNG, a 2x2 16-bit PNG, a 4x3 GIF and a 1x1 lossless WebP.
constexpr std::string_view kPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg"
    "==";
constexpr std::string_view kPng16 =
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACEAIAAACtREYwAAAAEUlEQVQI12P8/"
    "58BDpgYkAAAMR0CAqM7wM0AAAAASUVORK5CYII=";
constexpr std::string_view kGif = "R0lGODlhBAADAPAAAAAA/wAAACH5BAAAAAAALAAAAAAEAAMAAAIDhI9WADs=";
constexpr std::string_view kWebp = "UklGRhwAAABXRUJQVlA4TA8AAAAvAAAAAAcQ/Y/+ByKi/wEA";

std::string Svg(std::string_view body) {
  return R"~(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">)~" +
         std::string(body) + "</svg>";
}

// `href` goes into the markup unescaped, so a row can pass a character reference such as &#127;
// and have the XML parser resolve it.
std::string Image(std::string_view href, std::string_view extra = "") {
  return "<image width=\"10\" height=\"10\" href=\"" + std::string(href) + "\" " +
         std::string(extra) + "/>";
}

base::Result<Result> Import(std::string_view body, Limits limits = Generous()) {
  return ImportNodeWithOptions(base::Background(), "i.svg", Svg(body), {}, limits);
}

// The name given to OutcomeText has to be the one Import uses. The expected texts below leave out
// the leading program and source name.
std::string Outcome(std::string_view body, Limits limits = Generous()) {
  base::Result<Result> r = Import(body, limits);
  return OutcomeText(r, "i.svg");
}

// Runs a program with an argument vector; its standard output in `out`.
int RunCapture(const std::vector<std::string>& args, std::string* out) {
  // `out` is written without a null check, so callers must pass a string.
  base::ProgramResult run = base::RunProgram(args);
  *out = std::move(run.out);
  return run.status;
}

std::string PngUri() { return "data:image/png;base64," + std::string(kPng); }

TEST(SvgEmbeddedImage, OneAssetPerContent) {
  base::Result<Result> r =
      Import(Image(PngUri(), "x=\"-5\"") + Image(PngUri(), "preserveAspectRatio=\"none\""));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  // Two elements with the same bytes share one asset. What differs between them, the box and the
  // aspect handling, stays on their nodes.
  ASSERT_EQ(r->assets.size(), 1u);
  const auto& [id, asset] = *r->assets.begin();
  EXPECT_TRUE(id.starts_with("svg-raster:"));
  // "svg-raster:" has 11 characters, and a SHA-256 digest is 64 hex digits.
  EXPECT_EQ(id.size(), 11u + 64u);
  const auto& raster = std::get<vo::RasterAsset>(asset);
  EXPECT_EQ(raster.mime_type, "image/png");
  EXPECT_EQ(raster.pixel_width, 1);
  // One pixel of four bytes.
  EXPECT_EQ(raster.decoded_bytes, 4);
  EXPECT_EQ(r->metrics.embedded_raster_assets, 1);
  // Shared content is charged once: two elements use the raster, yet the metrics equal the size of
  // a single copy.
  EXPECT_EQ(r->metrics.embedded_raster_bytes, static_cast<int64_t>(raster.data.size()));
  EXPECT_EQ(r->metrics.decoded_raster_bytes, 4);
  ASSERT_EQ(r->root->children.size(), 2u);
  const vo::Image& image = std::get<vo::Image>(r->root->children[0]->primitive);
  EXPECT_EQ(image.asset, id);
  // x comes from the attribute, y falls back to 0, and 10 by 10 is the size the Image helper
  // writes.
  EXPECT_EQ(image.box, (vo::Box{-5, 0, 10, 10}));
  EXPECT_EQ(std::get<vo::Image>(r->root->children[1]->primitive).aspect.align,
            vo::AspectAlign::kAlignNone);
  // The same bytes give the same id in another import.
  base::Result<Result> again = Import(Image(PngUri()));
  EXPECT_EQ(again->assets.begin()->first, id);
}

// Recomputes the id with an independent tool, which pins the exact hash input: tag, zero byte,
// MIME type, zero byte, raster bytes. Changing any of these changes every id.
TEST(SvgEmbeddedImage, IdIsTheSha256OfTagMimeAndBytes) {
  std::string digest_line;
  if (RunCapture({"sha256sum", "--version"}, &digest_line) != 0)
    GTEST_SKIP() << "sha256sum missing";
  base::Result<Result> r = Import(Image(PngUri()));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const auto& raster = std::get<vo::RasterAsset>(r->assets.begin()->second);
  base::TempDir dir("svg_image_id");
  std::filesystem::path file = dir.path() / "tagged";
  {
    // The inner block closes the stream, so the file is complete on disk before sha256sum reads
    // it.
    std::ofstream out(file, std::ios::binary);
    // The zero bytes are streamed as single characters; inside a string literal they would end the
    // text instead of being written.
    out << "velasvgimport:raster" << '\0' << "image/png" << '\0';
    out.write(reinterpret_cast<const char*>(raster.data.data()),
              static_cast<std::streamsize>(raster.data.size()));
  }
  ASSERT_EQ(RunCapture({"sha256sum", file.string()}, &digest_line), 0);
  // sha256sum prints the digest, then blanks and the file name, so the digest ends at the first
  // space.
  std::string digest = digest_line.substr(0, digest_line.find(' '));
  EXPECT_EQ(r->assets.begin()->first, "svg-raster:" + digest);
}

TEST(SvgEmbeddedImage, FootprintsFollowTheColourModel) {
  base::Result<Result> r16 = Import(Image("data:image/png;base64," + std::string(kPng16)));
  ASSERT_TRUE(r16.ok()) << r16.error().Message();
  // 16-bit samples are charged 8 bytes a pixel, so 2 x 2 pixels take 32 bytes; the GIF below is
  // charged 4 a pixel, 48 in all.
  EXPECT_EQ(std::get<vo::RasterAsset>(r16->assets.begin()->second).decoded_bytes, 2 * 2 * 8);
  base::Result<Result> gif = Import(Image("data:image/gif;base64," + std::string(kGif)));
  ASSERT_TRUE(gif.ok()) << gif.error().Message();
  EXPECT_EQ(std::get<vo::RasterAsset>(gif->assets.begin()->second).decoded_bytes, 4 * 3 * 4);
  base::Result<Result> webp = Import(Image("data:image/webp;base64," + std::string(kWebp)));
  ASSERT_TRUE(webp.ok()) << webp.error().Message();
  Limits limits = Generous();
  // One byte below the 32 that the 16-bit image needs, so the limit is tested right at its edge.
  limits.max_decoded_raster_bytes = 31;
  EXPECT_EQ(Outcome(Image("data:image/png;base64," + std::string(kPng16)), limits),
            "embedded raster decoded bytes exceed limit 31");
}

TEST(SvgEmbeddedImage, RefusalsGiveTheirMessages) {
  struct Case {
    std::string name, body, want;
  };
  // Covers a relative file name as well as an uppercase scheme and a leading space: the prefix has
  // to be exactly "data:" from the first character.
  const std::string not_data =
      "element <image> href must be one embedded data: raster; external, file, network, blob, and "
      "local "
      "references are forbidden";
  const std::string one_marker =
      "element <image> data URI must contain one MIME type followed by one final base64 marker";
  // Canonical means one spelling for each byte sequence. In QQ== the four bits left over after the
  // first byte are zero; in QR== they are 0001, so it is refused although a lenient decoder would
  // give the same byte.
  const std::string malformed = "element <image> has malformed canonical base64 data";
  // The three pieces cover characters 0 to 19, 20 to 49 and the rest, so dropping the whitespace
  // gives the original payload back.
  std::string wrapped = "data:image/png;base64," + std::string(kPng.substr(0, 20)) + "\n  " +
                        std::string(kPng.substr(20, 30)) + " \t" + std::string(kPng.substr(50));
  // The 70 characters of metadata contain no comma, yet the limit of 64 is reported rather than
  // the missing comma. QQ== is valid base64 but decodes to one byte, too little for a signature.
  // Overflow matters for slice, where the image can extend past its box, and is accepted with
  // none. An external reference inside a display="none" group passes, but the same element is
  // refused once a <use> draws it.
  for (const Case& c : std::initializer_list<Case>{
           {"wrapped payload", Image(wrapped), "ok"},
           {"upper data", Image("DATA:image/png;base64," + std::string(kPng)), not_data},
           {"space before data", Image(" " + PngUri()), not_data},
           {"external", Image("icon.png"), not_data},
           {"upper mime", Image("data:IMAGE/PNG;base64," + std::string(kPng)),
            "element <image> has unsupported data URI MIME type; expected image/png, image/jpeg, "
            "image/gif, or "
            "image/webp"},
           {"charset", Image("data:image/png;charset=utf-8;base64," + std::string(kPng)),
            one_marker},
           {"no marker", Image("data:image/png," + std::string(kPng)), one_marker},
           {"no comma", Image("data:image/png;base64"),
            "element <image> data URI is missing its comma separator"},
           {"long metadata", Image("data:" + std::string(70, 'a')),
            "element <image> data URI metadata exceeds limit 64"},
           {"empty payload", Image("data:image/png;base64, \n"),
            "element <image> data payload is empty"},
           {"delete character", Image("data:image/png;base64,QQ&#127;=="), malformed},
           {"percent escape", Image("data:image/png;base64,QQ%3D%3D"), malformed},
           {"unused bits", Image("data:image/png;base64,QR=="), malformed},
           {"pad then digit", Image("data:image/png;base64,QQ=A"), malformed},
           {"short", Image("data:image/png;base64,QQ"), malformed},
           {"three pads", Image("data:image/png;base64,Q==="), malformed},
           {"no signature", Image("data:image/png;base64,QQ=="),
            "element <image> data has no supported raster signature"},
           {"mismatch", Image("data:image/jpeg;base64," + std::string(kPng)),
            "element <image> MIME type does not match its raster signature"},
           {"zero width", "<image width=\"0\" height=\"10\" href=\"" + PngUri() + "\"/>",
            "element <image> width and height must be positive"},
           {"no height", "<image width=\"1\" href=\"" + PngUri() + "\"/>",
            "element <image> requires explicit width and height"},
           {"no href", "<image width=\"1\" height=\"1\"/>",
            "element <image> requires one data: href"},
           {"child", "<image width=\"1\" height=\"1\" href=\"" + PngUri() + "\"><title/></image>",
            "element <image> cannot contain child elements"},
           {"slice overflow",
            Image(PngUri(), R"~(preserveAspectRatio="xMidYMid slice" overflow="visible")~"),
            "unsupported overflow on <image>"},
           {"meet overflow", Image(PngUri(), R"~(preserveAspectRatio="none" overflow="visible")~"),
            "ok"},
           {"aspect", Image(PngUri(), R"~(preserveAspectRatio="defer none")~"),
            "embedded image <svg> preserveAspectRatio defer is unsupported"},
           {"hidden external", "<g display=\"none\">" + Image("http://example.com/a.png") + "</g>",
            "ok"},
           {"hidden external drawn",
            "<g display=\"none\"><image id=\"i\" width=\"1\" height=\"1\" href=\"a.png\"/></g><use "
            "href=\"#i\"/>",
            "external image references are forbidden"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Outcome(c.body), c.want);
  }
  Limits limits = Generous();
  // The id on the group and the embedded image are charged to the same count, so together they go
  // over a limit of one.
  limits.max_resources = 1;
  EXPECT_EQ(Outcome("<g id=\"a\"/>" + Image(PngUri()), limits),
            "declared resource count exceeds limit 1");
}

}  // namespace image_test
}  // namespace vela::velasvgimport
