// Every fixture board through the whole pipeline without fonts: the
// exported board passes the renderers' checks, reads back with jq, and
// passes a geometry check in Python.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json/codec.h"
#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"
#include "base/testing/temp_dir.h"
#include "vela/v2irizoz/validate.h"
#include "vela/velalayouts/rowlayout/pipeline.h"
#include "vela/velalayouts/tests/layout_test_support.h"

namespace vela::velalayouts {
namespace pipeline_peer_test {

// Works in two stages: each fixture is compiled, laid out, validated and written as JSON, then jq
// and the Python script each run once over all the written files.
TEST(VelaLayoutPipelinePeer, FixturesExportValidBoards) {
  std::string dir = base::SourceFileDir(__FILE__, "vela") + "/testdata";
  base::TempDir out("vela-pipeline");
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".vela") files.push_back(entry.path().string());
  }
  // Directory order is unspecified; sorting gives the same order on each run.
  std::sort(files.begin(), files.end());
  // A fixture added or removed has to be matched here and in the "ok 20" expected at the end.
  ASSERT_EQ(files.size(), 20u);
  std::vector<std::string> boards;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    auto board = rowlayout::CompileAndLayOut(layout_test_support::QuietContext(), text.str());
    ASSERT_TRUE(board.ok()) << board.error().Message();
    base::Error err = v2irizoz::ValidateRenderTarget(&*board);
    EXPECT_FALSE(err) << err.Message();
    std::string json = MUST(base::EncodeJson(*board));
    // The fixtures share one directory and one extension, so their stems differ and no output
    // overwrites another.
    std::string path =
        out.path().string() + "/" + std::filesystem::path(file).stem().string() + ".json";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // another program reads it.
    std::ofstream(path) << json;
    boards.push_back(path);
  }
  // With -s jq reads all files into one array and prints a single "true"; -e makes a false result
  // a nonzero exit status.
  std::vector<std::string> jq{"jq", "-e", "-s",
                              "all(.[]; (.shapes | type == \"array\") and (.connections | type == "
                              "\"array\") and (.root | type == \"object\"))"};
  jq.insert(jq.end(), boards.begin(), boards.end());
  base::ProgramResult jq_run = base::RunProgram(jq);
  EXPECT_EQ(jq_run.status, 0) << jq_run.error;
  EXPECT_EQ(jq_run.out, "true\n");
  std::vector<std::string> check{
      "/usr/bin/python3", base::SourceFileDir(__FILE__, "vela") + "/board_geometry_check.py"};
  check.insert(check.end(), boards.begin(), boards.end());
  base::ProgramResult run = base::RunProgram(check);
  EXPECT_EQ(run.status, 0) << run.error;
  EXPECT_EQ(run.out, "ok 20\n");
}

}  // namespace pipeline_peer_test
}  // namespace vela::velalayouts
