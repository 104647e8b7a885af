/*
 * Keeps a screen as two cell buffers in memory: drawing changes back_, and Show copies it to
 * shown_ as the visible frame. Input takes another path: injected keys, mouse events, decoded
 * bytes and resizes enter the bounded queue events_, which PollEvent drains. mu_ guards everything
 * but the queue; SetSize pushes while holding it, but PollEvent has to wait without it. Fini
 * closes the queue, which ends polling.
 */
#include "grille/screen/sim_screen.h"

#include <algorithm>

#include "base/context/context.h"

namespace grille::screen {

SimulationScreen::SimulationScreen(int width, int height, size_t event_capacity)
    : events_(std::max<size_t>(1, event_capacity)) {
  back_.Resize(width, height);
  shown_.Resize(width, height);
}

base::Error SimulationScreen::Init() {
  std::lock_guard lock(mu_);
  // finished_ is tested first, so Init after Fini reports a finished screen even if it had been
  // initialized before.
  if (finished_) return ErrScreenFinished;
  if (initialized_) return ErrScreenInitialized;
  initialized_ = true;
  return {};
}

void SimulationScreen::Fini() {
  {
    std::lock_guard lock(mu_);
    if (finished_) return;
    finished_ = true;
    mouse_ = false;
    paste_ = false;
    cursor_.reset();
  }
  events_.Close();
}

std::pair<int, int> SimulationScreen::Size() const {
  std::lock_guard lock(mu_);
  return {back_.Width(), back_.Height()};
}

std::optional<Event> SimulationScreen::PollEvent() {
  // mu_ is not held while waiting; otherwise Fini could not get as far as closing the queue, and
  // the wait might never end.
  base::Result<Event> event = events_.Pop(base::Background());
  if (!event.ok()) return std::nullopt;
  return std::move(*event);
}

// Takes no lock itself: Fill locks mu_, and a std::mutex locked twice by one thread can deadlock.
void SimulationScreen::Clear() { Fill(' ', StyleDefault); }

void SimulationScreen::Fill(char32_t rune, const Style& style) {
  std::lock_guard lock(mu_);
  back_.FillRect(0, 0, back_.Width(), back_.Height(), rune, style);
}

void SimulationScreen::FillRect(int x, int y, int width, int height, char32_t rune,
                                const Style& style) {
  std::lock_guard lock(mu_);
  back_.FillRect(x, y, width, height, rune, style);
}

void SimulationScreen::SetContent(int x, int y, char32_t main, std::u32string_view comb,
                                  const Style& style) {
  std::lock_guard lock(mu_);
  back_.Set(x, y, main, comb, style);
}

CellContent SimulationScreen::GetContent(int x, int y) const {
  std::lock_guard lock(mu_);
  return back_.Get(x, y);
}

void SimulationScreen::SetCells(int x, int y, std::span<const Cell> cells) {
  std::lock_guard lock(mu_);
  back_.SetRow(x, y, cells);
}

void SimulationScreen::GetCells(int x, int y, std::span<Cell> out) const {
  std::lock_guard lock(mu_);
  back_.GetRow(x, y, out);
}

std::optional<uint64_t> SimulationScreen::RowChanges(int y) const {
  std::lock_guard lock(mu_);
  if (y < 0 || y >= back_.Height()) return std::nullopt;
  return back_.RowChanges(y);
}

bool SimulationScreen::RowChangesFrom(int y, std::span<uint64_t> out) const {
  std::lock_guard lock(mu_);
  // One lock covers all the rows, so the counts belong to one moment; separate RowChanges calls
  // could straddle a drawing call.
  return back_.RowChangesFrom(y, out);
}

std::optional<std::pair<int, int>> SimulationScreen::ChangedSpan(int y) const {
  std::lock_guard lock(mu_);
  if (y < 0 || y >= back_.Height()) return std::nullopt;
  return back_.DirtySpan(y);
}

bool SimulationScreen::ChangedRuns(int y, int x, int end,
                                   std::vector<std::pair<int, int>>& runs) const {
  std::lock_guard lock(mu_);
  // False means the row does not exist; a row without changes still gives true.
  if (y < 0 || y >= back_.Height()) return false;
  back_.AppendDirtyRuns(y, x, end, runs);
  return true;
}

void SimulationScreen::Show() {
  std::lock_guard lock(mu_);
  // A full copy, so later drawing leaves the visible frame as it was until the next Show.
  shown_ = back_;
  back_.ClearDirty();  // ChangedSpan counts from here
  ++shows_;
}

void SimulationScreen::HideCursor() {
  std::lock_guard lock(mu_);
  cursor_.reset();
}

void SimulationScreen::ShowCursor(int x, int y) {
  std::lock_guard lock(mu_);
  cursor_ = {x, y};
}

base::Error SimulationScreen::Suspend() {
  std::lock_guard lock(mu_);
  if (finished_) return ErrScreenFinished;
  suspended_ = true;
  return {};
}

base::Error SimulationScreen::Resume() {
  std::lock_guard lock(mu_);
  if (finished_) return ErrScreenFinished;
  suspended_ = false;
  return {};
}

void SimulationScreen::EnableMouse() {
  std::lock_guard lock(mu_);
  mouse_ = true;
}
void SimulationScreen::DisableMouse() {
  std::lock_guard lock(mu_);
  mouse_ = false;
}
void SimulationScreen::EnablePaste() {
  std::lock_guard lock(mu_);
  paste_ = true;
}
void SimulationScreen::DisablePaste() {
  std::lock_guard lock(mu_);
  paste_ = false;
}

base::Error SimulationScreen::Beep() {
  std::lock_guard lock(mu_);
  ++bells_;
  return {};
}

// Does not take mu_, which is what lets SetSize call it with the lock held.
bool SimulationScreen::InjectEvent(Event event) { return events_.TryPush(std::move(event)).ok(); }

bool SimulationScreen::InjectKey(Key key, char32_t rune, ModMask mods) {
  return InjectEvent(EventKey{.key = key, .rune = rune, .mods = mods, .when = Clock::now()});
}

bool SimulationScreen::InjectMouse(int x, int y, ButtonMask buttons, ModMask mods) {
  return InjectEvent(
      EventMouse{.x = x, .y = y, .buttons = buttons, .mods = mods, .when = Clock::now()});
}

void SimulationScreen::InjectBytes(std::string_view bytes) {
  std::vector<Event> events;
  {
    std::lock_guard lock(mu_);
    // The decoder remembers held mouse buttons between calls, so a press and its release may be
    // injected separately.
    decoder_.Feed(bytes, Clock::now(), &events);
    // Ends pending input at once, so a sequence cannot be split over two calls: an Escape byte and
    // then "[A" give Escape, [ and A, not Up.
    decoder_.Flush(&events);
  }
  for (Event& event : events) InjectEvent(std::move(event));
}

void SimulationScreen::SetSize(int width, int height) {
  // The event is queued under the lock that Size() reads under: whoever
  // sees the new size finds its resize event queued, so an event it
  // injects in answer (a key) cannot come before it. The queue's own lock
  // is a leaf.
  std::lock_guard lock(mu_);
  // Both buffers change together, so ShownCells has the new size even before the next Show. The
  // event is queued even when the size stays the same.
  back_.Resize(width, height);
  shown_.Resize(width, height);
  InjectEvent(EventResize{.width = back_.Width(), .height = back_.Height(), .when = Clock::now()});
}

CellBuffer SimulationScreen::ShownCells() const {
  std::lock_guard lock(mu_);
  // Copied under the lock, so the caller can inspect the frame while drawing goes on.
  return shown_;
}
int SimulationScreen::ShowCount() const {
  std::lock_guard lock(mu_);
  return shows_;
}
int SimulationScreen::BellCount() const {
  std::lock_guard lock(mu_);
  return bells_;
}
bool SimulationScreen::MouseEnabled() const {
  std::lock_guard lock(mu_);
  return mouse_;
}
bool SimulationScreen::PasteEnabled() const {
  std::lock_guard lock(mu_);
  return paste_;
}
bool SimulationScreen::Suspended() const {
  std::lock_guard lock(mu_);
  return suspended_;
}
bool SimulationScreen::Finished() const {
  std::lock_guard lock(mu_);
  return finished_;
}
std::optional<std::pair<int, int>> SimulationScreen::Cursor() const {
  std::lock_guard lock(mu_);
  // None before the first ShowCursor, and after HideCursor or Fini until the cursor is shown
  // again.
  return cursor_;
}

}  // namespace grille::screen
