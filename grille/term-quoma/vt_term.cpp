#include "grille/term-quoma/vt_term.h"

#include <vterm.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/format/format.h"

// libvterm's state layer parses the output and keeps the terminal state
// (cursor, modes, pen, scroll region, tab stops); the cells are kept here.
// Rows are separate vectors, so scrolling a full-width region rotates row
// handles instead of moving every cell (a program that prints fast scrolls
// once per line).

namespace grille::term_quoma {

namespace {

constexpr uint8_t kBold = 1;
constexpr uint8_t kItalic = 2;
constexpr uint8_t kUnderline = 4;
constexpr uint8_t kReverse = 8;
constexpr uint8_t kBlink = 16;

// A colour in 32 bits: the kind in bits 24 and 25, the palette index or
// the 24-bit value below. Cells stay 16 bytes, so scrolling in a blank
// row and copying cells stay cheap.
using PackedColor = uint32_t;
constexpr PackedColor kPackedPalette = 1u << 24;
constexpr PackedColor kPackedRGB = 2u << 24;

PackedColor Pack(const VtColor& color) {
  switch (color.kind) {
    case VtColor::Kind::kDefault:
      return 0;
    case VtColor::Kind::kPalette:
      return kPackedPalette | (color.value & 0xff);
    case VtColor::Kind::kRGB:
      return kPackedRGB | (color.value & 0xffffff);
  }
  return 0;
}

VtColor Unpack(PackedColor color) {
  if (color & kPackedPalette) return {.kind = VtColor::Kind::kPalette, .value = color & 0xff};
  if (color & kPackedRGB) return {.kind = VtColor::Kind::kRGB, .value = color & 0xffffff};
  return {};
}

}  // namespace

namespace vt_term_detail {  // the cells and pens Impl holds

struct Pen {
  PackedColor fg = 0;
  PackedColor bg = 0;
  uint8_t attrs = 0;
};

struct GridCell {
  char32_t main = 0;
  PackedColor fg = 0;
  PackedColor bg = 0;
  uint8_t attrs = 0;
  bool right_half = false;  // the second column of a wide character
};
static_assert(sizeof(GridCell) == 16);

using Row = std::vector<GridCell>;
using Grid = std::vector<Row>;

}  // namespace vt_term_detail

using namespace vt_term_detail;

namespace {

int ClampSide(int side) { return std::clamp(side, 1, kMaxVtSide); }

VtColor Convert(const VTermColor& color) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&color) || VTERM_COLOR_IS_DEFAULT_BG(&color)) return {};
  if (VTERM_COLOR_IS_INDEXED(&color)) {
    return {.kind = VtColor::Kind::kPalette, .value = color.indexed.idx};
  }
  return {.kind = VtColor::Kind::kRGB,
          .value = (uint32_t{color.rgb.red} << 16) | (uint32_t{color.rgb.green} << 8) |
                   uint32_t{color.rgb.blue}};
}

void ResizeGrid(Grid& grid, int cols, int rows) {
  grid.resize(static_cast<size_t>(rows));
  for (Row& row : grid) row.resize(static_cast<size_t>(cols));
}

}  // namespace

struct VtTerm::Impl {
  VTerm* vt = nullptr;
  VTermState* state = nullptr;
  VTermStateCallbacks callbacks{};
  int cols = 0;
  int rows = 0;
  Grid primary;
  Grid alternate;  // made on first use: most programs never switch
  bool alt_active = false;
  Pen pen;
  bool cursor_visible = true;
  // The width of the last glyph libvterm put (0 before any), which its
  // repeat (REP) steps by; and where Write's scan of the output stands.
  int last_glyph_width = 0;
  enum class Scan : uint8_t {
    kText,
    kEscape,        // after ESC
    kIntermediate,  // ESC and intermediates, before the final byte
    kControl,       // a control sequence (ESC [), before its final byte
    kString,        // OSC, DCS, SOS, PM or APC, before its terminator
  } scan = Scan::kText;
  // A resize came inside a sequence: the margins are reset after it.
  bool margins_pending = false;

  Grid& Active() { return alt_active ? alternate : primary; }

  // A blank cell as erasing leaves it: the pen's background only.
  GridCell Blank() const {
    GridCell cell;
    cell.bg = pen.bg;
    return cell;
  }

  void EraseRect(const VTermRect& rect) {
    Grid& grid = Active();
    GridCell blank = Blank();
    for (int y = std::max(0, rect.start_row); y < std::min(rows, rect.end_row); ++y) {
      Row& row = grid[static_cast<size_t>(y)];
      for (int x = std::max(0, rect.start_col); x < std::min(cols, rect.end_col); ++x) {
        row[static_cast<size_t>(x)] = blank;
      }
    }
  }

