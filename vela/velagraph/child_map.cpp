// An object's children by id: open addressing with linear probing, and
// erasure by shifting the entries that follow back into the gap, so that no
// slot is ever marked deleted.
#include "vela/velagraph/child_map.h"

#include <functional>

namespace vela::velagraph {

namespace child_map_detail {

size_t Hash(std::string_view id) { return std::hash<std::string_view>{}(id); }

}  // namespace child_map_detail

size_t ChildMap::Find(std::string_view id) const {
  if (slots_.empty()) return kNone;
  size_t mask = slots_.size() - 1;
  for (size_t at = child_map_detail::Hash(id) & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (!slot.used) return kNone;
    if (slot.entry.first == id) return at;
  }
}

Object*& ChildMap::operator[](std::string_view id) {
  if (size_t at = Find(id); at != kNone) return slots_[at].entry.second;
  if ((size_ + 1) * 4 > slots_.size() * 3) Grow();
  size_t mask = slots_.size() - 1;
  size_t at = child_map_detail::Hash(id) & mask;
  while (slots_[at].used) at = (at + 1) & mask;
  slots_[at].entry = {std::string(id), nullptr};
  slots_[at].used = true;
  ++size_;
  return slots_[at].entry.second;
}

size_t ChildMap::erase(std::string_view id) {
  size_t gap = Find(id);
  if (gap == kNone) return 0;
  size_t mask = slots_.size() - 1;
  // Every entry after the gap up to the next free slot moves back into it
  // unless its own home lies cyclically after the gap.
  for (size_t at = (gap + 1) & mask; slots_[at].used; at = (at + 1) & mask) {
    size_t home = child_map_detail::Hash(slots_[at].entry.first) & mask;
    bool stays = gap <= at ? (gap < home && home <= at) : (gap < home || home <= at);
    if (stays) continue;
    slots_[gap].entry = std::move(slots_[at].entry);
    gap = at;
  }
  slots_[gap] = Slot{};
  --size_;
  return 1;
}

void ChildMap::reserve(size_t count) {
  size_t slot_count = slots_.empty() ? 4 : slots_.size();
  while (count * 4 > slot_count * 3) slot_count *= 2;
  if (count != 0 && slot_count != slots_.size()) Rehash(slot_count);
}

void ChildMap::Grow() { Rehash(slots_.empty() ? 4 : slots_.size() * 2); }

void ChildMap::Rehash(size_t slot_count) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(slot_count, Slot{});
  size_t mask = slots_.size() - 1;
  for (Slot& slot : old) {
    if (!slot.used) continue;
    size_t at = child_map_detail::Hash(slot.entry.first) & mask;
    while (slots_[at].used) at = (at + 1) & mask;
    slots_[at] = std::move(slot);
  }
}

}  // namespace vela::velagraph
