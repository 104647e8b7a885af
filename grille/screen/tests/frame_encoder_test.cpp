#include "grille/screen/frame_encoder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/run_program.h"
#include "base/text/utf8.h"
#include "grille/screen/sim_screen.h"
#include "grille/screen/term_screen.h"

namespace grille::screen {
namespace {

// This test folder: under LARIMO_SOURCE_DIR when set, else found from this
// file's path as the build wrote it (relative to the build directory).
std::string TestDir() {
  std::string file = __FILE__;
  if (const char* source = std::getenv("LARIMO_SOURCE_DIR")) {
    file = std::string(source) + file.substr(file.find("/grille/"));
  } else if (!file.empty() && file[0] != '/') {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string dir = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string(".");
    file = dir.substr(0, dir.rfind('/')) + "/" + file;
  }
  return file.substr(0, file.rfind('/'));
}

enum class Emulator { kPyte, kXterm };

// The xterm.js peer needs its npm package (scripts/deps installs it).
bool XtermAvailable() {
  return access((TestDir() + "/js/node_modules/@xterm/headless/package.json").c_str(), R_OK) == 0;
}

// A terminal emulator run as a child process (Debian's pyte, or xterm.js
// headless under node), fed frames through a pipe.
class Peer {
 public:
  Peer(Emulator emulator, int width, int height) : width_(width), height_(height) {
    std::vector<std::string> argv =
        emulator == Emulator::kPyte
            ? std::vector<std::string>{"/usr/bin/python3", TestDir() + "/peers/pyte_peer.py"}
            : std::vector<std::string>{"/usr/bin/node", TestDir() + "/js/xterm_peer.mjs"};
    child_ = base::ChildProgram::Start(argv, {.pipe_input = true, .pipe_output = true});
    if (!child_.ok()) return;
    in_ = child_.in();
    out_ = child_.out();
    std::fprintf(in_, "%d %d\n", width, height);
  }
  // The peer ends when its input does.
  ~Peer() { child_.Wait(); }
  bool ok() const { return in_ && out_; }

