// The demo program in a real terminal (tmux): what tmux shows equals the
// simulation screen fed the same keys, through start, the help overlay, a
// resize and a mouse click; Ctrl-C gives the terminal back unchanged.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "grille/demo/demo_ui.h"
#include "grille/demo/tests/tmux_harness.h"
#include "grille/screen/sim_screen.h"

namespace grille::demo {
namespace {

using harness::RunProgram;
using harness::TmuxServer;
using harness::Trimmed;

// An upper limit, not a delay: polling ends as soon as the condition holds.
constexpr auto kDeadline = std::chrono::seconds(20);

bool WaitForDemo(const std::function<bool()>& done) { return harness::WaitUntil(done, kDeadline); }

// Encodes a left click as the terminal's SGR mouse reports: a press ending in "M", then a release
// ending in "m". Reports count from 1, so cell (5, 2) is sent as "0;6;3".
std::string SgrClick(int x, int y) {
  std::string position = std::to_string(x + 1) + ";" + std::to_string(y + 1);
  return "\x1b[<0;" + position + "M\x1b[<0;" + position + "m";
}

// Two hex digits per byte, the form `send-keys -H` takes; escape becomes "1b". The loop variable
// is unsigned so that a byte above 7f is not sign-extended into more digits.
std::vector<std::string> Hex(const std::string& bytes) {
  std::vector<std::string> keys;
  char text[4];
  for (unsigned char c : bytes) {
    std::snprintf(text, sizeof text, "%02x", c);
    keys.push_back(text);
  }
  return keys;
}

// The shell creates a redirected file before the command writes into it, so a
// file that exists may still be empty.
bool LineWritten(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  // getline also succeeds on a last line without a newline but then sets eof, so a half-written
  // "0" does not count and "0\n" does.
  return std::getline(in, line) && !in.eof();
}

TEST(DemoInTmuxSlow, TmuxShowsWhatTheSimulationShows) {
  if (RunProgram({"tmux", "-V"}).empty()) GTEST_SKIP() << "tmux is not installed";
  std::string program = harness::BuiltProgram("grille/demo/grille_demo");
  if (!std::filesystem::exists(program)) GTEST_SKIP() << "build grille_demo first: " << program;
  TmuxServer tmux("demo");
  std::string d = tmux.Dir();
  // The terminal settings are saved before and after the demo for comparison. The closing sleep
  // keeps the pane open, so that its state can still be queried once the demo has exited.
  // COLORTERM asks for the 24-bit colours checked below.
  std::string command = "stty -g > " + d + "/before; COLORTERM=truecolor " + program +
                        "; echo $? > " + d + "/status; stty -g > " + d + "/after; sleep 600";
  tmux.Run({"new-session", "-d", "-s", "demo", "-x", "80", "-y", "24", command});

  // The same screen on a simulation.
  auto app = *Application::NewApplicationWithMach(nullptr);
  // Must match the 80 by 24 of the tmux session, or the two texts could never be equal.
  auto sim = std::make_shared<screen::SimulationScreen>(80, 24);
  ASSERT_FALSE(sim->Init());
  app->SetScreen(sim);
  BuildDemo(*app);
  // Run blocks until the application stops, so it gets its own thread while this one feeds input
  // and compares.
  std::thread runner([&] { (void)app->Run(); });
  // Both sides lose their trailing blanks, since tmux does not print a pane's.
  auto same = [&] { return tmux.Capture() == Trimmed(app->ScreenText()); };

  EXPECT_TRUE(WaitForDemo([&] {
    // Equality alone would also hold for two blank screens, so the last grid box must be visible
    // too.
    return same() && tmux.Capture().find("box 4") != std::string::npos;
  })) << tmux.Capture()
      << "\n---\n"
      << app->ScreenText();
  // With -e the capture keeps the colour sequences, which the plain text comparison leaves out.
  std::string colours = tmux.Run({"capture-pane", "-e", "-p", "-t", "demo"});
  EXPECT_NE(colours.find("38;2;255;255;0"), std::string::npos) << "no 24-bit yellow";
  // The double corner is drawn only for a focused box, so one has the focus from the start.
  EXPECT_NE(colours.find("╔"), std::string::npos);

  // The help overlay, shown and hidden.
  tmux.Run({"send-keys", "-t", "demo", "?"});
  // Each input goes to both sides; otherwise `same` could not become true again.
  sim->InjectKey(screen::kKeyRune, U'?');
  EXPECT_TRUE(WaitForDemo([&] {
    return same() && tmux.Capture().find("close this help") != std::string::npos;
  })) << tmux.Capture()
      << "\n---\n"
      << app->ScreenText();
  tmux.Run({"send-keys", "-t", "demo", "?"});
  sim->InjectKey(screen::kKeyRune, U'?');
  EXPECT_TRUE(WaitForDemo(
      [&] { return same() && tmux.Capture().find("close this help") == std::string::npos; }));

  // A resize is redrawn after the throttle.
  tmux.Run({"resize-window", "-t", "demo", "-x", "100", "-y", "30"});
  sim->SetSize(100, 30);
  // Both sides are blank for a moment after the resize, so wait for the boxes.
  EXPECT_TRUE(WaitForDemo([&] {
    return same() && app->GetScreenSize().first == 100 &&
           tmux.Capture().find("box 4") != std::string::npos;
  })) << tmux.Capture()
      << "\n---\n"
      << app->ScreenText();

  // A click focuses the box under it: its border turns double.
  std::string text = app->ScreenText();
  size_t title = text.find("box 4");
  ASSERT_NE(title, std::string::npos);
  // The newlines before the title give its row, which is the box's top border.
  int row =
      static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(title), '\n'));
  int x = 0;
  {
    // On the first line there is no newline to find, and the line starts at 0.
    size_t line_start = text.rfind('\n', title);
    line_start = line_start == std::string::npos ? 0 : line_start + 1;
    std::string before = text.substr(line_start, title - line_start);
    for (size_t i = 0; i < before.size(); ++i) {
      // Counts columns rather than bytes by skipping UTF-8 continuation bytes: three "─" before
      // the title are 9 bytes but add 3 to x. This relies on each character being one cell wide.
      if ((static_cast<unsigned char>(before[i]) & 0xC0) != 0x80) ++x;
    }
  }
  std::vector<std::string> keys = {"send-keys", "-t", "demo", "-H"};
  // row + 1 is the line below the title, inside the box.
  for (const std::string& key : Hex(SgrClick(x, row + 1))) keys.push_back(key);
  tmux.Run(keys);
  sim->InjectBytes(SgrClick(x, row + 1));
  EXPECT_TRUE(WaitForDemo([&] {
    std::string shown = tmux.Capture();
    size_t at = shown.find("box 4");
    // Looks for the double corner only on the title's own line and to its left, so that box 1,
    // focused at the start in the grid row above, cannot satisfy it.
    return same() && at != std::string::npos && shown.rfind("╔", at) != std::string::npos &&
           shown.substr(shown.rfind('\n', at) + 1, at - shown.rfind('\n', at)).find("╔") !=
               std::string::npos;
  })) << tmux.Capture();

