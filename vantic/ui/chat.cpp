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
#include "vantic/ui/chat_feed_internal.h"
#include "vantic/ui/redraw.h"
#include "vantic/ui/safe_text.h"
#include "vantic/ui/tui.h"

namespace vantic::ui {
namespace chat_detail {

namespace screen = grille::screen;

constexpr screen::Color kButtonColor = screen::PaletteColor(12);  // blue
constexpr screen::Color kPressedColor = screen::PaletteColor(2);  // green
constexpr std::chrono::milliseconds kPressFlash{500};
constexpr std::chrono::seconds kAnimationTick{1};
// A view larger than this draws itself (no screen is that large).
constexpr int64_t kMaxSharedCells = int64_t{1} << 18;

}  // namespace chat_detail

// What a redraw of the message view alone draws: Chat::DrawViewForUpdate; anything
// else is the view's own.
class Chat::ViewDraw final : public RedrawOf {
 public:
  ViewDraw(std::weak_ptr<Chat> chat, std::shared_ptr<grille::TextView> view)
      : RedrawOf(std::move(view)), chat_(std::move(chat)) {}
  void Draw(grille::screen::Screen& screen) override {
    if (std::shared_ptr<Chat> chat = chat_.lock()) chat->DrawViewForUpdate(screen);
  }

 private:
  std::weak_ptr<Chat> chat_;
};

void Chat::TextDigest::Add(std::string_view bytes) {
  for (unsigned char c : bytes) {
    a = (a ^ c) * 0x100000001b3ULL;                    // FNV-1a
    b = std::rotl(b ^ c, 23) * 0x9e3779b97f4a7c15ULL;  // an independent lane
  }
}

std::shared_ptr<Chat> Chat::NewChat(TUIAgent* t) { return std::make_shared<Chat>(Passkey{}, t); }

Chat::Chat(Passkey, TUIAgent* t) : t_(t) {}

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

  but_inter_ = grille::NewButton(
      t_->Agent().Is1(vantic::states::AgentBaseStates.Interrupted) ? "Resume" : "Interrupt");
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

  if (t_->Agent().Is1(vantic::states::AgentBaseStates.Requesting)) {
    base::Context ctx = t_->Agent().NewStateCtx(vantic::states::AgentBaseStates.Requesting);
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
  const std::string sent = prompt.Prompt;
  morvex::machine::Result r =
      t_->Agent().Add1(vantic::states::AgentBaseStates.Prompt, morvex::machine::Pass(prompt));
  if (r != morvex::machine::Result::kCanceled) {
    prompt_->SetText("");
    prompt_->SetCursorPosition(0);
    t_->Redraw();
  }
  if (r >= morvex::machine::Result::kQueued) RestoreIfRefused(r, sent);
  return std::nullopt;
}

void Chat::RestoreIfRefused(morvex::machine::Result queued, std::string sent) {
  // The agent was amid another transition: the prompt waits in its queue
  // and may still be refused. The field was emptied as for a sent prompt;
  // once the prompt has run and this chat's PromptState has not seen it
  // taken, the agent refused it, and the text goes back in front of
  // whatever was typed since.
  if (sent.empty()) return;
  {
    std::lock_guard lock(mu_);
    queued_prompts_.push_back({queued.value, sent});
  }
  std::shared_ptr<TUIAgent> owner = t_->shared_from_this();
  base::Context ctx = owner->MachTUI ? owner->MachTUI->Context() : base::Background();
  base::Signal ran = t_->Agent().WhenQueue(queued);
  base::Go("tui-prompt-refused",
           [weak = weak_from_this(), owner, ctx, ran, tick = queued.value, sent = std::move(sent)] {
             const bool has_run =
                 base::WaitAny(ctx, base::kNoDeadline, {ran}).reason == base::WaitReason::kSignal;
             auto self = weak.lock();
             if (!self) return;
             if (self->ForgetQueuedPrompt(tick) || !has_run) return;
             owner->QueueUpdate([weak, sent] {
               auto self = weak.lock();
               if (!self) return;
               std::string text = sent + self->prompt_->GetText();
               self->prompt_->SetText(text);
               self->prompt_->SetCursorPosition(static_cast<int>(text.size()));
             });
           });
}

bool Chat::ForgetQueuedPrompt(uint64_t tick) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(queued_prompts_.begin(), queued_prompts_.end(),
                         [tick](const QueuedPrompt& q) { return q.tick == tick; });
  if (it == queued_prompts_.end()) return false;
  bool taken = it->taken;
  queued_prompts_.erase(it);
  return taken;
}