  // The cells after feeding `bytes`, row by row.
  std::vector<std::string> Feed(const std::string& bytes) {
    std::fprintf(in_, "%zu\n", bytes.size());
    std::fwrite(bytes.data(), 1, bytes.size(), in_);
    std::fflush(in_);
    std::string line;
    int c;
    while ((c = std::fgetc(out_)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    std::vector<std::string> cells;
    size_t start = 0;
    while (true) {
      size_t end = line.find('\x1e', start);
      cells.push_back(line.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return cells;
  }

 private:
  int width_, height_;
  base::ChildProgram child_;
  FILE* in_ = nullptr;   // owned by child_
  FILE* out_ = nullptr;  // owned by child_
};

std::string PyteColor(Color color, ColorMode mode) {
  if (!color.Valid()) return "default";
  uint32_t hex = color.Hex();
  if (color.IsRGB() && mode == ColorMode::k256) hex = PaletteHex(NearestPaletteIndex(hex));
  char text[8];
  std::snprintf(text, sizeof text, "%06x", hex);
  return text;
}

// A cell as the peers print it. pyte knows neither underline styles nor
// underline colours nor links (it is fed frames without the first two);
// xterm.js prints all three. It keeps an underline colour only on cells
// that are underlined or linked, and for a cell that is neither it answers
// the foreground colour.
std::string PeerCell(std::string data, const Style& style, ColorMode mode, Emulator emulator) {
  std::string flags;
  for (AttrMask flag : {kAttrBold, kAttrItalic, kAttrUnderline, kAttrStrikeThrough, kAttrReverse}) {
    flags += (style.attrs & flag) ? '1' : '0';
  }
  std::string cell = data + "\x1f" + PyteColor(style.fg, mode) + "\x1f" +
                     PyteColor(style.bg, mode) + "\x1f" + flags;
  if (emulator == Emulator::kPyte) return cell;
  UnderlineStyle drawn = style.DrawnUnderline();
  Color underline_color =
      drawn == UnderlineStyle::kNone && style.link == nullptr ? style.fg : style.underline_color;
  return cell + "\x1f" + std::to_string(static_cast<int>(drawn)) + "\x1f" +
         PyteColor(underline_color, mode) + "\x1f" + std::string(style.LinkTarget());
}

// What an emulator shows for the simulation screen's cells.
std::vector<std::string> Expected(const SimulationScreen& sim, ColorMode mode, Emulator emulator) {
  const bool composed_form = emulator == Emulator::kPyte;
  auto [width, height] = sim.Size();
  std::vector<std::string> cells;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      CellContent cell = sim.GetContent(x, y);
      if (cell.width == 2 && x == width - 1) {
        cells.push_back(PeerCell(" ", cell.style, mode, emulator));
        continue;
      }
      std::string data;
      base::AppendRune(data, cell.main);
      for (char32_t rune : cell.comb) base::AppendRune(data, rune);
      // pyte keeps a cell's text in composed form.
      if (utf8proc_uint8_t* composed =
              !composed_form
                  ? nullptr
                  : utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(data.c_str()))) {
        data = reinterpret_cast<char*>(composed);
        std::free(composed);
      }
      cells.push_back(PeerCell(data, cell.style, mode, emulator));
      if (cell.width == 2) {
        cells.push_back(PeerCell("", cell.style, mode, emulator));
        ++x;
      }
    }
  }
  return cells;
}

Style RandomStyle(std::mt19937& random) {
  static const Color kColors[] = {ColorDefault,
                                  NewRGBColor(255, 0, 0),
                                  NewRGBColor(1, 2, 3),
                                  NewRGBColor(0x32, 0xcd, 0x32),
                                  PaletteColor(200),
                                  PaletteColor(17),
                                  NewRGBColor(250, 250, 250)};
  static const char* const kLinks[] = {"", "", "https://a.example/", "http://b.example/x?y=1&z"};
  Style style;
  style.fg = kColors[random() % std::size(kColors)];
  style.bg = kColors[random() % std::size(kColors)];
  style.attrs = static_cast<AttrMask>(random() % 4 == 0 ? random() % 128 : 0);
  if (random() % 3 == 0) style = style.Underline(static_cast<UnderlineStyle>(random() % 6));
  if (random() % 3 == 0) style.underline_color = kColors[random() % std::size(kColors)];
  return style.Link(kLinks[random() % std::size(kLinks)]);
}

void DrawRandom(std::mt19937& random, std::vector<Screen*> screens, int changes) {
  Screen* sim = screens[0];
  static const char32_t kRunes[] = {U'a',      U'b',      U'Z',      U' ',      U'#',     U'\u00e9',
                                    U'\u2500', U'\u2502', U'\u4e2d', U'\u6587', U'\u5b57'};
  auto [width, height] = sim->Size();
  Style style = RandomStyle(random);
  for (int i = 0; i < changes; ++i) {
    if (random() % 8 == 0) style = RandomStyle(random);
    int x = static_cast<int>(random() % width);
    int y = static_cast<int>(random() % height);
    char32_t rune = kRunes[random() % std::size(kRunes)];
    std::u32string comb;
    if (rune < 0x80 && random() % 6 == 0) comb = U"\u0301";
    for (Screen* s : screens) s->SetContent(x, y, rune, comb, style);
  }
}

// Frames go through a TermScreen (which compares only changed columns)
// or straight through an encoder that compares every cell.
class FrameEncoderPeer : public testing::TestWithParam<std::tuple<Emulator, ColorMode, bool>> {};

TEST_P(FrameEncoderPeer, EmulatorShowsTheSimulationCellsAfterEveryFrame) {
  auto [emulator, mode, through_screen] = GetParam();
  if (emulator == Emulator::kXterm && !XtermAvailable()) GTEST_SKIP() << "npm ci in tests/js first";
  constexpr int kWidth = 23, kHeight = 7;
  Peer peer(emulator, kWidth, kHeight);
  ASSERT_TRUE(peer.ok());
  SimulationScreen sim(kWidth, kHeight);
  CellBuffer front;
  FrameEncoder encoder(mode);
  std::mt19937 random(mode == ColorMode::kTrueColor ? 5 : 6);
  int out[2];
  ASSERT_EQ(pipe2(out, O_NONBLOCK), 0);
  TermScreen term(std::make_unique<FdTermIo>(-1, out[1], kWidth, kHeight), mode);
  // pyte parses no colon forms of SGR: it gets plain underlines only.
  bool styled = emulator == Emulator::kXterm;
  encoder.SetStyledUnderlines(styled);
  term.SetStyledUnderlines(styled);
  ASSERT_FALSE(term.Init());
  for (int frame = 0; frame < 300; ++frame) {
    std::vector<Screen*> screens{&sim};
    if (through_screen) screens.push_back(&term);
    DrawRandom(random, screens, frame % 10 == 0 ? 200 : 1 + static_cast<int>(random() % 20));
    std::string bytes;
    if (through_screen) {
      term.Show();
      char buffer[65536];
      ssize_t n;
      while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<size_t>(n));
    }
    CellBuffer back = [&] {
      CellBuffer cells(kWidth, kHeight);
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          CellContent c = sim.GetContent(x, y);
          cells.Set(x, y, c.main, c.comb, c.style);
        }
      }
      return cells;
    }();
    if (!through_screen) encoder.Encode(back, &front, &bytes);
    std::vector<std::string> got = peer.Feed(bytes);
    std::vector<std::string> want = Expected(sim, mode, emulator);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(got[i], want[i]) << "frame " << frame << " cell " << i % kWidth << ","
                                 << i / kWidth;
    }
  }
  term.Fini();
  close(out[0]);
  close(out[1]);
}

