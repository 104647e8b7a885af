/*
 * Shares one application's screen among several client screens. The application draws into `sim_`,
 * which marks cells in the `dirty_` bitmap; Show copies the marked cells into every client's
 * `pending_` and kicks that client's projector task, which draws them. In the other direction, one
 * poller task per client moves input into `events_`, where the application polls it. The grid is
 * the smallest width and the smallest height among the clients that are not deferred. A size
 * change marks every cell and queues a resize event, which the application answers with a redraw
 * and Show. `mu_` guards the client list, size, marks and pending cells.
 */
#include "grille/term-quoma/screen_mux.h"

#include <algorithm>
#include <bit>

#include "base/task/task.h"
#include "grille/term-quoma/screen.h"

namespace grille::term_quoma {

namespace {

// Changes room reserved by Show before it counts them.
constexpr size_t kShowReserve = 256;
// Ctrl+Q as the screen library reports it: the letter's upper-case code
// with the Ctrl modifier (the code alone is tested).
constexpr screen::Key kKeyCtrlQ = 81;

// One bit per cell, rounded up to whole 64-bit words: 80x25 is 2000 cells, (2000 + 63) / 64 = 32
// words. Those hold 2048 bits, so the last 48 belong to no cell and readers must skip them.
size_t DirtyWords(int width, int height) {
  return (static_cast<size_t>(width) * static_cast<size_t>(height) + 63) / 64;
}

// Resizes a client screen whose size its owner sets (a simulation screen,
// or a browser mirror built on one); false for any other screen (a
// terminal sizes itself). Either reports the new size back as a resize
// event of its own.
bool ResizeOwnerSized(screen::Screen& client_screen, int width, int height) {
  if (auto* sim = dynamic_cast<screen::SimulationScreen*>(&client_screen)) {
    sim->SetSize(width, height);
    return true;
  }
  // `Screen` here is the browser mirror of this namespace, not the `screen::Screen` interface. It
  // owns a simulation screen rather than deriving from one, so the cast above does not match it.
  if (auto* mirror = dynamic_cast<Screen*>(&client_screen)) {
    mirror->ResizeGrid(width, height);
    return true;
  }
  return false;
}

// Tests the same two types as ResizeOwnerSized without resizing, so a caller can record the
// expected echo first. A type added to one must be added to the other.
bool OwnerSized(screen::Screen& client_screen) {
  return dynamic_cast<screen::SimulationScreen*>(&client_screen) != nullptr ||
         dynamic_cast<Screen*>(&client_screen) != nullptr;
}

}  // namespace

ScreenMux::ScreenMux(Private, base::Context ctx, base::CancelFunc cancel)
    : sim_(std::make_shared<screen::SimulationScreen>(kMuxDefaultWidth, kMuxDefaultHeight)),
      ctx_(std::move(ctx)),
      cancel_(std::move(cancel)) {}

base::Result<std::shared_ptr<ScreenMux>> ScreenMux::New(const base::Context& ctx) {
  auto [child, cancel] = base::WithCancel(ctx);
  auto mux = std::make_shared<ScreenMux>(Private{}, child, cancel);
  if (base::Error err = mux->sim_->Init()) {
    // Releases the child context; no Fini will run for a multiplexer that is not returned.
    cancel();
    return err;
  }
  mux->sim_->Clear();
  mux->sim_->Show();
  auto [w, h] = mux->sim_->Size();
  mux->w_ = w;
  mux->h_ = h;
  mux->dirty_.assign(DirtyWords(w, h), 0);
  return mux;
}

// ---- clients ----

std::shared_ptr<MuxClient> ScreenMux::Attach(std::shared_ptr<screen::Screen> client_screen,
                                             std::function<void()> close, AttachOpts opts) {
  auto client = std::make_shared<MuxClient>();
  client->screen_ = std::move(client_screen);
  client->close_ = std::move(close);
  client->opts_ = std::move(opts);

  screen::Style style;
  bool mouse = false;
  bool paste = false;
  bool ended = false;
  {
    // The check of `ended_` and the insertion share one lock with Fini's swap of the list. A
    // client is therefore either in the list Fini finishes or sees `ended_` here, and cannot slip
    // between the two.
    std::lock_guard lock(mu_);
    ended = ended_;
    if (!ended) {
      clients_.push_back(client);
      // A deferred client follows the shared size from the start.
      SyncDeferredLocked(*client, w_, h_);
    }
    style = style_;
    mouse = mouse_;
    paste = paste_;
  }
  if (ended) {
    // After Fini a client is finished at once: nothing would ever end it.
    client->project_done_.Close();
    // Finish's task waits for `project_done_` before it finalises the screen. No projector was
    // started to close it, hence the close by hand above.
    Finish(client);
    return client;
  }
  // The screen interface keeps no default style of its own: the
  // multiplexer's Clear paints with `style` and the cells carry it.
  (void)style;
  if (mouse) client->screen_->EnableMouse();
  if (paste) client->screen_->EnablePaste();

  // Both tasks hold a reference to the multiplexer, so it cannot be destroyed while either still
  // runs.
  std::shared_ptr<ScreenMux> self = shared_from_this();
  base::Go("mux-project", [self, client] { self->Project(client); });
  base::Go("mux-poll", [self, client] { self->PollClient(client); });

  RecalcSize();
  // The application redraws everything for the newcomer.
  auto [w, h] = SharedSize();
  // RecalcSize queues an event only when the shared size changed. This one comes regardless, so a
  // client of 80x25 joining an 80x25 grid still gets a full redraw. If the size did change, the
  // application sees two events.
  QueueResize(w, h);
  InvalidateMargins(client);
  return client;
}

void ScreenMux::Detach(const std::shared_ptr<MuxClient>& client) {
  if (!client) return;
  {
    std::lock_guard lock(mu_);
    auto it = std::find(clients_.begin(), clients_.end(), client);
    // The erase decides who detaches: a second call, or a poller ending after Fini has emptied the
    // list, finds nothing and stops here.
    if (it == clients_.end()) return;
    clients_.erase(it);
  }
  Finish(client);
  RecalcSize();
}

void ScreenMux::SetDeferred(const std::shared_ptr<MuxClient>& client, bool on) {
  bool resized = false;
  {
    std::lock_guard lock(mu_);
    client->opts_.deferred_size = on;
    if (on) resized = SyncDeferredLocked(*client, w_, h_);
  }
  // A client that becomes deferred no longer limits the grid, and one that stops being deferred
  // counts again.
  RecalcSize();
  // RecalcSize returns without kicks when the size stays the same, so the projector is woken here
  // to carry out the pending resync.
  if (resized) Kick(*client);
}

// Ends a client once, however many callers arrive. `done_` closes before `kick_`, so a projector
// woken by either a leftover kick or the close finds `done_` closed and stops. The rest runs on a
// task of its own, so the caller does not wait for it.
void ScreenMux::Finish(const std::shared_ptr<MuxClient>& client) {
  bool first = false;
  std::call_once(client->done_once_, [&] { first = true; });
  if (!first) return;
  client->done_.Close();
  client->kick_.Close();  // ends the projector's loop
  base::Go("mux-finish", [client] {
    if (client->close_) {
      (void)base::RunCatchingPanics("mux-close", client->close_);
    }
    // The client screen is finalised only after its projector has left the loop; otherwise the
    // projector could draw into a finished screen. Fini then makes the client's PollEvent answer
    // none, which ends its poller.
    client->project_done_.Wait();
    (void)base::RunCatchingPanics("mux-client-fini", [&] { client->screen_->Fini(); });
    client->finished_.Close();
  });
}

void ScreenMux::Fini() {
  std::call_once(fini_once_, [this] {
    std::vector<std::shared_ptr<MuxClient>> clients;
    {
      std::lock_guard lock(mu_);
      clients.swap(clients_);
      ended_ = true;
    }
    cancel_();  // pollers waiting on events_ and PollEvent end
    for (const auto& client : clients) Finish(client);
    sim_->Fini();
  });
}

// ---- size ----

void ScreenMux::RecalcSize() {
  std::vector<std::shared_ptr<MuxClient>> clients;
  int width = 0;
  int height = 0;
  {
    std::lock_guard lock(mu_);
    bool any = false;
    for (const auto& client : clients_) {
      if (client->opts_.deferred_size) continue;
      // A client reporting no usable size is skipped, as it would shrink the grid to nothing.
      auto [cw, ch] = client->screen_->Size();
      if (cw < 1 || ch < 1) continue;
      // Each side is minimised on its own: clients of 100x30 and 80x40 give 80x30, a size neither
      // of them has.
      width = any ? std::min(width, cw) : cw;
      height = any ? std::min(height, ch) : ch;
      any = true;
    }
    if (!any) {
      width = kMuxDefaultWidth;
      height = kMuxDefaultHeight;
    }
    if (width == w_ && height == h_) return;
    w_ = width;
    h_ = height;
    // Every cell is marked, so the next Show sends the whole grid in the new size.
    dirty_.assign(DirtyWords(width, height), ~uint64_t{0});
    for (const auto& client : clients_) {
      // Cells still waiting are keyed and placed by the old width, so they are dropped; the redraw
      // replaces them.
      client->pending_ = MuxClient::Pending{};
      SyncDeferredLocked(*client, width, height);
    }
    // The application's own screen queues an event of its own here, which
    // nobody reads (the application polls events_): its queue drops what
    // does not fit.
    sim_->SetSize(width, height);
    clients = clients_;
  }
  for (const auto& client : clients) Kick(*client);
  QueueResize(width, height);
}

// Gives a deferred client the shared size and answers whether it was resized. The caller holds
// `mu_`, so the `clients` callback must not call back into methods that lock it. While that
// callback reports a count above zero, the client keeps its size.
bool ScreenMux::SyncDeferredLocked(MuxClient& client, int width, int height) {
  if (!client.opts_.deferred_size) return false;
  if (client.opts_.clients && client.opts_.clients() > 0) return false;
  if (!OwnerSized(*client.screen_)) return false;
  if (client.screen_->Size() == std::pair{width, height}) return false;
  // The list is bounded by giving up the oldest entry, since a reported size may fail to come
  // back.
  if (client.echoes_.size() >= kMuxMaxEchoes) client.echoes_.erase(client.echoes_.begin());
  // Recorded under the lock PollClient takes for its lookup, so the resize event caused below is
  // recognised as an echo and not taken for the client's own change.
  client.echoes_.emplace_back(width, height);
  ResizeOwnerSized(*client.screen_, width, height);
  client.resync_ = true;
  return true;
}

void ScreenMux::InvalidateMargins(const std::shared_ptr<MuxClient>& client) {
  {
    std::lock_guard lock(mu_);
    // No grid has a side of -1, so the projector's next comparison is sure to see a difference and
    // blanks the margins again.
    client->margin_w_ = -1;
    client->margin_h_ = -1;
  }
  Kick(*client);
}

void ScreenMux::QueueResize(int width, int height) {
  (void)events_.Push(
      ctx_, screen::EventResize{.width = width, .height = height, .when = screen::Clock::now()});
}

// A push that fails needs no retry: one waiting kick is enough, because the projector takes
// everything pending at once.
void ScreenMux::Kick(MuxClient& client) { (void)client.kick_.TryPush(true); }

std::pair<int, int> ScreenMux::SharedSize() const {
  std::lock_guard lock(mu_);
  return {w_, h_};
}

size_t ScreenMux::ClientCount() const {
  std::lock_guard lock(mu_);
  return clients_.size();
}

// ---- drawing ----

void ScreenMux::SetContent(int x, int y, char32_t main, std::u32string_view comb,
                           const screen::Style& style) {
  sim_->SetContent(x, y, main, comb, style);
  std::lock_guard lock(mu_);
  // Without the range check a cell off the right edge would mark one in the next row: at width 80,
  // x = 85, y = 0 is bit 85, which is cell (5, 1).
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
  size_t bit = static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(w_);
  // At width 80, cell (5, 2) is bit 5 + 2 * 80 = 165: word 2, bit 37.
  dirty_[bit / 64] |= uint64_t{1} << (bit % 64);
}

void ScreenMux::Clear() {
  screen::Style style;
  {
    std::lock_guard lock(mu_);
    // Copied out so that `mu_` is free again when MarkAll takes it.
    style = style_;
  }
  sim_->Fill(' ', style);
  MarkAll();
}

void ScreenMux::Fill(char32_t rune, const screen::Style& style) {
  sim_->Fill(rune, style);
  MarkAll();
}

void ScreenMux::MarkAll() {
  std::lock_guard lock(mu_);
  // This also sets the spare bits past the last cell; Show stops at them.
  std::fill(dirty_.begin(), dirty_.end(), ~uint64_t{0});
}

void ScreenMux::Sync() {
  MarkAll();
  Show();
}

void ScreenMux::Show() {
  sim_->Show();
  std::vector<std::shared_ptr<MuxClient>> clients;
  bool changed = false;
  {
    std::lock_guard lock(mu_);
    clients = clients_;
    // Marks are dropped when nobody is attached. A later client gets its cells from the redraw
    // that Attach asks for.
    if (clients.empty()) {
      std::fill(dirty_.begin(), dirty_.end(), uint64_t{0});
      return;
    }
    // Collect the marked cells in one pass over the set bits.
    auto [width, height] = sim_->Size();
    size_t limit = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<MuxClient::Cell> changes;
    changes.reserve(kShowReserve);
    for (size_t word_index = 0; word_index < dirty_.size(); ++word_index) {
      uint64_t word = dirty_[word_index];
      while (word != 0) {
        size_t index = word_index * 64 + static_cast<size_t>(std::countr_zero(word));
        // Clears the lowest set bit, so the loop runs once per marked cell. Word 2 with bit 37 set
        // gives index 165, and at width 80 that is x = 5, y = 2.
        word &= word - 1;
        if (index >= limit) break;
        int x = static_cast<int>(index % static_cast<size_t>(width));
        int y = static_cast<int>(index / static_cast<size_t>(width));
        screen::CellContent cell = sim_->GetContent(x, y);
        changes.push_back(MuxClient::Cell{
            .x = x, .y = y, .main = cell.main, .comb = std::move(cell.comb), .style = cell.style});
      }
    }
    std::fill(dirty_.begin(), dirty_.end(), uint64_t{0});
    for (const auto& client : clients) {
      for (const MuxClient::Cell& change : changes) {
        int64_t key = static_cast<int64_t>(width) * change.y + change.x;
        // The newest content of a cell replaces an older one still waiting. A slow client
        // therefore skips intermediate frames, and its backlog cannot outgrow the grid.
        client->pending_.insert_or_assign(key, change);
      }
    }
    changed = !changes.empty();
  }
  if (!changed) return;
  for (const auto& client : clients) Kick(*client);
}

// ---- projection ----

namespace {

// Blanks every client cell outside the shared grid of w x h, in the
// library's default style.
void ClearMargins(screen::Screen& target, int w, int h, int cw, int ch) {
  // For a 100x30 client and an 80x25 grid, this loop blanks columns 80 to 99 of rows 0 to 24, and
  // the next one blanks rows 25 to 29 in full.
  for (int y = 0; y < std::min(h, ch); ++y) {
    for (int x = std::min(cw, w); x < cw; ++x)
      target.SetContent(x, y, ' ', {}, screen::StyleDefault);
  }
  for (int y = h; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) target.SetContent(x, y, ' ', {}, screen::StyleDefault);
  }
}

}  // namespace

