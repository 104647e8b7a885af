#pragma once
// `IdTable`: one 32-bit value per entity id, `kNone` for ids never set, in
// pages of 1,024 values made on first write. A table that grows to cover
// new ids never moves or refills the pages it holds, so loading a graph
// writes each page once, where a single array would be copied and filled
// anew each time it doubled.
//
//   IdTable places;
//   places.Slot(7) = 3;
//   places.Get(7);    // 3
//   places.Get(9);    // IdTable::kNone
//
// No locks: the owner serialises writers; Get changes nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace morvex::graph::internal {

class IdTable {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  uint32_t Get(uint32_t id) const {
    size_t page = id >> kPageBits;
    if (page >= pages_.size() || !pages_[page]) return kNone;
    return pages_[page][id & kPageMask];
  }

  // The value of `id` to write, its page made (all kNone) when missing.
  uint32_t& Slot(uint32_t id) {
    size_t page = id >> kPageBits;
    if (page >= pages_.size() || !pages_[page]) [[unlikely]]
      return MakePage(page)[id & kPageMask];
    return pages_[page][id & kPageMask];
  }

  // Every id back to kNone, the pages given back.
  void Clear() { pages_.clear(); }

 private:
  static constexpr int kPageBits = 10;
  static constexpr size_t kPageSize = size_t{1} << kPageBits;
  static constexpr uint32_t kPageMask = kPageSize - 1;

  [[gnu::noinline]] uint32_t* MakePage(size_t page) {
    if (page >= pages_.size()) pages_.resize(page + 1);
    pages_[page] = std::make_unique_for_overwrite<uint32_t[]>(kPageSize);
    std::fill_n(pages_[page].get(), kPageSize, kNone);
    return pages_[page].get();
  }

  std::vector<std::unique_ptr<uint32_t[]>> pages_;  // null where no id was set
};

}  // namespace morvex::graph::internal
