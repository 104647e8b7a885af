#pragma once
// `TermIo`: the byte stream under a terminal screen. `FdTermIo` runs over a
// pair of file descriptors (pipes, sockets, an SSH channel's ends) with a
// size that its owner sets; `LocalTty` is the process's own terminal
// (/dev/tty, raw mode through termios, SIGWINCH for resizes).
//
//   auto tty = screen::LocalTty::Open();          // Result<unique_ptr<LocalTty>>
//   auto io = std::make_unique<screen::FdTermIo>(in_fd, out_fd, 80, 24);
//   io->SetWindowSize(100, 30);                   // the next Read reports it
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "base/errors/error.h"
#include "base/errors/result.h"

namespace grille::screen {

struct ReadResult {
  size_t size = 0;           // bytes read into the buffer
  bool resized = false;      // the window size changed
  bool interrupted = false;  // Interrupt was called
  bool end = false;          // the input is gone for good
};

class TermIo {
 public:
  virtual ~TermIo() = default;
  // Puts the terminal into raw mode (no echo, no line editing, no signals
  // from keys); Stop restores what was there before.
  virtual base::Error Start() = 0;
  virtual base::Error Stop() = 0;
  // Waits up to `timeout` (none: without limit) for input, a resize or an
  // Interrupt; a zero result with none of the flags means the time ran out.
  virtual base::Result<ReadResult> Read(std::span<char> buffer,
                                        std::optional<std::chrono::nanoseconds> timeout) = 0;
  // Writes all the bytes.
  virtual base::Error Write(std::string_view bytes) = 0;
  virtual std::pair<int, int> WindowSize() const = 0;
  // Wakes a Read that waits, from any thread.
  virtual void Interrupt() = 0;
};

class FdTermIo : public TermIo {
 public:
  // Does not own the descriptors unless `own` is set.
  FdTermIo(int in_fd, int out_fd, int width, int height, bool own = false);
  ~FdTermIo() override;
  FdTermIo(const FdTermIo&) = delete;
  FdTermIo& operator=(const FdTermIo&) = delete;

  base::Error Start() override { return {}; }
  base::Error Stop() override { return {}; }
  base::Result<ReadResult> Read(std::span<char> buffer,
                                std::optional<std::chrono::nanoseconds> timeout) override;
  base::Error Write(std::string_view bytes) override;
  std::pair<int, int> WindowSize() const override;
  void Interrupt() override;
  // Stores a new size and wakes Read with `resized`.
  void SetWindowSize(int width, int height);

 protected:
  // Asks the wake pipe to report a resize (async-signal-safe).
  void NotifyResize();
  int in_fd_;
  int out_fd_;
  std::array<int, 2> wake_{-1, -1};  // self-pipe: 'i' interrupt, 'r' resize

 private:
  bool own_;
  mutable std::mutex size_mu_;
  int width_;   // guarded by size_mu_
  int height_;  // guarded by size_mu_
  std::atomic<bool> interrupt_{false};
  std::atomic<bool> resize_{false};
};

class LocalTty final : public FdTermIo {
 public:
  // Opens /dev/tty; fails when the process has no terminal.
  static base::Result<std::unique_ptr<LocalTty>> Open();
  ~LocalTty() override;

  base::Error Start() override;
  base::Error Stop() override;
  std::pair<int, int> WindowSize() const override;

 private:
  explicit LocalTty(int fd);
  struct Saved;
  std::unique_ptr<Saved> saved_;
  bool raw_ = false;
};

// The bytes that switch off every mode a screen switches on (mouse,
// paste, hidden cursor, alternate screen) and reset the style.
inline constexpr std::string_view kResetModes =
    "\x1b]8;;\x1b\\\x1b[m\x1b[?7h\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l\x1b[?2004l\x1b[?"
    "25h\x1b[?1049l";

}  // namespace grille::screen
