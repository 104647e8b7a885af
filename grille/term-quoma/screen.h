#pragma once
// `Screen`: a terminal screen that lives in memory and shows in browsers.
// An application draws into it as into any terminal screen; every Show
// turns the cell grid into HTML (grid_html.h) that a live page pushes to
// every open tab. Keys, mouse buttons, wheel turns and window sizes from
// the browser come back as terminal events in the screen's queue, so the
// application cannot tell the browser from a terminal.
//
//   auto mirror = TRY(term_quoma::NewScreen(ctx, {.Cols = 100, .Rows = 30}));
//   router.Handle("/", mirror->Handler());
//   mirror->SetContent(0, 0, U'x', {}, screen::StyleDefault);
//   mirror->Show();                                   // browsers follow
//   std::optional<screen::Event> ev = mirror->PollEvent();  // a browser key
//   mirror->Fini();
//
// Browser input is checked before it reaches the queue: payloads that do
// not decode, unknown keys and actions, and sizes outside 1..4096 are
// dropped; mouse cells are clamped into the grid; the queue holds ten
// events and drops more until the application polls.
//
// Threads: as for every screen (screen/screen.h): drawing and Show from one
// thread, PollEvent from another. Browser input arrives on the page's
// dispatch (the screen machine's handler thread), connections come and go
// on the page's connection threads, throttled refreshes fire on a timer
// thread.
//
// Lock order: the refresh state's lock, the frame lock (render cache and
// style cache) and the browser sizes' lock are never held together, and
// none is held while the page is called (Refresh, Clients, Dispose). The
// simulation screen's own lock is taken under the frame lock (a render
// reads its cells). The page's component and input hooks hold only the
// screen's core (cells, render cache, sizes), never the Screen, so the
// Screen is never destroyed on the page machine's thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/http/server.h"
#include "grille/screen/color.h"
#include "grille/screen/screen.h"
#include "grille/screen/sim_screen.h"
#include "quoma/page.h"

namespace morvex::machine {
class Machine;
}

namespace grille::term_quoma {

// Grid sides a browser or caller may ask for; the screen library stores no
// more (screen::kMaxScreenSide).
inline constexpr int kMinGridSide = 1;
inline constexpr int kMaxGridSide = 4096;
// Browser input waiting for the application; an eleventh event before the
// application polls is dropped, so a stalled application cannot make a
// browser grow the queue.
inline constexpr size_t kScreenEventCapacity = 10;
inline constexpr std::chrono::milliseconds kDefaultScreenDebounce{20};

// Default foreground, background and cursor colours. A colour that is not
// valid (screen::ColorDefault) takes its default.
struct Theme {
  screen::Color Fg;
  screen::Color Bg;
  screen::Color Cursor;
};

inline constexpr screen::Color kDefaultThemeFg = screen::NewHexColor(0xd4d4d4);
inline constexpr screen::Color kDefaultThemeBg = screen::NewHexColor(0x101014);
inline constexpr screen::Color kDefaultThemeCursor = screen::NewHexColor(0x56b6c2);

// Whether mouse moves with no button pressed are forwarded.
struct MouseMove {
  bool Hover = false;
};

struct ScreenOpts {
  int64_t Cols = 0;        // 80 when not positive
  int64_t Rows = 0;        // 25 when not positive
  int64_t FontSize = 0;    // CSS pixels; 14 when not positive
  std::string FontFamily;  // CSS font-family list; a monospace list when empty
  ::grille::term_quoma::Theme Theme;
  std::string Title;  // of the built-in page shell; "quoma" when empty
  // Least time between two refreshes started by Show; zero: no throttling.
  std::chrono::nanoseconds RefreshInterval{0};
  ::grille::term_quoma::MouseMove MouseMove;
  // Handed to the live page; Debounce 20 ms when not positive. HtmlPage,
  // OnEvent and OnClient are wrapped (the screen's own run first).
  ::quoma::Opts Opts;
};

inline const std::string kDefaultFontFamily =
    "ui-monospace, SFMono-Regular, Menlo, Consolas, \"Liberation Mono\", monospace";

class Screen final : public screen::Screen, public std::enable_shared_from_this<Screen> {
 public:
  ~Screen() override;