void Chat::PressSend() {
  // A press that came before is still in the state: make room for this one.
  if (t_->Agent().Is1(vantic::states::AgentBaseStates.UIButtonSend))
    t_->Agent().Remove1(vantic::states::AgentBaseStates.UIButtonSend);
  AUIButtonSend press;
  press.Client = t_->Id;
  t_->Agent().Add1(vantic::states::AgentBaseStates.UIButtonSend, morvex::machine::Pass(press));
  Flash(but_send_);
}

void Chat::PressInter() {
  if (t_->Agent().Is1(vantic::states::AgentBaseStates.UIButtonInter))
    t_->Agent().Remove1(vantic::states::AgentBaseStates.UIButtonInter);
  AUIButtonInter press;
  press.Client = t_->Id;
  t_->Agent().Add1(vantic::states::AgentBaseStates.UIButtonInter, morvex::machine::Pass(press));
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
    view_unwritten_.clear();
  }
  if (!text.empty()) {
    view_text_.Add(text);
    view_unwritten_ += text;
  }
  view_scroll_ = true;
}

void Chat::WriteView() {
  if (!view_unwritten_.empty()) {
    msgs_view_->Write(view_unwritten_);
    view_unwritten_.clear();
  }
  if (view_scroll_) {
    msgs_view_->ScrollToEnd();
    view_scroll_ = false;
  }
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
    WriteView();
    NoteBoxStart(out, rect);
    msgs_view_->Draw(out);
    NoteBoxEnd(out);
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
  WriteView();
  // The rows that still hold what the box held after its last draw or
  // copy (nothing changed them since): after this draw, only the columns
  // it changed can differ from that.
  held_rows_.assign(height, false);
  if (claimed && view_copy_ && view_copy_->rect == rect && view_copy_->screen == &out &&
      ReadRowChanges(out, rect)) {
    for (size_t row = 0; row < height; ++row) {
      held_rows_[row] = row_changes_[row] == view_copy_->rows[row];
    }
  }
  // The screens whose cells are this one's but in the box, for the copies.
  NoteBoxStart(out, rect);
  const std::vector<uint64_t> stamps_before = box_stamps_;
  msgs_view_->Draw(out);
  NoteBoxEnd(out);
  view_stale_ = false;
  // What the box held before this draw, for the comparison below.
  std::optional<ViewCopy> last_copy = std::move(view_copy_);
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
    drawn->changed.clear();
    drawn->row_runs.clear();
    // A row that nothing changed since this view last drew or copied the
    // draw before (its count is what it was then, this draw included)
    // still holds that draw's cells: only the rows this draw changed are
    // compared (blank rows and the border are left as they were), and of
    // a row that held them when this draw began only the columns the
    // screen saw change since its last frame.
    const bool held = last_copy && last_copy->text == before_text && last_copy->rect == rect &&
                      last_copy->screen == &out && ReadRowChanges(out, rect);
    for (size_t row = 0; row < height; ++row) {
      drawn->row_runs.push_back(static_cast<uint32_t>(drawn->changed.size()));
      const int y = rect.y + static_cast<int>(row);
      if (held && row_changes_[row] == last_copy->rows[row]) continue;
      // The columns to compare, as runs of screen columns: of a row that
      // held the draw before when this draw began, those the screen saw
      // change since its last frame (a box's scroll bar at its right edge
      // leaves most of a row between them untouched); else all of them.
      compare_runs_.clear();
      if (!held || !held_rows_[row] ||
          !out.ChangedRuns(y, rect.x, rect.x + rect.width, compare_runs_)) {
        compare_runs_.assign(1, {rect.x, rect.x + rect.width - 1});
      }
      const size_t row_start = drawn->changed.size();
      for (auto [first_x, last_x] : compare_runs_) {
        const auto first = static_cast<size_t>(std::clamp(first_x - rect.x, 0, rect.width));
        const auto end = static_cast<size_t>(std::clamp(last_x - rect.x + 1, 0, rect.width));
        for (size_t column = first; column < end; ++column) {
          size_t i = row * width + column;
          if (all[i] == before->cells[i]) continue;
          auto at = static_cast<int>(column);
          if (drawn->changed.size() > row_start &&
              at - drawn->changed.back().second <= chat_feed_detail::kChangedRunGap) {
            drawn->changed.back().second = at;
          } else {
            drawn->changed.emplace_back(at, at);
          }
        }
      }
    }
    drawn->row_runs.push_back(static_cast<uint32_t>(drawn->changed.size()));
  }
  drawn->stamps_before = stamps_before;
  drawn->stamp_after = out.ContentStamp();
  if (shared.TakeScreenOfferWish(rect)) out.OfferCellsAtNextShow();
  guard.armed = false;
  RememberView(out, key);
  shared.Offer(key, std::move(drawn));
  // The UIs that follow this one find its frame encoded once they copy
  // the same cells: encode it before they are woken (the Show after the
  // draw writes it).
  if (leads_.load()) out.PrepareFrame();
}