  void MoveRect(const VTermRect& dest, const VTermRect& src) {
    Grid& grid = Active();
    int height = dest.end_row - dest.start_row;
    int width = dest.end_col - dest.start_col;
    bool down = dest.start_row > src.start_row;
    for (int i = 0; i < height; ++i) {
      int offset = down ? height - 1 - i : i;
      int from_y = src.start_row + offset;
      int to_y = dest.start_row + offset;
      if (from_y < 0 || to_y < 0 || from_y >= rows || to_y >= rows) continue;
      Row& from = grid[static_cast<size_t>(from_y)];
      Row& to = grid[static_cast<size_t>(to_y)];
      int from_x = std::clamp(src.start_col, 0, cols);
      int to_x = std::clamp(dest.start_col, 0, cols);
      int count = std::min({width, cols - from_x, cols - to_x});
      if (count <= 0) continue;
      auto first = from.begin() + from_x;
      if (&from == &to && to_x > from_x) {
        std::copy_backward(first, first + count, to.begin() + to_x + count);
      } else {
        std::copy(first, first + count, to.begin() + to_x);
      }
    }
  }

  // The margins back to the whole screen, as xterm and tmux put them on a
  // resize. libvterm bounds only a scroll region's bottom by a shrunk
  // screen, so a top past it stayed, and its next scroll or line edit moved
  // a negative count of lines. Setting the margins homes the cursor; it is
  // put back (origin mode now counts from the top left), and the program's
  // saved cursor is left alone.
  void ResetMargins() {
    margins_pending = false;
    VTermPos cursor;
    vterm_state_get_cursorpos(state, &cursor);
    std::string reset = base::Sprintf("\x1b[r\x1b[s\x1b[%d;%dH", cursor.row + 1, cursor.col + 1);
    vterm_input_write(vt, reset.data(), reset.size());
  }

  // A cursor restored from before the screen shrank may lie past it
  // (libvterm does not bound it): it goes to the nearest cell, as xterm's.
  void KeepCursorOnScreen() {
    VTermPos pos;
    vterm_state_get_cursorpos(state, &pos);
    if (pos.row < rows && pos.col < cols) return;
    std::string move = base::Sprintf("\x1b[%d;%dH", std::min(pos.row, rows - 1) + 1,
                                     std::min(pos.col, cols - 1) + 1);
    vterm_input_write(vt, move.data(), move.size());
  }

  // A full-width scroll rotates rows; anything else is left to the
  // emulator's generic moves and erases (returns false).
  bool ScrollRows(const VTermRect& rect, int downward, int rightward) {
    if (rightward != 0 || rect.start_col != 0 || rect.end_col != cols) return false;
    int top = std::max(0, rect.start_row);
    int bottom = std::min(rows, rect.end_row);
    int height = bottom - top;
    if (height <= 0) return true;
    Grid& grid = Active();
    auto first = grid.begin() + top;
    auto last = grid.begin() + bottom;
    int shift = std::min(std::abs(downward), height);
    if (shift == 0) return true;
    GridCell blank = Blank();
    if (downward > 0) {
      std::rotate(first, first + shift, last);
      for (auto it = last - shift; it != last; ++it) std::fill(it->begin(), it->end(), blank);
    } else {
      std::rotate(first, last - shift, last);
      for (auto it = first; it != first + shift; ++it) std::fill(it->begin(), it->end(), blank);
    }
    return true;
  }

  void Resize(int new_rows, int new_cols, VTermPos* delta) {
    VTermPos cursor;
    vterm_state_get_cursorpos(state, &cursor);
    // Keep the cursor's line on a shrinking screen: drop lines from the top.
    Grid& grid = Active();
    if (new_rows < rows && cursor.row >= new_rows) {
      int drop = std::min(cursor.row, rows - 1) - new_rows + 1;
      grid.erase(grid.begin(), grid.begin() + drop);
      delta->row -= drop;
    }
    rows = new_rows;
    cols = new_cols;
    ResizeGrid(primary, cols, rows);
    if (!alternate.empty()) ResizeGrid(alternate, cols, rows);
  }
};

namespace {

VtTerm::Impl& Of(void* user) { return *static_cast<VtTerm::Impl*>(user); }

int PutGlyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
  VtTerm::Impl& impl = Of(user);
  impl.last_glyph_width = info->width;
  if (pos.row < 0 || pos.row >= impl.rows || pos.col < 0 || pos.col >= impl.cols) return 1;
  Row& row = impl.Active()[static_cast<size_t>(pos.row)];
  GridCell& cell = row[static_cast<size_t>(pos.col)];
  const Pen& pen = impl.pen;
  cell = GridCell{.main = info->chars[0], .fg = pen.fg, .bg = pen.bg, .attrs = pen.attrs};
  if (info->width == 2 && pos.col + 1 < impl.cols) {
    row[static_cast<size_t>(pos.col + 1)] =
        GridCell{.fg = pen.fg, .bg = pen.bg, .attrs = pen.attrs, .right_half = true};
  }
  return 1;
}

