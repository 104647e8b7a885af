#pragma once
// The console's command history, kept in "~/.mrpc_history": one JSON object
// per line ({"DateTime": RFC 3339, "Block": the trimmed command}), appended
// for every entered command. The file is private (0600): it keeps argument
// values typed on the command line.
//
//   auto [history, err] = HistoryFromFile(HistoryPath());
//   history->Write("add M Foo");
//   std::string last = TRY(history->GetLine(history->Len() - 1));
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/errors/result.h"

namespace morvex::tools::repl {

// A history line longer than this is skipped on load (the later ones are
// still read); typed commands are far shorter.
inline constexpr size_t kMaxHistoryLineBytes = 1 << 20;
// Items kept in memory; older ones stay in the file.
inline constexpr size_t kMaxHistoryItems = 100000;

inline const base::Error& ErrHistoryOpen = base::Error::Sentinel("failed to open history file");

struct HistoryItem {
  int64_t Index = 0;
  std::chrono::system_clock::time_point DateTime;
  std::string Block;
};

class History {
 public:
  explicit History(std::string file) : file_(std::move(file)) {}

  // Stores a trimmed, non-empty line: in memory unless it repeats the last
  // item, and always in the file. Answers the number of items in memory.
  base::Result<int64_t> Write(std::string_view line);
  base::Result<std::string> GetLine(int64_t index) const;
  int64_t Len() const { return static_cast<int64_t>(lines_.size()); }
  const std::vector<HistoryItem>& Dump() const { return lines_; }
  const std::string& File() const { return file_; }

 private:
  friend std::pair<std::unique_ptr<History>, base::Error> HistoryFromFile(std::string path);
  std::string file_;
  std::vector<HistoryItem> lines_;
};

// The items of a history file; bad lines (not JSON, empty "Block", too
// long) are skipped and the indexes of the rest stay consecutive.
base::Result<std::vector<HistoryItem>> OpenHist(const std::string& path);
// A history for `path`, loaded; usable (empty) even with the load error.
std::pair<std::unique_ptr<History>, base::Error> HistoryFromFile(std::string path);
// The home directory's ".mrpc_history", or ".mrpc_history" when there is no
// home directory.
std::string HistoryPath();
// The same for a given home directory (empty: none).
std::string HistoryPathIn(const std::string& home);

}  // namespace morvex::tools::repl
