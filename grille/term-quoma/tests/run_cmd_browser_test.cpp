// A real browser against a RunCmd page running bash (headless Chromium
// through Selenium, driven by term_browser_peer.py).
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "grille/term-quoma/run_cmd.h"
#include "grille/term-quoma/tests/pty_screen_text.h"

namespace grille::term_quoma {
namespace {

std::string PeerDir() {
  std::string here = __FILE__;
  if (here[0] != '/') {
    std::string exe = std::filesystem::read_symlink("/proc/self/exe");
    here = exe.substr(0, exe.rfind('/')) + "/" + here;
  }
  return here.substr(0, here.rfind('/'));
}

TEST(RunCmdBrowser, BashInTheBrowserTakesKeysAndResizesAndEndsWithTheContext) {
  if (!std::filesystem::exists("/usr/bin/chromedriver")) GTEST_SKIP() << "chromium-driver missing";
  base::TempDir dir("run_cmd_browser");
  std::string marker = (dir.path() / "ended").string();

  auto lines = std::make_shared<std::vector<std::string>>();
  auto lines_mu = std::make_shared<std::mutex>();
  CmdOpts opts{
      .Title = "bash", .Addr = "127.0.0.1:0", .Printf = [lines, lines_mu](std::string_view line) {
        std::lock_guard lock(*lines_mu);
        lines->emplace_back(line);
      }};
  ptytest::PtyRun run({"bash", "--norc", "--noprofile"}, std::nullopt, opts);
  std::string url;
  {
    std::lock_guard lock(*lines_mu);
    ASSERT_EQ(lines->size(), 1u);
    url = lines->front().substr(std::string("Quoma: ").size());
  }

  auto got =
      base::RunProgram({"/usr/bin/python3", PeerDir() + "/term_browser_peer.py", url, marker},
                       {.stderr_to = base::StderrTo::kCapture});
  EXPECT_EQ(got.out, "ok\n") << got.err << "\nscreen:\n" << run.Text();

  // Cancelling ends bash by its hangup (its EXIT trap runs, which SIGKILL
  // would not allow), and bash is reaped.
  EXPECT_FALSE(run.Stop());
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_TRUE(ptytest::NoZombieChildren());
}

}  // namespace
}  // namespace grille::term_quoma
