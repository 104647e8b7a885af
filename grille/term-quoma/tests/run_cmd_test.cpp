/*
 * Checks the command runner from its small helpers up to whole runs. The first tests call the
 * internal functions for keys, addresses, environment and styles, then drive VtTerm by itself,
 * writing bytes and reading back cells and the cursor. The later tests run real programs: output
 * passes through the pseudo-terminal and the emulator to a screen whose text is awaited, while
 * keys and resizes travel the other way. Such a test first waits for text that proves the program
 * is ready, then acts on it. A run ends either with Wait, which returns the program's own result,
 * or with Stop, which has to return no error.
 */
#include "grille/term-quoma/run_cmd.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/http/client.h"
#include "base/http/websocket.h"
#include "base/signal/signal.h"
#include "base/task/task.h"
#include "grille/term-quoma/run_cmd_internal.h"
#include "grille/term-quoma/screen.h"
#include "grille/term-quoma/tests/pty_screen_text.h"

namespace grille::term_quoma {
namespace {

using namespace std::chrono_literals;
using internal::EncodeKey;

// A letter with Ctrl becomes its low five bits: 'c' is 0x63 and gives 0x03, 'q' is 0x71 and gives
// 0x11, 'A' is 0x41 and gives 0x01. Alt puts an Escape before what the key sends by itself, and a
// key that sends nothing stays silent with Alt too.
TEST(RunCmdKeys, BrowserKeysEncodeAsTerminalInput) {
  struct Case {
    std::string name;
    screen::EventKey key;
    std::string want;
  };
  using screen::kModAlt;
  using screen::kModCtrl;
  using screen::kModShift;
  // Ctrl+Space wants one zero byte, which has to be built with a count, since a literal "\0" would
  // convert to an empty string. 0xD800 is a surrogate and has no UTF-8 form, so nothing is sent
  // for it.
  const std::vector<Case> cases = {
      {"Ctrl+C", screen::NewEventKey(screen::kKeyRune, 'c', kModCtrl), "\x03"},
      {"Ctrl+C as its control key", {.key = screen::kKeyCtrlC, .mods = kModCtrl}, "\x03"},
      {"Ctrl+Q", screen::NewEventKey(screen::kKeyRune, 'q', kModCtrl), "\x11"},
      {"Ctrl+Shift+A", {.key = screen::kKeyRune, .rune = 'A', .mods = kModCtrl}, "\x01"},
      {"Alt+x", {.key = screen::kKeyRune, .rune = 'x', .mods = kModAlt}, "\x1bx"},
      {"Shift+Tab", screen::NewEventKey(screen::kKeyTab, 0, kModShift), "\x1b[Z"},
      {"Backspace", {.key = screen::kKeyBackspace}, "\x7f"},
      {"DEL", {.key = screen::kKeyBackspace2}, "\x7f"},
      {"Tab", {.key = screen::kKeyTab}, "\t"},
      {"Enter", {.key = screen::kKeyEnter}, "\r"},
      {"Escape", {.key = screen::kKeyEscape}, "\x1b"},
      {"Alt+Enter", {.key = screen::kKeyEnter, .mods = kModAlt}, "\x1b\r"},
      {"letter", {.key = screen::kKeyRune, .rune = 'a'}, "a"},
      {"wide rune", {.key = screen::kKeyRune, .rune = U'中'}, "\xe4\xb8\xad"},
      {"invalid rune", {.key = screen::kKeyRune, .rune = 0xD800}, ""},
      {"Ctrl+digit is the digit", {.key = screen::kKeyRune, .rune = '1', .mods = kModCtrl}, "1"},
      {"Ctrl+Space", {.key = screen::kKeyCtrlSpace, .mods = kModCtrl}, std::string(1, '\0')},
      {"Ctrl+]", {.key = screen::kKeyCtrlRightSq, .mods = kModCtrl}, "\x1d"},
      {"Up", {.key = screen::kKeyUp}, "\x1b[A"},
      {"Shift+Up is Up", {.key = screen::kKeyUp, .mods = kModShift}, "\x1b[A"},
      {"Down", {.key = screen::kKeyDown}, "\x1b[B"},
      {"Right", {.key = screen::kKeyRight}, "\x1b[C"},
      {"Left", {.key = screen::kKeyLeft}, "\x1b[D"},
      {"PgUp", {.key = screen::kKeyPgUp}, "\x1b[5~"},
      {"PgDn", {.key = screen::kKeyPgDn}, "\x1b[6~"},
      {"Home", {.key = screen::kKeyHome}, "\x1b[H"},
      {"End", {.key = screen::kKeyEnd}, "\x1b[F"},
      {"Insert", {.key = screen::kKeyInsert}, "\x1b[2~"},
      {"Delete", {.key = screen::kKeyDelete}, "\x1b[3~"},
      {"F1", {.key = screen::KeyF(1)}, "\x1bOP"},
      {"F4", {.key = screen::KeyF(4)}, "\x1bOS"},
      {"F5", {.key = screen::KeyF(5)}, "\x1b[15~"},
      {"F6", {.key = screen::KeyF(6)}, "\x1b[17~"},
      {"F10", {.key = screen::KeyF(10)}, "\x1b[21~"},
      {"F11", {.key = screen::KeyF(11)}, "\x1b[23~"},
      {"F12", {.key = screen::KeyF(12)}, "\x1b[24~"},
      {"Alt+F5", {.key = screen::KeyF(5), .mods = kModAlt}, "\x1b\x1b[15~"},
      {"F13 sends nothing", {.key = screen::KeyF(13)}, ""},
      {"Alt+F13 sends no Escape either", {.key = screen::KeyF(13), .mods = kModAlt}, ""},
      {"Help sends nothing", {.key = screen::kKeyHelp}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeKey(c.key), c.want);
  }
}

// A wildcard or missing host is no address to open in a browser, so it is shown as localhost with
// the port kept. A concrete host stays as given, and text that does not split into host and port
// comes back unchanged.
TEST(RunCmdAddr, AddressLineNamesAReachableHost) {
  struct Case {
    std::string addr;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"0.0.0.0:43117", "localhost:43117"},
           {"[::]:8080", "localhost:8080"},
           {":8080", "localhost:8080"},
           {"[::1]:8080", "[::1]:8080"},
           {"127.0.0.1:9", "127.0.0.1:9"},
           {"example.test:80", "example.test:80"},
           {"no-port", "no-port"},
           {"[::1", "[::1"},
       }) {
    SCOPED_TRACE(c.addr);
    EXPECT_EQ(internal::DisplayAddr(c.addr), c.want);
  }
}

