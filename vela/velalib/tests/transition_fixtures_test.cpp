// Whole animated documents: every frame the planners make is a board the
// renderers accept.
#include <gtest/gtest.h>

#include "vela/v2irizoz/validate.h"
#include "vela/velalib/resolver.h"
#include "vela/velalib/tests/test_support.h"

namespace vela::velalib {
namespace transition_fixtures_test {

constexpr std::string_view kAnimate =
    "vars: {vela-config: {animate-interval: 1000; animate-duration: 1000}}\n";

struct Fixture {
  const char* name;
  const char* text;
  bool ostrel;
  bool animates = true;  // the Ostrel boards get structural frames
};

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

void ValidateEveryFrame(const v2irizoz::Diagram& board, int& frames) {
  for (const v2irizoz::DiagramRef& frame : board.tween_frames) {
    ++frames;
    base::Error err = v2irizoz::ValidateRenderTarget(frame.get());
    EXPECT_FALSE(err) << err.Message();
  }
  for (const auto* list : {&board.layers, &board.scenarios, &board.steps}) {
    for (const v2irizoz::DiagramRef& nested : *list) ValidateEveryFrame(*nested, frames);
  }
}

TEST(VelaTransitionFixtures, EveryFrameRenders) {
  int structural_frames = 0;
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    DiagramCompileOptions options = test_support::RowOptions();
    if (f.ostrel) {
      options.layout_engine = "ostrel";
      // The row layout keeps what was there in place when objects are
      // added, as a continuing layout does.
      // Every step continues the layout of the one before.
      options.layout_continuations["ostrel"] = [](const base::Context&, const velagraph::Graph&,
                                                  const velagraph::Graph&) -> base::Result<bool> {
        return true;
      };
    }
    CompileOutput out = test_support::CompileText(std::string(kAnimate) + f.text, options);
    ASSERT_FALSE(out.err) << out.err.Message();
    base::Error err = v2irizoz::ValidateRenderTarget(out.diagram.get());
    EXPECT_FALSE(err) << err.Message();
    int frames = 0;
    ValidateEveryFrame(*out.diagram, frames);
    if (f.ostrel) {
      structural_frames += frames;
      if (f.animates) EXPECT_GT(frames, 0);
    } else {
      EXPECT_GT(frames, 0);
      EXPECT_TRUE(out.diagram->steps.back()->grid_motion);
    }
  }
  EXPECT_GT(structural_frames, 0);
}

}  // namespace transition_fixtures_test
}  // namespace vela::velalib
