// The grid layout search: cutting an ordered list of cells into tracks of
// nearly equal length, by a greedy guess, an exact integer method, an
// exhaustive enumeration or pruned passes, all under fixed budgets.
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "vela/velalayouts/velagrid/grid_internal.h"

namespace vela::velagrid::internal {

namespace search_detail {

struct Segment {
  int64_t start = -1;
  int64_t end = -1;
  double size = 0;
  double with_gap = 0;
};

// Track lengths of one search, summed once per range.
class Measurements {
 public:
  Measurements(std::span<const double> sizes, double gap)
      : sizes_(sizes), gap_(gap), n_(static_cast<int64_t>(sizes.size())) {}

  Segment Get(int64_t start, int64_t end) {
    int64_t length = end - start;
    if (length <= 1) {
      double size = length == 1 ? sizes_[start] : 0;
      return {start, end, size, size};
    }
    if (!prefix_ready_) InitIntegralPrefix();
    if (prefix_) {
      double size = static_cast<double>((*prefix_)[end] - (*prefix_)[start]);
      return {start, end, size, static_cast<double>(length - 1) * gap_ + size};
    }
    if (cache_.empty()) {
      int64_t slots = 1;
      while (slots < kMaxMeasurementCache && slots / n_ < n_) slots *= 2;
      cache_.assign(slots, Segment{});
    }
    Segment& slot = cache_[(end + start * n_) % static_cast<int64_t>(cache_.size())];
    if (slot.start == start && slot.end == end) return slot;
    double size = 0, with_gap = 0;
    for (int64_t i = start; i < end; ++i) {
      size += sizes_[i];
      with_gap += sizes_[i] + gap_;
    }
    slot = {start, end, size, with_gap - gap_};
    return slot;
  }

  // Exact sums when every size and the gap are whole numbers within 2^53.
  void InitIntegralPrefix() {
    prefix_ready_ = true;
    auto whole = [](double v) { return v >= 0 && v <= kIntegralLimit && std::floor(v) == v; };
    if (!whole(gap_)) return;
    std::vector<int64_t> prefix(n_ + 1, 0);
    double total = 0;
    for (int64_t i = 0; i < n_; ++i) {
      if (!whole(sizes_[i])) return;
      total += sizes_[i] + gap_;
      if (total > kIntegralLimit) return;
      prefix[i + 1] = prefix[i] + static_cast<int64_t>(sizes_[i]);
    }
    prefix_ = std::move(prefix);
  }

  // The cuts of the k tracks that minimise the sum of |length - target|
  // exactly, in integers; none outside the method's budgets.
  std::optional<std::vector<int64_t>> IntegralCuts(int64_t k);

