#pragma once
// `Chat`: the lower left pane of a terminal UI — the conversation, a
// one-line prompt field, "Send Message" and "Interrupt"/"Resume". It keeps
// its own copy of the messages, turns the user's input into the agent's
// Prompt, UIButtonSend and UIButtonInter states, and animates the prompt's
// title while the agent is requesting an answer.
//
//   Chat::KeepMessages(agent_mach, host_msgs);  // once, before the agent runs
//   auto chat = Chat::NewChat(tui.get());
//   TRY(chat->Init());  // binds on the agent, copies the host's messages
//
// A press of Send or Interrupt names its UI (AUIButtonSend / AUIButtonInter
// with the UI's Id), and only that UI acts on it; a press without a client
// (from elsewhere) is acted on by every UI. Message texts are shown
// without control characters and with their tags escaped.
//
// The chat panes of one agent take its messages (UIMsg) and cleans
// (UICleanOutput) through one feed bound on it ("tui.MessageFeed", from
// KeepMessages or the first pane's join on, for the machine's life): the
// guard runs once for all panes, each message is rendered once, and a burst
// of messages costs the agent one handler call per message rather than one
// per pane. The feed also appends each accepted message to the host's list
// of the agent's messages (MsgList, KeepMessages), under the lock under
// which a joining pane copies that list and registers, so a pane made while
// the agent takes messages shows each of them exactly once. A pane joins in
// Init and leaves with its bindings (LeaveMessages).
//
// UIs of one size draw the same message view: for each message the feed
// wakes one UI per size (a leader) and the others of that size only once
// the leader has drawn the view's cells, which they then copy. When a
// leader has not drawn within a short bound (20 ms), the feed's timer
// wakes them, so a leader that is stuck, stopped or merely slow (writing
// to a slow client) delays the others by at most that much a message; and
// a UI whose application has not yet taken its last changes leads no one.
//
// Threads: the handlers run on the agent's handler thread; `msgs_` is
// guarded by the feed's lock; widgets are changed on the application's
// path only; `mu_` guards what both sides read (the prompt's text, the text
// not yet shown) and is a leaf.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "grille/button.h"
#include "grille/flex.h"
#include "grille/inputfield.h"
#include "grille/screen/event.h"
#include "grille/textview.h"
#include "morvex/pkg/machine/event.h"
#include "morvex/pkg/machine/fwd.h"
#include "vantic/shared/records.h"
#include "vantic/ui/pane_text.h"

namespace vantic::ui {

class TUIAgent;

// Messages kept per pane; past this the older half goes (and the view is
// rendered anew), so a long-running agent does not grow every UI forever.
inline constexpr size_t kMaxChatMessages = 2000;

inline constexpr std::string_view kPromptPlaceholder = "Enter text here...";

// A press of a chat button, naming the UI where it happened.
struct AUIButtonSend : shared::Args {
  std::string ArgsState() const { return "UIButtonSend"; }
  std::string Client;  // the pressing UI's Id; empty: every UI acts
  LARIMO_RECORD(AUIButtonSend, "vantic/ui.AUIButtonSend", LARIMO_EMBED(shared::Args),
                LARIMO_FIELD(Client, R"(log:"client")"))
};
struct AUIButtonInter : shared::Args {
  std::string ArgsState() const { return "UIButtonInter"; }
  std::string Client;
  LARIMO_RECORD(AUIButtonInter, "vantic/ui.AUIButtonInter", LARIMO_EMBED(shared::Args),
                LARIMO_FIELD(Client, R"(log:"client")"))
};

// The agent's messages as its host keeps them (the application's list),
// which every new chat pane of the agent starts from. Once handed to the
// agent's chat panes (Chat::KeepMessages), only they append to it: each
// message the agent accepts, as it is shown.
//
// Threads: `mu_` is a leaf; appends come under the chat feed's lock.
class MsgList {
 public:
  explicit MsgList(std::vector<std::shared_ptr<shared::Msg>> msgs = {}) : msgs_(std::move(msgs)) {}
  std::vector<std::shared_ptr<shared::Msg>> All() const {
    std::lock_guard lock(mu_);
    return msgs_;
  }

