/*
 * Checks the screens through their public calls. A terminal screen runs over pipes, so a test can
 * type into it and compare the exact bytes it writes; a simulated screen takes injected input
 * instead. Cells drawn with SetContent or SetCells reach the terminal at Show, which also sets the
 * point from which changed columns are counted. The last test covers how key events are
 * normalised, without a screen.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "grille/screen/sim_screen.h"
#include "grille/screen/term_io.h"
#include "grille/screen/term_screen.h"

namespace grille::screen {
namespace {

// Reads until read returns 0 or fails. The output pipe is non-blocking, so an empty pipe ends the
// loop and each call returns what was written since the one before. On a blocking descriptor the
// last read would hang while the writer stays open.
std::string ReadAvailable(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// The two directions of a pretended terminal: the screen reads input[0] and writes output[1], the
// test uses the other ends. Each test declares it before its screen, so it is destroyed later and
// the descriptors outlast the screen.
struct Pipes {
  int input[2];
  int output[2];
  Pipes() {
    EXPECT_EQ(pipe(input), 0);
    EXPECT_EQ(pipe2(output, O_NONBLOCK), 0);
  }
  ~Pipes() {
    for (int fd : {input[0], input[1], output[0], output[1]}) {
      // A test that closes an end itself sets it to -1, since closing the same number again could
      // hit a descriptor opened meanwhile.
      if (fd >= 0) close(fd);
    }
  }
};

TEST(TermScreen, SwitchesModesOnAndEveryOneOffAgain) {
  Pipes pipes;
  auto io = std::make_unique<FdTermIo>(pipes.input[0], pipes.output[1], 20, 5);
  TermScreen screen(std::move(io), ColorMode::kTrueColor);
  ASSERT_FALSE(screen.Init());
  screen.EnableMouse();
  screen.EnablePaste();
  std::string on = ReadAvailable(pipes.output[0]);
  // The three modes are the alternate screen (1049), mouse reports in SGR form (1006) and
  // bracketed paste (2004).
  EXPECT_NE(on.find("\x1b[?1049h"), std::string::npos);
  EXPECT_NE(on.find("\x1b[?1006h"), std::string::npos);
  EXPECT_NE(on.find("\x1b[?2004h"), std::string::npos);
  ASSERT_FALSE(screen.Suspend());
  std::string suspended = ReadAvailable(pipes.output[0]);
  EXPECT_NE(suspended.find(kResetModes), std::string::npos);
  ASSERT_FALSE(screen.Resume());
  std::string resumed = ReadAvailable(pipes.output[0]);
  // Mouse and paste are not enabled again by the test: the screen has to remember across Suspend
  // that they were on.
  EXPECT_NE(resumed.find("\x1b[?1006h"), std::string::npos);
  EXPECT_NE(resumed.find("\x1b[?2004h"), std::string::npos);
  screen.Fini();
  EXPECT_NE(ReadAvailable(pipes.output[0]).find(kResetModes), std::string::npos);
  // The input pipe is still open here, so it is Fini and not the end of input that makes PollEvent
  // return nothing.
  EXPECT_FALSE(screen.PollEvent().has_value());
}

TEST(TermScreen, DecodesInputAndReportsResizesAndTheEnd) {
  Pipes pipes;
  auto io = std::make_unique<FdTermIo>(pipes.input[0], pipes.output[1], 20, 5);
  // The screen takes ownership of the io below; this pointer is good only as long as the screen
  // lives.
  FdTermIo* raw = io.get();
  TermScreen screen(std::move(io), ColorMode::kTrueColor);
  ASSERT_FALSE(screen.Init());
  // Both keys arrive together, 1 byte for "x" and 6 for Ctrl-Up, and each PollEvent must hand out
  // just one of them.
  ASSERT_EQ(write(pipes.input[1], "x\x1b[1;5A", 7), 7);
  std::optional<Event> first = screen.PollEvent();
  std::optional<Event> second = screen.PollEvent();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(DescribeEvent(*first), "Rune(x)");
  EXPECT_EQ(DescribeEvent(*second), "Key(C+Up)");
  raw->SetWindowSize(30, 9);
  std::optional<Event> resize = screen.PollEvent();
  ASSERT_TRUE(resize);
  EXPECT_EQ(DescribeEvent(*resize), "Resize(30x9)");
  EXPECT_EQ(screen.Size(), std::make_pair(30, 9));
  // With its only write end closed the pipe reports end of input, which PollEvent turns into an
  // empty result.
  close(pipes.input[1]);
  pipes.input[1] = -1;
  EXPECT_FALSE(screen.PollEvent().has_value());
  screen.Fini();
}

TEST(TermScreen, ShowWritesAFrameInOneWriteAndBeepRingsThisTerminal) {
  Pipes pipes;
  TermScreen screen(std::make_unique<FdTermIo>(pipes.input[0], pipes.output[1], 10, 2),
                    ColorMode::kTrueColor);
  ASSERT_FALSE(screen.Init());
  ReadAvailable(pipes.output[0]);
  screen.SetContent(1, 0, U'h', {}, StyleDefault);
  screen.SetContent(2, 0, U'i', {}, StyleDefault);
  screen.Show();
  // The first frame turns line wrapping off, resets the style, goes home and clears before it
  // writes text. The space before "hi" is the blank cell in column 0.
  EXPECT_EQ(ReadAvailable(pipes.output[0]), "\x1b[?7l\x1b[m\x1b[H\x1b[2J hi");
  screen.Show();
  EXPECT_EQ(ReadAvailable(pipes.output[0]), "");
  EXPECT_FALSE(screen.Beep());
  EXPECT_EQ(ReadAvailable(pipes.output[0]), "\a");
  screen.Fini();
}

// A screen that holds no cells of its own: rows of cells go through
// SetContent and GetContent.
class ForwardingScreen final : public Screen {
 public:
  ForwardingScreen(int width, int height) : sim_(width, height) {}
  base::Error Init() override { return sim_.Init(); }
  void Fini() override { sim_.Fini(); }
  std::pair<int, int> Size() const override { return sim_.Size(); }
  std::optional<Event> PollEvent() override { return sim_.PollEvent(); }
  void Clear() override { sim_.Clear(); }
  void Fill(char32_t rune, const Style& style) override { sim_.Fill(rune, style); }
  void SetContent(int x, int y, char32_t main, std::u32string_view comb,
                  const Style& style) override {
    sim_.SetContent(x, y, main, comb, style);
  }
  CellContent GetContent(int x, int y) const override { return sim_.GetContent(x, y); }
  void Show() override { sim_.Show(); }
  void Sync() override { sim_.Sync(); }
  void HideCursor() override {}
  void ShowCursor(int, int) override {}
  base::Error Suspend() override { return {}; }
  base::Error Resume() override { return {}; }
  void EnableMouse() override {}
  void DisableMouse() override {}
  void EnablePaste() override {}
  void DisablePaste() override {}
  base::Error Beep() override { return {}; }

  // Holds the cells behind the overrides above. GetCells and SetCells are left to the base class,
  // whose cell by cell versions are what the copying test wants to reach.
  SimulationScreen sim_;
};

// Rows of cells copied from one screen to another show what the cells
// drawn one by one show: the same frames on a terminal, byte for byte,
// and the same cells on screens that take them one by one.
TEST(TermScreen, CellsCopiedInRowsShowAsTheCellsDrawnOneByOne) {
  const Style blue = StyleDefault.Background(PaletteColor(4));
  auto draw = [&](Screen& screen, char32_t changing) {
    screen.SetContent(0, 0, U'h', {}, blue);
    screen.SetContent(1, 0, changing, {}, blue);
    // A character two columns wide and, below, one with a combining accent: a copied row has to
    // carry both the width and the extra code points.
    screen.SetContent(3, 1, U'中', {}, StyleDefault);
    screen.SetContent(6, 1, U'e', U"\u0301", blue.Bold(true));
    screen.SetContent(9, 2, changing, {}, StyleDefault);
  };
  Pipes direct_pipes, copied_pipes;
  TermScreen direct(
      std::make_unique<FdTermIo>(direct_pipes.input[0], direct_pipes.output[1], 10, 3),
      ColorMode::kTrueColor);
  TermScreen copied(
      std::make_unique<FdTermIo>(copied_pipes.input[0], copied_pipes.output[1], 10, 3),
      ColorMode::kTrueColor);
  ASSERT_FALSE(direct.Init());
  ASSERT_FALSE(copied.Init());
  ReadAvailable(direct_pipes.output[0]);
  ReadAvailable(copied_pipes.output[0]);
  ForwardingScreen source(10, 3);
  ForwardingScreen forwarded(10, 3);
  SimulationScreen sim(10, 3);
  // The first round paints everything, the second changes two cells, and the third draws the same
  // cells again, so full, partial and unchanged frames are all compared.
  for (char32_t changing : {U'i', U'o', U'o'}) {
    SCOPED_TRACE(static_cast<int>(changing));
    draw(direct, changing);
    draw(source, changing);
    for (int y = 0; y < 3; ++y) {
      std::vector<Cell> row(10);
      source.GetCells(0, y, row);  // through GetContent
      copied.SetCells(0, y, row);
      forwarded.SetCells(0, y, row);  // through SetContent
      sim.SetCells(0, y, row);
      std::vector<Cell> back(10);
      copied.GetCells(0, y, back);
      for (int x = 0; x < 10; ++x) EXPECT_TRUE(back[x] == row[x]) << x << "," << y;
    }
    direct.Show();
    copied.Show();
    std::string want = ReadAvailable(direct_pipes.output[0]);
    EXPECT_EQ(ReadAvailable(copied_pipes.output[0]), want);
    // Keeps the comparison from passing on two empty strings. Only the first round surely writes
    // "h" and "i" side by side; later frames need not repeat the "h".
    if (changing == U'i') {
      EXPECT_NE(want.find("hi"), std::string::npos);
    }
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 10; ++x) {
        CellContent a = direct.GetContent(x, y), b = forwarded.GetContent(x, y),
                    c = sim.GetContent(x, y);
        EXPECT_TRUE(a.main == b.main && a.comb == b.comb && a.style == b.style &&
                    a.width == b.width)
            << x << "," << y;
        EXPECT_TRUE(a.main == c.main && a.comb == c.comb && a.style == c.style &&
                    a.width == c.width)
            << x << "," << y;
      }
    }
  }
  direct.Fini();
  copied.Fini();
}

// Both screens that keep cells tell the columns changed since their last
// Show, as runs inside the stretch asked for; rows outside have none.
TEST(Screen, ChangedRunsCountFromTheLastShow) {
  Pipes pipes;
  TermScreen term(std::make_unique<FdTermIo>(pipes.input[0], pipes.output[1], 10, 3),
                  ColorMode::kTrueColor);
  ASSERT_FALSE(term.Init());
  SimulationScreen sim(10, 3);
  ASSERT_FALSE(sim.Init());
  using Runs = std::vector<std::pair<int, int>>;
  for (Screen* screen : std::initializer_list<Screen*>{&term, &sim}) {
    SCOPED_TRACE(screen == &term ? "term" : "sim");
    for (int x = 0; x < 10; ++x) screen->SetContent(x, 1, U'a', {}, StyleDefault);
    screen->Show();
    Runs runs;
    ASSERT_TRUE(screen->ChangedRuns(1, 0, 10, runs));
    EXPECT_EQ(runs, Runs{});
    // Drawn over with the same cells: unchanged; with others: changed.
    for (int x : {2, 3, 7, 9}) screen->SetContent(x, 1, U'b', {}, StyleDefault);
    // Column 5 already holds this cell, so writing it again must not count as a change.
    screen->SetContent(5, 1, U'a', {}, StyleDefault);
    struct Case {
      int x, end;
      Runs want;
    };
    // The changed columns are 2, 3, 7 and 9. The stretch asked for leaves out its end, while a run
    // includes both of its ends: 3 to 8 cuts the run 2-3 down to {3, 3} and keeps {7, 7}. Bounds
    // beyond the row are clipped, so 8 to 40 gives {9, 9}. A stretch without changes still
    // succeeds, with no runs.
    for (const Case& c : std::initializer_list<Case>{{0, 10, {{2, 3}, {7, 7}, {9, 9}}},
                                                     {3, 8, {{3, 3}, {7, 7}}},
                                                     {-4, 3, {{2, 2}}},
                                                     {8, 40, {{9, 9}}},
                                                     {4, 7, {}}}) {
      SCOPED_TRACE(c.x);
      runs.clear();
      ASSERT_TRUE(screen->ChangedRuns(1, c.x, c.end, runs));
      EXPECT_EQ(runs, c.want);
    }
    runs.clear();
    // The screen has rows 0 to 2. A row outside them returns false and adds no runs, unlike an
    // unchanged row, which returns true.
    EXPECT_FALSE(screen->ChangedRuns(3, 0, 10, runs));
    EXPECT_FALSE(screen->ChangedRuns(-1, 0, 10, runs));
    EXPECT_EQ(runs, Runs{});
    screen->Show();
    ASSERT_TRUE(screen->ChangedRuns(1, 0, 10, runs));
    EXPECT_EQ(runs, Runs{});
  }
  term.Fini();
}

TEST(SimulationScreen, InjectedBytesGoThroughTheDecoder) {
  SimulationScreen sim(10, 4);
  ASSERT_FALSE(sim.Init());
  // Nothing follows the last escape, and the second poll must still deliver it as the Esc key.
  sim.InjectBytes("\x1b[<0;3;2M\x1b");
  std::optional<Event> mouse = sim.PollEvent();
  std::optional<Event> escape = sim.PollEvent();
  ASSERT_TRUE(mouse && escape);
  EXPECT_EQ(DescribeEvent(*mouse), "Mouse(2,1,1)");
  EXPECT_EQ(DescribeEvent(*escape), "Key(Esc)");
  sim.SetSize(12, 5);
  EXPECT_EQ(DescribeEvent(*sim.PollEvent()), "Resize(12x5)");
  // Column 11 is the last of 12, and the cell still reports the character's full width of 2.
  sim.SetContent(11, 4, U'\u4e2d', {}, StyleDefault);
  EXPECT_EQ(sim.GetContent(11, 4).width, 2);
  sim.Fini();
  EXPECT_FALSE(sim.PollEvent().has_value());
  EXPECT_FALSE(sim.InjectKey(kKeyRune, U'a'));
}

TEST(SimulationScreen, RefusesEventsPastItsCapacity) {
  SimulationScreen sim(10, 4, 3);
  ASSERT_FALSE(sim.Init());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(sim.InjectKey(kKeyRune, U'a' + i));
  // Three events fill the queue. The fourth is refused and pushes nothing out, so "a" is still
  // first, and polling it makes room for one more.
  EXPECT_FALSE(sim.InjectKey(kKeyRune, U'z'));
  EXPECT_EQ(DescribeEvent(*sim.PollEvent()), "Rune(a)");
  EXPECT_TRUE(sim.InjectKey(kKeyRune, U'y'));
  sim.Fini();
}

TEST(NewEventKey, NormalisesControlLettersBacktabAndControlRunes) {
  struct Case {
    Key key;
    char32_t rune;
    ModMask mods;
    EventKey want;
  };
  // Ctrl with a letter becomes that letter's control key in either case, but Ctrl with a digit
  // stays a rune. Shift is dropped from Tab because Backtab already says it. A bare control rune
  // gains Ctrl when it means a letter, as 3 does for Ctrl-C, but not when the key has a name of
  // its own, as 13 does for Enter.
  for (const Case& c : std::initializer_list<Case>{
           {kKeyRune, U'q', kModCtrl, {.key = 81, .rune = U'q', .mods = kModCtrl}},
           {kKeyRune,
            U'C',
            kModCtrl | kModShift,
            {.key = kKeyCtrlC, .rune = U'C', .mods = kModCtrl | kModShift}},
           {kKeyRune, U'q', kModAlt, {.key = kKeyRune, .rune = U'q', .mods = kModAlt}},
           {kKeyRune, U'1', kModCtrl, {.key = kKeyRune, .rune = U'1', .mods = kModCtrl}},
           {kKeyTab, 0, kModShift, {.key = kKeyBacktab, .rune = 0, .mods = kModNone}},
           {kKeyTab, 0, kModNone, {.key = kKeyTab, .rune = 0, .mods = kModNone}},
           {kKeyRune, 3, kModNone, {.key = kKeyCtrlC, .rune = 3, .mods = kModCtrl}},
           {kKeyRune, 13, kModNone, {.key = kKeyEnter, .rune = 13, .mods = kModNone}},
           {kKeyRune, 0x7F, kModNone, {.key = kKeyBackspace2, .rune = 0x7F, .mods = kModNone}},
           {kKeyLeft, 0, kModCtrl, {.key = kKeyLeft, .rune = 0, .mods = kModCtrl}},
       }) {
    SCOPED_TRACE(DescribeEvent(c.want));
    EXPECT_EQ(NewEventKey(c.key, c.rune, c.mods), c.want);
  }
}

}  // namespace
}  // namespace grille::screen
