// Whole animated documents: every frame the planners make is a board the
// renderers accept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/format/format.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "vela/v2azoraduva/velasvg/render.h"
#include "vela/v2irizoz/validate.h"
#include "vela/velalib/resolver.h"
#include "vela/velalib/tests/test_support.h"

namespace vela::velalib {
namespace transition_fixtures_test {

// Goes in front of every fixture's text, so the closing newline is needed to keep the text's first
// statement on a line of its own.
constexpr std::string_view kAnimate =
    "vars: {vela-config: {animate-interval: 1000; animate-duration: 1000}}\n";

// With ostrel set, the board is compiled under that engine name, and animates says whether frames
// are required. Without ostrel, animates is not consulted: the board must produce frames and
// report grid motion.
struct Fixture {
  const char* name;
  const char* text;
  bool ostrel;
  bool animates = true;  // the Ostrel boards get structural frames
};

// Every text has an empty step "one" and a step "two" that holds the change. The tests rely on
// this order, since they take steps.back() as the board a transition leads to.
const Fixture kFixtures[] = {
    {"grid cells swap", "g: {grid-columns: 2; a; b}\nsteps: {one: {}; two: {g.a.width: 200}}\n",
     false},
    {"grid gains a cell", "g: {grid-columns: 2; a; b}\nsteps: {one: {}; two: {g.c; g.d}}\n", false},
    {"grid loses a cell", "g: {grid-columns: 2; a; b; c}\nsteps: {one: {}; two: {g.c: null}}\n",
     false},
    {"grid with connections",
     "g: {grid-columns: 2; a; b; c}\ng.a -> g.b\ng.b -> g.c\n"
     "steps: {one: {}; two: {g.d; g.d -> g.a; g.a.width: 300}}\n",
     false},
    {"grid gains a row", "g: {grid-columns: 2; a; b; c; d}\nsteps: {one: {}; two: {g.e; g.f}}\n",
     false},
    {"cell opens into a grid",
     "g: {grid-columns: 2; a; b}\nsteps: {one: {}; two: {g.a: {grid-columns: 2; x; y}}}\n", false},
    {"cell hands off its label",
     "g: {grid-columns: 2; a: 41; b: 7}\nsteps: {one: {}; two: {g.a: null; g.n: 42}}\n", false},
    {"root grid", "grid-columns: 3\na; b; c\nsteps: {one: {}; two: {d; a.height: 120}}\n", false},
    {"nested grids",
     "g: {grid-rows: 2; h: {grid-columns: 2; a; b}; c}\n"
     "steps: {one: {}; two: {g.h.x; g.c.width: 250}}\n",
     false},
    {"grid with tables",
     "g: {grid-columns: 2; t: {shape: sql_table; id: int}; u: {shape: sql_table; id: int}}\n"
     "g.t.id -> g.u.id\nsteps: {one: {}; two: {g.v: {shape: sql_table; k: int}}}\n",
     false},
    {"moved subtree", "x: {a}\ny\nz\nsteps: {one: {}; two: {x.a: null; y.a}}\n", true, false},
    {"moved subtree with wires",
     "x: {a; b}\ny\nx.a -> x.b\ny -> x\nsteps: {one: {}; two: {x.a: null; y.a; y.a -> x.b}}\n",
     true, false},
    {"leaves without connections", "a\nsteps: {one: {}; two: {b; c}}\n", true},
    {"new container", "a -> b\nsteps: {one: {}; two: {c: {d; e}; b -> c.d}}\n", true},
    {"departures", "a -> b -> c\nd\nsteps: {one: {}; two: {c: null; d: null}}\n", true},
    {"new leaves", "a -> b\nsteps: {one: {}; two: {b -> c; c -> d}}\n", true},
    {"sequence messages",
     "shape: sequence_diagram\na -> b: hi\nsteps: {one: {}; two: {b -> a: ok; a -> b: again}}\n",
     true},
    {"table rows",
     "t: {shape: sql_table; a: int; b: int}\nsteps: {one: {}; two: {t.c: int; t.d: int}}\n", true},
    {"label moves",
     "a: {label.near: top-center}\nb\nsteps: {one: {}; two: {a.label.near: bottom-center}}\n", true,
     false},
    {"grid under ostrel", "g: {grid-columns: 2; a; b}\nsteps: {one: {}; two: {g.c}}\n", true},
};

const Fixture& Named(std::string_view name) {
  for (const Fixture& f : kFixtures) {
    if (f.name == name) return f;
  }
  // A misspelt name marks the test as failed but does not stop it. The first fixture is returned
  // only because the function must return a reference to something.
  ADD_FAILURE() << "no fixture " << name;
  return kFixtures[0];
}

CompileOutput CompileFixture(const Fixture& f) {
  DiagramCompileOptions options = test_support::RowOptions();
  if (f.ostrel) {
    // The resolver from RowOptions ignores the name and returns the row layout, so this selects
    // what the compile does for that engine without running the engine itself.
    options.layout_engine = "ostrel";
    // The row layout keeps what was there in place when objects are
    // added, as a continuing layout does.
    // Every step continues the layout of the one before.
    options.layout_continuations["ostrel"] = [](const base::Context&, const velagraph::Graph&,
                                                const velagraph::Graph&) -> base::Result<bool> {
      return true;
    };
  }
  return test_support::CompileText(std::string(kAnimate) + f.text, options);
}

std::string ReadFile(const std::string& path) {
  // Binary mode keeps the PNG bytes as they are on platforms that translate line ends. A file that
  // cannot be opened gives an empty string, which the caller's size check catches.
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Adds to frames and never resets it, so one counter runs through the whole recursion and the
// caller must start it at zero. Only tween frames are validated and counted, not the boards that
// hold them.
void ValidateEveryFrame(const v2irizoz::Diagram& board, int& frames) {
  for (const v2irizoz::DiagramRef& frame : board.tween_frames) {
    ++frames;
    base::Error err = v2irizoz::ValidateRenderTarget(frame.get());
    EXPECT_FALSE(err) << err.Message();
  }
  // The list holds pointers so that the three vectors are visited without being copied. Nested
  // boards are dereferenced unchecked and so must not be null.
  for (const auto* list : {&board.layers, &board.scenarios, &board.steps}) {
    for (const v2irizoz::DiagramRef& nested : *list) ValidateEveryFrame(*nested, frames);
  }
}

TEST(VelaTransitionFixtures, EveryFrameRenders) {
  int structural_frames = 0;
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    CompileOutput out = CompileFixture(f);
    // A failed compile ends the whole test, because the diagram is dereferenced right below.
    ASSERT_FALSE(out.err) << out.err.Message();
    // The outer board is checked on its own, since ValidateEveryFrame looks only at frames.
    base::Error err = v2irizoz::ValidateRenderTarget(out.diagram.get());
    EXPECT_FALSE(err) << err.Message();
    int frames = 0;
    ValidateEveryFrame(*out.diagram, frames);
    if (f.ostrel) {
      structural_frames += frames;
      // Fixtures that opt out may have no frames at all, but whatever frames they do have were
      // validated above.
      if (f.animates) {
        EXPECT_GT(frames, 0);
      }
    } else {
      EXPECT_GT(frames, 0);
      EXPECT_TRUE(out.diagram->steps.back()->grid_motion);
    }
  }
  // Guards the ostrel branch as a whole, so the test cannot pass on an empty set of such frames.
  EXPECT_GT(structural_frames, 0);
}

// A few transitions drawn as pictures: the first, middle and last frame of
// each through the SVG renderer and rsvg-convert, the middle one showing
// motion. LARIMO_FRAMES_DIR keeps the pictures for a look.
TEST(VelaTransitionFixtures, FramesDrawAsPictures) {
  base::TempDir temp("vela-frames");
  const char* keep = std::getenv("LARIMO_FRAMES_DIR");
  std::string dir = keep != nullptr ? keep : temp.path().string();
  std::filesystem::create_directories(dir);
  // Each of these must produce at least three frames, so a fixture whose animates is false does
  // not belong here.
  for (std::string_view name : {"grid with connections", "cell opens into a grid",
                                "grid gains a row", "new container", "new leaves", "table rows"}) {
    SCOPED_TRACE(name);
    CompileOutput out = CompileFixture(Named(name));
    ASSERT_FALSE(out.err) << out.err.Message();
    // This refers into the compiled diagram, so out has to stay alive for the rest of the loop
    // body.
    const std::vector<v2irizoz::DiagramRef>& frames = out.diagram->steps.back()->tween_frames;
    // Three is the least that gives distinct picks: size 3 yields indexes 0, 1 and 2. Size 2 would
    // yield 0, 1 and 1, and the middle frame would be compared with itself.
    ASSERT_GE(frames.size(), 3u);
    std::string stem = dir + "/" + std::string(name);
    // Starts after the directory and its slash, so spaces in the directory's own path survive.
    // "new leaves" becomes "new-leaves", and its first picture "new-leaves-0.svg".
    std::replace(stem.begin() + static_cast<std::ptrdiff_t>(dir.size()) + 1, stem.end(), ' ', '-');
    std::vector<std::string> pictures;
    for (size_t index : {size_t{0}, frames.size() / 2, frames.size() - 1}) {
      velasvg::RenderOpts opts;
      base::Result<std::string> svg = velasvg::Render(frames[index].get(), &opts);
      ASSERT_TRUE(svg.ok()) << svg.error().Message();
      std::string path = base::Sprintf("%s-%d.svg", stem, index);
      // The unnamed stream closes at the end of the statement, so the file is complete before
      // rsvg-convert reads it.
      std::ofstream(path) << *svg;
      std::string png = base::Sprintf("%s-%d.png", stem, index);
      base::ProgramResult raster = base::RunProgram({"rsvg-convert", "-o", png, path});
      ASSERT_EQ(raster.status, 0) << raster.error;
      pictures.push_back(ReadFile(png));
      // Rules out a missing or empty picture, which would otherwise count as different from its
      // neighbours in the comparisons below.
      EXPECT_GT(pictures.back().size(), 100u);
    }
    // Entries 0, 1 and 2 are the first, middle and last frame, compared as PNG bytes. The first
    // and last are not compared with each other. A middle frame equal to either end would mean a
    // jump instead of a movement.
    EXPECT_NE(pictures[1], pictures[0]) << "the middle frame shows no motion";
    EXPECT_NE(pictures[1], pictures[2]) << "the middle frame shows no motion";
  }
}

}  // namespace transition_fixtures_test
}  // namespace vela::velalib
