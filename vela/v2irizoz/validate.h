#pragma once
// The checks a renderer runs on a complete laid-out diagram before drawing
// it: a finite tree of boards without shared boards, animation timings,
// every number that enters geometry or SVG arithmetic (finite, in range,
// safe for 64-bit integer bounds), routes, and the arrowheads, connection
// label positions and font families the diagram names. Whatever passes can
// be drawn by the connection geometry and the themed SVG elements without
// reaching one of the SVG writer's stops.
//
//   if (base::Error err = v2irizoz::ValidateRenderTarget(&board)) return err;
//   // "render target root.shapes[0].opacity has invalid value 1.5: must be
//   //  finite and within [0,1]"
//
// Read-only; several validations may run at once.
#include "base/errors/error.h"
#include "vela/v2irizoz/diagram.h"

namespace vela::v2irizoz {

// Levels of boards below the root, and boards in all (the root included):
// deeper or larger trees are refused rather than walked.
inline constexpr int kMaxRenderBoardDepth = 1024;
inline constexpr int kMaxRenderBoards = 16384;
// Tween frames of one board and their total duration.
inline constexpr size_t kMaxTweenFrames = 120;
inline constexpr int64_t kMaxTweenDurationMS = 600000;

// The first violation, or no error.
base::Error ValidateRenderTarget(const Diagram* root);

}  // namespace vela::v2irizoz