TEST(RunCmdEnv, TermIsAddedToTheGivenOrTheInheritedEnvironment) {
  // An env that is set but empty means an empty environment, which differs from an env left unset:
  // here nothing may be inherited, so TERM ends up as the sole entry.
  Command empty{.argv = {"true"}, .env = std::vector<std::string>{}};
  internal::AddTerm(empty);
  EXPECT_EQ(*empty.env, std::vector<std::string>{"TERM=xterm-256color"});

  Command given{.argv = {"true"}, .env = std::vector<std::string>{"A=1"}};
  internal::AddTerm(given);
  EXPECT_EQ(*given.env, (std::vector<std::string>{"A=1", "TERM=xterm-256color"}));

  // With env unset, AddTerm has to fill it from this process's environment first and then append
  // TERM.
  Command inherited{.argv = {"true"}};
  internal::AddTerm(inherited);
  size_t count = 0;
  for (char** entry = environ; *entry != nullptr; ++entry) ++count;
  // The size has to be count + 1 even where TERM is already inherited: the new entry goes after
  // the old one and does not replace it.
  ASSERT_EQ(inherited.env->size(), count + 1);
  EXPECT_EQ(inherited.env->back(), "TERM=xterm-256color");
  // With an empty environment environ[0] is the terminating null pointer, and building a string
  // from it would be undefined.
  if (count > 0) {
    EXPECT_EQ(inherited.env->front(), std::string(environ[0]));
  }
}

