/*
 * Runs a session screen over an in-process session pair, with the test playing the client through
 * pair.peer. Bad terminal requests must be refused when the screen is made. After that, window
 * changes, key presses, drawn output and a hang-up are followed from one end to the other.
 */
#include "vantic/ui/session_screen.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <variant>

#include "grille/screen/term_db.h"

namespace vantic::ui {
namespace {

using base::ssh::NewSessionPair;
using base::ssh::Pty;
using base::ssh::Window;

TEST(SessionScreen, RequestsThatCannotMakeAScreenAreRefused) {
  struct Case {
    std::optional<Pty> pty;
    const base::Error* want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {std::nullopt, &base::ssh::ErrNoPty},
           {Pty{"no-such-terminal", {80, 24}}, &grille::screen::ErrTermNotFound},
           {Pty{"../../x/xterm", {80, 24}}, &base::ssh::ErrBadTerm},
           {Pty{std::string(200, 'x'), {80, 24}}, &base::ssh::ErrBadTerm},
           {Pty{"xterm", {0, 24}}, &base::ssh::ErrBadWindow},
           {Pty{"xterm", {80, base::ssh::kMaxWindowCells + 1}}, &base::ssh::ErrBadWindow},
       }) {
    // The pair itself accepts a bad request, so the refusal under test comes from
    // NewSessionScreen. A well-formed but unknown terminal name gives a different error from one
    // that is a path or too long.
    base::ssh::SessionPair pair = MUST(NewSessionPair({.pty = c.pty}));
    auto screen = NewSessionScreen(pair.session);
    ASSERT_FALSE(screen.ok());
    EXPECT_TRUE(Is(screen.error(), *c.want)) << screen.error().Message();
  }
  base::ssh::SessionPair pair = MUST(NewSessionPair({}));
  EXPECT_EQ(NewSessionScreen(pair.session).error().Message(), "no pty requested");
}

// Whether the peer can read something within a while.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  // Waits up to 30 seconds; a timeout or an error counts as no. A closed peer can also make poll
  // return 1, so callers must still check what read returns.
  return poll(&p, 1, 30000) == 1;
}

TEST(SessionScreen, WindowChangesResizeTheScreenAndBadOnesAreIgnored) {
  base::ssh::SessionPair pair = MUST(NewSessionPair({.pty = Pty{"xterm-256color", {80, 24}}}));
  auto screen = MUST(NewSessionScreen(pair.session));
  // Init returns an error value, so false means success.
  ASSERT_FALSE(screen->Init());
  EXPECT_EQ(screen->Size(), (std::pair{80, 24}));
  EXPECT_TRUE(Readable(pair.peer->IoFd()));  // the screen took the terminal over

  // An invalid size that got past the peer is ignored by the tty.
  ASSERT_TRUE(pair.session->WindowChanges().TryPush(Window{9999, 30}).ok());
  ASSERT_TRUE(pair.peer->PushWindow({100, 30, 800, 600}));
  std::optional<grille::screen::Event> event = screen->PollEvent();
  ASSERT_TRUE(event);
  auto* resize = std::get_if<grille::screen::EventResize>(&*event);
  ASSERT_NE(resize, nullptr);
  EXPECT_EQ(resize->width, 100);
  EXPECT_EQ(resize->height, 30);
  EXPECT_EQ(screen->Size(), (std::pair{100, 30}));
  screen->Fini();
}

TEST(SessionScreen, InputAndOutputAreTheSessionsAndAHangUpEndsThePolling) {
  base::ssh::SessionPair pair = MUST(NewSessionPair({.pty = Pty{"xterm", {20, 5}}}));
  auto screen = MUST(NewSessionScreen(pair.session));
  ASSERT_FALSE(screen->Init());
  ASSERT_EQ(write(pair.peer->IoFd(), "q", 1), 1);
  std::optional<grille::screen::Event> event = screen->PollEvent();
  ASSERT_TRUE(event);
  auto* key = std::get_if<grille::screen::EventKey>(&*event);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->rune, U'q');

  screen->SetContent(0, 0, U'Z', {}, {});
  screen->Show();
  std::string out;
  char buffer[4096];
  // Output arrives in pieces and mixed with terminal sequences, so it is gathered until the letter
  // turns up. The loop also ends on a timeout, end of file or a read error, and the check after it
  // then fails.
  while (out.find('Z') == std::string::npos && Readable(pair.peer->IoFd())) {
    ssize_t n = read(pair.peer->IoFd(), buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_NE(out.find('Z'), std::string::npos);

  pair.peer->HangUp();
  // Drains events still queued until PollEvent returns none. If a hang-up did not end the polling,
  // the test would hang here.
  while ((event = screen->PollEvent())) {
  }
  screen->Fini();  // writing to a gone client fails quietly
}

}  // namespace
}  // namespace vantic::ui
