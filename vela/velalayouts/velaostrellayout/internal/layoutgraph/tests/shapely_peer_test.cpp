// The overlap, line and distance tests against Shapely on seeded random
// cases that stay clear of touching and grazing configurations, where the
// two may legitimately disagree about boundaries.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/format/format.h"
#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/random.h"

namespace vela::layoutgraph {
namespace {

using geo::Point;

// The count is of accepted cases, so draws that Generate throws away do not lower it.
constexpr int kCasesPerTest = 25000;  // four tests: 100,000 cases
constexpr double kClearance = 1e-6;   // distance from any touching configuration

// Int63 shifted right by 10 leaves 53 bits, which a double holds exactly, and the divisor is 2^53,
// so the fraction lies in [0, 1). A fraction of 0.5 with the range 0 to 80 gives 40.
double Uniform(limits::Random& random, double lo, double hi) {
  return lo + (hi - lo) * (static_cast<double>(random.Int63() >> 10) / 9007199254740992.0);
}

struct PeerCase {
  std::string line;  // for the peer
  std::string mine;  // our answer in the peer's form, or a float
};

// Distance from p to the segment a-b.
double ToSegment(const Point& p, const Point& a, const Point& b) { return p.DistanceToLine(a, b); }

// Draws until kCasesPerTest cases are accepted. A rejected draw still uses up random numbers, so
// changing a filter or the order of the draws changes every case after it for the same seed. A
// kind other than I, B or A is treated as D.
std::vector<PeerCase> Generate(limits::Random& random, char kind) {
  std::vector<PeerCase> cases;
  while (static_cast<int>(cases.size()) < kCasesPerTest) {
    // Braces evaluate their items from left to right, so x is always drawn before y and a seed
    // gives the same points everywhere.
    auto point = [&random] { return Point{Uniform(random, 0, 100), Uniform(random, 0, 100)}; };
    if (kind == 'I') {
      Point a1 = point(), a2 = point(), b1 = point(), b2 = point();
      // Clear of touching: no end near the other segment.
      if (ToSegment(a1, b1, b2) < kClearance || ToSegment(a2, b1, b2) < kClearance ||
          ToSegment(b1, a1, a2) < kClearance || ToSegment(b2, a1, a2) < kClearance) {
        continue;
      }
      cases.push_back({base::Sprintf("I %v %v %v %v %v %v %v %v", a1.x, a1.y, a2.x, a2.y, b1.x,
                                     b1.y, b2.x, b2.y),
                       Intersects(a1, a2, b1, b2) ? "1" : "0"});
    } else if (kind == 'B') {
      Point p = point(), q = point();
      double x = Uniform(random, 0, 80), y = Uniform(random, 0, 80);
      double w = Uniform(random, 1, 30), h = Uniform(random, 1, 30);
      Point corners[4] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
      bool clear = true;
      for (const Point& c : corners) clear &= ToSegment(c, p, q) >= kClearance;
      // The ends are kept away from the full lines through the box's sides, which is stricter than
      // avoiding the sides themselves. With x = 10 and w = 5, an end at x = 15 is dropped even
      // when it lies far above the box.
      for (const Point& e : {p, q}) {
        clear &= std::fabs(e.x - x) >= kClearance && std::fabs(e.x - x - w) >= kClearance &&
                 std::fabs(e.y - y) >= kClearance && std::fabs(e.y - y - h) >= kClearance;
      }
      if (!clear) continue;
      geo::Box b{geo::NewPoint(x, y), w, h};
      cases.push_back({base::Sprintf("B %v %v %v %v %v %v %v %v", p.x, p.y, q.x, q.y, x, y, w, h),
                       SegmentIntersectsBox(&p, &q, &b) ? "1" : "0"});
    } else {
      fixture::GraphFixture f;
      Node* a = f.Add(1, Uniform(random, 0, 80), Uniform(random, 0, 80), Uniform(random, 1, 30),
                      Uniform(random, 1, 30));
      Node* b = f.Add(2, Uniform(random, 0, 80), Uniform(random, 0, 80), Uniform(random, 1, 30),
                      Uniform(random, 1, 30));
      // The peer's line is built from the boxes as the nodes hold them, so both sides judge the
      // same geometry.
      const Point& pa = *a->box.top_left;
      const Point& pb = *b->box.top_left;
      std::string boxes = base::Sprintf("%v %v %v %v %v %v %v %v", pa.x, pa.y, a->box.width,
                                        a->box.height, pb.x, pb.y, b->box.width, b->box.height);
      if (kind == 'A') {
        // The clearance is negative so that a pair which merely touches is dropped along with the
        // separate ones.
        if (!a->DoesOverlapCalc(*b, -kClearance)) continue;  // overlapping pairs only
        cases.push_back({"A " + boxes, base::Sprintf("%v", a->OverlapArea(*b))});
      } else {
        // No draw is dropped here: the distance changes smoothly as boxes come to touch, so there
        // is no yes or no answer for the two sides to disagree on.
        cases.push_back({"D " + boxes, base::Sprintf("%v", DistanceBetweenBoxes(
                                                               pa, pb, a->box.width, a->box.height,
                                                               b->box.width, b->box.height))});
      }
    }
  }
  return cases;
}

// Runs the peer on the cases and counts the answers that differ.
void ExpectPeerAgrees(char kind, int64_t seed) {
  // The fixed seed makes a failure repeatable. All cases go to a single peer process, one per
  // line, and the answers are matched to them purely by order.
  limits::Random random(seed);
  std::vector<PeerCase> cases = Generate(random, kind);
  std::string input;
  for (const PeerCase& c : cases) input += c.line + "\n";
  std::string script = base::SourceFileDir(__FILE__, "vela") + "/shapely_peer.py";
  base::ProgramOptions options;
  options.input = input;
  // The peer's error output is captured so that the status check below can print it.
  options.stderr_to = base::StderrTo::kCapture;
  base::ProgramResult run = base::RunProgram({"/usr/bin/python3", script}, options);
  ASSERT_EQ(run.status, 0) << run.error << run.err;
  std::istringstream answers(run.out);
  int mismatches = 0;
  std::string first;
  for (const PeerCase& c : cases) {
    std::string theirs;
    // A missing line has to stop the loop, since there would be nothing left to pair the remaining
    // cases with.
    ASSERT_TRUE(std::getline(answers, theirs)) << "the peer answered too few lines";
    bool same;
    if (kind == 'I' || kind == 'B') {
      same = theirs == c.mine;
    } else {
      double want = std::stod(theirs);
      double got = std::stod(c.mine);
      // The tolerance is relative above 1 and absolute below it: an expected 500 allows 5e-7,
      // while an expected 0.2 allows 1e-9.
      same = std::fabs(want - got) <= 1e-9 * std::max(1.0, std::fabs(want));
    }
    // The count goes up only when the answers differ, because the right side of the condition is
    // skipped otherwise. Just the first difference is kept, which avoids printing thousands of
    // them.
    if (!same && mismatches++ == 0) first = c.line + " -> ours " + c.mine + ", peer " + theirs;
  }
  EXPECT_EQ(mismatches, 0) << "first: " << first;
}

// The letter picks the branch in Generate, the first word of each line sent to the peer and the
// way answers are compared, so the three have to stay in step.
TEST(SlowShapelyPeer, SegmentIntersections) { ExpectPeerAgrees('I', 101); }
TEST(SlowShapelyPeer, SegmentThroughBox) { ExpectPeerAgrees('B', 202); }
TEST(SlowShapelyPeer, OverlapArea) { ExpectPeerAgrees('A', 303); }
TEST(SlowShapelyPeer, DistanceBetweenBoxes) { ExpectPeerAgrees('D', 404); }

}  // namespace
}  // namespace vela::layoutgraph