// A cell's colour is either a palette index or a 24-bit value, and the two have to stay apart:
// palette entry 1 must not turn into the RGB value 0x000001. Blink has no counterpart in the
// wanted style, so a blinking cell equals a default one.
TEST(RunCmdStyle, EmulatorCellsBecomeScreenStyles) {
  using Kind = VtColor::Kind;
  struct Case {
    std::string name;
    VtCell cell;
    screen::Style want;
  };
  const std::vector<Case> cases = {
      {"default", {}, screen::StyleDefault},
      {"palette red on blue",
       {.fg = {Kind::kPalette, 1}, .bg = {Kind::kPalette, 4}},
       screen::StyleDefault.Foreground(screen::PaletteColor(1))
           .Background(screen::PaletteColor(4))},
      {"24-bit",
       {.fg = {Kind::kRGB, 0x010203}},
       screen::StyleDefault.Foreground(screen::NewHexColor(0x010203))},
      {"modes",
       {.bold = true, .italic = true, .underline = true, .reverse = true},
       screen::StyleDefault.Bold(true).Italic(true).Underline(true).Reverse(true)},
      {"blink gives nothing", {.blink = true}, screen::StyleDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(internal::VtStyle(c.cell), c.want);
  }
}

TEST(RunCmdVt, EmulatorKeepsCellsCursorAndWideCharacters) {
  // Sizes are given as columns then rows, and cells as x then y, both counted from 0, whereas the
  // positions inside escape sequences are row then column, counted from 1.
  VtTerm term(10, 3);
  // The literal is split before the c because a hex escape takes as many hex digits as follow, so
  // "\xadc" would be read as one escape. The text fills columns 0 and 1 with a and b, 2 and 3 with
  // the wide character and 4 with c, which leaves the cursor at 5.
  term.Write(
      "\x1b[1;31mab\x1b[m\xe4\xb8\xad"
      "c\x1b[?25l");
  EXPECT_EQ(term.Size(), (std::pair{10, 3}));
  VtCell a = term.Cell(0, 0);
  EXPECT_EQ(a.main, U'a');
  EXPECT_TRUE(a.bold);
  EXPECT_EQ(a.fg, (VtColor{VtColor::Kind::kPalette, 1}));
  EXPECT_EQ(term.Cell(2, 0).main, U'中');
  EXPECT_EQ(term.Cell(2, 0).width, 2);
  EXPECT_EQ(term.Cell(3, 0).main, 0);  // the right half
  EXPECT_EQ(term.Cell(4, 0).main, U'c');
  EXPECT_EQ(term.Cell(4, 0).fg, VtColor{});
  VtCursor cursor = term.Cursor();
  EXPECT_EQ(cursor.x, 5);
  EXPECT_FALSE(cursor.visible);
  EXPECT_EQ(term.Cell(99, 0).main, 0);  // outside
  term.Resize(20, 5);
  EXPECT_EQ(term.Size(), (std::pair{20, 5}));
  // Both sides are out of range here: 0 columns are raised to 1, and 100000 rows are cut to
  // kMaxVtSide.
  term.Resize(0, 100000);  // clamped
  EXPECT_EQ(term.Size(), (std::pair{1, kMaxVtSide}));
}

TEST(RunCmdVt, ShrinkingKeepsTheCursorLineAndScrollingRotatesRows) {
  VtTerm term(8, 25);
  std::string text;
  // The line break goes before a number and not after it, so nothing follows "20" and the cursor
  // rests on row 19, the twentieth line.
  for (int i = 1; i <= 20; ++i) text += (i > 1 ? "\r\n" : "") + std::to_string(i);
  term.Write(text);
  ASSERT_EQ(term.Cursor().y, 19);
  // The cursor on row 19 would fall outside ten rows, so the top ten lines go and "11" to "20"
  // move to rows 0 to 9. Cutting from the bottom instead would lose the line being written.
  term.Resize(8, 10);
  EXPECT_EQ(term.Cell(0, 0).main, U'1');  // "11"
  EXPECT_EQ(term.Cell(1, 0).main, U'1');
  EXPECT_EQ(term.Cell(0, 9).main, U'2');  // "20"
  EXPECT_EQ(term.Cell(1, 9).main, U'0');
  EXPECT_EQ(term.Cursor().y, 9);
  // Growing again adds blank rows below and brings no dropped lines back, so "20" and the cursor
  // stay on row 9.
  term.Resize(8, 25);
  EXPECT_EQ(term.Cell(0, 9).main, U'2');
  EXPECT_EQ(term.Cell(0, 10).main, 0);
  EXPECT_EQ(term.Cursor().y, 9);

  // A coloured erase at the bottom scrolls in blank rows of that
  // background; text written before keeps its own colours.
  term.Write("\x1b[25;1H\x1b[44mX\n");
  // X was written on row 24, the last one, so the line feed moved the screen up by one: X is now
  // on row 23 and row 24 is new. Blue is palette entry 4, set by the 44 before the X.
  EXPECT_EQ(term.Cell(0, 23).main, U'X');
  EXPECT_EQ(term.Cell(0, 23).bg, (VtColor{VtColor::Kind::kPalette, 4}));
  EXPECT_EQ(term.Cell(0, 24).main, 0);
  EXPECT_EQ(term.Cell(5, 24).bg, (VtColor{VtColor::Kind::kPalette, 4}));
  EXPECT_EQ(term.Cell(0, 8).main, U'2');  // "20" moved up one row
}

// A resize puts the margins back to the whole screen, as terminals do: a
// program's scroll region below a screen that shrank would otherwise stay
// with its top past the new bottom, and the next scroll or line edit moved
// a negative count of lines.
TEST(RunCmdVt, ResizeResetsTheMarginsAndKeepsTheCursor) {
  // The regions lie wholly below row 3 of the screen as it will be after shrinking. The sequences
  // that follow cover line feeds, inserted and deleted lines, index and reverse index, scrolling
  // up and down, origin mode (?6h), and left and right margins (?69h) with inserted and deleted
  // characters.
  struct Case {
    std::string before;  // on 20x10, before the terminal shrinks to 20x3
    std::string after;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"\x1b[6;9r", "\x1b[6;1H\n\n\n"},
           {"\x1b[6;9r\x1b[7;1H", "\n\n\n"},
           {"\x1b[8;10r\x1b[9;1H", "\x1b[L\x1b[M\x1bM\x1bD\x1b[S\x1b[T"},
           {"\x1b[?6h\x1b[5;8r\x1b[2;1H", "\x1b[2L\x1b[2M\n\n"},
           {"\x1b[?69h\x1b[12;18s\x1b[6;9r\x1b[7;14H", "\x1b[4@\x1b[3P\x1b[L\n\n"},
       }) {
    SCOPED_TRACE(c.before + " | " + c.after);
    VtTerm term(20, 10);
    term.Write(c.before);
    // The shrink has to come between the two writes: the margins are valid when set on ten rows
    // and would reach past the bottom when used on three.
    term.Resize(20, 3);
    term.Write(c.after);
    // Scrolling takes in the whole screen again.
    term.Write("\x1b[?6l\x1b[3;1Hone\r\ntwo\r\nthree");
    // Writing starts on the last of three rows, so the two line feeds scroll twice and the words
    // end on rows 0, 1 and 2. The second letter is checked on row 2 because "two" and "three"
    // share their first.
    EXPECT_EQ(term.Cell(0, 0).main, U'o');
    EXPECT_EQ(term.Cell(0, 1).main, U't');
    EXPECT_EQ(term.Cell(1, 2).main, U'h');
    EXPECT_EQ(term.Cursor().y, 2);
  }
  // The cursor stays where it was, the program's saved one too.
  VtTerm term(20, 10);
  // An octal escape ends after three digits, so "\0337" is Escape followed by 7, which saves the
  // cursor at x 5, y 2. Setting margins sends the cursor home on a terminal, so the live position,
  // x 4 and y 1, is chosen after them and a reset must not disturb it.
  term.Write("\033[3;6H\0337\033[5;8r\033[2;5H");
  term.Resize(30, 8);
  EXPECT_EQ(term.Cursor().x, 4);
  EXPECT_EQ(term.Cursor().y, 1);
  term.Write("\0338");
  EXPECT_EQ(term.Cursor().x, 5);
  EXPECT_EQ(term.Cursor().y, 2);
}

