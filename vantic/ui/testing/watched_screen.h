#pragma once
// `WatchedScreen`: a simulation screen that tells waiters about every
// frame it shows, so tests and benchmarks wait for what a UI shows instead
// of sleeping.
//
//   auto screen = std::make_shared<WatchedScreen>(100, 40);
//   ASSERT_TRUE(screen->WaitText("You:", deadline));
//   ASSERT_TRUE(screen->WaitFor([](const grille::screen::CellBuffer& cells) { ... }, deadline));
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "grille/screen/sim_screen.h"

namespace vantic::ui::testing {

class WatchedScreen final : public grille::screen::Screen {
 public:
  WatchedScreen(int width, int height);

  // Waits until `pred` holds for the frame shown last (checked at once and
  // after every Show); false when `deadline` passed first.
  bool WaitFor(const std::function<bool(const grille::screen::CellBuffer&)>& pred,
               std::chrono::steady_clock::time_point deadline);
  bool WaitText(std::string_view needle, std::chrono::steady_clock::time_point deadline);
  // The shown frame as text, one line per row.
  std::string Text() const;
  grille::screen::SimulationScreen& Sim() { return sim_; }

  base::Error Init() override { return sim_.Init(); }
  void Fini() override;
  std::pair<int, int> Size() const override { return sim_.Size(); }
  std::optional<grille::screen::Event> PollEvent() override { return sim_.PollEvent(); }
  void Clear() override { sim_.Clear(); }
  void Fill(char32_t rune, const grille::screen::Style& style) override { sim_.Fill(rune, style); }
  void SetContent(int x, int y, char32_t main, std::u32string_view comb,
                  const grille::screen::Style& style) override {
    sim_.SetContent(x, y, main, comb, style);
  }
  void FillRect(int x, int y, int width, int height, char32_t rune,
                const grille::screen::Style& style) override {
    sim_.FillRect(x, y, width, height, rune, style);
  }
  grille::screen::CellContent GetContent(int x, int y) const override {
    return sim_.GetContent(x, y);
  }
  void SetCells(int x, int y, std::span<const grille::screen::Cell> cells) override {
    sim_.SetCells(x, y, cells);
  }
  void GetCells(int x, int y, std::span<grille::screen::Cell> out) const override {
    sim_.GetCells(x, y, out);
  }
  std::optional<uint64_t> RowChanges(int y) const override { return sim_.RowChanges(y); }
  bool RowChangesFrom(int y, std::span<uint64_t> out) const override {
    return sim_.RowChangesFrom(y, out);
  }
  std::optional<std::pair<int, int>> ChangedSpan(int y) const override {
    return sim_.ChangedSpan(y);
  }
  bool ChangedRuns(int y, int x, int end, std::vector<std::pair<int, int>>& runs) const override {
    return sim_.ChangedRuns(y, x, end, runs);
  }
  void Show() override;
  void Sync() override { Show(); }
  void HideCursor() override { sim_.HideCursor(); }
  void ShowCursor(int x, int y) override { sim_.ShowCursor(x, y); }
  base::Error Suspend() override { return sim_.Suspend(); }
  base::Error Resume() override { return sim_.Resume(); }
  void EnableMouse() override { sim_.EnableMouse(); }
  void DisableMouse() override { sim_.DisableMouse(); }
  void EnablePaste() override { sim_.EnablePaste(); }
  void DisablePaste() override { sim_.DisablePaste(); }
  base::Error Beep() override { return sim_.Beep(); }

 private:
  grille::screen::SimulationScreen sim_;
  std::mutex mu_;  // a leaf
  std::condition_variable shown_;
  uint64_t frames_ = 0;  // guarded by mu_
};

// The cells' text, one line per row (wide characters once).
std::string CellsText(const grille::screen::CellBuffer& cells);

}  // namespace vantic::ui::testing
