#include "vantic/ui/chat.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <deque>
#include <span>

#include "base/format/format.h"
#include "base/task/task.h"
#include "morvex/pkg/machine/machine.h"
#include "vantic/states/agent_states.h"
#include "vantic/ui/safe_text.h"
#include "vantic/ui/tui.h"

namespace vantic::ui {
namespace chat_detail {

const auto& ss = vantic::states::AgentBaseStates;
namespace screen = grille::screen;

constexpr screen::Color kButtonColor = screen::PaletteColor(12);  // blue
constexpr screen::Color kPressedColor = screen::PaletteColor(2);  // green
constexpr std::chrono::milliseconds kPressFlash{500};
constexpr std::chrono::seconds kAnimationTick{1};
// The binding id of the message feed.
constexpr std::string_view kFeedBinding = "tui.MessageFeed";
// Drawn views of one agent kept for the others to copy: a few texts and
// sizes at a time (UIs of one size share one).
constexpr size_t kMaxSharedDraws = 8;
// A view larger than this draws itself (no screen is that large).
constexpr int64_t kMaxSharedCells = int64_t{1} << 18;
// How long a view waits for another one drawing the cells it needs before
// it draws them itself.
constexpr std::chrono::milliseconds kSharedDrawWait{50};
// How long UIs wait for their leader's draw of a message before the feed
// wakes them anyway (Feed::SetFollowerWait changes it, for tests): far
// above a draw (well under a millisecond). A leader that is stuck or
// stopped meets it, and so does a slow but working one (one whose
// application waits on a slow client's writes), which can be picked again
// for message after message: a leader delays the others of its size by at
// most this much a message.
constexpr std::chrono::milliseconds kFollowerWait{20};

}  // namespace chat_detail

// What a redraw of the message view alone draws: Chat::DrawViewForUpdate; anything
// else is the view's own.
class Chat::ViewDraw final : public grille::Primitive {
 public:
  ViewDraw(std::weak_ptr<Chat> chat, std::shared_ptr<grille::TextView> view)
      : chat_(std::move(chat)), view_(std::move(view)) {}
  void Draw(grille::screen::Screen& screen) override {
    if (std::shared_ptr<Chat> chat = chat_.lock()) chat->DrawViewForUpdate(screen);
  }
  void Blur() override { view_->Blur(); }
  void Focus(const grille::FocusDelegate& delegate) override { view_->Focus(delegate); }
  const grille::Focusable* GetFocusable() const override { return view_->GetFocusable(); }
  grille::Rect GetRect() const override { return view_->GetRect(); }
  bool GetVisible() const override { return view_->GetVisible(); }
  grille::InputHandlerFunc InputHandler() override { return view_->InputHandler(); }
  grille::MouseHandlerFunc MouseHandler() override { return view_->MouseHandler(); }
  void SetRect(int x, int y, int width, int height) override {
    view_->SetRect(x, y, width, height);
  }
  void SetVisible(bool visible) override { view_->SetVisible(visible); }

 private:
  std::weak_ptr<Chat> chat_;
  std::shared_ptr<grille::TextView> view_;
};

void Chat::TextDigest::Add(std::string_view bytes) {
  for (unsigned char c : bytes) {
    a = (a ^ c) * 0x100000001b3ULL;                    // FNV-1a
    b = std::rotl(b ^ c, 23) * 0x9e3779b97f4a7c15ULL;  // an independent lane
  }
}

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
  // Per row, the columns (from the box's left) [first, last] whose cells
  // differ from the draw before; first > last when none.
  std::vector<std::pair<int, int>> changed;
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
    auto deadline = std::chrono::steady_clock::now() + chat_detail::kSharedDrawWait;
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
    while (entries_.size() > chat_detail::kMaxSharedDraws) entries_.pop_front();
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
  Clock::duration follower_wait_ = chat_detail::kFollowerWait;
};

void Chat::SetFollowerWaitForTests(const std::shared_ptr<morvex::machine::Machine>& agent,
                                   std::chrono::steady_clock::duration wait) {
  Feed::For(agent)->SetFollowerWait(wait);
}

