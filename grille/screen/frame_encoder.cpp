#include "grille/screen/frame_encoder.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

#include "base/text/utf8.h"

namespace grille::screen {
namespace {

// A front cell that matches nothing: its content on the terminal is unknown.
constexpr char32_t kUnknownRune = 0;
// Front cells under the right half of a wide character have width 0.

// Plain cells gathered before they are appended to the frame.
constexpr size_t kEncoderRunBytes = 128;

struct EncoderByteDigits {
  char text[3];
  int size;
};

constexpr auto kEncoderByteDigits = [] {
  std::array<EncoderByteDigits, 256> table{};
  for (int n = 0; n < 256; ++n) {
    EncoderByteDigits& entry = table[static_cast<size_t>(n)];
    if (n >= 100) entry.text[entry.size++] = static_cast<char>('0' + n / 100);
    if (n >= 10) entry.text[entry.size++] = static_cast<char>('0' + n / 10 % 10);
    entry.text[entry.size++] = static_cast<char>('0' + n % 10);
  }
  return table;
}();

// Escape sequence bytes being built: a few bytes, kept off the heap and
// appended to the frame at once.
class EncoderSmallBytes {
 public:
  void Push(char c) { data_[size_++] = c; }
  void Append(std::string_view text) {
    for (char c : text) Push(c);
  }
  void Number(int n) {
    if (n >= 0 && n < 256) {
      // Colour components and palette indexes: from a table.
      const EncoderByteDigits& digits = kEncoderByteDigits[n];
      for (int i = 0; i < digits.size; ++i) Push(digits.text[i]);
      return;
    }
    char digits[12];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n > 0);
    while (count > 0) Push(digits[--count]);
  }
  std::string_view View() const { return {data_, size_}; }
  size_t Size() const { return size_; }

 private:
  // The longest sequence is a style change setting every attribute and
  // three 24-bit colours (under 80 bytes); a move has at most two numbers
  // below kMaxScreenSide.
  char data_[96];
  size_t size_ = 0;
};

// Notes front cells first to last of row y as written.
void NoteWritten(FrameRecord* record, int y, int first, int last) {
  if (!record->runs.empty() && record->runs.back().y == y &&
      record->runs.back().last + 1 == first) {
    record->runs.back().last = last;
  } else {
    record->runs.push_back({y, first, last});
  }
}

bool IsContinuation(const Cell& cell) { return cell.width == 0; }

void MarkUnknown(Cell* cell) {
  cell->main = kUnknownRune;
  cell->comb.clear();
  cell->width = 1;
}

// The sequence that ends a link (OSC 8 with no target).
constexpr std::string_view kLinkEnd = "\x1b]8;;\x1b\\";

// SGR 58 in the colon form (ISO 8613-6), which a parser that does not know
// it skips as one parameter: "58:5:n" or "58:2::r:g:b".
void EncoderAppendUnderlineColor(Color color, ColorMode mode, EncoderSmallBytes* out) {
  int index = -1;
  if (!color.IsRGB()) {
    index = color.Index();
  } else if (mode == ColorMode::k256) {
    index = NearestPaletteIndex(color.Hex());
  }
  if (index >= 0) {
    out->Append("58:5:");
    out->Number(index);
    return;
  }
  auto [r, g, b] = color.RGB();
  out->Append("58:2::");
  out->Number(r);
  out->Push(':');
  out->Number(g);
  out->Push(':');
  out->Number(b);
}

void EncoderAppendColor(Color color, bool foreground, ColorMode mode, EncoderSmallBytes* out) {
  if (!color.Valid()) {
    out->Append(foreground ? "39" : "49");
    return;
  }
  int index = -1;
  if (!color.IsRGB()) {
    index = color.Index();
  } else if (mode == ColorMode::k256) {
    index = NearestPaletteIndex(color.Hex());
  }
  if (index >= 0 && index < 8) {
    out->Number((foreground ? 30 : 40) + index);
  } else if (index >= 8 && index < 16) {
    out->Number((foreground ? 90 : 100) + index - 8);
  } else if (index >= 16) {
    out->Append(foreground ? "38;5;" : "48;5;");
    out->Number(index);
  } else {
    auto [r, g, b] = color.RGB();
    out->Append(foreground ? "38;2;" : "48;2;");
    out->Number(r);
    out->Push(';');
    out->Number(g);
    out->Push(';');
    out->Number(b);
  }
}

}  // namespace

ColorMode ColorModeFromEnvironment() {
  const char* value = std::getenv("COLORTERM");
  if (value == nullptr) return ColorMode::k256;
  std::string_view text(value);
  return text == "truecolor" || text == "24bit" ? ColorMode::kTrueColor : ColorMode::k256;
}

