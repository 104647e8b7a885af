#pragma once
// `TermScreen`: a real terminal over a `TermIo` byte stream (the local
// terminal, or any pair of descriptors such as an SSH channel's).
//
//   base::Result<std::shared_ptr<screen::TermScreen>> s = screen::TermScreen::OpenLocal();
//   if (!s.ok()) return s.error();
//   if (base::Error err = (*s)->Init()) return err;   // raw mode, alternate screen
//   ... draw, Show, PollEvent ...
//   (*s)->Fini();                                     // everything switched back
//
// A reader thread decodes input into events (InputDecoder); Show writes
// the changed cells in one write (FrameEncoder). Colours are 24-bit when
// COLORTERM says the terminal takes them, else the nearest of 256.
//
// Threads: the cells being drawn (`back_`) belong to the drawing thread
// (SetContent, GetContent, Fill, Clear and Show run on one thread at a
// time, as Screen says); a resize seen by the reader reaches them through
// an atomic, applied by the next Fill, Clear or Show. Lock: mu_ guards what
// is shown (the front cells and the encoder), the mode flags and the
// output, and is held across the terminal writes so that frames and mode
// switches reach the terminal whole and in order. It is a leaf: nothing is
// called out under it.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/queue/bounded_queue.h"
#include "grille/screen/cells.h"
#include "grille/screen/frame_encoder.h"
#include "grille/screen/frame_share.h"
#include "grille/screen/input_decoder.h"
#include "grille/screen/screen.h"
#include "grille/screen/term_io.h"

namespace grille::screen {

// Decoded events not yet polled; the reader waits when it is full, so a
// stalled application does not make it buffer without bound.
inline constexpr size_t kTermEventCapacity = 1024;
// Bytes read from the terminal at once.
inline constexpr size_t kReadChunkBytes = 4096;

class TermScreen final : public Screen {
 public:
  explicit TermScreen(std::unique_ptr<TermIo> io, std::optional<ColorMode> mode = std::nullopt);
  ~TermScreen() override;
  // A screen on the process's own terminal.
  static base::Result<std::shared_ptr<TermScreen>> OpenLocal();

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
  std::optional<uint64_t> ContentStamp() const override;
  void TakeContentStamp(uint64_t stamp) override;
  void ShareFrames(std::shared_ptr<FrameShare> share) override;
  void MeetCellsAtNextShow() override;
  void OfferCellsAtNextShow() override;
  void PrepareFrame() override;
  void Show() override;
  void Sync() override;
  void HideCursor() override;
  void ShowCursor(int x, int y) override;
  base::Error Suspend() override;
  base::Error Resume() override;
  void EnableMouse() override;
  void DisableMouse() override;
  void EnablePaste() override;
  void DisablePaste() override;
  base::Error Beep() override;

  // Bytes written to the terminal so far.
  uint64_t BytesWritten() const;
  // Frames shown as another screen of the group encoded them.
  uint64_t SharedFramesShown() const;
  // See FrameEncoder::SetStyledUnderlines (on by default); the next frame
  // repaints everything.
  void SetStyledUnderlines(bool on);

 private:
  void StartReader();
  void StopReader();
  void ReaderLoop();
  void WriteLocked(std::string_view bytes);
  void ApplyPendingSize();
  void NoteSize(int width, int height);
  std::string ModesOnLocked() const;
  // Appends the frame to frame_ and clears the changes.
  void EncodeLocked();
  // Appends the frame to frame_, or the group's (share_ set).
  void EncodeSharedLocked();

  std::unique_ptr<TermIo> io_;
  mutable std::mutex mu_;
  CellBuffer back_;            // the drawing thread's
  std::atomic<int> width_{0};  // the size last learnt, for any thread
  std::atomic<int> height_{0};
  // A size the drawing thread has yet to apply: bit 63 set, width in bits
  // 32..62, height below; 0 when none.
  std::atomic<uint64_t> pending_size_{0};
  CellBuffer front_;      // guarded by mu_: what the terminal shows
  FrameEncoder encoder_;  // guarded by mu_
  std::string frame_;     // guarded by mu_: reused output buffer
  // Guarded by mu_: the group whose frames this screen shares (none: it
  // encodes alone), the last frame as encoded here, and the back's stamp
  // when the front was last brought to it (0: the front's cells are not
  // known from a stamp, after a frame that wrote a wide or combining cell).
  std::shared_ptr<FrameShare> share_;
  FrameRecord record_;
  uint64_t front_stamp_ = 0;
  // Guarded by mu_: what the next shared frame does with the cells first.
  enum class MeetAtShow : uint8_t { kNone, kCompare, kOffer };
  MeetAtShow meet_ = MeetAtShow::kNone;
  uint64_t shared_frames_ = 0;
  std::optional<std::pair<int, int>> cursor_;  // guarded by mu_
  bool initialized_ = false;                   // guarded by mu_
  bool finished_ = false;                      // guarded by mu_
  bool suspended_ = false;                     // guarded by mu_
  bool mouse_ = false;                         // guarded by mu_
  bool paste_ = false;                         // guarded by mu_
  uint64_t written_ = 0;                       // guarded by mu_
  base::BoundedQueue<Event> events_{kTermEventCapacity};
  std::mutex reader_mu_;  // serialises starting and stopping the reader
  std::thread reader_;    // guarded by reader_mu_
  std::atomic<bool> stop_reader_{false};
};

}  // namespace grille::screen
