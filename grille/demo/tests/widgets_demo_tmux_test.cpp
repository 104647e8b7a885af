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

#include "grille/demo/widgets_demo_ui.h"
#include "grille/screen/sim_screen.h"

namespace grille::demo {
namespace {

constexpr auto kWidgetsDemoDeadline = std::chrono::seconds(30);

// Runs a program (no shell) and returns its output, through a file: a tmux
// server started by it keeps any pipe open.
std::string WidgetsDemoRun(const std::vector<std::string>& args) {
  char path[] = "/tmp/grille-wrun-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, 1);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    setenv("LC_ALL", "C.UTF-8", 1);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(fd);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  unlink(path);
  return text.str();
}

std::string WidgetsDemoTrimmed(const std::string& text) {
  std::istringstream in(text);
  std::string line, result;
  while (std::getline(in, line)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    result += line + "\n";
  }
  return result;
}

bool WidgetsDemoWait(const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + kWidgetsDemoDeadline;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

std::string WidgetsDemoProgram() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string dir = std::string(exe, static_cast<size_t>(std::max<ssize_t>(n, 0)));
  return dir.substr(0, dir.rfind('/')) + "/grille/demo/grille_widgets_demo";
}

std::string WidgetsDemoReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One tmux server in its own directory, one session "w" running a mode.
class WidgetsDemoTmux {
 public:
  explicit WidgetsDemoTmux(const std::string& mode) {
    char pattern[] = "/tmp/grille-wtmux-XXXXXX";
    dir_ = mkdtemp(pattern) ? pattern : "";
    socket_ = dir_ + "/socket";
    std::string command = "COLORTERM=truecolor " + WidgetsDemoProgram() + " " + mode + " > " +
                          dir_ + "/out; echo $? > " + dir_ + "/status; sleep 600";
    Run({"new-session", "-d", "-s", "w", "-x", "80", "-y", "24", command});
  }
  ~WidgetsDemoTmux() {
    Run({"kill-server"});
    std::filesystem::remove_all(dir_);
  }
  std::string Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-S", socket_, "-f", "/dev/null"});
    return WidgetsDemoRun(args);
  }
  std::string Capture() { return WidgetsDemoTrimmed(Run({"capture-pane", "-p", "-t", "w"})); }
  void Keys(std::vector<std::string> keys) {
    keys.insert(keys.begin(), {"send-keys", "-t", "w"});
    Run(keys);
  }
  std::string Output() {
    WidgetsDemoWait([&] { return std::filesystem::exists(dir_ + "/status"); });
    return WidgetsDemoReadFile(dir_ + "/out");
  }

 private:
  std::string dir_;
  std::string socket_;
};

struct WidgetsDemoSim {
  std::shared_ptr<Application> app = *Application::NewApplicationWithMach(nullptr);
  std::shared_ptr<screen::SimulationScreen> sim =
      std::make_shared<screen::SimulationScreen>(80, 24);
  std::thread runner;
  WidgetsDemoSim() {
    EXPECT_FALSE(sim->Init());
    app->SetScreen(sim);
  }
  void Start() {
    runner = std::thread([this] { (void)app->Run(); });
  }
  ~WidgetsDemoSim() {
    app->Stop();
    if (runner.joinable()) runner.join();
  }
};

bool WidgetsDemoSkip() { return WidgetsDemoRun({"tmux", "-V"}).empty(); }

struct WidgetsDemoKey {
  std::string tmux;
  screen::Key key;
  char32_t rune;
};

TEST(WidgetsDemoInTmuxSlow, FormDemoPrintsTheChosenValues) {
  if (WidgetsDemoSkip()) GTEST_SKIP() << "tmux is not installed";
  if (!std::filesystem::exists(WidgetsDemoProgram())) GTEST_SKIP() << "build grille_widgets_demo";
  WidgetsDemoTmux tmux("form");
  WidgetsDemoSim sim;
  BuildFormDemo(*sim.app);
  sim.Start();
  auto same = [&] { return tmux.Capture() == WidgetsDemoTrimmed(sim.app->ScreenText()); };
  ASSERT_TRUE(WidgetsDemoWait([&] {
    return same() && tmux.Capture().find("Colour") != std::string::npos;
  })) << tmux.Capture();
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
    ASSERT_TRUE(WidgetsDemoWait(same)) << step.tmux << "\n"
                                       << tmux.Capture() << "\n---\n"
                                       << sim.app->ScreenText();
  }
  EXPECT_NE(tmux.Capture().find("Save these settings?"), std::string::npos) << tmux.Capture();
  tmux.Keys({"Enter"});
  EXPECT_EQ(tmux.Output(), "name=alice colour=green notify=true level=20\n");
}

