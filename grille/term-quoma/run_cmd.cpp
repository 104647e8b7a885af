#include "grille/term-quoma/run_cmd.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "base/format/format.h"
#include "base/http/guard.h"
#include "base/http/server.h"
#include "base/signal/signal.h"
#include "base/slog/logger.h"
#include "base/task/task.h"
#include "base/text/utf8.h"
#include "grille/term-quoma/run_cmd_internal.h"
#include "grille/term-quoma/screen.h"

namespace grille::term_quoma {
namespace internal {

namespace {

constexpr std::string_view kTermEntry = "TERM=xterm-256color";
constexpr std::string_view kCursorRequest = "\x1b[6n";
constexpr std::chrono::milliseconds kScreenRefresh{50};
constexpr std::chrono::milliseconds kPageDebounce{50};
constexpr std::chrono::seconds kReadHeaderTimeout{5};
constexpr std::string_view kLoopbackName = "localhost";
// Pieces read once the read loop is told to stop: what the ended program
// left is read, but a child of it that keeps writing cannot hold the loop.
constexpr int kReadsAfterStop = 64;

struct SpecialKeyEntry {
  screen::Key key;
  std::string_view bytes;
};

constexpr SpecialKeyEntry kSpecialKeys[] = {
    {screen::kKeyUp, "\x1b[A"},      {screen::kKeyDown, "\x1b[B"},
    {screen::kKeyRight, "\x1b[C"},   {screen::kKeyLeft, "\x1b[D"},
    {screen::kKeyPgUp, "\x1b[5~"},   {screen::kKeyPgDn, "\x1b[6~"},
    {screen::kKeyHome, "\x1b[H"},    {screen::kKeyEnd, "\x1b[F"},
    {screen::kKeyInsert, "\x1b[2~"}, {screen::kKeyDelete, "\x1b[3~"},
    {screen::KeyF(1), "\x1bOP"},     {screen::KeyF(2), "\x1bOQ"},
    {screen::KeyF(3), "\x1bOR"},     {screen::KeyF(4), "\x1bOS"},
    {screen::KeyF(5), "\x1b[15~"},   {screen::KeyF(6), "\x1b[17~"},
    {screen::KeyF(7), "\x1b[18~"},   {screen::KeyF(8), "\x1b[19~"},
    {screen::KeyF(9), "\x1b[20~"},   {screen::KeyF(10), "\x1b[21~"},
    {screen::KeyF(11), "\x1b[23~"},  {screen::KeyF(12), "\x1b[24~"},
};

screen::Color VtColorToScreen(const VtColor& color) {
  switch (color.kind) {
    case VtColor::Kind::kDefault:
      return screen::ColorDefault;
    case VtColor::Kind::kPalette:
      return screen::PaletteColor(static_cast<int>(color.value));
    case VtColor::Kind::kRGB:
      return screen::NewHexColor(color.value);
  }
  return screen::ColorDefault;
}

// Splits "host:port" and "[v6]:port"; none when there is no port.
std::optional<std::pair<std::string, std::string>> SplitHostPort(std::string_view addr) {
  if (!addr.empty() && addr.front() == '[') {
    size_t close = addr.find(']');
    if (close == std::string_view::npos || close + 1 >= addr.size() || addr[close + 1] != ':') {
      return std::nullopt;
    }
    return std::pair{std::string(addr.substr(1, close - 1)), std::string(addr.substr(close + 2))};
  }
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = addr.substr(0, colon);
  if (host.find(':') != std::string_view::npos) return std::nullopt;  // IPv6 without brackets
  return std::pair{std::string(host), std::string(addr.substr(colon + 1))};
}

}  // namespace

std::string_view SpecialKey(screen::Key key) {
  for (const SpecialKeyEntry& entry : kSpecialKeys) {
    if (entry.key == key) return entry.bytes;
  }
  return {};
}

std::string EncodeKey(const screen::EventKey& key) {
  std::string out;
  if (key.mods & screen::kModAlt) out += '\x1b';
  char32_t rune = key.rune;
  if (key.key == screen::kKeyBackspace || key.key == screen::kKeyBackspace2) {
    out += '\x7f';
  } else if (key.key == screen::kKeyTab) {
    out += '\t';
  } else if (key.key == screen::kKeyEnter) {
    out += '\r';
  } else if (key.key == screen::kKeyEscape) {
    out += '\x1b';
  } else if (key.key == screen::kKeyRune) {
    bool letter = (rune >= 'a' && rune <= 'z') || (rune >= 'A' && rune <= 'Z');
    if ((key.mods & screen::kModCtrl) && letter) {
      out += static_cast<char>((rune | 0x20) - 'a' + 1);
    } else if (base::ValidRune(rune)) {
      base::AppendRune(out, rune);
    } else {
      return {};
    }
  } else if (key.key == screen::kKeyBacktab) {
    out += "\x1b[Z";
  } else if (key.key >= 64 && key.key <= 95) {
    out += static_cast<char>(key.key - 64);
  } else if (std::string_view special = SpecialKey(key.key); !special.empty()) {
    out += special;
  } else {
    return {};
  }
  return out;
}

screen::Style VtStyle(const VtCell& cell) {
  screen::Style style = screen::StyleDefault;
  style = style.Foreground(VtColorToScreen(cell.fg)).Background(VtColorToScreen(cell.bg));
  if (cell.bold) style = style.Bold(true);
  if (cell.italic) style = style.Italic(true);
  if (cell.underline) style = style.Underline(true);
  if (cell.reverse) style = style.Reverse(true);
  return style;
}

std::string DisplayAddr(std::string_view addr) {
  std::optional<std::pair<std::string, std::string>> split = SplitHostPort(addr);
  if (!split) return std::string(addr);
  auto& [host, port] = *split;
  if (host.empty() || host == "::" || host == "0.0.0.0") host = kLoopbackName;
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

void AddTerm(Command& cmd) {
  if (!cmd.env) {
    cmd.env.emplace();
    for (char** entry = environ; *entry != nullptr; ++entry) cmd.env->emplace_back(*entry);
  }
  cmd.env->emplace_back(kTermEntry);
}

namespace {

// Between the pseudo-terminal, the emulator and the screen.
//
// Lock order: term_mu_ and write_mu_ are never held together; neither is
// held while the screen refreshes.
class Bridge {
 public:
  Bridge(std::shared_ptr<Screen> screen, PtyProcess& child, int cols, int rows)
      : screen_(std::move(screen)), child_(child), term_(cols, rows) {}
  ~Bridge() {
    for (int fd : wake_) {
      if (fd >= 0) close(fd);
    }
  }

  base::Error Open() {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
      return base::Errorf("wake pipe: %s", strerror(errno));
    }
    // Writes wait in poll, so a program that stops reading cannot hold the
    // input loop past StopReading.
    int flags = fcntl(child_.Fd(), F_GETFL);
    if (flags < 0 || fcntl(child_.Fd(), F_SETFL, flags | O_NONBLOCK) != 0) {
      return base::Errorf("pty flags: %s", strerror(errno));
    }
    return {};
  }

  // Reads the program's output until the terminal closes or StopReading.
  void ReadLoop() {
    std::vector<char> buffer(kReadBuffer);
    int reads_after_stop = 0;
    while (true) {
      // Reads first and polls only when nothing is there: one system call
      // per piece while output flows.
      if (stop_.load(std::memory_order_acquire) && ++reads_after_stop > kReadsAfterStop) break;
      ssize_t n = read(child_.Fd(), buffer.data(), buffer.size());
      if (n > 0) {
        Take(std::string_view(buffer.data(), static_cast<size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || errno != EAGAIN) break;  // EIO once the program and its children are gone
      if (stop_.load(std::memory_order_acquire)) break;  // all that was there is read
      pollfd fds[2] = {{.fd = child_.Fd(), .events = POLLIN, .revents = 0},
                       {.fd = wake_[0], .events = POLLIN, .revents = 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    }
  }

  // Ends the read loop (after it has read what is there) and every wait of
  // WritePty; the byte stays in the pipe, so every later poll sees it.
  void StopReading() {
    stop_.store(true, std::memory_order_release);
    char byte = 1;
    ssize_t ignored = write(wake_[1], &byte, 1);
    (void)ignored;
  }

  // Renders at once, then every tick when something changed.
  void RenderLoop(const base::Context& ctx) {
    Render();
    while (true) {
      base::WaitResult r = base::WaitAny(ctx, std::chrono::steady_clock::now() + kRenderInterval,
                                         std::initializer_list<base::Signal>{});
      if (r.reason == base::WaitReason::kContextDone) return;
      if (dirty_.exchange(false, std::memory_order_acq_rel)) Render();
    }
  }

  // Sends the browser's keys to the program until the screen ends.
  void InputLoop() {
    while (std::optional<screen::Event> event = screen_->PollEvent()) {
      if (const auto* key = std::get_if<screen::EventKey>(&*event)) {
        std::string bytes = EncodeKey(*key);
        if (!bytes.empty()) WritePty(bytes);
      } else if (const auto* resize = std::get_if<screen::EventResize>(&*event)) {
        child_.SetSize(resize->height, resize->width);
        {
          std::lock_guard lock(term_mu_);
          term_.Resize(resize->width, resize->height);
        }
        dirty_.store(true, std::memory_order_release);
      }
    }
  }

  // The output tail; read only after the read loop has ended.
  const std::string& Output() const { return out_; }

 private:
  void Take(std::string_view bytes) {
    out_.append(bytes);
    if (out_.size() > kOutputTail) out_.erase(0, out_.size() - kOutputTail);
    std::string answer;
    {
      std::lock_guard lock(term_mu_);
      term_.Write(bytes);
      // One answer per read; a request split across reads is not seen.
      if (bytes.find(kCursorRequest) != std::string_view::npos) {
        VtCursor cursor = term_.Cursor();
        answer = base::Sprintf("\x1b[%d;%dR", cursor.y + 1, cursor.x + 1);
      }
    }
    if (!answer.empty()) WritePty(answer);
    dirty_.store(true, std::memory_order_release);
  }

  void WritePty(std::string_view bytes) {
    std::lock_guard lock(write_mu_);
    while (!bytes.empty()) {
      ssize_t n = write(child_.Fd(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        // The program is not reading: wait for room or for the stop.
        pollfd fds[2] = {{.fd = child_.Fd(), .events = POLLOUT, .revents = 0},
                         {.fd = wake_[0], .events = POLLIN, .revents = 0}};
        int ready = poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || fds[1].revents != 0) return;
        continue;
      }
      if (n <= 0) return;  // the program is gone: the keys are dropped
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  void Render() {
    VtCursor cursor;
    {
      std::lock_guard lock(term_mu_);
      cursor = RenderTerminal();
    }
    if (cursor.visible) {
      screen_->ShowCursor(cursor.x, cursor.y);
    } else {
      screen_->HideCursor();
    }
    screen_->Sync();
  }

  // Copies every cell inside both sizes; term_mu_ held.
  VtCursor RenderTerminal() {
    auto [cols, rows] = term_.Size();
    auto [width, height] = screen_->Size();
    for (int y = 0; y < std::min(rows, height); ++y) {
      for (int x = 0; x < std::min(cols, width); ++x) {
        VtCell cell = term_.Cell(x, y);
        screen_->SetContent(x, y, cell.main == 0 ? U' ' : cell.main, {}, VtStyle(cell));
      }
    }
    return term_.Cursor();
  }

  const std::shared_ptr<Screen> screen_;
  PtyProcess& child_;
  std::mutex term_mu_;
  VtTerm term_;  // guarded by term_mu_
  std::mutex write_mu_;
  // Set by the read and input loops, tested and cleared by the render loop;
  // release/acquire orders the emulator's change before the render sees it
  // (the emulator itself is read under term_mu_).
  std::atomic<bool> dirty_ = false;
  std::string out_;  // the read loop's, until it ends
  // Set once by StopReading; the read loop then reads what is there (at
  // most kReadsAfterStop more pieces) and ends.
  std::atomic<bool> stop_ = false;
  int wake_[2] = {-1, -1};
};

struct ParsedAddr {
  std::string host;
  uint16_t port = 0;
};

base::Result<ParsedAddr> ParseAddr(std::string_view addr) {
  std::optional<std::pair<std::string, std::string>> split = SplitHostPort(addr);
  if (!split) return base::Errorf("address %q: missing port", addr);
  ParsedAddr out;
  out.host = split->first.empty() ? "127.0.0.1" : split->first;
  const std::string& port = split->second;
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535) {
    return base::Errorf("address %q: bad port", addr);
  }
  out.port = static_cast<uint16_t>(std::stoi(port));
  return out;
}

}  // namespace

base::Error RunCmdWith(const base::Context& ctx, Command cmd, CmdOpts opts, StartedHook started) {
  // Defaults, environment, the run context.
  std::function<void(std::string_view)> printf = opts.Printf;
  if (!printf) printf = [](std::string_view) {};
  AddTerm(cmd);
  auto [run_ctx, cancel] = base::WithCancel(ctx);

  // Whoever reaches the page types into the program: the page, its files
  // and its WebSocket are served only under a path holding a fresh secret,
  // which the address line alone gives.
  base::Result<std::string> token = base::http::NewAccessToken();
  if (!token.ok()) {
    cancel();
    return base::Errorf("%w: %w", ErrQuomaScreen, token.error());
  }

  // The screen, with an empty first frame.
  ScreenOpts screen_opts;
  screen_opts.Title = opts.Title;
  screen_opts.Opts.Prefix = "/" + *token;
  screen_opts.RefreshInterval = kScreenRefresh;
  screen_opts.Opts.Debounce = kPageDebounce;
  base::Result<ParsedAddr> addr = ParseAddr(opts.Addr);
  if (addr.ok() && !addr->host.empty() && addr->host != "0.0.0.0" && addr->host != "::" &&
      !base::http::IsLoopbackHost(addr->host)) {
    screen_opts.Opts.Hosts.push_back(addr->host);
  }
  base::Result<std::shared_ptr<Screen>> made = NewScreen(run_ctx, screen_opts);
  if (!made.ok()) {
    cancel();
    return base::Errorf("%w: %w", ErrQuomaScreen, made.error());
  }
  std::shared_ptr<Screen> screen = *made;
  screen->Sync();

  // The page's own HTTP server.
  if (!addr.ok()) {
    screen->Fini();
    cancel();
    return base::Errorf("%w: %w", ErrQuomaListen, addr.error());
  }
  if (!base::http::IsLoopbackHost(addr->host)) {
    base::slog::Default().Warn("quoma: the command's terminal is served beyond this machine",
                               {{"addr", opts.Addr}});
  }
  base::http::ServerOptions server_opts;
  server_opts.host = addr->host;
  server_opts.port = addr->port;
  server_opts.header_timeout = kReadHeaderTimeout;
  base::Result<base::http::Server> server = base::http::Server::Start(
      base::http::RequirePathToken(*token)(screen->Handler()), server_opts);
  if (!server.ok()) {
    screen->Fini();
    cancel();
    return base::Errorf("%w: %w", ErrQuomaListen, server.error());
  }
  std::string url = base::Sprintf("http://%s/%s/", DisplayAddr(server->Address()), *token);
  printf("Quoma: " + url);
  if (opts.Serving) opts.Serving(url);

  // The program on a pseudo-terminal of the screen's size.
  auto [width, height] = screen->Size();
  int cols = width > 0 ? width : 80;
  int rows = height > 0 ? height : 25;
  base::Result<std::unique_ptr<PtyProcess>> started_child = PtyProcess::Start(cmd, rows, cols);
  if (!started_child.ok()) {
    server->Close();
    screen->Fini();
    cancel();
    return base::Errorf("%w: %w", ErrQuomaPty, started_child.error());
  }
  std::unique_ptr<PtyProcess> child = std::move(*started_child);

  // The emulator, the loops and the waiter.
  Bridge bridge(screen, *child, cols, rows);
  if (base::Error err = bridge.Open()) {
    child.reset();  // killed and reaped
    server->Close();
    screen->Fini();
    cancel();
    return base::Errorf("%w: %w", ErrQuomaPty, err);
  }
  base::Signal ended;
  base::Task reader = base::StartTask("pty-read", [&bridge] { bridge.ReadLoop(); });
  base::Task renderer =
      base::StartTask("pty-render", [&bridge, run_ctx = run_ctx] { bridge.RenderLoop(run_ctx); });
  base::Task input = base::StartTask("pty-input", [&bridge] { bridge.InputLoop(); });
  base::Task waiter = base::StartTask("pty-wait", [&child, ended] {
    child->WaitExit();
    ended.Close();
  });
  if (started) started(screen);

  // The program's end, or the context's: terminate, grace, kill.
  base::WaitResult first = base::WaitAny(run_ctx, base::kNoDeadline, {ended});
  bool canceled = first.reason == base::WaitReason::kContextDone;
  if (canceled) {
    child->Signal(SIGTERM);
    // The terminal is going away too: an interactive shell ignores SIGTERM
    // but ends on a hangup.
    child->Signal(SIGHUP);
    if (!ended.WaitFor(kTerminateGrace)) {
      child->Signal(SIGKILL);
      ended.Wait();
    }
  }
  waiter.Join();
  int status = child->Reap();

  // Shut everything down; no thread outlives this call.
  cancel();
  renderer.Join();
  server->Close();
  bridge.StopReading();
  reader.Join();
  screen->Fini();  // the input loop's PollEvent ends
  input.Join();
  child->CloseFd();  // after every user of the descriptor has ended

  // The program's own failure.
  if (canceled) return {};
  if (base::Error exit = ExitError(status)) {
    return base::Errorf("%w: %w\n\ncmd: %s\n\noutput:\n%s", ErrQuomaCmdExited, exit, cmd.Line(),
                        bridge.Output());
  }
  return {};
}

}  // namespace internal

base::Error RunCmd(const base::Context& ctx, Command cmd, CmdOpts opts) {
  return internal::RunCmdWith(ctx, std::move(cmd), std::move(opts), nullptr);
}

}  // namespace grille::term_quoma