INSTANTIATE_TEST_SUITE_P(Modes, FrameEncoderPeer,
                         testing::Combine(testing::Values(Emulator::kPyte, Emulator::kXterm),
                                          testing::Values(ColorMode::kTrueColor, ColorMode::k256),
                                          testing::Bool()));

TEST(FrameEncoder, ComparingOnlySetCellsWritesTheSameBytesAsComparingAll) {
  constexpr int kWidth = 41, kHeight = 9;
  SimulationScreen sim(kWidth, kHeight);
  CellBuffer tracked_back(kWidth, kHeight), tracked_front, full_back(kWidth, kHeight), full_front;
  FrameEncoder tracked(ColorMode::kTrueColor), full(ColorMode::kTrueColor);
  tracked.SetDirtyTracking(true);
  std::mt19937 random(11);
  int skipped = 0;
  for (int frame = 0; frame < 2000; ++frame) {
    // Few changes, so that set cells lie apart with unset ones between.
    DrawRandom(random, {&sim}, frame % 50 == 0 ? 300 : 1 + static_cast<int>(random() % 12));
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        CellContent c = sim.GetContent(x, y);
        if (tracked_back.At(x, y) == Cell{c.main, static_cast<uint8_t>(c.width), c.style, c.comb}) {
          continue;  // only what was drawn over is set, as on a screen
        }
        tracked_back.Set(x, y, c.main, c.comb, c.style);
        full_back.Set(x, y, c.main, c.comb, c.style);
      }
    }
    for (int y = 0; y < kHeight; ++y) {
      auto [first, last] = tracked_back.DirtySpan(y);
      for (int x = first; x <= last; ++x) skipped += tracked_back.IsDirty(x, y) ? 0 : 1;
    }
    std::string tracked_bytes, full_bytes;
    tracked.Encode(tracked_back, &tracked_front, &tracked_bytes);
    tracked_back.ClearDirty();
    full.Encode(full_back, &full_front, &full_bytes);
    ASSERT_EQ(tracked_bytes, full_bytes) << "frame " << frame;
  }
  EXPECT_GT(skipped, 1000);  // unset cells between set ones were passed over
}

