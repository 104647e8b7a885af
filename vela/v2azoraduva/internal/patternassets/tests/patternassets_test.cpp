/*
 * Checks the built-in pattern data against readers that do not share its code: a Python script,
 * brotli, sha256sum, xmllint and pngcheck, next to the project's own SVG path parser and importer.
 * The helpers write a text into a temporary directory and pass its path to the outside program,
 * whose output is compared with fixed text or with another accessor. Those programs must therefore
 * be installed where the tests run. Sizes, counts and digests are pinned in several tests, so a
 * change to the embedded data has to be carried through all of them together.
 */
#include "vela/v2azoraduva/internal/patternassets/patternassets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context/context.h"
#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"
#include "base/testing/temp_dir.h"
#include "vela/lib/panic/panic.h"
#include "vela/v2azoraduva/internal/patternassets/patternassets_internal.h"
#include "vela/v2azoraduva/velasvgimport/import.h"

namespace vela::patternassets {
namespace {

// Binary mode keeps the bytes as they are, line endings in the PNG signature included. The stream
// is a temporary, so the file is closed by the end of the statement and complete before another
// program opens it. The path is good only while dir lives.
std::string WriteFile(const base::TempDir& dir, std::string_view name, std::string_view bytes) {
  std::string path = (dir.path() / name).string();
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// What the Python peer counts in one of the texts.
std::string PeerCounts(std::string_view kind, std::string_view bytes) {
  base::TempDir dir("patternassets");
  std::string path = WriteFile(dir, "data", bytes);
  std::string script = base::SourceFileDir(__FILE__, "vela") + "/pattern_counts.py";
  base::ProgramResult run = base::RunProgram({"/usr/bin/python3", script, std::string(kind), path});
  // An ASSERT cannot be used in a function that returns a value. After a failed run the output is
  // still returned, and the caller's comparison reports it as well.
  EXPECT_EQ(run.status, 0) << run.error;
  return run.out;
}

// Reads four bytes, most significant first: 00 00 01 D2 gives 1 * 256 + 210 = 466. The cast to
// uint8_t stops a byte of 0x80 or more from being sign-extended and setting the upper bits. The
// caller must make sure that at + 3 is inside bytes.
uint32_t BigEndian32(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// The `d` values of the path elements of the paper text, in order.
std::vector<std::string_view> PaperPathData(std::string_view paper) {
  constexpr std::string_view kOpen = "<path d=\"";
  std::vector<std::string_view> out;
  // Moving at past the opening text makes each view start at the data itself, and the next search
  // goes on from there. Only paths whose first attribute is d are found. The views point into
  // paper, which must outlive them.
  for (size_t at = paper.find(kOpen); at != std::string_view::npos; at = paper.find(kOpen, at)) {
    at += kOpen.size();
    size_t end = paper.find('"', at);
    out.push_back(paper.substr(at, end - at));
  }
  return out;
}

TEST(PatternAssets, PathDataReadsWithTheSvgPathParser) {
  // Every texture path (all but the mask square) under its own length and
  // the texture's command total, as the scene builder reads them.
  constexpr int64_t kPaperCommands = 10926;
  std::vector<std::string_view> paths = PaperPathData(PaperTexture());
  ASSERT_EQ(paths.size(), 1043u);
  int64_t total = 0;
  size_t commands = 0;
  for (size_t i = 1; i < paths.size(); ++i) {
    SCOPED_TRACE(i);
    auto parsed =
        velasvgimport::ParsePathWithCount(base::Context(), "paper pattern", paths[i],
                                          static_cast<int64_t>(paths[i].size()), kPaperCommands);
    ASSERT_TRUE(parsed.ok()) << parsed.error().Message();
    EXPECT_FALSE(parsed->commands.empty());
    // The reported count and the size of the command list are summed apart, so the two totals
    // below also show that no command is dropped or split. Both must reach 10926, the total the
    // Python script counts for the same texture.
    total += parsed->count;
    commands += parsed->commands.size();
  }
  EXPECT_EQ(total, kPaperCommands);
  EXPECT_EQ(commands, static_cast<size_t>(kPaperCommands));

  // The command limit is inclusive: 687 commands pass under a limit of 687 and fail under 686 at
  // the end of this test.
  constexpr int64_t kStreakCommands = 687;
  std::string_view streak = SketchStreakSource();
  auto parsed =
      velasvgimport::ParsePathWithCount(base::Context(), "sketch streak pattern", streak,
                                        static_cast<int64_t>(streak.size()), kStreakCommands);
  ASSERT_TRUE(parsed.ok()) << parsed.error().Message();
  EXPECT_EQ(parsed->count, kStreakCommands);
  // The first sliver, and the one point written in exponent form.
  ASSERT_GE(parsed->commands.size(), 5u);
  struct Step {
    velaodara::PathCommandKind kind;
    double x, y;
  };
  using enum velaodara::PathCommandKind;
  // The data begins M58.1193 0H58.1703L55.4939 2.67644L58.1193 0Z. The H has no y of its own, so
  // it arrives as a line that keeps y at 0, and the Z becomes a fifth command.
  const Step first[] = {{kPathMove, 58.1193, 0},
                        {kPathLine, 58.1703, 0},
                        {kPathLine, 55.4939, 2.67644},
                        {kPathLine, 58.1193, 0}};
  for (size_t i = 0; i < std::size(first); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(parsed->commands[i].kind, first[i].kind);
    // Compared exactly, because the parser must produce the same double as the literal.
    EXPECT_EQ(parsed->commands[i].p1.x, first[i].x);
    EXPECT_EQ(parsed->commands[i].p1.y, first[i].y);
  }
  EXPECT_EQ(parsed->commands[4].kind, kPathClose);
  int edge_points = 0;
  for (const velaodara::PathCommand& command : parsed->commands) {
    if (command.kind != kPathClose && command.p1.x == 3.8147e-05) ++edge_points;
  }
  EXPECT_EQ(edge_points, 1);
  // All three points of each command are checked, although the streak data has no curves. Points
  // that a command does not use must therefore hold values within 0..100 too, as zero does.
  for (const velaodara::PathCommand& command : parsed->commands) {
    for (const velaodara::Point& point : {command.p1, command.p2, command.p3}) {
      EXPECT_GE(point.x, 0);
      EXPECT_LE(point.x, 100);
      EXPECT_GE(point.y, 0);
      EXPECT_LE(point.y, 100);
    }
  }
  // One command fewer than the data holds is refused.
  EXPECT_FALSE(velasvgimport::ParsePathWithCount(base::Context(), "sketch streak pattern", streak,
                                                 static_cast<int64_t>(streak.size()),
                                                 kStreakCommands - 1)
                   .ok());
}

// A file that cannot be opened reads as an empty string, so a file the generator did not write
// shows up as a failed comparison.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PatternAssetsSlow, GeneratorWritesTheEmbeddedDataAgain) {
  // Its seeds fix every byte: a second run writes what the build embedded.
  base::TempDir dir("patternassets");
  // The generator is found relative to this source file, one directory up and then in tools.
  std::string generator = base::SourceFileDir(__FILE__, "vela") + "/../tools/pattern_data.py";
  base::ProgramResult run = base::RunProgram({"/usr/bin/python3", generator, dir.path().string()},
                                             {.stderr_to = base::StderrTo::kCapture});
  ASSERT_EQ(run.status, 0) << run.error << run.err;
  struct Case {
    std::string_view file, embedded;
  };
  for (const Case& c :
       std::initializer_list<Case>{{"paper_texture.br", PaperTextureBrotli()},
                                   {"grain.png", GrainPNG()},
                                   {"sketch_streak.txt", SketchStreakSource()},
                                   {"image_unavailable.svg", UnavailableImageSVG()}}) {
    SCOPED_TRACE(c.file);
    // Comparing inside EXPECT_TRUE keeps the binary contents out of the failure message; the trace
    // names the file instead.
    EXPECT_TRUE(ReadFile((dir.path() / c.file).string()) == c.embedded);
  }
  std::string digests = ReadFile((dir.path() / "digests.inc").string());
  // The digest is searched for together with its quotes, so it has to be a whole string literal in
  // the generated file and not a piece of a longer one.
  EXPECT_NE(digests.find("\"" + std::string(PaperTextureDigest()) + "\""), std::string::npos);
  EXPECT_NE(digests.find("\"" + std::string(GrainPNGDigest()) + "\""), std::string::npos);
}

TEST(PatternAssets, UnavailableImageImportsUnderItsOwnLimits) {
  const auto size = static_cast<int64_t>(UnavailableImageSVG().size());
  // The byte limits equal the size of the document, so the import leaves no room for growth there.
  // A raster allowance of 0 means that the picture has to be pure vector drawing, which the empty
  // asset list confirms. The other limits leave space: the document has 8 elements, its root
  // included, against 32 allowed.
  velasvgimport::Limits limits{.max_bytes = size,
                               .max_decoded_raster_bytes = 0,
                               .max_depth = 4,
                               .max_elements = 32,
                               .max_attributes = 64,
                               .max_attribute_bytes = size,
                               .max_path_commands = 128,
                               .max_transform_functions = 1,
                               .max_use_depth = 1,
                               .max_resources = 8};
  auto imported = velasvgimport::ImportNodeWithOptions(base::Context(), "image:unavailable",
                                                       UnavailableImageSVG(), std::nullopt, limits);
  ASSERT_TRUE(imported.ok()) << imported.error().Message();
  EXPECT_EQ(imported->view_box.width, 64);
  EXPECT_EQ(imported->view_box.height, 64);
  EXPECT_EQ(imported->metrics.source_bytes, size);
  EXPECT_TRUE(imported->assets.empty());
}

TEST(PatternAssets, SizesAreTheOnesReadersCheck) {
  struct Case {
    std::string_view name, text;
    size_t want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"paper", PaperTexture(), kPaperTextureBytes},
           {"paper brotli", PaperTextureBrotli(), kPaperTextureBrotliBytes},
           {"grain png", GrainPNG(), kGrainPNGBytes},
           {"streak", SketchStreakSource(), kSketchStreakBytes},
           {"unavailable image", UnavailableImageSVG(), kUnavailableImageBytes}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text.size(), c.want);
  }
  // The loop ties the data to the constants and these lines tie the constants to numbers, so
  // changing the data and its constant together still fails here.
  EXPECT_EQ(kPaperTextureBytes, 435438u);
  EXPECT_EQ(kPaperTextureBrotliBytes, 133164u);
  EXPECT_EQ(kGrainPNGBytes, 20845u);
  EXPECT_EQ(kSketchStreakBytes, 9224u);
  EXPECT_EQ(kUnavailableImageBytes, 916u);
}

// The first call is raced only if this test runs alone in its process; after another test has
// called PaperTexture, the threads read a finished text. The vector is sized beforehand and each
// thread writes its own slot, so no lock is needed, but all joins must come before the slots are
// read.
TEST(PatternAssets, PaperTextureIsMadeOnceAndSharedAcrossThreads) {
  std::vector<const char*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = PaperTexture().data(); });
  }
  for (std::thread& thread : threads) thread.join();
  // Equal addresses, not just equal contents, show that the text was made once and is shared.
  for (const char* data : seen) EXPECT_EQ(data, PaperTexture().data());
  EXPECT_EQ(GrainPatternSVG().data(), GrainPatternSVG().data());
}

