// The widgets demo program in a real terminal (tmux): the form screen and
// the log screen show what the simulation screen shows when fed the same
// keys and clicks, and the program prints what the user chose.
#include <gtest/gtest.h>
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

#include "grille/demo/tests/tmux_harness.h"
#include "grille/demo/widgets_demo_ui.h"
#include "grille/screen/sim_screen.h"

namespace grille::demo {
namespace {

using harness::ReadWholeFile;
using harness::RunProgram;
using harness::TmuxServer;
using harness::Trimmed;
using harness::WaitUntil;

// One tmux server in its own directory, one session "w" running a mode.
class WidgetsDemoTmux {
 public:
  explicit WidgetsDemoTmux(const std::string& mode) : server_("w") {
    const std::string& dir = server_.Dir();
    // The shell creates status only after the demo has ended, so its existence means that out is
    // complete. The closing sleep keeps the session, and with it the tmux server, alive after
    // that. The 80 by 24 size has to equal that of WidgetsDemoSim for the screens to compare
    // equal.
    std::string command = "COLORTERM=truecolor " +
                          harness::BuiltProgram("grille/demo/grille_widgets_demo") + " " + mode +
                          " > " + dir + "/out; echo $? > " + dir + "/status; sleep 600";
    server_.Run({"new-session", "-d", "-s", "w", "-x", "80", "-y", "24", command});
  }
  std::string Run(std::vector<std::string> args) { return server_.Run(std::move(args)); }
  std::string Capture() { return server_.Capture(); }
  void Keys(std::vector<std::string> keys) { server_.Keys(std::move(keys)); }
  // Waits for the demo to end, so the caller must first have sent the keys that end it. The result
  // of the wait is ignored: after a timeout this returns whatever out holds by then.
  std::string Output() {
    WaitUntil([&] { return std::filesystem::exists(server_.Dir() + "/status"); });
    return ReadWholeFile(server_.Dir() + "/out");
  }

