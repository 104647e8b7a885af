/*
 * Turns paths into antialiased coverage and composites a colour through it. Path calls flatten
 * curves into directed edges and add up a bound on the sweep's cost; the sweep charges that bound
 * to a WorkBudget, then visits the rows in order. In a row, partial_ holds a column's own share
 * and difference_ what carries on to the columns right of it, so coverage is partial_[x] plus the
 * sum of difference_ up to x. WalkCoverage hands out both arrays and DrawRGBA resolves them
 * itself. A path error sticks until Reset, and the accumulators are zeroed between rows.
 */
#include "vela/v2azoraduva/r2avovur/internal/scanline/rasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vela::r2avovur::scanline {
namespace {

constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();
// Cancellation is polled before every block of this many edges or cells.
constexpr int64_t kPollBlock = 4096;
// Rows swept between two polls.
constexpr int kPollRows = 32;
// Squared flatness tolerance of a cubic: 0.375 pixel, squared.
constexpr double kFlatSquared = 0.140625;
// Has to stay the square root of kFlatSquared: FlattenCube uses the square for distances and this
// value for the backward step.
constexpr double kFlat = 0.375;

// Rounds to the nearest float32 as the hardware does, without the undefined
// conversion of an out-of-range double: magnitudes from the midpoint above
// FLT_MAX upward become infinite.
double F32(double v) {
  constexpr double kOverflow = 0x1.ffffffp127;
  if (v >= kOverflow) return std::numeric_limits<double>::infinity();
  if (v <= -kOverflow) return -std::numeric_limits<double>::infinity();
  return static_cast<double>(static_cast<float>(v));
}
float ToFloat(double v) { return static_cast<float>(F32(v)); }

bool Finite(double v) { return std::isfinite(v); }

// Tests the room left by subtraction, so the sum itself cannot overflow. On refusal, a negative
// operand included, *sum is unchanged.
bool AddGuarded(int64_t* sum, int64_t v) {
  if (v < 0 || *sum < 0 || kMaxInt64 - *sum < v) return false;
  *sum += v;
  return true;
}

}  // namespace

// Takes the whole amount or nothing: with 10 units left, a request for 12 fails and the 10 remain.
base::Result<void> WorkBudget::Consume(int64_t units) {
  if (units < 0 || units > remaining_) return ErrWorkLimit;
  remaining_ -= units;
  return base::Ok();
}

// The sign reflects winding direction and is dropped, and values of 1 or more saturate, so two
// overlapping contours of the same direction give 255. The negated test sends NaN to 0. A half
// gives 127.5 + 0.5 = 128.
uint8_t QuantizeCoverage(float v) {
  float a = std::fabs(v);
  if (!(a > 0)) return 0;
  if (a >= 1) return 255;
  float scaled = a * 255.0f;
  float rounded = scaled + 0.5f;
  return static_cast<uint8_t>(static_cast<int>(rounded));
}

int MaxEdgesForBytes(int64_t bytes) {
  if (bytes <= 0) return 0;
  int64_t edges = bytes / kBytesPerEdge;
  return edges > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                 : static_cast<int>(edges);
}

// Computes 8 * (width + height) + 4 plus the bytes for the edges, so 100 by 50 without edges gives
// 1204. Each unsigned step is tested before it is taken; a negative argument or a result above
// int64 gives nullopt.
std::optional<int64_t> RetainedBytes(int64_t width, int64_t height, int64_t edges) {
  if (width < 0 || height < 0 || edges < 0) return std::nullopt;
  if (width == 0 && height == 0 && edges == 0) return 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
  uint64_t e = static_cast<uint64_t>(edges);
  if (kMax - w < h) return std::nullopt;
  uint64_t rows_cols = w + h;
  if (rows_cols > kMax / 8) return std::nullopt;
  uint64_t total = rows_cols * 8;
  if (kMax - total < 4) return std::nullopt;
  total += 4;
  if (e > kMax / static_cast<uint64_t>(kBytesPerEdge)) return std::nullopt;
  uint64_t edge_bytes = e * static_cast<uint64_t>(kBytesPerEdge);
  if (kMax - total < edge_bytes) return std::nullopt;
  total += edge_bytes;
  if (total > static_cast<uint64_t>(kMaxInt64)) return std::nullopt;
  return static_cast<int64_t>(total);
}

Rasterizer Rasterizer::New(int width, int height) {
  Rasterizer r;
  // A negative limit means no limit, as AddEdge tests for zero or more. Reset leaves the limit
  // alone, so it survives reuse.
  r.edge_limit_ = -1;
  r.Reset(width, height);
  return r;
}

// A counter goes through the same path calls and tallies edges and work but stores none. Its limit
// is zero or more, and a limit of 0 refuses the first edge that counts.
Rasterizer Rasterizer::NewCounter(int edge_limit) {
  Rasterizer r;
  r.count_only_ = true;
  r.edge_limit_ = std::max(edge_limit, 0);
  r.Reset(0, 0);
  return r;
}