void Chat::CopyDrawn(grille::screen::Screen& out, const SharedKey& key, const SharedDrawn& drawn) {
  const grille::Rect& rect = key.rect;
  auto width = static_cast<size_t>(rect.width);
  // The box shows the draw this one follows: only the changed cells of the
  // rows that nothing else changed since are copied.
  bool follows = view_copy_ && drawn.prev_text && *drawn.prev_text == view_copy_->text &&
                 view_copy_->rect == rect && view_copy_->screen == &out &&
                 drawn.row_runs.size() == static_cast<size_t>(rect.height) + 1 &&
                 ReadRowChanges(out, rect);
  // A screen that held the cells the drawing one held before the draw (or
  // before draws that led to it, changing only the box) holds its cells
  // after it once these are copied.
  NoteBoxStart(out, rect);
  const bool same_screen = drawn.stamp_after && SharesScreenWith(drawn);
  std::span<const grille::screen::Cell> all(drawn.cells);
  for (int row = 0; row < rect.height; ++row) {
    std::span<const grille::screen::Cell> cells =
        all.subspan(static_cast<size_t>(row) * width, width);
    int y = rect.y + row;
    if (follows &&
        row_changes_[static_cast<size_t>(row)] == view_copy_->rows[static_cast<size_t>(row)]) {
      for (uint32_t run = drawn.row_runs[static_cast<size_t>(row)];
           run < drawn.row_runs[static_cast<size_t>(row) + 1]; ++run) {
        auto [first, last] = drawn.changed[run];
        out.SetCells(
            rect.x + first, y,
            cells.subspan(static_cast<size_t>(first), static_cast<size_t>(last - first + 1)));
      }
      continue;
    }
    out.SetCells(rect.x, y, cells);
  }
  if (same_screen) {
    out.TakeContentStamp(*drawn.stamp_after);
    meet_wait_ = 0;
    meet_backoff_ = 1;
  } else if (meet_asked_) {
    // The drawing screen offered its cells (as asked at the last copy)
    // before it woke this one: compare them with these at the next Show.
    out.MeetCellsAtNextShow();
    meet_asked_ = false;
  } else if (drawn.stamp_after && meet_wait_-- == 0) {
    // The screens may show the same all the same (they never met, or one
    // drew something the other drew too): ask the next drawing screen to
    // offer its cells.
    feed_->Cells().WantScreenOffered(rect);
    meet_asked_ = true;
    meet_wait_ = meet_backoff_;
    meet_backoff_ = std::min(meet_backoff_ * 2, chat_feed_detail::kMaxMeetBackoff);
  }
  NoteBoxEnd(out);
  RememberView(out, key);
}