base::Error Chat::Feed::BindLocked() {
  if (!binding_.empty()) return {};
  std::shared_ptr<morvex::machine::Machine> agent = agent_.lock();
  if (!agent) return {};
  binding_ = TRY(agent->HandlersBind(morvex::machine::HandlerRecord(this),
                                     {.id = std::string(chat_detail::kFeedBinding)}));
  return {};
}

std::shared_ptr<Chat::Feed> Chat::Feed::For(
    const std::shared_ptr<morvex::machine::Machine>& agent) {
  struct Entry {
    std::weak_ptr<morvex::machine::Machine> agent;
    std::shared_ptr<Feed> feed;
  };
  static std::mutex mu;
  // Never destroyed: panes may leave while the program ends.
  static auto* feeds = new std::vector<Entry>();
  std::lock_guard lock(mu);
  // A machine that is gone runs no handlers: its feed may go too.
  std::erase_if(*feeds, [](const Entry& entry) { return entry.agent.expired(); });
  for (const Entry& entry : *feeds) {
    if (entry.agent.lock() == agent) return entry.feed;
  }
  auto feed = std::make_shared<Feed>(agent);
  feeds->push_back({agent, feed});
  return feed;
}

std::shared_ptr<Chat> Chat::NewChat(TUIAgent* t) { return std::make_shared<Chat>(Passkey{}, t); }

Chat::Chat(Passkey, TUIAgent* t) : t_(t) {}

base::Error Chat::KeepMessages(const std::shared_ptr<morvex::machine::Machine>& agent,
                               std::shared_ptr<MsgList> msgs) {
  return Feed::For(agent)->Keep(std::move(msgs));
}

Chat::~Chat() { LeaveMessages(); }

void Chat::LeaveMessages() {
  if (feed_) feed_->Leave(this);
}

base::Error Chat::Init() {
  using namespace chat_detail;
  std::weak_ptr<Chat> weak = weak_from_this();
  // The widgets first: the bound handlers may fire at once.
  msgs_view_ = grille::NewTextView();
  msgs_view_->SetDynamicColors(true);
  msgs_view_->SetRegions(true);
  msgs_view_->SetWordWrap(true);
  msgs_view_->SetTitle("Messages");
  msgs_view_->SetBorder(true);
  msgs_view_->SetMouseCapture(
      [weak](grille::MouseAction action, const screen::EventMouse& event)
          -> std::pair<grille::MouseAction, std::optional<screen::EventMouse>> {
        if (auto self = weak.lock()) return self->OnViewMouse(action, event);
        return {action, event};
      });
  view_draw_ = std::make_shared<ViewDraw>(weak, msgs_view_);

  prompt_ = grille::NewInputField();
  prompt_->SetPlaceholder(kPromptPlaceholder);
  prompt_->SetTitle("Prompt");
  prompt_->SetFieldBackgroundColor(screen::ColorDefault);
  prompt_->SetFieldBackgroundColorFocused(screen::ColorDefault);
  prompt_->SetBorder(true);
  prompt_->SetChangedFunc([weak](const std::string& text) {
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mu_);
      self->prompt_text_ = text;
    }
  });
  prompt_->SetInputCapture([weak](const screen::EventKey& key) -> std::optional<screen::EventKey> {
    auto self = weak.lock();
    return self ? self->OnPromptKey(key) : std::optional<screen::EventKey>(key);
  });

  but_send_ = grille::NewButton("Send Message");
  but_send_->SetBackgroundColor(kButtonColor);
  but_send_->SetBackgroundColorFocused(kButtonColor);
  but_send_->SetSelectedFunc([weak] {
    if (auto self = weak.lock()) self->PressSend();
  });
  but_send_->SetBorder(true);

  but_inter_ = grille::NewButton(t_->Agent().Is1(ss.Interrupted) ? "Resume" : "Interrupt");
  but_inter_->SetBackgroundColor(kButtonColor);
  but_inter_->SetBackgroundColorFocused(kButtonColor);
  but_inter_->SetSelectedFunc([weak] {
    if (auto self = weak.lock()) self->PressInter();
  });
  but_inter_->SetBorder(true);

  layout_ = grille::NewFlex();
  layout_->SetDirection(grille::FlexVertical);
  layout_->AddItem(msgs_view_, 0, 1, false);
  layout_->AddItem(prompt_, 3, 1, true);
  layout_->AddItem(but_send_, 3, 1, false);
  layout_->AddItem(but_inter_, 3, 1, false);

  base::Result<std::string> bound =
      t_->Agent().HandlersBind(morvex::machine::HandlerRecord(this), {.id = "tui.Chat-" + t_->Id});
  if (!bound.ok()) return bound.error();
  t_->AddBinding(*bound);
  feed_ = Feed::For(t_->AgentPtr());
  if (base::Error err = feed_->Join(this)) return err;
  // The messages so far; the application runs no update before its start,
  // so this is its path still.
  ShowPending();

  if (t_->Agent().Is1(ss.Requesting)) {
    base::Context ctx = t_->Agent().NewStateCtx(ss.Requesting);
    uint64_t generation;
    {
      std::lock_guard lock(mu_);
      generation = requesting_gen_;
    }
    base::Go("tui-requesting", [self = shared_from_this(), owner = t_->shared_from_this(), ctx,
                                generation] { self->Animate(ctx, generation); });
  }
  return {};
}