int MoveCursor(VTermPos, VTermPos, int, void*) { return 1; }

int ScrollRect(VTermRect rect, int downward, int rightward, void* user) {
  return Of(user).ScrollRows(rect, downward, rightward) ? 1 : 0;
}

int MoveRect(VTermRect dest, VTermRect src, void* user) {
  Of(user).MoveRect(dest, src);
  return 1;
}

int Erase(VTermRect rect, int, void* user) {
  Of(user).EraseRect(rect);
  return 1;
}

int InitPen(void* user) {
  Of(user).pen = Pen{};
  return 1;
}

void SetAttr(Pen& pen, uint8_t flag, bool on) {
  pen.attrs = on ? (pen.attrs | flag) : (pen.attrs & ~flag);
}

int SetPenAttr(VTermAttr attr, VTermValue* value, void* user) {
  Pen& pen = Of(user).pen;
  switch (attr) {
    case VTERM_ATTR_BOLD:
      SetAttr(pen, kBold, value->boolean != 0);
      break;
    case VTERM_ATTR_UNDERLINE:
      SetAttr(pen, kUnderline, value->number != VTERM_UNDERLINE_OFF);
      break;
    case VTERM_ATTR_ITALIC:
      SetAttr(pen, kItalic, value->boolean != 0);
      break;
    case VTERM_ATTR_BLINK:
      SetAttr(pen, kBlink, value->boolean != 0);
      break;
    case VTERM_ATTR_REVERSE:
      SetAttr(pen, kReverse, value->boolean != 0);
      break;
    case VTERM_ATTR_FOREGROUND:
      pen.fg = Pack(Convert(value->color));
      break;
    case VTERM_ATTR_BACKGROUND:
      pen.bg = Pack(Convert(value->color));
      break;
    default:
      break;
  }
  return 1;
}

int SetTermProp(VTermProp prop, VTermValue* value, void* user) {
  VtTerm::Impl& impl = Of(user);
  if (prop == VTERM_PROP_CURSORVISIBLE) impl.cursor_visible = value->boolean != 0;
  // The emulator erases the alternate screen itself when it is entered.
  if (prop == VTERM_PROP_ALTSCREEN) {
    impl.alt_active = value->boolean != 0;
    if (impl.alt_active && impl.alternate.empty()) ResizeGrid(impl.alternate, impl.cols, impl.rows);
  }
  return 1;
}

int Bell(void*) { return 1; }

int ResizeCallback(int rows, int cols, VTermPos* delta, void* user) {
  Of(user).Resize(rows, cols, delta);
  return 1;
}

int SetLineInfo(int, const VTermLineInfo*, const VTermLineInfo*, void*) { return 1; }

// The emulator's own answers (device attributes, status reports) are
// dropped: the bridge answers what it must itself.
void DropOutput(const char*, size_t, void*) {}

}  // namespace

VtTerm::VtTerm(int cols, int rows) : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  impl.cols = ClampSide(cols);
  impl.rows = ClampSide(rows);
  ResizeGrid(impl.primary, impl.cols, impl.rows);
  impl.vt = vterm_new(impl.rows, impl.cols);
  vterm_set_utf8(impl.vt, 1);
  vterm_output_set_callback(impl.vt, DropOutput, nullptr);
  impl.state = vterm_obtain_state(impl.vt);
  impl.callbacks.putglyph = PutGlyph;
  impl.callbacks.movecursor = MoveCursor;
  impl.callbacks.scrollrect = ScrollRect;
  impl.callbacks.moverect = MoveRect;
  impl.callbacks.erase = Erase;
  impl.callbacks.initpen = InitPen;
  impl.callbacks.setpenattr = SetPenAttr;
  impl.callbacks.settermprop = SetTermProp;
  impl.callbacks.bell = Bell;
  impl.callbacks.resize = ResizeCallback;
  impl.callbacks.setlineinfo = SetLineInfo;
  vterm_state_set_callbacks(impl.state, &impl.callbacks, &impl);
  vterm_state_reset(impl.state, 1);
}

VtTerm::~VtTerm() { vterm_free(impl_->vt); }

