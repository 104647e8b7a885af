// Boards drawn in the hand-drawn style, from source to SVG: the same text
// every time and on every thread, well-formed XML that librsvg draws, and
// streak patterns only for the shades the pruned stylesheet still uses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "vela/v2azoraduva/velasvg/render.h"
#include "vela/velalib/compile.h"
#include "vela/velalib/resolver.h"
#include "vela/velalib/tests/test_support.h"

namespace vela::velalib {
namespace {

// Both views point at string literals, so a Board owns no text and stays valid for the whole run.
// The name also becomes a file name in the first test, so it has to be unique and free of slashes.
struct Board {
  std::string_view name;
  std::string_view source;
};

// Each board is compiled with the document setting "sketch: true".
const Board kBoards[] = {
    {"01_chain",
     R"(a -> b: ask
b -> c
)"},
    {"02_shapes",
     R"(r: {shape: rectangle}
s: {shape: square}
c: {shape: circle}
o: {shape: oval}
d: {shape: diamond}
h: {shape: hexagon}
y: {shape: cylinder}
cl: {shape: cloud}
p: {shape: parallelogram}
pg: {shape: page}
doc: {shape: document}
q: {shape: queue}
pk: {shape: package}
st: {shape: step}
ca: {shape: callout}
sd: {shape: stored_data}
pe: {shape: person}
)"},
    {"03_borders",
     R"(a: {style.double-border: true}
b: {shape: circle; style.double-border: true}
c: {style.multiple: true}
d: {shape: oval; style.multiple: true}
a -> b -> c -> d
)"},
    {"04_tables",
     R"(users: {
  shape: sql_table
  id: int {constraint: primary_key}
  name: string
  team: int {constraint: foreign_key}
  email: string {constraint: unique}
}
teams: {shape: sql_table; id: int}
users.team -> teams.id
)"},
    {"05_classes",
     R"(Account: {
  shape: class
  -balance: int
  +owner: string
  #audit: bool
  +pay(amount int): bool
  -close(): void
}
Empty: {shape: class}
Account -> Empty
)"},
    {"06_arrowheads",
     R"(a -> b: {source-arrowhead.shape: diamond; target-arrowhead.shape: triangle}
c -> d: {source-arrowhead.shape: box; target-arrowhead.shape: circle}
e -> f: {source-arrowhead.shape: arrow; target-arrowhead.shape: cross}
g -> h: {source-arrowhead: {shape: diamond; style.filled: true}; target-arrowhead: {shape: circle; style.filled: true}}
i -> j: {target-arrowhead: {shape: box; style.filled: true}}
k -> l: {target-arrowhead: {shape: triangle; style.filled: false}}
)"},
    {"07_crowsfoot",
     R"(a -> b: {source-arrowhead.shape: cf-one; target-arrowhead.shape: cf-many}
c -> d: {source-arrowhead.shape: cf-one-required; target-arrowhead.shape: cf-many-required}
)"},
    {"08_fills",
     R"(w: {style.fill: "#ffffff"}
g: {style.fill: "#888888"}
k: {style.fill: "#222222"}
b: {style.fill: "#000000"}
l: {style.fill: "#dddddd"}
w -> g -> k -> b -> l
)"},
    {"09_animated",
     R"(a -> b: {style.animated: true}
b -> c: {style.animated: true; source-arrowhead.shape: arrow}
c -> d: {style.animated: true; target-arrowhead.shape: none}
)"},
    {"10_containers",
     R"(x: {
  a -> b
  inner: {c -> d}
}
y: {e}
x.a -> y.e
)"},
    {"11_markdown",
     R"(doc: |md
  # Title
  Some *text* here.
|
note: {shape: text; label: plain text}
doc -> note
)"},
    {"12_three_dee",
     R"(a: {style.3d: true}
b: {shape: hexagon; style.3d: true}
a -> b
)"},
    {"13_labels",
     R"(a: {label.near: border-top-center}
b: {shape: circle; label.near: outside-bottom-center}
a -> b: label on line
)"},
    {"14_mesh",
     R"(a -> b -> c -> d -> e -> f
a -> c
b -> e
d -> a
f -> b
)"},
    {"15_styles",
     R"(a: {style.stroke-width: 4; style.stroke-dash: 3}
b: {style.opacity: 0.5; style.border-radius: 8}
c: {style.shadow: true}
a -> b -> c: {style.stroke-width: 3; style.stroke: red}
)"},
};

// The diagram and the options it was compiled with travel together, because the sketch setting in
// the source reaches the renderer through render, which CompileInput fills in.
struct Compiled {
  v2irizoz::DiagramRef diagram;
  velasvg::RenderOpts render;
};

