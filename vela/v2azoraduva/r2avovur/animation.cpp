/*
 * Samples a keyframe track at one moment. AnimationValueAt checks the whole track on each call,
 * leaving values and easings to the two Validate functions. It then turns the time into a progress
 * fraction, finds the pair of keys around it, eases the position within that pair and blends the
 * two values. The blending relies on those checks for finite inputs of one kind. No state is kept
 * between calls, so any time can be asked for in any order.
 */
#include "vela/v2azoraduva/r2avovur/animation.h"

#include <cmath>

#include "base/format/format.h"

namespace vela::r2avovur {
namespace {

using velaodara::AnimationValue;
using velaodara::AnimationValueKind;

// Wraps the context's error as a Result so that TRY can leave the calling function on
// cancellation.
base::Result<void> AnimationPoll(const base::Context& ctx) { return base::Result<void>(ctx.Err()); }

bool AnimationFinite(double v) { return std::isfinite(v); }

// The value kind each property takes; properties are checked before.
AnimationValueKind RequiredKind(velaodara::AnimationProperty p) {
  switch (p) {
    case velaodara::AnimationProperty::kAnimateTransform:
      return AnimationValueKind::kValueTransform;
    case velaodara::AnimationProperty::kAnimateFillColor:
    case velaodara::AnimationProperty::kAnimateStrokeColor:
      return AnimationValueKind::kValueColor;
    case velaodara::AnimationProperty::kAnimateDropShadow:
      return AnimationValueKind::kValueShadow;
    // A number outside the enumeration would land here too and pass as a plain number, so
    // AnimationValueAt tests the property's range before calling.
    default:
      return AnimationValueKind::kValueNumber;
  }
}

// The weight is not clamped, which lets an easing overshoot: 10 to 20 at weight 1.2 gives 22.
double AnimationLerp(double a, double b, double w) { return a + (b - a) * w; }

// Rounds to the nearest byte: 0 to 255 at weight 0.5 is 127.5, stored as 128, and at weight 1.2 it
// is 306, cut to 255. The negated comparison also sends NaN to 0, which the final cast could not
// represent.
uint8_t ColorChannel(double a, double b, double w) {
  double v = std::round(AnimationLerp(a, b, w));
  // Weights beyond [0, 1] (overshooting easings) clamp to the byte range.
  if (!(v > 0)) return 0;
  if (v > 255) return 255;
  return static_cast<uint8_t>(v);
}

}  // namespace

base::Result<void> ValidateAnimationValue(const AnimationValue& v) {
  switch (v.kind) {
    case AnimationValueKind::kValueNumber:
      if (!AnimationFinite(v.number)) return base::Error::New("non-finite animation number");
      return base::Ok();
    case AnimationValueKind::kValueTransform:
      if (!v.transform.IsFinite()) return base::Error::New("non-finite animation transform");
      return base::Ok();
    case AnimationValueKind::kValueColor:
      return base::Ok();
    case AnimationValueKind::kValueShadow: {
      const velaodara::DropShadow& s = v.shadow;
      // Offsets may have either sign, while a sigma must be zero or more.
      if (!AnimationFinite(s.offset_x) || !AnimationFinite(s.offset_y) ||
          !AnimationFinite(s.sigma_x) || !AnimationFinite(s.sigma_y) || s.sigma_x < 0 ||
          s.sigma_y < 0) {
        return base::Error::New("invalid animation shadow");
      }
      return base::Ok();
    }
  }
  // Reached when the kind holds a number outside the enumerators handled above.
  return base::Errorf("unknown animation value kind %d", static_cast<int>(v.kind));
}

base::Result<void> ValidateAnimationEasing(const velaodara::Easing& e) {
  switch (e.kind) {
    case velaodara::EasingKind::kEaseLinear:
    case velaodara::EasingKind::kEaseStepStart:
    case velaodara::EasingKind::kEaseStepEnd:
      return base::Ok();
    case velaodara::EasingKind::kEaseCubicBezier:
      // Keeping x1 and x2 within [0, 1] makes the curve's x never decrease, which the bisection in
      // CubicBezierYForX needs. y1 and y2 need only be finite, so the eased weight may leave [0,
      // 1].
      if (!AnimationFinite(e.x1) || !AnimationFinite(e.y1) || !AnimationFinite(e.x2) ||
          !AnimationFinite(e.y2) || e.x1 < 0 || e.x1 > 1 || e.x2 < 0 || e.x2 > 1) {
        return base::Error::New("invalid cubic-bezier easing");
      }
      return base::Ok();
  }
  return base::Errorf("unknown easing kind %d", static_cast<int>(e.kind));
}

double CubicBezierYForX(double x, double x1, double y1, double x2, double y2) {
  // One coordinate of a cubic Bezier from 0 to 1 with inner control values p1 and p2. The term for
  // the start point is missing because that point is 0.
  auto at = [](double s, double p1, double p2) {
    double u = 1 - s;
    return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
  };
  double lo = 0, hi = 1, s = 0.5;
  // Each step halves the interval, so s ends within about 2^-30 of the parameter sought. The ends
  // are approached, not hit: for x = 0 the last midpoint is 2^-30.
  for (int i = 0; i < 30; i++) {
    s = (lo + hi) / 2;
    if (x > at(s, x1, x2)) {
      lo = s;
    } else {
      hi = s;
    }
  }
  return at(s, y1, y2);
}

double ApplyAnimationEasing(const velaodara::Easing& e, double local) {
  // Only the input is clamped; a bezier's result may still fall outside [0, 1].
  double x = std::max(std::min(local, 1.0), 0.0);
  switch (e.kind) {
    case velaodara::EasingKind::kEaseCubicBezier:
      return CubicBezierYForX(x, e.x1, e.y1, e.x2, e.y2);
    case velaodara::EasingKind::kEaseStepStart:
      // Jumps as soon as the segment is entered: 0 gives 0, but 0.001 already gives 1.
      return x == 0 ? 0 : 1;
    case velaodara::EasingKind::kEaseStepEnd:
      // Holds the earlier value until the very end: 0.999 still gives 0.
      return x == 1 ? 1 : 0;
    default:
      return x;
  }
}

// Channels are blended independently, alpha like the rest, with no weighting by alpha.
velaodara::Color InterpolateAnimationColor(velaodara::Color a, velaodara::Color b, double w) {
  return {ColorChannel(a.r, b.r, w), ColorChannel(a.g, b.g, w), ColorChannel(a.b, b.b, w),
          ColorChannel(a.a, b.a, w)};
}

base::Result<AnimationValue> InterpolateAnimationValue(const AnimationValue& a,
                                                       const AnimationValue& b, double w) {
  if (a.kind != b.kind)
    return base::Error::New("velaodara: cannot interpolate different animation value kinds");
  // Only the field that matches the kind is filled in; the others keep their defaults.
  AnimationValue out;
  out.kind = a.kind;
  switch (a.kind) {
    case AnimationValueKind::kValueNumber:
      out.number = AnimationLerp(a.number, b.number, w);
      return out;
    case AnimationValueKind::kValueTransform: {
      const velaodara::Matrix &m = a.transform, &n = b.transform;
      // The matrix entries are blended one by one, without splitting out rotation or scale, so a
      // step between two rotations is in general not a pure rotation.
      out.transform = {AnimationLerp(m.a, n.a, w), AnimationLerp(m.b, n.b, w),
                       AnimationLerp(m.c, n.c, w), AnimationLerp(m.d, n.d, w),
                       AnimationLerp(m.e, n.e, w), AnimationLerp(m.f, n.f, w)};
      return out;
    }
    case AnimationValueKind::kValueColor:
      out.color = InterpolateAnimationColor(a.color, b.color, w);
      return out;
    case AnimationValueKind::kValueShadow:
      out.shadow.offset_x = AnimationLerp(a.shadow.offset_x, b.shadow.offset_x, w);
      out.shadow.offset_y = AnimationLerp(a.shadow.offset_y, b.shadow.offset_y, w);
      out.shadow.sigma_x = AnimationLerp(a.shadow.sigma_x, b.shadow.sigma_x, w);
      out.shadow.sigma_y = AnimationLerp(a.shadow.sigma_y, b.shadow.sigma_y, w);
      out.shadow.color = InterpolateAnimationColor(a.shadow.color, b.shadow.color, w);
      return out;
  }
  return base::Errorf("velaodara: unknown animation value kind %d", static_cast<int>(a.kind));
}

base::Result<AnimationValue> AnimationValueAt(const base::Context& ctx,
                                              const velaodara::Track& track,
                                              velaodara::TimeSpan time) {
  // Only the sign can be tested, as there is no node list here to give an upper bound.
  if (track.target_index < 0)
    return base::Error::New("velaodara: animation target index is negative");
  int property = static_cast<int>(track.property);
  if (property > 5) return base::Errorf("velaodara: unknown animation property %d", property);
  if (track.delay.count() < 0) return base::Error::New("velaodara: animation delay is negative");
  // A positive duration is also what keeps the remainder and the division below from dividing by
  // zero.
  if (track.duration.count() <= 0)
    return base::Error::New("velaodara: animation duration must be positive");
  const auto& keys = track.keyframes;
  if (keys.empty()) return base::Error::New("velaodara: animation has no keyframes");
  AnimationValueKind kind = RequiredKind(track.property);
  // Tested ahead of the loop so that the message can name the property and the kind it needs; the
  // loop then holds every later key to the same kind.
  if (keys[0].value.kind != kind) {
    return base::Errorf("velaodara: animation property %d requires value kind %d", property,
                        static_cast<int>(kind));
  }
  // Lies below any valid offset, so the first key passes the order test.
  double previous = -1;
  for (size_t i = 0; i < keys.size(); i++) {
    if (i % 256 == 0) TRY(AnimationPoll(ctx));
    const velaodara::Keyframe& k = keys[i];
    // Equal neighbouring offsets are accepted and make a jump in value; only a decrease is an
    // error.
    if (!AnimationFinite(k.offset) || k.offset < 0 || k.offset > 1 || k.offset < previous)
      return base::Errorf("velaodara: animation keyframe %d has invalid offset", i);
    previous = k.offset;
    if (k.value.kind != kind)
      return base::Errorf("velaodara: animation keyframe %d changes value kind", i);
    base::Result<void> ok = ValidateAnimationValue(k.value);
    if (ok.ok()) ok = ValidateAnimationEasing(k.easing);
    if (!ok.ok()) return base::Errorf("velaodara: animation keyframe %d: %w", i, ok.error());
  }
  TRY(AnimationPoll(ctx));

  const velaodara::Keyframe& first = keys.front();
  const velaodara::Keyframe& last = keys.back();
  // Negative times end here as well, since the delay is at least zero.
  if (time <= track.delay) return first.value;
  // Both are non-negative here, so the difference cannot overflow.
  int64_t e = time.count() - track.delay.count();
  int64_t d = track.duration.count();
  // Must come before the division so that a finished track holds its last value, even when the
  // last offset is below 1.
  if (!track.repeat && e >= d) return last.value;
  // With delay 100, duration 1000 and time 2350, e is 2250 and wraps to 250, so p is 0.25. At an
  // exact multiple of the duration it wraps to 0 and starts again.
  if (track.repeat) e %= d;
  double p = static_cast<double>(e) / static_cast<double>(d);
  if (p <= first.offset) return first.value;
  size_t n = keys.size();
  // Finds the first lo whose next key has reached p. For offsets 0, 0.5, 0.5, 1 and p = 0.5 that
  // is 0, so the first key at 0.5 is shown; just after 0.5 it is 2, and blending starts from the
  // second one. mid stays below hi, so mid + 1 is a valid index.
  size_t lo = 0, hi = n - 1;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (keys[mid + 1].offset >= p) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  // No later key reaches p, so p lies past the last offset; a track with a single key also ends
  // here.
  if (lo == n - 1) return last.value;
  const velaodara::Keyframe& a = keys[lo];
  const velaodara::Keyframe& b = keys[lo + 1];
  double span = b.offset - a.offset;
  if (span == 0) return b.value;
  // The easing of the earlier key governs the segment up to the next one.
  double weight = ApplyAnimationEasing(a.easing, (p - a.offset) / span);
  return InterpolateAnimationValue(a.value, b.value, weight);
}

}  // namespace vela::r2avovur