// A resize that comes while the program's output has stopped inside an
// escape sequence or string leaves that sequence whole: the margins are
// reset once it ends, not in its middle, where the rest showed as text.
TEST(RunCmdVt, ResizeInsideASequenceWaitsForItsEnd) {
  // The cuts fall inside a colour sequence, inside a title string that ends with BEL or with
  // Escape and a backslash, and right after a lone Escape. The last case has no open sequence and
  // shows the plain behaviour.
  struct Case {
    std::string before, after;  // around a resize of 20x5 to 30x6
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a\033[3", "1mb"},
           {"a\033]0;tit", "le\007b"},
           {"a\033]0;tit", "le\033\\b"},
           {"a\033", "[31mb"},
           {"a", "\033[31mb"},
       }) {
    SCOPED_TRACE(c.before + " | " + c.after);
    VtTerm term(20, 5);
    // Margins other than the whole screen are set first, so that the resize has something to
    // reset, and the cursor goes home so that a lands in the first cell.
    term.Write("\033[2;4r\033[1;1H");
    term.Write(c.before);
    term.Resize(30, 6);
    term.Write(c.after);
    EXPECT_EQ(term.Cell(0, 0).main, U'a');
    EXPECT_EQ(term.Cell(1, 0).main, U'b');
    // If the sequence had been broken, its remainder would be printed between or after the
    // letters, so b has to sit right beside a with an empty cell behind it.
    EXPECT_EQ(term.Cell(2, 0).main, 0);
    // These are the cases with a red b. In the first one the 31 is split over the two writes, "[3"
    // and "1m", so searching the second write alone would miss it.
    if (c.after.find("31m") != std::string::npos || c.before.ends_with("[3")) {
      EXPECT_EQ(term.Cell(1, 0).fg, (VtColor{VtColor::Kind::kPalette, 1}));
    }
    // The margins were reset: a line feed at the bottom scrolls the whole screen.
    term.Write("\033[6;1Hz\r\n");
    // The z was written on row 5, the bottom of six. With the old margins of rows 2 to 4 still in
    // force, a line feed down there would scroll nothing and z would not have moved up to row 4.
    EXPECT_EQ(term.Cell(0, 4).main, U'z');
  }
}

// A cursor saved (ESC 7) low on a screen that then shrank is restored
// (ESC 8) onto its last row, as xterm clamps it, and what follows is shown
// there; libvterm left it below the screen, where the text went nowhere.
TEST(RunCmdVt, CursorRestoredBelowAShrunkScreenStaysOnIt) {
  struct Case {
    std::string saved_at;  // on 20x10
    int cols, rows;        // then the size
    int x, y;              // where "x" goes after the restore
  };
  // Positions in the sequence count from 1: saving at row 9, column 4 means x 3, y 8, and on three
  // rows y becomes 2 while x is kept. In the second case x 17 becomes 9 on ten columns. The last
  // position still fits and must come back unchanged.
  for (const Case& c : std::initializer_list<Case>{
           {"\033[9;4H", 20, 3, 3, 2},
           {"\033[2;18H", 10, 10, 9, 1},
           {"\033[10;20H", 5, 2, 4, 1},
           {"\033[2;3H", 20, 3, 2, 1},
       }) {
    SCOPED_TRACE(c.saved_at);
    VtTerm term(20, 10);
    // After saving, the live cursor goes home, so it stays inside the smaller screen and just the
    // saved position can be out of range.
    term.Write(c.saved_at + "\0337\033[H");
    term.Resize(c.cols, c.rows);
    term.Write("\0338x");
    EXPECT_EQ(term.Cell(c.x, c.y).main, U'x');
    // More text after the restored position may wrap or scroll, most of all from the last column,
    // and the cursor still has to end inside the screen.
    term.Write("yz");
    VtCursor cursor = term.Cursor();
    EXPECT_TRUE(cursor.x < c.cols && cursor.y < c.rows) << cursor.x << "," << cursor.y;
  }
}

