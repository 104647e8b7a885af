#pragma once
// `SimulationScreen`: a screen in memory, for tests. Events are injected
// whole or as raw terminal bytes (decoded by the real input decoder);
// cells are read back with GetContent (what was drawn) or ShownCells (what
// the last Show made visible).
//
//   auto sim = std::make_shared<screen::SimulationScreen>(80, 24);
//   MUST(sim->Init());
//   sim->InjectBytes("\x1b[<0;5;3M");     // a left press at (4, 2)
//   sim->SetSize(100, 30);                // queues a resize event
#include <mutex>
#include <string_view>

#include "base/queue/bounded_queue.h"
#include "grille/screen/cells.h"
#include "grille/screen/input_decoder.h"
#include "grille/screen/screen.h"

namespace grille::screen {

// Injected events waiting to be polled; more are refused (tests that flood
// a screen without polling it would otherwise grow without bound).
inline constexpr size_t kSimulationEventCapacity = 4096;

class SimulationScreen final : public Screen {
 public:
  // `event_capacity` events may wait to be polled (at least one); more are
  // refused.
  explicit SimulationScreen(int width = 80, int height = 25,
                            size_t event_capacity = kSimulationEventCapacity);

  base::Error Init() override;
  void Fini() override;
  std::pair<int, int> Size() const override;
  std::optional<Event> PollEvent() override;
  void Clear() override;
  void Fill(char32_t rune, const Style& style) override;
  void SetContent(int x, int y, char32_t main, std::u32string_view comb,
                  const Style& style) override;
  void FillRect(int x, int y, int width, int height, char32_t rune, const Style& style) override;
  CellContent GetContent(int x, int y) const override;
  void SetCells(int x, int y, std::span<const Cell> cells) override;
  void GetCells(int x, int y, std::span<Cell> out) const override;
  std::optional<uint64_t> RowChanges(int y) const override;
  bool RowChangesFrom(int y, std::span<uint64_t> out) const override;
  std::optional<std::pair<int, int>> ChangedSpan(int y) const override;
  bool ChangedRuns(int y, int x, int end, std::vector<std::pair<int, int>>& runs) const override;
  void Show() override;
  void Sync() override { Show(); }
  void HideCursor() override;
  void ShowCursor(int x, int y) override;
  base::Error Suspend() override;
  base::Error Resume() override;
  void EnableMouse() override;
  void DisableMouse() override;
  void EnablePaste() override;
  void DisablePaste() override;
  base::Error Beep() override;

  // ---- test controls ----
  // False when the queue is full or the screen finished.
  bool InjectEvent(Event event);
  bool InjectKey(Key key, char32_t rune, ModMask mods = kModNone);
  bool InjectMouse(int x, int y, ButtonMask buttons, ModMask mods = kModNone);
  // Decodes terminal input bytes; a pending lone Escape is flushed.
  void InjectBytes(std::string_view bytes);
  // Resizes the cells and queues a resize event.
  void SetSize(int width, int height);

  CellBuffer ShownCells() const;
  int ShowCount() const;
  int BellCount() const;
  bool MouseEnabled() const;
  bool PasteEnabled() const;
  bool Suspended() const;
  bool Finished() const;
  std::optional<std::pair<int, int>> Cursor() const;

 private:
  mutable std::mutex mu_;
  CellBuffer back_;                            // guarded by mu_
  CellBuffer shown_;                           // guarded by mu_
  InputDecoder decoder_;                       // guarded by mu_
  std::optional<std::pair<int, int>> cursor_;  // guarded by mu_
  int shows_ = 0;                              // guarded by mu_
  int bells_ = 0;                              // guarded by mu_
  bool initialized_ = false;                   // guarded by mu_
  bool finished_ = false;                      // guarded by mu_
  bool mouse_ = false;                         // guarded by mu_
  bool paste_ = false;                         // guarded by mu_
  bool suspended_ = false;                     // guarded by mu_
  base::BoundedQueue<Event> events_;
};

}  // namespace grille::screen
