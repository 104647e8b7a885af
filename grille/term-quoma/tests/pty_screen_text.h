#pragma once
// Test helpers for programs run in RunCmd: a run on its own thread with the
// screen in reach, the screen's text as tmux prints a pane, and a check for
// unreaped children.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/context/context.h"
#include "base/signal/signal.h"
#include "base/task/task.h"
#include "base/text/utf8.h"
#include "grille/term-quoma/run_cmd_internal.h"
#include "grille/term-quoma/screen.h"

namespace grille::term_quoma::ptytest {

// The screen's rows with trailing blanks removed, each ended by "\n"; the
// right half of a wide character is skipped (as tmux capture-pane does).
inline std::string ScreenText(screen::Screen& s) {
  auto [width, height] = s.Size();
  std::string out;
  for (int y = 0; y < height; ++y) {
    std::string line;
    for (int x = 0; x < width; ++x) {
      screen::CellContent cell = s.GetContent(x, y);
      base::AppendRune(line, cell.main);
      for (char32_t comb : cell.comb) base::AppendRune(line, comb);
      if (cell.width == 2) ++x;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

// Whether this process has a child that ended and was never reaped.
inline bool NoZombieChildren() {
  std::string self = std::to_string(getpid());
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return true;
  bool clean = true;
  while (dirent* entry = readdir(proc)) {
    std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    std::string ppid;
    rest >> state >> ppid;
    if (ppid == self && state == "Z") clean = false;
  }
  closedir(proc);
  return clean;
}

// Polls `done` (every 10 ms) until it holds or 20 s pass.
inline bool Poll(const std::function<bool()>& done,
                 std::chrono::milliseconds patience = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// RunCmd on a thread of its own, with its screen in reach.
class PtyRun {
 public:
  explicit PtyRun(std::vector<std::string> argv,
                  std::optional<std::vector<std::string>> env = std::nullopt, CmdOpts opts = {}) {
    auto [ctx, cancel] = base::WithCancel(base::Background());
    cancel_ = cancel;
    auto state = state_;
    Command cmd{.argv = std::move(argv), .env = std::move(env)};
    task_ = base::StartTask("pty-run", [state, ctx, cmd, opts] {
      state->err = internal::RunCmdWith(ctx, cmd, opts, [state](const std::shared_ptr<Screen>& s) {
        std::lock_guard lock(state->mu);
        state->screen = s;
        state->ready.Close();
      });
      state->ready.Close();
    });
    state_->ready.Wait();
  }
  ~PtyRun() { (void)Stop(); }
  PtyRun(const PtyRun&) = delete;
  PtyRun& operator=(const PtyRun&) = delete;

  std::shared_ptr<Screen> GetScreen() const {
    std::lock_guard lock(state_->mu);
    return state_->screen;
  }
  std::string Text() const {
    std::shared_ptr<Screen> s = GetScreen();
    return s ? ScreenText(*s) : "";
  }
  bool WaitText(const std::function<bool(const std::string&)>& done) const {
    return Poll([&] { return done(Text()); });
  }
  // A "term-key" event as a browser sends it (JSON data).
  void Key(const std::string& data) const {
    quoma::DomEvent event;
    event.Type = "term-key";
    event.Data = data;
    GetScreen()->HandleEvent(event);
  }
  // Cancels the run and waits for RunCmd to return.
  base::Error Stop() {
    cancel_();
    return Wait();
  }
  // Waits for RunCmd to return by itself.
  base::Error Wait() {
    if (task_.Joinable()) task_.Join();
    return state_->err;
  }

 private:
  struct State {
    std::mutex mu;
    std::shared_ptr<Screen> screen;  // guarded by mu
    base::Signal ready;
    base::Error err;  // written by the task before it ends
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  base::CancelFunc cancel_;
  base::Task task_;
};

}  // namespace grille::term_quoma::ptytest