 private:
  friend class Chat;
  void Append(std::shared_ptr<shared::Msg> msg) {
    std::lock_guard lock(mu_);
    msgs_.push_back(std::move(msg));
  }
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<shared::Msg>> msgs_;  // guarded by mu_
};

class Chat : public std::enable_shared_from_this<Chat> {
  struct Passkey {};

 public:
  // `t` owns the pane and outlives it.
  static std::shared_ptr<Chat> NewChat(TUIAgent* t);
  Chat(Passkey, TUIAgent* t);

  // From now on every message `agent` accepts (UIMsg) is appended to
  // `msgs`, and new chat panes of the agent start with a copy of it. Call
  // it before the agent can take a message. Without it, the panes start
  // with the messages accepted since the agent's first pane joined.
  static base::Error KeepMessages(const std::shared_ptr<morvex::machine::Machine>& agent,
                                  std::shared_ptr<MsgList> msgs);

  // Binds on the agent ("tui.Chat-<UI id>"), builds the widgets and joins
  // the agent's message feed, taking a copy of the host's messages.
  base::Error Init();
  ~Chat();
  // Takes no more messages; at once, so call it between the agent's
  // transitions (where the bindings are released). Idempotent.
  void LeaveMessages();
  grille::PrimitivePtr Layout() const { return layout_; }
  // After a draw of the whole screen (application's path): the UIs waiting
  // for this one's draw of a message go on.
  void AfterScreenDraw() { WakeFollowers(); }
  // Before a draw of the whole screen (application's path): the view is
  // given the text it has yet to take.
  void BeforeScreenDraw() { WriteView(); }
  // `screen` shows the frames the other UIs of the agent encoded for the
  // same cells (set by the UI for its screen).
  void ShareFramesOn(grille::screen::Screen& screen) const;
  // For tests: how long the UIs of `agent` wait for their leader's draw of
  // a message before the feed wakes them anyway (20 ms unless set), for
  // the messages accepted from then on.
  static void SetFollowerWaitForTests(const std::shared_ptr<morvex::machine::Machine>& agent,
                                      std::chrono::steady_clock::duration wait);

  // ---- for tests: widgets, read on the application's path ----
  // The message view, given every message shown so far.
  const std::shared_ptr<grille::TextView>& MsgsView() {
    WriteView();
    return msgs_view_;
  }
  const std::shared_ptr<grille::InputField>& PromptField() const { return prompt_; }
  const std::shared_ptr<grille::Button>& SendButton() const { return but_send_; }
  const std::shared_ptr<grille::Button>& InterButton() const { return but_inter_; }

  // ---- handlers on the agent machine ----
  void UIButtonSendState(morvex::machine::Event* e);
  void UIButtonInterState(morvex::machine::Event* e);
  void InputBlockedState(morvex::machine::Event* e);
  void InputBlockedEnd(morvex::machine::Event* e);
  void RequestingState(morvex::machine::Event* e);
  void RequestingEnd(morvex::machine::Event* e);
  void InterruptedState(morvex::machine::Event* e);
  void InterruptedEnd(morvex::machine::Event* e);
  void PromptState(morvex::machine::Event* e);
  // Every handler returns at once: it reads the event, the agent's states
  // and the pane's own lists, queues its widget changes (QueueUpdate never
  // waits) or mutations, and forks the animation; so the agent runs them
  // on the transition's own thread.
  static constexpr std::string_view kQuickHandlers[] = {
      "UIButtonSendState", "UIButtonInterState", "InputBlockedState",
      "InputBlockedEnd",   "RequestingState",    "RequestingEnd",
      "InterruptedState",  "InterruptedEnd",     "PromptState"};
  LARIMO_METHODS(Chat, LARIMO_METHOD(UIButtonSendState), LARIMO_METHOD(UIButtonInterState),
                 LARIMO_METHOD(InputBlockedState), LARIMO_METHOD(InputBlockedEnd),
                 LARIMO_METHOD(RequestingState), LARIMO_METHOD(RequestingEnd),
                 LARIMO_METHOD(InterruptedState), LARIMO_METHOD(InterruptedEnd),
                 LARIMO_METHOD(PromptState))

