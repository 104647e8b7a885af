/*
 * Runs the snapshot drawing tool through RunSmVis, with real files in a temporary directory.
 * SaveSnapshot stores the ThreeMachines fixture, and the tests pass its path with other options to
 * RunSmVis and look at the files or the errors that result. The extension of the output file picks
 * the format.
 */
#include "morvex/tools/visualizer/sm_vis.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "morvex/pkg/graph/dumps.h"
#include "morvex/tools/visualizer/tests/graph_fixture.h"

namespace morvex::tools::visualizer {
namespace {

using testing::ReadFile;

std::string SaveSnapshot(const std::filesystem::path& dir) {
  std::string bytes;
  MUST(graph::SaveGob(testing::ThreeMachines().get(), bytes));
  const std::string path = (dir / "graph.gob").string();
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before its path is handed on.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(SmVis, DrawsASnapshotInEachFormat) {
  base::TempDir dir("vis");
  const std::string snapshot = SaveSnapshot(dir.path());
  struct Case {
    std::string output, preset;
    std::vector<std::string> machines;
    std::string starts;
  };
  // Each row gives the first bytes expected for its extension. The stem one occurs in a single
  // row, so the checks after the loop concern the PNG run.
  for (const Case& c : std::vector<Case>{
           {"map.svg", "map", {}, "<?xml"},
           {"one.png", "single", {"orchestrator"}, "\x89PNG"},
           {"all.vela", "nested", {}, "\tvars: {"},
           {"all.mermaid", "", {}, "%%{init:"},
       }) {
    SCOPED_TRACE(c.output);
    const std::filesystem::path out = dir.path() / c.output;
    base::Result<void> done = RunSmVis(
        base::Background(),
        {.snapshot = snapshot, .output = out.string(), .preset = c.preset, .machines = c.machines},
        nullptr);
    ASSERT_TRUE(done.ok()) << done.error().Message();
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(ReadFile(out).rfind(c.starts, 0), 0u);
  }
  // Drawing one.png leaves one.vela next to it, but no one.svg.
  EXPECT_NE(ReadFile(dir.path() / "one.vela").find("style.stroke: yellow"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "one.svg"));
}

TEST(SmVis, RefusesBadOptionsAndFiles) {
  base::TempDir dir("vis");
  const std::string snapshot = SaveSnapshot(dir.path());
  const std::string junk = (dir.path() / "junk.gob").string();
  std::ofstream(junk) << "not a snapshot";
  const std::string out = (dir.path() / "x.svg").string();
  struct Case {
    SmVisOptions options;
    bool usage;
    std::string message_start;
  };
  // The flag separates bad options, whose error must be ErrSmVisUsage, from files that cannot be
  // opened or read, whose error must not be.
  for (const Case& c : std::vector<Case>{
           {{.snapshot = snapshot, .output = out, .preset = "tree"}, true, "--preset \"tree\""},
           {{.snapshot = snapshot, .output = out, .preset = "single"},
            true,
            "--preset single needs"},
           {{.snapshot = snapshot, .output = out, .layout = "ostrel"}, true, "--layout \"ostrel\""},
           {{.snapshot = snapshot, .output = dir.path() / "x.txt"}, true, "-o "},
           {{.snapshot = (dir.path() / "none.gob").string(), .output = out}, false, "open "},
           {{.snapshot = junk, .output = out}, false, junk + ": "},
       }) {
    SCOPED_TRACE(c.message_start);
    base::Result<void> done = RunSmVis(base::Background(), c.options, nullptr);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(base::Is(done.error(), ErrSmVisUsage), c.usage);
    EXPECT_EQ(done.error().Message().rfind(c.message_start, 0), 0u) << done.error().Message();
  }
  // All rows but the one for x.txt name this output, and none of these refused runs may have
  // created it.
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace morvex::tools::visualizer