// Runs as the client's projector task until Finish closes `done_` or the client screen throws.
// Cells are taken under `mu_` but drawn without it, so a slow client does not hold up the
// application or other clients.
void ScreenMux::Project(const std::shared_ptr<MuxClient>& client) {
  while (true) {
    // A kick, or the close of kick_ by Finish (after done_ is closed).
    base::Result<bool> kicked = client->kick_.Pop(base::Background());
    if (!kicked.ok() || client->done_.IsClosed()) break;

    MuxClient::Pending taken;
    int w = 0;
    int h = 0;
    int old_margin_w = 0;
    int old_margin_h = 0;
    bool resync = false;
    {
      std::lock_guard lock(mu_);
      taken.swap(client->pending_);
      client->pending_.reserve(taken.size());
      w = w_;
      h = h_;
      old_margin_w = client->margin_w_;
      old_margin_h = client->margin_h_;
      client->margin_w_ = w;
      client->margin_h_ = h;
      resync = client->resync_;
      // With no cells taken the flag stays set: the client is synced now, and again with the first
      // cells that arrive after the resize.
      if (!taken.empty()) client->resync_ = false;
    }
    try {
      screen::Screen& target = *client->screen_;
      auto [cw, ch] = target.Size();
      // Margins are blanked only when the grid differs from the one last handled and the client is
      // larger than it on some side.
      bool margins = (w != old_margin_w || h != old_margin_h) && (cw > w || ch > h);
      if (margins) ClearMargins(target, w, h, cw, ch);
      if (!taken.empty() || margins) {
        for (const auto& [key, cell] : taken) {
          // A client may be smaller than the grid, for instance a deferred one that kept its own
          // size; cells beyond its edge are left out.
          if (cell.x < cw && cell.y < ch) {
            target.SetContent(cell.x, cell.y, cell.main, cell.comb, cell.style);
          }
        }
        if (resync) {
          target.Sync();
        } else {
          target.Show();
        }
      } else if (resync) {
        target.Sync();
      }
    } catch (...) {
      // A client screen that fails ends its own projector and nothing else.
      break;
    }
  }
  // Reached after a failure as well, so Finish's task does not wait forever.
  client->project_done_.Close();
}