void Rasterizer::Reset(int width, int height) {
  // An interrupted row may have left accumulator entries behind.
  if (!count_only_ && touched_) ClearTouched();
  // The size changes after the clean-up above because ClearTouched indexes the arrays with the old
  // width_.
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  edges_.clear();
  scan_edges_.clear();
  active_.clear();
  has_path_ = false;
  origin_offset_ = {0, 0};
  edge_count_ = 0;
  path_err_ = base::Error();
  work_visible_edges_ = 0;
  work_active_rows_ = 0;
  work_horizontal_crossing_ = 0;
  // Minimums start at the far end and maximums at 0, so the first recorded edge replaces both and
  // an untouched range reads as empty.
  work_first_row_ = height_;
  work_last_row_ = 0;
  work_touched_min_ = width_;
  work_touched_max_ = 0;
  work_touched_ = false;
  if (!count_only_) ResizeRows();
  touched_min_ = width_;
  touched_max_ = 0;
  touched_ = false;
  written_end_ = 0;
  written_begin_ = width_;
}

void Rasterizer::ResizeRows() {
  // Entries kept from a longer row are zero by the accumulator invariant.
  // One spare entry past each row: the last piece of an edge that ends on
  // the right border can have its midpoint rounded onto the border, and its
  // share (never drawn) lands there instead of past the end of the row.
  partial_.resize(static_cast<size_t>(width_) + 1);
  // One entry more than partial_: a piece whose midpoint falls in column width_ writes
  // partial_[width_] and also difference_[width_ + 1].
  difference_.resize(static_cast<size_t>(width_) + 2);
}

// Besides reserving memory this sets the edge limit that AddEdge enforces, with negative values
// taken as 0.
void Rasterizer::ReserveEdges(int n) {
  edge_limit_ = std::max(n, 0);
  if (count_only_) return;
  size_t want = static_cast<size_t>(edge_limit_);
  edges_.reserve(want);
  scan_edges_.reserve(want);
  active_.reserve(want);
}

void Rasterizer::SetOriginOffset(double x, double y) { origin_offset_ = {x, y}; }

// The coordinate is rounded to float32 before the offset is added in double, so the offset itself
// is not rounded to float.
Rasterizer::Point Rasterizer::ReferencePoint(double x, double y) const {
  return {F32(x) + origin_offset_.x, F32(y) + origin_offset_.y};
}

// Adds no edge, not even for a contour still open; the edge back to the start comes from
// ClosePath.
void Rasterizer::MoveTo64(double x, double y) {
  Point p = ReferencePoint(x, y);
  first_ = current_ = p;
  has_path_ = true;
}

void Rasterizer::LineTo64(double x, double y) {
  if (!has_path_) {
    MoveTo64(x, y);
    return;
  }
  Point p = ReferencePoint(x, y);
  AddEdge(current_, p);
  current_ = p;
}

// With no contour open, the control points are ignored and the end point becomes the start of a
// new contour.
void Rasterizer::CubeTo64(double c1x, double c1y, double c2x, double c2y, double x, double y) {
  if (!has_path_) {
    MoveTo64(x, y);
    return;
  }
  Point c1 = ReferencePoint(c1x, c1y);
  Point c2 = ReferencePoint(c2x, c2y);
  Point end = ReferencePoint(x, y);
  FlattenCube(0, current_, c1, c2, end);
  current_ = end;
}

void Rasterizer::ClosePath() {
  if (!has_path_) return;
  AddEdge(current_, first_);
  current_ = first_;
  // A LineTo64 or CubeTo64 that follows therefore starts a new contour at its own end point
  // instead of continuing from first_.
  has_path_ = false;
}

void Rasterizer::AddEdge(Point a, Point b) {
  if (path_err_) return;
  if (a.y == b.y) return;  // horizontal, also zero-length: never counted
  if (!Finite(a.x) || !Finite(a.y) || !Finite(b.x) || !Finite(b.y)) return;
  // Tested after horizontal and non-finite edges have dropped out, so those use up none of the
  // limit. With a limit of 2, the third counted edge sets the error and edge_count_ stays at 2.
  if (edge_limit_ >= 0 && edge_count_ >= edge_limit_) {
    path_err_ = ErrEdgeLimit;
    return;
  }
  edge_count_++;
  if (!RecordEdgeWork(a, b)) {
    path_err_ = ErrWorkLimit;
    return;
  }
  if (count_only_) return;
  edges_.push_back({a, b});
}