  // ---- screen ----
  // Does nothing: the simulation screen is ready from NewScreen on.
  base::Error Init() override { return {}; }
  // Once: stops the pending refresh, ends the simulation screen (PollEvent
  // then answers none), disposes of the page, cancels the screen's
  // context and disposes of its machine.
  void Fini() override;
  std::pair<int, int> Size() const override { return sim_->Size(); }
  std::optional<screen::Event> PollEvent() override { return sim_->PollEvent(); }
  void Clear() override { sim_->Clear(); }
  void Fill(char32_t rune, const screen::Style& style) override { sim_->Fill(rune, style); }
  void SetContent(int x, int y, char32_t main, std::u32string_view comb,
                  const screen::Style& style) override {
    sim_->SetContent(x, y, main, comb, style);
  }
  screen::CellContent GetContent(int x, int y) const override { return sim_->GetContent(x, y); }
  // Commits the frame and renders it; the first Show refreshes the page at
  // once, later ones only while a browser is connected (throttled by
  // RefreshInterval).
  void Show() override;
  // Commits, renders and refreshes at once, whoever is connected.
  void Sync() override;
  void HideCursor() override { sim_->HideCursor(); }
  void ShowCursor(int x, int y) override { sim_->ShowCursor(x, y); }
  base::Error Suspend() override { return sim_->Suspend(); }
  base::Error Resume() override { return sim_->Resume(); }
  void EnableMouse() override { sim_->EnableMouse(); }
  void DisableMouse() override { sim_->DisableMouse(); }
  void EnablePaste() override { sim_->EnablePaste(); }
  void DisablePaste() override { sim_->DisablePaste(); }
  base::Error Beep() override { return sim_->Beep(); }

  // Sets the grid size and queues a resize event for the application;
  // false (and nothing changes) when a side is outside 1..4096 or the size
  // is the current one. Does not render: the application answers the
  // resize event with a redraw and Show.
  bool ResizeGrid(int64_t cols, int64_t rows);
  // The page's routes (the page, its WebSocket, its client files) under
  // the page's prefix.
  base::http::Handler Handler();
  std::shared_ptr<morvex::machine::Machine> Machine() const { return mach_; }
  // The simulation screen inside: cells, cursor, event injection (tests,
  // and code that reads what was drawn).
  screen::SimulationScreen& Sim() const { return *sim_; }
  // The grid HTML of the last render (rendered now when none was yet).
  std::string GridHtml();
  // Browsers connected to the page.
  int Clients() const;
  // The whole page as a browser loads it; none when the page cannot render.
  std::optional<std::string> PageHtml();
  const ::grille::term_quoma::Theme& ScreenTheme() const { return theme_; }
  int64_t FontSize() const { return font_size_; }
  const std::string& FontFamily() const { return font_family_; }
  // The push debounce handed to the page.
  std::chrono::nanoseconds Debounce() const { return debounce_; }
  const std::string& Title() const { return title_; }

  // Handles one DOM event of the page as a browser input event (what the
  // page calls; public for tests that have no browser).
  void HandleEvent(const quoma::DomEvent& event);
  // A browser connection came (true) or went (false).
  void HandleClient(const std::string& client, bool connected);
  // Refreshes started so far (for tests).
  int RefreshCount() const;

 private:
  struct Private {};
  struct RefreshTimer;
  friend base::Result<std::shared_ptr<Screen>> NewScreen(const base::Context& ctx, ScreenOpts opts);

 public:
  Screen(Private, ScreenOpts opts);
  struct Core;  // internal (screen.cpp)

 private:
  void ScheduleRefresh();
  void RefreshNow();

  const std::shared_ptr<screen::SimulationScreen> sim_;
  const std::shared_ptr<Core> core_;  // shared with the page's component and hooks
  base::Context ctx_;
  base::CancelFunc cancel_;
  std::shared_ptr<quoma::PageBase> page_;
  std::shared_ptr<morvex::machine::Machine> mach_;
  ::grille::term_quoma::Theme theme_;
  int64_t font_size_ = 14;
  std::string font_family_;
  std::string title_;
  std::chrono::nanoseconds refresh_interval_{0};
  std::chrono::nanoseconds debounce_{0};

  mutable std::mutex mu_;
  bool primed_ = false;                                   // guarded by mu_
  std::chrono::steady_clock::time_point last_refresh_{};  // guarded by mu_
  std::shared_ptr<RefreshTimer> refresh_timer_;           // guarded by mu_
  int refreshes_ = 0;                                     // guarded by mu_

  std::once_flag fini_once_;
};

// A screen of opts.Cols x opts.Rows cells with its live page and machine.
// Fails with the page's error (nothing of the screen is left running).
base::Result<std::shared_ptr<Screen>> NewScreen(const base::Context& ctx, ScreenOpts opts = {});

}  // namespace grille::term_quoma
