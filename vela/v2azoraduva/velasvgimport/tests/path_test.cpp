/*
 * Feeds SVG path text to ParsePathWithCount and checks both sides of its result: the exact message
 * with its byte offset when it refuses, and the absolute commands plus the charged count when it
 * accepts. Most cases go through two small helpers, one that fixes the file name and byte limit
 * and one that flattens the outcome to a string, so a table row needs little beyond text and
 * expectation. The entry checks call the parser directly because they vary the name, limits and
 * context. Number conversion is held against std::from_chars as the reference.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "base/format/format.h"
#include "vela/v2azoraduva/velasvgimport/import.h"

namespace vela::velasvgimport {
namespace path_test {

using velaodara::PathCommand;
using velaodara::PathCommandKind;
using velaodara::Point;

// The name "p.svg" ends up in the expected messages, so changing it breaks the tables below. The
// byte limit of 1 MiB is far above these inputs, which leaves the command limit as the one a case
// can trip.
base::Result<ParsedPath> Parse(std::string_view data, int64_t max_commands = 1000) {
  return ParsePathWithCount(base::Background(), "p.svg", data, 1 << 20, max_commands);
}

// Returns the full message, package prefix included; an accepted path gives "ok", so a refusal
// that stops happening shows up as a readable mismatch.
std::string Message(std::string_view data, int64_t max_commands = 1000) {
  base::Result<ParsedPath> r = Parse(data, max_commands);
  return r.ok() ? "ok" : r.error().Message();
}

// Offsets count from 0 and point where reading stopped, which is not always the culprit. In "M0 0
// A5 5 0 2 0 10 10" the bad flag itself sits at byte 12. In "M0 0 A-1 5 0 0 0 10 10" the negative
// radius is at byte 6 but the report says 22, the end of the text, because the sign is judged
// after the whole argument group is read. The vertical tab row shows that this character does not
// count as path white space.
TEST(SvgPathData, RefusalsNameTheirByteOffset) {
  struct Case {
    std::string_view data;
    // Rows that do not test the command limit pass 1000, which none of them reaches.
    int64_t limit;
    std::string_view want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"L1 2", 1000, "p.svg path byte 1: L command appears before a move"},
           {"z", 1000, "p.svg path byte 1: close command appears before a move"},
           {"M0 0 Z 1 1", 1000, "p.svg path byte 7: expected a path command"},
           {"M,0 0", 1000,
            "p.svg path byte 1: comma is not allowed before a command's first argument"},
           {"M0,,0", 1000, "p.svg path byte 3: repeated comma in path data"},
           {"M0 0 A5 5 0 2 0 10 10", 1000, "p.svg path byte 12: arc flag must be 0 or 1"},
           {"M0 0 A-1 5 0 0 0 10 10", 1000, "p.svg path byte 22: arc radii must be non-negative"},
           {"M1e 0", 1000, "p.svg path byte 2: number exponent has no digits"},
           {"M1e400 0", 1000, "p.svg path byte 1: expected a finite number"},
           {"M1e308 0 l1e308 0", 1000,
            "p.svg path byte 17: path command has a non-finite derived coordinate"},
           {"M0 0 1 1", 1, "p.svg path byte 5: path command count exceeds limit 1"},
           {"M0 0 L", 1000, "p.svg path byte 6: expected a finite number"},
           {"X", 1000, "p.svg path byte 0: expected a path command"},
           {"M0 0 L 1 \v2", 1000, "p.svg path byte 9: expected a finite number"},
       }) {
    SCOPED_TRACE(c.data);
    // The table leaves out the package prefix, which is the same for the whole list, and it is put
    // back here so that the complete message is compared.
    EXPECT_EQ(Message(c.data, c.limit), "velasvgimport: " + std::string(c.want));
  }
}

// These checks come before any path syntax matters: an empty path is still refused when a limit is
// zero, and a cancelled context ends a path that would otherwise parse.
TEST(SvgPathData, EntryChecksLimitsAndSize) {
  // An empty name changes the wording to "SVG asset path data". The trailing space makes the text
  // 5 bytes, one over the limit of 4.
  base::Result<ParsedPath> r = ParsePathWithCount(base::Background(), "", "M0 0 ", 4, 10);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(),
            "velasvgimport: SVG asset path data is 5 bytes, exceeding limit 4");
  // Exactly 4 bytes under a limit of 4 passes, so the limit is inclusive.
  EXPECT_TRUE(ParsePathWithCount(base::Background(), "", "M0 0", 4, 10).ok());
  EXPECT_EQ(ParsePathWithCount(base::Background(), "x", "", 0, 10).error().Message(),
            "velasvgimport: path limits must be positive");
  EXPECT_EQ(ParsePathWithCount(base::Background(), "x", "", 1, 0).error().Message(),
            "velasvgimport: path limits must be positive");
  // Cancelled before the call, so the outcome does not depend on timing.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  base::Result<ParsedPath> cancelled = ParsePathWithCount(ctx, "x", "M0 0", 10, 10);
  ASSERT_FALSE(cancelled.ok());
  // Is is used rather than a message comparison, so the test holds to the kind of error and not to
  // its wording.
  EXPECT_TRUE(base::Is(cancelled.error(), base::ErrCanceled));
}

// Relative forms and shorthands must come out resolved. After "C0 1 2 1 2 0" the S command mirrors
// control point (2,1) about (2,0), giving (2,-1); without a preceding curve of its kind the
// mirrored point is the current point, as in "L5 5 S1 1 2 2". After z the current point is the
// subpath's start, so "m1 1" from (1,1) lands on (2,2). Arc flags are single characters, so "1010
// 10" reads as 1, 0, 10, 10.
TEST(SvgPathData, CommandsAreAbsoluteAndCounted) {
  struct Case {
    std::string_view data;
    velaodara::PathCommands want;
    // Commands charged against the limit, which can exceed those produced: an arc that ends where
    // it starts yields nothing yet still counts, so "M0 0 A5 5 0 0 0 0 0" gives one command and a
    // count of 2.
    int64_t count;
  };
  using K = PathCommandKind;
  for (const Case& c : std::initializer_list<Case>{
           {"", {}, 0},
           {" \t\n", {}, 0},
           {"M1 2 3 4",
            {{.kind = K::kPathMove, .p1 = {1, 2}}, {.kind = K::kPathLine, .p1 = {3, 4}}},
            2},
           {"m1 2 3 4",
            {{.kind = K::kPathMove, .p1 = {1, 2}}, {.kind = K::kPathLine, .p1 = {4, 6}}},
            2},
           {"M0 0,1 1", {{.kind = K::kPathMove}, {.kind = K::kPathLine, .p1 = {1, 1}}}, 2},
           {"M0 0 A5 5 0 1010 10",
            {{.kind = K::kPathMove},
             {.kind = K::kPathArc,
             .large_arc = true,
             .p1 = {10, 10},
             .radius_x = 5,
             .radius_y = 5}},
            2},
           {"M0 0 A5 5 0 0 0 0 0", {{.kind = K::kPathMove}}, 2},
           {"M0 0 A0 5 0 0 0 10 10",
            {{.kind = K::kPathMove}, {.kind = K::kPathLine, .p1 = {10, 10}}},
            2},
           {"M1. 2", {{.kind = K::kPathMove, .p1 = {1, 2}}}, 1},
           {"M1-2", {{.kind = K::kPathMove, .p1 = {1, -2}}}, 1},
           {"M1.5.5", {{.kind = K::kPathMove, .p1 = {1.5, 0.5}}}, 1},
           {"M0 0 L5 5 S1 1 2 2",
            {{.kind = K::kPathMove},
             {.kind = K::kPathLine, .p1 = {5, 5}},
             {.kind = K::kPathCubic, .p1 = {5, 5}, .p2 = {1, 1}, .p3 = {2, 2}}},
            3},
           {"M0 0 C0 1 2 1 2 0 S4 -1 4 0",
            {{.kind = K::kPathMove},
             {.kind = K::kPathCubic, .p1 = {0, 1}, .p2 = {2, 1}, .p3 = {2, 0}},
             {.kind = K::kPathCubic, .p1 = {2, -1}, .p2 = {4, -1}, .p3 = {4, 0}}},
            3},
           {"M0 0 Q1 1 2 0 T4 0",
            {{.kind = K::kPathMove},
             {.kind = K::kPathQuadratic, .p1 = {1, 1}, .p2 = {2, 0}},
             {.kind = K::kPathQuadratic, .p1 = {3, -1}, .p2 = {4, 0}}},
            3},
           {"M0 0 T4 0",
            {{.kind = K::kPathMove}, {.kind = K::kPathQuadratic, .p1 = {0, 0}, .p2 = {4, 0}}},
            2},
           {"M1 1 h2 v3 H0 V0 z m1 1 l1 0",
            {{.kind = K::kPathMove, .p1 = {1, 1}},
             {.kind = K::kPathLine, .p1 = {3, 1}},
             {.kind = K::kPathLine, .p1 = {3, 4}},
             {.kind = K::kPathLine, .p1 = {0, 4}},
             {.kind = K::kPathLine, .p1 = {0, 0}},
             {.kind = K::kPathClose},
             {.kind = K::kPathMove, .p1 = {2, 2}},
             {.kind = K::kPathLine, .p1 = {3, 2}}},
            8},
           {"M0 0 c1 1 2 2 3 3 s1 1 2 2 q1 0 2 0 t1 1",
            {{.kind = K::kPathMove},
             {.kind = K::kPathCubic, .p1 = {1, 1}, .p2 = {2, 2}, .p3 = {3, 3}},
             {.kind = K::kPathCubic, .p1 = {4, 4}, .p2 = {4, 4}, .p3 = {5, 5}},
             {.kind = K::kPathQuadratic, .p1 = {6, 5}, .p2 = {7, 5}},
             {.kind = K::kPathQuadratic, .p1 = {8, 5}, .p2 = {8, 6}}},
            5},
       }) {
    SCOPED_TRACE(c.data);
    base::Result<ParsedPath> r = Parse(c.data);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(r->count, c.count);
    // Fatal, because the loop below indexes the parsed commands by the expected size.
    ASSERT_EQ(r->commands.size(), c.want.size());
    // Fields are compared one by one so that a failure names the field. Rotation is left out here
    // and has its own test below.
    for (size_t i = 0; i < c.want.size(); ++i) {
      SCOPED_TRACE(i);
      const PathCommand& got = r->commands[i];
      const PathCommand& want = c.want[i];
      EXPECT_EQ(got.kind, want.kind);
      EXPECT_EQ(got.p1, want.p1);
      EXPECT_EQ(got.p2, want.p2);
      EXPECT_EQ(got.p3, want.p3);
      EXPECT_EQ(got.radius_x, want.radius_x);
      EXPECT_EQ(got.radius_y, want.radius_y);
      EXPECT_EQ(got.large_arc, want.large_arc);
      EXPECT_EQ(got.sweep, want.sweep);
    }
  }
}

// An ellipse looks the same after half a turn, so degrees are reduced modulo 180 before
// conversion: 450 - 2 * 180 = 90, and -270 + 2 * 180 = 90. Both arcs therefore end up with a
// quarter turn, and negative input must not leave a negative angle.
TEST(SvgPathData, ArcRotationIsReducedToHalfTurnsInRadians) {
  base::Result<ParsedPath> r = Parse("M0 0 A5 5 450 0 1 10 0 a5 5 -270 0 0 1 1");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->commands.size(), 3u);
  EXPECT_DOUBLE_EQ(r->commands[1].rotation, velaodara::kPi / 2);
  EXPECT_TRUE(r->commands[1].sweep);
  EXPECT_DOUBLE_EQ(r->commands[2].rotation, velaodara::kPi / 2);
  // The lower-case arc is relative to the first arc's end: (10,0) + (1,1) = (11,1).
  EXPECT_EQ(r->commands[2].p1, (Point{11, 1}));
}

// Both limits stop at byte 9, where the bad argument starts, and only the message differs. With
// room for three commands the argument is read and fails; with room for two the count fails first.
TEST(SvgPathData, ChargesRepetitionsBeforeReadingTheirArguments) {
  // The third group is refused for the count even though its argument is bad.
  EXPECT_EQ(Message("M0 0 1 1 x", 3), "velasvgimport: p.svg path byte 9: expected a finite number");
  EXPECT_EQ(Message("M0 0 1 1 x", 2),
            "velasvgimport: p.svg path byte 9: path command count exceeds limit 2");
  // A command with its own letter is charged after the letter: Z is at byte 5 and the report says
  // 6. A repeated group has no letter and is charged at its first argument.
  EXPECT_EQ(Message("M0 0 Z", 1),
            "velasvgimport: p.svg path byte 6: path command count exceeds limit 1");
}

TEST(SvgPathData, LongNumbersConvertCorrectlyRounded) {
  // 0.1 + 2^-56 written out: the nearest double is the one above 0.1.
  base::Result<ParsedPath> r =
      Parse("M0.1000000000000000055511151231257827021181583404541015625 1e-400");
  // The second number, 1e-400, is too small for a double and must read as zero, whereas the
  // overflowing 1e400 is refused in the table above.
  ASSERT_TRUE(r.ok());
  // Exact equality is intended: more than fifty decimals must still give the very double that the
  // literal 0.1 denotes, not a neighbour of it.
  EXPECT_EQ(r->commands[0].p1.x, 0.1);
  EXPECT_EQ(r->commands[0].p1.y, 0.0);
}

// The fixed list puts 15 and 16 digit numbers side by side and includes 9007199254740993, which is
// 2^53 + 1 and has no exact double, so it has to be rounded.
TEST(SvgPathData, NumbersEqualFromCharsBitForBit) {
  // Short decimals take a quicker conversion than long ones or exponents:
  // every form must give exactly the double from_chars gives, and stop at
  // the same byte (the following "L" must still read as a command).
  std::vector<std::string> numbers = {"0",
                                      "-0",
                                      "-0.0",
                                      "+0.",
                                      "5.",
                                      ".5",
                                      "-.5",
                                      "00012.50",
                                      "0.1",
                                      "0.3",
                                      "1.005",
                                      "2.675",
                                      "123456789012345",
                                      "1234567890123456",
                                      "0.000000000000001",
                                      "0.0000000000000001",
                                      "9007199254740993",
                                      "999999999999999.9",
                                      "1e3",
                                      "1.5E-3",
                                      "-2.e2",
                                      "4.35",
                                      "0.07",
                                      "1000000000000000"};
  // The fixed seed and plain remainders, instead of a library distribution, give the same numbers
  // on each run and with each standard library.
  std::mt19937_64 rng(11);
  for (int i = 0; i < 2000; ++i) {
    std::string n = rng() % 3 == 0 ? "-" : "";
    n += std::to_string(rng() % 1000000000);
    // From 0 to 11 decimals behind an integer part of up to 9 digits, so totals reach 20 digits
    // and fall on both sides of what a double holds exactly. With 0 no point is written.
    int fraction = static_cast<int>(rng() % 12);
    if (fraction > 0) {
      n += ".";
      for (int f = 0; f < fraction; ++f) n += static_cast<char>('0' + rng() % 10);
    }
    numbers.push_back(n);
  }
  for (const std::string& n : numbers) {
    // The L follows the y value without a space and has arguments of its own, so a number that
    // consumes a byte too many or too few spoils what comes after it.
    base::Result<ParsedPath> r = Parse("M" + n + " 1L2 3");
    ASSERT_TRUE(r.ok()) << n << ": " << r.error().Message();
    // std::from_chars does not accept a leading plus sign, which path data allows.
    std::string_view digits = n[0] == '+' ? std::string_view(n).substr(1) : std::string_view(n);
    double want = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), want);
    want += 0.0;  // as the parser makes it absolute: -0 becomes 0
    // Bits are compared because == treats -0 and 0 as equal and would hide a wrong sign.
    ASSERT_EQ(std::bit_cast<uint64_t>(r->commands[0].p1.x), std::bit_cast<uint64_t>(want)) << n;
    ASSERT_EQ(r->commands.size(), 2u) << n;
    EXPECT_EQ(r->commands[1].p1.x, 2) << n;
  }
}

}  // namespace path_test
}  // namespace vela::velasvgimport
