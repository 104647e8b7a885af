// Whole boards in the hand-drawn style: the same board gives the same scene
// every time, exhausted budgets end the build with a sketch error, and the
// pieces land where the shape and connection builders put them.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "vela/v2azoraduva/r2avovur/render.h"
#include "vela/v2azoraduva/r2avovur/tools/scene_json.h"
#include "vela/v2azoraduva/velaodarabuild/build.h"
#include "vela/v2azoraduva/velaodarabuild/tests/peer_boards.h"

namespace vela::velaodarabuild {
namespace sketch_build_test {

using testing::Board;
using testing::Line;
using testing::PeerAssets;
using testing::PeerBoard;
using testing::PeerBoards;
using testing::Rectangle;

// A sketch build with the settings the peer board needs.
Options PeerSketchOptions(const PeerBoard* peer = nullptr) {
  // Without a peer board this gives the plain sketch settings with the appendix on. A peer with
  // tooltips turns the appendix off again and sets a link budget instead.
  Options options = testing::SketchOptions();
  options.appendix = true;
  if (peer && peer->assets) options.assets = PeerAssets();
  if (peer && peer->tooltips) {
    options.appendix = false;
    options.link_budget = {16, 4096};
  }
  return options;
}

// The scene as SVG text and as rendered pixels: what two builds must share.
std::pair<std::string, std::vector<uint8_t>> Drawn(const velaodara::Document& doc) {
  auto shared = std::make_shared<velaodara::Document>(doc);
  std::string svg = r2avovur::tools::SceneToSvg({shared});
  base::Result<r2avovur::Frame> frame =
      r2avovur::Render(base::Background(), doc, r2avovur::VisualizerOptions(doc));
  // EXPECT is used because a gtest ASSERT returns without a value and cannot stand in a function
  // that returns one. After a failed render the pixels are empty, and two such results could
  // compare equal, but the test has already been marked as failed.
  EXPECT_TRUE(frame.ok()) << frame.error().Message();
  if (!frame.ok()) return {svg, {}};
  return {svg, frame->pixels.pix};
}

// Every node of the tree, depth first.
void Walk(const NodePtr& node, const std::function<void(const velaodara::Node&)>& visit) {
  // Null children are skipped, and a parent is visited before its children.
  if (!node) return;
  visit(*node);
  for (const NodePtr& child : node->children) Walk(child, visit);
}

// Returns the first node with this id in depth-first order, or null if there is none, so callers
// assert on the result before they use it.
NodePtr Find(const NodePtr& root, std::string_view id) {
  NodePtr found;
  // The lambda calls itself through this std::function, which it captures by reference; a lambda
  // held in auto could not name itself this way.
  std::function<void(const NodePtr&)> search = [&](const NodePtr& node) {
    // Once a match is stored, the remaining calls return at once, so a later node with the same id
    // cannot replace it.
    if (!node || found) return;
    if (node->id == id) found = node;
    for (const NodePtr& child : node->children) search(child);
  };
  search(root);
  return found;
}

// Compares both the SVG text and the rendered pixels of two separate builds, so a random source
// that carried state from one build to the next would show up here.
TEST(SketchBuild, BoardsAreDrawnTheSameTwice) {
  for (const PeerBoard& peer : PeerBoards()) {
    SCOPED_TRACE(peer.name);
    base::Result<velaodara::Document> first = Build(nullptr, &peer.board, PeerSketchOptions(&peer));
    ASSERT_TRUE(first.ok()) << first.error().Message();
    base::Result<velaodara::Document> second =
        Build(nullptr, &peer.board, PeerSketchOptions(&peer));
    ASSERT_TRUE(second.ok()) << second.error().Message();
    EXPECT_EQ(Drawn(*first), Drawn(*second));
  }
}

// The expected SVG is made on one thread first; eight threads then rebuild the boards at the same
// time. State shared between builds would make some of the results differ.
TEST(SketchBuild, ThreadsDrawTheSameBoards) {
  std::vector<PeerBoard> boards = PeerBoards();
  std::vector<std::string> want;
  for (const PeerBoard& peer : boards) {
    base::Result<velaodara::Document> doc = Build(nullptr, &peer.board, PeerSketchOptions(&peer));
    ASSERT_TRUE(doc.ok()) << doc.error().Message();
    want.push_back(r2avovur::tools::SceneToSvg({std::make_shared<velaodara::Document>(*doc)}));
  }
  std::vector<std::thread> threads;
  // Each thread writes only to its own slot and the slots are read after the joins, so no lock is
  // needed.
  std::vector<int> mismatches(8);
  for (int t = 0; t < 8; ++t) {
    // The index t is captured by value because the loop goes on changing it. The boards and
    // expected texts are captured by reference and are only read.
    threads.emplace_back([&, t] {
      // Threads 0, 3 and 6 take boards 0, 3, 6 and so on, threads 1, 4 and 7 start at board 1, and
      // threads 2 and 5 at board 2. Every board is thus built by at least two threads.
      for (size_t i = t % 3; i < boards.size(); i += 3) {
        base::Result<velaodara::Document> doc =
            Build(nullptr, &boards[i].board, PeerSketchOptions(&boards[i]));
        if (!doc.ok() ||
            r2avovur::tools::SceneToSvg({std::make_shared<velaodara::Document>(*doc)}) != want[i]) {
          ++mismatches[t];
        }
      }
    });
  }
  // Joining must come before the counts are read and before the vector goes away, since destroying
  // a std::thread that is still joinable ends the program.
  for (std::thread& t : threads) t.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

TEST(SketchBuild, ShapesAndConnectionsAreHandDrawn) {
  v2irizoz::Shape box = Rectangle("a", 0, 0);
  box.label = "A";
  box.label_position = "BORDER_TOP_CENTER";
  box.label_width = 10;
  box.label_height = 10;
  box.font_size = 16;
  v2irizoz::Connection c = Line("c", {{100, 25}, {300, 25}});
  c.dst_arrow = "triangle";
  c.src_arrow = "cf-many";
  v2irizoz::Diagram board = Board({box, Rectangle("b", 300, 0)}, {c});
  velaodara::Document doc = *Build(nullptr, &board, PeerSketchOptions());
  NodePtr figure = Find(doc.root, "a:sketch:set:0");
  ASSERT_NE(figure, nullptr);
  EXPECT_NE(figure->Mask(), nullptr);  // the border label cuts the outline
  NodePtr streak = Find(doc.root, "a:sketch:streak:0");
  ASSERT_NE(streak, nullptr);
  EXPECT_NE(streak->Mask(), nullptr);
  // The mask goes to single shapes, not to the whole board: the border label of "a" must leave the
  // figure of "b" uncut.
  EXPECT_EQ(Find(doc.root, "b:sketch:set:0")->Mask(), nullptr);
  ASSERT_NE(Find(doc.root, "c:dst-arrowhead"), nullptr);
  NodePtr src = Find(doc.root, "c:src-arrowhead");
  ASSERT_NE(src, nullptr);
  EXPECT_EQ(src->children.front()->id, "c:src-arrowhead:rough:1");
  // Nothing crisp is left of the ordinary outline.
  Walk(doc.root, [](const velaodara::Node& node) {
    // The id test is a prefix match, so it covers every part derived from "a" and also any other
    // id that begins with that letter. Streak nodes are exempt and may be plain rectangles.
    EXPECT_FALSE(std::holds_alternative<velaodara::Rect>(node.primitive) &&
                 node.id.starts_with("a") &&
                 node.id.View().find(":streak:") == std::string_view::npos)
        << node.id;
  });
}

TEST(SketchBuild, StructuredBodies) {
  for (const PeerBoard& peer : PeerBoards()) {
    // The names must match those that PeerBoards gives, as boards with other names are passed
    // over.
    if (peer.name != "class" && peer.name != "table") continue;
    SCOPED_TRACE(peer.name);
    velaodara::Document doc = *Build(nullptr, &peer.board, PeerSketchOptions(&peer));
    const std::string id = (*peer.board.shapes)[0].id;
    EXPECT_NE(Find(doc.root, id + ":outline:sketch:set:0"), nullptr);
    const std::string header = id + (peer.name == "class" ? ":class-header" : ":table-header");
    EXPECT_NE(Find(doc.root, header + ":sketch:set:0"), nullptr);
    // Class headers carry their own streaks; tables are streaked whole.
    EXPECT_EQ(Find(doc.root, header + ":streak:0") != nullptr, peer.name == "class");
    EXPECT_EQ(Find(doc.root, id + ":table:streak:0") != nullptr, peer.name == "table");
    EXPECT_EQ(Find(doc.root, header), nullptr);  // the crisp header is replaced
    int separators = 0;
    Walk(doc.root, [&](const velaodara::Node& node) {
      // Ending in set 0 picks a single node for each drawn separator, so further sets of the same
      // separator are not counted.
      if (!node.id.ends_with(":sketch:set:0") ||
          node.id.View().find("separator") == std::string_view::npos) {
        return;
      }
      ++separators;
      const auto& path = std::get<velaodara::Path>(node.primitive);
      // A separator is drawn as a filled outline and not as a stroked line, so it must have a fill
      // and no stroke. The std::get above throws if the node is not a path.
      EXPECT_EQ(path.stroke, nullptr) << node.id;
      EXPECT_FALSE(std::holds_alternative<std::monostate>(path.fill)) << node.id;
    });
    // Without this, a change of ids that left the filter with no match would let the checks inside
    // the walk pass unseen.
    EXPECT_GT(separators, 0);
  }
}

// Each failing row makes one limit small and leaves the others large, so the message shows which
// limit stopped the build.
TEST(SketchBuild, ExhaustedBudgetsEndTheBuild) {
  v2irizoz::Shape diamond = Rectangle("d", 0, 0);
  diamond.type = "diamond";
  v2irizoz::Connection c = Line("c", {{0, 100}, {300, 100}});
  struct Case {
    std::string_view name;
    v2irizoz::Diagram board;
    SketchBudget budget;
    std::string want;
  };
  // In this list {c} is still the connection, because the loop variable c comes into scope only in
  // the body. The rows build on each other: "one set" shows that shape "a" needs 2 sets, so in
  // "route sets" a limit of 2 is used up by the shape, and the route is left with 0, which is not
  // positive. Alone on the board, the same route fits within 1 set.
  for (const Case& c : std::vector<Case>{
           {"one set",
            Board({Rectangle("a", 0, 0), Rectangle("b", 200, 0)}),
            {1, 1000000, 1000000},
            "scene: shape \"a\" sketch geometry: velasketch: rough operation set count 2 exceeds "
            "limit 1"},
           {"commands",
            Board({Rectangle("a", 0, 0)}),
            {1000, 1000000, 5},
            "scene: shape \"a\" sketch path command count exceeds limit 5"},
           // The outline fits; its streaks need the whole streak data.
           {"streaks",
            Board({Rectangle("a", 0, 0)}),
            {1000, 1000000, 100},
            "scene: shape \"a\" sketch streak pattern sketch path command count exceeds limit "
            "100"},
           {"typed points",
            Board({diamond}),
            {1000, 1000000, 40},
            "scene: shape \"d\" sketch typed-path expansion exceeds remaining operation budget"},
           {"route", Board({}, {c}), {1, 1000, 1000}, "ok"},
           {"route sets",
            Board({Rectangle("a", 0, 0)}, {c}),
            {2, 1000000, 1000000},
            "scene: connection \"c\" route sketch geometry: velasketch: connection scene limits "
            "must be positive"},
       }) {
    SCOPED_TRACE(c.name);
    Options options = PeerSketchOptions();
    options.appendix = false;
    options.sketch_budget = c.budget;
    base::Result<velaodara::Document> doc = Build(nullptr, &c.board, options);
    // The text is compared in full, so it also fixes which element is blamed: with two boxes on
    // the board, the error names "a", the first one.
    EXPECT_EQ(doc.ok() ? "ok" : doc.error().Message(), c.want);
  }
}

}  // namespace sketch_build_test
}  // namespace vela::velaodarabuild
