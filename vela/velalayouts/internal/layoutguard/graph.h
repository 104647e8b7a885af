#pragma once
// The size guard the Dagre and ELK layout adapters ask before they hand a
// board graph to their engine, whose costs grow much faster than the graph.
//
//   TRY(layoutguard::CheckGraph(ctx, "dagre", &g));
//
// A graph passes with at most kMaxObjects objects and kMaxEdges edges, every
// edge with both ends, and, past kInterconnectionThreshold edges, a running
// sum over the edges of the smaller degree of their two ends of at most
// kMaxInteractionWork. The context is polled first and every
// kCancellationStride edges of each walk; its error beats a size error.
// Reads the graph only.
#include <string_view>

#include "base/context/context.h"
#include "base/errors/result.h"

namespace vela::velagraph {
struct Graph;
}  // namespace vela::velagraph

namespace vela::layoutguard {

inline constexpr int kMaxObjects = 1024;
inline constexpr int kMaxEdges = 1024;
// The interconnection measure is computed only with more edges than this.
inline constexpr int kInterconnectionThreshold = 256;
inline constexpr int kMaxInteractionWork = 8192;
inline constexpr int kCancellationStride = 64;

// No error when `graph` may be laid out by `engine` (the name that leads
// every message); a null graph is refused.
base::Result<void> CheckGraph(const base::Context& ctx, std::string_view engine,
                              const velagraph::Graph* graph);

}  // namespace vela::layoutguard