TEST(PatternAssets, PaperTextureIsTheBrotliStreamDecompressed) {
  base::TempDir dir("patternassets");
  std::string packed = WriteFile(dir, "paper.br", PaperTextureBrotli());
  // The command line tool writes the decompressed stream to its standard output, which gives a
  // second opinion on the library that PaperTexture uses.
  base::ProgramResult run = base::RunProgram({"brotli", "-dc", packed});
  ASSERT_EQ(run.status, 0) << run.error;
  EXPECT_TRUE(run.out == PaperTexture());
}

// A stream that does not decompress is a broken build: it fails the job
// that asked with an invariant violation and leaves the process running.
TEST(PatternAssets, PaperStreamThatDoesNotDecompressRaisesAnInvariantViolation) {
  std::string packed(PaperTextureBrotli());
  // The whole stream must decompress first; otherwise the failures below would say nothing about
  // the damaged input.
  EXPECT_EQ(internal::DecompressPaperTexture(packed), PaperTexture());
  struct Case {
    std::string_view name;
    // The case owns its string, because the half stream comes from a temporary that a view could
    // outlive.
    std::string packed;
  };
  for (const Case& c :
       std::initializer_list<Case>{{"empty", ""},
                                   {"cut short", packed.substr(0, packed.size() / 2)},
                                   {"not brotli", "<pattern/>"}}) {
    SCOPED_TRACE(c.name);
    try {
      (void)internal::DecompressPaperTexture(c.packed);
      // Reached only when nothing was raised.
      ADD_FAILURE() << "decompressed";
    } catch (const panic::InvariantViolation& violation) {
      EXPECT_TRUE(std::string_view(violation.what())
                      .starts_with("patternassets: decompress canonical paper texture: "))
          << violation.what();
      // A message longer than the prefix shows that the decompressor's cause was appended.
      EXPECT_GT(std::string_view(violation.what()).size(),
                std::string_view("patternassets: decompress canonical paper texture: ").size());
    }
  }
}