// ---- input ----

void ScreenMux::PollClient(const std::shared_ptr<MuxClient>& client) {
  while (true) {
    std::optional<screen::Event> event;
    try {
      event = client->screen_->PollEvent();
    } catch (...) {
      break;  // an error from the client screen ends its input
    }
    if (!event) break;  // the client screen was finalised
    if (const auto* key = std::get_if<screen::EventKey>(&*event)) {
      // Detaches this client without passing the key on. With the option off, the key reaches the
      // application like any other.
      if (key->key == kKeyCtrlQ && client->opts_.detach_on_ctrl_q) break;
    }
    if (const auto* resize = std::get_if<screen::EventResize>(&*event)) {
      bool own = true;
      {
        std::lock_guard lock(mu_);
        auto& echoes = client->echoes_;
        auto echo =
            std::find(echoes.begin(), echoes.end(), std::pair{resize->width, resize->height});
        // Entries before the match are removed too, as their reports did not arrive. With echoes
        // 80x25, 100x30 and 120x40, a report of 100x30 leaves only 120x40.
        if (echo != echoes.end()) {
          // A size we gave a deferred client, reported back.
          echoes.erase(echoes.begin(), echo + 1);
          own = !client->opts_.deferred_size;
        } else if (client->opts_.deferred_size) {
          client->opts_.deferred_size = false;  // the client now sets its own size
        }
      }
      if (own) {
        // A client growing from 100x30 to 120x40 over an 80x25 grid leaves the shared size
        // unchanged but has new margins, so they are invalidated separately.
        RecalcSize();
        InvalidateMargins(client);
      }
      // Client sizes are not forwarded; the application learns only the shared size, through
      // QueueResize.
      continue;
    }
    if (!events_.Push(ctx_, std::move(*event)).ok()) return;  // the multiplexer ended
  }
  Detach(client);
}

