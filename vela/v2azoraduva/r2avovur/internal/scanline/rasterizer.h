#pragma once
// The scanline rasteriser: one path of line segments and cubic curves in
// device pixels becomes analytic anti-aliased coverage over a target of
// width x height pixels.
//
// Every edge adds the exact signed area it sweeps in each pixel to two
// single-precision accumulator rows (`partial`, the area inside the pixel,
// and `difference`, the cover carried to the pixels on its right). A pixel's
// coverage is |running sum| clamped to 1: the nonzero winding rule in its
// accumulated form. The order of every float32 addition is fixed, so two
// runs over the same path give the same bytes.
//
//   Rasterizer r = Rasterizer::New(width, height);
//   r.MoveTo64(2.5, 1.5); r.LineTo64(8.5, 1.5); r.LineTo64(8.5, 5.5);
//   r.LineTo64(2.5, 5.5); r.ClosePath();
//   WorkBudget budget(1'000'000);
//   TRY(r.DrawRGBA(base::Background(), &budget, {pixels, stride}, {255, 0, 0, 255}));
//
// A counter (`NewCounter`) stores nothing: it counts edges and sums the work
// bound, so a planner can size the real rasteriser before drawing.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"

namespace vela::r2avovur::scanline {

// Fixed errors that callers match with base::Is and wrap.
inline const base::Error ErrEdgeLimit = base::Error::New("scanline edge limit exceeded");
inline const base::Error ErrWorkLimit = base::Error::New("scanline work limit exceeded");
inline const base::Error ErrCurveSubdivision =
    base::Error::New("scanline curve subdivision limit exceeded");

// Deepest cubic subdivision level: one curve yields at most 2^18 edges.
constexpr int kMaxCurveDepth = 18;
// Retained bytes of one edge: its edge record, scan record and active slot.
constexpr int64_t kBytesPerEdge = 104;

// The work units that rasterisations of one frame may still spend.
class WorkBudget {
 public:
  // A budget of max(limit, 0) units.
  explicit WorkBudget(int64_t limit) : remaining_(limit < 0 ? 0 : limit) {}
  int64_t Remaining() const { return remaining_; }
  // Spends `units`; fails with ErrWorkLimit (changing nothing) when they are
  // negative or more than remain.
  base::Result<void> Consume(int64_t units);

 private:
  int64_t remaining_;
};

// 8-bit non-premultiplied RGBA.
struct Rgba8 {
  uint8_t r = 0, g = 0, b = 0, a = 0;
};

// A destination of 8-bit premultiplied RGBA pixels: pixel (x, y) of the
// rasteriser is at byte y * stride + 4 * x. The caller guarantees that it
// covers the rasteriser's width x height.
struct RgbaPixels {
  uint8_t* pix = nullptr;
  int64_t stride = 0;
};

// Receives one finished row: columns x0 .. x0 + partial.size() - 1. The
// spans are valid only during the call.
using RowCallback = std::function<base::Result<void>(int y, int x0, std::span<const float> partial,
                                                     std::span<const float> difference)>;

class Rasterizer {
 public:
  // A storing rasteriser with no edge limit.
  static Rasterizer New(int width, int height);
  // A counting rasteriser accepting at most max(edge_limit, 0) edges; reset
  // it to the real size before feeding a path.
  static Rasterizer NewCounter(int edge_limit);

  // Prepares for a new path over a new rectangle; keeps the edge limit, the
  // mode and every buffer's capacity.
  void Reset(int width, int height);
  // Sets the edge limit to max(n, 0) and, unless counting, reserves that many
  // edges. Call right after Reset.
  void ReserveEdges(int n);
  // Added to every incoming point after its rounding to float32. Reset
  // zeroes it.
  void SetOriginOffset(double x, double y);

  void MoveTo64(double x, double y);
  void LineTo64(double x, double y);
  void CubeTo64(double c1x, double c1y, double c2x, double c2y, double x, double y);
  void ClosePath();

  int EdgeCount() const { return edge_count_; }
  // The first failure of the current path; sticky until Reset.
  const base::Error& Err() const { return path_err_; }
  // The work one rasterisation of the current path costs; nullopt when it
  // does not fit an int64.
  std::optional<int64_t> WorkBound() const;