// ---- input, on the application's path ----

std::optional<grille::screen::EventKey> Chat::OnPromptKey(const grille::screen::EventKey& key) {
  if (key.key != grille::screen::kKeyEnter) return key;
  shared::APrompt prompt;
  prompt.Prompt = prompt_->GetText();
  morvex::machine::Result r =
      t_->Agent().Add1(chat_detail::ss.Prompt, morvex::machine::Pass(prompt));
  if (r != morvex::machine::Result::kCanceled) {
    prompt_->SetText("");
    prompt_->SetCursorPosition(0);
    t_->Redraw();
  }
  return std::nullopt;
}

void Chat::PressSend() {
  const auto& ss = chat_detail::ss;
  // A press that came before is still in the state: make room for this one.
  if (t_->Agent().Is1(ss.UIButtonSend)) t_->Agent().Remove1(ss.UIButtonSend);
  AUIButtonSend press;
  press.Client = t_->Id;
  t_->Agent().Add1(ss.UIButtonSend, morvex::machine::Pass(press));
  Flash(but_send_);
}

void Chat::PressInter() {
  const auto& ss = chat_detail::ss;
  if (t_->Agent().Is1(ss.UIButtonInter)) t_->Agent().Remove1(ss.UIButtonInter);
  AUIButtonInter press;
  press.Client = t_->Id;
  t_->Agent().Add1(ss.UIButtonInter, morvex::machine::Pass(press));
  Flash(but_inter_);
}

void Chat::Flash(const std::shared_ptr<grille::Button>& button) {
  using namespace chat_detail;
  button->SetBackgroundColor(kPressedColor);
  button->SetBackgroundColorFocused(kPressedColor);
  t_->Redraw();
  std::shared_ptr<TUIAgent> owner = t_->shared_from_this();
  base::Context ctx = owner->MachTUI ? owner->MachTUI->Context() : base::Background();
  base::Go("tui-flash", [owner, button, ctx] {
    base::WaitAny(ctx, std::chrono::steady_clock::now() + kPressFlash, {});
    owner->QueueUpdate([button] {
      button->SetBackgroundColor(kButtonColor);
      button->SetBackgroundColorFocused(kButtonColor);
    });
  });
}

// ---- helpers ----

bool Chat::ForThisUI(const std::string& client) const { return client.empty() || client == t_->Id; }

void Chat::ClearPrompt() {
  {
    std::lock_guard lock(mu_);
    prompt_text_.clear();
  }
  t_->QueueUpdate(
      [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
          self->prompt_->SetText("");
          self->prompt_->SetCursorPosition(0);
        }
      },
      "prompt-text");
}

void Chat::SetTitleIf(uint64_t generation, std::string title) {
  {
    std::lock_guard lock(mu_);
    if (generation != requesting_gen_) return;  // Requesting ended meanwhile
    title_ = std::move(title);
  }
  QueueTitle();
}

