// Every fixture board through the whole pipeline with the Dagre layout:
// the exported board passes the renderers' checks, a second run gives the
// same board, and the boards pass the geometry check in Python.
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
#include "vela/velalayouts/veladagrelayout/layout.h"

namespace vela::veladagrelayout {
namespace fixtures_peer_test {

// A file that cannot be opened gives an empty string and no error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The value of `key=` in a text log line; ids here have no blanks.
std::string Attribute(const std::string& line, const std::string& key) {
  // The leading blank keeps the key "id" from matching inside "grid=". It also means that a field
  // at the very start of the line is not found.
  size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  at += key.size() + 2;
  // For the last field find returns npos. The length is then far too large, and substr cuts it to
  // the rest of the line.
  return line.substr(at, line.find(' ', at) - at);
}

TEST(DagreLayoutPeer, FixturesExportCheckedBoards) {
  std::string dir = base::SourceFileDir(__FILE__, "vela") + "/testdata";
  base::TempDir out("vela-dagre");
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".vela") files.push_back(entry.path().string());
  }
  // A directory iterator gives files in no particular order; sorting makes the order of the runs
  // and of the checked boards repeatable.
  std::sort(files.begin(), files.end());
  // Without this check, a directory with no fixtures would leave nothing to test in the loop
  // below.
  ASSERT_FALSE(files.empty());
  std::vector<std::string> boards;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    std::string text = ReadFile(file);
    // Only the first run logs into these records; the second one is there to compare the exported
    // text.
    auto records = std::make_shared<layout_test_support::Records>();
    auto board = rowlayout::CompileAndLayOut(layout_test_support::LoggingContext(records), text,
                                             DefaultLayout);
    ASSERT_TRUE(board.ok()) << board.error().Message();
    base::Error err = v2irizoz::ValidateRenderTarget(&*board);
    EXPECT_FALSE(err) << err.Message();
    std::string json = MUST(base::EncodeJson(*board));
    auto again =
        rowlayout::CompileAndLayOut(layout_test_support::QuietContext(), text, DefaultLayout);
    ASSERT_TRUE(again.ok()) << again.error().Message();
    EXPECT_EQ(MUST(base::EncodeJson(*again)), json) << "a second run differs";
    std::string path =
        out.path().string() + "/" + std::filesystem::path(file).stem().string() + ".json";
    std::ofstream(path) << json;
    // This stream lives until the end of the loop body, so it is closed before the Python check
    // starts. The file is created even when no container side was logged, and is then empty.
    std::ofstream shrunk(out.path().string() + "/" + std::filesystem::path(file).stem().string() +
                         ".shrunk");
    for (const std::string& line : records->lines) {
      if (line.find("dagre container padding") == std::string::npos) continue;
      shrunk << Attribute(line, "id") << " " << Attribute(line, "side") << "\n";
    }
    boards.push_back(path);
  }
  std::vector<std::string> check{
      "/usr/bin/python3",
      base::SourceFileDir(__FILE__, "vela") + "/../../tests/board_geometry_check.py",
      "--container-gap", "30"};
  check.insert(check.end(), boards.begin(), boards.end());
  base::ProgramResult run = base::RunProgram(check);
  EXPECT_EQ(run.status, 0) << run.error;
  // The count in the expected output makes sure that the script went through every board, which
  // the exit status alone would not show.
  EXPECT_EQ(run.out, "ok " + std::to_string(boards.size()) + "\n");
}

}  // namespace fixtures_peer_test
}  // namespace vela::veladagrelayout
