#pragma once
// What the demo tests need to drive a program in a real terminal: running a
// program by argument vector, one tmux server in a private directory, pane
// text as tmux prints it, and polling an outside process with a deadline.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/testing/run_program.h"

namespace grille::demo::harness {

// Runs a program with an argument vector (no shell) in the C.UTF-8 locale
// and returns its output. The output goes through a file: a tmux server
// started by the program keeps any pipe open for as long as it lives.
inline std::string RunProgram(const std::vector<std::string>& args) {
  return base::RunProgram(args, {.env = {"LC_ALL=C.UTF-8"}, .output_through_file = true}).out;
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Lines without trailing blanks, as tmux prints a pane.
inline std::string Trimmed(const std::string& text) {
  std::istringstream in(text);
  std::string line, result;
  while (std::getline(in, line)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    result += line + "\n";
  }
  return result;
}

// Polls an outside process's state until `done` holds or the deadline.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::seconds deadline = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// A program built beside the test executable, by its path in the build tree.
inline std::string BuiltProgram(const std::string& relative) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string path = std::string(exe, static_cast<size_t>(n > 0 ? n : 0));
  return path.substr(0, path.rfind('/')) + "/" + relative;
}

inline bool TmuxMissing() { return RunProgram({"tmux", "-V"}).empty(); }

// One tmux server with its socket in a private directory; its session is
// named `session`. The server is killed and the directory removed at the end.
class TmuxServer {
 public:
  explicit TmuxServer(std::string session) : session_(std::move(session)) {
    char pattern[] = "/tmp/grille-tmux-XXXXXX";
    dir_ = mkdtemp(pattern) ? pattern : "";
    socket_ = dir_ + "/socket";
  }
  // The panes' shells may still be writing files into the directory while
  // the server goes, so they are waited for before it is removed.
  ~TmuxServer() {
    std::vector<pid_t> shells;
    std::istringstream pids(Run({"list-panes", "-a", "-F", "#{pane_pid}"}));
    for (long pid = 0; pids >> pid;) shells.push_back(static_cast<pid_t>(pid));
    Run({"kill-server"});
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (pid_t pid : shells) {
      while (kill(pid, 0) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::error_code failed;
    for (int tries = 0; tries < 50; ++tries) {
      std::filesystem::remove_all(dir_, failed);
      if (!failed) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  std::string Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-S", socket_, "-f", "/dev/null"});
    return RunProgram(args);
  }
  std::string Capture() { return Trimmed(Run({"capture-pane", "-p", "-t", session_})); }
  void Keys(std::vector<std::string> keys) {
    keys.insert(keys.begin(), {"send-keys", "-t", session_});
    Run(keys);
  }
  const std::string& Dir() const { return dir_; }

 private:
  std::string session_;
  std::string dir_;
  std::string socket_;
};

}  // namespace grille::demo::harness