 private:
  // The agent's messages for every chat pane of it (chat.cpp).
  class Feed;
  // The cells the message views of one agent drew lately (chat.cpp): by
  // their text and place (SharedKey), each draw's cells (SharedDrawn).
  class SharedCells;
  struct SharedKey;
  struct SharedDrawn;
  // What a redraw of the message view alone draws (chat.cpp).
  class ViewDraw;
  // The guard of UIMsg for this pane: a message that repeats the last one
  // (same sender, same text) is refused.
  bool AcceptsMsg(const shared::Msg& msg) const;
  // Appends `msg`, whose entry is `entry` (RenderMsg), to what the view is
  // to show; the feed then queues showing it (QueueShowPending).
  void AppendMsg(const shared::Msg& msg, const std::string& entry);
  // Takes `msgs` as the messages shown so far (the feed's join).
  void StartWith(const std::vector<std::shared_ptr<shared::Msg>>& msgs);
  // Empties the list and, through a queued update, the view (UICleanOutput,
  // by the feed).
  void CleanOutput();
  // Where the view's last draw was shared with other UIs; none when it
  // drew itself alone.
  std::optional<grille::Rect> SharesAt();
  // Wakes the UIs that wait for this one's draw, when some do
  // (application's path).
  void WakeFollowers();
  // Enter in the prompt (application's path).
  std::optional<grille::screen::EventKey> OnPromptKey(const grille::screen::EventKey& key);
  // Puts `sent` back in the field when the queued prompt `queued` turns out
  // refused: it ran and this chat's PromptState never saw it taken.
  void RestoreIfRefused(morvex::machine::Result queued, std::string sent);
  // Whether the queued prompt of queue tick `tick` was taken; forgets it.
  bool ForgetQueuedPrompt(uint64_t tick);
  void PressSend();
  void PressInter();
  // Green for a moment, then blue again.
  void Flash(const std::shared_ptr<grille::Button>& button);
  // Whether a press's arguments name this UI (or no UI).
  bool ForThisUI(const std::string& client) const;
  // Empties the prompt field (queued) and its mirror.
  void ClearPrompt();
  // Runs the requesting animation until `ctx` ends.
  void Animate(base::Context ctx, uint64_t generation);
  // Sets the prompt's title unless Requesting ended since `generation`.
  void SetTitleIf(uint64_t generation, std::string title);
  // Shows `title_` (application's path; the newest title wins).
  void QueueTitle();
  // Shows what msgs_ added since the last update (application's path):
  // the text is the view's from then on, though a view that shows copied
  // cells takes it only once it draws itself (WriteView).
  void ShowPending();
  // Writes to the view the text ShowPending left to it and scrolls it to
  // the end (application's path): before the view draws itself.
  void WriteView();
  // Queues ShowPending, which redraws the view only.
  void QueueShowPending();
  // Draws the message view for a redraw of it alone: copies the cells
  // another UI's view drew for the same text in the same place, or draws
  // and offers them (application's path; see SharedCells in chat.cpp).
  void DrawViewForUpdate(grille::screen::Screen& out);
  // Shows the shared cells of `key`: only those changed since the draw the
  // box shows, where its rows are unchanged since (see SharedCells).
  void CopyDrawn(grille::screen::Screen& out, const SharedKey& key, const SharedDrawn& drawn);
  // Around a draw or copy into the view's box at `rect`: its screen's
  // stamps since the last change outside the box (box_stamps_).
  void NoteBoxStart(const grille::screen::Screen& out, const grille::Rect& rect);
  void NoteBoxEnd(const grille::screen::Screen& out);
  // Whether this view's screen held, since its last change outside the
  // box, the cells `drawn`'s screen held before its draw (or since its own
  // last change outside the box), or holds its cells after it: the screens
  // are the same once the box is copied.
  bool SharesScreenWith(const SharedDrawn& drawn) const;
  // Notes what the view's box shows now: the shared draw of `key`.
  void RememberView(const grille::screen::Screen& out, const SharedKey& key);
  // Reads the change counts of the rows of `rect` into row_changes_; false
  // when the screen keeps none.
  bool ReadRowChanges(const grille::screen::Screen& out, const grille::Rect& rect);
  // Draws the view itself once it showed copied cells (its own offsets
  // and line index are then brought up to date), before a mouse event
  // reaches it; from then on it draws itself.
  std::pair<grille::MouseAction, std::optional<grille::screen::EventMouse>> OnViewMouse(
      grille::MouseAction action, const grille::screen::EventMouse& event);

