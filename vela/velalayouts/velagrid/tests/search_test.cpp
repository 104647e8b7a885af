#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/format/format.h"
#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"
#include "vela/velalayouts/velagrid/grid_internal.h"

namespace vela::velagrid::internal {
namespace search_test {

double Target(const std::vector<double>& sizes, double gap, int64_t tracks) {
  double sum = 0;
  for (double s : sizes) sum += s;
  return (sum + static_cast<double>(static_cast<int64_t>(sizes.size()) - tracks) * gap) /
         static_cast<double>(tracks);
}

// The splits of the table's cases, each the best one.
TEST(VelaGridSearch, KnownSplits) {
  struct Case {
    std::vector<double> sizes;
    double gap;
    int64_t tracks;
    std::vector<int64_t> want;
  };
  for (const Case& c : std::vector<Case>{
           {{100, 100, 100, 100}, 40, 2, {1}},        // the greedy guess scores 0
           {{100, 100, 100, 100}, 40, 4, {0, 1, 2}},  // one cell per track
           {{100, 100, 100, 100}, 40, 1, {}},
           {{300, 100, 100, 100}, 40, 2, {0}},
           {{10, 10, 10, 10, 10, 50}, 0, 2, {4}},
           {{10, 10, 10, 10, 10, 50}, 0, 3, {2, 4}},
           {{10.5, 10, 10, 10, 10, 50}, 0, 2, {4}},  // not whole: no exact method
       }) {
    SCOPED_TRACE(c.sizes.size());
    EXPECT_EQ(BestCuts(c.sizes, c.gap, c.tracks - 1, Target(c.sizes, c.gap, c.tracks)), c.want);
  }
}

// Many cells: the pruned passes still end with a division of the right
// shape.
TEST(VelaGridSearch, LargeInputsEndWithADivision) {
  std::mt19937_64 random(7);
  std::vector<double> sizes;
  for (int i = 0; i < 400; ++i) sizes.push_back(10.5 + static_cast<double>(random() % 200));
  for (int64_t tracks : {2, 7, 30}) {
    std::vector<int64_t> cuts = BestCuts(sizes, 40, tracks - 1, Target(sizes, 40, tracks));
    ASSERT_EQ(static_cast<int64_t>(cuts.size()), tracks - 1);
    EXPECT_TRUE(std::is_sorted(cuts.begin(), cuts.end()));
  }
}

// Seeded small inputs, whole and half sizes, against an exact search in
// Python with fractions.
TEST(VelaGridSearch, AgreesWithExactOracle) {
  std::mt19937_64 random(20261219);
  std::string input;
  for (int i = 0; i < 2000; ++i) {
    int64_t n = 3 + static_cast<int64_t>(random() % 8);
    int64_t tracks = 2 + static_cast<int64_t>(random() % (n - 2));
    bool halves = random() % 2 == 0;
    std::vector<double> sizes;
    for (int64_t j = 0; j < n; ++j) {
      double s = static_cast<double>(random() % 120);
      if (halves) s += 0.5 * static_cast<double>(random() % 2);
      sizes.push_back(s);
    }
    double gap = static_cast<double>(random() % 50);
    std::vector<int64_t> cuts = BestCuts(sizes, gap, tracks - 1, Target(sizes, gap, tracks));
    input += base::Sprintf("{\"sizes\": [");
    for (size_t j = 0; j < sizes.size(); ++j)
      input += (j ? ", " : "") + base::Sprintf("%v", sizes[j]);
    input += base::Sprintf("], \"gap\": %v, \"tracks\": %d, \"cuts\": [", gap, tracks);
    for (size_t j = 0; j < cuts.size(); ++j) input += (j ? ", " : "") + std::to_string(cuts[j]);
    input += "]}\n";
  }
  base::ProgramOptions options;
  options.input = input;
  std::string script = base::SourceFileDir(__FILE__, "vela") + "/grid_search_oracle.py";
  base::ProgramResult run = base::RunProgram({"/usr/bin/python3", script}, options);
  ASSERT_EQ(run.status, 0) << run.error << run.err;
  EXPECT_EQ(run.out, "ok 2000\n");
}

}  // namespace search_test
}  // namespace vela::velagrid::internal
