/*
 * Puts a terminal screen on top of an SSH session. NewSessionScreen checks the request and gives a
 * new Tty to the screen; after Start, a task moves window changes from the queue into size_ and
 * the base class until the Tty is destroyed or Pop fails.
 */
#include "vantic/ui/session_screen.h"

#include "grille/screen/term_db.h"

namespace vantic::ui {

// The base class is initialised before session_, so InputFd() is called before the pointer is
// moved from.
Tty::Tty(std::shared_ptr<base::ssh::Session> session,
         base::BoundedQueue<base::ssh::Window> window_changes, base::ssh::Window size)
    : grille::screen::FdTermIo(session->InputFd(), session->InputFd(), size.width, size.height),
      session_(std::move(session)),
      window_changes_(std::move(window_changes)),
      stop_(base::WithCancel(base::Background())),
      size_(size) {}

Tty::~Tty() {
  // Cancelling first ends the task's wait in Pop; without it Join could block for good.
  stop_.cancel();
  if (window_task_.Joinable()) window_task_.Join();
}

base::Error Tty::Start() {
  if (!window_task_.Joinable()) {
    window_task_ = base::StartTask("tty-window", [this] { TakeWindowChanges(); });
  }
  return {};
}

void Tty::TakeWindowChanges() {
  while (true) {
    base::Result<base::ssh::Window> window = window_changes_.Pop(stop_.ctx);
    if (!window.ok()) return;  // the session ended or the tty went
    if (base::ssh::CheckWindow(*window)) continue;
    {
      // size_ is set before the wake-up, so a reader that wakes and calls Size() gets the new
      // window.
      std::lock_guard lock(size_mu_);
      size_ = *window;
    }
    SetWindowSize(window->width, window->height);  // wakes the screen's reader
  }
}

base::Error Tty::Write(std::string_view bytes) { return session_->Write(bytes); }

base::ssh::Window Tty::Size() const {
  std::lock_guard lock(size_mu_);
  return size_;
}

base::Result<std::shared_ptr<grille::screen::TermScreen>> NewSessionScreen(
    const std::shared_ptr<base::ssh::Session>& session) {
  const std::optional<base::ssh::Pty>& pty = session->PtyRequest();
  if (!pty) return base::ssh::ErrNoPty;
  // A type that CheckTerm refuses never reaches the database lookup.
  if (base::Error err = base::ssh::CheckTerm(pty->term)) return err;
  grille::screen::TermInfo info = TRY(grille::screen::LookupTerminal(pty->term));
  if (base::Error err = base::ssh::CheckWindow(pty->window)) return err;
  auto tty = std::make_unique<Tty>(session, session->WindowChanges(), pty->window);
  return std::make_shared<grille::screen::TermScreen>(std::move(tty), info.color_mode);
}

}  // namespace vantic::ui
