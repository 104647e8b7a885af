// The counts of shared contents a board is charged for before they are
// counted (SharingState, "contents counted after they are charged"): noted
// when charged, and taken where the substitution pass reaches them or
// before anything may change them.
#include <limits>

#include "vela/velair/compiler_internal.h"

namespace vela::velair::internal {

void SharingState::DeferContentCount(Field* content) {
  content_units_.insert_or_assign(content, kPendingUnits);
  pending_contents_.push_back(content);
  content->kind_bits |= kCountPending;
#ifndef NDEBUG
  expected_content_units_.insert_or_assign(
      content, CopyUnits(content->composite, std::numeric_limits<int64_t>::max()));
#endif
}

void SharingState::SettlePendingCount(Field* content, int64_t units) {
  auto it = content_units_.find(content);
  assert(it != content_units_.end() && it->second < 0);
#ifndef NDEBUG
  auto expected = expected_content_units_.find(content);
  assert(expected != expected_content_units_.end() && expected->second == units);
  expected_content_units_.erase(expected);
#endif
  const int64_t times = kPendingUnits - it->second;
  const int64_t charged = times != 0 && units > std::numeric_limits<int64_t>::max() / times
                              ? std::numeric_limits<int64_t>::max()
                              : units * times;
  deferred_units_ = SatAdd(deferred_units_, charged);
  it->second = units;
  content->kind_bits &= static_cast<uint16_t>(~kCountPending);
}

void SharingState::CountPendingContents() {
  // Those counted already (where the pass reached them) are left out.
  std::vector<std::pair<Field*, int64_t>> counted;
  for (Field* content : pending_contents_) {
    if ((content->kind_bits & kCountPending) != 0) counted.emplace_back(content, 0);
  }
  pending_contents_.clear();
  if (counted.empty()) return;
  // Under way, the pass has changed contents in place: what it changed is
  // swapped back while they are counted.
  bool swap = recording_ && !undo_.empty();
  if (swap) undo_.Swap();
  for (auto& [content, units] : counted) {
    units = CopyUnits(content->composite, std::numeric_limits<int64_t>::max());
  }
  if (swap) undo_.Swap();
  // A content deferred again after it was counted (and changed) is listed
  // twice.
  for (const auto& [content, units] : counted) {
    if ((content->kind_bits & kCountPending) != 0) SettlePendingCount(content, units);
  }
}

int64_t SharingState::PendingContentUnits(const Field* content) {
  auto* f = const_cast<Field*>(content);
  if (recording_ && !undo_.empty()) {
    CountPendingContents();
  } else {
    // Nothing changed it since it was charged: whatever may change it
    // takes the count first.
    SettlePendingCount(f, CopyUnits(f->composite, std::numeric_limits<int64_t>::max()));
  }
  return content_units_.find(content)->second;
}

void SharingState::CountPendingAt(Field* f, uint32_t owner) {
  // The walk is about to read the content: counted now, it reads it once.
  // A node of it the pass already changed leaves the count to the end of
  // the pass, which reads it as it stood.
  if (f->compile_mark_owner == owner && (f->compile_mark & kRecordedMark) != 0) return;
  int64_t units = UnchangedCopyUnits(f->composite, owner);
  if (units < 0) return;
  SettlePendingCount(f, units);
  ++contents_counted_in_pass_;
}

}  // namespace vela::velair::internal