// A redraw that repaints a cell with what it holds leaves the cell clean,
// so the encoder compares only what changed; anything else is set.
TEST(CellBuffer, SettingACellToWhatItHoldsLeavesItClean) {
  const Style red = StyleDefault.Foreground(PaletteColor(1));
  struct Case {
    const char* name;
    char32_t main;
    std::u32string comb;
    Style style;
    bool dirty;
  };
  const std::vector<Case> cases = {
      {"the same plain cell", U'a', U"", red, false},
      {"another rune", U'b', U"", red, true},
      {"another style", U'a', U"", StyleDefault, true},
      {"a combining rune added", U'a', U"\u0301", red, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CellBuffer cells(4, 2);
    cells.Set(1, 1, U'a', {}, red);
    cells.ClearDirty();
    cells.Set(1, 1, c.main, c.comb, c.style);
    EXPECT_EQ(cells.IsDirty(1, 1), c.dirty);
    auto [first, last] = cells.DirtySpan(1);
    EXPECT_EQ(first <= last, c.dirty);
    EXPECT_EQ(cells.At(1, 1).main, c.main);
    EXPECT_EQ(cells.At(1, 1).style, c.style);
  }
  // A wide character repainted stays clean too; a combining one is set
  // again whatever it holds (the rare case is not compared).
  CellBuffer cells(4, 1);
  cells.Set(0, 0, U'中', {}, red);
  cells.Set(2, 0, U'e', U"\u0301", red);
  cells.ClearDirty();
  cells.Set(0, 0, U'中', {}, red);
  EXPECT_FALSE(cells.IsDirty(0, 0));
  cells.Set(2, 0, U'e', U"\u0301", red);
  EXPECT_TRUE(cells.IsDirty(2, 0));
  EXPECT_EQ(cells.At(2, 0).comb, U"\u0301");
}

// The runs of set columns of a stretch of a row are those IsDirty tells,
// whole, in order and clipped to the stretch and the buffer, after what
// the list held.
TEST(CellBuffer, DirtyRunsAreTheSetColumnsOfAStretchInOrder) {
  constexpr int kWidth = 150, kHeight = 3;  // rows of three bit words
  std::mt19937 random(23);
  for (int round = 0; round < 300; ++round) {
    CellBuffer cells(kWidth, kHeight);
    cells.ClearDirty();
    const int sets = static_cast<int>(random() % 40);
    for (int i = 0; i < sets; ++i) {
      cells.Set(static_cast<int>(random() % kWidth), static_cast<int>(random() % kHeight), U'x', {},
                StyleDefault);
    }
    const int y = static_cast<int>(random() % (kHeight + 2)) - 1;  // rows outside too
    const int x = static_cast<int>(random() % (kWidth + 40)) - 20;
    const int end = x + static_cast<int>(random() % (kWidth + 40));
    std::vector<std::pair<int, int>> want = {{-5, -5}}, got = {{-5, -5}};
    if (y >= 0 && y < kHeight) {
      for (int column = std::max(x, 0); column < std::min(end, kWidth); ++column) {
        if (!cells.IsDirty(column, y)) continue;
        if (want.size() > 1 && want.back().second == column - 1) {
          want.back().second = column;
        } else {
          want.emplace_back(column, column);
        }
      }
    }
    cells.AppendDirtyRuns(y, x, end, got);
    ASSERT_EQ(got, want) << "round " << round << " row " << y << " [" << x << ", " << end << ")";
  }
}

// The same cells, and the same ones set since the last ClearDirty.
void ExpectSameCellsAndDirt(const CellBuffer& got, const CellBuffer& want) {
  ASSERT_EQ(got.Width(), want.Width());
  ASSERT_EQ(got.Height(), want.Height());
  for (int y = 0; y < want.Height(); ++y) {
    EXPECT_EQ(got.DirtySpan(y), want.DirtySpan(y)) << y;
    for (int x = 0; x < want.Width(); ++x) {
      EXPECT_TRUE(got.At(x, y) == want.At(x, y)) << x << "," << y;
      EXPECT_EQ(got.IsDirty(x, y), want.IsDirty(x, y)) << x << "," << y;
    }
  }
}

// Filling a rectangle is setting its cells one by one: the same cells,
// clipped to the buffer, and the same ones left clean.
TEST(CellBuffer, FillRectIsSetOnEveryCellOfTheRectangle) {
  const Style blue = StyleDefault.Background(PaletteColor(4));
  struct Case {
    const char* name;
    int x, y, width, height;
    char32_t rune;
  };
  const std::vector<Case> cases = {
      {"inside", 1, 1, 3, 2, U' '},
      {"over every edge", -2, -1, 20, 9, U'x'},
      {"empty and negative sizes", 2, 2, 0, -3, U' '},
      {"a wide rune", 0, 0, 4, 1, U'中'},
      {"a control rune", 1, 0, 2, 2, U'\t'},
      {"far outside", 1 << 30, 2, 1 << 30, 1, U' '},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CellBuffer filled(6, 4), set(6, 4);
    for (CellBuffer* cells : {&filled, &set}) {
      cells->Set(1, 1, U' ', {}, blue);  // already what the fill puts there
      cells->Set(2, 1, U'a', {}, blue);
      cells->ClearDirty();
    }
    filled.FillRect(c.x, c.y, c.width, c.height, c.rune, blue);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 6; ++x) {
        bool inside =
            x >= c.x && y >= c.y && x < int64_t{c.x} + c.width && y < int64_t{c.y} + c.height;
        if (inside) set.Set(x, y, c.rune, {}, blue);
      }
    }
    ExpectSameCellsAndDirt(filled, set);
  }
}

