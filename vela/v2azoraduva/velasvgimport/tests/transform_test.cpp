/*
 * Checks how a transform attribute string becomes one matrix and a function count, and how
 * malformed or oversized strings are refused. Tables of cases go through the local Parse helper,
 * which fixes the source name and a large byte limit so that each row varies just the text and,
 * for refusals, the function limit. The last test calls the entry point directly, because it
 * varies the byte limit and leaves the source name empty. The tests share no state, and a scoped
 * trace names the failing row.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>

#include "vela/v2azoraduva/velasvgimport/import.h"

namespace vela::velasvgimport {
namespace transform_test {

using velaodara::Matrix;

// The byte limit of 1 << 20 is far above these inputs, so a refusal obtained through this helper
// comes from the grammar, the numbers or max_functions.
base::Result<ParsedTransform> Parse(std::string_view data, int64_t max_functions = 100) {
  return ParseTransformWithCount(base::Background(), "t.svg", data, 1 << 20, max_functions);
}

// The offset depends on when a fault is noticed. Argument count errors point just past the closing
// parenthesis, as in "scale(1 2 3)" at byte 12, while a bad number points at its own start, as in
// "scale(1e400)" at byte 6. A seventh argument is reported after it has been read, hence byte 20.
TEST(SvgTransformList, RefusalsNameTheirByteOffset) {
  struct Case {
    std::string_view data;
    int64_t limit;
    std::string_view want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"scale 2", 100, "t.svg transform byte 6: transform function \"scale\" is missing '('"},
           {"(2)", 100, "t.svg transform byte 0: expected a transform function"},
           {"Scale(2)", 100, "t.svg transform byte 8: unsupported transform function \"Scale\""},
           {"translate(1-2)", 100,
            "t.svg transform byte 11: transform arguments must be separated by whitespace or a "
            "comma"},
           {"translate(1,)", 100, "t.svg transform byte 12: transform has an empty argument"},
           {"translate(1,,2)", 100, "t.svg transform byte 12: transform has an empty argument"},
           {"translate(,1)", 100, "t.svg transform byte 10: transform has an empty first argument"},
           {"translate(1", 100, "t.svg transform byte 11: unterminated transform function"},
           {"translate()", 100,
            "t.svg transform byte 11: transform function \"translate\" has 0 arguments; expected 1 "
            "or 2"},
           {"scale(1 2 3)", 100,
            "t.svg transform byte 12: transform function \"scale\" has 3 arguments; expected 1 or "
            "2"},
           {"rotate(45 10)", 100,
            "t.svg transform byte 13: transform function \"rotate\" has 2 arguments; expected 1 or "
            "3"},
           {"skewX(1 2)", 100,
            "t.svg transform byte 10: transform function \"skewX\" has 2 arguments; expected 1"},
           {"matrix(1 2)", 100,
            "t.svg transform byte 11: transform function \"matrix\" has 2 arguments; expected 6"},
           {"matrix(1 0 0 1 0 0 0)", 100,
            "t.svg transform byte 20: transform has more than 6 arguments"},
           {"scale(2)rotate(45)", 100,
            "t.svg transform byte 8: transform functions must be separated by whitespace or a "
            "comma"},
           {"scale(2),", 100, "t.svg transform byte 9: transform has an empty function"},
           {"scale(2),,rotate(45)", 100, "t.svg transform byte 9: transform has an empty function"},
           {"rotate(1e)", 100, "t.svg transform byte 8: transform exponent has no digits"},
           {"scale(1e400)", 100, "t.svg transform byte 6: expected a finite transform number"},
           {"scale(.)", 100, "t.svg transform byte 6: expected a finite transform number"},
           {"scale(1e200) scale(1e200)", 100,
            "t.svg transform byte 25: composed transform is non-finite"},
           {"scale(2) scale(3)", 1,
            "t.svg transform byte 17: transform function count exceeds limit 1"},
       }) {
    SCOPED_TRACE(c.data);
    base::Result<ParsedTransform> r = Parse(c.data, c.limit);
    ASSERT_FALSE(r.ok());
    // The whole message is compared, so rewording an error or moving the cursor before it is
    // reported breaks a row here.
    EXPECT_EQ(r.error().Message(), "velasvgimport: " + std::string(c.want));
  }
}

// Blank input counts as zero functions and yields the identity. The rows also pin that a space, a
// comma or a comma with spaces around it separate functions equally well.
TEST(SvgTransformList, ComposesSoTheFirstFunctionAppliesLast) {
  struct Case {
    std::string_view data;
    Matrix want;
    int64_t count;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", {1, 0, 0, 1, 0, 0}, 0},
           {"  \n ", {1, 0, 0, 1, 0, 0}, 0},
           {"translate(10)", {1, 0, 0, 1, 10, 0}, 1},
           {"scale(2)", {2, 0, 0, 2, 0, 0}, 1},
           {"scale (2, 3)", {2, 0, 0, 3, 0, 0}, 1},
           {"translate(10) scale(2)", {2, 0, 0, 2, 10, 0}, 2},
           {"translate(10),scale(2)", {2, 0, 0, 2, 10, 0}, 2},
           {"translate(10) , scale(2)", {2, 0, 0, 2, 10, 0}, 2},
           {"matrix(1,2,3,4,5,6)", {1, 2, 3, 4, 5, 6}, 1},
           {"matrix( 1 , 2 3 4 5 +6e0 )", {1, 2, 3, 4, 5, 6}, 1},
       }) {
    SCOPED_TRACE(c.data);
    base::Result<ParsedTransform> r = Parse(c.data);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(r->matrix, c.want);
    EXPECT_EQ(r->count, c.count);
  }
  // Scaling moves (1, 0) to (2, 0) and the translation then gives (12, 0). The opposite order
  // would give (22, 0).
  Matrix m = Parse("translate(10) scale(2)")->matrix;
  EXPECT_EQ(m.Point({1, 0}), (velaodara::Point{12, 0}));
}

// 450 degrees reduces exactly to 90, so the two matrices can be compared for equality. Turning
// (20, 0) by 90 degrees around (10, 0) gives (10, 10), within rounding.
TEST(SvgTransformList, AnglesAreReducedBeforeConversion) {
  EXPECT_EQ(Parse("rotate(450)")->matrix, Parse("rotate(90)")->matrix);
  Matrix r = Parse("rotate(90 10 0)")->matrix;
  velaodara::Point p = r.Point({20, 0});
  EXPECT_NEAR(p.x, 10, 1e-12);
  EXPECT_NEAR(p.y, 10, 1e-12);
  base::Result<ParsedTransform> skew = Parse("skewX(90)");
  ASSERT_TRUE(skew.ok());
  // The double nearest to a quarter turn is not exactly one, so its tangent is huge but finite and
  // the skew is accepted.
  EXPECT_TRUE(std::isfinite(skew->matrix.c));
  EXPECT_GT(skew->matrix.c, 1e15);
  EXPECT_NEAR(Parse("skewY(45)")->matrix.b, 1, 1e-15);
}

// The byte limit is inclusive: eight bytes pass a limit of 8 and fail a limit of 7. A zero
// function limit is refused even for empty data, which has no function to count.
TEST(SvgTransformList, EntryChecksLimitsAndSize) {
  EXPECT_EQ(ParseTransformWithCount(base::Background(), "", "scale(2)", 7, 1).error().Message(),
            "velasvgimport: SVG asset transform is 8 bytes, exceeding limit 7");
  EXPECT_TRUE(ParseTransformWithCount(base::Background(), "", "scale(2)", 8, 1).ok());
  EXPECT_EQ(ParseTransformWithCount(base::Background(), "", "", 8, 0).error().Message(),
            "velasvgimport: transform limits must be positive");
}

}  // namespace transform_test
}  // namespace vela::velasvgimport
