// The interactive console in a real terminal (tmux) against machines of
// another process: the prompt's colour, Tab, listing, a wait, the address
// watcher, Ctrl+D and the history file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "grille/demo/tests/tmux_harness.h"
#include "morvex/tools/repl/tests/demo_process.h"

namespace morvex::tools::repl {
namespace console_tmux_test {

namespace fs = std::filesystem;
namespace harness = grille::demo::harness;

struct Pane {
  harness::TmuxServer tmux{"mrpc"};

  std::string Text() { return tmux.Capture(); }
  // The last prompt as drawn, colours included.
  std::string Prompt() {
    std::string text = tmux.Run({"capture-pane", "-e", "-p", "-t", "mrpc"});
    size_t at = text.rfind("mrpc>");
    if (at == std::string::npos) return "";
    size_t line = text.rfind('\n', at);
    return text.substr(line == std::string::npos ? 0 : line + 1, at + 5 - (line + 1));
  }
  bool Shows(const std::string& part) {
    return harness::WaitUntil([&] { return Text().find(part) != std::string::npos; });
  }
  bool Matches(const std::string& pattern) {
    std::regex re(pattern);
    return harness::WaitUntil([&] { return std::regex_search(Text(), re); });
  }
  // Enter on an empty line draws a new prompt in the pool's colour; one is
  // sent every half second until the colour comes.
  bool PromptTurns(std::string_view colour) {
    int polls = 0;
    return harness::WaitUntil([&] {
      if (polls++ % 10 == 0) tmux.Keys({"Enter"});
      return Prompt().starts_with(std::string(colour) + "mrpc>");
    });
  }
  size_t Count(const std::string& part) {
    std::string text = Text();
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      ++count;
    }
    return count;
  }
};

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(MrpcConsoleInTmuxSlow, PromptTabListWaitWatcherAndCtrlD) {
  if (harness::TmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  DemoProcess demo;
  ASSERT_TRUE(demo.ready);
  Pane pane;
  std::string home = pane.tmux.Dir() + "/home";
  fs::create_directory(home);
  std::string mrpc = harness::BuiltProgram("morvex/tools/repl/mrpc");
  // SM_LOG=1 shows the console machine's own log lines (the watcher's).
  pane.tmux.Run({"new-session", "-d", "-s", "mrpc", "-x", "150", "-y", "60",
                 "HOME=" + home + " SM_LOG=1 " + mrpc + " --dir " + demo.dir + "; echo $? > " +
                     pane.tmux.Dir() + "/status; sleep 600"});
  ASSERT_TRUE(pane.Shows("Welcome to mRPC! Tab to start, help, or Ctrl+D to exit."));
  ASSERT_TRUE(pane.Shows("Connected to M-repl.addr")) << pane.Text();
  ASSERT_TRUE(pane.Shows("Connected to N-repl.addr")) << pane.Text();
  EXPECT_TRUE(pane.PromptTurns("\x1b[32m")) << pane.Prompt();

  // Tab: the machines at once, then only the value flag that is due.
  pane.tmux.Keys({"add ", "Tab"});
  EXPECT_TRUE(pane.Shows("\nM  N  .\n")) << pane.Text();
  pane.tmux.Keys({"C-u", "add M Foo "});
  pane.tmux.Run({"send-keys", "-t", "mrpc", "-l", "--", "--arg a "});
  pane.tmux.Keys({"Tab"});
  EXPECT_TRUE(pane.Shows("mrpc> add M Foo --arg a --val\n")) << pane.Text();
  pane.tmux.Keys({"C-u", "list", "Enter"});
  EXPECT_TRUE(pane.Matches("\n=> 1\\. M t[0-9]+\n=>    C: ")) << pane.Text();

  // A wait that another process ends.
  pane.tmux.Keys({"when M Bar", "Enter"});
  EXPECT_EQ(demo.Ask("add M Bar", "added"), "executed");
  EXPECT_TRUE(pane.Matches("mrpc> when M Bar\n=> [0-9]+\n")) << pane.Text();

  // Five writes in a row: one reload.
  std::string n_file = demo.dir + "/N-repl.addr";
  std::string n_text = Lines(n_file).at(0);
  for (int i = 0; i < 5; ++i) std::ofstream(n_file) << n_text;
  EXPECT_TRUE(pane.Shows("watcher: collected 2 addresses")) << pane.Text();
  pane.tmux.Keys({"status", "Enter"});
  EXPECT_TRUE(pane.Shows("=> Total:          2\n")) << pane.Text();
  EXPECT_EQ(pane.Count("watcher: collected"), 1u) << pane.Text();

  // One server gone: yellow; its file deleted: its client goes, green again;
  // the other gone too: grey.
  EXPECT_EQ(demo.Ask("stop N", "stopped"), "N");
  EXPECT_TRUE(pane.PromptTurns("\x1b[33m")) << pane.Prompt();
  fs::remove(n_file);
  EXPECT_TRUE(pane.Shows("watcher: collected 1 addresses")) << pane.Text();
  pane.tmux.Keys({"status", "Enter"});
  EXPECT_TRUE(pane.Shows("=> Total:          1\n")) << pane.Text();
  EXPECT_TRUE(pane.PromptTurns("\x1b[32m")) << pane.Prompt();
  EXPECT_EQ(demo.Ask("stop M", "stopped"), "M");
  EXPECT_TRUE(pane.PromptTurns("\x1b[90m")) << pane.Prompt();

  // Ctrl+D: status 0, and the history holds one JSON line per command.
  pane.tmux.Keys({"C-d"});
  std::string status_file = pane.tmux.Dir() + "/status";
  ASSERT_TRUE(harness::WaitUntil([&] { return Lines(status_file).size() == 1; }));
  EXPECT_EQ(Lines(status_file)[0], "0");
  std::string history = home + "/.mrpc_history";
  struct stat st {};
  ASSERT_EQ(::stat(history.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::vector<std::string> blocks;
  std::regex entry(R"re(^\{"DateTime":"[0-9T:.+Z-]+","Block":"([^"]*)"\}$)re");
  for (const std::string& line : Lines(history)) {
    std::smatch found;
    EXPECT_TRUE(std::regex_match(line, found, entry)) << line;
    if (found.size() == 2) blocks.push_back(found[1]);
  }
  EXPECT_EQ(blocks, (std::vector<std::string>{"list", "when M Bar", "status", "status"}));
}

}  // namespace console_tmux_test
}  // namespace morvex::tools::repl
