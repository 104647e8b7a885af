#include "bot/cmd/log_command.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "base/format/format.h"
#include "base/signal/signal.h"
#include "bot/desktop/dirs.h"
#include "fblog/printer.h"

namespace bot::cmd {

std::optional<int> ParseLevel(std::string_view text) {
  static constexpr std::pair<std::string_view, int> kNames[] = {
      {"debug", -4}, {"info", 0}, {"warn", 4}, {"error", 8}};
  for (const auto& [name, value] : kNames) {
    if (text.size() < name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size(); ++i) {
      char c = text[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same &= c == name[i];
    }
    if (!same) continue;
    std::string_view offset = text.substr(name.size());
    if (offset.empty()) return value;
    // One sign, then digits only (from_chars would take a second sign).
    if (offset.size() < 2 || (offset[0] != '+' && offset[0] != '-') || offset[1] < '0' ||
        offset[1] > '9') {
      return std::nullopt;
    }
    int amount = 0;
    auto [end, ec] = std::from_chars(offset.data() + 1, offset.data() + offset.size(), amount);
    if (ec != std::errc() || end != offset.data() + offset.size()) return std::nullopt;
    // A level beyond int is no level (and its sum would overflow).
    int64_t level = offset[0] == '+' ? int64_t{value} + amount : int64_t{value} - amount;
    if (level < std::numeric_limits<int>::min() || level > std::numeric_limits<int>::max()) {
      return std::nullopt;
    }
    return static_cast<int>(level);
  }
  return std::nullopt;
}

namespace log_command_detail {

// A file descriptor closed when the holder goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Prints one line; the printer's settings are the `log` command's.
class Printer {
 public:
  Printer(const LogOptions& options, std::FILE* out, fblog::HandlebarsTemplate tpl)
      : options_(options), out_(out), tpl_(std::move(tpl)) {
    settings_ = fblog::NewDefaultLogSettings();
    settings_.ShowAll = true;
    settings_.ExcludedKeys = {"msg", "time", "level"};
  }

  // Ok(true) to go on; Ok(false) after a render failure.
  base::Result<bool> Line(std::string_view line) {
    if (line.size() > fblog::kMaxLineBytes) {
      return base::Errorf("%w: %d bytes, the limit is %d", fblog::ErrLineTooLong, line.size(),
                          fblog::kMaxLineBytes);
    }
    base::Result<fblog::OrderedMap> object = fblog::DecodeOrderedJSON(line);
    if (!object.ok()) return fblog::ErrInvalidJson;
    if (options_.min_level && !Shown(*object)) return true;
    base::Result<void> printed = fblog::PrintLogLine(buffer_, "", *object, settings_, tpl_);
    if (buffer_.size() >= kFlushBytes) Flush();
    if (!printed.ok()) {
      if (base::Is(printed.error(), fblog::ErrRenderFailed)) return false;
      return printed.error();
    }
    return true;
  }

  void Flush() {
    std::fwrite(buffer_.data(), 1, buffer_.size(), out_);
    std::fflush(out_);
    buffer_.clear();
  }

 private:
  static constexpr size_t kFlushBytes = 64 << 10;

  bool Shown(const fblog::OrderedMap& object) const {
    const fblog::JsonValue* level = object.Find("level");
    if (level == nullptr || level->kind() != fblog::JsonValue::Kind::kText) return true;
    std::optional<int> value = ParseLevel(level->Text());
    return !value || *value >= *options_.min_level;
  }

  const LogOptions& options_;
  std::FILE* out_;
  fblog::HandlebarsTemplate tpl_;
  fblog::LogSettings settings_;
  std::string buffer_;
};

// Reads the log file from its start, line by line, and with `tail` keeps
// reading as the agent appends or rotates it.
class Follower {
 public:
  Follower(const base::Context& ctx, const LogOptions& options, Printer& printer)
      : ctx_(ctx), options_(options), printer_(printer) {}
  ~Follower() { cancelled_.Cancel(); }
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;

  base::Result<int> Run() {
    TRY(Open(/*must_exist=*/true));
    if (options_.tail) TRY(StartWatching());
    while (true) {
      // Everything the file holds now.
      bool ended = false;
      TRY(Drain(ended));
      if (ended) return fblog::kRenderFailureExitStatus;
      if (!options_.tail) {
        if (!partial_.empty()) TRY(Print(partial_, ended));
        return ended ? fblog::kRenderFailureExitStatus : 0;
      }
      printer_.Flush();
      // A new file under the name: finish the old one, then read the new.
      if (Replaced()) {
        TRY(Drain(ended));  // what was written to the old file meanwhile
        if (ended) return fblog::kRenderFailureExitStatus;
        if (!partial_.empty()) TRY(Print(partial_, ended));
        if (ended) return fblog::kRenderFailureExitStatus;
        partial_.clear();
        TRY(Open(/*must_exist=*/false));
        continue;
      }
      if (!Wait()) return 0;
    }
  }

 private:
  // Without inotify events (a file system that sends none) the file is
  // looked at this often.
  static constexpr std::chrono::milliseconds kRecheck{1000};

  base::Result<void> Open(bool must_exist) {
    int fd = open(options_.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (!must_exist && errno == ENOENT) return {};
      return base::Errorf("open %s: %s", options_.path, std::strerror(errno));
    }
    file_ = Fd(fd);
    struct stat info {};
    fstat(fd, &info);
    inode_ = info.st_ino;
    device_ = info.st_dev;
    return {};
  }

  base::Result<void> StartWatching() {
    watch_ = Fd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    std::string dir = options_.path.substr(0, options_.path.rfind('/') + 1);
    if (dir.empty()) dir = ".";
    if (watch_.get() >= 0) {
      inotify_add_watch(watch_.get(), dir.c_str(),
                        IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                            IN_CLOSE_WRITE | IN_ATTRIB);
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      return base::Errorf("pipe: %s", std::strerror(errno));
    }
    wake_read_ = Fd(fds[0]);
    // The callback keeps the write end open for as long as it may run.
    auto write_end = std::make_shared<Fd>(fds[1]);
    cancelled_ = ctx_.Done().OnClose([write_end] { (void)write(write_end->get(), "x", 1); });
    return {};
  }

  // Reads to the current end, printing every complete line.
  base::Result<void> Drain(bool& ended) {
    if (file_.get() < 0) return {};
    char chunk[64 << 10];
    while (true) {
      ssize_t n = read(file_.get(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return base::Errorf("read %s: %s", options_.path, std::strerror(errno));
      if (n == 0) return {};
      std::string_view data(chunk, static_cast<size_t>(n));
      while (!data.empty()) {
        size_t newline = data.find('\n');
        if (newline == std::string_view::npos) {
          partial_.append(data);
          if (partial_.size() > fblog::kMaxLineBytes) {
            return base::Errorf("%w: a line of %s is longer than %d bytes", fblog::ErrLineTooLong,
                                options_.path, fblog::kMaxLineBytes);
          }
          break;
        }
        partial_.append(data.substr(0, newline + 1));
        data.remove_prefix(newline + 1);
        TRY(Print(partial_, ended));
        partial_.clear();
        if (ended) return {};
      }
    }
  }

  base::Result<void> Print(std::string_view line, bool& ended) {
    // Blank lines (an editor's final newline) carry nothing to show.
    if (line.find_first_not_of(" \t\r\n") == std::string_view::npos) return {};
    bool go_on = TRY(printer_.Line(line));
    ended = !go_on;
    return {};
  }

  // Whether the name now holds another file than the one being read (the
  // agent rotated its log) or the file was cut short.
  bool Replaced() {
    struct stat info {};
    if (stat(options_.path.c_str(), &info) != 0) return false;  // not there again yet
    if (file_.get() < 0) return true;
    if (info.st_ino != inode_ || info.st_dev != device_) return true;
    off_t at = lseek(file_.get(), 0, SEEK_CUR);
    if (at >= 0 && info.st_size < at) {
      lseek(file_.get(), 0, SEEK_SET);
      partial_.clear();
    }
    return false;
  }

  // Sleeps until the directory changes, the recheck time passes, or the
  // context ends (false).
  bool Wait() {
    if (ctx_.Err()) return false;
    pollfd fds[2] = {{wake_read_.get(), POLLIN, 0}, {watch_.get(), POLLIN, 0}};
    int ready = poll(fds, watch_.get() >= 0 ? 2 : 1, static_cast<int>(kRecheck.count()));
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
      char events[4096];
      while (read(watch_.get(), events, sizeof events) > 0) {
      }
    }
    return !ctx_.Err();
  }

  const base::Context& ctx_;
  const LogOptions& options_;
  Printer& printer_;
  Fd file_;
  ino_t inode_ = 0;
  dev_t device_ = 0;
  std::string partial_;  // bytes of a line whose end has not come yet
  Fd watch_;             // inotify on the log's directory; -1 without
  Fd wake_read_;         // readable once ctx_ ends
  base::Subscription cancelled_;
};

}  // namespace log_command_detail

base::Result<int> RunLog(const base::Context& ctx, const LogOptions& options, std::FILE* out) {
  using namespace log_command_detail;
  fblog::HandlebarsTemplate tpl = TRY(fblog::FblogHandlebarRegistry(
      fblog::kDefaultMainLineTemplate, fblog::kDefaultAdditionalValueTemplate, options.colors));
  Printer printer(options, out, std::move(tpl));
  base::Result<int> status = Follower(ctx, options, printer).Run();
  // What was printed before an error or a render failure stays printed.
  printer.Flush();
  return status;
}

}  // namespace bot::cmd
