// The ELK adapter against its peers: the published package under node on
// the very JSON graphs the adapter hands the engine, and the Python
// geometry check on fixture boards laid out by every algorithm.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/json/codec.h"
#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"
#include "base/testing/temp_dir.h"
#include "vela/v2irizoz/validate.h"
#include "vela/velalayouts/rowlayout/pipeline.h"
#include "vela/velalayouts/tests/layout_test_support.h"
#include "vela/velalayouts/velaeverirare/engine.h"
#include "vela/velalayouts/velaeverirare/internal.h"
#include "vela/velalayouts/velaeverirare/layout.h"
#include "vela/velalayouts/velaeverirare/tests/board_generator.h"

namespace vela::velaeverirare {
namespace peer_test {

// The first test works out the board and algorithm of an input from its index with i / 5 and i %
// 5, so those must change if a name is added here.
const char* const kAlgorithms[] = {"layered", "stress", "force", "mrtree", "radial"};

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every box, section and bend point equals, as a double, what node gives
// with the published package for the same graph; so do its errors.
TEST(ElkLayoutPeer, EngineAnswersEqualThePublishedPackageUnderNode) {
  constexpr int kBoards = 50;
  std::vector<std::string> inputs;
  std::vector<EngineResult> answers;
  std::vector<bool> failed;
  for (int seed = 0; seed < kBoards; ++seed) {
    // The size argument runs from 6 to 29 and then starts again: seed 23 gives 29 and seed 24
    // gives 6.
    std::string text = elk_boards::BoardText(seed, 6 + seed % 24);
    for (const char* algorithm : kAlgorithms) {
      auto g = elk_boards::Sized(text);
      ASSERT_NE(g, nullptr) << text;
      ConfigurableOpts opts = DefaultOptions();
      opts.algorithm = algorithm;
      // A new scratch for each run keeps the request and result of an earlier layout from being
      // recorded as this one's.
      internal::DropIdleScratch();
      // An error does not end the test here. Only an engine failure marks the input as failed; if
      // the adapter gives up after the engine has answered, for instance over a missing route,
      // that answer is still compared.
      base::Error err = Layout(base::Background(), *g, &opts);
      const internal::ElkScratch* s = internal::PeekIdleScratch().last;
      ASSERT_NE(s, nullptr);
      ASSERT_FALSE(s->request.last_json().empty());
      inputs.push_back(s->request.last_json());
      // Some algorithms refuse some graphs; the engine's answer is kept.
      failed.push_back(err &&
                       err.Message().find("native ELK layout failed: ") != std::string::npos);
      answers.push_back(s->request.last_result());
    }
  }
  base::TempDir dir("elk_peer");
  std::string file = (dir.path() / "inputs.json").string();
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before node opens it.
  std::ofstream(file) << nlohmann::json(inputs).dump();
  base::ProgramResult run =
      base::RunProgram({"node", std::string(VELA_ELK_JS_DIR) + "/../tests/elk_peer.js", file});
  ASSERT_EQ(run.status, 0) << run.error << run.out;
  nlohmann::json replies = nlohmann::json::parse(run.out);
  // Replies are matched to inputs by position, so there must be exactly one for each.
  ASSERT_EQ(replies.size(), inputs.size());
  int laid_out = 0, with_tables = 0, with_containers = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE("board " + std::to_string(i / 5) + " " + kAlgorithms[i % 5]);
    const nlohmann::json& reply = replies[i];
    if (reply.contains("error")) {
      // Only a flag was kept for failed runs, so the recorded request is run again to get the
      // engine's message.
      EngineResult ours;
      base::Result<void> result = RunEngine(base::Background(), inputs[i], ours);
      ASSERT_FALSE(result.ok());
      EXPECT_TRUE(failed[i]);
      EXPECT_EQ(result.error().Message(), reply["error"].get<std::string>());
      continue;
    }
    ASSERT_FALSE(failed[i]);
    const EngineResult& ours = answers[i];
    ++laid_out;
    // These counts are taken from the request text. They make sure that the generated boards
    // really exercise tables and nesting, which equal answers alone would not show.
    if (inputs[i].find("__root__") != std::string::npos) ++with_tables;
    if (inputs[i].find("\"children\":[{\"id\":\"c0\"") != std::string::npos ||
        inputs[i].find(".n0\"") != std::string::npos) {
      ++with_containers;
    }
    ASSERT_EQ(ours.nodes.size(), reply["nodes"].size());
    for (size_t n = 0; n < ours.nodes.size(); ++n) {
      const nlohmann::json& theirs = reply["nodes"][n];
      // get<double> throws on null, so null becomes NaN. NaN equals nothing, so a box with a null
      // number shows up as a failed comparison on its node.
      auto num = [](const nlohmann::json& v) { return v.is_null() ? NAN : v.get<double>(); };
      EXPECT_EQ(ours.nodes[n].x, num(theirs[0])) << "node " << n;
      EXPECT_EQ(ours.nodes[n].y, num(theirs[1])) << "node " << n;
      EXPECT_EQ(ours.nodes[n].width, num(theirs[2])) << "node " << n;
      EXPECT_EQ(ours.nodes[n].height, num(theirs[3])) << "node " << n;
    }
    ASSERT_EQ(ours.edges.size(), reply["edges"].size());
    for (size_t e = 0; e < ours.edges.size(); ++e) {
      const nlohmann::json& theirs = reply["edges"][e];
      EXPECT_EQ(ours.edges[e].container, theirs[0].get<int>()) << "edge " << e;
      ASSERT_EQ(ours.edges[e].sections.size(), theirs[1].size()) << "edge " << e;
      for (size_t k = 0; k < theirs[1].size(); ++k) {
        const EngineSection& s = ours.edges[e].sections[k];
        const nlohmann::json& t = theirs[1][k];
        // A section is start x, start y, end x, end y and a flat bend list, in the order of the
        // engine's reply. The numbers are compared without a tolerance.
        EXPECT_EQ(s.start_x, t[0].get<double>());
        EXPECT_EQ(s.start_y, t[1].get<double>());
        EXPECT_EQ(s.end_x, t[2].get<double>());
        EXPECT_EQ(s.end_y, t[3].get<double>());
        EXPECT_EQ(s.bends, t[4].get<std::vector<double>>()) << "edge " << e;
      }
    }
  }
  // 50 boards with five algorithms make 250 inputs, so at most 50 may be refused before this
  // fails.
  EXPECT_GE(laid_out, 200);
  EXPECT_GT(with_tables, 50);
  EXPECT_GT(with_containers, 100);
}

// Every fixture board through the whole pipeline with each algorithm: the
// exported board passes the renderers' checks and the geometry check.
TEST(ElkLayoutPeer, FixturesPassTheGeometryCheckUnderEveryAlgorithm) {
  std::string dir = base::SourceFileDir(__FILE__, "vela") + "/../../tests/testdata";
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".vela") files.push_back(entry.path().string());
  }
  // A directory is listed in no fixed order; sorting gives the same run each time.
  std::sort(files.begin(), files.end());
  // Without this check, a wrong path or an empty folder would let the test pass with nothing laid
  // out.
  ASSERT_FALSE(files.empty());
  base::TempDir out("vela-elk");
  for (const char* algorithm : kAlgorithms) {
    std::vector<std::string> boards;
    ConfigurableOpts opts = DefaultOptions();
    opts.algorithm = algorithm;
    // The lambda holds opts by reference, so it may be used only within this round of the
    // algorithm loop.
    velalayouts::LayoutFunc layout = [&](const base::Context& ctx, velagraph::Graph& g) {
      return Layout(ctx, g, &opts);
    };
    for (const std::string& file : files) {
      SCOPED_TRACE(std::string(algorithm) + " " + file);
      auto board =
          rowlayout::CompileAndLayOut(layout_test_support::QuietContext(), ReadFile(file), layout);
      // Just these two algorithms may refuse a board, and only for not being a tree. A refused
      // board is not exported, so it is not counted below either.
      if (!board.ok() &&
          (std::string(algorithm) == "mrtree" || std::string(algorithm) == "radial") &&
          board.error().Message().find("not a tree") != std::string::npos) {
        continue;  // the engine's own refusal
      }
      ASSERT_TRUE(board.ok()) << board.error().Message();
      base::Error err = v2irizoz::ValidateRenderTarget(&*board);
      EXPECT_FALSE(err) << err.Message();
      // All algorithms write to one directory, so the algorithm's name in the file name keeps them
      // from overwriting each other's boards.
      std::string path = out.path().string() + "/" + algorithm + "_" +
                         std::filesystem::path(file).stem().string() + ".json";
      std::ofstream(path) << MUST(base::EncodeJson(*board));
      boards.push_back(path);
    }
    // Stress, force and radial place boxes without regard to their size
    // and nesting, so boxes may overlap there; their boards must still
    // render.
    std::string name = algorithm;
    // By this point every board of the round has been validated and exported; only the geometry
    // check is skipped.
    if (name == "stress" || name == "force" || name == "radial") continue;
    std::vector<std::string> check{"/usr/bin/python3", base::SourceFileDir(__FILE__, "vela") +
                                                           "/../../tests/board_geometry_check.py"};
    check.insert(check.end(), boards.begin(), boards.end());
    base::ProgramResult run = base::RunProgram(check);
    EXPECT_EQ(run.status, 0) << algorithm << ": " << run.error;
    // The script must report exactly as many boards as it was given, so one that it passed over
    // would be noticed.
    EXPECT_EQ(run.out, "ok " + std::to_string(boards.size()) + "\n") << algorithm;
  }
}

}  // namespace peer_test
}  // namespace vela::velaeverirare
