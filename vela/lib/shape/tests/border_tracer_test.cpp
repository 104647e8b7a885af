// BorderTracer: the allocation-free crossing of drawn outlines with a line,
// checked against the path context's pieces crossed one by one in drawing
// order.
#include "vela/lib/shape/border_tracer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "vela/lib/geo/bezier.h"
#include "vela/lib/geo/number.h"
#include "vela/lib/geo/segment.h"
#include "vela/lib/svg/path_context.h"

namespace vela::shape {
namespace {

// One drawing step of a random outline, replayed on any pen.
struct Step {
  char op;  // 'L', 'H', 'V', 'C' or 'Z'
  bool relative;
  double v[6];
};

template <typename Pen>
void Draw(Pen& pen, const std::vector<Step>& steps) {
  pen.StartAt(pen.Absolute(0, 0));
  for (const Step& s : steps) {
    switch (s.op) {
      case 'L':
        pen.L(s.relative, s.v[0], s.v[1]);
        break;
      case 'H':
        pen.H(s.relative, s.v[0]);
        break;
      case 'V':
        pen.V(s.relative, s.v[0]);
        break;
      case 'C':
        pen.C(s.relative, s.v[0], s.v[1], s.v[2], s.v[3], s.v[4], s.v[5]);
        break;
      default:
        pen.Z();
    }
  }
}

struct Answer {
  bool found = false;
  geo::Point closest;
};

// Every piece crossed in drawing order; a crossing strictly nearer than the
// best so far replaces it.
Answer InOrder(const svg::SvgPathContext& ctx, const geo::Point& seg0, const geo::Point& seg1,
               const geo::Point& ref) {
  geo::Segment line(geo::NewPoint(seg0.x, seg0.y), geo::NewPoint(seg1.x, seg1.y));
  Answer answer;
  double best = std::numeric_limits<double>::infinity();
  for (const auto& piece : ctx.path) {
    for (const geo::PointRef& q : piece->Intersections(line)) {
      double d = geo::EuclideanDistance(ref.x, ref.y, q->x, q->y);
      if (d < best) {
        best = d;
        answer = {true, *q};
      }
    }
  }
  return answer;
}

Answer Traced(BorderTracer& tracer) {
  Answer answer;
  answer.found = tracer.Found();
  if (answer.found) answer.closest = tracer.Closest();
  return answer;
}

TEST(BorderTracer, CoordinatesFollowThePathContextRule) {
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<double> values = {0.5,
                                -0.5,
                                2.5,
                                -2.5,
                                0.49999999999999994,
                                1e-300,
                                -1e-300,
                                4999999.5,
                                5000000.5,
                                1e7 + 0.5,
                                3e15 + 0.5,
                                1e300,
                                -0.0,
                                std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
  for (int i = 0; i < 200000; ++i) {
    double magnitude = std::pow(10, 8 * unit(random) - 2);
    double v = (unit(random) - 0.5) * magnitude;
    // Half-way points and their near neighbours, which take the careful way.
    if (i % 3 == 0) v = std::nextafter(std::round(v) + 0.5, i % 2 ? 1e300 : -1e300);
    // Within the reach of the single-precision trip from a half-way point.
    if (i % 7 == 0) v = std::round(v) + 0.5 + (unit(random) - 0.5) * 2e-7 * std::fabs(v);
    if (i % 5 == 0) v = std::round(v * 10000) / 10000;
    values.push_back(v);
  }
  BorderTracer tracer(geo::Point{0, 0}, geo::Point{1, 1}, geo::Point{0, 0});
  tracer.NewPath(geo::Point{0, 0}, 1, 1);
  for (double v : values) {
    double want = svg::ReducePathCoordinate(v);
    double got = tracer.Absolute(v, 0).x;
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got)) << v;
    } else {
      ASSERT_EQ(std::signbit(got), std::signbit(want)) << std::hexfloat << v;
      ASSERT_EQ(got, want) << std::hexfloat << v;
    }
  }
}