// Adds an edge's cost to the totals behind WorkBound. In a target 20 wide and 10 high, an edge
// from (2, 1.5) to (5.5, 4) covers rows 1 to 3, so 3 rows, has 3 crossings, adds 3 + 3 + 1 = 7 to
// the crossing total and spans columns 2 up to 6.
bool Rasterizer::RecordEdgeWork(Point a, Point b) {
  Point top = a, bottom = b;
  if (top.y > bottom.y) std::swap(top, bottom);
  // Wholly above or below the target the edge costs nothing in the sweep, yet it remains counted
  // and stored.
  if (bottom.y <= 0 || top.y >= height_) return true;
  int first_row = static_cast<int>(std::max(top.y, 0.0));
  int last_row = static_cast<int>(std::ceil(std::min(bottom.y, static_cast<double>(height_))));
  if (first_row >= last_row) return true;
  int64_t rows = last_row - first_row;
  double w = width_;
  double ct = std::min(std::max(top.x, 0.0), w);
  double cb = std::min(std::max(bottom.x, 0.0), w);
  int64_t crossings = static_cast<int64_t>(std::fabs(cb - ct));
  double min_x = std::min(a.x, b.x), max_x = std::max(a.x, b.x);
  // An edge beyond a side border gets an empty span at that border. It still widens the merged
  // range, because an edge left of the target covers columns starting at 0.
  int span_lo, span_hi;
  if (max_x <= 0) {
    span_lo = span_hi = 0;
  } else if (min_x >= w) {
    span_lo = span_hi = width_;
  } else {
    span_lo = static_cast<int>(std::max(min_x, 0.0));
    span_hi = max_x >= w ? width_ : static_cast<int>(max_x) + 1;
  }
  // The sums are formed in copies and stored after the last guard has passed, so an overflow
  // leaves the totals as they were.
  int64_t visible = work_visible_edges_, active_rows = work_active_rows_;
  int64_t crossing = work_horizontal_crossing_;
  if (!AddGuarded(&visible, 1) || !AddGuarded(&active_rows, rows)) return false;
  int64_t step = crossings;
  if (!AddGuarded(&step, rows) || !AddGuarded(&step, 1) || !AddGuarded(&crossing, step)) {
    return false;
  }
  work_visible_edges_ = visible;
  work_active_rows_ = active_rows;
  work_horizontal_crossing_ = crossing;
  if (!work_touched_) {
    work_touched_min_ = span_lo;
    work_touched_max_ = span_hi;
    work_touched_ = true;
  } else {
    work_touched_min_ = std::min(work_touched_min_, span_lo);
    work_touched_max_ = std::max(work_touched_max_, span_hi);
  }
  work_first_row_ = std::min(work_first_row_, first_row);
  work_last_row_ = std::max(work_last_row_, last_row);
  return true;
}

// For the single edge in the RecordEdgeWork example the terms are 10 + 1 + 2 + 6 + 7 + 6 + 36 =
// 68, where 36 is 3 * 3 rows * 4 columns. An overflow gives nullopt, which Rasterize treats as
// over the limit.
std::optional<int64_t> Rasterizer::WorkBound() const {
  if (edge_count_ == 0) return 0;
  int64_t rows = std::max(work_last_row_ - work_first_row_, 0);
  int64_t cols = std::max(work_touched_max_ - work_touched_min_, 0);
  auto twice = [](int64_t v) -> std::optional<int64_t> {
    if (v < 0 || v > kMaxInt64 / 2) return std::nullopt;
    return v * 2;
  };
  std::optional<int64_t> visible = twice(work_visible_edges_);
  std::optional<int64_t> active = twice(work_active_rows_);
  std::optional<int64_t> span_rows = twice(rows);
  if (!visible || !active || !span_rows) return std::nullopt;
  int64_t area;
  // Dividing the maximum instead of multiplying finds the overflow before it happens; the test for
  // zero rows guards the division.
  if (rows != 0 && (cols > kMaxInt64 / 3 / rows)) return std::nullopt;
  area = 3 * rows * cols;
  int64_t sum = 0;
  for (int64_t term : {static_cast<int64_t>(height_), static_cast<int64_t>(edge_count_), *visible,
                       *active, work_horizontal_crossing_, *span_rows, area}) {
    if (!AddGuarded(&sum, term)) return std::nullopt;
  }
  return sum;
}

