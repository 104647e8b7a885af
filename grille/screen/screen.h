#pragma once
// `Screen`: what the toolkit draws on and reads input from. Two kinds
// exist: `TermScreen` (a real terminal over a byte stream, term_screen.h)
// and `SimulationScreen` (in memory, for tests, sim_screen.h).
//
//   std::shared_ptr<screen::Screen> s = ...;
//   if (base::Error err = s->Init()) return err;
//   s->SetContent(0, 0, U'x', {}, screen::StyleDefault);
//   s->Show();                                   // writes what changed
//   std::optional<screen::Event> ev = s->PollEvent();  // none once finished
//   s->Fini();
//
// Threads: drawing (SetContent, GetContent, Clear, Show, the cursor) from
// one thread at a time; PollEvent from one other thread; Fini, Suspend,
// Resume, the mode switches and Beep from any thread. Implementations
// guard their state with one lock of their own, never held while calling
// out.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/error.h"
#include "grille/screen/cells.h"
#include "grille/screen/event.h"
#include "grille/screen/style.h"

namespace grille::screen {

class FrameShare;

inline const base::Error& ErrScreenInitialized =
    base::Error::Sentinel("screen already initialized");
// Init, Suspend, Resume or Beep after Fini.
inline const base::Error& ErrScreenFinished = base::Error::Sentinel("screen finished");

class Screen {
 public:
  virtual ~Screen() = default;

  // Takes over the terminal; once only.
  virtual base::Error Init() = 0;
  // Gives the terminal back (every mode switched on is switched off) and
  // ends PollEvent; later calls do nothing.
  virtual void Fini() = 0;
  virtual std::pair<int, int> Size() const = 0;
  // The next event, waiting for it; none once the screen is finished or
  // its terminal is gone.
  virtual std::optional<Event> PollEvent() = 0;

  virtual void Clear() = 0;
  virtual void Fill(char32_t rune, const Style& style) = 0;
  virtual void SetContent(int x, int y, char32_t main, std::u32string_view comb,
                          const Style& style) = 0;
  // SetContent of `rune` (no combining runes) on every cell of the
  // rectangle; screens that hold their cells override it to fill at once.
  virtual void FillRect(int x, int y, int width, int height, char32_t rune, const Style& style) {
    for (int row = y; row < y + height; ++row) {
      for (int column = x; column < x + width; ++column) SetContent(column, row, rune, {}, style);
    }
  }
  virtual CellContent GetContent(int x, int y) const = 0;
  // SetContent of each of `cells` along row y from column x on, for cells
  // as a CellBuffer holds them (such as GetCells read); screens that hold
  // their cells override it to copy at once.
  virtual void SetCells(int x, int y, std::span<const Cell> cells) {
    for (size_t i = 0; i < cells.size(); ++i) {
      SetContent(x + static_cast<int>(i), y, cells[i].main, cells[i].comb, cells[i].style);
    }
  }
  // A count that moves on with every change of a cell of row y, so the
  // same count tells the row holds what it held; none from screens that
  // keep no count (and for rows outside).
  virtual std::optional<uint64_t> RowChanges(int y) const {
    (void)y;
    return std::nullopt;
  }
  // RowChanges of rows y, y + 1, ... into `out`, at one go; false, with
  // `out` left in any state, from screens that keep no count and when a
  // row is outside.
  virtual bool RowChangesFrom(int y, std::span<uint64_t> out) const {
    for (size_t i = 0; i < out.size(); ++i) {
      std::optional<uint64_t> changes = RowChanges(y + static_cast<int>(i));
      if (!changes) return false;
      out[i] = *changes;
    }
    return true;
  }
  // The columns [first, last] of row y changed since the last Show (first
  // > last: none): every other cell of the row holds what it held then.
  // None from screens that keep no record (and for rows outside).
  virtual std::optional<std::pair<int, int>> ChangedSpan(int y) const {
    (void)y;
    return std::nullopt;
  }
  // Appends to `runs` the runs [first, last] of columns in [x, end) of row
  // y changed since the last Show, left to right: every other cell of that
  // stretch holds what it held then. False, with nothing appended, from
  // screens that keep no record (and for rows outside).
  virtual bool ChangedRuns(int y, int x, int end, std::vector<std::pair<int, int>>& runs) const {
    (void)y, (void)x, (void)end, (void)runs;
    return false;
  }
  // GetContent of the cells along row y from column x on, into `out`.
  virtual void GetCells(int x, int y, std::span<Cell> out) const {
    for (size_t i = 0; i < out.size(); ++i) {
      CellContent content = GetContent(x + static_cast<int>(i), y);
      out[i] = Cell{.main = content.main,
                    .width = static_cast<uint8_t>(content.width == 2 ? 2 : 1),
                    .style = content.style,
                    .comb = std::move(content.comb)};
    }
  }
  // A stamp of the cells being drawn (CellBuffer::ContentStamp): the same
  // stamp on two screens means the same cells. None from screens that keep
  // none.
  virtual std::optional<uint64_t> ContentStamp() const { return std::nullopt; }
  // The cells being drawn are known to be those that had `stamp` (the
  // caller made them so, by copying every cell that differed).
  virtual void TakeContentStamp(uint64_t stamp) { (void)stamp; }
  // Shows the frames the screens of `share` encoded for the same cells
  // and state instead of encoding them again (screens that encode do);
  // none: alone.
  virtual void ShareFrames(std::shared_ptr<FrameShare> share) { (void)share; }
  // At the next Show, the cells are compared with those another screen of
  // the group offered last, and take their stamp when they are the same;
  // with Offer, they are offered in turn when they are not. Each costs a
  // look at every cell (and a copy of them for an offer).
  virtual void MeetCellsAtNextShow() {}
  virtual void OfferCellsAtNextShow() {}
  // Encodes the cells changed since the last frame now, for the next Show
  // to write (the other screens of a group can write it meanwhile); screens
  // that encode nothing do nothing.
  virtual void PrepareFrame() {}
  virtual void Show() = 0;
  // Redraws everything at the next Show.
  virtual void Sync() = 0;
  virtual void HideCursor() = 0;
  virtual void ShowCursor(int x, int y) = 0;

  // Hands the terminal back for a while (modes off, line discipline
  // restored) and takes it again.
  virtual base::Error Suspend() = 0;
  virtual base::Error Resume() = 0;
  virtual void EnableMouse() = 0;
  virtual void DisableMouse() = 0;
  virtual void EnablePaste() = 0;
  virtual void DisablePaste() = 0;
  // Rings this screen's own terminal bell.
  virtual base::Error Beep() = 0;
};

}  // namespace grille::screen
