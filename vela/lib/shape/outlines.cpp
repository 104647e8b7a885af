// Outline routines of the shape kinds. Each is written once, as a template
// over the drawing operations, and run both through svg::SvgPathContext (to
// draw it) and through BorderTracer (to clip edges against it), so what is
// drawn and what edges meet are always the same curve.
#include <algorithm>

#include "vela/lib/geo/ellipse.h"
#include "vela/lib/shape/kind_internal.h"

namespace vela::shape {
namespace outlines {
namespace {

// First argument of the pen's drawing calls. Under kAbs the numbers are positions in the routine's
// own coordinates, under kRel they are offsets from the point the pen has reached.
constexpr bool kAbs = false;
constexpr bool kRel = true;

// Factors from a routine's own coordinates to the box's size. Each routine gets its pair through
// ScalesFor, inherited or its own.
struct Scales {
  double x = 1;
  double y = 1;
};

// Draws the routine K on the box through a path context.
template <typename K>
svg::SvgPathContext DrawPath(const geo::Box& box) {
  Scales scales = K::ScalesFor(box.width, box.height);
  svg::SvgPathContext ctx = svg::NewSVGPathContext(*box.top_left, scales.x, scales.y);
  K::Draw(ctx, box.width, box.height);
  return ctx;
}

// Runs the routine K on the box through a border tracer.
template <typename K>
void DrawTrace(const geo::Box& box, BorderTracer& tracer) {
  Scales scales = K::ScalesFor(box.width, box.height);
  // Origin and scales have to be set before Draw runs, and must equal those DrawPath uses, or
  // edges would stop off the drawn line.
  tracer.NewPath(*box.top_left, scales.x, scales.y);
  K::Draw(tracer, box.width, box.height);
}

// For routines that draw in the box's own units, so a fixed measure such as Page's corner keeps
// its size when the box grows.
struct UnitScales {
  static Scales ScalesFor(double, double) { return {1, 1}; }
};
// For routines whose coordinates are fractions of the box: y 0.5 on a box 120 high lands 60 below
// its top.
struct BoxScales {
  static Scales ScalesFor(double w, double h) { return {w, h}; }
};

// The three steps along the bottom, w / 2, tip_width and w / 2 - tip_width, add up to w. The body
// ends at h - tip_height, so the tip reaches exactly h.
struct Callout : UnitScales {
  template <typename Pen>
  static void Draw(Pen& pen, double w, double h) {
    double tip_width = CalloutTipWidth(w);
    double tip_height = CalloutTipHeight(h);
    pen.StartAt(pen.Absolute(0, 0));
    pen.V(kRel, h - tip_height);
    pen.H(kRel, w / 2);
    pen.V(kRel, tip_height);
    pen.L(kRel, tip_width, -tip_height);
    pen.H(kRel, w / 2 - tip_width);
    pen.V(kRel, -(h - tip_height));
    pen.H(kRel, -w);
    pen.Z();
  }
};

// The end curves touch the box only at 0.5 * w, while the sides stay one arc short of its top and
// bottom. With h 100 and an arc of 20 the sides run from y 20 to 80.
struct Cylinder : UnitScales {
  template <typename Pen>
  static void Draw(Pen& pen, double w, double h) {
    double arc = CylinderArcHeight(h);
    pen.StartAt(pen.Absolute(0, arc));
    pen.C(kAbs, 0, 0, 0.45 * w, 0, 0.5 * w, 0);
    pen.C(kAbs, w - 0.45 * w, 0, w, 0, w, arc);
    pen.V(kRel, h - 2 * arc);
    pen.C(kAbs, w, h, w - 0.45 * w, h, 0.5 * w, h);
    pen.C(kAbs, 0.45 * w, h, 0, h, 0, h - arc);
    pen.V(kRel, -(h - 2 * arc));
    pen.Z();
  }
};

// The lid's front edge: from y arc on the left down to 2 * arc in the middle and up again on the
// right, mirroring the outline's top curve about y = arc. It stays open, since Z would add a
// straight line across.
struct CylinderRim : UnitScales {
  template <typename Pen>
  static void Draw(Pen& pen, double w, double h) {
    double arc = CylinderArcHeight(h);
    pen.StartAt(pen.Absolute(0, arc));
    pen.C(kAbs, 0, 2 * arc, 0.45 * w, 2 * arc, 0.5 * w, 2 * arc);
    pen.C(kAbs, w - 0.45 * w, 2 * arc, w, 2 * arc, w, arc);
  }
};

// Only the tab touches the box's top edge; right of tab_width the outline lies tab_height lower.
struct Package : UnitScales {
  template <typename Pen>
  static void Draw(Pen& pen, double w, double h) {
    double tab_width = PackageTabWidth(w);
    double tab_height = PackageTabHeight(h);
    pen.StartAt(pen.Absolute(0, 0));
    pen.L(kAbs, tab_width, 0);
    pen.L(kAbs, tab_width, tab_height);
    pen.L(kAbs, w, tab_height);
    pen.L(kAbs, w, h);
    pen.L(kAbs, 0, h);
    pen.Z();
  }
};

// The corner measures are fixed lengths taken from the right edge. At w 100 the top edge stops at
// x 79.1836, the slanted cut runs from about (82.32, 1.27) to (98.64, 17.12), and the right side
// begins at y 20.348.
struct Page : UnitScales {
  template <typename Pen>
  static void Draw(Pen& pen, double w, double h) {
    pen.StartAt(pen.Absolute(0.5, 0));
    pen.H(kAbs, w - 20.8164);
    pen.C(kAbs, w - 19.6456, 0, w - 18.521, 0.456297, w - 17.6811, 1.27202);
    pen.L(kAbs, w - 1.3647, 17.12);
    pen.C(kAbs, w - 0.4923, 17.9674, w, 19.1318, w, 20.348);
    pen.V(kAbs, h - 0.5);
    pen.C(kAbs, w, h - 0.2239, w - 0.2239, h, w - 0.5, h);
    pen.H(kAbs, 0.499999);
    pen.C(kAbs, 0.223857, h, 0, h - 0.2239, 0, h - 0.5);
    pen.V(kAbs, 0.499999);
    pen.C(kAbs, 0, 0.223857, 0.223857, 0, 0.5, 0);
    pen.Z();
  }
};

// Goes round the sheet with a notch in place of its top right corner. At w 100 the notch's left
// side is at x 79.44 and its floor at y 20.56. The relative steps build on one another, so
// changing one shifts those after it.
struct PageFold : UnitScales {
  template <typename Pen>
  static void Draw(Pen& pen, double w, double h) {
    pen.StartAt(pen.Absolute(w - 1.08197, h));
    pen.H(kAbs, 1.08196);
    pen.C(kRel, -0.64918, 0, -1.08196, -0.43287, -1.08196, -1.08219);
    pen.V(kAbs, 1.08219);
    pen.C(kRel, 0, -0.64931, 0.43278, -1.08219, 1.08196, -1.08219);
    pen.H(kRel, w - 22.72132);
    pen.C(kRel, 0.64918, 0, 1.08196, 0.43287, 1.08196, 1.08219);
    pen.V(kRel, 17.09863);
    pen.C(kRel, 0, 1.29863, 0.86557, 2.38082, 2.38032, 2.38082);
    pen.H(kAbs, w - 1.08197);
    pen.C(kRel, 0.64918, 0, 1.08196, 0.43287, 1.08196, 1.08196);
    pen.V(kAbs, h - 1.0822);
    pen.C(kAbs, w - 1, h - 0.43288, w - 0.43279, h, w - 1.08197, h);
    pen.Z();
  }
};

struct Parallelogram : UnitScales {
  template <typename Pen>
  static void Draw(Pen& pen, double w, double h) {
    // Up to a width of 26 the slant takes half the width, beyond that a fixed 26. At w 100 the top
    // edge runs from 26 to 100 and the bottom from 0 to 74.
    double wedge = w <= 26 ? w / 2 : 26;
    pen.StartAt(pen.Absolute(wedge, 0));
    pen.L(kAbs, w, 0);
    pen.L(kAbs, w - wedge, h);
    pen.L(kAbs, 0, h);
    pen.Z();
  }
};

// Cylinder's outline with the axes swapped: the end curves bulge to x 0 and x w at half height,
// and the straight edges stay one arc short of both.
struct Queue : UnitScales {
  template <typename Pen>
  static void Draw(Pen& pen, double w, double h) {
    double arc = QueueArcWidth(w);
    pen.StartAt(pen.Absolute(arc, 0));
    pen.H(kRel, w - 2 * arc);
    pen.C(kAbs, w, 0, w, 0.45 * h, w, 0.5 * h);
    pen.C(kAbs, w, h - 0.45 * h, w, h, w - arc, h);
    pen.H(kRel, -(w - 2 * arc));
    pen.C(kAbs, 0, h, 0, h - 0.45 * h, 0, 0.5 * h);
    pen.C(kAbs, 0, 0.45 * h, 0, 0, arc, 0);
    pen.Z();
  }
};

// The inner edge of the right end, open like CylinderRim. It mirrors the outline's right curve
// about x = w - arc.
struct QueueRim : UnitScales {
  template <typename Pen>
  static void Draw(Pen& pen, double w, double h) {
    double arc = QueueArcWidth(w);
    pen.StartAt(pen.Absolute(w - arc, 0));
    pen.C(kAbs, w - 2 * arc, 0, w - 2 * arc, 0.45 * h, w - 2 * arc, 0.5 * h);
    pen.C(kAbs, w - 2 * arc, h - 0.45 * h, w - 2 * arc, h, w - arc, h);
  }
};

struct Step : UnitScales {
  template <typename Pen>
  static void Draw(Pen& pen, double w, double h) {
    // The same wedge shapes the point and the notch. At w 100 and h 60 it is 35, so the point is
    // at (100, 30) and the notch at (35, 30).
    double wedge = StepWedgeWidth(w);
    pen.StartAt(pen.Absolute(0, 0));
    pen.L(kAbs, w - wedge, 0);
    pen.L(kAbs, w, 0.5 * h);
    pen.L(kAbs, w - wedge, h);
    pen.L(kAbs, 0, h);
    pen.L(kAbs, wedge, 0.5 * h);
    pen.Z();
  }
};

struct StoredData : UnitScales {
  template <typename Pen>
  static void Draw(Pen& pen, double w, double h) {
    // Half the width below 30, then 15, so the two cases meet at 30. The right side curves
    // inwards: at w 100 the outline is at x 85 at half height, 15 inside the box.
    double wedge = w < 30 ? w / 2 : 15;
    pen.StartAt(pen.Absolute(wedge, 0));
    pen.H(kRel, w - wedge);
    pen.C(kAbs, w - 0.27 * wedge, 0, w - wedge, 0.27 * h, w - wedge, 0.5 * h);
    pen.C(kAbs, w - wedge, h - 0.27 * h, w - 0.27 * wedge, h, w, h);
    pen.H(kRel, -(w - wedge));
    pen.C(kAbs, wedge - 0.27 * wedge, h, 0, h - 0.27 * h, 0, 0.5 * h);
    pen.C(kAbs, 0, 0.27 * h, wedge - 0.27 * wedge, 0, wedge, 0);
    pen.Z();
  }
};

// The bottom is a wave about y 0.8613. Its second control height, 1.0462, lies outside the box but
// the curve does not: at its lowest it is 0.25 * 0.8613 + 0.75 * 1.0462 = 1, exactly the box's
// bottom.
struct Document : BoxScales {
  template <typename Pen>
  static void Draw(Pen& pen, double, double) {
    pen.StartAt(pen.Absolute(0, 0.8612945838837517));
    pen.L(kAbs, 0, 0);
    pen.L(kAbs, 1, 0);
    pen.L(kAbs, 1, 0.8612945838837517);
    pen.C(kAbs, 0.8333333333333334, 0.6763540290620872, 0.6666666666666666, 0.6763540290620872, 0.5,
          0.8612945838837517);
    pen.C(kAbs, 0.3333333333333333, 1.046235138705416, 0.16666666666666666, 1.046235138705416, 0,
          0.8612945838837517);
    pen.Z();
  }
};

struct Hexagon : BoxScales {
  template <typename Pen>
  static void Draw(Pen& pen, double, double) {
    pen.StartAt(pen.Absolute(0.25, 0));
    pen.L(kAbs, 0, 0.49942726231386025);
    pen.L(kAbs, 0.25, 1);
    pen.L(kAbs, 0.75, 1);
    pen.L(kAbs, 1, 0.49942726231386025);
    pen.L(kAbs, 0.75, 0);
    pen.Z();
  }
};

struct Diamond {
  // The outline is drawn in a space 77 by 76.9 and stretched to the box, so its rounded corners
  // grow with it: a box 154 wide doubles every x.
  static Scales ScalesFor(double w, double h) { return {w / 77, h / 76.9}; }
  template <typename Pen>
  static void Draw(Pen& pen, double, double) {
    pen.StartAt(pen.Absolute(38.5, 76.9));
    pen.C(kRel, -0.3, 0, -0.5, -0.1, -0.7, -0.3);
    pen.L(kAbs, 0.3, 39.2);
    pen.C(kRel, -0.4, -0.4, -0.4, -1, 0, -1.4);
    pen.L(kAbs, 37.8, 0.3);
    pen.C(kRel, 0.4, -0.4, 1, -0.4, 1.4, 0);
    pen.L(kRel, 37.5, 37.5);
    pen.C(kRel, 0.4, 0.4, 0.4, 1, 0, 1.4);
    pen.L(kAbs, 39.2, 76.6);
    pen.C(kAbs, 39, 76.8, 38.8, 76.9, 38.5, 76.9);
    pen.Z();
  }
};

struct Person {
  static Scales ScalesFor(double w, double h) { return {w / 68.3, h / 77.4}; }
  template <typename Pen>
  static void Draw(Pen& pen, double, double) {
    pen.StartAt(pen.Absolute(68.3, 77.4));
    pen.H(kAbs, 0);
    pen.V(kRel, -1.1);
    pen.C(kRel, 0, -13.2, 7.5, -25.1, 19.3, -30.8);
    pen.C(kAbs, 12.8, 40.9, 8.9, 33.4, 8.9, 25.2);
    pen.C(kAbs, 8.9, 11.3, 20.2, 0, 34.1, 0);
    pen.C(kRel, 13.9, 0, 25.2, 11.3, 25.2, 25.2);
    pen.C(kRel, 0, 8.2, -3.8, 15.6, -10.4, 20.4);
    pen.C(kRel, 11.8, 5.7, 19.3, 17.6, 19.3, 30.8);
    pen.V(kRel, 1);
    // The relative steps end at x 68.2, so this absolute one covers the last 0.1 back to the
    // starting point.
    pen.H(kAbs, 68.3);
    pen.Z();
  }
};

struct Cloud {
  static Scales ScalesFor(double w, double h) { return {w / 834, h / 523}; }
  template <typename Pen>
  static void Draw(Pen& pen, double, double) {
    pen.StartAt(pen.Absolute(137.833, 182.833));
    pen.C(kRel, 0, 5.556, -5.556, 11.111, -11.111, 11.111);
    pen.C(kRel, -70.833, 6.944, -126.389, 77.778, -126.389, 163.889);
    pen.C(kRel, 0, 91.667, 62.5, 165.278, 141.667, 165.278);
    pen.H(kRel, 537.5);
    pen.C(kRel, 84.723, 0, 154.167, -79.167, 154.167, -175);
    pen.C(kRel, 0, -91.667, -63.89, -168.056, -144.444, -173.611);
    pen.C(kRel, -5.556, 0, -11.111, -4.167, -12.5, -11.111);
    pen.C(kRel, -18.056, -93.055, -101.39, -162.5, -198.611, -162.5);
    pen.C(kRel, -63.889, 0, -120.834, 29.167, -156.944, 75);
    pen.C(kRel, -4.167, 5.556, -11.111, 6.945, -15.278, 5.556);
    pen.C(kRel, -13.889, -5.556, -29.166, -8.333, -45.833, -8.333);
    // Absolute on purpose of closing: the relative steps before it add up to about (260.06,
    // 73.11), and this curve lands exactly on the start whatever rounding they gathered.
    pen.C(kAbs, 196.167, 71.722, 143.389, 120.333, 137.833, 182.833);
    pen.Z();
  }
};

// The C4 person's body: a rounded rectangle below the head.
struct C4Person : UnitScales {
  template <typename Pen>
  static void Draw(Pen& pen, double w, double h) {
    double head = C4PersonHeadHeight(w);
    // Taking at most a quarter of the body's height leaves at least half of it for the straight
    // sides. At w 100 with a body 40 high, the radius is min(17.5, 10) = 10.
    double r = std::min(0.175 * w, 0.25 * (h - head));
    constexpr double k = 0.5522847498307936;  // the quarter-circle factor
    pen.StartAt(pen.Absolute(0, head + r));
    pen.C(kRel, 0, -k * r, k * r, -r, r, -r);
    pen.H(kRel, w - 2 * r);
    pen.C(kRel, k * r, 0, r, k * r, r, r);
    pen.V(kRel, h - head - 2 * r);
    pen.C(kRel, 0, k * r, -k * r, r, -r, r);
    pen.H(kRel, -(w - 2 * r));
    pen.C(kRel, -k * r, 0, -r, -k * r, -r, -r);
    pen.Z();
  }
};

// The C4 person's head: a circle touching the box's top, not closed.
struct C4PersonHead : UnitScales {
  template <typename Pen>
  static void Draw(Pen& pen, double w, double) {
    double cx = 0.5 * w;
    double radius = 0.22 * w;
    // Comes to about 0.5523 times the radius, the same quarter-circle factor the body's corners
    // use: 12.15 for the radius of 22 at w 100.
    double c = 4 * radius * 0.41421356237309515 / 3;
    pen.StartAt(pen.Absolute(cx, 0));
    pen.C(kAbs, cx + c, 0, cx + radius, radius - c, cx + radius, radius);
    pen.C(kAbs, cx + radius, radius + c, cx + c, 2 * radius, cx, 2 * radius);
    pen.C(kAbs, cx - c, 2 * radius, cx - radius, radius + c, cx - radius, radius);
    pen.C(kAbs, cx - radius, radius - c, cx - c, 0, cx, 0);
  }
};

struct EllipseParts {
  double cx, cy, rx, ry;
};

// Gives the centre in the diagram's coordinates, not relative to the box: a 200 by 100 box at (10,
// 20) has its centre at (110, 70) and radii 100 and 50.
EllipseParts BoxEllipse(const geo::Box& box) {
  return {box.top_left->x + box.width * 0.5, box.top_left->y + box.height * 0.5, box.width * 0.5,
          box.height * 0.5};
}

// The vertical measures come from the width too, so the head stays a circle at any box height. The
// 0.22 must match C4PersonHead, which draws what this one clips.
EllipseParts HeadEllipse(const geo::Box& box) {
  return {box.top_left->x + 0.5 * box.width, box.top_left->y + 0.22 * box.width, 0.22 * box.width,
          0.22 * box.width};
}

// Offers the tracer every point where its line crosses the ellipse, computed directly instead of
// from drawn curves. Without a crossing the tracer is left as it was.
void TraceEllipse(const EllipseParts& e, BorderTracer& tracer) {
  geo::EllipseCrossings crossings = geo::CrossEllipse(
      e.cx, e.cy, e.rx, e.ry, tracer.Seg0().x, tracer.Seg0().y, tracer.Seg1().x, tracer.Seg1().y);
  for (int i = 0; i < crossings.count; ++i) tracer.Consider(crossings.points[i]);
}

std::shared_ptr<geo::Ellipse> MakeEllipse(const EllipseParts& e) {
  return std::make_shared<geo::Ellipse>(geo::NewPoint(e.cx, e.cy), e.rx, e.ry);
}

}  // namespace

// Defines the Path and Trace functions for each name in the kind list. A name added to that list
// needs a struct above with ScalesFor and Draw, or this fails to compile.
#define VELA_SHAPE_OUTLINE(Kind)                                                      \
  svg::SvgPathContext Kind##Path(const geo::Box& box) { return DrawPath<Kind>(box); } \
  void Kind##Trace(const geo::Box& box, BorderTracer& tracer) { DrawTrace<Kind>(box, tracer); }
VELA_FOR_EACH_OUTLINE_KIND(VELA_SHAPE_OUTLINE)
#undef VELA_SHAPE_OUTLINE

svg::SvgPathContext CylinderRimPath(const geo::Box& box) { return DrawPath<CylinderRim>(box); }
svg::SvgPathContext QueueRimPath(const geo::Box& box) { return DrawPath<QueueRim>(box); }
svg::SvgPathContext PageFoldPath(const geo::Box& box) { return DrawPath<PageFold>(box); }
svg::SvgPathContext C4PersonHeadPath(const geo::Box& box) { return DrawPath<C4PersonHead>(box); }

geo::Intersectables EllipsePerimeter(const Shape& shape) {
  return {MakeEllipse(BoxEllipse(*shape.GetBox()))};
}

geo::Intersectables C4PersonPerimeter(const Shape& shape) {
  geo::Intersectables pieces = C4PersonPath(*shape.GetBox()).path;
  // The head joins as an ellipse, not as C4PersonHead's four curves, so this agrees with
  // C4PersonPerimeterTrace.
  pieces.push_back(MakeEllipse(HeadEllipse(*shape.GetBox())));
  return pieces;
}

void EllipsePerimeterTrace(const geo::Box& box, BorderTracer& tracer) {
  TraceEllipse(BoxEllipse(box), tracer);
}

// Both calls feed the same tracer, so the nearest crossing is chosen over body and head together.
// Any change to the pieces here belongs in C4PersonPerimeter as well.
void C4PersonPerimeterTrace(const geo::Box& box, BorderTracer& tracer) {
  C4PersonTrace(box, tracer);
  TraceEllipse(HeadEllipse(box), tracer);
}

}  // namespace outlines
}  // namespace vela::shape
