// Frame boundaries of transitions and the fitting of all of them to the
// board and element limits. Integer arithmetic throughout; "/" truncates.
#include <algorithm>
#include <set>

#include "base/format/format.h"
#include "vela/velalib/transitions.h"
#include "vela/velalib/transitions_internal.h"

namespace vela::velalib::internal {
namespace boundaries_detail {

// A boundary list never holds more than this many times.
constexpr size_t kMaxBoundaries = kMaxTransitionFrames + 1;
// About one frame every 17 ms while something pops.
constexpr int64_t kDenseStep = 17;

void SortUnique(std::vector<int64_t>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Adds up to kMaxBoundaries - list.size() of the group's new values below
// d, spread evenly over them; `list` stays sorted.
void AddSpread(std::vector<int64_t>& list, const std::vector<int64_t>& group, int64_t d) {
  std::vector<int64_t> fresh;
  for (int64_t v : group) {
    if (v >= d || std::binary_search(list.begin(), list.end(), v)) continue;
    // Repeats are caught only next to each other, so the group is expected in ascending order.
    if (!fresh.empty() && fresh.back() == v) continue;
    fresh.push_back(v);
  }
  size_t room = list.size() < kMaxBoundaries ? kMaxBoundaries - list.size() : 0;
  size_t k = std::min(room, fresh.size());
  // With five fresh values and room for two, j = 0 and 1 pick indexes 0 and 2. When k is 0 the
  // loop is skipped, so there is no division by zero.
  for (size_t j = 0; j < k; ++j) list.push_back(fresh[fresh.size() * j / k]);
  std::sort(list.begin(), list.end());
}

}  // namespace boundaries_detail

using boundaries_detail::SortUnique;

// Cuts 0..d into n even spans, so n must be above zero: d = 100 and n = 3 give 0, 33, 66, 100.
// Ends of tween frames are merged in, and the list is thinned only if that passes the cap.
std::vector<int64_t> InkBoundaries(const v2irizoz::Diagram& board, int64_t d, int64_t n) {
  std::vector<int64_t> uniform;
  uniform.reserve(static_cast<size_t>(n) + 1);
  for (int64_t i = 0; i <= n; ++i) uniform.push_back(d * i / n);
  if (board.tween_frame_ends_ms.empty()) return uniform;
  std::vector<int64_t> merged = uniform;
  for (int64_t end : board.tween_frame_ends_ms) {
    // Ends at or past d are dropped, since the uniform times already close the list with d.
    if (end < d) merged.push_back(end);
  }
  SortUnique(merged);
  if (merged.size() <= boundaries_detail::kMaxBoundaries) return merged;
  std::vector<int64_t> list;
  // Too many times: half of the uniform ones stay as a base, tween ends get the free room next,
  // and the other uniform times take what is left.
  for (size_t i = 0; i < uniform.size(); i += 2) list.push_back(uniform[i]);
  // For odd n the stride of two misses the last index, so d is added by hand; for even n
  // SortUnique removes the double.
  list.push_back(uniform.back());
  SortUnique(list);
  boundaries_detail::AddSpread(list, board.tween_frame_ends_ms, d);
  boundaries_detail::AddSpread(list, uniform, d);
  return list;
}

GridMotion::PopWindows GridMotion::Windows(int64_t d) const {
  PopWindows w;
  if (has_exit) {
    w.exit_end = std::min<int64_t>(d, 160);
    // When both happen, the exit may take no more than half of d, rounded up.
    if (has_enter) w.exit_end = std::min(w.exit_end, (d + 1) / 2);
  }
  if (has_enter) {
    // Without moves the enter overlaps the last quarter of the exit. For d = 400 with both, the
    // exit ends at 160 and the enter runs from 120 to 340; with moves it runs from 200 to 400.
    w.enter_start = moves ? d / 2 : (has_exit ? 3 * w.exit_end / 4 : 0);
    w.enter_end = std::min(d, w.enter_start + 220);
  }
  w.windows.push_back({0, w.exit_end});
  w.windows.push_back({w.enter_start, w.enter_end});
  if (has_handoffs) w.windows.push_back({0, std::min<int64_t>(d, 420)});
  // The set gives one window per kind, however many bands share it. Kind 2 pops at the start of
  // the transition, the others at its end.
  std::set<int> kinds;
  for (const auto& [id, kind] : bands) kinds.insert(kind);
  int64_t band = std::min<int64_t>((d + 1) / 2, 220);
  for (int kind : kinds) {
    if (kind == 2) {
      w.windows.push_back({0, band});
    } else {
      w.windows.push_back({d - band, d});
    }
  }
  return w;
}

std::vector<int64_t> GridMotion::SampleBoundaries(int64_t d, int64_t n) const {
  using boundaries_detail::kDenseStep;
  PopWindows w = Windows(d);
  int64_t end = d;
  if (!moves && n <= 0) {
    // With nothing moving and no even samples asked for, the frames can stop once the exit, enter
    // and handoff windows are over.
    end = std::max(w.exit_end, w.enter_end);
    if (has_handoffs) end = std::max(end, std::min<int64_t>(d, 420));
  }

  // Dense times while something pops, one time per gap elsewhere.
  std::vector<int64_t> points{0, end};
  for (const Window& window : w.windows) {
    points.push_back(window.start);
    points.push_back(window.end);
  }
  SortUnique(points);
  std::vector<int64_t> times;
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    int64_t a = points[i];
    int64_t b = points[i + 1];
    // Every window edge is a point, so no window opens or closes inside a gap, and testing the
    // gap's start settles it for the whole gap.
    bool popping = std::any_of(w.windows.begin(), w.windows.end(), [a](const Window& window) {
      return window.start <= a && a < window.end;
    });
    if (!popping) {
      times.push_back(a);
      continue;
    }
    // Rounded up so that no gap exceeds the dense step: 0..40 gives c = 3 and the times 0, 13, 26.
    // The gap's own end is left to the next gap or to the closing time.
    int64_t c = (b - a + kDenseStep - 1) / kDenseStep;
    for (int64_t k = 0; k < c; ++k) times.push_back(a + (b - a) * k / c);
  }

