// The chat panes' message feed on the agent and the drawn message views the
// UIs of one size share: Chat's own, kept apart from the pane itself.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/task/task.h"
#include "grille/screen/frame_share.h"
#include "morvex/pkg/machine/machine.h"
#include "vantic/ui/chat.h"
#include "vantic/ui/pane_text.h"
#include "vantic/ui/tui.h"

namespace vantic::ui {
namespace chat_feed_detail {

// The binding id of the message feed.
constexpr std::string_view kFeedBinding = "tui.MessageFeed";
// Drawn views of one agent kept for the others to copy: a few texts and
// sizes at a time (UIs of one size share one).
constexpr size_t kMaxSharedDraws = 8;
// How long a view waits for another one drawing the cells it needs before
// it draws them itself.
constexpr std::chrono::milliseconds kSharedDrawWait{50};
// The screen stamps a view keeps of its last draws and copies that changed
// only its box (Chat::NoteBoxEnd): as many as the draws kept to copy.
constexpr size_t kMaxBoxStamps = kMaxSharedDraws;
// Copies after which a view whose screen did not meet the drawing one's
// asks again at most (it asks after 1, 2, 4, ... copies that did not meet),
// as a look at every cell of the screen costs about as much as encoding a
// large frame.
constexpr uint32_t kMaxMeetBackoff = 256;
// How long UIs wait for their leader's draw of a message before the feed
// wakes them anyway (Feed::SetFollowerWait changes it, for tests): far
// above a draw (well under a millisecond). A leader that is stuck or
// stopped meets it, and so does a slow but working one (one whose
// application waits on a slow client's writes), which can be picked again
// for message after message: a leader delays the others of its size by at
// most this much a message.
constexpr std::chrono::milliseconds kFollowerWait{20};
// Equal cells a run of changed cells takes in rather than end there: a
// copy of a run costs about as much as comparing that many cells.
constexpr int kChangedRunGap = 6;

}  // namespace chat_feed_detail

// The cells the agent's message views drew lately, by text and place. The
// views of UIs of one size hold the same text in the same place and draw
// the same cells: one draws them and offers them, the others copy them (a
// copy costs a fraction of a draw, and the frame encoder then finds only
// the cells that changed). As the UIs of a message draw at the same time, a
// view that finds the cells it needs being drawn waits for them.
//
// Threads: called on the UIs' application paths; `mu_` is a leaf.
struct Chat::SharedKey {
  TextDigest text;
  grille::Rect rect;
  bool operator==(const SharedKey&) const = default;
};

// What one view drew: its cells row by row, and what changed since the draw
// before it in the same place, so that a view showing that one copies only
// the changed cells.
struct Chat::SharedDrawn {
  std::vector<grille::screen::Cell> cells;
  // The text of the draw before, when there was one.
  std::optional<TextDigest> prev_text;
  // The runs of columns (from the box's left) [first, last] whose cells
  // differ from the draw before, row after row: row r's are
  // changed[row_runs[r]] up to changed[row_runs[r + 1]]. A run takes in
  // gaps of fewer than kChangedRunGap equal cells.
  std::vector<std::pair<int, int>> changed;
  std::vector<uint32_t> row_runs;
  // The drawing screen's content stamps right after the draw, and those it
  // had before it since it last changed outside the box (none from screens
  // that keep none): a screen that differs only in the box from one of
  // `stamps_before` holds the cells of `stamp_after` once it has copied
  // these.
  std::optional<uint64_t> stamp_after;
  std::vector<uint64_t> stamps_before;
};

class Chat::SharedCells {
 public:
  using Key = SharedKey;
  using Drawn = SharedDrawn;
  using Cells = std::shared_ptr<const Drawn>;

