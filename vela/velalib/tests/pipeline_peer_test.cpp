// Documents through the whole compile entry: every board and frame passes
// the renderers' checks and reads back with jq, and a document renders to an
// SVG file that xmllint and rsvg-convert accept.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json/codec.h"
#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"
#include "base/testing/temp_dir.h"
#include "vela/v2azoraduva/velasvg/render.h"
#include "vela/v2irizoz/validate.h"
#include "vela/velalib/resolver.h"
#include "vela/velalib/tests/test_support.h"

namespace vela::velalib {
namespace pipeline_peer_test {

// Lists the .vela files that lie directly in the two fixture directories; subdirectories are not
// entered.
std::vector<std::string> Fixtures() {
  std::vector<std::string> files;
  for (std::string dir :
       {base::SourceFileDir(__FILE__, "vela") + "/testdata",
        base::SourceFileDir(__FILE__, "vela") + "/../../velalayouts/tests/testdata"}) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.path().extension() == ".vela") files.push_back(entry.path().string());
    }
  }
  // Directory iteration has no specified order, so sorting keeps the order of runs and traces the
  // same on each machine.
  std::sort(files.begin(), files.end());
  return files;
}

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(VelaCompilePipelinePeer, EveryBoardPassesTheRenderersChecks) {
  std::vector<std::string> files = Fixtures();
  // The exact count catches a directory that yields too few files, which would otherwise let the
  // loops pass with little checked. Adding or removing a fixture in either directory means
  // changing this number.
  ASSERT_EQ(files.size(), 23u);
  base::TempDir out("vela-compile");
  std::vector<std::string> boards;
  // Counts steps with frames over all three engines together, so a document animated under each
  // engine adds to it three times.
  int animated = 0;
  for (std::string engine : {"row", "dagre", "elk"}) {
    for (const std::string& file : files) {
      SCOPED_TRACE(engine + " " + file);
      DiagramCompileOptions options = test_support::RowOptions();
      // The row engine keeps the resolver that RowOptions supplies; the other two names go through
      // the default resolver.
      if (engine != "row") {
        options.layout_engine = engine;
        options.layout_resolver = DefaultLayoutResolver;
      }
      options.reuse_layouts = true;
      CompileOutput compiled = test_support::CompileText(Read(file), options);
      ASSERT_FALSE(compiled.err) << compiled.err.Message();
      base::Error err = v2irizoz::ValidateRenderTarget(compiled.diagram.get());
      EXPECT_FALSE(err) << err.Message();
      for (const auto& step : compiled.diagram->steps) {
        if (!step->tween_frames.empty()) ++animated;
      }
      // The engine prefix keeps the three outputs of one document apart. The directory is not part
      // of the name, so stems have to be unique across both fixture directories.
      std::string path = out.path().string() + "/" + engine + "-" +
                         std::filesystem::path(file).stem().string() + ".json";
      // The stream is a temporary that closes at the end of this statement, so the file is
      // complete on disk before jq opens it.
      std::ofstream(path) << MUST(base::EncodeJson(*compiled.diagram));
      boards.push_back(path);
    }
  }
  EXPECT_GE(animated, 9);
  // With -s, jq reads all 69 boards (3 engines times 23 files) into one array, so a single run
  // prints a single true. With -e the exit status follows that result. The filter accepts boards
  // without steps and steps without tweenFrames, through []? and // [].
  std::vector<std::string> jq{
      "jq", "-e", "-s",
      "all(.[]; (.shapes | type == \"array\") and (.root | type == \"object\") and "
      "(.config.themeID == 0) and all(.steps[]?; (.tweenFrames // []) | all(.shapes | type == "
      "\"array\")))"};
  jq.insert(jq.end(), boards.begin(), boards.end());
  base::ProgramResult run = base::RunProgram(jq);
  EXPECT_EQ(run.status, 0) << run.error;
  EXPECT_EQ(run.out, "true\n");
}

TEST(VelaCompilePipelinePeer, DocumentRendersToSvg) {
  std::string text = Read(base::SourceFileDir(__FILE__, "vela") + "/testdata/boards_classes.vela");
  DiagramCompileOptions options = test_support::RowOptions();
  options.layout_resolver = DefaultLayoutResolver;
  velasvg::RenderOpts render;
  // The options and render settings are passed by pointer, and the same render object then goes on
  // to Render, so both calls work from one set of settings.
  CompileOutput compiled = CompileInput(test_support::Quiet(), text, &options, &render);
  ASSERT_FALSE(compiled.err) << compiled.err.Message();
  EXPECT_EQ(render.pad, 100);
  base::Result<std::string> svg = velasvg::Render(compiled.diagram.get(), &render);
  ASSERT_TRUE(svg.ok()) << svg.error().Message();
  base::TempDir out("vela-compile-svg");
  std::string path = out.path().string() + "/board.svg";
  std::ofstream(path) << *svg;
  // With --noout, xmllint parses the file and reports errors without echoing the document.
  base::ProgramResult lint = base::RunProgram({"xmllint", "--noout", path});
  EXPECT_EQ(lint.status, 0) << lint.error;
  std::string png = out.path().string() + "/board.png";
  base::ProgramResult raster = base::RunProgram({"rsvg-convert", "-o", png, path});
  EXPECT_EQ(raster.status, 0) << raster.error;
  // The exit status alone would not show an empty image, so the size is checked too. file_size
  // throws if the PNG was not written.
  EXPECT_GT(std::filesystem::file_size(png), 100u);
}

}  // namespace pipeline_peer_test
}  // namespace vela::velalib
