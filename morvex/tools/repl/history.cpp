#include "morvex/tools/repl/history.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/format/format.h"
#include "base/json/codec.h"
#include "base/record/record.h"
#include "base/text/trim.h"

namespace morvex::tools::repl {
namespace history_detail {

struct Entry {
  std::chrono::system_clock::time_point DateTime;
  std::string Block;
  int64_t Index = 0;
  LARIMO_RECORD(Entry, "repl.HistoryEntry", LARIMO_FIELD(DateTime, R"(json:"DateTime")"),
                LARIMO_FIELD(Block, R"(json:"Block")"),
                LARIMO_FIELD(Index, R"(json:"Index,omitempty")"))
};

struct Line {
  std::string text;
  bool too_long = false;
};

// Reads one line of at most kMaxHistoryLineBytes; a longer one is consumed
// and reported, so the lines after it are still read. False at the end.
bool ReadLine(FILE* file, Line& line) {
  line.text.clear();
  line.too_long = false;
  bool any = false;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    any = true;
    if (c == '\n') return true;
    if (line.text.size() >= kMaxHistoryLineBytes) {
      line.too_long = true;
    } else {
      line.text.push_back(static_cast<char>(c));
    }
  }
  return any;
}

}  // namespace history_detail

base::Result<std::vector<HistoryItem>> OpenHist(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) {
    return base::Errorf("error opening history file: %s", std::string(std::strerror(errno)));
  }
  std::vector<HistoryItem> items;
  history_detail::Line line;
  while (history_detail::ReadLine(file, line)) {
    if (line.too_long) continue;
    history_detail::Entry entry;
    if (!base::DecodeJson(line.text, &entry).ok() || entry.Block.empty()) continue;
    items.push_back({.Index = 0, .DateTime = entry.DateTime, .Block = std::move(entry.Block)});
  }
  std::fclose(file);
  if (items.size() > kMaxHistoryItems) {
    items.erase(items.begin(), items.end() - static_cast<std::ptrdiff_t>(kMaxHistoryItems));
  }
  for (size_t i = 0; i < items.size(); ++i) items[i].Index = static_cast<int64_t>(i);
  return items;
}

std::pair<std::unique_ptr<History>, base::Error> HistoryFromFile(std::string path) {
  auto history = std::make_unique<History>(std::move(path));
  base::Result<std::vector<HistoryItem>> items = OpenHist(history->file_);
  if (!items.ok()) return {std::move(history), items.error()};
  history->lines_ = std::move(*items);
  return {std::move(history), base::Error()};
}

base::Result<int64_t> History::Write(std::string_view line) {
  std::string block(base::TrimSpace(line));
  if (block.empty()) return int64_t{0};
  HistoryItem item{.Index = Len(), .DateTime = std::chrono::system_clock::now(), .Block = block};
  if (lines_.empty() || lines_.back().Block != block) {
    lines_.push_back(item);
    if (lines_.size() > kMaxHistoryItems) lines_.erase(lines_.begin());
  }
  base::Result<std::string> json =
      base::EncodeJson(history_detail::Entry{.DateTime = item.DateTime, .Block = block});
  if (!json.ok()) return json.error();
  // 0600: the history holds argument values as typed.
  // Read access only serves the check of the last byte below.
  int fd = ::open(file_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EACCES) {
    fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) errno = EACCES;
  }
  if (fd < 0) return base::Errorf("%w: %s", ErrHistoryOpen, std::string(std::strerror(errno)));
  *json += '\n';
  // A last line without its line break (cut short by a crash, or edited by
  // hand) would swallow this entry into one line that no longer decodes.
  if (struct stat st{}; ::fstat(fd, &st) == 0 && st.st_size > 0) {
    char last = '\n';
    if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') json->insert(0, 1, '\n');
  }
  ssize_t wrote = ::write(fd, json->data(), json->size());
  (void)wrote;  // a failed append loses this entry only; the console goes on
  ::close(fd);
  return Len();
}

base::Result<std::string> History::GetLine(int64_t index) const {
  if (index < 0) {
    return base::Error::New("cannot use a negative index when requesting historic commands");
  }
  if (index < Len()) return lines_[static_cast<size_t>(index)].Block;
  return base::Error::New("index requested greater than number of items in history");
}

std::string HistoryPathIn(const std::string& home) {
  return home.empty() ? std::string(".mrpc_history") : home + "/.mrpc_history";
}

std::string HistoryPath() {
  // The current user's home: HOME when set (as shells and tools take it),
  // else the user's passwd entry.
  if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
    return HistoryPathIn(env);
  }
  std::string home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    home = found->pw_dir;
  }
  return HistoryPathIn(home);
}

}  // namespace morvex::tools::repl
