// The cross-rank shifter's sorted axis order: board objects by position,
// searched by window and repaired by a merge after every shift.
#include <algorithm>
#include <cmath>

#include "vela/velalayouts/veladagrelayout/cross_rank_internal.h"

namespace vela::veladagrelayout::internal {

void CrossRankShifter::BuildAxisOrder() {
  AxisOrder& axis = s_.axis;
  const size_t count = s_.scan.size();
  axis.key.resize(count);
  axis.order.clear();
  for (size_t q = 0; q < count; ++q) {
    const ScanRef& ref = s_.scan[q];
    axis.key[q] = ref.tl != nullptr ? Coord(*ref.tl) : std::nan("");
    if (!std::isnan(axis.key[q])) axis.order.push_back(static_cast<int32_t>(q));
  }
  std::stable_sort(axis.order.begin(), axis.order.end(),
                   [&](int32_t a, int32_t b) { return axis.key[a] < axis.key[b]; });
  has_axis_ = true;
}

void CrossRankShifter::MoveShifted() {
  AxisOrder& axis = s_.axis;
  bool any = false;
  bool lost_number = false;
  for (size_t q = 0; q < axis.key.size(); ++q) {
    if (!Current(s_.marks[q].shifted)) continue;
    any = true;
    const bool was_number = !std::isnan(axis.key[q]);
    axis.key[q] += distance_;
    if (was_number && std::isnan(axis.key[q])) lost_number = true;
  }
  if (!any) return;
  if (lost_number) {
    BuildAxisOrder();
    return;
  }
  // Shifted entries all moved by the same distance, so they are still in
  // order among themselves; merge them back, after equal unshifted keys.
  axis.tmp.clear();
  auto rest_end = std::stable_partition(axis.order.begin(), axis.order.end(),
                                        [&](int32_t q) { return !Current(s_.marks[q].shifted); });
  axis.tmp.assign(rest_end, axis.order.end());
  std::vector<int32_t> rest(axis.order.begin(), rest_end);
  std::merge(rest.begin(), rest.end(), axis.tmp.begin(), axis.tmp.end(), axis.order.begin(),
             [&](int32_t a, int32_t b) { return axis.key[a] < axis.key[b]; });
}

}  // namespace vela::veladagrelayout::internal
