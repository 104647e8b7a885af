#include "grille/screen/cells.h"

#include <algorithm>
#include <atomic>
#include <bit>

#include "grille/screen/unicode.h"

namespace grille::screen {
namespace cells_detail {

// Where the change counts of a resized buffer start: far from those of
// every other buffer (a row changes fewer than 2^32 times).
uint64_t FreshRowChanges() {
  static std::atomic<uint64_t> next{0};
  return next.fetch_add(uint64_t{1} << 32, std::memory_order_relaxed);
}

uint64_t NewContentStamp() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// `to = from`, but a cell without combining runes (nearly every cell)
// copies its fields alone: the string assignment is an out-of-line call
// that costs more than the rest of the copy.
inline void AssignCell(Cell& to, const Cell& from) {
  if (from.comb.empty()) {
    to.comb.clear();
    to.main = from.main;
    to.width = from.width;
    to.style = from.style;
  } else {
    to = from;
  }
}

}  // namespace cells_detail

void CellBuffer::Resize(int width, int height) {
  width = std::clamp(width, 0, kMaxScreenSide);
  height = std::clamp(height, 0, kMaxScreenSide);
  if (width == width_ && height == height_) return;
  std::vector<Cell> cells(static_cast<size_t>(width) * height);
  for (int y = 0; y < std::min(height, height_); ++y) {
    for (int x = 0; x < std::min(width, width_); ++x) {
      cells[static_cast<size_t>(y) * width + x] = std::move(At(x, y));
    }
  }
  cells_ = std::move(cells);
  width_ = width;
  height_ = height;
  dirty_.resize(static_cast<size_t>(height));
  dirty_rows_.reserve(static_cast<size_t>(height));
  words_ = (static_cast<size_t>(width) + 63) / 64;
  dirty_bits_.assign(words_ * static_cast<size_t>(height), 0);
  row_changes_.assign(static_cast<size_t>(height), cells_detail::FreshRowChanges());
  stamp_ = 0;
  MarkAllDirty();
}

void CellBuffer::MarkAllDirty() {
  dirty_rows_.clear();
  for (size_t y = 0; y < dirty_.size(); ++y) {
    dirty_[y] = {0, width_ - 1};
    if (width_ > 0) dirty_rows_.push_back(static_cast<int>(y));
  }
  std::fill(dirty_bits_.begin(), dirty_bits_.end(), ~uint64_t{0});
  for (uint64_t& changes : row_changes_) ++changes;
  stamp_ = 0;
}

void CellBuffer::ClearDirty() {
  for (int row : dirty_rows_) {
    auto y = static_cast<size_t>(row);
    auto& span = dirty_[y];
    if (span.first > span.second) continue;
    std::fill_n(dirty_bits_.begin() + static_cast<std::ptrdiff_t>(y * words_ + span.first / 64),
                span.second / 64 - span.first / 64 + 1, uint64_t{0});
    span = {width_, -1};
  }
  dirty_rows_.clear();
}

int CellBuffer::NextDirty(int x, int y) const {
  if (x >= width_) return width_;
  size_t row = static_cast<size_t>(y) * words_;
  size_t index = static_cast<size_t>(x) / 64;
  uint64_t word = dirty_bits_[row + index] & (~uint64_t{0} << (x % 64));
  while (word == 0) {
    if (++index >= words_) return width_;
    word = dirty_bits_[row + index];
  }
  return std::min(width_, static_cast<int>(index * 64) + std::countr_zero(word));
}

void CellBuffer::AppendDirtyRuns(int y, int x, int end,
                                 std::vector<std::pair<int, int>>& runs) const {
  if (y < 0 || y >= height_) return;
  end = std::min(end, width_);
  for (int first = NextDirty(std::max(x, 0), y); first < end;) {
    int next_clean = std::min(NextClean(first, y), end);
    runs.emplace_back(first, next_clean - 1);
    if (next_clean >= end) break;
    first = NextDirty(next_clean, y);
  }
}

void CellBuffer::Fill(const Style& style) {
  for (Cell& cell : cells_) {
    cell.main = ' ';
    cell.comb.clear();
    cell.style = style;
    cell.width = 1;
  }
  MarkAllDirty();
}

void CellBuffer::Set(int x, int y, char32_t main, std::u32string_view comb, const Style& style) {
  if (!Contains(x, y)) return;
  Cell& cell = At(x, y);
  int width = RuneWidth(main);
  // Drawing a plain cell over the same one changes nothing: the cell stays
  // clean, so the frame encoder passes it over (redraws repaint whole
  // areas of which little changes).
  if (width > 0 && comb.empty() && cell.main == main && cell.width == (width > 1 ? 2 : 1) &&
      cell.comb.empty() && cell.style == style) {
    return;
  }
  MarkSet(x, y);
  cell.comb.clear();
  if (width == 0) {
    if (main >= 0x20 && !(main >= 0x7F && main < 0xA0)) cell.comb.push_back(main);
    main = ' ';
    width = 1;
  }
  for (char32_t rune : comb) {
    if (cell.comb.size() >= kMaxCombining) break;
    if (rune < 0x20 || (rune >= 0x7F && rune < 0xA0)) continue;
    cell.comb.push_back(rune);
  }
  cell.main = main;
  cell.style = style;
  cell.width = static_cast<uint8_t>(width > 1 ? 2 : 1);
}

void CellBuffer::MarkSet(int x, int y) {
  dirty_bits_[static_cast<size_t>(y) * words_ + static_cast<size_t>(x) / 64] |= uint64_t{1}
                                                                                << (x % 64);
  MarkSpanSet(y, x, x);
}

void CellBuffer::MarkSpanSet(int y, int first, int last) {
  stamp_ = 0;
  ++row_changes_[static_cast<size_t>(y)];
  auto& span = dirty_[static_cast<size_t>(y)];
  if (span.first > span.second) dirty_rows_.push_back(y);
  span.first = std::min(span.first, first);
  span.second = std::max(span.second, last);
}

void CellBuffer::FillRect(int x, int y, int width, int height, char32_t rune, const Style& style) {
  int x0 = std::max(x, 0), y0 = std::max(y, 0);
  auto end = [](int from, int size, int limit) {
    return static_cast<int>(std::min<int64_t>(int64_t{from} + std::max(size, 0), limit));
  };
  int x1 = end(x, width, width_), y1 = end(y, height, height_);
  if (RuneWidth(rune) != 1) {
    // Wide, zero-width or control runes: Set knows what they become.
    for (int row = y0; row < y1; ++row) {
      for (int column = x0; column < x1; ++column) Set(column, row, rune, {}, style);
    }
    return;
  }
  for (int row = y0; row < y1; ++row) {
    for (int column = x0; column < x1; ++column) {
      Cell& cell = At(column, row);
      if (cell.main == rune && cell.width == 1 && cell.comb.empty() && cell.style == style) {
        continue;  // as Set: the same plain cell stays clean
      }
      MarkSet(column, row);
      cell.main = rune;
      cell.width = 1;
      cell.comb.clear();
      cell.style = style;
    }
  }
}

void CellBuffer::SetRow(int x, int y, std::span<const Cell> cells) {
  if (y < 0 || y >= height_) return;
  // The cells inside the buffer: cells[skip, skip + count) at columns
  // first on.
  const auto skip =
      static_cast<size_t>(std::clamp<int64_t>(-int64_t{x}, 0, static_cast<int64_t>(cells.size())));
  const int64_t first = int64_t{x} + static_cast<int64_t>(skip);
  if (first >= width_) return;
  const auto count = static_cast<size_t>(
      std::min<int64_t>(static_cast<int64_t>(cells.size() - skip), width_ - first));
  // The changed cells are marked as Set would mark them one by one, but
  // the row's count, span and stamp once for the whole run.
  uint64_t* bits = &dirty_bits_[static_cast<size_t>(y) * words_];
  int changed_first = width_;
  int changed_last = -1;
  for (size_t i = 0; i < count; ++i) {
    const Cell& want = cells[skip + i];
    const auto at = static_cast<int>(first + static_cast<int64_t>(i));
    if (want.width != 1 && want.width != 2) {
      Set(at, y, want.main, want.comb, want.style);  // not as a buffer holds it
      continue;
    }
    Cell& cell = At(at, y);
    if (want.comb.empty() && cell.comb.empty() && cell.main == want.main &&
        cell.width == want.width && cell.style == want.style) {
      continue;  // as Set: the same plain cell stays clean
    }
    bits[static_cast<size_t>(at) / 64] |= uint64_t{1} << (at % 64);
    changed_first = std::min(changed_first, at);
    changed_last = at;
    cells_detail::AssignCell(cell, want);
  }
  if (changed_last >= 0) MarkSpanSet(y, changed_first, changed_last);
}

void CellBuffer::GetRow(int x, int y, std::span<Cell> out) const {
  // The columns inside the buffer, [first, end) of `out`; blanks around.
  size_t first = 0;
  size_t end = 0;
  if (y >= 0 && y < height_) {
    first =
        static_cast<size_t>(std::clamp<int64_t>(-int64_t{x}, 0, static_cast<int64_t>(out.size())));
    end = static_cast<size_t>(std::clamp<int64_t>(int64_t{width_} - x, static_cast<int64_t>(first),
                                                  static_cast<int64_t>(out.size())));
  }
  for (size_t i = 0; i < first; ++i) out[i] = Cell{};
  if (first < end) {
    const Cell* from = &At(static_cast<int>(x + static_cast<int64_t>(first)), y);
    for (size_t i = first; i < end; ++i) cells_detail::AssignCell(out[i], *from++);
  }
  for (size_t i = std::max(first, end); i < out.size(); ++i) out[i] = Cell{};
}

CellContent CellBuffer::Get(int x, int y) const {
  if (!Contains(x, y)) return CellContent{};
  const Cell& cell = At(x, y);
  return CellContent{
      .main = cell.main, .comb = cell.comb, .style = cell.style, .width = cell.width};
}

}  // namespace grille::screen

namespace grille::screen {

int CellBuffer::NextClean(int x, int y) const {
  if (x >= width_) return width_;
  size_t row = static_cast<size_t>(y) * words_;
  size_t index = static_cast<size_t>(x) / 64;
  uint64_t word = ~dirty_bits_[row + index] & (~uint64_t{0} << (x % 64));
  while (word == 0) {
    if (++index >= words_) return width_;
    word = ~dirty_bits_[row + index];
  }
  return std::min(width_, static_cast<int>(index * 64) + std::countr_zero(word));
}

}  // namespace grille::screen