TEST(PatternAssets, DigestsAreTheSha256OfTheShippedData) {
  base::TempDir dir("patternassets");
  struct Case {
    std::string_view name, bytes, digest;
  };
  for (const Case& c :
       std::initializer_list<Case>{{"paper.svg", PaperTexture(), PaperTextureDigest()},
                                   {"grain.png", GrainPNG(), GrainPNGDigest()}}) {
    SCOPED_TRACE(c.name);
    std::string path = WriteFile(dir, c.name, c.bytes);
    base::ProgramResult run = base::RunProgram({"sha256sum", path});
    ASSERT_EQ(run.status, 0) << run.error;
    // sha256sum prints the 64 digits first and the file name after them, so only the digits are
    // compared.
    EXPECT_EQ(run.out.substr(0, 64), c.digest);
    EXPECT_EQ(c.digest.size(), 64u);
    // Upper-case digits would be refused here.
    EXPECT_EQ(c.digest.find_first_not_of("0123456789abcdef"), std::string_view::npos);
  }
}

TEST(PatternAssets, EveryTextIsWellFormedXml) {
  base::TempDir dir("patternassets");
  struct Case {
    std::string_view name, text;
  };
  for (const Case& c : std::initializer_list<Case>{{"paper.svg", PaperTexture()},
                                                   {"grain.svg", GrainPatternSVG()},
                                                   {"unavailable.svg", UnavailableImageSVG()}}) {
    SCOPED_TRACE(c.name);
    std::string path = WriteFile(dir, c.name, c.text);
    base::ProgramResult run =
        base::RunProgram({"xmllint", "--noout", path}, {.stderr_to = base::StderrTo::kCapture});
    // The status alone is not enough: the error output must be empty too, so a warning beside a
    // zero status also fails.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
  }
}