// REP (CSI Pn b) repeats the glyph before it. With nothing before it, or a
// glyph of no width, libvterm stepped by 0 for ever: the emulator, and the
// pseudo-terminal's reader holding it, hung on three bytes of output.
TEST(RunCmdVt, RepeatWithNothingToRepeatIsDropped) {
  // Several writes in one case split the sequence between its bracket and its number, so the
  // emulator has to remember the glyph and the unfinished sequence from one Write to the next.
  struct Case {
    std::vector<std::string> writes;  // 20x5, in this order
    std::u32string row;               // the first row's characters from the left
    int x, y;                         // the cursor afterwards
  };
  for (const Case& c : std::initializer_list<Case>{
           {{"\x1b[b", "xy"}, U"xy", 2, 0},
           {{"\x1b[5b"}, U"", 0, 0},
           {{"\xcc\x81\x1b[", "3b", "z"}, U"z", 1, 0},
           {{"\xe2\x80\x8b\x1b[2b"}, U"\u200b", 0, 0},
           {{"a\r\n\xcc\x81\x1b[b"}, U"a", 0, 1},
           // A glyph to repeat is repeated.
           {{"a\x1b[3b"}, U"aaaa", 4, 0},
           {{"a\x1b[", "2b"}, U"aaa", 3, 0},
           {{"e\xcc\x81\x1b[2b"}, U"eee", 3, 0},
           {{"\xe4\xb8\xad\x1b[1b"}, U"\u4e2d\0\u4e2d", 4, 0},
       }) {
    SCOPED_TRACE(c.writes.front());
    // On a thread of its own, so that a write that never ends fails the test
    // instead of holding it; the emulator is then left to that thread.
    auto* term = new VtTerm(20, 5);
    base::Signal done;
    // The lambda takes copies of the pointer, the byte strings and the signal, because the thread
    // may outlive this loop turn. Closing its copy of the signal wakes the wait below.
    std::thread([term, writes = c.writes, done] {
      for (const std::string& bytes : writes) term->Write(bytes);
      done.Close();
    }).detach();
    // On a timeout the loop goes on without deleting the emulator, since the detached thread is
    // still inside Write and would be using freed memory.
    if (!done.WaitFor(std::chrono::seconds(10))) {
      ADD_FAILURE() << "the emulator did not take the output";
      continue;
    }
    std::u32string row;
    for (int x = 0; x < static_cast<int>(c.row.size()); ++x) row.push_back(term->Cell(x, 0).main);
    EXPECT_EQ(row, c.row);
    EXPECT_EQ(term->Cell(static_cast<int>(c.row.size()), 0).main, 0);
    EXPECT_EQ(term->Cursor().x, c.x);
    EXPECT_EQ(term->Cursor().y, c.y);
    // The thread closes the signal after its last use of the emulator, so once the wait has
    // succeeded it can be read and deleted here.
    delete term;
  }
}

// Programs' output in random pieces of escape sequences and text, with
// resizes (a browser's) between them: every piece is taken without the
// emulator reaching past its cells, and a resize leaves the cursor inside.
TEST(RunCmdVt, RandomOutputAndResizesStayInsideTheScreen) {
  // Pieces between the bars.
  constexpr std::string_view kPieceList =
      "\x1b[|\x1b]|\x1b|\x07|;|?|1049h|1049l|6h|6l|69h|r|s|H|J|K|L|M|P|@|X|S|T|m|A|B|C|D|G|d|E|"
      "\n|\r|\t|\b|\xe4\xb8\xad|e\xcc\x81|0|1|2|3|5|9|12|999|65535|4294967296|b|\xf0\x9f\x98\x80|"
      "\xff|ab";
  std::vector<std::string_view> pieces;
  // The bound includes the size itself and min turns a missing bar into the end of the list, so
  // the last piece, "ab", is taken as well. After it at is one past the size and the loop ends.
  for (size_t at = 0; at <= kPieceList.size();) {
    size_t bar = std::min(kPieceList.find('|', at), kPieceList.size());
    pieces.push_back(kPieceList.substr(at, bar - at));
    at = bar + 1;
  }
  // The trace names the seed, so a failing sequence can be run again alone. The screens start at 1
  // to 30 columns and 1 to 12 rows, which includes the one-cell screen.
  for (unsigned seed = 1; seed <= 100; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    VtTerm term(1 + static_cast<int>(rng() % 30), 1 + static_cast<int>(rng() % 12));
    for (int step = 0; step < 1500; ++step) {
      // About one step in a hundred is a resize, to at most 40 by 15, so on average a hundred
      // writes build up margins, modes and saved cursors before the size changes under them.
      if (rng() % 100 == 0) {
        term.Resize(1 + static_cast<int>(rng() % 40), 1 + static_cast<int>(rng() % 15));
        auto [cols, rows] = term.Size();
        VtCursor cursor = term.Cursor();
        ASSERT_TRUE(cursor.x >= 0 && cursor.x < cols && cursor.y >= 0 && cursor.y < rows)
            << "step " << step << ": " << cursor.x << "," << cursor.y << " in " << cols << "x"
            << rows;
        continue;
      }
      std::string bytes;
      // One to six pieces are joined without regard to meaning, so a write can end in the middle
      // of a sequence that the next write or a resize then meets.
      for (unsigned i = 0, n = 1 + rng() % 6; i < n; ++i) bytes += pieces[rng() % pieces.size()];
      term.Write(bytes);
    }
  }
}

