/*
 * Checks the exact matrix inverse and invertibility test against rational arithmetic done by a
 * python3 child process. The table's matrices go to the script as hex floats on standard input,
 * and it answers one line per matrix. The first test then pairs line i with matrix i, so the
 * script must keep the order and print nothing else. The second test covers infinity and NaN,
 * which have no fraction and so stay out of the table.
 */
#include "vela/v2azoraduva/velaodara/exact_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "base/testing/run_program.h"

namespace vela::velaodara {
namespace {

const double kExInf = std::numeric_limits<double>::infinity();

// The table of matrices whose inverse needs more than float arithmetic.
const std::vector<Matrix>& ExactCases() {
  // Entries run a, b, c, d, e, f. With 1e200 on the diagonal the determinant is 1e400, past double
  // range, yet the inverse entries are 1e-200. With 1e-310 the inverse itself would be 1e310 and
  // overflows. The last row has determinant 2^-104.
  static const std::vector<Matrix> cases = {
      {1, 0, 0, 1, 0, 0},
      {1, 0, 0, 1, 5, -7},
      {0, 1, -1, 0, 0, 0},
      {0, 1, 0, 1, 0, 0},
      {1e200, 0, 0, 1e200, 0, 0},
      {1e-200, 0, 0, 1e-200, 0, 0},
      {1, 0, 0, 1e300, 1e300, 0},
      {1e-310, 0, 0, 1e-310, 0, 0},
      {1e200, 1e200, 1e200, 1e200, 0, 0},
      {3, 1e-300, 1e-300, 1, 2, 1e308},
      // A D rounds to exactly B C although the exact products differ.
      {0x1.0000000000001p+0, 0x1.0000000000002p+0, 1, 0x1.0000000000001p+0, 0, 0},
  };
  return cases;
}

std::string ExHex(double v) {
  char buf[64];
  // Hex floats carry the exact bits, so the script works on the very same doubles.
  std::snprintf(buf, sizeof buf, "%a", v);
  return buf;
}

// Python's fractions give the exact determinant and the correctly rounded
// inverse; one line per case: "<invertible> <outcome> [six hex floats]".
std::vector<std::string> PythonReference() {
  // The script rounds once, in float(x/det), which raises OverflowError when the quotient exceeds
  // double range.
  std::string script =
      "import sys\n"
      "from fractions import Fraction as F\n"
      "for line in sys.stdin:\n"
      "  a,b,c,d,e,f=[F(float.fromhex(x)) for x in line.split()]\n"
      "  det=a*d-b*c\n"
      "  inv=int(not (a==0 and c==0) and not (b==0 and d==0) and det!=0)\n"
      "  if det==0:\n"
      "    print(inv,'singular'); continue\n"
      "  try:\n"
      "    r=[float(x/det) for x in (d,-b,-c,a,c*f-d*e,b*e-a*f)]\n"
      "    print(inv,'ok',' '.join(x.hex() for x in r))\n"
      "  except OverflowError:\n"
      "    print(inv,'overflow')\n";
  std::string input;
  for (const Matrix& m : ExactCases()) {
    for (double v : {m.a, m.b, m.c, m.d, m.e, m.f}) input += ExHex(v) + " ";
    input += "\n";
  }
  std::string output = base::RunProgram({"/usr/bin/python3", "-c", script}, {.input = input}).out;
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ExactMatrix, InverseAndInvertibilityAgreeWithExactFractions) {
  std::vector<std::string> want = PythonReference();
  // A failed child leaves too few lines; stopping here keeps the loop from pairing results with
  // the wrong matrices.
  ASSERT_EQ(want.size(), ExactCases().size()) << "python3 reference did not run";
  for (size_t i = 0; i < want.size(); i++) {
    const Matrix& m = ExactCases()[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << want[i]);
    std::istringstream in(want[i]);
    int invertible;
    std::string outcome;
    in >> invertible >> outcome;
    // Invertible can be true where the outcome is overflow, as for 1e-310.
    EXPECT_EQ(FiniteLinearTransformInvertible(m), invertible == 1);
    base::Result<std::optional<Matrix>> inv = FiniteAffineInverse(m);
    if (outcome == "singular") {
      ASSERT_TRUE(inv.ok());
      EXPECT_FALSE(inv->has_value());
    } else if (outcome == "overflow") {
      ASSERT_FALSE(inv.ok());
      EXPECT_EQ(inv.error().Message(), "inverse is outside the finite numeric domain");
    } else {
      ASSERT_TRUE(inv.ok()) << inv.error().Message();
      ASSERT_TRUE(inv->has_value());
      const Matrix& r = **inv;
      std::vector<std::string> got;
      for (double v : {r.a, r.b, r.c, r.d, r.e, r.f}) {
        // Fractions have no negative zero: zeros compare by value.
        got.push_back(v == 0 ? "0" : ExHex(v));
      }
      std::vector<std::string> expected(6);
      for (std::string& s : expected) {
        in >> s;
        double v = std::strtod(s.c_str(), nullptr);
        // Python pads its hex digits, so the text is parsed and printed again by ExHex to match
        // spelling.
        s = v == 0 ? "0" : ExHex(v);
      }
      EXPECT_EQ(got, expected);
    }
  }
}

TEST(ExactMatrix, NonFiniteEntriesAreRefused) {
  // The bad entry sits in the translation while the linear part is the identity, yet both
  // functions must refuse it.
  for (Matrix m : {Matrix{1, 0, 0, 1, kExInf, 0}, Matrix{1, 0, 0, 1, 0, std::nan("")}}) {
    EXPECT_FALSE(FiniteLinearTransformInvertible(m));
    base::Result<std::optional<Matrix>> inv = FiniteAffineInverse(m);
    ASSERT_FALSE(inv.ok());
    EXPECT_EQ(inv.error().Message(), "non-finite transform");
  }
}

}  // namespace
}  // namespace vela::velaodara
