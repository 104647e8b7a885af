#pragma once
// The steps of CompileScenePaths, reachable by the package's tests.
#include <cstdint>
#include <string_view>
#include <vector>

#include "vela/v2azoraduva/velasketch/scene_paths.h"

namespace vela::velasketch::internal {

// Operations between two cancellation polls of one drawable.
inline constexpr int64_t kScenePathPollOperations = 256;

// The set's operations as scene commands; `counter` counts the operations
// of the whole drawable (it polls the context every 256 of them).
base::Result<velaodara::Path> CompileRoughOperationSet(const base::Context& ctx, int64_t& counter,
                                                       std::string_view type,
                                                       const std::vector<roughgen::Op>& ops);
// Finite coordinates cut towards zero to six decimal places, as a copy.
base::Result<std::vector<double>> FiniteRoughData(const std::vector<double>& data);
base::Error RoughArityError(size_t index, std::string_view verb, size_t count, size_t want);
// The stroke width, dash offset and dashes of one compiled path.
base::Error ValidateScenePathStyle(const ScenePath& path);

// A route's segment count (lines 1, cubics 8), or the first reason it
// cannot be drawn within `max_operations`.
base::Result<int64_t> CountRouteSegments(const base::Context& ctx, const velaodara::Path& route,
                                         int64_t max_operations);
// The route's segments + 1 points: the move, each line's end, eight points
// per cubic.
base::Result<std::vector<roughgen::Point>> RoutePoints(const base::Context& ctx,
                                                       const velaodara::Path& route,
                                                       int64_t segments);

}  // namespace vela::velasketch::internal