// Random outlines of lines and curves, some longer than the tracer's batch
// of pending pieces, crossed with lines in every direction: axis-parallel
// ones and lines through the outline's own points among them.
TEST(BorderTracer, AgreesWithThePiecesCrossedInDrawingOrder) {
  std::mt19937_64 random(17);
  std::uniform_real_distribution<double> unit(0, 1);
  auto offset = [&] { return std::round((unit(random) - 0.5) * 120 * 100) / 100; };
  int found = 0;
  for (int outline = 0; outline < 1500; ++outline) {
    std::vector<Step> steps;
    int count = 2 + static_cast<int>(unit(random) * 2.2 * BorderTracer::kMaxPending);
    for (int i = 0; i < count; ++i) {
      Step s{"LHVCC" [static_cast<int>(unit(random) * 5)], unit(random) < 0.6, {}};
      for (double& v : s.v) v = offset();
      steps.push_back(s);
    }
    if (unit(random) < 0.7) steps.push_back(Step{'Z', false, {}});
    geo::Point top_left{std::round(unit(random) * 200) - 100 + (outline % 2) * 0.37,
                        std::round(unit(random) * 200) - 100};
    if (outline % 6 == 0) top_left = geo::Point{0, 0};
    double scale_x = outline % 3 == 0 ? 1 : 0.3 + unit(random) * 2;
    double scale_y = outline % 3 == 0 ? 1 : 0.3 + unit(random) * 2;
    svg::SvgPathContext ctx = svg::NewSVGPathContext(top_left, scale_x, scale_y);
    Draw(ctx, steps);
    for (int k = 0; k < 12; ++k) {
      geo::Point seg0{top_left.x + offset() * 3, top_left.y + offset() * 3};
      geo::Point seg1{top_left.x + offset() * 3, top_left.y + offset() * 3};
      if (k % 4 == 1) seg1.x = seg0.x;  // vertical
      if (k % 4 == 2) seg1.y = seg0.y;  // horizontal
      if (k % 4 == 3) {
        // Through a point of the outline, or a control point of a curve.
        const auto& piece = ctx.path[static_cast<size_t>(unit(random) * ctx.path.size())];
        geo::Point through = *ctx.current;
        if (auto* segment = dynamic_cast<const geo::Segment*>(piece.get())) {
          through = *segment->start;
        } else if (auto* curve = dynamic_cast<const geo::BezierCurve*>(piece.get())) {
          through = *curve->ControlPoints()[static_cast<size_t>(unit(random) * 4)];
        }
        seg1 = geo::Point{2 * through.x - seg0.x, 2 * through.y - seg0.y};
      }
      geo::Point ref{seg0.x + (seg1.x - seg0.x) * unit(random),
                     seg0.y + (seg1.y - seg0.y) * unit(random)};
      BorderTracer tracer(seg0, seg1, ref);
      tracer.NewPath(top_left, scale_x, scale_y);
      Draw(tracer, steps);
      Answer want = InOrder(ctx, seg0, seg1, ref);
      Answer got = Traced(tracer);
      if (top_left.x == 0 && top_left.y == 0 && scale_x == 1 && scale_y == 1) {
        // Drawing without NewPath (the origin and unit scales) gives the
        // same answer, only without dropping pieces early.
        BorderTracer unprepared(seg0, seg1, ref);
        Draw(unprepared, steps);
        Answer plain = Traced(unprepared);
        ASSERT_EQ(plain.found, want.found);
        if (want.found) {
          ASSERT_TRUE(plain.closest.Equals(want.closest));
        }
      }
      ASSERT_EQ(got.found, want.found)
          << "outline " << outline << " line " << seg0.ToString() << " " << seg1.ToString();
      if (!want.found) continue;
      ++found;
      ASSERT_TRUE(got.closest.Equals(want.closest))
          << "outline " << outline << " line " << seg0.ToString() << " " << seg1.ToString() << ": "
          << got.closest.ToString() << " vs " << want.closest.ToString();
    }
  }
  EXPECT_GT(found, 1500 * 12 / 3);
}

