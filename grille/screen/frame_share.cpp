/*
 * Holds two bounded stores behind one mutex: encoded frames by key, and one copy of cells per
 * screen size. Meet gives buffers with equal cells one stamp, so keys built from those stamps can
 * match and Find returns what Offer kept. Offer and Meet do nothing until Join has counted two
 * members.
 */
#include "grille/screen/frame_share.h"

#include <algorithm>
#include <span>

namespace grille::screen {

std::shared_ptr<const FrameRecord> FrameShare::Find(const Key& key) const {
  std::lock_guard lock(mu_);
  for (auto frame = frames_.rbegin(); frame != frames_.rend(); ++frame) {
    // The shared pointer keeps the record alive for the caller even if a later Offer drops it from
    // the deque.
    if (frame->first == key) return frame->second;
  }
  return nullptr;
}

void FrameShare::Offer(const Key& key, const FrameRecord& record) {
  {
    std::lock_guard lock(mu_);
    if (members_ < 2) return;
  }
  // Copied outside the lock; a frame offered twice meanwhile is kept twice
  // (Find takes the newest).
  auto kept = std::make_shared<const FrameRecord>(record);
  std::lock_guard lock(mu_);
  frames_.emplace_back(key, std::move(kept));
  while (frames_.size() > kMaxSharedFrames) frames_.pop_front();
}

void FrameShare::Meet(CellBuffer& back, bool offer) {
  const int width = back.Width();
  const int height = back.Height();
  const uint64_t stamp = back.ContentStamp();
  std::lock_guard lock(mu_);
  if (members_ < 2) return;
  auto met = std::find_if(mets_.begin(), mets_.end(),
                          [&](const Met& m) { return m.width == width && m.height == height; });
  if (met != mets_.end()) {
    // Equal stamps already mean equal cells, so the cell-by-cell comparison is skipped.
    if (met->stamp == stamp) return;
    std::span<const Cell> cells(met->cells);
    bool same = true;
    for (int y = 0; y < height && same; ++y) {
      for (int x = 0; x < width && same; ++x) {
        same = back.At(x, y) == cells[static_cast<size_t>(y) * width + x];
      }
    }
    if (same) {
      back.TakeContentStamp(met->stamp);
      return;
    }
  }
  if (!offer) return;
  if (met == mets_.end()) {
    // Erasing invalidates `met`, which the insert below sets again. Offering a known size again
    // does not renew its place in this order.
    if (mets_.size() >= kMaxMetSizes) mets_.erase(mets_.begin());
    met = mets_.insert(mets_.end(), Met{.width = width, .height = height});
  }
  met->cells.resize(static_cast<size_t>(width) * height);
  std::span<Cell> cells(met->cells);
  for (int y = 0; y < height; ++y) {
    // Row y starts at y * width: at width 80, row 2 fills cells 160 to 239.
    back.GetRow(0, y, cells.subspan(static_cast<size_t>(y) * width, static_cast<size_t>(width)));
  }
  met->stamp = stamp;
}

void FrameShare::Join() {
  std::lock_guard lock(mu_);
  ++members_;
}

// Lowers only the count; kept frames and cells stay until others replace them.
void FrameShare::Leave() {
  std::lock_guard lock(mu_);
  --members_;
}

}  // namespace grille::screen