// The figures can be checked against each other. The commands add up as 8004 + 267 + 258 + 1051 +
// 295 + 1051 = 10926. The fibre fills add up to 1041, and the first white and second black path
// make 1043. There are more M commands than paths, so some paths hold several subpaths.
TEST(PatternAssets, PaperTextureHoldsItsPathsTonesAndCommands) {
  EXPECT_EQ(PeerCounts("paper", PaperTexture()),
            "command-C 8004\n"
            "command-H 267\n"
            "command-L 258\n"
            "command-M 1051\n"
            "command-V 295\n"
            "command-Z 1051\n"
            "commands 10926\n"
            "fibre-fill-#EFEFEF 120\n"
            "fibre-fill-#F5F5F5 137\n"
            "fibre-fill-#F7F7F7 124\n"
            "fibre-fill-#F9F9F9 473\n"
            "fibre-fill-#FCFCFC 97\n"
            "fibre-fill-white 90\n"
            "first-d M75.0871 -0.0878906H-0.0878906V75.0871H75.0871V-0.0878906Z\n"
            "first-fill white\n"
            "paths 1043\n"
            "placeholders 5\n"
            "placeholders-in-attributes 5\n"
            "root pattern id=paper-%[1]s 75x75\n"
            "second-fill black\n");
}

TEST(PatternAssets, PaperTextureFrameIsTheTemplate) {
  std::string_view paper = PaperTexture();
  // These parts carry all five placeholders of the texture. The clip path and the mask each appear
  // once as an id and once as a url, and the two spellings must stay equal or the reference finds
  // nothing. The order of the parts is not checked.
  for (std::string_view part :
       {"<pattern id=\"paper-%[1]s\" x=\"0\" y=\"0\" width=\"75\" height=\"75\" "
        "patternUnits=\"userSpaceOnUse\">",
        "<g style=\"mix-blend-mode:multiply\" opacity=\"0.3\">",
        "<svg width=\"75\" height=\"75\" viewBox=\"0 0 75 75\" fill=\"none\"",
        "<g clip-path=\"url(#clip0_3964_29771-%[1]s)\">",
        "<mask id=\"mask0_3964_29771-%[1]s\" style=\"mask-type:luminance\" "
        "maskUnits=\"userSpaceOnUse\" x=\"-1\" "
        "y=\"-1\" width=\"77\" height=\"77\">",
        "<g mask=\"url(#mask0_3964_29771-%[1]s)\">", "<clipPath id=\"clip0_3964_29771-%[1]s\">",
        "<rect width=\"75\" height=\"75\" fill=\"white\"/>"}) {
    SCOPED_TRACE(part);
    EXPECT_NE(paper.find(part), std::string_view::npos);
  }
}