void Rasterizer::FlattenCube(int depth, Point p0, Point c1, Point c2, Point p3) {
  if (path_err_) return;
  double max_y = std::max(std::max(p0.y, c1.y), std::max(c2.y, p3.y));
  double min_y = std::min(std::min(p0.y, c1.y), std::min(c2.y, p3.y));
  // Skips curves above or below the target, where no row would see them. There is no such test for
  // x, because a curve left of the target still covers the columns to its right.
  if (max_y <= 0 || min_y >= height_) return;
  // Flat when each control point lies within 0.375 pixel of the chord segment
  // and the controls do not run backwards along it by more than that.
  auto flat = [&] {
    double dx = p3.x - p0.x, dy = p3.y - p0.y;
    double length2 = dx * dx + dy * dy;
    // With both ends at the same point there is no chord direction, so the plain distance of the
    // controls from that point decides.
    if (length2 == 0) {
      double v1x = c1.x - p0.x, v1y = c1.y - p0.y, v2x = c2.x - p0.x, v2y = c2.y - p0.y;
      return std::max(v1x * v1x + v1y * v1y, v2x * v2x + v2y * v2y) <= kFlatSquared;
    }
    // Both sides of the test are scaled by the squared chord length, which avoids a division. For
    // a chord from (0, 0) to (10, 0) the limit is about 14.06: a control at (3, 0.3) has a cross
    // of 3 and passes with 9, one at (3, 1) fails with 100.
    double limit = kFlatSquared * length2;
    double back = kFlat * std::sqrt(length2);
    double prev = 0;
    for (Point c : {c1, c2}) {
      double vx = c.x - p0.x, vy = c.y - p0.y;
      double t = vx * dx + vy * dy;
      double cross = vy * dx - vx * dy;
      double outside = t < 0 ? -t : (t > length2 ? t - length2 : 0);
      if (outside * outside + cross * cross > limit || prev - back > t) return false;
      prev = t;
    }
    return true;
  };
  if (flat()) {
    AddEdge(p0, p3);
    return;
  }
  // Reaching the depth limit is an error rather than a coarse line, and the sticky path_err_ also
  // stops the branches of the recursion still to come.
  if (depth >= kMaxCurveDepth) {
    path_err_ = ErrCurveSubdivision;
    return;
  }
  auto mid = [](Point a, Point b) {
    return Point{(b.x - a.x) * 0.5 + a.x, (b.y - a.y) * 0.5 + a.y};
  };
  // Repeated midpoints split the curve at its middle. Both halves use the same p0123, so the
  // resulting edges join without a gap.
  Point p01 = mid(p0, c1), p12 = mid(c1, c2), p23 = mid(c2, p3);
  Point p012 = mid(p01, p12), p123 = mid(p12, p23), p0123 = mid(p012, p123);
  FlattenCube(depth + 1, p0, p01, p012, p0123);
  FlattenCube(depth + 1, p0123, p123, p23, p3);
}

// ---- Rasterisation ----

void Rasterizer::ClearRowHeads(int from, int to) {
  // Heads must be zero between sweeps: PrepareScanEdges merely resizes the array, and a leftover
  // value would chain edges of an earlier path into the new one.
  for (int r = std::max(from, 0); r < to && r < static_cast<int>(row_heads_.size()); r++) {
    row_heads_[r] = 0;
  }
}

void Rasterizer::ClearTouched() {
  // Outside [written_begin_, written_end_) every entry is zero already,
  // except difference[0], difference[width] and the spare entries.
  int begin = std::max(touched_min_, written_begin_);
  int end = std::min({width_, touched_max_, written_end_});
  difference_[0] = 0;
  difference_[width_] = 0;
  partial_[width_] = 0;
  difference_[width_ + 1] = 0;
  if (begin < end) std::fill(partial_.begin() + begin, partial_.begin() + end, 0.0f);
  // The difference range is one longer because a cell in column c also writes difference_[c + 1].
  // After Touch(4, 5) in a wider row, end is 5: partial_[4] is cleared, and difference_[4] and
  // difference_[5].
  if (begin < end + 1) {
    std::fill(difference_.begin() + begin, difference_.begin() + end + 1, 0.0f);
  }
  touched_min_ = width_;
  touched_max_ = 0;
  touched_ = false;
  written_end_ = 0;
  written_begin_ = width_;
}

// Converts the stored edges to top-down form and chains them by starting row. An interruption
// clears the heads set so far, all of which lie between *min_row and *max_row.
base::Result<void> Rasterizer::PrepareScanEdges(const base::Context& ctx, int* min_row,
                                                int* max_row) {
  scan_edges_.clear();
  row_heads_.resize(static_cast<size_t>(height_));
  *min_row = height_;
  *max_row = 0;
  for (size_t i = 0; i < edges_.size(); i++) {
    if (i > 0 && i % kPollBlock == 0) {
      if (base::Error err = ctx.Err()) {
        ClearRowHeads(*min_row, *max_row);
        return err;
      }
    }
    const Edge& edge = edges_[i];
    // Downward edges count +1 and upward ones -1, so the two sides of a shape cancel to the right
    // of it.
    int8_t winding = 1;
    Point top = edge.from, bottom = edge.to;
    if (edge.from.y > edge.to.y) {
      winding = -1;
      std::swap(top, bottom);
    }
    if (bottom.y <= 0 || top.y >= height_) continue;
    int row_start = static_cast<int>(std::floor(std::max(top.y, 0.0)));
    int row_end = static_cast<int>(std::ceil(std::min(bottom.y, static_cast<double>(height_))));
    if (row_start >= row_end) continue;
    double y = std::max(top.y, static_cast<double>(row_start));
    double slope = (bottom.x - top.x) / (bottom.y - top.y);
    // Moves the start down to the target's top when the edge begins above it: from (0, -2) to (4,
    // 2) the slope is 1, so the edge enters at y = 0 with x = 2.
    double x = std::fma(y - top.y, slope, top.x);
    double inverse_slope = slope == 0 ? 0 : 1 / slope;
    // Links are index plus one, with 0 ending a chain. The new edge takes the old head as its
    // next, and the size after the push is its own link.
    scan_edges_.push_back(
        {row_end, row_heads_[row_start], x, y, bottom.y, slope, inverse_slope, winding});
    row_heads_[row_start] = static_cast<int>(scan_edges_.size());
    *min_row = std::min(*min_row, row_start);
    *max_row = std::max(*max_row, row_end);
  }
  return base::Ok();
}