// ---- whole runs ----

TEST(RunCmd, ProgramThatAsksForTheCursorGetsItsPosition) {
  // The answer comes back as input; the program prints it in hex.
  ptytest::PtyRun run(
      {"sh", "-c",
       "stty raw -echo; printf '\\033[6n'; dd bs=6 count=1 2>/dev/null | od -An -tx1;"
       " exec sleep 600"});
  // The program waits for six bytes, and the cursor is at the top left, so the reply is Escape,
  // "[1;1R": 1b 5b 31 3b 31 52. Raw mode matters, as otherwise the terminal would hold the reply
  // back until a line end that never comes.
  ASSERT_TRUE(run.WaitText([](const std::string& text) {
    return text.find("1b 5b 31 3b 31 52") != std::string::npos;
  })) << run.Text();
  EXPECT_FALSE(run.Stop());
}

TEST(RunCmd, KeysFromTheBrowserReachTheProgramAsBytes) {
  ptytest::PtyRun run(
      {"sh", "-c",
       "stty raw -echo; echo ready; dd bs=1 count=16 2>/dev/null | od -An -tx1; exec sleep 600"});
  // Keys must wait for "ready", which is printed after stty has set raw mode. Sent earlier, Ctrl+C
  // would interrupt the shell instead of arriving as byte 03.
  ASSERT_TRUE(run.WaitText(
      [](const std::string& text) { return text.find("ready") != std::string::npos; }));
  for (std::string key :
       {R"({"key":"c","ctrl":true})", R"({"key":"x","alt":true})", R"({"key":"Tab","shift":true})",
        R"({"key":"F5"})", R"({"key":"Backspace"})", R"({"key":"F13"})", R"({"key":"ArrowUp"})",
        R"({"key":"q"})", R"({"key":"q"})"}) {
    run.Key(key);
  }
  // The keys make 1 + 2 + 3 + 5 + 1 + 0 + 3 + 1 = 16 bytes up to the first q, which is what dd
  // reads and what od prints on one line. F13 adds nothing, and the second q is left unread.
  ASSERT_TRUE(run.WaitText([](const std::string& text) {
    return text.find("03 1b 78 1b 5b 5a 1b 5b 31 35 7e 7f 1b 5b 41 71") != std::string::npos;
  })) << run.Text();
  EXPECT_FALSE(run.Stop());
}

TEST(RunCmd, BrowserResizeResizesThePseudoTerminal) {
  ptytest::PtyRun run(
      {"sh", "-c", "stty size; trap 'stty size' WINCH; while :; do sleep 0.05; done"});
  ASSERT_TRUE(run.WaitText([](const std::string& text) {
    return text.find("25 80") != std::string::npos;
  })) << run.Text();
  // The grid takes columns first while stty prints rows first, so 100 by 30 shows up as "30 100".
  // The shell runs its trap between two commands, which the short sleeps keep close together.
  ASSERT_TRUE(run.GetScreen()->ResizeGrid(100, 30));
  ASSERT_TRUE(run.WaitText([](const std::string& text) {
    return text.find("30 100") != std::string::npos;
  })) << run.Text();
  EXPECT_EQ(run.GetScreen()->Size(), (std::pair{100, 30}));
  EXPECT_FALSE(run.Stop());
}

TEST(RunCmd, ProgramGetsTermAndOnlyItsGivenEnvironment) {
  // The programs are named by full path because the given environment has no PATH to find them
  // with.
  ptytest::PtyRun run({"/bin/sh", "-c", "/usr/bin/env; echo done; exec /bin/sleep 600"},
                      std::vector<std::string>{"ONLY=1"});
  ASSERT_TRUE(run.WaitText([](const std::string& text) {
    return text.find("done") != std::string::npos;
  })) << run.Text();
  // "done" is printed after env has finished, so the listing is complete and a missing PATH=
  // really means that it was not passed on.
  std::string text = run.Text();
  EXPECT_NE(text.find("ONLY=1"), std::string::npos) << text;
  EXPECT_NE(text.find("TERM=xterm-256color"), std::string::npos) << text;
  EXPECT_EQ(text.find("PATH="), std::string::npos) << text;
  EXPECT_FALSE(run.Stop());
}