void Chat::QueueTitle() {
  t_->QueueUpdate(
      [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        std::string title;
        {
          std::lock_guard lock(self->mu_);
          title = self->title_;
        }
        self->prompt_->SetTitle(title);
      },
      "prompt-title");
}

void Chat::Animate(base::Context ctx, uint64_t generation) {
  using namespace chat_detail;
  SetTitleIf(generation, "   requesting   ");
  std::string marker;
  auto next = std::chrono::steady_clock::now();
  while (true) {
    next += kAnimationTick;
    base::WaitAny(ctx, next, {});
    if (ctx.Err()) return;
    marker += "+";
    SetTitleIf(generation,
               base::Sprintf(" [yellow]%s[-] requesting [yellow]%s[-] ", marker, marker));
    if (marker == "++++") marker = "+";
  }
}

void Chat::QueueShowPending() {
  // Only the view changes: the rest of the screen stays as it was drawn.
  t_->QueueUpdate(
      [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->ShowPending();
      },
      "msgs", view_draw_);
}

void Chat::ShowPending() {
  std::string text;
  bool reset;
  {
    std::lock_guard lock(mu_);
    text.swap(unshown_);
    reset = reset_view_;
    reset_view_ = false;
  }
  if (reset) {
    msgs_view_->SetText("");
    view_text_ = TextDigest{};
  }
  if (!text.empty()) {
    msgs_view_->Write(text);
    view_text_.Add(text);
  }
  msgs_view_->ScrollToEnd();
}

void Chat::DrawViewForUpdate(grille::screen::Screen& out) {
  using namespace chat_detail;
  // However this draw goes, the UIs that wait for it go on once it is done.
  struct WakeOnExit {
    Chat* chat;
    ~WakeOnExit() { chat->WakeFollowers(); }
  } wake{this};
  grille::Rect rect = msgs_view_->GetRect();
  // Shared only while nothing but the text sets what the view shows: the
  // user never reached it, and it shows at the end of its text; it is not
  // transparent, so it draws every cell of its box whatever was there.
  if (msgs_view_->HasFocusNow()) view_own_draws_ = true;
  // Alone, a view has no one to share with.
  const bool alone = view_own_draws_ || !feed_ || feed_->Joined() < 2 ||
                     !msgs_view_->GetVisible() || rect.width <= 0 || rect.height <= 0 ||
                     int64_t{rect.width} * rect.height > kMaxSharedCells;
  {
    std::lock_guard lock(mu_);
    shares_at_ = alone ? std::nullopt : std::optional<grille::Rect>(rect);
  }
  if (alone) {
    msgs_view_->Draw(out);
    view_stale_ = false;
    view_copy_.reset();
    return;
  }
  SharedCells& shared = feed_->Cells();
  SharedCells::Key key{view_text_, rect};
  bool claimed = false;
  auto width = static_cast<size_t>(rect.width);
  auto height = static_cast<size_t>(rect.height);
  if (SharedCells::Cells drawn = shared.TakeOrClaim(key, &claimed)) {
    CopyDrawn(out, key, *drawn);
    view_stale_ = true;
    return;
  }
  struct DropUnlessOffered {
    SharedCells* shared;
    const SharedCells::Key& key;
    bool armed;
    ~DropUnlessOffered() {
      if (armed) shared->Drop(key);
    }
  } guard{&shared, key, claimed};
  msgs_view_->Draw(out);
  view_stale_ = false;
  view_copy_.reset();
  if (!claimed) return;
  std::shared_ptr<SharedCells::Drawn> drawn = shared.Storage();
  drawn->cells.resize(width * height);
  std::span<grille::screen::Cell> all(drawn->cells);
  for (size_t row = 0; row < height; ++row) {
    out.GetCells(rect.x, rect.y + static_cast<int>(row), all.subspan(row * width, width));
  }
  // What changed since the draw before in the same place, found once here
  // for every view that copies.
  if (auto [before, before_text] = shared.Latest(rect); before) {
    drawn->prev_text = before_text;
    drawn->changed.assign(height, {rect.width, -1});
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i] == before->cells[i]) continue;
      auto& [first, last] = drawn->changed[i / width];
      auto column = static_cast<int>(i % width);
      first = std::min(first, column);
      last = column;
    }
  }
  guard.armed = false;
  RememberView(out, key);
  shared.Offer(key, std::move(drawn));
}