template <typename RowFn>
base::Result<void> Rasterizer::Rasterize(const base::Context& ctx, WorkBudget* budget,
                                         RowFn&& row) {
  // Charge the whole bound before any row is swept.
  std::optional<int64_t> bound = WorkBound();
  // A missing budget is refused like an exhausted one. The charge is not given back if the sweep
  // later stops early.
  if (!bound || budget == nullptr) return ErrWorkLimit;
  TRY(budget->Consume(*bound));

  int min_row, max_row;
  TRY(PrepareScanEdges(ctx, &min_row, &max_row));
  if (min_row >= max_row) return ctx.Err();

  active_.clear();
  int next_row = min_row;  // rows below this one have had their chain taken
  // Clears the chains of the rows not reached yet. Accumulator entries of the interrupted row stay
  // behind until Reset clears them.
  auto fail = [&](base::Error err) -> base::Result<void> {
    ClearRowHeads(next_row, max_row);
    return err;
  };
  for (int r = min_row; r < max_row; r++) {
    if ((r - min_row) % kPollRows == 0) {
      if (base::Error err = ctx.Err()) return fail(err);
    }
    // Drop expired edges; the swapped-in entry is examined again.
    for (size_t i = 0; i < active_.size();) {
      if (scan_edges_[active_[i]].end <= r) {
        active_[i] = active_.back();
        active_.pop_back();
      } else {
        i++;
      }
    }
    // Activate the edges starting in this row, last-added first.
    int head = row_heads_[r];
    row_heads_[r] = 0;
    next_row = r + 1;
    for (int64_t n = 0; head != 0; n++) {
      if (n > 0 && n % kPollBlock == 0) {
        if (base::Error err = ctx.Err()) return fail(err);
      }
      active_.push_back(head - 1);
      head = scan_edges_[head - 1].next;
    }
    int64_t cells = 0;
    for (size_t i = 0; i < active_.size(); i++) {
      if (i > 0 && i % kPollBlock == 0) {
        if (base::Error err = ctx.Err()) return fail(err);
      }
      base::Result<void> accumulated = AccumulateEdgeRow(ctx, scan_edges_[active_[i]], r, &cells);
      if (!accumulated.ok()) return fail(accumulated.error());
    }
    // Events at one border alone leave the two limits equal and nothing to draw, such as two edges
    // left of the target whose shares cancel at column 0.
    if (touched_min_ < touched_max_) {
      base::Result<void> done = row(r, touched_min_, touched_max_);
      if (!done.ok()) return fail(done.error());
    }
    // Also needed when the row was not drawn, since events at column 0 or width_ have written
    // entries that would leak into the next row.
    if (touched_) ClearTouched();
  }
  return ctx.Err();
}

void Rasterizer::TouchEvent(int i) {
  // Events at the borders leave the written range small: one at width_ does not extend its end and
  // one at 0 does not lower its start. CompositeRow relies on this to treat long stretches as
  // uniform without reading them.
  if (i < width_) written_end_ = std::max(written_end_, i + 1);
  if (i > 0 && i < width_) written_begin_ = std::min(written_begin_, i);
  touched_ = true;
  touched_min_ = std::min(touched_min_, i);
  touched_max_ = std::max(touched_max_, i);
}

void Rasterizer::Touch(int lo, int hi) {
  written_end_ = std::max(written_end_, hi + 1);
  written_begin_ = std::min(written_begin_, lo);
  touched_ = true;
  touched_min_ = std::min(touched_min_, lo);
  touched_max_ = std::max(touched_max_, hi);
}

void Rasterizer::AddDifferenceEvent(int i, double v) {
  if (v == 0) return;
  difference_[i] += ToFloat(v);
  TouchEvent(i);
}

