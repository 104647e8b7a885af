#pragma once
// `CellBuffer`: a grid of terminal cells, what a screen holds between draws.
//
//   screen::CellBuffer cells(80, 24);
//   cells.Set(0, 0, U'中', {}, screen::StyleDefault);  // takes cells 0 and 1
//   const screen::Cell& c = cells.At(0, 0);           // c.width == 2
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "grille/screen/style.h"

namespace grille::screen {
namespace cells_detail {
// A stamp no buffer had before (never 0).
uint64_t NewContentStamp();
}  // namespace cells_detail

// Largest screen side in cells; bigger sizes are clamped (no terminal is
// that large, and cell storage grows with the product of both sides).
inline constexpr int kMaxScreenSide = 4096;
// Combining runes kept per cell; more are dropped.
inline constexpr size_t kMaxCombining = 8;

// Laid out in 64 bytes (one cache line's worth): the frame encoder
// compares two buffers of these cell by cell.
struct Cell {
  char32_t main = ' ';
  uint8_t width = 1;  // 1 or 2
  Style style;
  std::u32string comb;

  bool operator==(const Cell&) const = default;
};
static_assert(sizeof(Cell) <= 64);

// What GetContent answers.
struct CellContent {
  char32_t main = ' ';
  std::u32string comb;
  Style style;
  int width = 1;
};

class CellBuffer {
 public:
  CellBuffer() = default;
  CellBuffer(int width, int height) { Resize(width, height); }

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Keeps the cells that still fit; new cells are blank.
  void Resize(int width, int height);
  // Every cell a space in `style`.
  void Fill(const Style& style);
  // Sets every cell of the rectangle (clipped to the buffer) to `rune` in
  // `style`, as Set would one by one.
  void FillRect(int x, int y, int width, int height, char32_t rune, const Style& style);
  bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
  // Stores a cell; positions outside are ignored. A control or zero-width
  // main rune is stored as a space (with the zero-width rune among the
  // combining ones), so what is stored can always be written out.
  void Set(int x, int y, char32_t main, std::u32string_view comb, const Style& style);
  const Cell& At(int x, int y) const { return cells_[static_cast<size_t>(y) * width_ + x]; }
  Cell& At(int x, int y) { return cells_[static_cast<size_t>(y) * width_ + x]; }
  CellContent Get(int x, int y) const;
  // Sets the cells of row y from column x on to `cells`, as Set would one
  // by one with each cell's runes and style (cells past the buffer are
  // ignored). The cells are as a CellBuffer holds them (At): they are
  // stored as they are, and the same plain cell stays clean.
  void SetRow(int x, int y, std::span<const Cell> cells);
  // The cells of row y from column x on, as At holds them; blank ones for
  // positions outside.
  void GetRow(int x, int y, std::span<Cell> out) const;

  // "Set" below means changed by Set: setting a plain cell (one rune, no
  // combining ones) to what it holds leaves it clean.
  //
  // The columns of row y set since the last ClearDirty, as [first, last];
  // first > last when none was.
  std::pair<int, int> DirtySpan(int y) const { return dirty_[static_cast<size_t>(y)]; }
  // Whether cell (x, y) was set since the last ClearDirty.
  bool IsDirty(int x, int y) const {
    uint64_t word = dirty_bits_[static_cast<size_t>(y) * words_ + static_cast<size_t>(x) / 64];
    return (word >> (x % 64)) & 1;
  }
  // The first column from x on of row y set since the last ClearDirty;
  // Width() when there is none.
  int NextDirty(int x, int y) const;
  // The first column from x on of row y not set since the last ClearDirty;
  // Width() when there is none.
  int NextClean(int x, int y) const;
  // Appends the runs [first, last] of columns in [x, end) of row y set
  // since the last ClearDirty, left to right.
  void AppendDirtyRuns(int y, int x, int end, std::vector<std::pair<int, int>>& runs) const;
  void MarkAllDirty();
  void ClearDirty();
  // The rows with a column set since the last ClearDirty.
  size_t DirtyRowCount() const { return dirty_rows_.size(); }

  // A count that moves on with every change of a cell of row y (Set,
  // FillRect, SetRow, Fill, MarkAllDirty, Resize; not writes through At):
  // the same count means the row holds what it held. Counts of different
  // buffers, or of one buffer before and after a Resize, never meet.
  uint64_t RowChanges(int y) const { return row_changes_[static_cast<size_t>(y)]; }
  // RowChanges of rows y, y + 1, ... into `out`; false, with nothing
  // read, when a row is outside.
  bool RowChangesFrom(int y, std::span<uint64_t> out) const {
    if (y < 0 || static_cast<int64_t>(y) + static_cast<int64_t>(out.size()) > height_) return false;
    std::copy_n(row_changes_.begin() + y, out.size(), out.begin());
    return true;
  }

  // A stamp of the cells as they are now (never 0): it moves on with every
  // change of a cell (as RowChanges does), and no other buffer has it
  // unless given it with TakeContentStamp. So two buffers with the same
  // stamp hold the same cells, at the same size.
  uint64_t ContentStamp() const {
    if (stamp_ == 0) stamp_ = cells_detail::NewContentStamp();
    return stamp_;
  }
  // The cells are known to be those of the buffer whose ContentStamp was
  // `stamp` (the caller made them so): this buffer takes that stamp.
  void TakeContentStamp(uint64_t stamp) { stamp_ = stamp; }

 private:
  // Marks cell (x, y) as set since the last ClearDirty.
  void MarkSet(int x, int y);
  // The row's part of MarkSet for cells first to last of row y, whose
  // dirty bits the caller sets.
  void MarkSpanSet(int y, int first, int last);

  int width_ = 0;
  int height_ = 0;
  std::vector<Cell> cells_;
  std::vector<std::pair<int, int>> dirty_;  // per row
  std::vector<int> dirty_rows_;             // the rows whose span is not empty
  size_t words_ = 0;                        // per row in dirty_bits_
  std::vector<uint64_t> dirty_bits_;        // a bit per cell set since ClearDirty
  std::vector<uint64_t> row_changes_;       // per row: RowChanges
  mutable uint64_t stamp_ = 0;              // ContentStamp; 0: none minted since the last change
};

}  // namespace grille::screen
