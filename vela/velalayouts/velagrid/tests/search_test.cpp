#include <gtest/gtest.h>

#include <limits>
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

// Hundreds of whole-number cells: the exact split scores as low as a plain
// search over every track end, the scores counted in units of 1/tracks.
TEST(VelaGridSearch, WholeSizesScoreTheLeast) {
  std::mt19937_64 random(57);
  for (int i = 0; i < 40; ++i) {
    int64_t n = 60 + static_cast<int64_t>(random() % 240);
    int64_t tracks = 2 + static_cast<int64_t>(random() % 20);
    std::vector<double> sizes;
    for (int64_t j = 0; j < n; ++j) {
      // Mostly even cells with an odd large one now and then.
      sizes.push_back(static_cast<double>(random() % 8 == 0 ? random() % 900 : 40 + random() % 90));
    }
    int64_t gap = static_cast<int64_t>(random() % 3 == 0 ? 0 : random() % 50);
    std::vector<int64_t> prefix(n + 1, 0);
    for (int64_t j = 0; j < n; ++j) prefix[j + 1] = prefix[j] + static_cast<int64_t>(sizes[j]);
    int64_t scaled_target = prefix[n] + (n - tracks) * gap;
    auto track_score = [&](int64_t start, int64_t end) {
      return std::abs(tracks * (prefix[end] - prefix[start] + (end - start - 1) * gap) -
                      scaled_target);
    };
    // least[h]: the least score of the tracks so far covering cells [0, h).
    constexpr int64_t kUnreachable = std::numeric_limits<int64_t>::max() / 4;
    std::vector<int64_t> least(n + 1, kUnreachable);
    for (int64_t h = 1; h <= n; ++h) least[h] = track_score(0, h);
    for (int64_t t = 2; t <= tracks; ++t) {
      std::vector<int64_t> next(n + 1, kUnreachable);
      for (int64_t h = t; h <= n; ++h) {
        for (int64_t l = t - 1; l < h; ++l) {
          if (least[l] < kUnreachable) next[h] = std::min(next[h], least[l] + track_score(l, h));
        }
      }
      least = std::move(next);
    }
    std::vector<int64_t> cuts = BestCuts(sizes, static_cast<double>(gap), tracks - 1,
                                         Target(sizes, static_cast<double>(gap), tracks));
    SCOPED_TRACE(base::Sprintf("case %d: %d cells, %d tracks, gap %d", i, n, tracks, gap));
    ASSERT_EQ(static_cast<int64_t>(cuts.size()), tracks - 1);
    int64_t score = 0, start = 0;
    for (int64_t cut : cuts) {
      ASSERT_GT(cut + 1, start);
      score += track_score(start, cut + 1);
      start = cut + 1;
    }
    ASSERT_LT(start, n);
    score += track_score(start, n);
    EXPECT_EQ(score, least[n]);
  }
}

}  // namespace search_test
}  // namespace vela::velagrid::internal
