/*
 * Samples opacity tracks through AnimationValueAt and checks the result by hand-worked values,
 * then does the same for the easing and interpolation helpers. Most cases share AnTrack, whose
 * timing makes progress (time - 2s) / 10s, and read the value back through AnAt. Error cases break
 * one property of a valid track and compare the whole message. The last test renders a document,
 * so that the sampled value is also seen in a pixel.
 */
#include "vela/v2azoraduva/r2avovur/animation.h"

#include <gtest/gtest.h>

#include "vela/v2azoraduva/r2avovur/render.h"

namespace vela::r2avovur {
namespace {

using namespace velaodara;
using namespace std::chrono_literals;

AnimationValue AnNumber(double v) {
  return {.kind = AnimationValueKind::kValueNumber, .number = v};
}

Track AnTrack(std::vector<Keyframe> keys) {
  return Track{.property = AnimationProperty::kAnimateOpacity,
               .delay = 2s,
               .duration = 10s,
               .keyframes = std::move(keys)};
}

// A failed sample is reported here with its message and returned as -1, a value no caller expects,
// so the caller's comparison fails as well.
double AnAt(const Track& t, TimeSpan time) {
  base::Result<AnimationValue> v = AnimationValueAt(base::Background(), t, time);
  EXPECT_TRUE(v.ok()) << v.error().Message();
  return v.ok() ? v->number : -1;
}

TEST(Animation, SamplingTable) {
  Track t = AnTrack({{0, AnNumber(0)}, {1, AnNumber(1)}});
  EXPECT_EQ(AnAt(t, 2s), 0);
  EXPECT_GT(AnAt(t, 2s + 1ns), 0);
  EXPECT_EQ(AnAt(t, 7s), 0.5);
  EXPECT_EQ(AnAt(t, 12s), 1);
  // When repeating, the end of a pass is already the start of the next: 12s gives progress 0
  // rather than 1, and 13s is 1s into the second pass, 0.1.
  t.repeat = true;
  EXPECT_EQ(AnAt(t, 12s), 0);
  EXPECT_EQ(AnAt(t, 13s), 0.1);

  Track short_last = AnTrack({{0, AnNumber(0)}, {0.8, AnNumber(8)}});
  EXPECT_EQ(AnAt(short_last, 11s), 8);  // progress 0.9 beyond the last offset
  EXPECT_EQ(AnAt(short_last, 20s), 8);

  // Two keyframes on one offset make a jump. At exactly 0.5 the earlier segment still applies,
  // giving 5 and not 50. At 8s progress is 0.6, so the local progress is (0.6 - 0.5) / 0.5 = 0.2
  // and the value 50 + 0.2 * 50 = 60.
  Track doubled =
      AnTrack({{0, AnNumber(0)}, {0.5, AnNumber(5)}, {0.5, AnNumber(50)}, {1, AnNumber(100)}});
  EXPECT_EQ(AnAt(doubled, 7s), 5);          // keyframes 0 and 1 at local progress 1
  EXPECT_DOUBLE_EQ(AnAt(doubled, 8s), 60);  // keyframes 2 and 3 at 0.2

  // The easing stored on a keyframe shapes the segment that starts there. Step-start takes the end
  // value one nanosecond in; step-end still holds the start value at progress 0.9.
  Track steps = AnTrack({{0, AnNumber(0), {.kind = EasingKind::kEaseStepStart}}, {1, AnNumber(1)}});
  EXPECT_EQ(AnAt(steps, 2s + 1ns), 1);
  steps.keyframes[0].easing.kind = EasingKind::kEaseStepEnd;
  EXPECT_EQ(AnAt(steps, 11s), 0);
}

TEST(Animation, EasingAndInterpolation) {
  EXPECT_NEAR(CubicBezierYForX(0.5, 0.25, 0.1, 0.25, 1), 0.8024, 5e-5);
  // Control point y values may leave 0..1, unlike x values, which the validation test refuses at
  // 1.2. By symmetry x = 0.5 falls at curve parameter 0.5, where y is 1.25, so eased progress must
  // not be clamped to 1.
  Easing overshoot{
      .kind = EasingKind::kEaseCubicBezier, .x1 = 0.5, .y1 = 1.5, .x2 = 0.5, .y2 = 1.5};
  EXPECT_TRUE(ValidateAnimationEasing(overshoot).ok());
  EXPECT_GT(ApplyAnimationEasing(overshoot, 0.5), 1);
  // The midpoint 127.5 rounds up to 128.
  EXPECT_EQ(InterpolateAnimationColor({0, 0, 0, 255}, {255, 255, 255, 255}, 0.5),
            (Color{128, 128, 128, 255}));
  AnimationValue m1{.kind = AnimationValueKind::kValueTransform, .transform = Identity()};
  AnimationValue m2{.kind = AnimationValueKind::kValueTransform, .transform = Translate(10, 20)};
  EXPECT_EQ(InterpolateAnimationValue(m1, m2, 0.5)->transform, Translate(5, 10));
  EXPECT_EQ(InterpolateAnimationValue(m1, AnNumber(1), 0.5).error().Message(),
            "velaodara: cannot interpolate different animation value kinds");
}

TEST(Animation, ValidationMessages) {
  // Time 0s lies before the track's 2s delay, so these errors must come from validation that runs
  // even when the animation has not started.
  auto error_of = [](Track t) {
    base::Result<AnimationValue> v = AnimationValueAt(base::Background(), t, 0s);
    return v.ok() ? std::string("ok") : v.error().Message();
  };
  Track good = AnTrack({{0, AnNumber(0)}, {1, AnNumber(1)}});
  struct Case {
    std::function<void(Track&)> change;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {[](Track& t) { t.target_index = -1; }, "velaodara: animation target index is negative"},
           {[](Track& t) { t.property = static_cast<AnimationProperty>(9); },
            "velaodara: unknown animation property 9"},
           {[](Track& t) { t.delay = -1ns; }, "velaodara: animation delay is negative"},
           {[](Track& t) { t.duration = 0ns; }, "velaodara: animation duration must be positive"},
           {[](Track& t) { t.keyframes.clear(); }, "velaodara: animation has no keyframes"},
           {[](Track& t) { t.property = AnimationProperty::kAnimateTransform; },
            "velaodara: animation property 1 requires value kind 1"},
           {[](Track& t) { t.keyframes[1].offset = -0.5; },
            "velaodara: animation keyframe 1 has invalid offset"},
           {[](Track& t) { t.keyframes[1].value.kind = AnimationValueKind::kValueColor; },
            "velaodara: animation keyframe 1 changes value kind"},
           {[](Track& t) { t.keyframes[1].value.number = std::nan(""); },
            "velaodara: animation keyframe 1: non-finite animation number"},
           {[](Track& t) {
              t.keyframes[1].easing = {.kind = EasingKind::kEaseCubicBezier, .x1 = 1.2};
            },
            "velaodara: animation keyframe 1: invalid cubic-bezier easing"},
           {[](Track& t) {
              // The property and both value kinds change together; otherwise a kind mismatch would
              // be reported before the negative sigma is reached.
              t.property = AnimationProperty::kAnimateDropShadow;
              for (Keyframe& k : t.keyframes) k.value.kind = AnimationValueKind::kValueShadow;
              t.keyframes[0].value.shadow.sigma_x = -1;
            },
            "velaodara: animation keyframe 0: invalid animation shadow"},
       }) {
    Track t = good;
    c.change(t);
    EXPECT_EQ(error_of(t), c.want);
  }
}

TEST(Animation, FrameTimeDrivesTheRenderedOpacity) {
  auto node = NewNode(Rect{.box = {0, 0, 4, 4}, .fill = SolidPaint{{255, 0, 0, 255}}});
  node->MutableAnimations().push_back(AnTrack({{0, AnNumber(0)}, {1, AnNumber(1)}}));
  auto doc = NewDocument({0, 0, 4, 4}, node);
  FrameOptions o = VisualizerOptions(*doc);
  o.background.reset();
  o.time = 7s;
  base::Result<Frame> frame = Render(base::Background(), *doc, o);
  ASSERT_TRUE(frame.ok()) << frame.error().Message();
  // At 7s opacity is 0.5, and 127.5 rounds to alpha 128. Red stays at 255 because the frame's
  // pixels are not premultiplied by alpha.
  EXPECT_EQ(frame->pixels.pix[3], 128);
  EXPECT_EQ(frame->pixels.pix[0], 255);
}

}  // namespace
}  // namespace vela::r2avovur
