#pragma once
// `FrameShare`: the frames of screens that show the same cells, encoded
// once. Screens of one group (TermScreen::ShareFrames) look here before
// they encode: a frame another screen encoded from a front and back with
// the same stamps (CellBuffer::ContentStamp) and in the same encoder state
// is written again as it was, byte for byte what encoding it would give.
// A screen whose cells, cursor, style or size differ finds nothing and
// encodes its own.
//
// Stamps meet in two ways: the caller tells a buffer it holds the cells of
// another (CellBuffer::TakeContentStamp, after copying them), or a screen
// compares its cells with those another offered here (Meet): at a frame
// that repaints or changes every row (dear anyway), and when its owner asks
// (Screen::MeetCellsAtNextShow, OfferCellsAtNextShow).
//
// Threads: every call from any thread; `mu_` is a leaf.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "grille/screen/cells.h"
#include "grille/screen/frame_encoder.h"

namespace grille::screen {

// Frames kept for others to write again: a few, as the screens of a group
// show a frame at about the same time.
inline constexpr size_t kMaxSharedFrames = 8;
// Screen sizes whose offered cells are kept (Meet): the oldest goes.
inline constexpr size_t kMaxMetSizes = 4;

class FrameShare {
 public:
  struct Key {
    // The back's stamp when the front was last brought to it; 0 when the
    // frame repaints everything (the front does not matter then).
    uint64_t front = 0;
    uint64_t back = 0;
    FrameEncoderState state;
    bool operator==(const Key&) const = default;
  };

  // A frame offered for `key` lately; none when there is none.
  std::shared_ptr<const FrameRecord> Find(const Key& key) const;
  // Keeps `record`, encoded for `key`, for the others (when there are
  // others).
  void Offer(const Key& key, const FrameRecord& record);
  // When `back` holds the cells of the buffer of its size offered here
  // last (every cell), it takes that buffer's stamp; else, with `offer`,
  // it becomes the one of its size to meet (its cells are copied).
  void Meet(CellBuffer& back, bool offer);

  // Screens of the group; Offer keeps nothing for a group of one.
  void Join();
  void Leave();

 private:
  mutable std::mutex mu_;
  std::deque<std::pair<Key, std::shared_ptr<const FrameRecord>>> frames_;  // newest last
  int members_ = 0;
  // The cells offered last for one size, row after row, and their stamp.
  struct Met {
    int width = 0;
    int height = 0;
    uint64_t stamp = 0;
    std::vector<Cell> cells;
  };
  std::vector<Met> mets_;  // guarded by mu_; the oldest first
};

}  // namespace grille::screen