void Chat::CopyDrawn(grille::screen::Screen& out, const SharedKey& key, const SharedDrawn& drawn) {
  const grille::Rect& rect = key.rect;
  auto width = static_cast<size_t>(rect.width);
  // The box shows the draw this one follows: only the changed cells of the
  // rows that nothing else changed since are copied.
  bool follows = view_copy_ && drawn.prev_text && *drawn.prev_text == view_copy_->text &&
                 view_copy_->rect == rect && view_copy_->screen == &out &&
                 drawn.changed.size() == static_cast<size_t>(rect.height);
  std::span<const grille::screen::Cell> all(drawn.cells);
  for (int row = 0; row < rect.height; ++row) {
    std::span<const grille::screen::Cell> cells =
        all.subspan(static_cast<size_t>(row) * width, width);
    int y = rect.y + row;
    if (follows && out.RowChanges(y) == view_copy_->rows[static_cast<size_t>(row)]) {
      auto [first, last] = drawn.changed[static_cast<size_t>(row)];
      if (first <= last) {
        out.SetCells(
            rect.x + first, y,
            cells.subspan(static_cast<size_t>(first), static_cast<size_t>(last - first + 1)));
      }
      continue;
    }
    out.SetCells(rect.x, y, cells);
  }
  RememberView(out, key);
}

void Chat::RememberView(const grille::screen::Screen& out, const SharedKey& key) {
  if (!view_copy_) view_copy_.emplace();
  view_copy_->text = key.text;
  view_copy_->rect = key.rect;
  view_copy_->screen = &out;
  view_copy_->rows.clear();
  for (int row = 0; row < key.rect.height; ++row) {
    std::optional<uint64_t> changes = out.RowChanges(key.rect.y + row);
    if (!changes) {
      view_copy_.reset();  // the screen keeps no counts
      return;
    }
    view_copy_->rows.push_back(*changes);
  }
}

std::pair<grille::MouseAction, std::optional<grille::screen::EventMouse>> Chat::OnViewMouse(
    grille::MouseAction action, const grille::screen::EventMouse& event) {
  // The view scrolls and highlights from its own offsets and line index,
  // which only its own draws keep: after copies, draw it (the same cells)
  // before it handles the event.
  if (view_stale_) {
    if (grille::ScreenPtr screen = t_->App().GetScreen()) msgs_view_->Draw(*screen);
    view_stale_ = false;
  }
  view_copy_.reset();
  view_own_draws_ = true;
  return {action, event};
}

// ---- handlers on the agent machine ----

void Chat::UIButtonSendState(morvex::machine::Event* e) {
  const auto& ss = chat_detail::ss;
  auto [press, found] = morvex::machine::ParseArgsCheck<AUIButtonSend>(e->args);
  if (!ForThisUI(press->Client)) return;
  shared::APrompt prompt;
  {
    std::lock_guard lock(mu_);
    prompt.Prompt = prompt_text_;
  }
  t_->Agent().EvAdd1(e, ss.Prompt, morvex::machine::Pass(prompt));
  ClearPrompt();
  t_->Redraw();
  // The press is handled: the next one can activate the state again.
  t_->Agent().EvRemove1(e, ss.UIButtonSend);
}

void Chat::UIButtonInterState(morvex::machine::Event* e) {
  const auto& ss = chat_detail::ss;
  auto [press, found] = morvex::machine::ParseArgsCheck<AUIButtonInter>(e->args);
  if (!ForThisUI(press->Client)) return;
  t_->Agent().EvRemove1(e, ss.UIButtonInter);
  if (t_->Agent().Is1(ss.Interrupted)) {
    t_->Agent().EvAdd1(e, ss.Resume);
  } else {
    t_->Agent().EvAdd1(e, ss.Interrupted);
  }
  t_->Redraw();
}

void Chat::InputBlockedState(morvex::machine::Event*) {
  t_->QueueUpdate(
      [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->prompt_->SetPlaceholder(kPromptPlaceholder);
      },
      "placeholder");
}

