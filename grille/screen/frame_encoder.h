#pragma once
// `FrameEncoder`: the bytes that bring a terminal from what it shows to a
// new frame of cells, using xterm sequences (no terminfo). Only changed
// cells are written, with the fewest style changes and the shortest cursor
// moves it finds; a wide character takes two cells.
//
//   screen::FrameEncoder encoder(screen::ColorMode::kTrueColor);
//   std::string bytes;
//   encoder.Encode(back, &front, &bytes);  // front becomes what is shown
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "grille/screen/cells.h"
#include "grille/screen/style.h"

namespace grille::screen {

enum class ColorMode : uint8_t {
  k256,        // RGB colours become the nearest of the 256 palette
  kTrueColor,  // RGB colours are written as they are
};

// kTrueColor when COLORTERM is "truecolor" or "24bit", else k256.
ColorMode ColorModeFromEnvironment();

// What an encoder's output depends on besides the cells: the terminal's
// state as the encoder knows it, and how it writes.
struct FrameEncoderState {
  bool valid = false;
  Style current;
  int cursor_x = -1;
  int cursor_y = -1;
  std::optional<std::pair<int, int>> cursor;
  bool cursor_shown = false;
  ColorMode mode = ColorMode::kTrueColor;
  bool styled_underlines = true;
  bool dirty_tracking = false;
  bool operator==(const FrameEncoderState&) const = default;
};

// One frame as an encoder wrote it, for another encoder in the same state
// with the same cells to write again (Replay) instead of encoding it.
struct FrameRecord {
  FrameEncoderState before;
  FrameEncoderState after;
  int width = 0;
  int height = 0;
  std::string bytes;
  // The front cells the frame wrote: columns first to last of row y.
  struct Run {
    int y, first, last;
  };
  std::vector<Run> runs;
  // Every cell written was plain (one rune, one column, no combining
  // runes), so each written front cell became the back cell as it is.
  bool plain = true;
};

class FrameEncoder {
 public:
  explicit FrameEncoder(ColorMode mode = ColorMode::kTrueColor) : mode_(mode) {}

  // Appends the bytes that turn `front` into `back` and updates `front`.
  // After Invalidate (and at first) the frame starts with a cleared screen.
  void Encode(const CellBuffer& back, CellBuffer* front, std::string* out);
  // Encode, noting in `record` what it wrote (its bytes are those appended
  // to `out`).
  void Encode(const CellBuffer& back, CellBuffer* front, std::string* out, FrameRecord* record);
  // Writes `record`'s frame as this encoder's own: appends its bytes, sets
  // the front cells it wrote from `back` and takes its end state. Only for
  // a plain record made in this encoder's state at `back`'s size, from a
  // front and a back holding the same cells as `front` and `back` do now
  // (so the bytes are those Encode would write); false, with nothing
  // done, when the state or the size differ or the record is not plain.
  bool Replay(const FrameRecord& record, const CellBuffer& back, CellBuffer* front,
              std::string* out);
  FrameEncoderState State() const;
  // The terminal's state is unknown: the next Encode repaints everything.
  void Invalidate() { valid_ = false; }
  // Whether `back` comes with dirty spans that cover every change since
  // the previous Encode (its owner clears them after each frame); without
  // them every cell is compared.
  void SetDirtyTracking(bool on) { dirty_tracking_ = on; }
  // Where the cursor is shown after each frame; none hides it.
  void SetCursor(std::optional<std::pair<int, int>> cursor) { cursor_ = cursor; }
  ColorMode Mode() const { return mode_; }
  // Whether underline styles (SGR 4:n) and colours (SGR 58) are written;
  // on by default. Off, every underline is the plain one in the text's
  // colour, for terminals that cannot parse the colon forms. Links (OSC 8)
  // are always written: terminals that do not know them skip them.
  void SetStyledUnderlines(bool on) { styled_underlines_ = on; }

  // The sequences that change the terminal's style from `from` to `to`
  // (empty when they are equal): OSC 8 when the link changes, then SGR.
  void AppendStyleChange(const Style& from, const Style& to, std::string* out) const;

 private:
  // AppendStyleChange through a small memo of recent changes: a frame
  // goes back and forth between the same few styles.
  void ChangeStyle(const Style& from, const Style& to, std::string* out);
  void MoveTo(int x, int y, int width, const CellBuffer& front, std::string* out);
  void WriteCell(const Cell& cell, std::string* out);
  void EncodeCells(const CellBuffer& back, CellBuffer* front, std::string* out,
                   FrameRecord* record);

  ColorMode mode_;
  bool styled_underlines_ = true;
  bool valid_ = false;
  bool dirty_tracking_ = false;
  Style current_;      // the terminal's current style (valid_ only)
  int cursor_x_ = -1;  // the terminal's cursor, -1 when unknown
  int cursor_y_ = -1;
  std::optional<std::pair<int, int>> cursor_;
  bool cursor_shown_ = false;

  // Style changes remembered, each in the slot its styles hash to.
  static constexpr int kStyleMemoSlotBits = 5;
  static constexpr size_t kStyleMemoSlots = size_t{1} << kStyleMemoSlotBits;
  // Longest change remembered (every attribute and three 24-bit colours
  // take 73 bytes); longer ones (with a link target) are built each time.
  static constexpr size_t kStyleMemoBytes = 80;
  struct StyleMemo {
    Style from, to;
    uint8_t size = 0;  // 0: empty slot
    char bytes[kStyleMemoBytes];
  };
  std::array<StyleMemo, kStyleMemoSlots> style_memo_{};
};

}  // namespace grille::screen