// Handles an edge piece that stays inside column c. Crossing column 4 from x = 4 to 5 over a full
// row gives partial_[4] (5 - 4.5) * 1 = 0.5 and difference_[5] 1, so column 4 is half covered and
// those after it fully.
void Rasterizer::CellPortion(int c, double xa, double xb, double ya, double yc, double w) {
  if (!(yc - ya > 0)) return;
  double a = (yc - ya) * w;
  partial_[c] += ToFloat((static_cast<double>(c + 1) - (xa + xb) * 0.5) * a);
  difference_[c + 1] += ToFloat(a);
}

// Adds one edge's share of row r and moves the edge's x and y to the row's bottom, so it has to be
// called once per row in rising order. The row's height is split among the columns crossed, with
// anything outside the target booked at the border.
base::Result<void> Rasterizer::AccumulateEdgeRow(const base::Context& ctx, ScanEdge& e, int r,
                                                 int64_t* cells) {
  double yb = std::min(e.bottom, static_cast<double>(r + 1));
  double dy = yb - e.y;
  if (!(dy > 0)) return base::Ok();
  double x0 = e.x;
  double x1 = std::fma(dy, e.slope, x0);
  // g is the y down to which the height has already been handed out; each piece takes its share
  // from g and moves it on.
  double g = e.y;
  e.x = x1;
  e.y = yb;
  double w = e.winding;
  double area = w * dy;
  double t = e.inverse_slope;
  double width = width_;
  auto poll_cell = [&]() -> base::Error {
    int64_t n = (*cells)++;
    if (n > 0 && n % kPollBlock == 0) return ctx.Err();
    return {};
  };
  // The last piece of the edge inside the target, written with its midpoint.
  auto last_piece = [&](double d, double xe, double ye) {
    if (!(ye - g > 0)) return;
    double m = (xe + d) * 0.5;
    double a = (ye - g) * w;
    int fm = static_cast<int>(std::floor(m));
    partial_[fm] += ToFloat((static_cast<double>(fm) + 1 - m) * a);
    difference_[fm + 1] += ToFloat(a);
  };

  // Also covers slopes too small to move x within the row. At x = 2.25 a full downward row adds
  // 0.75 to partial_[2] and 1 to difference_[3].
  if (x1 - x0 == 0) {
    if (x0 < 0) {
      AddDifferenceEvent(0, area);
    } else if (x0 >= width) {
      AddDifferenceEvent(width_, area);
    } else {
      int c = static_cast<int>(std::floor(x0));
      partial_[c] += ToFloat((static_cast<double>(c) + 1 - (x0 + x1) * 0.5) * area);
      difference_[c + 1] += ToFloat(area);
      Touch(c, c + 1);
    }
    return base::Ok();
  }

  double d = x0;
  if (x1 - x0 > 0) {
    if (d < 0) {
      if (x1 <= 0) {
        AddDifferenceEvent(0, area);
        return base::Ok();
      }
      // The y at which the line crosses x = 0. The part above it covers the row from column 0 on:
      // going from x = -1 to 1 over one row, half the height goes to difference_[0] and the rest
      // is treated as starting at 0.
      double yc = std::fma(-d, t, g);
      AddDifferenceEvent(0, (yc - g) * w);
      g = yc;
      d = 0;
    }
    if (d >= width) {
      AddDifferenceEvent(width_, (yb - g) * w);
      return base::Ok();
    }
    double xe = std::min(x1, width);
    double ye = std::fma(xe - d, t, g);
    double fd = std::floor(d);
    Touch(static_cast<int>(fd), std::min(static_cast<int>(std::floor(xe)) + 1, width_));
    double b = fd + 1;
    if (xe > b) {
      double y_b = std::fma(b - d, t, g);
      CellPortion(static_cast<int>(b) - 1, d, b, g, y_b, w);
      g = y_b;
      // A column crossed from side to side gets height t and half of it as its own area, the same
      // for each, so both are computed once. From x = 0 to 4 in one row t is 0.25, and columns 0
      // to 3 end up with 0.125, 0.375, 0.625 and 0.875.
      float cell_area = ToFloat(0.5 * (t * w));
      float cell_cover = ToFloat(t * w);
      double last = b;
      for (double e_col = b + 1; xe > e_col; e_col += 1) {
        // A nearly horizontal edge can cross a very wide row within one call, so this loop polls
        // too, using a count shared by the row's edges.
        if (base::Error err = poll_cell()) return err;
        int col = static_cast<int>(e_col);
        partial_[col - 1] += cell_area;
        difference_[col] += cell_cover;
        g = g + t;
        last = e_col;
      }
      d = last;
    }
    last_piece(d, xe, ye);
    // Height left after the line passes the right border covers no column; it is booked at width_,
    // which also widens the touched range to the border.
    if (yb > ye) AddDifferenceEvent(width_, (yb - ye) * w);
    return base::Ok();
  }

  // Leftward: the mirror image, with t negative.
  if (d > width) {
    if (x1 >= width) {
      AddDifferenceEvent(width_, area);
      return base::Ok();
    }
    double yc = std::fma(width - d, t, g);
    AddDifferenceEvent(width_, (yc - g) * w);
    g = yc;
    d = width;
  }
  if (d <= 0) {
    AddDifferenceEvent(0, (yb - g) * w);
    return base::Ok();
  }
  double xe = std::max(x1, 0.0);
  double ye = std::fma(xe - d, t, g);
  Touch(static_cast<int>(std::floor(xe)), std::min(static_cast<int>(std::floor(d)) + 1, width_));
  // The border left of the starting column. Taking ceil minus one makes a start exactly on a
  // border belong to the column to its left: 3 gives 2, and 3.4 gives 3.
  double b = std::ceil(d) - 1;
  if (xe < b) {
    double y_b = std::fma(b - d, t, g);
    CellPortion(static_cast<int>(b), d, b, g, y_b, w);
    g = y_b;
    // t is negative here, so -t is the positive height used up per column.
    float cell_area = ToFloat(0.5 * (w * (-t)));
    float cell_cover = ToFloat(w * (-t));
    double last = b;
    for (double e_col = b - 1; e_col > xe; e_col -= 1) {
      if (base::Error err = poll_cell()) return err;
      int col = static_cast<int>(e_col);
      partial_[col] += cell_area;
      difference_[col + 1] += cell_cover;
      g = g + (-t);
      last = e_col;
    }
    d = last;
  }
  last_piece(d, xe, ye);
  // After the line leaves through the left border, the remaining height covers the row from column
  // 0.
  if (yb > ye) AddDifferenceEvent(0, (yb - ye) * w);
  return base::Ok();
}