  // The cells drawn for `key`, once drawn; none when the caller is to draw
  // them, and then `*claimed` tells whether it is to Offer them (or Drop
  // its claim).
  Cells TakeOrClaim(const Key& key, bool* claimed) {
    *claimed = false;
    std::unique_lock lock(mu_);
    auto deadline = std::chrono::steady_clock::now() + chat_feed_detail::kSharedDrawWait;
    while (true) {
      Entry* entry = Find(key);
      if (entry == nullptr) break;
      if (entry->cells) return entry->cells;
      // Being drawn by another view.
      if (drawn_.wait_until(lock, deadline) == std::cv_status::timeout) {
        entry = Find(key);
        return entry != nullptr ? entry->cells : nullptr;
      }
    }
    entries_.push_back({key, nullptr});
    TrimLocked();
    *claimed = true;
    return nullptr;
  }
  // Room for the cells of a claim: the storage of cells no one holds any
  // more when there is one (a view's cells take a few hundred kilobytes,
  // and one set goes with every message). Whoever lets go of the cells last
  // hands their storage back, after its last read of them.
  std::shared_ptr<Drawn> Storage() {
    std::unique_ptr<Drawn> storage;
    {
      std::lock_guard lock(spares_->mu);
      storage = std::move(spares_->spare);
    }
    if (!storage) storage = std::make_unique<Drawn>();
    storage->prev_text.reset();
    storage->stamp_after.reset();
    storage->stamps_before.clear();
    return std::shared_ptr<Drawn>(storage.release(), [spares = spares_](Drawn* drawn) {
      std::unique_ptr<Drawn> back(drawn);
      std::lock_guard lock(spares->mu);
      std::swap(spares->spare, back);  // one kept; any other goes as `back` does
    });
  }
  // The newest cells drawn in `rect`, with their text; none when there are
  // none.
  std::pair<Cells, TextDigest> Latest(const grille::Rect& rect) {
    std::lock_guard lock(mu_);
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
      if (entry->cells && entry->key.rect == rect) return {entry->cells, entry->key.text};
    }
    return {nullptr, TextDigest{}};
  }
  void Offer(const Key& key, Cells cells) {
    {
      std::lock_guard lock(mu_);
      if (Entry* entry = Find(key)) {
        entry->cells = std::move(cells);
      } else {
        entries_.push_back({key, std::move(cells)});
        TrimLocked();
      }
    }
    drawn_.notify_all();
  }
  // A view at `rect` that copied cells but did not hold what the drawing
  // screen held asks the next view to draw there to offer its whole
  // screen's cells, so that screens that hold the same meet
  // (Screen::OfferCellsAtNextShow).
  void WantScreenOffered(const grille::Rect& rect) {
    std::lock_guard lock(mu_);
    if (std::find(offers_wanted_.begin(), offers_wanted_.end(), rect) == offers_wanted_.end()) {
      offers_wanted_.push_back(rect);
    }
  }
  // Whether a view at `rect` asked for it; the ask is taken.
  bool TakeScreenOfferWish(const grille::Rect& rect) {
    std::lock_guard lock(mu_);
    return std::erase(offers_wanted_, rect) > 0;
  }
  // The claim's draw offers nothing: whoever waits draws for itself.
  void Drop(const Key& key) {
    {
      std::lock_guard lock(mu_);
      std::erase_if(entries_, [&](const Entry& e) { return e.key == key && !e.cells; });
    }
    drawn_.notify_all();
  }

 private:
  struct Entry {
    Key key;
    Cells cells;  // none while being drawn
  };
  Entry* Find(const Key& key) {
    for (Entry& entry : entries_) {
      if (entry.key == key) return &entry;
    }
    return nullptr;
  }
  // Drops the oldest entries past the limit.
  void TrimLocked() {
    while (entries_.size() > chat_feed_detail::kMaxSharedDraws) entries_.pop_front();
  }

  // Storage handed back (Storage); shared with the cells handed out, which
  // may outlive this. `mu` is a leaf.
  struct Spares {
    std::mutex mu;
    std::unique_ptr<Drawn> spare;  // guarded by mu
  };

  std::mutex mu_;
  std::condition_variable drawn_;
  std::deque<Entry> entries_;  // guarded by mu_; the newest last
  // Guarded by mu_: the places of the views that asked for an offer (a
  // few: UIs of one size share one).
  std::vector<grille::Rect> offers_wanted_;
  const std::shared_ptr<Spares> spares_ = std::make_shared<Spares>();
};

// One per agent machine: takes UIMsg on the agent for every chat pane that
// joined, so the agent runs its guard and its handler once per message,
// whatever the number of open UIs. Bound from the first join or
// KeepMessages on, for the machine's life.
//
// A message is shown first by one UI of each size whose view shares its
// draws (the leader); the others of its size follow once the leader has
// drawn (Chat::WakeFollowers), so they find the cells ready instead of
// sleeping on the leader's draw, and the agent's handler wakes one UI per
// size, not every one. Followers that have waited the follower wait
// (kFollowerWait) are woken by a timer: one is armed while any follower
// waits, and it fires once per bound at most, so a message costs no timer
// of its own. A leader that is slow to draw (stuck, stopped, or only
// writing to a slow client) so delays the others by at most that wait a
// message.
//
// The feed keeps the agent's messages (the host's MsgList, or a list of its
// own) and is bound from the first pane's join or KeepMessages on, for the
// machine's life: a message is appended to that list and handed to the
// panes under `mu_`, and a pane that joins copies the list and registers
// under it, so each pane takes every message exactly once. A clean of the
// output (UICleanOutput) reaches the panes the same way.
//
// Threads: the handlers run on the agent's handler thread with `mu_` held
// while they call the panes; Join and Keep (bind_mu_, then mu_; they bind
// the feed's handlers under bind_mu_) run on any thread, also inside an
// agent handler (the application makes a UI from one), Leave takes `mu_`
// alone, WakeFollowers runs on a leader's application path, and
// OnTimer on the deadline timer's thread, or at once on the thread that
// arms it (the agent's handler thread, or the timer's own) when its
// deadline has passed by then. `mu_` is held while a pane
// queues its update (TUIAgent's pending updates, the application's queue:
// leaves), never while the timer is armed.
class Chat::Feed : public std::enable_shared_from_this<Chat::Feed> {
 public:
  using Clock = std::chrono::steady_clock;