 private:
  TmuxServer server_;
};

// In-process twin of the tmux session, with the event loop on its own thread. The order is
// construct, build a demo screen on app, then Start.
struct WidgetsDemoSim {
  std::shared_ptr<Application> app = *Application::NewApplicationWithMach(nullptr);
  std::shared_ptr<screen::SimulationScreen> sim =
      std::make_shared<screen::SimulationScreen>(80, 24);
  std::thread runner;
  WidgetsDemoSim() {
    // Init returns an error that tests true on failure, so false means success.
    EXPECT_FALSE(sim->Init());
    app->SetScreen(sim);
  }
  void Start() {
    runner = std::thread([this] { (void)app->Run(); });
  }
  // Also runs when an ASSERT leaves a test early. The loop has to be stopped before join can
  // return, and a thread still joinable at destruction would terminate the process.
  ~WidgetsDemoSim() {
    app->Stop();
    if (runner.joinable()) runner.join();
  }
};

bool WidgetsDemoSkip() { return RunProgram({"tmux", "-V"}).empty(); }

// One key press in both spellings: the name tmux sends, and the key and rune the simulation takes.
// The rune is 0 for keys that type nothing.
struct WidgetsDemoKey {
  std::string tmux;
  screen::Key key;
  char32_t rune;
};

TEST(WidgetsDemoInTmuxSlow, FormDemoPrintsTheChosenValues) {
  if (WidgetsDemoSkip()) GTEST_SKIP() << "tmux is not installed";
  if (!std::filesystem::exists(harness::BuiltProgram("grille/demo/grille_widgets_demo")))
    GTEST_SKIP() << "build grille_widgets_demo";
  WidgetsDemoTmux tmux("form");
  WidgetsDemoSim sim;
  BuildFormDemo(*sim.app);
  sim.Start();
  // Reads the two screens at different moments, so a mismatch is normal while one side is still
  // drawing; hence it is polled through WaitUntil.
  auto same = [&] { return tmux.Capture() == Trimmed(sim.app->ScreenText()); };
  // The search for a known word rules out a match of two screens that are both still blank.
  ASSERT_TRUE(WaitUntil([&] {
    return same() && tmux.Capture().find("Colour") != std::string::npos;
  })) << tmux.Capture();
  // The a and Enter give alice, the first completion; g opens the drop-down at green and Enter
  // picks it; Space ticks the box; two Rights take the slider from 10 to 20; the last Enter
  // presses OK, which opens the dialog.
  const std::vector<WidgetsDemoKey> steps = {
      {"a", screen::kKeyRune, U'a'},     {"Enter", screen::kKeyEnter, 0},
      {"Escape", screen::kKeyEscape, 0}, {"Tab", screen::kKeyTab, 0},
      {"g", screen::kKeyRune, U'g'},     {"Enter", screen::kKeyEnter, 0},
      {"Tab", screen::kKeyTab, 0},       {"Space", screen::kKeyRune, U' '},
      {"Tab", screen::kKeyTab, 0},       {"Right", screen::kKeyRight, 0},
      {"Right", screen::kKeyRight, 0},   {"Tab", screen::kKeyTab, 0},
      {"Enter", screen::kKeyEnter, 0},
  };
  for (const WidgetsDemoKey& step : steps) {
    tmux.Keys({step.tmux});
    sim.sim->InjectKey(step.key, step.rune);
    // Escape alone is told apart from a sequence only after a pause.
    if (step.key == screen::kKeyEscape) std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // Both sides have to agree before the next key, so that it meets the same state on each.
    ASSERT_TRUE(WaitUntil(same)) << step.tmux << "\n"
                                 << tmux.Capture() << "\n---\n"
                                 << sim.app->ScreenText();
  }
  // The last step's check may pass before either side has drawn the dialog.
  EXPECT_TRUE(WaitUntil([&] {
    return same() && tmux.Capture().find("Save these settings?") != std::string::npos;
  })) << tmux.Capture();
  // Only the real program gets this Enter; the destructor stops the simulation.
  tmux.Keys({"Enter"});
  EXPECT_EQ(tmux.Output(), "name=alice colour=green notify=true level=20\n");
}

TEST(WidgetsDemoInTmuxSlow, LogDemoFollowsPagesAndReportsAClickedRegion) {
  if (WidgetsDemoSkip()) GTEST_SKIP() << "tmux is not installed";
  if (!std::filesystem::exists(harness::BuiltProgram("grille/demo/grille_widgets_demo")))
    GTEST_SKIP() << "build grille_widgets_demo";
  WidgetsDemoTmux tmux("log");
  WidgetsDemoSim sim;
  WidgetsDemo demo = BuildLogDemo(*sim.app);
  sim.Start();
  std::thread feeder([&] {
    TextViewWriter out(sim.app.get(), demo.log);
    for (int i = 0; i < kDemoLogLines; ++i) out.Write(DemoLogLine(i));
  });
  // Joined before any check, so all lines are written and the thread cannot outlive the locals it
  // refers to.
  feeder.join();
  auto same = [&] { return tmux.Capture() == Trimmed(sim.app->ScreenText()); };
  // With 10000 lines this is "9999 request"; the colour tags around the number do not show on
  // screen.
  std::string last = std::to_string(kDemoLogLines - 1) + " request";
  ASSERT_TRUE(WaitUntil([&] { return same() && tmux.Capture().find(last) != std::string::npos; }))
      << tmux.Capture();
  tmux.Keys({"PageUp"});
  sim.sim->InjectKey(screen::kKeyPgUp, 0);
  // Requiring the last line to be gone proves that the page moved; same() alone could hold before
  // either side handled the key.
  ASSERT_TRUE(WaitUntil([&] { return same() && tmux.Capture().find(last) == std::string::npos; }))
      << tmux.Capture();
  // Click the region on the first text row (row 1, inside the border).
  std::string shown = tmux.Capture();
  size_t row_start = shown.find('\n') + 1;
  std::string row = shown.substr(row_start, shown.find('\n', row_start) - row_start);
  size_t at = row.find("req-");
  ASSERT_NE(at, std::string::npos) << row;
  std::string id = row.substr(at, row.find(' ', at) - at);
  int x = 0;
  for (size_t i = 0; i < at; ++i) {
    // Counts characters, not bytes, by skipping UTF-8 continuation bytes. After a three-byte
    // border character, "9957 request " puts the id at byte 16 but column 14.
    if ((static_cast<unsigned char>(row[i]) & 0xC0) != 0x80) ++x;
  }
  // An SGR mouse press (M) and release (m) of button 0. Its coordinates start at 1, so x + 2 is
  // the second letter of the id and row 2 is the first text row.
  std::string click =
      "\x1b[<0;" + std::to_string(x + 2) + ";2M\x1b[<0;" + std::to_string(x + 2) + ";2m";
  // With -H tmux takes each argument as a hexadecimal code, so the escape character goes as 1b.
  std::vector<std::string> keys = {"-H"};
  char hex[4];
  for (unsigned char c : click) {
    std::snprintf(hex, sizeof hex, "%02x", c);
    keys.push_back(hex);
  }
  tmux.Keys(keys);
  // No screen change is polled here, so a fixed pause lets the click be handled before Ctrl-C ends
  // the program.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  tmux.Keys({"C-c"});
  EXPECT_EQ(tmux.Output(), "clicked " + id + "\n");
}

TEST(WidgetsDemoInTmuxSlow, TableSortsOnAHeaderClickAndTreeTogglesOnEnter) {
  if (WidgetsDemoSkip()) GTEST_SKIP() << "tmux is not installed";
  if (!std::filesystem::exists(harness::BuiltProgram("grille/demo/grille_widgets_demo")))
    GTEST_SKIP() << "build grille_widgets_demo";
  {
    // The block ends the table's session and simulation before the tree's begin.
    WidgetsDemoTmux tmux("table");
    WidgetsDemoSim sim;
    BuildTableDemo(*sim.app);
    sim.Start();
    auto same = [&] { return tmux.Capture() == Trimmed(sim.app->ScreenText()); };
    ASSERT_TRUE(WaitUntil([&] {
      return same() && tmux.Capture().find("delta") != std::string::npos;
    })) << tmux.Capture();
    // A click on the first header cell (row 1 inside the top border).
    std::string click = "\x1b[<0;3;2M\x1b[<0;3;2m";
    std::vector<std::string> keys = {"-H"};
    char hex[4];
    for (unsigned char c : click) {
      std::snprintf(hex, sizeof hex, "%02x", c);
      keys.push_back(hex);
    }
    tmux.Keys(keys);
    sim.sim->InjectBytes(click);
    ASSERT_TRUE(WaitUntil([&] {
      std::string shown = tmux.Capture();
      // The rows start as delta, alpha, echo, so this descending order appears only after the
      // sort.
      return same() && shown.find("echo") < shown.find("delta") &&
             shown.find("delta") < shown.find("alpha");
    })) << tmux.Capture();
    tmux.Keys({"C-c"});
    // The table demo records nothing, which leaves just the newline of the program's printf.
    EXPECT_EQ(tmux.Output(), "\n");
  }
  WidgetsDemoTmux tmux("tree");
  WidgetsDemoSim sim;
  BuildTreeDemo(*sim.app);
  sim.Start();
  auto same = [&] { return tmux.Capture() == Trimmed(sim.app->ScreenText()); };
  ASSERT_TRUE(WaitUntil([&] { return same() && tmux.Capture().find("var") != std::string::npos; }))
      << tmux.Capture();
  // Down goes from the root to etc, and Enter expands it.
  const std::vector<WidgetsDemoKey> steps = {{"Down", screen::kKeyDown, 0},
                                             {"Enter", screen::kKeyEnter, 0}};
  for (const WidgetsDemoKey& step : steps) {
    tmux.Keys({step.tmux});
    sim.sim->InjectKey(step.key, step.rune);
  }
  ASSERT_TRUE(WaitUntil([&] {
    return same() && tmux.Capture().find("\u251c\u2500\u2500a") != std::string::npos;
  })) << tmux.Capture();
  tmux.Keys({"Enter"});
  // The same key collapses the node again, so its children leave both screens.
  sim.sim->InjectKey(screen::kKeyEnter, 0);
  ASSERT_TRUE(WaitUntil([&] {
    return same() && tmux.Capture().find("\u251c\u2500\u2500a") == std::string::npos;
  })) << tmux.Capture();
  tmux.Keys({"C-c"});
}

}  // namespace
}  // namespace grille::demo