std::optional<screen::Event> ScreenMux::PollEvent() {
  base::Result<screen::Event> event = events_.Pop(ctx_);
  if (!event.ok()) return std::nullopt;
  return std::move(*event);
}

base::Result<void> ScreenMux::PostEvent(screen::Event event) {
  return events_.Push(ctx_, std::move(event));
}

// ---- settings, passed on to every client ----

std::vector<std::shared_ptr<MuxClient>> ScreenMux::CopyClients() const {
  // The copied pointers keep clients alive while the caller uses them without `mu_`, even if one
  // is detached meanwhile.
  std::lock_guard lock(mu_);
  return clients_;
}

// Takes effect at the next Clear; cells already drawn keep their style.
void ScreenMux::SetStyle(const screen::Style& style) {
  std::lock_guard lock(mu_);
  style_ = style;
}

void ScreenMux::ShowCursor(int x, int y) {
  std::vector<std::shared_ptr<MuxClient>> clients = CopyClients();
  sim_->ShowCursor(x, y);
  // Goes straight to the client screens, not through `pending_` and the projectors.
  for (const auto& client : clients) client->screen_->ShowCursor(x, y);
}

void ScreenMux::SwitchMode(bool mouse, bool on) {
  std::vector<std::shared_ptr<MuxClient>> clients;
  {
    std::lock_guard lock(mu_);
    (mouse ? mouse_ : paste_) = on;
    // The mode is stored and the list copied under one lock, so a client being attached either
    // reads the new mode in Attach or is in this copy.
    clients = clients_;
  }
  auto apply = [mouse, on](screen::Screen& target) {
    if (mouse) {
      on ? target.EnableMouse() : target.DisableMouse();
    } else {
      on ? target.EnablePaste() : target.DisablePaste();
    }
  };
  apply(*sim_);
  for (const auto& client : clients) apply(*client->screen_);
}

void ScreenMux::EnableMouse() { SwitchMode(true, true); }
void ScreenMux::DisableMouse() { SwitchMode(true, false); }
void ScreenMux::EnablePaste() { SwitchMode(false, true); }
void ScreenMux::DisablePaste() { SwitchMode(false, false); }

}  // namespace grille::term_quoma
