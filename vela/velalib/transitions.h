#pragma once
// Animated transitions between the steps of a compiled document: every
// change from one rendered board to the next becomes a list of tween frames
// (whole board states with their end times) on the later board, under two
// limits over the whole document: kMaxBoards boards in all and
// kMaxSampledElements sampled geometry elements.
//
//   TRY(velalib::SampleBoardTransitions(ctx, *root, *root_graph, 1000,
//                                       velalib::kMaxBoards, false, false));
//   // root->steps[0]->tween_frames, tween_frame_ends_ms, tween_duration_ms
//
// Runs on the caller's thread; the boards are changed in place. Planners
// never fail: an unsuitable pair of boards gets no plan.
#include <cstdint>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "vela/v2irizoz/diagram.h"
#include "vela/velagraph/graph.h"

namespace vela::velalib {

// Every board of an animated document, compiler tween frames and sampled
// frames included.
inline constexpr int64_t kMaxBoards = 16384;
// Shapes, connections, table rows and route points over all sampled frames.
inline constexpr int64_t kMaxSampledElements = 1000000;
// Frames of one transition (25 or 60 a second, at most this many).
inline constexpr int64_t kMaxTransitionFrames = 120;

base::Error SampleBoardTransitions(const base::Context& ctx, v2irizoz::Diagram& root,
                                   velagraph::Graph& root_graph, int64_t duration_ms,
                                   int64_t board_limit, bool sketch, bool ostrel);

// The element measure of one board: shapes, connections, the rows of every
// table and the route points of every connection.
int64_t GridFrameElements(const v2irizoz::Diagram& board);

// Frames of a compiler tween of that duration: 25 a second rounded up, at
// most kMaxTransitionFrames.
int64_t TweenFrameCount(int64_t duration_ms);

}  // namespace vela::velalib
