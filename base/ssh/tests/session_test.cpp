/*
 * Checks the limits on terminal names and window sizes, then drives a session through an
 * in-process pair whose peer stands for the client. The first two tests run tables of accepted and
 * refused values, and also check which error a refusal carries. The others write on one end and
 * look at the other, covering a normal exit, a hang-up and a flood of window changes. An Error
 * tests true when it is set, so EXPECT_FALSE on a call that returns one means the call succeeded.
 */
#include "base/ssh/session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

namespace base::ssh {
namespace {

TEST(SshSession, TerminalTypesAreShortNamesThatCannotLeaveTheDatabase) {
  struct Case {
    std::string term;
    bool ok;
  };
  // The strings of length kMaxTermLength and one more pin the limit as inclusive. The name with a
  // NUL inside needs its explicit length of 5: built from the bare literal it would stop at the
  // NUL and become "xt", so the case would no longer test an embedded NUL.
  for (const Case& c : std::initializer_list<Case>{
           {"xterm", true},
           {"xterm-256color", true},
           {"screen.xterm-256color", true},
           {std::string(kMaxTermLength, 'x'), true},
           {std::string(kMaxTermLength + 1, 'x'), false},
           {"", false},
           {"../etc/passwd", false},
           {"x/y", false},
           {"x\\y", false},
           {"a..b", false},
           {"xterm 256", false},
           {std::string("xt\x1b[0m", 6), false},
           {std::string("xt\0rm", 5), false},
           {"xterm\xc3\xa9", false},
       }) {
    SCOPED_TRACE(c.term);
    Error err = CheckTerm(c.term);
    EXPECT_EQ(!err, c.ok) << err.Message();
    if (err) {
      EXPECT_TRUE(Is(err, ErrBadTerm));
    }
  }
}

TEST(SshSession, WindowSizesOutsideTheirRangesAreRefused) {
  struct Case {
    Window w;
    bool ok;
  };
  // Sides and area are limited separately: 2049 x 512 is 1,049,088 cells and is refused for its
  // area, though the same area limit lets a long side pair with a short one, either way round.
  for (const Case& c : std::initializer_list<Case>{
           {{80, 24, 0, 0}, true},
           {{1, 1, 0, 0}, true},
           {{kMaxWindowCells, kMaxWindowArea / kMaxWindowCells, kMaxWindowPixels, kMaxWindowPixels},
            true},
           {{kMaxWindowArea / kMaxWindowCells, kMaxWindowCells, 0, 0}, true},
           {{1, kMaxWindowCells, 0, 0}, true},
           // Each side in range, but the window as a whole too large.
           {{kMaxWindowCells, kMaxWindowArea / kMaxWindowCells + 1, 0, 0}, false},
           {{2049, 512, 0, 0}, false},
           {{kMaxWindowCells, kMaxWindowCells, 0, 0}, false},
           {{0, 24, 0, 0}, false},
           {{80, 0, 0, 0}, false},
           {{kMaxWindowCells + 1, 24, 0, 0}, false},
           {{80, kMaxWindowCells + 1, 0, 0}, false},
           {{-1, 24, 0, 0}, false},
           {{80, 24, -1, 0}, false},
           {{80, 24, 0, kMaxWindowPixels + 1}, false},
       }) {
    SCOPED_TRACE(testing::Message() << c.w.width << "x" << c.w.height);
    Error err = CheckWindow(c.w);
    EXPECT_EQ(!err, c.ok) << err.Message();
    if (err) {
      EXPECT_TRUE(Is(err, ErrBadWindow));
    }
  }
}

// Makes a single read of at most 256 bytes. End of file and a failed read both give an empty
// string, so callers can't tell them apart.
std::string ReadSome(int fd) {
  char buffer[256];
  ssize_t n = read(fd, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

TEST(SshSession, StreamsCarryBytesBothWaysAndEndWithEitherSide) {
  SessionPair pair = MUST(NewSessionPair({.pty = Pty{"xterm", {80, 24}}, .remote_addr = "r:1"}));
  Session& s = *pair.session;
  EXPECT_EQ(s.PtyRequest()->term, "xterm");
  EXPECT_EQ(s.RemoteAddr(), "r:1");

  ASSERT_FALSE(s.Write("out"));
  EXPECT_EQ(ReadSome(pair.peer->IoFd()), "out");
  ASSERT_FALSE(s.WriteStderr("err"));
  EXPECT_EQ(ReadSome(pair.peer->ErrFd()), "err");
  ASSERT_EQ(write(pair.peer->IoFd(), "in", 2), 2);
  char buffer[8];
  EXPECT_EQ(MUST(s.Read(buffer)), 2u);

  s.Exit(7);
  ASSERT_FALSE(s.Close());
  EXPECT_TRUE(pair.peer->SessionClosed().IsClosed());
  EXPECT_TRUE(s.Done().IsClosed());
  EXPECT_EQ(pair.peer->ExitStatus(), 7);
  EXPECT_EQ(ReadSome(pair.peer->IoFd()), "");  // end of output
  EXPECT_TRUE(Is(s.Write("late"), ErrSessionClosed));
}

TEST(SshSession, HangUpEndsInputWritesAndWindowChanges) {
  SessionPair pair = MUST(NewSessionPair({}));
  Session& s = *pair.session;
  EXPECT_FALSE(s.PtyRequest());
  pair.peer->HangUp();
  char buffer[8];
  // Zero bytes without an error is how the end of input shows; MUST covers the error half.
  EXPECT_EQ(MUST(s.Read(buffer)), 0u);
  EXPECT_TRUE(s.Write("x"));  // never a SIGPIPE
  EXPECT_TRUE(s.WindowChanges().IsClosed());
  EXPECT_TRUE(s.Done().IsClosed());
  EXPECT_FALSE(pair.peer->PushWindow({10, 10}));
}

TEST(SshSession, WindowQueueKeepsTheLatestChangesAndRefusesBadOnes) {
  SessionPair pair = MUST(NewSessionPair({.pty = Pty{"xterm", {80, 24}}}));
  EXPECT_FALSE(pair.peer->PushWindow({0, 10}));
  // Each push has to succeed even once the queue is full. The width equals the push number, so the
  // first width left tells how many were dropped.
  for (int i = 1; i <= static_cast<int>(kWindowChangeCapacity) + 5; ++i) {
    ASSERT_TRUE(pair.peer->PushWindow({i, i}));
  }
  BoundedQueue<Window> changes = pair.session->WindowChanges();
  EXPECT_EQ(changes.Size(), kWindowChangeCapacity);
  Window first = MUST(changes.TryPop());
  EXPECT_EQ(first.width, 6);  // the five oldest gave way
}

}  // namespace
}  // namespace base::ssh