  // Even samples on top, within the frame cap.
  int64_t m = std::min<int64_t>(n, kMaxTransitionFrames - static_cast<int64_t>(times.size()));
  for (int64_t k = 0; k < m; ++k) times.push_back(d * (n * k / m) / n);
  SortUnique(times);
  if (!moves) {
    times.push_back(end);
    return times;
  }

  // Moving cells: re-spaced so that no span is longer than the step.
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (size_t k = 0; k + 1 < times.size(); ++k) spans.push_back({times[k], times[k + 1]});
  spans.push_back({times.back(), d});
  // Counts the frames a step s would give, rounding each span up: spans of 40 and 100 need 3 + 6
  // at step 17, but 2 + 5 at step 20.
  auto frames_at = [&spans](int64_t s) {
    int64_t sum = 0;
    for (const auto& [a, b] : spans) sum += (b - a + s - 1) / s;
    return sum;
  };
  int64_t step = kDenseStep;
  if (frames_at(kDenseStep) > kMaxTransitionFrames) {
    // A longer step gives no more frames, so a binary search finds the smallest addition to the
    // dense step that meets the cap.
    int64_t low = 0;
    int64_t high = d + 1;
    while (low < high) {
      int64_t middle = (low + high) / 2;
      if (frames_at(kDenseStep + middle) <= kMaxTransitionFrames) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    step = kDenseStep + low;
  }
  std::vector<int64_t> out;
  for (const auto& [start, stop] : spans) {
    int64_t length = stop - start;
    int64_t c = (length + step - 1) / step;
    // Only starts are written, as each span's stop is the next one's start; the final d is added
    // after the loop.
    for (int64_t k = 0; k < c; ++k) out.push_back(start + length * k / c);
  }
  out.push_back(d);
  return out;
}

base::Error FitBoardSamples(std::vector<BoardTransitionPlan>& plans, int64_t boards_left,
                            int64_t element_limit) {
  auto frames_of = [](const BoardTransitionPlan& plan) {
    return plan.bounds.size() > 1 ? static_cast<int64_t>(plan.bounds.size()) - 1 : 0;
  };
  // One frame of each plan is mandatory, the rest optional.
  int64_t sum = 0;
  // What is left after the loop is the budget for optional frames, with one frame per plan already
  // paid.
  int64_t elements = element_limit;
  int64_t total = 0;
  for (const BoardTransitionPlan& plan : plans) {
    int64_t optional = std::max<int64_t>(frames_of(plan) - 1, 0);
    sum += optional;
    elements -= plan.cost;
    total += optional * plan.cost;
  }
  if (elements < 0) {
    return base::Errorf("animation exceeds the limit of %d sampled geometry elements",
                        element_limit);
  }
  int64_t allowed = std::min(boards_left - static_cast<int64_t>(plans.size()), sum);
  int64_t carry = 0;
  for (BoardTransitionPlan& plan : plans) {
    int64_t f = frames_of(plan);
    int64_t optional = std::max<int64_t>(f - 1, 0);
    int64_t keep = f;
    if (allowed < sum) {
      // Shared in proportion to each plan's demand, remainders carried on.
      carry += allowed * optional;
      keep = carry / sum + 1;
      carry %= sum;
    }
    // Both elements and total cover only this plan and those after it, so budget a plan leaves
    // unused passes on. With 100 elements for 10 optional frames of cost 20, keep is at most 6.
    if (elements < total) keep = std::min(keep, elements * optional / total + 1);
    if (keep < f) {
      // Thinning in place works because f * j / keep is at least j, so no entry is overwritten
      // before it is read. For f = 6 and keep = 4 the indexes are 1, 3, 4, 6; the first and last
      // bounds survive.
      for (int64_t j = 1; j <= keep; ++j) plan.bounds[j] = plan.bounds[f * j / keep];
      plan.bounds.resize(static_cast<size_t>(keep) + 1);
    }
    elements -= std::max<int64_t>(keep - 1, 0) * plan.cost;
    total -= optional * plan.cost;
  }
  return base::Error();
}

}  // namespace vela::velalib::internal