TEST(RunCmd, FailingProgramReturnsItsStatusCommandLineAndOutputTail) {
  // The 300 lines come to more than 12,000 bytes, enough to push the first ones out of the kept
  // tail.
  std::string script =
      "i=0; while [ $i -lt 300 ]; do echo line$i of the output that is long enough; i=$((i+1)); "
      "done; exit 3";
  ptytest::PtyRun run({"sh", "-c", script});
  base::Error err = run.Wait();
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::Is(err, ErrQuomaCmdExited));
  EXPECT_TRUE(base::Is(err, ErrExit));
  std::string message = err.Message();
  EXPECT_NE(
      message.find("quoma cmd exited: exit status 3\n\ncmd: sh -c " + script + "\n\noutput:\n"),
      std::string::npos)
      << message;
  // The terminal turns a program's line feed into a carriage return and line feed, so the tail has
  // \r\n where the script printed \n.
  EXPECT_NE(message.find("line299 of the output that is long enough\r\n"), std::string::npos);
  EXPECT_EQ(message.find("line0 "), std::string::npos);  // beyond the tail
  // The 8 is the length of "output:\n". The script quoted earlier in the message has the word
  // output but no colon after it, so the first match is the label, and what follows it has to be
  // exactly the tail.
  size_t output = message.find("output:\n") + 8;
  EXPECT_EQ(message.size() - output, internal::kOutputTail);
}

// A parent that ignores SIGCHLD hands that on through exec, and then the
// kernel reaps children as they end: the program's status would be lost
// and read as a clean exit.
TEST(RunCmd, ProgramStatusSurvivesAnIgnoredChildSignal) {
  // Ignores SIGCHLD for as long as the object lives and then puts the earlier action back, so that
  // later tests do not inherit the setting even when an assertion leaves this one early.
  struct IgnoredChildSignal {
    struct sigaction before {};
    IgnoredChildSignal() {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigaction(SIGCHLD, &ignore, &before);
    }
    ~IgnoredChildSignal() { sigaction(SIGCHLD, &before, nullptr); }
  };
  auto ignored = std::make_optional<IgnoredChildSignal>();
  struct Case {
    std::string script;
    std::string want;  // in the error's text; empty: no error
  };
  // In the shell $$ is its own process number, so the second script ends itself by signal and its
  // status has to be told apart from an exit code.
  for (const Case& c : std::initializer_list<Case>{
           {"exit 3", "quoma cmd exited: exit status 3"},
           {"kill -KILL $$", "quoma cmd exited: exit status: signal: Killed"},
           {"exit 0", ""}}) {
    SCOPED_TRACE(c.script);
    ptytest::PtyRun run({"sh", "-c", c.script});
    base::Error err = run.Wait();
    if (c.want.empty()) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      ASSERT_TRUE(err);
      EXPECT_TRUE(base::Is(err, ErrQuomaCmdExited));
      EXPECT_TRUE(err.Message().starts_with(c.want)) << err.Message();
    }
  }
  // The earlier action has to be back before looking for zombies: while SIGCHLD is ignored the
  // kernel reaps children itself, and a child the run forgot would not show.
  ignored.reset();
  EXPECT_TRUE(ptytest::NoZombieChildren());
}

TEST(RunCmd, CancelEndsTheProgramWithoutError) {
  ptytest::PtyRun run({"sleep", "600"});
  EXPECT_FALSE(run.Stop());
  EXPECT_TRUE(ptytest::NoZombieChildren());
}

TEST(RunCmd, ProgramIgnoringTerminateIsKilled) {
  ptytest::PtyRun run({"sh", "-c", "trap '' TERM HUP; echo armed; while :; do sleep 0.05; done"});
  // Stop must come after "armed", or the signals could arrive before the trap is set and end the
  // shell in the ordinary way.
  ASSERT_TRUE(run.WaitText(
      [](const std::string& text) { return text.find("armed") != std::string::npos; }));
  EXPECT_FALSE(run.Stop());
  EXPECT_TRUE(ptytest::NoZombieChildren());
}

TEST(RunCmd, ChildThatKeepsWritingDoesNotHoldTheRun) {
  // The program ends while a child of it, deaf to the hangup, keeps writing.
  ptytest::PtyRun run({"sh", "-c", "(trap '' HUP; exec yes) & sleep 0.2; exit 3"});
  // The background yes keeps the terminal open, so a run that read until the end of the output
  // would not return. Wait has to go by the shell's own exit, and the message still carries the
  // output read so far.
  base::Error err = run.Wait();
  EXPECT_TRUE(base::Is(err, ErrQuomaCmdExited)) << err.Message();
  EXPECT_NE(err.Message().find("y\r\ny\r\n"), std::string::npos);
  EXPECT_TRUE(ptytest::NoZombieChildren());
}