 private:
  std::span<const double> sizes_;
  double gap_;
  int64_t n_;
  std::vector<Segment> cache_;
  bool prefix_ready_ = false;
  std::optional<std::vector<int64_t>> prefix_;
};

// The cost of one division of x.size() - 1 cells into k tracks, each track
// ending as near its share j * target of X as the cells left allow; at most
// 2 X[n] (X[n] = k * target <= 2^61).
int64_t SomeDivisionCost(const std::vector<int64_t>& x, int64_t k, int64_t target) {
  int64_t n = static_cast<int64_t>(x.size()) - 1;
  int64_t total = 0, start = 0;
  for (int64_t j = 1; j <= k; ++j) {
    int64_t end = n;
    if (j < k) {
      int64_t share = j * target;
      end = static_cast<int64_t>(std::lower_bound(x.begin(), x.end(), share) - x.begin());
      if (end > start + 1 && end <= n && share - x[end - 1] <= x[end] - share) --end;
      end = std::clamp(end, start + 1, n - k + j);
    }
    total += std::abs(x[end] - x[start] - target);
    start = end;
  }
  return total;
}

std::optional<std::vector<int64_t>> Measurements::IntegralCuts(int64_t k) {
  int64_t n = n_;
  if (k < 1 || k > n || kExactCellsBudget / (n - k + 1) < k) return std::nullopt;
  if (!prefix_ready_) InitIntegralPrefix();
  if (!prefix_) return std::nullopt;
  int64_t gap = static_cast<int64_t>(gap_);
  int64_t d;  // the sum of every track length, k times the target
  if (__builtin_mul_overflow(n, gap, &d) || __builtin_add_overflow(d, (*prefix_)[n], &d)) {
    return std::nullopt;
  }
  if (kExactSumLimit / k < d) return std::nullopt;
  // With k * d within 2^61, X stays within 2^61 and every cost below
  // (at most X[n] + k * d) within 2^62: 64-bit sums cannot overflow.
  std::vector<int64_t> x(n + 1);
  for (int64_t j = 0; j <= n; ++j) {
    __int128 v = static_cast<__int128>(k) * ((*prefix_)[j] + static_cast<__int128>(j) * gap);
    x[j] = static_cast<int64_t>(v);
  }
  const int64_t target = d;
  // A track from start l to end h costs |X[h] - X[l] - d|, so j tracks ending
  // at h cost at least |X[h] - j d| and the k - j after them as much again.
  // An end with 2 |X[h] - j d| above the cost of some whole division lies on
  // no best division; none of its costs is ever the least one an end on a
  // best division picks, so only the ends within that bound are worked out.
  int64_t bound = SomeDivisionCost(x, k, target);
  std::vector<int64_t> lo(static_cast<size_t>(k + 1)), hi(static_cast<size_t>(k + 1));
  lo[0] = hi[0] = 0;
  for (int64_t j = 1; j <= k; ++j) {
    int64_t centre = j * target;  // within X[n] = k d <= 2^61
    int64_t first =
        static_cast<int64_t>(std::lower_bound(x.begin(), x.end(), centre - bound / 2) - x.begin());
    int64_t last =
        static_cast<int64_t>(std::upper_bound(x.begin(), x.end(), centre + bound / 2) - x.begin()) -
        1;
    lo[j] = std::max({j, first, lo[j - 1] + 1});
    hi[j] = std::min(n - k + j, last);
    if (lo[j] > hi[j]) return std::nullopt;  // unreachable: the division above fits
  }
  if (hi[k] != n) return std::nullopt;
  // cost[h]: the least cost of the tracks so far ending before cell h.
  std::vector<int64_t> cost(n + 1, 0), next(n + 1, 0);
  for (int64_t h = lo[1]; h <= hi[1]; ++h) cost[h] = std::abs(x[h] - target);
  // chosen[offset[j] + h - lo[j]]: the start of track j ending at h (cell
  // counts fit 32 bits: at most a million cells).
  std::vector<int64_t> offset(static_cast<size_t>(k + 1), 0);
  int64_t cells = 0;
  for (int64_t j = 2; j <= k; ++j) {
    offset[j] = cells;
    cells += hi[j] - lo[j] + 1;
  }
  std::vector<int32_t> chosen(static_cast<size_t>(cells));
  // The short side: starts and their cost + X, the keys kept beside them so
  // that popping reads one array.
  std::vector<int64_t> queue(static_cast<size_t>(n + 1));
  std::vector<int64_t> queue_key(static_cast<size_t>(n + 1));
  constexpr int64_t kNone = std::numeric_limits<int64_t>::max();  // above every cost
  const int64_t* __restrict xs = x.data();
  int64_t* __restrict qs = queue.data();
  int64_t* __restrict keys = queue_key.data();
  for (int64_t j = 2; j <= k; ++j) {
    const int64_t* __restrict before = cost.data();
    int64_t* __restrict after = next.data();
    int64_t first_start = lo[j - 1], starts_end = hi[j - 1] + 1;
    int64_t pointer = first_start;
    int64_t pushed = first_start;
    int64_t long_best = -1;
    int64_t long_key = kNone;
    int64_t head = 0, tail = 0;
    int32_t* __restrict chosen_row = chosen.data() + offset[j] - lo[j];
    for (int64_t h = lo[j]; h <= hi[j]; ++h) {
      int64_t open = std::min(h, starts_end);  // starts before h with a cost
      for (; pushed < open; ++pushed) {
        int64_t newcomer_key = before[pushed] + xs[pushed];
        while (tail > head && keys[tail - 1] >= newcomer_key) --tail;
        keys[tail] = newcomer_key;
        qs[tail++] = pushed;
      }
      int64_t limit = xs[h] - target;
      if (pointer < open && xs[pointer] <= limit) {
        do {
          int64_t key = before[pointer] - xs[pointer];
          bool later_or_less = key <= long_key;  // ties go to the later start
          long_key = later_or_less ? key : long_key;
          long_best = later_or_less ? pointer : long_best;
          ++pointer;
        } while (pointer < open && xs[pointer] <= limit);
        while (head < tail && qs[head] < pointer) ++head;
      }
      int64_t short_cost = head < tail ? keys[head] - xs[h] + target : kNone;
      int64_t long_cost = long_best >= 0 ? long_key + xs[h] - target : kNone;
      // The long side only when strictly cheaper.
      bool use_long = long_cost < short_cost;
      after[h] = use_long ? long_cost : short_cost;
      chosen_row[h] = static_cast<int32_t>(use_long ? long_best : qs[head]);
    }
    std::swap(cost, next);
  }
  std::vector<int64_t> cuts(static_cast<size_t>(k - 1));
  int64_t h = n;
  for (int64_t j = k; j >= 2; --j) {
    int64_t l = chosen[static_cast<size_t>(offset[j] + h - lo[j])];
    cuts[static_cast<size_t>(j - 2)] = l - 1;
    h = l;
  }
  return cuts;
}

// Whether C(n, cuts) is at most the budget.
bool AffordablePartitions(int64_t n, int64_t cuts, int64_t budget) {
  int64_t m_max = std::min(cuts, n - cuts);
  if (m_max < 0) return false;
  int64_t c = 1;
  for (int64_t m = 1; m <= m_max; ++m) {
    // c <= budget, so c * (n - m + 1) stays far below the 64-bit range.
    c = c * (n - m + 1) / m;
    if (c > budget) return false;
  }
  return c <= budget;
}

double PopulationStddev(std::span<const double> sizes) {
  if (sizes.empty()) return 0;
  double mean = 0;
  for (double s : sizes) mean += s;
  mean /= static_cast<double>(sizes.size());
  double variance = 0;
  for (double s : sizes) variance += (s - mean) * (s - mean);
  return std::sqrt(variance / static_cast<double>(sizes.size()));
}

// Every division of n cells by `cuts` cuts, shortest last track first.
// accept(start, end, memo) tests a track; on_division(cuts) returns true
// to stop.
template <typename Accept, typename OnDivision>
void IterDivisions(int64_t n, int64_t cuts, Accept&& accept, OnDivision&& on_division) {
  if (n < 2 || cuts < 1) return;
  std::vector<int64_t> cut(static_cast<size_t>(cuts));
  std::vector<int64_t> e(static_cast<size_t>(cuts + 1)), end(static_cast<size_t>(cuts + 1));
  int64_t k = cuts;
  end[k] = n;
  e[k] = n;
  while (k <= cuts) {
    --e[k];
    if (e[k] < k) {
      ++k;
      continue;
    }
    if (!accept(e[k], end[k], false)) continue;
    cut[static_cast<size_t>(k - 1)] = e[k] - 1;
    if (k > 1) {
      end[k - 1] = e[k];
      e[k - 1] = e[k];
      --k;
      continue;
    }
    if (accept(int64_t{0}, e[1], true) && on_division(cut)) return;
  }
}

// (steps of 0.25, true) until the tolerance admits the nearest pruned
// segment; false when that is out of reach.
std::pair<int64_t, bool> PassesBeforeAccepting(double tolerance, double target, double too_big_min,
                                               double too_small_max) {
  double limit = std::numeric_limits<double>::infinity();
  if (target > 0) {
    limit = too_big_min / target;
    if (too_small_max > 0) limit = std::min(limit, target / too_small_max);
  }
  if (!(4 * (limit - tolerance) < static_cast<double>(kMaxToleranceSteps))) return {0, false};
  int64_t count = 0;
  while (!(too_big_min <= tolerance * target || too_small_max >= target / tolerance)) {
    tolerance += 0.25;
    if (++count > kMaxToleranceSteps) return {0, false};
  }
  return {count, true};
}

class Search {
 public:
  Search(std::span<const double> sizes, double gap, int64_t cuts, double target)
      : sizes_(sizes),
        gap_(gap),
        cuts_(cuts),
        target_(target),
        m_(sizes, gap),
        n_(static_cast<int64_t>(sizes.size())) {}