TEST(WidgetsDemoInTmuxSlow, LogDemoFollowsPagesAndReportsAClickedRegion) {
  if (WidgetsDemoSkip()) GTEST_SKIP() << "tmux is not installed";
  if (!std::filesystem::exists(WidgetsDemoProgram())) GTEST_SKIP() << "build grille_widgets_demo";
  WidgetsDemoTmux tmux("log");
  WidgetsDemoSim sim;
  WidgetsDemo demo = BuildLogDemo(*sim.app);
  sim.Start();
  std::thread feeder([&] {
    TextViewWriter out(sim.app.get(), demo.log);
    for (int i = 0; i < kDemoLogLines; ++i) out.Write(DemoLogLine(i));
  });
  feeder.join();
  auto same = [&] { return tmux.Capture() == WidgetsDemoTrimmed(sim.app->ScreenText()); };
  std::string last = std::to_string(kDemoLogLines - 1) + " request";
  ASSERT_TRUE(WidgetsDemoWait([&] {
    return same() && tmux.Capture().find(last) != std::string::npos;
  })) << tmux.Capture();
  tmux.Keys({"PageUp"});
  sim.sim->InjectKey(screen::kKeyPgUp, 0);
  ASSERT_TRUE(WidgetsDemoWait([&] {
    return same() && tmux.Capture().find(last) == std::string::npos;
  })) << tmux.Capture();
  // Click the region on the first text row (row 1, inside the border).
  std::string shown = tmux.Capture();
  size_t row_start = shown.find('\n') + 1;
  std::string row = shown.substr(row_start, shown.find('\n', row_start) - row_start);
  size_t at = row.find("req-");
  ASSERT_NE(at, std::string::npos) << row;
  std::string id = row.substr(at, row.find(' ', at) - at);
  int x = 0;
  for (size_t i = 0; i < at; ++i) {
    if ((static_cast<unsigned char>(row[i]) & 0xC0) != 0x80) ++x;
  }
  std::string click =
      "\x1b[<0;" + std::to_string(x + 2) + ";2M\x1b[<0;" + std::to_string(x + 2) + ";2m";
  std::vector<std::string> keys = {"-H"};
  char hex[4];
  for (unsigned char c : click) {
    std::snprintf(hex, sizeof hex, "%02x", c);
    keys.push_back(hex);
  }
  tmux.Keys(keys);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  tmux.Keys({"C-c"});
  EXPECT_EQ(tmux.Output(), "clicked " + id + "\n");
}

TEST(WidgetsDemoInTmuxSlow, TableSortsOnAHeaderClickAndTreeTogglesOnEnter) {
  if (WidgetsDemoSkip()) GTEST_SKIP() << "tmux is not installed";
  if (!std::filesystem::exists(WidgetsDemoProgram())) GTEST_SKIP() << "build grille_widgets_demo";
  {
    WidgetsDemoTmux tmux("table");
    WidgetsDemoSim sim;
    BuildTableDemo(*sim.app);
    sim.Start();
    auto same = [&] { return tmux.Capture() == WidgetsDemoTrimmed(sim.app->ScreenText()); };
    ASSERT_TRUE(WidgetsDemoWait([&] {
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
    ASSERT_TRUE(WidgetsDemoWait([&] {
      std::string shown = tmux.Capture();
      return same() && shown.find("echo") < shown.find("delta") &&
             shown.find("delta") < shown.find("alpha");
    })) << tmux.Capture();
    tmux.Keys({"C-c"});
    EXPECT_EQ(tmux.Output(), "\n");
  }
  WidgetsDemoTmux tmux("tree");
  WidgetsDemoSim sim;
  BuildTreeDemo(*sim.app);
  sim.Start();
  auto same = [&] { return tmux.Capture() == WidgetsDemoTrimmed(sim.app->ScreenText()); };
  ASSERT_TRUE(WidgetsDemoWait([&] {
    return same() && tmux.Capture().find("var") != std::string::npos;
  })) << tmux.Capture();
  const std::vector<WidgetsDemoKey> steps = {{"Down", screen::kKeyDown, 0},
                                             {"Enter", screen::kKeyEnter, 0}};
  for (const WidgetsDemoKey& step : steps) {
    tmux.Keys({step.tmux});
    sim.sim->InjectKey(step.key, step.rune);
  }
  ASSERT_TRUE(WidgetsDemoWait([&] {
    return same() && tmux.Capture().find("\u251c\u2500\u2500a") != std::string::npos;
  })) << tmux.Capture();
  tmux.Keys({"Enter"});
  sim.sim->InjectKey(screen::kKeyEnter, 0);
  ASSERT_TRUE(WidgetsDemoWait([&] {
    return same() && tmux.Capture().find("\u251c\u2500\u2500a") == std::string::npos;
  })) << tmux.Capture();
  tmux.Keys({"C-c"});
}

}  // namespace
}  // namespace grille::demo