Compiled Compile(const Board& board) {
  DiagramCompileOptions options = test_support::RowOptions();
  // RowOptions supplies the calling thread's ruler and a row layout resolver. Only the resolver is
  // replaced here, so these boards go through the default layouts while text is still measured by
  // the test ruler.
  options.layout_resolver = DefaultLayoutResolver;
  Compiled out;
  std::string text = "vars: {vela-config: {sketch: true}}\n" + std::string(board.source);
  CompileOutput compiled = CompileInput(test_support::Quiet(), text, &options, &out.render);
  // This has to be an EXPECT, since ASSERT cannot be used in a function that returns a value. The
  // caller carries on after a failed compile, and MustRender turns a null diagram into an empty
  // string.
  EXPECT_FALSE(compiled.err) << board.name << ": " << compiled.err.Message();
  out.diagram = compiled.diagram;
  return out;
}

// An empty result stands for a board without a diagram or a failed render, so callers can test for
// emptiness instead of handling an error.
std::string MustRender(const Compiled& board) {
  if (!board.diagram) return "";
  base::Result<std::string> svg = velasvg::Render(board.diagram.get(), &board.render);
  EXPECT_TRUE(svg.ok()) << svg.error().Message();
  return svg.ok() ? *svg : "";
}

// Collects the first capture group of each match, so the pattern must contain one. The set drops
// repeats and order: a shade referred to five times and defined once gives the same single entry
// on both sides of a comparison.
std::set<std::string> Matches(const std::string& text, const std::string& pattern) {
  std::set<std::string> out;
  std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it) {
    out.insert((*it)[1].str());
  }
  return out;
}

TEST(SketchCorpus, BoardsRenderAlikeTwiceAndAreValidSvg) {
  base::TempDir dir("sketch-corpus");
  size_t overlays = 0;
  for (const Board& board : kBoards) {
    SCOPED_TRACE(board.name);
    Compiled compiled = Compile(board);
    // An unset option counts as false. Stopping here keeps the remaining checks from passing on a
    // board drawn in the plain style.
    ASSERT_TRUE(compiled.render.sketch.value_or(false));
    std::string svg = MustRender(compiled);
    ASSERT_FALSE(svg.empty());
    // The second render uses the same diagram and options, so this also fails if the first one
    // left behind a change that shows in the output.
    EXPECT_EQ(MustRender(compiled), svg);
    // Counts boards, not overlays: a board with twenty overlays adds one.
    if (svg.find("sketch-overlay-") != std::string::npos) ++overlays;
    // A streak pattern for a shade exactly when a surviving overlay rule
    // refers to it (nothing else does).
    EXPECT_EQ(Matches(svg, "<pattern id=\"streaks-([a-z]+)-"),
              Matches(svg, "url\\(#streaks-([a-z]+)-"));
    std::string path = (dir.path() / (std::string(board.name) + ".svg")).string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the programs below open it.
    std::ofstream(path) << svg;
    base::ProgramResult lint = base::RunProgram({"xmllint", "--noout", path});
    EXPECT_EQ(lint.status, 0) << lint.error;
    base::ProgramResult raster = base::RunProgram({"rsvg-convert", "-o", path + ".png", path},
                                                  {.stderr_to = base::StderrTo::kCapture});
    EXPECT_EQ(raster.status, 0) << raster.err;
  }
  // At least 12 of the 15 boards must carry an overlay. Without this floor the pattern comparison
  // above could pass everywhere by comparing two empty sets.
  EXPECT_GE(overlays, 12u);
}

TEST(SketchCorpus, EightThreadsDrawTheSameStrokes) {
  std::vector<Compiled> boards;
  std::vector<std::string> want;
  for (const Board& board : kBoards) {
    boards.push_back(Compile(board));
    // The expected texts are drawn one after another before any thread starts, which makes them
    // the single-threaded reference.
    want.push_back(MustRender(boards.back()));
  }
  std::vector<std::vector<std::string>> got(8);
  {
    // The inner block ends the life of the jthreads, whose destructors join. Without it the
    // comparison below could read got while threads still write to it.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      // The row is sized before its thread starts. After that each thread assigns only to strings
      // in its own row and no vector grows, so no lock is needed.
      got[t].resize(boards.size());
      threads.emplace_back([&, t] {
        // Each thread starts at another board.
        for (size_t i = 0; i < boards.size(); ++i) {
          // With 15 boards, thread 3 draws boards 3 to 14 and then 0 to 2. The threads tend to be
          // at different boards at any moment, yet each one covers them all.
          size_t at = (i + t) % boards.size();
          base::Result<std::string> svg =
              velasvg::Render(boards[at].diagram.get(), &boards[at].render);
          // An error message is stored in place of the document, so a failed render shows up as a
          // mismatch with want.
          got[t][at] = svg.ok() ? *svg : svg.error().Message();
        }
      });
    }
  }
  for (int t = 0; t < 8; ++t) EXPECT_EQ(got[t], want) << "thread " << t;
}

}  // namespace
}  // namespace vela::velalib