void Chat::NoteBoxStart(const grille::screen::Screen& out, const grille::Rect& rect) {
  std::optional<uint64_t> stamp = out.ContentStamp();
  if (stamp && rect == box_rect_ && !box_stamps_.empty() && box_stamps_.back() == *stamp) return;
  // Changed outside the box since (or never noted): a new run.
  box_stamps_.clear();
  box_rect_ = rect;
  if (stamp) box_stamps_.push_back(*stamp);
}

void Chat::NoteBoxEnd(const grille::screen::Screen& out) {
  std::optional<uint64_t> stamp = out.ContentStamp();
  if (!stamp || box_stamps_.empty()) {
    box_stamps_.clear();
    return;
  }
  if (box_stamps_.back() == *stamp) return;
  if (box_stamps_.size() >= chat_feed_detail::kMaxBoxStamps) box_stamps_.erase(box_stamps_.begin());
  box_stamps_.push_back(*stamp);
}

bool Chat::SharesScreenWith(const SharedDrawn& drawn) const {
  if (box_stamps_.empty()) return false;
  if (box_stamps_.back() == *drawn.stamp_after) return true;  // holds its cells already
  for (uint64_t mine : box_stamps_) {
    if (std::find(drawn.stamps_before.begin(), drawn.stamps_before.end(), mine) !=
        drawn.stamps_before.end()) {
      return true;
    }
  }
  return false;
}

void Chat::RememberView(const grille::screen::Screen& out, const SharedKey& key) {
  if (!view_copy_) view_copy_.emplace();
  view_copy_->text = key.text;
  view_copy_->rect = key.rect;
  view_copy_->screen = &out;
  view_copy_->rows.resize(static_cast<size_t>(key.rect.height));
  if (!out.RowChangesFrom(key.rect.y, view_copy_->rows)) view_copy_.reset();  // no counts kept
}

bool Chat::ReadRowChanges(const grille::screen::Screen& out, const grille::Rect& rect) {
  row_changes_.resize(static_cast<size_t>(rect.height));
  return out.RowChangesFrom(rect.y, row_changes_);
}

std::pair<grille::MouseAction, std::optional<grille::screen::EventMouse>> Chat::OnViewMouse(
    grille::MouseAction action, const grille::screen::EventMouse& event) {
  // The view scrolls and highlights from its own offsets and line index,
  // which only its own draws keep: after copies, draw it (the same cells)
  // before it handles the event.
  WriteView();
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
  auto [press, found] = morvex::machine::ParseArgsCheck<AUIButtonSend>(e->args);
  if (!ForThisUI(press->Client)) return;
  shared::APrompt prompt;
  {
    std::lock_guard lock(mu_);
    prompt.Prompt = prompt_text_;
  }
  t_->Agent().EvAdd1(e, vantic::states::AgentBaseStates.Prompt, morvex::machine::Pass(prompt));
  ClearPrompt();
  t_->Redraw();
  // The press is handled: the next one can activate the state again.
  t_->Agent().EvRemove1(e, vantic::states::AgentBaseStates.UIButtonSend);
}

void Chat::UIButtonInterState(morvex::machine::Event* e) {
  auto [press, found] = morvex::machine::ParseArgsCheck<AUIButtonInter>(e->args);
  if (!ForThisUI(press->Client)) return;
  t_->Agent().EvRemove1(e, vantic::states::AgentBaseStates.UIButtonInter);
  if (t_->Agent().Is1(vantic::states::AgentBaseStates.Interrupted)) {
    t_->Agent().EvAdd1(e, vantic::states::AgentBaseStates.Resume);
  } else {
    t_->Agent().EvAdd1(e, vantic::states::AgentBaseStates.Interrupted);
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
  base::Context ctx = t_->Agent().NewStateCtx(vantic::states::AgentBaseStates.Requesting);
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
  auto [prompt, found] = morvex::machine::ParseArgsCheck<shared::APrompt>(e->args);
  if (found) {
    // Prompts run in queue order: the first waiting one of this text is the
    // one taken.
    std::lock_guard lock(mu_);
    for (QueuedPrompt& q : queued_prompts_) {
      if (!q.taken && q.text == prompt->Prompt) {
        q.taken = true;
        break;
      }
    }
  }
  if (!t_->Agent().Is1(vantic::states::AgentBaseStates.Interrupted)) return;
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
