#pragma once
// `Watcher`: follows an address file, or a directory tree of them, through
// Linux inotify and hands every new address list to a callback, one second
// after the last change of a burst. A permission change alone, and files
// not ending in ".addr", cause no reload; a failed reload is logged and the
// previous list stays in effect.
//
//   auto watcher = TRY(Watcher::New({.path = dir, .is_dir = true,
//                                    .deliver = [](std::vector<NamedAddr> addrs) { ... },
//                                    .log = [](std::string line) { ... }}));
//   TRY(watcher->Watch());   // after the first read
//   watcher->Close();        // ends the task; the destructor does it too
//
// A directory is watched with every sub-directory it holds (the reload reads
// them all), and sub-directories created later are added as they appear.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/errors/result.h"
#include "morvex/tools/repl/addrs.h"

namespace morvex::tools::repl {

// Directories of one tree watched at most (each costs a kernel watch).
inline constexpr size_t kMaxWatchedDirs = 1024;

class Watcher {
 public:
  struct Opts {
    std::string path;
    bool is_dir = false;
    // Called on the watcher's thread with each reloaded list.
    std::function<void(std::vector<NamedAddr>)> deliver;
    // Called on the watcher's thread with "watcher: ..." lines.
    std::function<void(std::string)> log;
    std::chrono::milliseconds delay{1000};
  };

  static base::Result<std::unique_ptr<Watcher>> New(Opts opts);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Registers the path (and, for a directory, its sub-directories).
  base::Error Watch();
  // Ends the task and releases the kernel watches; safe to call twice.
  void Close();

 private:
  struct Impl;
  explicit Watcher(std::unique_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace morvex::tools::repl