// A wave of curves that all cross the line holds more curves back than one
// batch: the batches must still give the in-order answer, wherever the
// reference point lies along the wave.
TEST(BorderTracer, ManyCrossingCurvesAreCrossedInBatches) {
  std::vector<Step> steps;
  for (int i = 0; i < 5 * BorderTracer::kMaxPending; ++i) {
    double up = i % 2 ? 7.3 : -7.3;
    steps.push_back(Step{'C', true, {1.3, up, 2.9, up, 4.1, 0.4 * (i % 3 - 1)}});
  }
  geo::Point top_left{-3.2, 1.7};
  svg::SvgPathContext ctx = svg::NewSVGPathContext(top_left, 1.1, 0.9);
  Draw(ctx, steps);
  for (double along : {-50.0, 0.0, 37.3, 120.6, 171.2, 400.0}) {
    SCOPED_TRACE(along);
    geo::Point seg0{-60, 2.1};
    geo::Point seg1{420, 1.9};
    geo::Point ref{along, 2.1 - 0.2 * (along + 60) / 480};
    BorderTracer tracer(seg0, seg1, ref);
    tracer.NewPath(top_left, 1.1, 0.9);
    Draw(tracer, steps);
    Answer want = InOrder(ctx, seg0, seg1, ref);
    Answer got = Traced(tracer);
    ASSERT_TRUE(want.found);
    ASSERT_TRUE(got.found);
    EXPECT_TRUE(got.closest.Equals(want.closest))
        << got.closest.ToString() << " vs " << want.closest.ToString();
  }
}

TEST(BorderTracer, EqualDistancesGoToTheCrossingDrawnFirst) {
  // A square 10 wide crossed at y = 5 from both sides of its centre: both
  // sides are 5 from the reference point.
  for (bool clockwise : {true, false}) {
    SCOPED_TRACE(clockwise);
    BorderTracer tracer(geo::Point{-100, 5}, geo::Point{100, 5}, geo::Point{5, 5});
    tracer.NewPath(geo::Point{0, 0}, 1, 1);
    tracer.StartAt(tracer.Absolute(0, 0));
    if (clockwise) {
      tracer.H(false, 10);  // the right side comes first
      tracer.V(false, 10);
      tracer.H(false, 0);
    } else {
      tracer.V(false, 10);  // the left side comes first
      tracer.H(false, 10);
      tracer.V(false, 0);
    }
    tracer.Z();
    ASSERT_TRUE(tracer.Found());
    EXPECT_TRUE(tracer.Closest().Equals(geo::Point{clockwise ? 10.0 : 0.0, 5}))
        << tracer.Closest().ToString();
  }
}

TEST(BorderTracer, ConsideredPointsCompeteWithDrawnPieces) {
  BorderTracer tracer(geo::Point{-100, 5}, geo::Point{100, 5}, geo::Point{5, 5});
  tracer.NewPath(geo::Point{0, 0}, 1, 1);
  tracer.StartAt(tracer.Absolute(2, 0));
  tracer.V(false, 10);                // crosses at (2, 5), 3 away
  tracer.Consider(geo::Point{8, 5});  // as near, but the side was drawn first
  ASSERT_TRUE(tracer.Found());
  EXPECT_TRUE(tracer.Closest().Equals(geo::Point{2, 5})) << tracer.Closest().ToString();
  // Reading the answer does not end the outline.
  tracer.H(false, 4);
  tracer.V(false, 0);  // crosses at (4, 5), 1 away
  tracer.Consider(geo::Point{6, 5});
  EXPECT_TRUE(tracer.Closest().Equals(geo::Point{4, 5})) << tracer.Closest().ToString();
}

}  // namespace
}  // namespace vela::shape