  int Width() const { return width_; }
  int Height() const { return height_; }

  // Composites `color` through the coverage onto `dst` (source-over).
  base::Result<void> DrawRGBA(const base::Context& ctx, WorkBudget* budget, RgbaPixels dst,
                              Rgba8 color);
  // Hands every row with a non-empty touched span to `row`, rows in
  // increasing order. A callback error ends the walk and is returned.
  base::Result<void> WalkCoverage(const base::Context& ctx, WorkBudget* budget,
                                  const RowCallback& row);

 private:
  struct Point {
    double x, y;
  };
  struct Edge {
    Point from, to;
  };
  struct ScanEdge {
    int end;   // first row the edge no longer reaches
    int next;  // 1-based index of the next edge starting in the same row; 0 ends
    double x, y, bottom, slope, inverse_slope;
    int8_t winding;
  };
  template <typename RowFn>
  base::Result<void> Rasterize(const base::Context& ctx, WorkBudget* budget, RowFn&& row);
  base::Result<void> PrepareScanEdges(const base::Context& ctx, int* min_row, int* max_row);
  base::Result<void> AccumulateEdgeRow(const base::Context& ctx, ScanEdge& e, int r,
                                       int64_t* cells);
  void ClearRowHeads(int from, int to);
  void ClearTouched();
  void ResizeRows();
  Point ReferencePoint(double x, double y) const;
  void AddEdge(Point a, Point b);
  bool RecordEdgeWork(Point a, Point b);
  void FlattenCube(int depth, Point p0, Point c1, Point c2, Point p3);
  void AddDifferenceEvent(int i, double v);
  void TouchEvent(int i);
  void Touch(int lo, int hi);
  void CellPortion(int c, double xa, double xb, double ya, double yc, double w);
  template <bool kOpaque>
  base::Result<void> CompositeRow(const base::Context& ctx, uint8_t* row, int x0, int x1,
                                  const uint32_t source[4], Rgba8 color);

  int width_ = 0;
  int height_ = 0;
  std::vector<Edge> edges_;
  std::vector<ScanEdge> scan_edges_;
  std::vector<int> active_;
  std::vector<int> row_heads_;     // all zero outside a rasterisation
  std::vector<float> partial_;     // width + 1 entries, zero outside a row; the last is spare
  std::vector<float> difference_;  // width + 2 entries; the last two are never drawn
  Point first_{0, 0};
  Point current_{0, 0};
  bool has_path_ = false;
  Point origin_offset_{0, 0};
  int touched_min_ = 0;
  int touched_max_ = 0;
  bool touched_ = false;
  // Columns at or after this one hold no accumulated value in the current row
  // (difference[width] aside). A cover event at the right edge stretches the
  // touched span to the row's end; this bound lets drawing and clearing skip
  // that empty tail in one step without changing a pixel.
  int written_end_ = 0;
  // Likewise before this column, except difference[0], which a cover event
  // left of the target writes.
  int written_begin_ = 0;
  bool count_only_ = false;
  int edge_count_ = 0;
  int edge_limit_ = -1;  // negative: no limit
  base::Error path_err_;
  int64_t work_visible_edges_ = 0;
  int64_t work_active_rows_ = 0;
  int64_t work_horizontal_crossing_ = 0;
  int work_first_row_ = 0;
  int work_last_row_ = 0;
  int work_touched_min_ = 0;
  int work_touched_max_ = 0;
  bool work_touched_ = false;
};

// 8-bit coverage of an accumulated value: 0 for |v| <= 0, 255 for |v| >= 1,
// else (|v| * 255 + 0.5) truncated, each step rounded to float32.
uint8_t QuantizeCoverage(float v);

// Most edges whose working storage fits `bytes`.
int MaxEdgesForBytes(int64_t bytes);

// Bytes a rasteriser retains for a target of width x height and `edges`
// edges: 8 * (width + height) + 4 + 104 * edges; nullopt on a negative
// argument or when the result does not fit an int64.
std::optional<int64_t> RetainedBytes(int64_t width, int64_t height, int64_t edges);

}  // namespace vela::r2avovur::scanline
