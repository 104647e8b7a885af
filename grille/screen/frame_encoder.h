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

#include "grille/screen/cells.h"
#include "grille/screen/style.h"

namespace grille::screen {

enum class ColorMode : uint8_t {
  k256,        // RGB colours become the nearest of the 256 palette
  kTrueColor,  // RGB colours are written as they are
};

// kTrueColor when COLORTERM is "truecolor" or "24bit", else k256.
ColorMode ColorModeFromEnvironment();

class FrameEncoder {
 public:
  explicit FrameEncoder(ColorMode mode = ColorMode::kTrueColor) : mode_(mode) {}

  // Appends the bytes that turn `front` into `back` and updates `front`.
  // After Invalidate (and at first) the frame starts with a cleared screen.
  void Encode(const CellBuffer& back, CellBuffer* front, std::string* out);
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
