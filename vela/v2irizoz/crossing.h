#pragma once
// Gaps where connections cross: the connection drawn underneath gets a
// circle around each crossing point inside which its stroke is left out.
// The search works on the paths as drawn (ends shortened, corners rounded,
// curves flattened), keeps gaps off ends and arrowheads, skips crossings the
// upper dash pattern already leaves empty, keeps gaps of a folding route off
// its other legs, sizes gaps for hand-drawn strokes in sketch mode, and
// shares room between neighbouring gaps.
//
//   auto gaps = v2irizoz::ConnectionCrossings(*board.connections, IndexShapes(board),
//                                             /*sketch=*/false, nullptr);
//   // gaps[i]: the gaps to cut into connection i
//
// Budgets bound the work; a board beyond them gets no gaps at all, silently.
#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "vela/v2irizoz/connection.h"
#include "vela/v2irizoz/diagram.h"

namespace vela::v2irizoz {

// Segments of all flattened paths of one board.
inline constexpr size_t kMaxCrossingSegments = 131072;
// Candidate pairs plus clearance work of one search.
inline constexpr size_t kMaxCrossingWork = 4194304;
// Gaps of one board.
inline constexpr size_t kMaxCrossingGaps = 65536;

using PaintVisible = std::function<bool(std::string_view paint)>;

// One gap list per connection, in input order. A null paint test uses
// color::PaintVisibleThroughout.
std::vector<std::vector<ConnectionGap>> ConnectionCrossings(
    const std::vector<Connection>& connections, const ShapeMap& shapes, bool sketch,
    const PaintVisible& paint_visible);
// The same with the connections' end adjustments already worked out
// (AllArrowheadAdjustments), one per connection.
std::vector<std::vector<ConnectionGap>> ConnectionCrossingsWithEnds(
    const std::vector<Connection>& connections, const EndAdjustments& ends, bool sketch,
    const PaintVisible& paint_visible);

// The same search comparing every pair of segments instead of sweeping;
// the reference the sweep is checked against.
std::vector<std::vector<ConnectionGap>> ConnectionCrossingsAllPairs(
    const std::vector<Connection>& connections, const ShapeMap& shapes, bool sketch,
    const PaintVisible& paint_visible);

}  // namespace vela::v2irizoz