TEST(RunCmd, StartFailuresNameTheirStep) {
  struct Case {
    std::string name;
    Command cmd;
    std::string addr;
    const base::Error* want;
  };
  // The first two cases have a usable address and the last two a usable program, so just one step
  // can fail in each and the error has to name it. Port 0 lets the system choose a free port.
  const std::vector<Case> cases = {
      {"missing program", {.argv = {"/nonexistent/program"}}, "127.0.0.1:0", &ErrQuomaPty},
      {"no program", {}, "127.0.0.1:0", &ErrQuomaPty},
      {"bad port", {.argv = {"true"}}, "127.0.0.1:http", &ErrQuomaListen},
      {"no port", {.argv = {"true"}}, "127.0.0.1", &ErrQuomaListen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Error err = RunCmd(base::Background(), c.cmd, {.Addr = c.addr});
    ASSERT_TRUE(err);
    EXPECT_TRUE(base::Is(err, *c.want)) << err.Message();
  }
  EXPECT_TRUE(ptytest::NoZombieChildren());
}

TEST(RunCmd, AddressLineIsPrinted) {
  struct Case {
    std::string addr;
    std::string prefix;
  };
  for (const Case& c : std::vector<Case>{{"127.0.0.1:0", "Quoma: http://127.0.0.1:"},
                                         {"localhost:0", "Quoma: http://127.0.0.1:"},
                                         {"[::1]:0", "Quoma: http://[::1]:"}}) {
    SCOPED_TRACE(c.addr);
    // The callbacks write to these vectors by reference. RunCmd returns once the short-lived
    // program is over, so they are read after the run.
    std::vector<std::string> lines;
    std::vector<std::string> urls;
    base::Error err = RunCmd(base::Background(), {.argv = {"true"}},
                             {.Addr = c.addr,
                              .Printf = [&](std::string_view line) { lines.emplace_back(line); },
                              .Serving = [&](std::string_view url) { urls.emplace_back(url); }});
    // A machine without IPv6 fails to listen on the bracketed address, and that one case is passed
    // over. A listen failure on the other addresses still fails the test.
    if (c.addr.starts_with("[") && base::Is(err, ErrQuomaListen)) continue;  // no IPv6 here
    EXPECT_FALSE(err) << err.Message();
    ASSERT_EQ(lines.size(), 1u);
    // The same address, without the line's label.
    EXPECT_EQ(urls, std::vector<std::string>{lines[0].substr(std::string("Quoma: ").size())});
    EXPECT_TRUE(lines[0].starts_with(c.prefix)) << lines[0];
    // The port, then the page's secret path: 64 hex digits.
    std::string rest = lines[0].substr(c.prefix.size());
    size_t slash = rest.find('/');
    ASSERT_NE(slash, std::string::npos) << lines[0];
    // The port asked for was 0, so a positive number shows that the line has the port really bound
    // and not the one requested.
    EXPECT_GT(std::stoi(rest.substr(0, slash)), 0);
    std::string token = rest.substr(slash + 1);
    ASSERT_TRUE(token.ends_with("/")) << lines[0];
    token.pop_back();
    EXPECT_EQ(token.size(), 64u) << lines[0];
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << lines[0];
  }
}

TEST(RunCmd, PageItsFilesAndItsWebSocketAnswerOnlyUnderTheSecretPath) {
  // The list and its lock are shared with the callback, which the run may hold on to and call from
  // another thread.
  auto lines = std::make_shared<std::vector<std::string>>();
  auto mu = std::make_shared<std::mutex>();
  ptytest::PtyRun run({"sleep", "600"}, std::nullopt,
                      {.Printf = [lines, mu](std::string_view line) {
                        std::lock_guard lock(*mu);
                        lines->emplace_back(line);
                      }});
  std::string url;
  {
    std::lock_guard lock(*mu);
    ASSERT_EQ(lines->size(), 1u);
    url = lines->front().substr(std::string("Quoma: ").size());
  }
  // "http://host:port/<token>/"
  size_t path = url.find('/', std::string("http://").size());
  std::string origin = url.substr(0, path);
  std::string token = url.substr(path + 1, 64);
  std::string wrong = token;
  // Changes one digit to a value sure to differ and keeps the length, so the path can be refused
  // for its content alone.
  wrong[10] = wrong[10] == 'a' ? 'b' : 'a';
  base::http::Client client;
  struct Case {
    std::string path;
    int want;
  };
  // The same page and script are asked for with the right token, without one, with one digit wrong
  // and with the first half of it, so a comparison that stops at a matching prefix would show up
  // here.
  for (const Case& c : std::vector<Case>{
           {"/" + token + "/", 200},
           {"/" + token + "/assets/quoma.js", 200},
           {"/", 403},
           {"/assets/quoma.js", 403},
           {"/ws", 403},
           {"/" + wrong + "/", 403},
           {"/" + wrong + "/assets/quoma.js", 403},
           {"/" + token.substr(0, 32) + "/", 403},
       }) {
    SCOPED_TRACE(c.path);
    base::Result<base::http::Response> got = client.Get(base::Background(), origin + c.path);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->status, c.want);
  }
  std::string ws = "ws://" + origin.substr(std::string("http://").size());
  for (const std::string& refused : std::vector<std::string>{"/ws", "/" + wrong + "/ws"}) {
    base::Result<base::http::WebSocket> socket =
        base::http::DialWebSocket(base::Background(), ws + refused);
    ASSERT_FALSE(socket.ok());
    // A refused upgrade is answered with an ordinary HTTP status, which the client puts in its
    // error text.
    EXPECT_NE(socket.error().Message().find("403"), std::string::npos) << socket.error().Message();
  }
  // The right path has to open a socket, which shows that the refusals above come from the path
  // and not from an endpoint that never answers.
  base::Result<base::http::WebSocket> socket =
      base::http::DialWebSocket(base::Background(), ws + "/" + token + "/ws");
  EXPECT_TRUE(socket.ok()) << socket.error().Message();
  EXPECT_FALSE(run.Stop());
}

}  // namespace
}  // namespace grille::term_quoma
