#pragma once
// The grid record shared by the placement, the search and the router's grid
// steps; never included outside this package (its tests aside).
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/lib/label/position.h"
#include "vela/velagraph/graph.h"
#include "vela/velalayouts/funcs.h"

namespace vela::velagrid::internal {

inline constexpr int64_t kDefaultGap = 40;
// The widest gap between rows or columns, in diagram units: far larger
// coordinates lose the precision that routes need.
inline constexpr int64_t kMaxGridGap = 1000000;

using Track = std::vector<velagraph::Object*>;

struct GridDiagram {
  velagraph::Object* root = nullptr;
  std::vector<velagraph::Object*> objects;   // the cells, in order
  std::vector<velagraph::Edge*> edges;       // the graph's edges, set at completion
  std::optional<std::vector<Track>> tracks;  // of the dynamic arrangement
  int64_t rows = 0;
  int64_t columns = 0;
  bool row_directed = false;
  double width = 0;
  double height = 0;
  int64_t vertical_gap = kDefaultGap;
  int64_t horizontal_gap = kDefaultGap;

  // The cell at row r and column c; null past the last cell.
  velagraph::Object* Cell(int64_t r, int64_t c) const;
  void LayoutEvenly();
  void LayoutDynamic();
  std::vector<Track> GetBestLayout(bool columns_are_tracks, double target) const;
  std::function<void()> ReserveCellMargins();
  void FitContainer(velagraph::Graph& g);
  void Shift(double dx, double dy);
  base::Error RouteCells(const base::Context& ctx, velagraph::Graph& g,
                         const std::vector<velagraph::Edge*>& cell_edges,
                         const velalayouts::RouterFunc& router);
  void SpaceLoops(const std::vector<velagraph::Edge*>& loops);
  void FitRoutes(const std::vector<velagraph::Edge*>& edges);
};

base::Result<GridDiagram> NewGridDiagram(velagraph::Object* container);

// The run of three positions that a position belongs to, named by the
// first two words of their names (kBorderTop: BORDER_TOP_LEFT, _CENTER and
// _RIGHT); kNone for kUnset, the unlocked positions and values without a
// name.
enum class Run : uint8_t {
  kNone,
  kOutsideTop,
  kOutsideLeft,
  kOutsideRight,
  kOutsideBottom,
  kInsideTop,
  kInsideMiddle,
  kInsideBottom,
  kBorderTop,
  kBorderLeft,
  kBorderRight,
  kBorderBottom,
};
Run RunOf(label::Position p);

// The split of an ordered list of sizes into `cuts` + 1 consecutive tracks
// whose lengths (sizes plus a gap between neighbours) are nearest to
// `target`: the cuts, each the index of a track's last cell.
std::vector<int64_t> BestCuts(std::span<const double> sizes, double gap, int64_t cuts,
                              double target);
// The tracks that cuts make of the cells.
std::vector<Track> GenLayout(const std::vector<velagraph::Object*>& cells,
                             const std::vector<int64_t>& cuts);

// The extent of a route with its label, icon and arrowhead labels.
struct Bounds {
  double min_x, min_y, max_x, max_y;
};
Bounds RouteBounds(const velagraph::Edge& e);

// Search budgets: work grows with the number of ways to cut the cells.
inline constexpr int64_t kExhaustiveBudget = 131072;   // divisions x cells
inline constexpr int64_t kExactCellsBudget = 1000000;  // tracks x (cells - tracks + 1)
inline constexpr int64_t kExactSumLimit = (int64_t{1} << 61) - 1;
inline constexpr double kIntegralLimit = 9007199254740992.0;  // 2^53
inline constexpr int64_t kMaxScored = 100000;                 // divisions scored per enumeration
inline constexpr int64_t kMaxPruned = 10000000;               // segments pruned per pass
inline constexpr int kMaxCountedPasses = 3;
inline constexpr int64_t kMaxMeasurementCache = 32768;
inline constexpr int64_t kMaxToleranceSteps = 16777216;

}  // namespace vela::velagrid::internal