void FrameEncoder::AppendStyleChange(const Style& from, const Style& to, std::string* out) const {
  if (from == to) return;
  // The link first: it is no SGR attribute, and a reset leaves it alone.
  if (from.link != to.link) {
    out->append("\x1b]8;;");
    out->append(to.LinkTarget());
    out->append("\x1b\\");
  }
  EncoderSmallBytes params;
  auto separate = [&] {
    if (params.Size() > 0) params.Push(';');
  };
  // Without styled underlines the terminal knows only the plain line, in
  // the text's colour.
  auto underline = [this](const Style& style) {
    UnderlineStyle drawn = style.DrawnUnderline();
    return styled_underlines_ || drawn == UnderlineStyle::kNone ? drawn : UnderlineStyle::kSolid;
  };
  auto underline_color = [this](const Style& style) {
    return styled_underlines_ ? style.underline_color : ColorDefault;
  };
  // What only a reset takes away: attributes, and the underline colour
  // (SGR 59 is not understood alike everywhere).
  Style base = from;
  if ((from.attrs & ~to.attrs) != 0 ||
      (underline_color(to) == ColorDefault && underline_color(from) != ColorDefault)) {
    params.Push('0');
    base = StyleDefault;
  }
  static constexpr struct {
    AttrMask flag;
    char code;
  } kAttrCodes[] = {{kAttrBold, '1'},  {kAttrDim, '2'},     {kAttrItalic, '3'},
                    {kAttrBlink, '5'}, {kAttrReverse, '7'}, {kAttrStrikeThrough, '9'}};
  AttrMask added = to.attrs & ~base.attrs;
  for (const auto& entry : kAttrCodes) {
    if (added & entry.flag) {
      separate();
      params.Push(entry.code);
    }
  }
  if (UnderlineStyle drawn = underline(to);
      drawn != underline(base) && drawn != UnderlineStyle::kNone) {
    separate();
    params.Push('4');
    if (drawn != UnderlineStyle::kSolid) {
      params.Push(':');
      params.Number(static_cast<int>(drawn));
    }
  }
  if (to.fg != base.fg) {
    separate();
    EncoderAppendColor(to.fg, true, mode_, &params);
  }
  if (to.bg != base.bg) {
    separate();
    EncoderAppendColor(to.bg, false, mode_, &params);
  }
  if (Color color = underline_color(to); color != underline_color(base) && color != ColorDefault) {
    separate();
    EncoderAppendUnderlineColor(color, mode_, &params);
  }
  if (params.Size() == 0) return;  // only the link changed
  out->append("\x1b[");
  if (params.View() != "0") out->append(params.View());  // "ESC[m" is the reset
  out->push_back('m');
}

void FrameEncoder::ChangeStyle(const Style& from, const Style& to, std::string* out) {
  uint64_t hash =
      (from.fg.Bits() * 0x9E3779B97F4A7C15ULL) ^ (from.bg.Bits() * 0xC2B2AE3D27D4EB4FULL) ^
      (to.fg.Bits() * 0x165667B19E3779F9ULL) ^ (to.bg.Bits() * 0x27D4EB2F165667C5ULL) ^
      (static_cast<uint64_t>(from.attrs) << 7) ^ (static_cast<uint64_t>(to.attrs) << 17) ^
      (reinterpret_cast<uintptr_t>(to.link) >> 4) ^
      (static_cast<uint64_t>(to.underline_color.Bits()) << 29);
  // The slot comes from the top bits of one more multiplication, which every
  // input bit reaches. The sum's low bits depend on the colours' low bits
  // alone: slots taken from them put a change and its reverse (the same
  // colours, other attributes) in one slot, evicting each other every frame.
  StyleMemo& memo = style_memo_[(hash * 0x9E3779B97F4A7C15ULL) >> (64 - kStyleMemoSlotBits)];
  if (memo.size > 0 && memo.from == from && memo.to == to) {
    out->append(memo.bytes, memo.size);
    return;
  }
  size_t start = out->size();
  AppendStyleChange(from, to, out);
  size_t size = out->size() - start;
  if (size > 0 && size <= kStyleMemoBytes) {
    memo.from = from;
    memo.to = to;
    memo.size = static_cast<uint8_t>(size);
    out->copy(memo.bytes, size, start);
  }
}