// The spans point into the accumulators, which are cleared once the callback returns, so a
// callback must copy what it wants to keep. Entry 0 belongs to column x0, and a running sum may
// start at 0 there. With no edges it succeeds without charging the budget.
base::Result<void> Rasterizer::WalkCoverage(const base::Context& ctx, WorkBudget* budget,
                                            const RowCallback& row) {
  if (path_err_) return path_err_;
  if (base::Error err = ctx.Err()) return err;
  if (width_ == 0 || height_ == 0 || edges_.empty()) return base::Ok();
  return Rasterize(ctx, budget, [&](int y, int x0, int x1) -> base::Result<void> {
    size_t count = static_cast<size_t>(x1 - x0);
    return row(y, x0, std::span<const float>(partial_.data() + x0, count),
               std::span<const float>(difference_.data() + x0, count));
  });
}

// ---- Compositing ----

base::Result<void> Rasterizer::DrawRGBA(const base::Context& ctx, WorkBudget* budget,
                                        RgbaPixels dst, Rgba8 color) {
  // The path error is checked first, so a broken path is reported even when the colour is
  // transparent or the target empty.
  if (path_err_) return path_err_;
  if (base::Error err = ctx.Err()) return err;
  if (dst.pix == nullptr || width_ == 0 || height_ == 0 || edges_.empty() || color.a == 0) {
    return base::Ok();
  }
  // 16-bit premultiplied source.
  uint32_t a = color.a;
  // The factor 257 widens 8 bits to 16, as 255 * 257 = 65535. A red of 255 with alpha 128 becomes
  // 32896, equal to the alpha, and premultiplied channels do not exceed it.
  uint32_t source[4] = {color.r * 257u * a / 255u, color.g * 257u * a / 255u,
                        color.b * 257u * a / 255u, a * 257u};
  return Rasterize(ctx, budget, [&](int y, int x0, int x1) -> base::Result<void> {
    // The size of dst is not compared with width_ and height_, so the caller must supply rows and
    // columns for the whole target.
    uint8_t* row = dst.pix + static_cast<int64_t>(y) * dst.stride;
    if (color.a == 255) return CompositeRow<true>(ctx, row, x0, x1, source, color);
    return CompositeRow<false>(ctx, row, x0, x1, source, color);
  });
}

