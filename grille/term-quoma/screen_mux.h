#pragma once
// `ScreenMux`: one terminal application shown on several screens at once.
// To the application it is an ordinary screen (draw, Show, PollEvent);
// behind it any number of client screens are attached (the local terminal,
// one per SSH session, a browser mirror). Every cell the application
// changes is copied to every client; the events of all clients are merged
// into the one queue the application polls. The shared grid is as large as
// the smallest client; larger clients get their margins blanked.
//
//   auto mux = TRY(term_quoma::ScreenMux::New(ctx));
//   app.SetScreen(mux);
//   auto local = mux->Attach(term_screen, nullptr, {});
//   auto ssh = mux->Attach(session_screen, [session] { session->Close(); },
//                          {.detach_on_ctrl_q = true});
//   ...
//   mux->Fini();  // finishes every client
//
// Threads: per client one projector (copies pending cells into the client
// screen) and one poller (reads the client's events); a short-lived thread
// finishes each client (close hook, then the client screen's Fini).
//
// Lock order: mu_ is a leaf apart from the client screens' Size (and, for
// deferred simulation clients, their resize) and the clients' `clients`
// functions, which are called under it. No client screen is drawn to while
// mu_ is held, so a slow client delays only its own projector.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/queue/bounded_queue.h"
#include "base/signal/signal.h"
#include "grille/screen/screen.h"
#include "grille/screen/sim_screen.h"

namespace grille::term_quoma {

// Merged input waiting for the application; pollers (and PostEvent) wait
// when it is full, so a flood from one client cannot grow memory.
inline constexpr size_t kMuxEventCapacity = 64;
// The shared size when no client takes part in it.
inline constexpr int kMuxDefaultWidth = 80;
inline constexpr int kMuxDefaultHeight = 25;
// Resizes of a deferred client not yet reported back by its screen that are
// remembered; older ones are forgotten (their reports then count as the
// client's own, which at worst ends its deferred mode).
inline constexpr size_t kMuxMaxEchoes = 16;

struct AttachOpts {
  // Ctrl+Q on this client detaches it (the key never reaches the
  // application).
  bool detach_on_ctrl_q = false;
  // The client takes no part in the shared size but follows it (when its
  // screen is a simulation screen or a browser mirror).
  bool deferred_size = false;
  // While this returns more than zero a deferred client is not resized
  // (its browsers set its size). Called with the multiplexer's lock held.
  std::function<int()> clients;
};

class ScreenMux;

class MuxClient {
 public:
  // Closed when the client is finished (detached, or the multiplexer
  // ended).
  base::Signal Done() const { return done_; }
  // Closed once finishing is over: the close hook has run, the projector
  // has stopped and the client screen is finalised.
  base::Signal Finished() const { return finished_; }
  const std::shared_ptr<screen::Screen>& ClientScreen() const { return screen_; }

 private:
  friend class ScreenMux;
  struct Cell {
    int x = 0;
    int y = 0;
    char32_t main = ' ';
    std::u32string comb;
    screen::Style style;
  };
  using Pending = std::unordered_map<int64_t, Cell>;

  std::shared_ptr<screen::Screen> screen_;
  std::function<void()> close_;
  AttachOpts opts_;      // deferred_size guarded by the mux's mu_
  Pending pending_;      // guarded by the mux's mu_
  int margin_w_ = -1;    // guarded by the mux's mu_
  int margin_h_ = -1;    // guarded by the mux's mu_
  bool resync_ = false;  // guarded by the mux's mu_
  // Sizes the multiplexer gave this deferred client, oldest first: its
  // simulation screen reports each back as a resize event, which is not
  // the client's own. Guarded by the mux's mu_.
  std::vector<std::pair<int, int>> echoes_;
  base::BoundedQueue<bool> kick_{1};  // senders never wait
  base::Signal done_;
  base::Signal project_done_;
  base::Signal finished_;
  std::once_flag done_once_;
};

class ScreenMux final : public screen::Screen, public std::enable_shared_from_this<ScreenMux> {
 public:
  // A multiplexer of 80x25 cells; ends with `ctx` as well as with Fini.
  static base::Result<std::shared_ptr<ScreenMux>> New(const base::Context& ctx);

  // Attaches a client whose screen the caller has initialised. `close`
  // (may be empty) runs when the client is finished.
  std::shared_ptr<MuxClient> Attach(std::shared_ptr<screen::Screen> client_screen,
                                    std::function<void()> close, AttachOpts opts);
  // Removes and finishes a client; one that is not attached is ignored.
  void Detach(const std::shared_ptr<MuxClient>& client);
  // Switches a client's deferred-size mode.
  void SetDeferred(const std::shared_ptr<MuxClient>& client, bool on);

  // ---- screen ----
  base::Error Init() override { return {}; }
  void Fini() override;
  std::pair<int, int> Size() const override { return sim_->Size(); }
  std::optional<screen::Event> PollEvent() override;
  void Clear() override;
  void Fill(char32_t rune, const screen::Style& style) override;
  void SetContent(int x, int y, char32_t main, std::u32string_view comb,
                  const screen::Style& style) override;
  screen::CellContent GetContent(int x, int y) const override { return sim_->GetContent(x, y); }
  void Show() override;
  void Sync() override;
  void HideCursor() override { sim_->HideCursor(); }
  void ShowCursor(int x, int y) override;
  base::Error Suspend() override { return sim_->Suspend(); }
  base::Error Resume() override { return sim_->Resume(); }
  void EnableMouse() override;
  void DisableMouse() override;
  void EnablePaste() override;
  void DisablePaste() override;
  base::Error Beep() override { return sim_->Beep(); }

  // The default style: Clear fills with it.
  void SetStyle(const screen::Style& style);
  // Queues an event for the application, waiting for room; the
  // cancellation error once the multiplexer has ended.
  base::Result<void> PostEvent(screen::Event event);

  // For tests and diagnostics.
  std::pair<int, int> SharedSize() const;
  size_t ClientCount() const;

 private:
  struct Private {};

 public:
  ScreenMux(Private, base::Context ctx, base::CancelFunc cancel);

 private:
  void Project(const std::shared_ptr<MuxClient>& client);
  void PollClient(const std::shared_ptr<MuxClient>& client);
  void RecalcSize();
  bool SyncDeferredLocked(MuxClient& client, int width, int height);
  void InvalidateMargins(const std::shared_ptr<MuxClient>& client);
  void MarkAll();
  void Finish(const std::shared_ptr<MuxClient>& client);
  void QueueResize(int width, int height);
  void SwitchMode(bool mouse, bool on);
  std::vector<std::shared_ptr<MuxClient>> CopyClients() const;
  static void Kick(MuxClient& client);

  const std::shared_ptr<screen::SimulationScreen> sim_;
  const base::Context ctx_;
  const base::CancelFunc cancel_;
  const base::BoundedQueue<screen::Event> events_{kMuxEventCapacity};

  mutable std::mutex mu_;
  std::vector<std::shared_ptr<MuxClient>> clients_;  // guarded by mu_, attach order
  std::vector<uint64_t> dirty_;                      // guarded by mu_, bit x + y*w_
  int w_ = kMuxDefaultWidth;                         // guarded by mu_
  int h_ = kMuxDefaultHeight;                        // guarded by mu_
  screen::Style style_;                              // guarded by mu_
  bool mouse_ = false;                               // guarded by mu_
  bool paste_ = true;                                // guarded by mu_
  bool ended_ = false;                               // guarded by mu_; set by Fini
  std::once_flag fini_once_;
};

}  // namespace grille::term_quoma