void FrameEncoder::MoveTo(int x, int y, int width, const CellBuffer& front, std::string* out) {
  if (x == cursor_x_ && y == cursor_y_) return;
  EncoderSmallBytes absolute;
  absolute.Append("\x1b[");
  absolute.Number(y + 1);
  if (x > 0) {
    absolute.Push(';');
    absolute.Number(x + 1);
  }
  absolute.Push('H');
  EncoderSmallBytes relative;
  bool have_relative = false;
  if (cursor_y_ == y && cursor_x_ >= 0) {
    int gap = x - cursor_x_;
    if (gap > 0 && gap <= 4) {
      // Rewriting a few unchanged plain cells in the current style is
      // shorter than a move.
      bool plain = true;
      for (int i = cursor_x_; i < x && plain; ++i) {
        const Cell& cell = front.At(i, y);
        plain = cell.width == 1 && cell.main >= 0x20 && cell.main < 0x7F && cell.comb.empty() &&
                cell.style == current_;
      }
      if (plain) {
        for (int i = cursor_x_; i < x; ++i) relative.Push(static_cast<char>(front.At(i, y).main));
        have_relative = true;
      }
    }
    if (!have_relative && gap > 0) {
      relative.Append("\x1b[");
      if (gap > 1) relative.Number(gap);
      relative.Push('C');
      have_relative = true;
    } else if (gap < 0 && x == 0) {
      relative.Push('\r');
      have_relative = true;
    } else if (gap < 0) {
      relative.Append("\x1b[");
      if (-gap > 1) relative.Number(-gap);
      relative.Push('D');
      have_relative = true;
    }
  } else if (cursor_y_ >= 0 && cursor_x_ >= 0 && y == cursor_y_ + 1 && x == 0) {
    relative.Append("\r\n");
    have_relative = true;
  }
  out->append(have_relative && relative.Size() <= absolute.Size() ? relative.View()
                                                                  : absolute.View());
  cursor_x_ = x;
  cursor_y_ = y;
  (void)width;
}

void FrameEncoder::WriteCell(const Cell& cell, std::string* out) {
  base::AppendRune(*out, cell.main);
  for (char32_t rune : cell.comb) base::AppendRune(*out, rune);
}

void FrameEncoder::Encode(const CellBuffer& back, CellBuffer* front, std::string* out) {
  EncodeCells(back, front, out, nullptr);
}

void FrameEncoder::Encode(const CellBuffer& back, CellBuffer* front, std::string* out,
                          FrameRecord* record) {
  record->before = State();
  record->width = back.Width();
  record->height = back.Height();
  record->runs.clear();
  record->plain = true;
  const size_t start = out->size();
  EncodeCells(back, front, out, record);
  record->bytes.assign(*out, start);
  record->after = State();
}

FrameEncoderState FrameEncoder::State() const {
  return {.valid = valid_,
          .current = current_,
          .cursor_x = cursor_x_,
          .cursor_y = cursor_y_,
          .cursor = cursor_,
          .cursor_shown = cursor_shown_,
          .mode = mode_,
          .styled_underlines = styled_underlines_,
          .dirty_tracking = dirty_tracking_};
}

bool FrameEncoder::Replay(const FrameRecord& record, const CellBuffer& back, CellBuffer* front,
                          std::string* out) {
  const int width = back.Width();
  const int height = back.Height();
  if (!record.plain || record.width != width || record.height != height ||
      !(State() == record.before)) {
    return false;
  }
  if (!record.before.valid) {
    // As Encode after Invalidate: the frame starts on a cleared screen.
    front->Resize(width, height);
    front->Fill(StyleDefault);
  } else if (front->Width() != width || front->Height() != height) {
    return false;  // Encode would have repainted everything
  }
  out->append(record.bytes);
  for (const FrameRecord::Run& run : record.runs) {
    for (int x = run.first; x <= run.last; ++x) {
      Cell& have = front->At(x, run.y);
      const Cell& want = back.At(x, run.y);
      have.main = want.main;  // plain cells: one rune, one column
      have.style = want.style;
    }
  }
  valid_ = record.after.valid;
  current_ = record.after.current;
  cursor_x_ = record.after.cursor_x;
  cursor_y_ = record.after.cursor_y;
  cursor_shown_ = record.after.cursor_shown;
  return true;
}