// Setting a row of cells read from another buffer is setting them one by
// one: the same cells, clipped to the buffer, and the same ones left clean.
TEST(CellBuffer, SetRowIsSetOnEveryCellOfTheRow) {
  const Style blue = StyleDefault.Background(PaletteColor(4));
  const Style red = StyleDefault.Foreground(PaletteColor(1));
  // The row to copy, as a buffer holds it: plain cells, one that is
  // already there, a wide character, a combining one, another style.
  CellBuffer source(7, 1);
  source.Set(0, 0, U'a', {}, blue);
  source.Set(1, 0, U' ', {}, StyleDefault);
  source.Set(2, 0, U'中', {}, blue);
  source.Set(4, 0, U'e', U"\u0301", red);
  source.Set(5, 0, U'b', {}, red);
  source.Set(6, 0, U'c', {}, blue);
  std::vector<Cell> row(7);
  source.GetRow(0, 0, row);
  struct Case {
    const char* name;
    int x, y;
  };
  const std::vector<Case> cases = {
      {"inside", 0, 1},
      {"past the right edge", 3, 2},
      {"before the left edge", -4, 0},
      {"above", 0, -1},
      {"below", 0, 3},
      {"far outside", 1 << 30, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CellBuffer copied(6, 3), set(6, 3);
    for (CellBuffer* cells : {&copied, &set}) {
      cells->Set(1, 1, U' ', {}, StyleDefault);  // already what the row puts there
      cells->Set(3, 1, U'z', {}, blue);
      cells->Set(4, 1, U'e', U"\u0301", red);  // combining: set again, as Set does
      cells->ClearDirty();
    }
    copied.SetRow(c.x, c.y, row);
    for (size_t i = 0; i < row.size(); ++i) {
      set.Set(c.x + static_cast<int>(i), c.y, row[i].main, row[i].comb, row[i].style);
    }
    ExpectSameCellsAndDirt(copied, set);
  }
  // Read back, outside positions are blank cells.
  std::vector<Cell> back(4);
  source.GetRow(5, 0, back);
  EXPECT_TRUE(back[0] == source.At(5, 0));
  EXPECT_TRUE(back[1] == source.At(6, 0));
  EXPECT_TRUE(back[2] == Cell{});
  EXPECT_TRUE(back[3] == Cell{});
  source.GetRow(0, 1, back);
  EXPECT_TRUE(back[0] == Cell{});
  // A cell not as a buffer holds it (no width) is stored as Set stores it.
  CellBuffer cells(2, 1);
  Cell odd;
  odd.main = U'\u0301';
  odd.width = 0;
  cells.SetRow(0, 0, std::span<const Cell>(&odd, 1));
  EXPECT_EQ(cells.At(0, 0).main, U' ');
  EXPECT_EQ(cells.At(0, 0).width, 1);
  EXPECT_EQ(cells.At(0, 0).comb, U"\u0301");
}

// Reading a row gives what At holds for the positions inside the buffer
// and blank cells for the others, whatever the cells read into held.
TEST(CellBuffer, GetRowReadsTheCellsInsideAndBlanksOutside) {
  const Style blue = StyleDefault.Background(PaletteColor(4));
  CellBuffer source(5, 2);
  source.Set(0, 0, U'a', {}, blue);
  source.Set(1, 0, U'e', U"\u0301", blue);  // combining runes
  source.Set(2, 0, U'中', {}, blue);        // wide: cells 2 and 3
  source.Set(4, 1, U'z', {}, StyleDefault);
  Cell stale;  // what the cells read into held before: every field set
  stale.main = U'q';
  stale.width = 2;
  stale.style = blue;
  stale.comb = U"\u0301\u0302";
  struct Case {
    const char* name;
    int x, y;
    size_t count;
  };
  const std::vector<Case> cases = {
      {"inside", 1, 0, 3},
      {"the whole row", 0, 1, 5},
      {"over the left edge", -2, 0, 4},
      {"over the right edge", 3, 1, 4},
      {"over both edges", -1, 0, 8},
      {"left of the buffer", -9, 0, 3},
      {"right of the buffer", 5, 0, 3},
      {"above", 0, -1, 3},
      {"below", 0, 2, 3},
      {"far outside", 1 << 30, 0, 2},
      {"far left", -(1 << 30), 1, 2},
      {"nothing to read", 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Cell> row(c.count, stale);
    source.GetRow(c.x, c.y, row);
    for (size_t i = 0; i < c.count; ++i) {
      int64_t column = int64_t{c.x} + static_cast<int64_t>(i);
      bool inside = column >= 0 && column < source.Width() && c.y >= 0 && c.y < source.Height();
      SCOPED_TRACE(i);
      EXPECT_TRUE(row[i] == (inside ? source.At(static_cast<int>(column), c.y) : Cell{}));
    }
  }
}

// A row's change count moves on with every change to one of its cells and
// with nothing else, and no two buffers share counts.
TEST(CellBuffer, RowChangesMoveOnWithEveryChangeOfTheRow) {
  static constexpr Style blue = StyleDefault.Background(PaletteColor(4));
  CellBuffer cells(6, 3);
  cells.Set(1, 1, U'a', {}, blue);
  std::vector<Cell> row(2);
  cells.GetRow(0, 1, row);
  struct Case {
    const char* name;
    std::function<void(CellBuffer&)> change;
    std::vector<bool> moved;  // per row
  };
  const std::vector<Case> cases = {
      {"a cell set to what it holds",
       [](CellBuffer& c) { c.Set(1, 1, U'a', {}, blue); },
       {false, false, false}},
      {"a cell changed", [](CellBuffer& c) { c.Set(2, 1, U'b', {}, blue); }, {false, true, false}},
      {"a fill over two rows",
       [](CellBuffer& c) { c.FillRect(0, 1, 6, 2, U'x', blue); },
       {false, true, true}},
      {"a fill with what is there",
       [](CellBuffer& c) { c.FillRect(0, 0, 6, 1, U' ', {}); },
       {false, false, false}},
      {"a row copied over itself",
       [&](CellBuffer& c) { c.SetRow(0, 1, row); },
       {false, false, false}},
      {"a row copied elsewhere", [&](CellBuffer& c) { c.SetRow(0, 2, row); }, {false, false, true}},
      {"the dirt cleared", [](CellBuffer& c) { c.ClearDirty(); }, {false, false, false}},
      {"everything marked", [](CellBuffer& c) { c.MarkAllDirty(); }, {true, true, true}},
      {"resized", [](CellBuffer& c) { c.Resize(5, 3); }, {true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CellBuffer changed(6, 3);
    changed.Set(1, 1, U'a', {}, blue);
    std::vector<uint64_t> before;
    for (int y = 0; y < 3; ++y) before.push_back(changed.RowChanges(y));
    c.change(changed);
    for (int y = 0; y < 3; ++y) EXPECT_EQ(changed.RowChanges(y) != before[y], c.moved[y]) << y;
  }
  // Every change moves the count on, not only the first since ClearDirty.
  CellBuffer frame(6, 1);
  frame.Set(0, 0, U'a', {}, blue);
  uint64_t first = frame.RowChanges(0);
  frame.Set(1, 0, U'b', {}, blue);
  EXPECT_NE(frame.RowChanges(0), first);
  // Two buffers with the same history still have different counts.
  CellBuffer a(6, 3), b(6, 3);
  EXPECT_NE(a.RowChanges(0), b.RowChanges(0));
}

TEST(FrameEncoder, WritesOnlyWhatChanged) {
  CellBuffer back(10, 3);
  CellBuffer front;
  FrameEncoder encoder(ColorMode::kTrueColor);
  std::string bytes;
  encoder.Encode(back, &front, &bytes);
  EXPECT_EQ(bytes, "\x1b[?7l\x1b[m\x1b[H\x1b[2J");  // blank cells need no writing
  bytes.clear();
  encoder.Encode(back, &front, &bytes);
  EXPECT_EQ(bytes, "");
  back.Set(4, 1, U'x', {}, StyleDefault);
  encoder.Encode(back, &front, &bytes);
  EXPECT_EQ(bytes, "\x1b[2;5Hx");
  bytes.clear();
  back.Set(6, 1, U'y', {}, StyleDefault);
  encoder.Encode(back, &front, &bytes);
  EXPECT_EQ(bytes, " y");  // from column 5 the gap is one plain cell
  bytes.clear();
  back.Set(7, 1, U'z', {}, StyleDefault.Foreground(NewRGBColor(1, 2, 3)).Bold(true));
  encoder.Encode(back, &front, &bytes);
  EXPECT_EQ(bytes, "\x1b[1;38;2;1;2;3mz");
  bytes.clear();
  back.Set(0, 2, U'q', {}, StyleDefault);
  encoder.Encode(back, &front, &bytes);
  EXPECT_EQ(bytes, "\r\n\x1b[mq");
}

TEST(FrameEncoder, StyleChangesAreMinimal) {
  FrameEncoder encoder(ColorMode::k256);
  struct Case {
    Style from, to;
    std::string_view want;
  };
  Style bold = StyleDefault.Bold(true);
  Style curly = StyleDefault.Underline(UnderlineStyle::kCurly);
  Style red_line = StyleDefault.Underline(true).UnderlineColor(PaletteColor(9));
  Style linked = StyleDefault.Link("https://example.com/a");
  for (const Case& c : std::initializer_list<Case>{
           {StyleDefault, StyleDefault, ""},
           {StyleDefault, bold, "\x1b[1m"},
           {bold, bold.Underline(true), "\x1b[4m"},
           {bold, StyleDefault, "\x1b[m"},
           {bold, StyleDefault.Italic(true), "\x1b[0;3m"},
           {StyleDefault, StyleDefault.Foreground(PaletteColor(1)), "\x1b[31m"},
           {StyleDefault, StyleDefault.Background(PaletteColor(9)), "\x1b[101m"},
           {StyleDefault, StyleDefault.Foreground(NewRGBColor(255, 0, 0)), "\x1b[38;5;196m"},
           {StyleDefault.Foreground(PaletteColor(1)), StyleDefault, "\x1b[39m"},
           // Underline styles and colours in the colon forms; only a reset
           // takes a colour away.
           {StyleDefault, StyleDefault.Underline(true), "\x1b[4m"},
           {StyleDefault, curly, "\x1b[4:3m"},
           {curly, StyleDefault.Underline(UnderlineStyle::kDashed), "\x1b[4:5m"},
           {curly, StyleDefault.Underline(true), "\x1b[4m"},
           {curly, StyleDefault, "\x1b[m"},
           {StyleDefault, StyleDefault.Attributes(kAttrUnderline), "\x1b[4m"},
           {StyleDefault, red_line, "\x1b[4;58:5:9m"},
           {StyleDefault, red_line.UnderlineColor(NewRGBColor(255, 0, 0)), "\x1b[4;58:5:196m"},
           {red_line, red_line.UnderlineColor(ColorDefault), "\x1b[0;4m"},
           // Links: OSC 8, outside SGR and untouched by its reset.
           {StyleDefault, linked, "\x1b]8;;https://example.com/a\x1b\\"},
           {linked, StyleDefault, "\x1b]8;;\x1b\\"},
           {linked.Bold(true), StyleDefault.Italic(true), "\x1b]8;;\x1b\\\x1b[0;3m"},
       }) {
    std::string out;
    encoder.AppendStyleChange(c.from, c.to, &out);
    EXPECT_EQ(out, c.want);
  }
  // Without styled underlines every underline is the plain one.
  FrameEncoder plain(ColorMode::kTrueColor);
  plain.SetStyledUnderlines(false);
  for (const Case& c : std::initializer_list<Case>{
           {StyleDefault, curly, "\x1b[4m"},
           {curly, StyleDefault.Underline(true), ""},
           {StyleDefault, red_line, "\x1b[4m"},
           {red_line, red_line.UnderlineColor(ColorDefault), ""},
       }) {
    std::string out;
    plain.AppendStyleChange(c.from, c.to, &out);
    EXPECT_EQ(out, c.want);
  }
}

TEST(FrameEncoderStyle, LinkTargetsAreInternedAndCheckedBeforeTheyReachAnEscape) {
  Style a = StyleDefault.Link("https://example.com/x");
  Style b = StyleDefault.Link(std::string("https://example.com/") + "x");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.link, b.link);  // one copy
  EXPECT_EQ(a.LinkTarget(), "https://example.com/x");
  for (std::string_view refused :
       {std::string_view(""), std::string_view("https://e.x/\x1b]8;;evil"),
        std::string_view("https://e.x/a b"), std::string_view("https://e.x/\x07"),
        std::string_view("https://e.x/\xc3\xa9")}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(StyleDefault.Link(refused).link, nullptr);
  }
  EXPECT_EQ(StyleDefault.Link(std::string(kMaxLinkBytes + 1, 'a')).link, nullptr);
  EXPECT_NE(StyleDefault.Link(std::string(kMaxLinkBytes, 'a')).link, nullptr);
  EXPECT_EQ(a.Link("").link, nullptr);  // an empty target removes the link
}

}  // namespace
}  // namespace grille::screen
