#pragma once
// Animation sampling: a node's track is validated completely and its value
// at the frame time is found between two keyframes, eased and
// interpolated. Messages begin with "velaodara: "; preflight wraps them with
// the node and track.
#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/v2azoraduva/velaodara/scene.h"

namespace vela::r2avovur {

// The track's value at `time` (nanoseconds since the animation's start).
base::Result<velaodara::AnimationValue> AnimationValueAt(const base::Context& ctx,
                                                         const velaodara::Track& track,
                                                         velaodara::TimeSpan time);
base::Result<void> ValidateAnimationValue(const velaodara::AnimationValue& v);
base::Result<void> ValidateAnimationEasing(const velaodara::Easing& e);
double ApplyAnimationEasing(const velaodara::Easing& e, double local);
// y of the cubic-bezier easing curve at x, by 30 bisection steps.
double CubicBezierYForX(double x, double x1, double y1, double x2, double y2);
base::Result<velaodara::AnimationValue> InterpolateAnimationValue(
    const velaodara::AnimationValue& from, const velaodara::AnimationValue& to, double weight);
velaodara::Color InterpolateAnimationColor(velaodara::Color from, velaodara::Color to,
                                           double weight);

}  // namespace vela::r2avovur
