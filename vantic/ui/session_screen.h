#pragma once
// An SSH session as a terminal screen: `Tty` adapts the session to the
// screen library's byte stream (input, output, window size and resize
// wake-ups), and `NewSessionScreen` checks the session's pseudo-terminal
// request and makes the screen over it.
//
//   base::Result<std::shared_ptr<grille::screen::TermScreen>> s = NewSessionScreen(session);
//   if (!s.ok()) { (void)session->WriteStderr(s.error().Message() + "\n"); return; }
//   if (base::Error err = (*s)->Init()) ...;   // the caller initialises it
#include <memory>
#include <mutex>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/queue/bounded_queue.h"
#include "base/ssh/session.h"
#include "base/task/task.h"
#include "grille/screen/term_io.h"
#include "grille/screen/term_screen.h"

namespace vantic::ui {

// Reading and writing are the session's own; the window is the last valid
// one the session reported. Window changes outside the allowed sizes
// (base::ssh::CheckWindow) are ignored.
class Tty final : public grille::screen::FdTermIo {
 public:
  Tty(std::shared_ptr<base::ssh::Session> session,
      base::BoundedQueue<base::ssh::Window> window_changes, base::ssh::Window size);
  // Stops the window task.
  ~Tty() override;

  // Starts the task that takes window changes (once); no error.
  base::Error Start() override;
  base::Error Stop() override { return {}; }
  base::Error Write(std::string_view bytes) override;
  // The last window, pixel sizes included.
  base::ssh::Window Size() const;

 private:
  void TakeWindowChanges();

  std::shared_ptr<base::ssh::Session> session_;
  base::BoundedQueue<base::ssh::Window> window_changes_;
  base::CancellableContext stop_;
  base::Task window_task_;
  mutable std::mutex size_mu_;  // a leaf
  base::ssh::Window size_;      // guarded by size_mu_
};

// The terminal screen of a session: "no pty requested" without a
// pseudo-terminal, the terminal database's error for an unknown or unsafe
// terminal type, base::ssh::ErrBadWindow for a first window out of range.
base::Result<std::shared_ptr<grille::screen::TermScreen>> NewSessionScreen(
    const std::shared_ptr<base::ssh::Session>& session);

}  // namespace vantic::ui