  // The view's text, as a digest of every byte given to it since its last
  // SetText (two independent 64-bit lanes).
  struct TextDigest {
    uint64_t a = 0xcbf29ce484222325ULL;
    uint64_t b = 0x84222325cbf29ce4ULL;
    void Add(std::string_view bytes);
    bool operator==(const TextDigest&) const = default;
  };

  TUIAgent* t_;
  std::shared_ptr<Feed> feed_;     // set by Init
  std::vector<shared::Msg> msgs_;  // guarded by the feed's lock (Feed::mu_)
  std::shared_ptr<grille::TextView> msgs_view_;
  std::shared_ptr<grille::Flex> layout_;
  std::shared_ptr<grille::Button> but_send_;
  std::shared_ptr<grille::Button> but_inter_;
  std::shared_ptr<grille::InputField> prompt_;
  // What a redraw of the view alone draws (DrawViewForUpdate).
  grille::PrimitivePtr view_draw_;
  // The application's path only: the digest of the view's text; whether
  // the view drew itself since it last showed copied cells; whether the
  // user reached the view (it scrolls or takes the focus on its own, so it
  // always draws itself).
  TextDigest view_text_;
  bool view_stale_ = false;
  bool view_own_draws_ = false;
  // The application's path only: the text shown (in view_text_) but not
  // yet written to the view, and whether the view is to scroll to its end
  // (WriteView).
  std::string view_unwritten_;
  bool view_scroll_ = false;
  // The application's path only: what the view's box on the screen holds
  // from the shared draw it last showed (drawn or copied): that draw's text
  // and place, the screen, and each row's change count right after; none
  // when unknown.
  struct ViewCopy {
    TextDigest text;
    grille::Rect rect;
    const grille::screen::Screen* screen = nullptr;
    std::vector<uint64_t> rows;
  };
  std::optional<ViewCopy> view_copy_;
  // The application's path only: the rows of the box that held its last
  // shared draw when a draw to share began (scratch of DrawViewForUpdate).
  std::vector<bool> held_rows_;
  // The application's path only: the screen columns of one row to compare
  // with the draw before (scratch of DrawViewForUpdate).
  std::vector<std::pair<int, int>> compare_runs_;
  // The application's path only: the change counts of the box's rows
  // (scratch of ReadRowChanges).
  std::vector<uint64_t> row_changes_;
  // The application's path only: copies to go before this view's screen,
  // not holding what the drawing screen held, asks to meet it again, the
  // copies to wait after the next ask, and whether it asked at the last
  // copy (CopyDrawn).
  // The application's path only: the stamps the screen had since it last
  // changed outside the box at box_rect_, the newest last: each differs
  // from the one before only in the box.
  std::vector<uint64_t> box_stamps_;
  grille::Rect box_rect_;
  uint32_t meet_wait_ = 0;
  uint32_t meet_backoff_ = 1;
  bool meet_asked_ = false;

  // Set by the feed (agent's handler thread) before it queues this UI's
  // showing of a message that other UIs wait to copy; taken back by the
  // draw that wakes them. The queue's lock orders the store before the draw.
  std::atomic<bool> leads_{false};

  std::mutex mu_;
  // Guarded by mu_: where the view's last draw was shared (SharesAt).
  std::optional<grille::Rect> shares_at_;
  std::string prompt_text_;  // guarded by mu_: the field's text as last changed
  // Guarded by mu_: this UI's prompts waiting in the agent's queue, in queue
  // order, and whether the agent has taken each (PromptState marks the
  // first waiting one of the taken text). At most the agent's queue limit.
  struct QueuedPrompt {
    uint64_t tick = 0;
    std::string text;
    bool taken = false;
  };
  std::vector<QueuedPrompt> queued_prompts_;
  std::string unshown_;      // guarded by mu_: rendered text the view lacks
  bool reset_view_ = false;  // guarded by mu_: the view is to be emptied first
  std::string title_;        // guarded by mu_: the prompt's title to show
  // Guarded by mu_. Moves on with every end of Requesting; an animation of
  // an older generation changes the title no more.
  uint64_t requesting_gen_ = 0;
};

}  // namespace vantic::ui
