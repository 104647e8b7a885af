/*
 * Draws into a back buffer on one thread and turns its changes into terminal bytes, while a reader
 * thread turns terminal input into queued events. Show encodes the difference between back and
 * front, or replays a frame that another screen of the group encoded, and writes it under mu_. A
 * resize travels the other way: the reader packs the size into an atomic, and the drawing thread
 * applies it at its next Fill, Clear, PrepareFrame or Show. Init must come before frames are
 * shown, and Suspend and Resume stop and restart both the terminal modes and the reader.
 */
#include "grille/screen/term_screen.h"

#include <algorithm>

#include "base/context/context.h"

namespace grille::screen {
namespace {

constexpr std::string_view kEnterScreen = "\x1b[?1049h\x1b[?25l";
// Modes 1000, 1002 and 1003 report clicks, drags and all motion; 1006 selects the SGR form of the
// reports.
constexpr std::string_view kMouseOn = "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1006h";
constexpr std::string_view kMouseOff = "\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l";
constexpr std::string_view kPasteOn = "\x1b[?2004h";
constexpr std::string_view kPasteOff = "\x1b[?2004l";

}  // namespace

TermScreen::TermScreen(std::unique_ptr<TermIo> io, std::optional<ColorMode> mode)
    : io_(std::move(io)), encoder_(mode ? *mode : ColorModeFromEnvironment()) {
  encoder_.SetDirtyTracking(true);
}

TermScreen::~TermScreen() {
  // Fini joins the reader, which uses this object's members, before they are destroyed.
  Fini();
  if (share_) share_->Leave();
}

void TermScreen::SetStyledUnderlines(bool on) {
  std::lock_guard lock(mu_);
  encoder_.SetStyledUnderlines(on);
  encoder_.Invalidate();
}

base::Result<std::shared_ptr<TermScreen>> TermScreen::OpenLocal() {
  base::Result<std::unique_ptr<LocalTty>> tty = LocalTty::Open();
  if (!tty.ok()) return tty.error();
  return std::make_shared<TermScreen>(std::move(*tty));
}

void TermScreen::WriteLocked(std::string_view bytes) {
  if (bytes.empty()) return;
  (void)io_->Write(bytes);  // a vanished terminal shows up as the end of input
  written_ += bytes.size();
}

std::string TermScreen::ModesOnLocked() const {
  std::string modes(kEnterScreen);
  if (mouse_) modes += kMouseOn;
  if (paste_) modes += kPasteOn;
  return modes;
}

base::Error TermScreen::Init() {
  {
    std::lock_guard lock(mu_);
    if (finished_) return ErrScreenFinished;
    if (initialized_) return ErrScreenInitialized;
    if (base::Error err = io_->Start()) return err;
    auto [width, height] = io_->WindowSize();
    back_.Resize(width, height);
    // Takes the size from the buffer after Resize, so Size agrees with the cells that exist.
    width_.store(back_.Width());
    height_.store(back_.Height());
    encoder_.Invalidate();
    WriteLocked(ModesOnLocked());
    initialized_ = true;
  }
  // Started after mu_ is released, since ReaderLoop takes mu_ on a resize.
  StartReader();
  return {};
}

void TermScreen::Fini() {
  {
    std::lock_guard lock(mu_);
    if (finished_) return;
    // Set before anything is torn down, so a second call, such as the destructor's, returns at
    // once.
    finished_ = true;
    if (!initialized_) return;
  }
  // Closing comes first: a reader waiting in Push on a full queue would otherwise never reach its
  // stop check, and the join would hang. StopReader runs without mu_ because the reader may need
  // that lock to finish its round.
  events_.Close();
  StopReader();
  std::lock_guard lock(mu_);
  mouse_ = false;
  paste_ = false;
  // While suspended, the modes are already reset and the terminal stopped; writing now would
  // disturb whichever program is using it.
  if (!suspended_) {
    WriteLocked(kResetModes);
    (void)io_->Stop();
  }
}

std::pair<int, int> TermScreen::Size() const { return {width_.load(), height_.load()}; }

void TermScreen::ApplyPendingSize() {
  // Reading and clearing in one step keeps a size stored by the reader at the same moment from
  // being lost. Of several resizes the last one counts.
  uint64_t pending = pending_size_.exchange(0);
  if (pending == 0) return;
  // After the shift, marker bit 63 sits at bit 31; the mask drops it and leaves the width.
  back_.Resize(static_cast<int>((pending >> 32) & 0x7fffffff),
               static_cast<int>(pending & 0xffffffff));
}

void TermScreen::NoteSize(int width, int height) {
  width = std::clamp(width, 0, kMaxScreenSide);
  height = std::clamp(height, 0, kMaxScreenSide);
  width_.store(width);
  height_.store(height);
  // A 100 by 30 window is stored as 100 in the upper half, 30 in the lower, plus bit 63. The
  // marker keeps even a 0 by 0 size distinct from "none pending".
  pending_size_.store((static_cast<uint64_t>(width) << 32) | static_cast<uint32_t>(height) |
                      (uint64_t{1} << 63));
}

std::optional<Event> TermScreen::PollEvent() {
  base::Result<Event> event = events_.Pop(base::Background());
  if (!event.ok()) return std::nullopt;
  return std::move(*event);
}

void TermScreen::Clear() { Fill(' ', StyleDefault); }

void TermScreen::Fill(char32_t rune, const Style& style) {
  ApplyPendingSize();
  back_.FillRect(0, 0, back_.Width(), back_.Height(), rune, style);
}

// Unlike Fill, this leaves a pending size waiting, so the buffer keeps its dimensions while a
// frame is being drawn in pieces.
void TermScreen::FillRect(int x, int y, int width, int height, char32_t rune, const Style& style) {
  back_.FillRect(x, y, width, height, rune, style);
}

void TermScreen::SetContent(int x, int y, char32_t main, std::u32string_view comb,
                            const Style& style) {
  back_.Set(x, y, main, comb, style);
}

CellContent TermScreen::GetContent(int x, int y) const { return back_.Get(x, y); }

void TermScreen::SetCells(int x, int y, std::span<const Cell> cells) { back_.SetRow(x, y, cells); }

void TermScreen::GetCells(int x, int y, std::span<Cell> out) const { back_.GetRow(x, y, out); }

std::optional<uint64_t> TermScreen::RowChanges(int y) const {
  if (y < 0 || y >= back_.Height()) return std::nullopt;
  return back_.RowChanges(y);
}

bool TermScreen::RowChangesFrom(int y, std::span<uint64_t> out) const {
  return back_.RowChangesFrom(y, out);
}

std::optional<std::pair<int, int>> TermScreen::ChangedSpan(int y) const {
  if (y < 0 || y >= back_.Height()) return std::nullopt;
  return back_.DirtySpan(y);  // cleared by Show once the frame is encoded
}

bool TermScreen::ChangedRuns(int y, int x, int end, std::vector<std::pair<int, int>>& runs) const {
  if (y < 0 || y >= back_.Height()) return false;
  back_.AppendDirtyRuns(y, x, end, runs);  // cleared by Show, as ChangedSpan
  return true;
}

std::optional<uint64_t> TermScreen::ContentStamp() const { return back_.ContentStamp(); }

void TermScreen::TakeContentStamp(uint64_t stamp) { back_.TakeContentStamp(stamp); }

void TermScreen::ShareFrames(std::shared_ptr<FrameShare> share) {
  // Joins the new group before leaving the old one, so being handed the same group again does not
  // leave it in between.
  if (share) share->Join();
  std::lock_guard lock(mu_);
  if (share_) share_->Leave();
  share_ = std::move(share);
}

void TermScreen::MeetCellsAtNextShow() {
  std::lock_guard lock(mu_);
  // A pending offer is kept: it already includes the meeting that kCompare asks for.
  if (meet_ == MeetAtShow::kNone) meet_ = MeetAtShow::kCompare;
}

void TermScreen::OfferCellsAtNextShow() {
  std::lock_guard lock(mu_);
  meet_ = MeetAtShow::kOffer;
}

// Encodes ahead of Show without writing. The changes are cleared here, so the bytes kept in frame_
// are their sole record; the next Show appends anything drawn since and writes both together.
void TermScreen::PrepareFrame() {
  ApplyPendingSize();
  std::lock_guard lock(mu_);
  if (!initialized_ || finished_ || suspended_) return;
  EncodeLocked();
}

void TermScreen::Show() {
  ApplyPendingSize();
  std::lock_guard lock(mu_);
  if (!initialized_ || finished_ || suspended_) {
    // Bytes prepared before a suspension are dropped; Resume invalidates the encoder, so the next
    // frame repaints everything anyway.
    frame_.clear();
    return;
  }
  EncodeLocked();
  WriteLocked(frame_);
  frame_.clear();
}

void TermScreen::EncodeLocked() {
  encoder_.SetCursor(cursor_);
  // A frame of no changed cells (a cursor move at most) is not worth a look.
  if (share_ && (back_.DirtyRowCount() > 0 || !encoder_.State().valid)) {
    EncodeSharedLocked();
  } else {
    encoder_.Encode(back_, &front_, &frame_);
  }
  back_.ClearDirty();
}

void TermScreen::EncodeSharedLocked() {
  // Taken before encoding, because the key must describe the state the frame starts from.
  const FrameEncoderState state = encoder_.State();
  const bool repaint =
      !state.valid || front_.Width() != back_.Width() || front_.Height() != back_.Height();
  // A frame that repaints or changes every row is dear anyway (as a meet
  // is, which compares and may copy every cell): see whether another
  // screen of the group shows these very cells, and else offer them.
  const bool offer = repaint || back_.DirtyRowCount() == static_cast<size_t>(back_.Height()) ||
                     meet_ == MeetAtShow::kOffer;
  // Must precede building the key, which reads the back's content stamp: Meet works on back_ and
  // may change what it carries.
  if (offer || meet_ == MeetAtShow::kCompare) share_->Meet(back_, offer);
  meet_ = MeetAtShow::kNone;
  // A frame follows from the cells shown, the cells wanted and the encoder's state, so these three
  // form the key. A repaint uses 0 for the front, letting screens with different old contents
  // share one frame.
  const FrameShare::Key key{
      .front = repaint ? 0 : front_stamp_, .back = back_.ContentStamp(), .state = state};
  // The front's cells are known by its stamp, or do not matter.
  const bool known = repaint || front_stamp_ != 0;
  if (known) {
    std::shared_ptr<const FrameRecord> shared = share_->Find(key);
    // If Replay declines the record, the frame is encoded here as though none had been found.
    if (shared && encoder_.Replay(*shared, back_, &front_, &frame_)) {
      front_stamp_ = key.back;
      ++shared_frames_;
      return;
    }
  }
  encoder_.Encode(back_, &front_, &frame_, &record_);
  // A repaint leaves a front that follows from the back's cells alone, and
  // so does a frame of plain cells after one (each written front cell is
  // the back's, the others as they were).
  front_stamp_ = repaint || (front_stamp_ != 0 && record_.plain) ? key.back : 0;
  // A frame that writes nothing saves nothing.
  if (known && record_.plain && !record_.bytes.empty()) share_->Offer(key, record_);
}

void TermScreen::Sync() {
  std::lock_guard lock(mu_);
  // Writes nothing now; the next Show repaints in full.
  encoder_.Invalidate();
}

void TermScreen::HideCursor() {
  std::lock_guard lock(mu_);
  cursor_.reset();
}

void TermScreen::ShowCursor(int x, int y) {
  std::lock_guard lock(mu_);
  cursor_ = {x, y};
}

base::Error TermScreen::Suspend() {
  {
    std::lock_guard lock(mu_);
    if (!initialized_ || finished_) return ErrScreenFinished;
    if (suspended_) return {};
    suspended_ = true;
    WriteLocked(kResetModes);
    if (base::Error err = io_->Stop()) return err;
  }
  // Outside mu_, which the reader may be waiting for; joining it with the lock held could
  // deadlock.
  StopReader();  // the suspended program reads the terminal itself
  return {};
}

base::Error TermScreen::Resume() {
  {
    std::lock_guard lock(mu_);
    if (!initialized_ || finished_) return ErrScreenFinished;
    if (!suspended_) return {};
    if (base::Error err = io_->Start()) return err;
    suspended_ = false;
    auto [width, height] = io_->WindowSize();
    // back_ belongs to the drawing thread, so the size is left pending instead of being applied
    // here.
    NoteSize(width, height);
    encoder_.Invalidate();
    // Rebuilt from the flags, so a mouse or paste switch made during the suspension takes effect
    // now.
    WriteLocked(ModesOnLocked());
  }
  StartReader();
  return {};
}

void TermScreen::EnableMouse() {
  std::lock_guard lock(mu_);
  // Remembered even when nothing can be written yet; Init or Resume then sends it through
  // ModesOnLocked. The three switches below work likewise.
  mouse_ = true;
  if (initialized_ && !finished_ && !suspended_) WriteLocked(kMouseOn);
}

void TermScreen::DisableMouse() {
  std::lock_guard lock(mu_);
  mouse_ = false;
  if (initialized_ && !finished_ && !suspended_) WriteLocked(kMouseOff);
}

void TermScreen::EnablePaste() {
  std::lock_guard lock(mu_);
  paste_ = true;
  if (initialized_ && !finished_ && !suspended_) WriteLocked(kPasteOn);
}

void TermScreen::DisablePaste() {
  std::lock_guard lock(mu_);
  paste_ = false;
  if (initialized_ && !finished_ && !suspended_) WriteLocked(kPasteOff);
}

base::Error TermScreen::Beep() {
  std::lock_guard lock(mu_);
  if (finished_) return ErrScreenFinished;
  WriteLocked("\a");
  return {};
}

uint64_t TermScreen::BytesWritten() const {
  std::lock_guard lock(mu_);
  return written_;
}

uint64_t TermScreen::SharedFramesShown() const {
  std::lock_guard lock(mu_);
  return shared_frames_;
}

void TermScreen::StartReader() {
  std::lock_guard lock(reader_mu_);
  if (reader_.joinable()) return;
  stop_reader_.store(false);
  reader_ = std::thread([this] { ReaderLoop(); });
}

void TermScreen::StopReader() {
  std::lock_guard lock(reader_mu_);
  if (!reader_.joinable()) return;
  // Set before the interrupt, so the loop sees it as soon as Read returns.
  stop_reader_.store(true);
  io_->Interrupt();
  // A thread cannot join itself.
  if (reader_.get_id() == std::this_thread::get_id()) {
    reader_.detach();
  } else {
    reader_.join();
  }
}

void TermScreen::ReaderLoop() {
  InputDecoder decoder;
  std::vector<Event> events;
  std::vector<char> buffer(kReadChunkBytes);
  while (!stop_reader_.load()) {
    std::optional<std::chrono::nanoseconds> timeout;
    if (std::optional<TimePoint> deadline = decoder.Deadline()) {
      // With a deadline 25 ms away Read waits at most that long; one already past gives 0 and a
      // mere check for input. Without a deadline the wait has no limit.
      timeout = std::max(std::chrono::nanoseconds(0), *deadline - Clock::now());
    }
    base::Result<ReadResult> read = io_->Read(buffer, timeout);
    if (!read.ok() || read->end) {
      events_.Close();  // the terminal is gone: PollEvent answers none
      return;
    }
    if (stop_reader_.load()) return;
    TimePoint now = Clock::now();
    events.clear();
    if (read->resized) {
      auto [width, height] = io_->WindowSize();
      NoteSize(width, height);
      // Read back after NoteSize has clamped them, so the event carries the same size that the
      // cells will get.
      width = width_.load();
      height = height_.load();
      {
        std::lock_guard lock(mu_);
        // Locked because Show may be using the encoder on the drawing thread.
        encoder_.Invalidate();
      }
      events.push_back(EventResize{.width = width, .height = height, .when = now});
    }
    if (read->size > 0) decoder.Feed(std::string_view(buffer.data(), read->size), now, &events);
    // Runs after Feed, so bytes that have just arrived are decoded before the deadline is applied,
    // and on timeouts too, when there is nothing to feed.
    decoder.Expire(now, &events);
    for (Event& event : events) {
      // Waits while the queue is full; an error, as after Fini closes the queue, ends the thread.
      if (!events_.Push(base::Background(), std::move(event)).ok()) return;
    }
  }
}

}  // namespace grille::screen