  std::vector<int64_t> Run();

 private:
  double Score(const std::vector<int64_t>& cuts) {
    double score = 0;
    int64_t start = 0;
    for (int64_t cut : cuts) {
      int64_t end = std::max(cut + 1, start);
      score += std::abs(m_.Get(start, end).with_gap - target_);
      start = end;
    }
    score += std::abs(m_.Get(std::min(start, n_), n_).with_gap - target_);
    return score;
  }
  // Scores a division; true ends the enumeration.
  bool Consider(const std::vector<int64_t>& cuts) {
    double score = Score(cuts);
    if (score < best_score_ || (score == best_score_ && fast_mark_)) {
      best_ = cuts;
      best_score_ = score;
      fast_mark_ = false;
    }
    ++scored_;
    return scored_ >= kMaxScored || pruned_ >= kMaxPruned;
  }
  // The pass's check of one track at tolerance t.
  bool SegmentFits(int64_t start, int64_t end, bool memo, double t) {
    int64_t length = end - start;
    if (memo) {
      auto known = memo_.find(length);
      if (known != memo_.end()) return known->second;
    }
    bool answer = true;
    Segment s = m_.Get(start, end);
    double v = s.size;
    bool too_long = false;
    if (length > 1) {
      v = s.size + static_cast<double>(length - 1) * gap_;
      if (v > t * target_) {
        too_long = true;
        ++pruned_;
        too_big_min_ = std::min(too_big_min_, v);
        answer = pruned_ >= kMaxPruned;
      }
    }
    if (!too_long && v < target_ / t) {
      ++pruned_;
      too_small_max_ = std::max(too_small_max_, v);
      answer = pruned_ >= kMaxPruned;
    }
    if (memo) memo_[length] = answer;
    return answer;
  }
  std::optional<std::vector<int64_t>> FastLayout() const;