void Chat::InputBlockedEnd(morvex::machine::Event*) {
  t_->QueueUpdate(
      [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->prompt_->SetPlaceholder("");
      },
      "placeholder");
}

void Chat::RequestingState(morvex::machine::Event* e) {
  base::Context ctx = t_->Agent().NewStateCtx(chat_detail::ss.Requesting);
  uint64_t generation;
  {
    std::lock_guard lock(mu_);
    generation = requesting_gen_;
  }
  if (!t_->MachTUI) return;
  t_->MachTUI->Fork(ctx, e,
                    [self = shared_from_this(), owner = t_->shared_from_this(), ctx, generation] {
                      self->Animate(ctx, generation);
                    });
}

void Chat::RequestingEnd(morvex::machine::Event*) {
  {
    std::lock_guard lock(mu_);
    ++requesting_gen_;
    title_ = "Prompt";
  }
  QueueTitle();
}

void Chat::StartWith(const std::vector<std::shared_ptr<shared::Msg>>& msgs) {
  msgs_.clear();
  // The newest kMaxChatMessages, as many as the pane keeps.
  size_t from = msgs.size() > kMaxChatMessages ? msgs.size() - kMaxChatMessages : 0;
  msgs_.reserve(msgs.size() - from);
  for (size_t i = from; i < msgs.size(); ++i) {
    if (msgs[i]) msgs_.push_back(*msgs[i]);
  }
  std::string text = RenderMsgs(msgs_);
  std::lock_guard lock(mu_);
  unshown_ = std::move(text);
  reset_view_ = true;
}

void Chat::CleanOutput() {
  msgs_.clear();
  {
    std::lock_guard lock(mu_);
    unshown_.clear();
    reset_view_ = true;
  }
  QueueShowPending();
}

bool Chat::AcceptsMsg(const shared::Msg& msg) const {
  if (msgs_.empty()) return true;
  const shared::Msg& last = msgs_.back();
  return !(last.From == msg.From && last.Text == msg.Text);
}

void Chat::AppendMsg(const shared::Msg& msg, const std::string& entry) {
  bool trimmed = false;
  if (msgs_.size() >= kMaxChatMessages) {
    msgs_.erase(msgs_.begin(), msgs_.begin() + static_cast<std::ptrdiff_t>(msgs_.size() / 2));
    trimmed = true;
  }
  msgs_.push_back(msg);
  std::string all = trimmed ? RenderMsgs(msgs_) : std::string();
  {
    std::lock_guard lock(mu_);
    if (trimmed) {
      reset_view_ = true;
      unshown_ = std::move(all);
    } else {
      if (msgs_.size() > 1) unshown_ += "\n\n";
      unshown_ += entry;
    }
  }
}

std::optional<grille::Rect> Chat::SharesAt() {
  std::lock_guard lock(mu_);
  return shares_at_;
}

void Chat::WakeFollowers() {
  if (leads_.exchange(false) && feed_) feed_->WakeFollowers(this);
}

void Chat::InterruptedState(morvex::machine::Event*) {
  t_->QueueUpdate(
      [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->but_inter_->SetLabel("Resume");
      },
      "inter-label");
}

void Chat::InterruptedEnd(morvex::machine::Event*) {
  t_->QueueUpdate(
      [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->but_inter_->SetLabel("Interrupt");
      },
      "inter-label");
}

void Chat::PromptState(morvex::machine::Event* e) {
  if (!t_->Agent().Is1(chat_detail::ss.Interrupted)) return;
  auto [prompt, found] = morvex::machine::ParseArgsCheck<shared::APrompt>(e->args);
  std::string text = prompt->Prompt;
  {
    std::lock_guard lock(mu_);
    prompt_text_ = text;
  }
  t_->QueueUpdate(
      [weak = weak_from_this(), text] {
        if (auto self = weak.lock()) {
          self->prompt_->SetText(text);
          self->prompt_->SetCursorPosition(static_cast<int>(text.size()));
        }
      },
      "prompt-text");
}

}  // namespace vantic::ui