  // The feed of `agent`, made on first use; kept while the machine lives.
  static std::shared_ptr<Feed> For(const std::shared_ptr<morvex::machine::Machine>& agent);

  explicit Feed(std::weak_ptr<morvex::machine::Machine> agent) : agent_(std::move(agent)) {}

  // Appends the messages accepted from now on to `msgs`, which new panes
  // copy as they join.
  base::Error Keep(std::shared_ptr<MsgList> msgs) {
    std::lock_guard bind_lock(bind_mu_);
    {
      std::lock_guard lock(mu_);
      kept_ = std::move(msgs);
    }
    return BindLocked();
  }

  // `chat` starts with a copy of the messages kept so far and takes every
  // message accepted after them.
  base::Error Join(Chat* chat) {
    std::lock_guard bind_lock(bind_mu_);
    if (base::Error err = BindLocked()) return err;
    std::lock_guard lock(mu_);
    if (std::find(chats_.begin(), chats_.end(), chat) != chats_.end()) return {};
    chat->StartWith(kept_->All());
    chats_.push_back(chat);
    joined_.store(chats_.size());
    return {};
  }

  // `chat` takes no more messages once this returns. The UIs waiting for
  // its draw go on at once.
  void Leave(const Chat* chat) {
    std::lock_guard lock(mu_);
    std::erase(chats_, chat);
    joined_.store(chats_.size());
    std::erase_if(waiting_, [&](const Waiting& w) { return w.follower == chat; });
    WakeLocked([&](const Waiting& w) { return w.leader == chat; });
  }

  // The guard of every pane: a message is taken when each pane accepts it.
  bool UIMsgEnter(morvex::machine::Event* e) {
    std::lock_guard lock(mu_);
    if (chats_.empty()) return true;  // as if no pane were bound
    auto [args, found] = morvex::machine::ParseArgsCheck<shared::AUIMsg>(e->args);
    if (!found || !args->Msg) return false;
    for (const Chat* chat : chats_) {
      if (!chat->AcceptsMsg(*args->Msg)) return false;
    }
    return true;
  }

  void UIMsgState(morvex::machine::Event* e) {
    auto [args, found] = morvex::machine::ParseArgsCheck<shared::AUIMsg>(e->args);
    if (!found || !args->Msg) return;
    const auto now = std::chrono::steady_clock::now();
    bool arm = false;
    Clock::duration wait;
    {
      std::lock_guard lock(mu_);
      kept_->Append(args->Msg);
      if (chats_.empty()) return;
      // The same entry for every pane. A pane that joined after the guard
      // ran takes only what it would have accepted.
      std::string entry = RenderMsg(*args->Msg);
      for (Chat* chat : chats_) {
        if (chat->AcceptsMsg(*args->Msg)) chat->AppendMsg(*args->Msg, entry);
      }
      if (ShowLocked(now) && !timer_armed_) arm = timer_armed_ = true;
      wait = follower_wait_;
    }
    if (arm) ArmTimer(now + wait);
  }

  void UICleanOutputState(morvex::machine::Event*) {
    std::lock_guard lock(mu_);
    for (Chat* chat : chats_) chat->CleanOutput();
  }

  // A leader's draw of its message view is done (its application's path):
  // the UIs waiting for it go on.
  void WakeFollowers(const Chat* leader) {
    std::lock_guard lock(mu_);
    WakeLocked([&](const Waiting& w) { return w.leader == leader; });
  }

  // All return at once: the guard reads the panes' lists, the handlers
  // change them and queue each pane's update, which never waits.
  static constexpr std::string_view kQuickHandlers[] = {"UIMsgEnter", "UIMsgState",
                                                        "UICleanOutputState"};
  LARIMO_METHODS(Feed, LARIMO_METHOD(UIMsgEnter), LARIMO_METHOD(UIMsgState),
                 LARIMO_METHOD(UICleanOutputState))