  std::span<const double> sizes_;
  double gap_;
  int64_t cuts_;
  double target_;
  Measurements m_;
  int64_t n_;
  std::optional<std::vector<int64_t>> best_;
  double best_score_ = std::numeric_limits<double>::max();
  bool fast_mark_ = false;
  int64_t scored_ = 0;
  int64_t pruned_ = 0;
  double too_big_min_ = 0;
  double too_small_max_ = 0;
  std::unordered_map<int64_t, bool> memo_;  // first-track answers by length
};

std::optional<std::vector<int64_t>> Search::FastLayout() const {
  std::vector<int64_t> cuts;
  double debt = 0;
  double current = 0;  // the open track's length; 0 while it is empty
  for (int64_t i = 0; i < n_; ++i) {
    double d = sizes_[i];
    if (current == 0) {
      if (d > target_ - debt) {
        cuts.push_back(i);
        debt += d - target_;
      } else {
        current = d;
      }
    } else if (gap_ + current + d / 2 > target_ - debt) {
      cuts.push_back(i - 1);
      debt += current - target_;
      current = d;
    } else {
      current += gap_ + d;
    }
  }
  if (static_cast<int64_t>(cuts.size()) != cuts_) return std::nullopt;
  return cuts;
}

std::vector<int64_t> Search::Run() {
  if (std::optional<std::vector<int64_t>> fast = FastLayout()) {
    double score = Score(*fast);
    if (score == 0) return *fast;
    best_ = std::move(fast);
    best_score_ = score;
    fast_mark_ = true;
  }
  if (auto exact = m_.IntegralCuts(cuts_ + 1)) return *exact;
  int64_t budget = kExhaustiveBudget / n_;
  if (budget > 0 && AffordablePartitions(n_ - 1, cuts_, budget)) {
    scored_ = pruned_ = 0;
    IterDivisions(
        n_, cuts_, [](int64_t, int64_t, bool) { return true; },
        [this](const std::vector<int64_t>& cuts) { return Consider(cuts); });
    return *best_;
  }
  double sigma = std::ceil(PopulationStddev(sizes_));
  int passes = sigma <= 0 ? 1 : static_cast<int>(std::min<double>(sigma, kMaxCountedPasses));
  double t = 1.2;
  int p = 0;
  while (true) {
    if (p >= passes && best_) return *best_;
    scored_ = pruned_ = 0;
    too_big_min_ = std::numeric_limits<double>::infinity();
    too_small_max_ = -std::numeric_limits<double>::infinity();
    memo_.clear();
    IterDivisions(
        n_, cuts_,
        [this, t](int64_t s, int64_t e, bool memo) { return SegmentFits(s, e, memo, t); },
        [this](const std::vector<int64_t>& cuts) { return Consider(cuts); });
    t += 0.25;
    if (pruned_ == 0 && best_) return *best_;
    if (scored_ == 0 && passes < kMaxCountedPasses) ++passes;
    if (scored_ > 0 || best_) {
      ++p;
      continue;
    }
    auto [steps, reachable] = PassesBeforeAccepting(t, target_, too_big_min_, too_small_max_);
    if (reachable) {
      for (int64_t i = 0; i < steps; ++i) {
        t += 0.25;
        if (passes < kMaxCountedPasses) ++passes;
        ++p;
      }
      ++p;
      continue;
    }
    scored_ = pruned_ = 0;
    IterDivisions(
        n_, cuts_, [](int64_t, int64_t, bool) { return true; },
        [this](const std::vector<int64_t>& cuts) {
          if (!best_) best_ = cuts;
          return Consider(cuts);
        });
    return *best_;
  }
}

}  // namespace search_detail

std::vector<int64_t> BestCuts(std::span<const double> sizes, double gap, int64_t cuts,
                              double target) {
  int64_t n = static_cast<int64_t>(sizes.size());
  if (cuts < 1) return {};
  if (cuts >= n - 1) {
    std::vector<int64_t> each;
    for (int64_t i = 0; i + 1 < n && static_cast<int64_t>(each.size()) < cuts; ++i) {
      each.push_back(i);
    }
    return each;
  }
  return search_detail::Search(sizes, gap, cuts, target).Run();
}

std::vector<Track> GenLayout(const std::vector<velagraph::Object*>& cells,
                             const std::vector<int64_t>& cuts) {
  std::vector<Track> tracks(cuts.size() + 1);
  int64_t next = 0;
  int64_t n = static_cast<int64_t>(cells.size());
  for (size_t j = 0; j < cuts.size(); ++j) {
    for (; next <= cuts[j] && next < n; ++next) tracks[j].push_back(cells[next]);
  }
  for (; next < n; ++next) tracks.back().push_back(cells[next]);
  return tracks;
}

std::vector<Track> GridDiagram::GetBestLayout(bool columns_are_tracks, double target) const {
  std::vector<double> sizes;
  sizes.reserve(objects.size());
  for (const velagraph::Object* o : objects) {
    sizes.push_back(columns_are_tracks ? o->box()->height : o->box()->width);
  }
  double gap = static_cast<double>(columns_are_tracks ? vertical_gap : horizontal_gap);
  int64_t cuts = (columns_are_tracks ? columns : rows) - 1;
  return GenLayout(objects, BestCuts(sizes, gap, cuts, target));
}

}  // namespace vela::velagrid::internal
