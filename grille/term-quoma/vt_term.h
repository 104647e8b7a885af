#pragma once
// `VtTerm`: a VT terminal emulator (xterm-like, over libvterm) that takes a
// program's output bytes and keeps its screen: cells, cursor, size, the
// alternate screen.
//
//   term_quoma::VtTerm term(80, 25);
//   term.Write("\x1b[31mred\x1b[m");
//   term_quoma::VtCell cell = term.Cell(0, 0);  // 'r', red foreground
//   term.Resize(100, 30);
//
// Not thread-safe: the owner serialises every call.
#include <cstdint>
#include <memory>
#include <string_view>

namespace grille::term_quoma {

// One emulator colour.
struct VtColor {
  enum class Kind : uint8_t { kDefault, kPalette, kRGB };
  Kind kind = Kind::kDefault;
  uint32_t value = 0;  // palette index 0..255, or 0xRRGGBB
  bool operator==(const VtColor&) const = default;
};

struct VtCell {
  // The cell's first character; 0 for an empty cell and for the right
  // half of a wide character.
  char32_t main = 0;
  int width = 1;  // 2 for a wide character (its right half follows)
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool reverse = false;
  bool blink = false;
  VtColor fg;
  VtColor bg;
};

struct VtCursor {
  int x = 0;
  int y = 0;
  bool visible = true;
};

class VtTerm {
 public:
  // Sizes are clamped to 1..kMaxVtSide.
  VtTerm(int cols, int rows);
  ~VtTerm();
  VtTerm(const VtTerm&) = delete;
  VtTerm& operator=(const VtTerm&) = delete;

  // Takes the program's output.
  void Write(std::string_view bytes);
  // Columns and rows.
  std::pair<int, int> Size() const;
  VtCursor Cursor() const;
  // The cell at column x, row y; an empty cell outside the screen.
  VtCell Cell(int x, int y) const;
  // As a terminal does, also puts the scroll margins back to the whole
  // screen; the cursor stays where it is (on its line when rows go).
  void Resize(int cols, int rows);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A side beyond any real terminal; larger sizes are clamped (the emulator
// keeps cols x rows cells).
inline constexpr int kMaxVtSide = 4096;

}  // namespace grille::term_quoma