  // How long UIs wait for their leader's draw of a message before the
  // timer wakes them (kFollowerWait unless set; tests set it). For the
  // messages accepted from now on.
  void SetFollowerWait(Clock::duration wait) {
    std::lock_guard lock(mu_);
    follower_wait_ = wait;
  }

  // The cells the message views of this agent share.
  SharedCells& Cells() { return cells_; }
  // The frames the UIs' screens share.
  const std::shared_ptr<grille::screen::FrameShare>& Frames() const { return frames_; }
  // How many panes take the messages now.
  size_t Joined() const { return joined_.load(); }

 private:
  // A UI that shows the message once `leader` has drawn it, or once it has
  // waited the follower wait since `since`.
  struct Waiting {
    Chat* follower;
    const Chat* leader;
    Clock::time_point since;
  };
  // Queues every pane's showing of the message just appended: at once for
  // the leaders and the panes that draw alone, once their leader has drawn
  // for the others. Whether any pane waits for a leader.
  bool ShowLocked(Clock::time_point now) {
    struct Lead {
      grille::Rect rect;
      Chat* chat;
      bool followed;
    };
    std::vector<Lead> leads;
    std::vector<Chat*> at_once;
    bool waits = false;
    for (Chat* chat : chats_) {
      std::optional<grille::Rect> at = chats_.size() > 1 ? chat->SharesAt() : std::nullopt;
      if (!at) {
        at_once.push_back(chat);
        continue;
      }
      auto lead =
          std::find_if(leads.begin(), leads.end(), [&](const Lead& l) { return l.rect == *at; });
      if (lead != leads.end()) {
        waiting_.push_back({chat, lead->chat, now});
        lead->followed = true;
        waits = true;
      } else if (chat->t_->UpdatesPending()) {
        // Its application has not taken its last changes: it may be
        // stuck, so it leads no one (the queuing costs no wake-up).
        at_once.push_back(chat);
      } else {
        leads.push_back({*at, chat, false});
      }
    }
    // A leader knows it is followed before its draw can run.
    for (const Lead& lead : leads) {
      if (lead.followed) lead.chat->leads_.store(true);
      lead.chat->QueueShowPending();
    }
    for (Chat* chat : at_once) chat->QueueShowPending();
    return waits;
  }
  // Wakes the waiting UIs that `which` picks.
  template <typename Pick>
  void WakeLocked(const Pick& which) {
    std::erase_if(waiting_, [&](const Waiting& w) {
      if (!which(w)) return false;
      w.follower->QueueShowPending();
      return true;
    });
  }
  // Looks at the waiting UIs at `when` (OnTimer).
  void ArmTimer(Clock::time_point when) {
    // Not cancelled: the deadline ends the context.
    base::Context ctx = base::WithDeadline(base::Background(), when).ctx;
    // Outside mu_: on a thread held up past `when` the context is done
    // already and the callback runs here at once.
    (void)ctx.Done().OnClose([weak = weak_from_this()] {
      if (std::shared_ptr<Feed> feed = weak.lock()) feed->OnTimer();
    });
  }
  // Wakes the UIs that waited the whole bound, and looks again when the
  // next one will have (the deadline timer's thread, or the arming one's:
  // see ArmTimer).
  void OnTimer() {
    std::optional<Clock::time_point> next;
    Clock::duration wait;
    {
      std::lock_guard lock(mu_);
      const Clock::time_point now = Clock::now();
      wait = follower_wait_;
      WakeLocked([&](const Waiting& w) { return now - w.since >= wait; });
      for (const Waiting& w : waiting_) {
        if (!next || w.since < *next) next = w.since;
      }
      timer_armed_ = next.has_value();
    }
    if (next) ArmTimer(*next + wait);
  }

  // Binds the feed on the agent unless it is bound (bind_mu_ held).
  base::Error BindLocked();

  SharedCells cells_;
  const std::shared_ptr<grille::screen::FrameShare> frames_ =
      std::make_shared<grille::screen::FrameShare>();
  std::weak_ptr<morvex::machine::Machine> agent_;
  std::mutex bind_mu_;
  std::string binding_;  // guarded by bind_mu_; empty: not bound
  std::mutex mu_;
  // Guarded by mu_: the agent's messages, appended as they are accepted.
  std::shared_ptr<MsgList> kept_ = std::make_shared<MsgList>();
  std::vector<Chat*> chats_;       // guarded by mu_; a pane leaves before it goes
  std::atomic<size_t> joined_{0};  // chats_.size(), read without mu_
  std::vector<Waiting> waiting_;   // guarded by mu_; panes of chats_ only
  bool timer_armed_ = false;       // guarded by mu_: OnTimer will run
  // Guarded by mu_: SetFollowerWait.
  Clock::duration follower_wait_ = chat_feed_detail::kFollowerWait;
};

}  // namespace vantic::ui
