// The importer against real peers: every accepted file of testdata/accept
// passes xmllint, imports, renders with our rasteriser and matches
// rsvg-convert's rendering of the same file except on edge pixels; and every
// document that xmllint rejects, we reject too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "base/context/context.h"
#include "base/testing/temp_dir.h"
#include "vela/v2azoraduva/r2avovur/render.h"
#include "vela/v2azoraduva/r2avovur/tools/scene_json.h"
#include "vela/v2azoraduva/velasvgimport/import.h"
#include "vela/v2azoraduva/velasvgimport/tests/peer_testing.h"

namespace vela::velasvgimport {
namespace peer_test {

using namespace peer_testing;

// Each file goes through both renderers, and the frames must agree everywhere except on edges,
// where antialiasing may differ.
TEST(SvgImportPeer, AcceptedFilesRenderLikeRsvg) {
  if (!HaveTool("rsvg-convert") || !HaveTool("xmllint"))
    GTEST_SKIP() << "peers missing (scripts/deps)";
  base::TempDir dir("svg_import_peer");
  int files = 0;
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(TestData() / "accept")) {
    paths.push_back(entry.path());
  }
  // Directory iteration has no specified order; sorting makes runs and their failure output
  // comparable.
  std::sort(paths.begin(), paths.end());
  for (const std::filesystem::path& path : paths) {
    std::string name = path.stem().string();
    SCOPED_TRACE(name);
    ++files;
    EXPECT_EQ(RunCommand({"xmllint", "--noout", path.string()}), 0);
    base::Result<Result> imported = ImportNodeWithOptions(
        base::Background(), path.filename().string(), ReadFile(path), {}, Generous());
    ASSERT_TRUE(imported.ok()) << imported.error().Message();
    base::Result<Frame> ours = RenderImport(*imported);
    ASSERT_TRUE(ours.ok()) << ours.error().Message();
    // The peer's image gets the suffix "_rsvg" so that it can lie beside ours, which is written
    // under the plain name.
    std::string theirs_path = (dir.path() / (name + "_rsvg.png")).string();
    ASSERT_EQ(RunCommand({"rsvg-convert", path.string(), "-o", theirs_path}), 0);
    base::Result<Frame> theirs = r2avovur::tools::ReadPng(theirs_path);
    ASSERT_TRUE(theirs.ok()) << theirs.error().Message();
    // CompareFrames walks our width and height and reads the other frame at the same coordinates,
    // so unequal sizes must stop the test before that call.
    ASSERT_EQ(ours->Width(), theirs->Width());
    ASSERT_EQ(ours->Height(), theirs->Height());
    // Written before the comparison, so that both images exist when a mismatch is reported.
    EXPECT_TRUE(r2avovur::tools::WritePng((dir.path() / (name + ".png")).string(), *ours).ok());
    // Blurs are compared within 16 levels: the two blur kernels differ.
    const int tolerance = name.starts_with("blur") ? 16 : 5;
    FrameComparison c = CompareFrames(*ours, *theirs, tolerance);
    // No tolerance in number here: a single pixel that differs away from the edges of both frames
    // fails the file.
    EXPECT_EQ(c.interior, 0) << c.differing << " differing, worst " << c.worst << " at "
                             << c.worst_x << "," << c.worst_y << "; see " << dir.path();
    // Edge pixels are limited to 3 percent of the frame, 300 of a 100 by 100 image. The
    // multiplication comes first; in integers 3 / 100 would be 0.
    EXPECT_LE(c.differing, ours->Width() * ours->Height() * 3 / 100)
        << "worst " << c.worst << " at " << c.worst_x << "," << c.worst_y << "; see " << dir.path();
  }
  // Without a lower bound, a folder that lost its files would pass with nothing compared.
  EXPECT_GE(files, 55);
  if (HasFailure()) dir.Keep();
}

// Documents that are not well-formed XML; each must be refused by xmllint
// and by us.
TEST(SvgImportPeer, WhatXmllintRejectsWeReject) {
  if (!HaveTool("xmllint")) GTEST_SKIP() << "xmllint missing (scripts/deps)";
  // Holds width and height as well as the namespace, which is why the document that adds another
  // width is a duplicate attribute error.
  const std::string ns = R"(xmlns="http://www.w3.org/2000/svg" width="1" height="1")";
  std::vector<std::string> documents = {
      "",
      "<svg " + ns + ">",
      "<svg " + ns + "><g></svg>",
      "<svg " + ns + "></g></svg>",
      "<svg " + ns + "/><svg " + ns + "/>",
      "<svg " + ns + " width=\"2\"/>",
      "<svg " + ns + "><g a=\"1\" a=\"2\"/></svg>",
      "<svg " + ns + ">&nbsp;</svg>",
      "<svg " + ns + "><title>&bogus;</title></svg>",
      "<svg " + ns + "><title>&#0;</title></svg>",
      "<svg " + ns + "><title>\xff</title></svg>",
      "<svg " + ns + "><title>\xc3</title></svg>",
      "<svg " + ns + "><g x='1\"/></svg>",
      "<svg " + ns + "><g x=1/></svg>",
      "<svg " + ns + "><g <g/></svg>",
      "<svg " + ns + "><![CDATA[x</svg>",
      "<svg " + ns + "><!-- x -- y --></svg>",
      " <?xml version=\"1.0\"?><svg " + ns + "/>",
      "<?xml version=\"1.0\" encoding=\"bogus\"?><svg " + ns + "/>",
      "<?xml version=\"2.0\"?><svg " + ns + "/>",
      "<svg " + ns + "/>trailing",
      "text<svg " + ns + "/>",
      "<svg " + ns + "></svg",
      "<!DOCTYPE svg [<!ENTITY a \"&a;\">]><svg " + ns + ">&a;</svg>",
  };
  base::TempDir dir("svg_import_xmllint");
  for (size_t i = 0; i < documents.size(); ++i) {
    SCOPED_TRACE(documents[i]);
    std::filesystem::path path = dir.path() / ("doc" + std::to_string(i) + ".svg");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // xmllint opens it. Binary mode keeps its bytes the same as those given to the importer.
    std::ofstream(path, std::ios::binary) << documents[i];
    int xmllint = RunCommand({"xmllint", "--noout", "--nonet", path.string()});
    base::Result<Result> ours =
        ImportNodeWithOptions(base::Background(), "doc.svg", documents[i], {}, Generous());
    // Guards the list itself: a document that xmllint accepts proves nothing about agreement on
    // refusals.
    EXPECT_NE(xmllint, 0) << "xmllint accepts it: the case belongs elsewhere";
    EXPECT_FALSE(ours.ok());
  }
}

// Seeded byte mutations of the accepted files: whenever xmllint rejects a
// mutant, the importer rejects it too. A failure prints the seed and the
// mutant's file.
TEST(SvgImportPeer, MutantsXmllintRejectsWeReject) {
  if (!HaveTool("xmllint")) GTEST_SKIP() << "xmllint missing (scripts/deps)";
  base::TempDir dir("svg_import_mutants");
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(TestData() / "accept")) {
    paths.push_back(entry.path());
  }
  // Needed for the seed to mean anything, since a source is picked by its index in this list.
  std::sort(paths.begin(), paths.end());
  constexpr uint32_t kSeed = 20261217;
  std::mt19937 rng(kSeed);
  // Fragments that tend to break markup, among them a control character that XML 1.0 forbids and a
  // byte that cannot occur in UTF-8.
  const std::string kInserts[] = {"<",   ">",    "&",   "\"", "'",    "</g>",
                                  "<g>", "&amp", "]]>", "<!", "\x01", "\xff"};
  int rejected = 0;
  for (int i = 0; i < 240; ++i) {
    const std::filesystem::path& source = paths[rng() % paths.size()];
    std::string doc = ReadFile(source);
    // Needs a non-empty source file, since the remainder by zero is undefined. The position is
    // always inside the text.
    size_t at = rng() % doc.size();
    switch (rng() % 3) {
      case 0:
        // Removes one to three bytes; erase stops at the end of the string if fewer remain.
        doc.erase(at, 1 + rng() % 3);
        break;
      case 1:
        doc.insert(at, kInserts[rng() % std::size(kInserts)]);
        break;
      default:
        // Cuts the document off at the chosen position, down to nothing when that is 0.
        doc.resize(at);
        break;
    }
    std::filesystem::path mutant = dir.path() / ("mutant" + std::to_string(i) + ".svg");
    std::ofstream(mutant, std::ios::binary) << doc;
    // The rule runs one way. A mutant that is still well-formed may be accepted or refused by the
    // importer, so it is not judged.
    if (RunCommand({"xmllint", "--noout", "--nonet", mutant.string()}) == 0) continue;
    ++rejected;
    base::Result<Result> ours =
        ImportNodeWithOptions(base::Background(), "m.svg", doc, {}, Generous());
    EXPECT_FALSE(ours.ok()) << "seed " << kSeed << ", mutant " << i << " of " << source.filename()
                            << " in " << dir.path();
  }
  // Keeps the test from passing emptily: of 240 mutants, more than 100 must have reached the
  // importer's check.
  EXPECT_GT(rejected, 100);
  if (HasFailure()) dir.Keep();
}

}  // namespace peer_test
}  // namespace vela::velasvgimport