TEST(PatternAssets, GrainPngIsAnEightBitPaletteImage) {
  std::string_view png = GrainPNG();
  // Stops the test on a wrong size, so that the fixed offsets below, up to 25, are known to be
  // inside the data.
  ASSERT_EQ(png.size(), kGrainPNGBytes);
  // A PNG starts with an 8-byte signature. The first chunk follows with its length at 8, its type
  // at 12, and then the header fields: width at 16, height at 20, bit depth at 24 and colour type
  // at 25.
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(BigEndian32(png, 16), kGrainPixelWidth);
  EXPECT_EQ(BigEndian32(png, 20), kGrainPixelHeight);
  EXPECT_EQ(static_cast<uint8_t>(png[24]), 8);  // bit depth
  EXPECT_EQ(static_cast<uint8_t>(png[25]), 3);  // palette colour
  base::TempDir dir("patternassets");
  // pngcheck's error output is joined to its standard output, so run.out holds whatever it has to
  // say about a failure.
  base::ProgramResult run = base::RunProgram({"pngcheck", WriteFile(dir, "grain.png", png)},
                                             {.stderr_to = base::StderrTo::kStdout});
  EXPECT_EQ(run.status, 0) << run.out;
}

TEST(PatternAssets, GrainPatternCarriesThePngInItsTemplate) {
  // The digest in the expected text ties the image inside the data URI to the bytes that GrainPNG
  // returns.
  std::string counts = PeerCounts("template", GrainPatternSVG());
  EXPECT_EQ(counts,
            "elements pattern g path defs pattern use clipPath rect image\n"
            "image-sha256 " +
                std::string(GrainPNGDigest()) +
                "\n"
                "placeholders 7\n"
                "placeholders-in-attributes 7\n");
  std::string_view svg = GrainPatternSVG();
  // The scale brings the image to the unit square: 466 * 0.00214592 and 349 * 0.00286533 both come
  // to 1 within about two millionths. New image dimensions would need a new scale and new width
  // and height attributes.
  for (std::string_view part :
       {"<pattern id=\"grain-%[1]s\" x=\"0\" y=\"0\" width=\"300\" height=\"300\" "
        "patternUnits=\"userSpaceOnUse\">",
        "<g opacity=\"0.8\" clip-path=\"url(#clip0_3943_51420-%[1]s)\">",
        "<path d=\"M300 0H0V300H300V0Z\" fill=\"url(#pattern0-%[1]s)\" fill-opacity=\"0.9\"/>",
        "patternContentUnits=\"objectBoundingBox\" width=\"1\" height=\"1\"",
        "transform=\"scale(0.00214592 0.00286533)\"",
        "<image id=\"image0_3943_51420-%[1]s\" width=\"466\" height=\"349\""}) {
    SCOPED_TRACE(part);
    EXPECT_NE(svg.find(part), std::string_view::npos);
  }
}

TEST(PatternAssets, StreakDataHoldsItsCommands) {
  // The counts add up as 12 + 497 + 85 + 8 + 85 = 687, the command limit used in the path parser
  // test. With 85 M and 85 Z commands, each subpath that is opened is also closed.
  EXPECT_EQ(PeerCounts("streak", SketchStreakSource()),
            "bytes 9224\n"
            "command-H 12\n"
            "command-L 497\n"
            "command-M 85\n"
            "command-V 8\n"
            "command-Z 85\n"
            "commands 687\n"
            "exponent-form 3.8147e-05\n"
            "first-subpath M58.1193 0H58.1703L55.4939 2.67644L58.1193 0Z\n"
            "max yes\n"
            "max-significant-digits 6\n"
            "min yes\n"
            "numbers-match-commands yes\n"
            "slivers-along-diagonal yes\n"
            "slivers-apart yes\n"
            "subpaths-closed yes\n");
}

TEST(PatternAssets, UnavailableImageDrawsItsSevenParts) {
  EXPECT_EQ(
      PeerCounts("placeholder", UnavailableImageSVG()),
      "bytes 916\n"
      "elements svg#image-unavailable path#image-unavailable:page rect#image-unavailable:sky "
      "circle#image-unavailable:sun path#image-unavailable:hills path#image-unavailable:break "
      "rect#image-unavailable:image-outline path#image-unavailable:fold\n"
      "namespace http://www.w3.org/2000/svg\n"
      "root 64 64 0 0 64 64\n");
}

}  // namespace
}  // namespace vela::patternassets