  // Ctrl-C: the terminal is given back as it was.
  tmux.Run({"send-keys", "-t", "demo", "C-c"});
  // The shell writes this file last, so once its line is complete the status file is finished too.
  EXPECT_TRUE(WaitForDemo([&] { return LineWritten(d + "/after"); }));
  auto read_file = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  EXPECT_EQ(read_file(d + "/status"), "0\n");
  EXPECT_EQ(read_file(d + "/before"), read_file(d + "/after"));
  // Expected flags in order: alternate screen off, both mouse modes off, cursor visible.
  EXPECT_EQ(tmux.Run({"display-message", "-p", "-t", "demo",
                      "#{alternate_on}#{mouse_any_flag}#{mouse_sgr_flag}#{cursor_flag}"}),
            "0001\n");

  // Ctrl-C went only to the tmux side. The simulated application needs its own Stop, or join would
  // wait for ever.
  app->Stop();
  runner.join();
}

TEST(DemoInTmuxSlow, FatalSignalGivesTheTerminalBack) {
  if (RunProgram({"tmux", "-V"}).empty()) GTEST_SKIP() << "tmux is not installed";
  std::string program = harness::BuiltProgram("grille/demo/grille_demo");
  if (!std::filesystem::exists(program)) GTEST_SKIP() << "build grille_demo first: " << program;
  TmuxServer tmux("demo");
  std::string d = tmux.Dir();
  // The demo runs in the background so that `$!` yields its process id. `wait` then holds the
  // shell until the demo has died, and only after that are the settings saved again.
  std::string command = "stty -g > " + d + "/before; " + program + " & echo $! > " + d +
                        "/pid; wait; stty -g > " + d + "/after; sleep 600";
  tmux.Run({"new-session", "-d", "-s", "demo", "-x", "80", "-y", "24", command});
  ASSERT_TRUE(WaitForDemo([&] { return tmux.Capture().find("box 4") != std::string::npos; }));
  // Shows that the demo really has changed the terminal before the signal; without this the final
  // check could pass on a terminal that was never touched.
  ASSERT_EQ(tmux.Run({"display-message", "-p", "-t", "demo", "#{alternate_on}#{mouse_sgr_flag}"}),
            "11\n");
  std::ifstream pid_file(d + "/pid");
  pid_t pid = 0;
  pid_file >> pid;
  // pid is 0 if the file could not be read, and kill with 0 would signal this test's own process
  // group.
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);  // the demo this test started
  EXPECT_TRUE(WaitForDemo([&] { return LineWritten(d + "/after"); }));
  auto read_file = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  EXPECT_EQ(read_file(d + "/before"), read_file(d + "/after"));
  EXPECT_EQ(tmux.Run({"display-message", "-p", "-t", "demo",
                      "#{alternate_on}#{mouse_any_flag}#{mouse_sgr_flag}#{cursor_flag}"}),
            "0001\n");
}

}  // namespace
}  // namespace grille::demo