namespace {

// Source-over of a 16-bit premultiplied colour through coverage q (1..255).
inline void CompositePixel(uint8_t* p, const uint32_t s[4], uint32_t q) {
  uint32_t ma = q * 257;
  // The share of the old pixel that stays. Premultiplied channels do not exceed s[3], which keeps
  // the sum below within 32 bits. Opaque white over black at q = 128 gives 32896 / 256, truncated
  // to 128.
  uint32_t k = 65535 - s[3] * ma / 65535;
  for (int c = 0; c < 4; c++) {
    uint32_t d = p[c];
    p[c] = static_cast<uint8_t>((d * 257 * k + s[c] * ma) / 65535 / 256);
  }
}

// Writes one packed pixel, then doubles the filled part by block copies.
void FillPackedRGBA(uint8_t* p, int64_t count, Rgba8 c) {
  if (count <= 0) return;
  if (count < 8) {
    for (int64_t i = 0; i < count; i++) {
      p[4 * i] = c.r;
      p[4 * i + 1] = c.g;
      p[4 * i + 2] = c.b;
      p[4 * i + 3] = c.a;
    }
    return;
  }
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
  p[3] = c.a;
  int64_t total = count * 4, filled = 4;
  while (filled < total) {
    // The copy is no longer than the part already filled, so source and target do not overlap, as
    // memcpy requires. Ten pixels grow from 4 to 8, 16, 32 and then 40 bytes.
    int64_t n = std::min(filled, total - filled);
    std::memcpy(p + filled, p, static_cast<size_t>(n));
    filled += n;
  }
}

// First column at or after i (below end) whose partial or difference is not
// zero (either sign of zero counts as zero).
inline int ZeroCoverageRunEnd(const float* partial, const float* difference, int i, int end) {
  // Either sign of zero: the bits without the sign are all clear.
  auto zero4 = [&](int k) {
    uint32_t bits = 0;
    for (int j = 0; j < 4; j++) {
      uint32_t p, d;
      std::memcpy(&p, partial + k + j, 4);
      std::memcpy(&d, difference + k + j, 4);
      // The shift drops the sign bit, so -0.0 counts as zero just as it does in the scalar loop
      // below.
      bits |= (p | d) << 1;
    }
    return bits == 0;
  };
  while (end - i >= 8 && zero4(i)) i += 4;
  while (i < end && partial[i] == 0 && difference[i] == 0) i++;
  return i;
}

}  // namespace

// Resolves one row from left to right. The sum runs on across the polling blocks and into the
// tail, so columns cannot be skipped or reordered without accounting for their difference entries.
template <bool kOpaque>
base::Result<void> Rasterizer::CompositeRow(const base::Context& ctx, uint8_t* row, int x0, int x1,
                                            const uint32_t source[4], Rgba8 color) {
  const float* partial = partial_.data();
  const float* difference = difference_.data();
  float sum = 0;
  // Columns from `tail` on accumulated nothing: they share the running sum.
  int tail = std::max(x0, std::min(x1, written_end_));
  int full_end = x1;
  x1 = tail;
  for (int block = x0; block < x1; block += static_cast<int>(kPollBlock)) {
    if (block > x0) {
      if (base::Error err = ctx.Err()) return err;
    }
    int end = static_cast<int>(std::min<int64_t>(x1, block + kPollBlock));
    int x = block;
    while (x < end) {
      sum = sum + difference[x];
      float v = partial[x] + sum;
      uint32_t q = QuantizeCoverage(v);
      uint8_t* p = row + 4 * static_cast<int64_t>(x);
      // Plain writing needs full coverage and an opaque colour together; a translucent colour at
      // full coverage still has to blend with the pixel below.
      if (q == 255 && kOpaque) {
        p[0] = color.r;
        p[1] = color.g;
        p[2] = color.b;
        p[3] = 255;
      } else if (q != 0) {
        CompositePixel(p, source, q);
      }
      x++;
      // A run of columns with nothing accumulated shares the running sum.
      if (x < end && partial[x] == 0 && difference[x] == 0) {
        // Columns from 1 up to written_begin_ are known to be zero, so they need no scan. With an
        // edge left of the target and the next one at column 50, columns 1 to 49 are painted as
        // one run.
        int run_end = x < written_begin_ ? std::min(end, written_begin_)
                                         : ZeroCoverageRunEnd(partial, difference, x, end);
        uint32_t run_q = QuantizeCoverage(sum);
        if (run_q == 255 && kOpaque) {
          FillPackedRGBA(row + 4 * static_cast<int64_t>(x), run_end - x, color);
        } else if (run_q != 0) {
          for (int i = x; i < run_end; i++)
            CompositePixel(row + 4 * static_cast<int64_t>(i), source, run_q);
        }
        x = run_end;
      }
    }
  }
  // The stretch up to the right border of a shape that runs past it. With its left edge in column
  // 10 of a wide row, written_end_ is 12 and the columns from 12 on take one coverage value.
  if (tail < full_end) {
    uint32_t q = QuantizeCoverage(sum);
    if (q == 255 && kOpaque) {
      FillPackedRGBA(row + 4 * static_cast<int64_t>(tail), full_end - tail, color);
    } else if (q != 0) {
      for (int i = tail; i < full_end; i++) {
        if (i > tail && (i - tail) % kPollBlock == 0) {
          if (base::Error err = ctx.Err()) return err;
        }
        CompositePixel(row + 4 * static_cast<int64_t>(i), source, q);
      }
    }
  }
  return base::Ok();
}

}  // namespace vela::r2avovur::scanline