void FrameEncoder::EncodeCells(const CellBuffer& back, CellBuffer* front, std::string* out,
                               FrameRecord* record) {
  int width = back.Width();
  int height = back.Height();
  if (front->Width() != width || front->Height() != height) {
    front->Resize(width, height);
    valid_ = false;
  }
  bool full_scan = !valid_ || !dirty_tracking_;
  if (!valid_) {
    // A link the last frame left open would take in what comes next.
    if (current_.link != nullptr) out->append(kLinkEnd);
    // Autowrap off: a cell written in the last column never wraps or
    // scrolls, and combining runes after it stay in that cell.
    out->append("\x1b[?7l\x1b[m\x1b[H\x1b[2J");
    front->Fill(StyleDefault);
    current_ = StyleDefault;
    cursor_x_ = 0;
    cursor_y_ = 0;
    valid_ = true;
  }
  Cell blank;
  for (int y = 0; y < height; ++y) {
    // Only the columns set since the last frame can differ, and the cells
    // that writing them erased (marked unknown, at most two further on).
    auto [first, last] = full_scan ? std::pair<int, int>{0, width - 1} : back.DirtySpan(y);
    if (first > last) continue;
    // Start at a whole character: in a run of k wide cells just before
    // `first`, the run's first cell is a character start, so cell first - 1
    // starts a character (covering `first`) exactly when k is odd.
    auto character_start = [&](int x) {
      int wide_run = 0;
      while (x - 1 - wide_run >= 0 && back.At(x - 1 - wide_run, y).width == 2) ++wide_run;
      return wide_run % 2 == 1 ? x - 1 : x;
    };
    first = character_start(first);
    int end = last;
    // Cells up to here must be looked at even when not set: writing a wide
    // character marked them unknown.
    int forced = -1;
    for (int x = first; x < width && x <= end; ++x) {
      if (!full_scan && x > forced && !back.IsDirty(x, y)) {
        // Cells not set since the last frame are what the terminal shows:
        // go on at the character holding the next set one.
        int next = back.NextDirty(x, y);
        if (next > end) break;
        x = character_start(next);
      }
      const Cell* want = &back.At(x, y);
      if (want->width == 2 && x == width - 1) {
        // A wide character does not fit in the last column: a space shows.
        blank.style = want->style;
        want = &blank;
        if (record) record->plain = false;  // the front cell is not the back one
      }
      Cell& have = front->At(x, y);
      // Plain cells (one rune, one column) on both sides: the common case.
      bool plain = want->width == 1 && have.width == 1 && want->comb.empty() && have.comb.empty();
      if (plain && have.main == want->main && have.style == want->style) continue;
      bool same = !plain && have == *want;
      if (same && want->width == 2) same = IsContinuation(front->At(x + 1, y));
      if (same) {
        if (want->width == 2) ++x;
        continue;
      }
      // Writing over either half of a wide character erases all of it.
      if (IsContinuation(have) && x > 0) MarkUnknown(&front->At(x - 1, y));
      if (x != cursor_x_ || y != cursor_y_) MoveTo(x, y, width, *front, out);
      if (!(want->style == current_)) {
        ChangeStyle(current_, want->style, out);
        current_ = want->style;
      }
      if (plain && want->main < 0x80) {
        const int run_first = x;
        out->push_back(static_cast<char>(want->main));
        have.main = want->main;
        have.style = want->style;
        // The cells that follow in the same style: written as they come,
        // with no move and no style change (what the steps above decide).
        // They gather in a local buffer: stores to the frame string could
        // alias anything and would reload every value.
        const Cell* next_want = &back.At(x, y);
        Cell* next_have = &have;
        const Style style = current_;
        int limit = std::min(width - 1, end);
        if (!full_scan) limit = std::min(limit, back.NextClean(x + 1, y) - 1);
        char run[kEncoderRunBytes];
        size_t count = 0;
        while (x < limit) {
          ++next_want;
          ++next_have;
          if (next_want->width != 1 || next_have->width != 1 || next_want->main >= 0x80 ||
              next_want->main == next_have->main || !next_want->comb.empty() ||
              !next_have->comb.empty() || !(next_want->style == style)) {
            break;
          }
          ++x;
          run[count++] = static_cast<char>(next_want->main);
          next_have->main = next_want->main;
          next_have->style = style;
          if (count == sizeof run) {
            out->append(run, count);
            count = 0;
          }
        }
        out->append(run, count);
        if (record) NoteWritten(record, y, run_first, x);
        cursor_x_ = x + 1;
        if (cursor_x_ >= width) cursor_x_ = -1;
        continue;
      }
      if (record) {
        // A plain cell makes the front cell the back one; any other may
        // leave other front cells unknown.
        if (plain) {
          NoteWritten(record, y, x, x);
        } else {
          record->plain = false;
        }
      }
      WriteCell(*want, out);
      if (have.width == 2 && x + 1 < width) {
        MarkUnknown(&front->At(x + 1, y));
        end = std::max(end, x + 1);
        forced = std::max(forced, x + 1);
      }
      have = *want;
      if (want->width == 2) {
        Cell& right = front->At(x + 1, y);
        if (right.width == 2 && x + 2 < width) {
          MarkUnknown(&front->At(x + 2, y));
          end = std::max(end, x + 2);
          forced = std::max(forced, x + 2);
        }
        right.main = kUnknownRune;
        right.comb.clear();
        right.style = want->style;
        right.width = 0;
        ++x;
      }
      cursor_x_ = x + 1;
      if (cursor_x_ >= width) cursor_x_ = -1;  // pending wrap: position unknown
    }
  }
  if (cursor_) {
    MoveTo(cursor_->first, cursor_->second, width, *front, out);
    if (!cursor_shown_) out->append("\x1b[?25h");
    cursor_shown_ = true;
  } else if (cursor_shown_) {
    out->append("\x1b[?25l");
    cursor_shown_ = false;
  }
}

}  // namespace grille::screen
