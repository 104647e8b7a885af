#include "grille/screen/frame_share.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "grille/screen/term_io.h"
#include "grille/screen/term_screen.h"

namespace grille::screen {
namespace {

constexpr int kShareWidth = 12;
constexpr int kShareHeight = 4;

// A terminal screen over pipes, its output read by the test.
class PipedScreen {
 public:
  PipedScreen(std::shared_ptr<FrameShare> share = nullptr) {
    EXPECT_EQ(pipe(input_), 0);
    EXPECT_EQ(pipe2(output_, O_NONBLOCK), 0);
    auto io = std::make_unique<FdTermIo>(input_[0], output_[1], kShareWidth, kShareHeight);
    io_ = io.get();
    screen = std::make_unique<TermScreen>(std::move(io), ColorMode::kTrueColor);
    if (share) screen->ShareFrames(std::move(share));
    EXPECT_FALSE(screen->Init());
    Output();
  }
  ~PipedScreen() {
    screen.reset();
    for (int fd : {input_[0], input_[1], output_[0], output_[1]}) close(fd);
  }
  // What the screen wrote since the last call.
  std::string Output() {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(output_[0], buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }
  // The terminal's window becomes `width` x `height`; back once the
  // screen has seen it.
  void Resize(int width, int height) {
    io_->SetWindowSize(width, height);
    std::optional<Event> event = screen->PollEvent();
    EXPECT_TRUE(event && std::holds_alternative<EventResize>(*event));
  }

  std::unique_ptr<TermScreen> screen;

 private:
  int input_[2];
  int output_[2];
  FdTermIo* io_;
};

void DrawText(Screen& screen, int y, std::u32string_view text, const Style& style) {
  for (size_t i = 0; i < text.size(); ++i) {
    screen.SetContent(static_cast<int>(i), y, text[i], {}, style);
  }
}

// What the screens of the test show at first.
void DrawBase(Screen& screen) {
  screen.Clear();
  DrawText(screen, 0, U"Messages", StyleDefault.Bold(true));
  DrawText(screen, 1, U"msg-0001", StyleDefault.Foreground(PaletteColor(12)));
  DrawText(screen, 3, U"\u2502prompt\u2502", StyleDefault);
  screen.ShowCursor(7, 3);
}

// One screen draws a change and shows it; another that held the same
// cells before copies it and is told so, as the message views of the UIs
// of one agent do; its twin, alone, copies it too and encodes its own.
struct Change {
  int y;
  std::u32string text;
};

void DrawChange(Screen& screen, const Change& change) {
  DrawText(screen, change.y, change.text, StyleDefault.Foreground(PaletteColor(12)));
}

// The follower writes the frame its leader encoded exactly when its
// screen holds what the leader's held, in the same state; either way its
// bytes are those its twin, which shares nothing, encodes for the same
// cells.
TEST(FrameShare, AScreenWritesAnothersFrameOnlyWhenItShowsTheSame) {
  struct Case {
    const char* name;
    // Done to the leader (when set) and to the follower and its twin
    // (when set) before the change is shown.
    std::function<void(PipedScreen&)> leader;
    std::function<void(PipedScreen&)> follower;
    // Whether each of the three changes is written as the leader encoded
    // it.
    std::vector<bool> shared;
  };
  auto cell = [](PipedScreen& s) { s.screen->SetContent(10, 2, U'x', {}, StyleDefault); };
  auto style = [](PipedScreen& s) {
    s.screen->SetContent(0, 0, U'M', {}, StyleDefault.Bold(true).Italic(true));
  };
  auto cursor = [](PipedScreen& s) { s.screen->ShowCursor(2, 3); };
  auto size = [](PipedScreen& s) {
    s.Resize(kShareWidth - 1, kShareHeight);
    DrawBase(*s.screen);
  };
  auto resize = [](PipedScreen& s) {
    s.Resize(kShareWidth + 3, kShareHeight + 1);
    DrawBase(*s.screen);
  };
  auto clear = [](PipedScreen& s) {
    s.screen->Clear();
    s.screen->Show();
    DrawBase(*s.screen);
  };
  // Every row drawn over makes the frame meet: both backs then hold the
  // same stamp, but the fronts are no longer known from one.
  auto wide = [](PipedScreen& s) {
    s.screen->SetContent(9, 2, U'\u4e2d', {}, StyleDefault);
    DrawText(*s.screen, 0, U"Messages:", StyleDefault);
    DrawText(*s.screen, 1, U"msg-0009", StyleDefault);
    DrawText(*s.screen, 3, U"|prompt|", StyleDefault);
  };
  for (const Case& c : std::initializer_list<Case>{
           {"the same screens", nullptr, nullptr, {true, true, true}},
           {"a cell differs", nullptr, cell, {false, false, false}},
           {"a style differs", nullptr, style, {false, false, false}},
           {"the cursor differs", nullptr, cursor, {false, false, false}},
           {"the size differs", nullptr, size, {false, false, false}},
           // Repaints meet at once.
           {"both resized alike", resize, resize, {true, true, true}},
           // The stamps differ: the second change meets, the third shares.
           {"both cleared and drawn again", clear, clear, {false, false, true}},
           {"both show a wide character", wide, wide, {false, false, false}},
       }) {
    SCOPED_TRACE(c.name);
    auto share = std::make_shared<FrameShare>();
    // The leader's twin shares nothing either.
    PipedScreen leader(share), follower(share), twin, leader_twin;
    for (PipedScreen* s : {&leader, &follower, &twin, &leader_twin}) {
      DrawBase(*s->screen);
      s->screen->Show();
    }
    EXPECT_EQ(follower.Output(), twin.Output());
    if (c.leader) {
      c.leader(leader);
      c.leader(leader_twin);
    }
    if (c.follower) {
      c.follower(follower);
      c.follower(twin);
    }
    for (PipedScreen* s : {&leader, &follower, &twin, &leader_twin}) s->screen->Show();
    EXPECT_EQ(follower.Output(), twin.Output());
    EXPECT_EQ(leader.Output(), leader_twin.Output());

    // As the message views do: a follower that did not hold the leader's
    // cells compares its own with them at its next Show, which the leader
    // offers from the next change on.
    bool want_offer = false;
    const std::vector<Change> changes = {{1, U"msg-0002"}, {2, U"msg-0003"}, {1, U"msg-0004"}};
    for (size_t i = 0; i < changes.size(); ++i) {
      const Change& change = changes[i];
      SCOPED_TRACE(i);
      if (want_offer) leader.screen->OfferCellsAtNextShow();
      want_offer = false;
      std::optional<uint64_t> before = leader.screen->ContentStamp();
      DrawChange(*leader.screen, change);
      std::optional<uint64_t> after = leader.screen->ContentStamp();
      // Encoded before the follower shows, written after.
      leader.screen->PrepareFrame();
      const bool same = follower.screen->ContentStamp() == before;
      DrawChange(*follower.screen, change);
      if (same) {
        follower.screen->TakeContentStamp(*after);
      } else {
        follower.screen->MeetCellsAtNextShow();
        want_offer = true;
      }
      DrawChange(*twin.screen, change);
      const uint64_t shown = follower.screen->SharedFramesShown();
      follower.screen->Show();
      twin.screen->Show();
      EXPECT_EQ(follower.screen->SharedFramesShown() - shown, c.shared[i] ? 1u : 0u);
      EXPECT_EQ(follower.Output(), twin.Output());
      EXPECT_EQ(leader.Output(), "");
      leader.screen->Show();
      DrawChange(*leader_twin.screen, change);
      leader_twin.screen->Show();
      EXPECT_EQ(leader.Output(), leader_twin.Output());
    }
    // A frame of its own after one written again starts from the cells
    // that one left: the cells it changed are changed back.
    for (PipedScreen* s : {&follower, &twin}) {
      DrawChange(*s->screen, {1, U"msg-0001"});
      DrawChange(*s->screen, {2, U"        "});
      s->screen->SetContent(4, 2, U'y', {}, StyleDefault);
      s->screen->SetContent(0, 1, U'#', {}, StyleDefault.Reverse(true));
      s->screen->Show();
    }
    EXPECT_EQ(follower.Output(), twin.Output());
  }
}

// A screen alone in its group keeps nothing for others; a buffer meets
// another only when every cell is the same.
TEST(FrameShare, StampsMeetOnlyOverTheSameCells) {
  FrameShare share;
  share.Join();
  share.Join();
  CellBuffer a(4, 2), b(4, 2), c(4, 2), d(5, 2);
  for (CellBuffer* buffer : {&a, &b, &c, &d}) buffer->Set(1, 1, U'z', {}, StyleDefault);
  c.Set(3, 0, U'z', {}, StyleDefault);
  share.Meet(a, /*offer=*/true);
  share.Meet(b, /*offer=*/false);
  EXPECT_EQ(b.ContentStamp(), a.ContentStamp());
  // Neither is the same as a; c, only compared, offers nothing.
  share.Meet(c, /*offer=*/false);
  share.Meet(d, /*offer=*/true);
  EXPECT_NE(c.ContentStamp(), a.ContentStamp());
  EXPECT_NE(d.ContentStamp(), a.ContentStamp());
  CellBuffer e(4, 2), f(5, 2);
  e.Set(1, 1, U'z', {}, StyleDefault);
  e.Set(3, 0, U'z', {}, StyleDefault);
  f.Set(1, 1, U'z', {}, StyleDefault);
  share.Meet(e, /*offer=*/false);
  EXPECT_NE(e.ContentStamp(), c.ContentStamp());
  share.Meet(f, /*offer=*/false);
  EXPECT_EQ(f.ContentStamp(), d.ContentStamp());
  // Changing a cell moves the stamp on; setting it as it was does not.
  const uint64_t stamp = a.ContentStamp();
  a.Set(1, 1, U'z', {}, StyleDefault);
  EXPECT_EQ(a.ContentStamp(), stamp);
  a.Set(1, 1, U'y', {}, StyleDefault);
  EXPECT_NE(a.ContentStamp(), stamp);
  a.Set(1, 1, U'z', {}, StyleDefault);
  EXPECT_NE(a.ContentStamp(), stamp);
}

}  // namespace
}  // namespace grille::screen
