// The viewer app in a real browser: headless Chromium (Selenium) lists the
// tables, sorts, edits a row and runs a typed statement.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"
#include "tabrook/api.h"
#include "tabrook/tests/viewer_fixture.h"

namespace tabrook {
namespace {

TEST(ViewerBrowser, ChromiumListsSortsEditsAndQueries) {
  if (!std::filesystem::exists("/usr/bin/chromedriver")) GTEST_SKIP() << "chromium-driver missing";
  testing::ViewerDb fixture(
      "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT NOT NULL, joined DATE);"
      "CREATE TABLE teams (id INTEGER PRIMARY KEY);"
      "INSERT INTO users VALUES (1, 'Cy', '2024-01-02'), (2, 'Ann', NULL), (3, 'Bob', NULL);");
  std::unique_ptr<Viewer> viewer = MUST(Viewer::Start("127.0.0.1:0", DirectAccess(&fixture.db())));
  std::string peer = base::SourceFileDir(__FILE__, "tabrook") + "/viewer_peer.py";
  base::ProgramResult run = base::RunProgram({"/usr/bin/python3", peer, viewer->Url()},
                                             {.stderr_to = base::StderrTo::kCapture});
  EXPECT_EQ(run.out, "ok\n") << run.err;
  EXPECT_EQ(fixture.Sqlite("SELECT id, name FROM users ORDER BY id"), "1|Cy\n2|Ann\n3|Zed\n");
}

}  // namespace
}  // namespace tabrook
