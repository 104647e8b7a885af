/*
 * Passes frames to a simulation screen and counts them, so that waiters can test each newly shown
 * frame against a predicate. Show and WaitFor meet in the frame counter under mu_, while the
 * predicate itself runs unlocked.
 */
#include "vantic/ui/testing/watched_screen.h"

#include "base/text/utf8.h"

namespace vantic::ui::testing {

WatchedScreen::WatchedScreen(int width, int height) : sim_(width, height) {}

std::string CellsText(const grille::screen::CellBuffer& cells) {
  std::string text;
  for (int y = 0; y < cells.Height(); ++y) {
    for (int x = 0; x < cells.Width();) {
      const grille::screen::Cell& cell = cells.At(x, y);
      base::AppendRune(text, cell.main);
      for (char32_t rune : cell.comb) base::AppendRune(text, rune);
      // A cell of width 2 skips the column it also covers; width 0 still advances by one, so the
      // loop ends.
      x += cell.width > 1 ? cell.width : 1;
    }
    text += '\n';
  }
  return text;
}

void WatchedScreen::Show() {
  sim_.Show();
  {
    std::lock_guard lock(mu_);
    ++frames_;
  }
  shown_.notify_all();
}

void WatchedScreen::Fini() {
  sim_.Fini();
  shown_.notify_all();
}

bool WatchedScreen::WaitFor(const std::function<bool(const grille::screen::CellBuffer&)>& pred,
                            std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  while (true) {
    // Read before the check: if Show raises the count from 3 to 4 while `pred` runs, the wait
    // below returns at once instead of missing that frame.
    uint64_t seen = frames_;
    lock.unlock();
    bool holds = pred(sim_.ShownCells());
    lock.lock();
    if (holds) return true;
    if (!shown_.wait_until(lock, deadline, [&] { return frames_ != seen; })) return false;
  }
}

bool WatchedScreen::WaitText(std::string_view needle,
                             std::chrono::steady_clock::time_point deadline) {
  return WaitFor(
      [needle](const grille::screen::CellBuffer& cells) {
        return CellsText(cells).find(needle) != std::string::npos;
      },
      deadline);
}

std::string WatchedScreen::Text() const { return CellsText(sim_.ShownCells()); }

}  // namespace vantic::ui::testing