void VtTerm::Write(std::string_view bytes) {
  // libvterm repeats the last glyph for REP (CSI Pn b) by stepping the
  // cursor by that glyph's width, so with no glyph yet or one of width 0 (a
  // lone combining mark, a zero-width space) it loops for ever: "\x1b[b" as
  // a program's first output held the emulator for good. Such a REP, which
  // has nothing to repeat, is cancelled (CAN). The output is scanned for the
  // ends of escape sequences, across writes, and handed over up to them, so
  // that the glyphs before a REP have been put, a restored cursor is kept on
  // the screen and margins a resize left pending are reset.
  using Scan = Impl::Scan;
  Impl& impl = *impl_;
  size_t start = 0;
  auto hand_over = [&](size_t end) {
    vterm_input_write(impl.vt, bytes.data() + start, end - start);
    start = end;
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    const Scan before = impl.scan;
    bool repeat = false;
    bool restore = false;
    switch (impl.scan) {
      case Scan::kText:
        if (byte == 0x1B) impl.scan = Scan::kEscape;
        break;
      case Scan::kEscape:
        if (byte == '[') {
          impl.scan = Scan::kControl;
        } else if (byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_') {
          impl.scan = Scan::kString;
        } else if (byte >= 0x20 && byte <= 0x2F) {
          impl.scan = Scan::kIntermediate;
        } else if (byte != 0x1B) {
          impl.scan = Scan::kText;
          restore = byte == '8';  // DECRC
        }
        break;
      case Scan::kIntermediate:
        if (byte == 0x1B) {
          impl.scan = Scan::kEscape;
        } else if (byte < 0x20 || byte > 0x2F) {
          impl.scan = Scan::kText;
        }
        break;
      case Scan::kControl:
        if (byte == 0x1B) {
          impl.scan = Scan::kEscape;
        } else if (byte == 0x18 || byte == 0x1A) {  // CAN, SUB
          impl.scan = Scan::kText;
        } else if (byte >= 0x40 && byte <= 0x7E) {
          impl.scan = Scan::kText;
          repeat = byte == 'b';
        }
        break;
      case Scan::kString:
        if (byte == 0x1B) {
          impl.scan = Scan::kEscape;  // ESC \ ends it
        } else if (byte == 0x07 || byte == 0x18 || byte == 0x1A) {
          impl.scan = Scan::kText;
        }
        break;
    }
    if (repeat) {
      hand_over(i);
      const char final_byte = impl.last_glyph_width > 0 ? 'b' : '\x18';
      vterm_input_write(impl.vt, &final_byte, 1);
      start = i + 1;
    } else if (restore) {
      hand_over(i + 1);
      impl.KeepCursorOnScreen();
    }
    if (impl.margins_pending && before != Scan::kText && impl.scan == Scan::kText) {
      hand_over(std::max(start, i + 1));
      impl.ResetMargins();
    }
  }
  hand_over(bytes.size());
}

std::pair<int, int> VtTerm::Size() const { return {impl_->cols, impl_->rows}; }

VtCursor VtTerm::Cursor() const {
  VTermPos pos;
  vterm_state_get_cursorpos(impl_->state, &pos);
  return {.x = pos.col, .y = pos.row, .visible = impl_->cursor_visible};
}

VtCell VtTerm::Cell(int x, int y) const {
  Impl& impl = *impl_;
  if (x < 0 || y < 0 || x >= impl.cols || y >= impl.rows) return {};
  const Row& row = impl.Active()[static_cast<size_t>(y)];
  const GridCell& cell = row[static_cast<size_t>(x)];
  VtCell out;
  out.main = cell.right_half || cell.main > 0x10FFFF ? 0 : cell.main;
  // Wide only while its right half is still there.
  out.width =
      !cell.right_half && x + 1 < impl.cols && row[static_cast<size_t>(x + 1)].right_half ? 2 : 1;
  out.bold = cell.attrs & kBold;
  out.italic = cell.attrs & kItalic;
  out.underline = cell.attrs & kUnderline;
  out.reverse = cell.attrs & kReverse;
  out.blink = cell.attrs & kBlink;
  out.fg = Unpack(cell.fg);
  out.bg = Unpack(cell.bg);
  return out;
}

void VtTerm::Resize(int cols, int rows) {
  Impl& impl = *impl_;
  cols = ClampSide(cols);
  rows = ClampSide(rows);
  if (cols == impl.cols && rows == impl.rows) return;
  vterm_set_size(impl.vt, rows, cols);
  // Inside a sequence the reset would cut it short (its rest showing as
  // text): it waits for the sequence's end (Write).
  if (impl.scan == Impl::Scan::kText) {
    impl.ResetMargins();
  } else {
    impl.margins_pending = true;
  }
}

}  // namespace grille::term_quoma
