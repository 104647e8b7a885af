// Layout reuse: equal boards share geometry values but never records, and
// every change that the layout reads makes the next board lay out afresh.
#include "vela/velalib/layout_reuse.h"

#include <gtest/gtest.h>

#include "vela/velacompiler/compiler.h"
#include "vela/velalib/tests/test_support.h"

namespace vela::velalib {
namespace layout_reuse_test {

using test_support::RowOptions;

// Counts whole layouts under the engine name given.
struct Counting {
  // Shared so that the resolver and the layout function built from it keep the counter alive
  // through their own copies, even after this object is gone.
  std::shared_ptr<int> layouts = std::make_shared<int>(0);
  DiagramCompileOptions Options(std::string engine) {
    DiagramCompileOptions options = RowOptions();
    options.layout_engine = std::move(engine);
    options.reuse_layouts = true;
    auto count = layouts;
    // The name passed in is ignored and the row layout is returned for each engine, so a
    // difference in counts comes from the reuse rule and not from the engine.
    options.layout_resolver = [count](std::string_view) -> base::Result<velalayouts::LayoutFunc> {
      return velalayouts::LayoutFunc([count](const base::Context& ctx, velagraph::Graph& g) {
        ++*count;
        return rowlayout::Layout(ctx, g);
      });
    };
    return options;
  }
};

TEST(VelaLayoutReuse, EqualStepsShareGeometryNotRecords) {
  Counting counting;
  DiagramCompileOptions options = counting.Options("dagre");
  velasvg::RenderOpts render;
  CompileOutput out =
      CompileInput(test_support::Quiet(), "a -> b\nsteps: {s1: {}; s2: {}}\n", &options, &render);
  ASSERT_FALSE(out.err) << out.err.Message();
  EXPECT_EQ(*counting.layouts, 1);  // the root only
  velagraph::Graph& root = *out.graph;
  velagraph::Graph& s1 = *root.steps[0];
  velagraph::Graph& s2 = *root.steps[1];
  for (velagraph::Graph* step : {&s1, &s2}) {
    ASSERT_EQ(step->objects.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      const geo::Box& want = *root.objects[i]->box();
      const geo::Box& got = *step->objects[i]->box();
      EXPECT_EQ(got.top_left->x, want.top_left->x);
      EXPECT_EQ(got.top_left->y, want.top_left->y);
      EXPECT_EQ(got.width, want.width);
      // Equal values in separate records: both the box and the point inside it are checked, as a
      // copied box that still held the same point would move with the root.
      EXPECT_NE(step->objects[i]->box().get(), root.objects[i]->box().get());
      EXPECT_NE(got.top_left.get(), want.top_left.get());
    }
    ASSERT_EQ(step->edges[0]->route().size(), root.edges[0]->route().size());
    EXPECT_NE(step->edges[0]->route()[0].get(), root.edges[0]->route()[0].get());
  }
  // Moving one board moves no other.
  double before = s2.objects[0]->box()->top_left->x;
  s1.objects[0]->box()->top_left->x += 500;
  s1.edges[0]->route()[0]->y += 500;
  EXPECT_EQ(s2.objects[0]->box()->top_left->x, before);
  EXPECT_NE(s2.edges[0]->route()[0]->y, s1.edges[0]->route()[0]->y);
  // The diagrams were exported before the graphs were edited above, so the step still shows the
  // root's position although s1 has since moved by 500.
  EXPECT_EQ(out.diagram->steps[0]->shapes->at(0).pos, out.diagram->shapes->at(0).pos);
}

// Labels of fixed measured sizes: "abc" and "xyz" alike, "abcd" wider.
void Measured(DiagramCompileOptions& options) {
  for (auto [text, width] : {std::pair{"abc", 30}, {"xyz", 30}, {"abcd", 40}}) {
    v2irizoz::MText t;
    t.text = text;
    t.font_size = 16;
    t.is_bold = true;
    t.dimensions = {width, 20};
    options.text_measurements.push_back(t);
  }
}

TEST(VelaLayoutReuse, WhichEnginesAndBoardsQualify) {
  struct Case {
    const char* name;
    std::string engine;
    std::string doc;
    // Whole boards laid out, for a root and one child board: 1 means the child took over the
    // root's geometry, 2 means it was laid out by itself.
    int want_layouts;
  };
  // Names must match exactly, so Dagre is refused where dagre is not. A board with a grid, a
  // sequence or a near object is laid out again even when unchanged. Otherwise the input decides:
  // a relabel of equal size or a new fill keeps the geometry, while an added edge, a wider label
  // or 3d does not.
  for (const Case& c : std::initializer_list<Case>{
           {"dagre", "dagre", "a -> b\nsteps: {s: {}}\n", 1},
           {"elk", "elk", "a -> b\nsteps: {s: {}}\n", 1},
           {"capital D", "Dagre", "a -> b\nsteps: {s: {}}\n", 2},
           {"ostrel", "ostrel", "a -> b\nsteps: {s: {}}\n", 2},
           {"grid", "dagre", "g: {grid-columns: 2; x; y}\nsteps: {s: {}}\n", 2},
           {"sequence", "dagre", "q: {shape: sequence_diagram; x -> y}\nsteps: {s: {}}\n", 2},
           {"near", "dagre", "a\nt: {near: top-center}\nsteps: {s: {}}\n", 2},
           {"relabel of the same size", "dagre", "a: abc\nsteps: {s: {a: xyz}}\n", 1},
           {"relabel of another size", "dagre", "a: abc\nsteps: {s: {a: abcd}}\n", 2},
           {"added edge", "dagre", "a -> b\nsteps: {s: {b -> a}}\n", 2},
           {"style change", "dagre", "a -> b\nsteps: {s: {a.style.fill: red}}\n", 1},
           {"3d change", "dagre", "a -> b\nsteps: {s: {a.style.3d: true}}\n", 2},
           // A container's inner edge is made before the outer edge written
           // above it; the boards still list both alike.
           {"step of a container", "dagre", "a.x -> b\na.x -> a.y\nsteps: {s: {}}\n", 1},
           {"scenario of a container", "dagre", "a.x -> b\na.x -> a.y\nscenarios: {s: {}}\n", 1},
       }) {
    SCOPED_TRACE(c.name);
    Counting counting;
    DiagramCompileOptions options = counting.Options(c.engine);
    Measured(options);
    velasvg::RenderOpts render;
    CompileOutput out = CompileInput(test_support::Quiet(), c.doc, &options, &render);
    ASSERT_FALSE(out.err) << out.err.Message();
    // Special layouts run the engine only for what is left around them, so
    // count whether the step was laid out by comparing with the off switch.
    Counting plain;
    DiagramCompileOptions off = plain.Options(c.engine);
    off.reuse_layouts = false;
    Measured(off);
    velasvg::RenderOpts render_off;
    CompileOutput full = CompileInput(test_support::Quiet(), c.doc, &off, &render_off);
    ASSERT_FALSE(full.err) << full.err.Message();
    // With reuse off both boards are laid out, so half the count is one board's share. If a board
    // needed 2 engine runs, plain would count 4, and a row that wants 1 layout would expect 2.
    int per_board = *plain.layouts / 2;
    EXPECT_EQ(*counting.layouts, per_board * c.want_layouts);
  }
}

// Boards that inherit their base unchanged are laid out and exported as the
// base is, even when each is laid out afresh.
TEST(VelaLayoutReuse, UnchangedBoardsExportLikeTheirBase) {
  DiagramCompileOptions options = RowOptions();
  options.layout_engine = "dagre";
  velasvg::RenderOpts render;
  CompileOutput out = CompileInput(test_support::Quiet(),
                                   "a.x\nb\na.x -> b\na.x -> a.y\nb -> c\n"
                                   "scenarios: {sc: {}}\nsteps: {s1: {}; s2: {}}\n",
                                   &options, &render);
  ASSERT_FALSE(out.err) << out.err.Message();
  const v2irizoz::Diagram& root = *out.diagram;
  // The three edges are a.x -> b, a.x -> a.y and b -> c. The loops below match shapes and edges by
  // index, so the order of the lists is checked along with the geometry.
  ASSERT_EQ(root.connections->size(), 3u);
  for (const v2irizoz::Diagram* board :
       {out.diagram->scenarios.at(0).get(), out.diagram->steps.at(0).get(),
        out.diagram->steps.at(1).get()}) {
    ASSERT_EQ(board->shapes->size(), root.shapes->size());
    for (size_t i = 0; i < root.shapes->size(); ++i) {
      EXPECT_EQ(board->shapes->at(i).id, root.shapes->at(i).id);
      EXPECT_EQ(board->shapes->at(i).pos, root.shapes->at(i).pos);
    }
    ASSERT_EQ(board->connections->size(), root.connections->size());
    for (size_t i = 0; i < root.connections->size(); ++i) {
      const v2irizoz::Connection& want = root.connections->at(i);
      const v2irizoz::Connection& got = board->connections->at(i);
      EXPECT_EQ(got.id, want.id);
      ASSERT_EQ(got.route.size(), want.route.size());
      for (size_t k = 0; k < want.route.size(); ++k) {
        EXPECT_EQ(got.route[k]->x, want.route[k]->x);
        EXPECT_EQ(got.route[k]->y, want.route[k]->y);
      }
    }
  }
}

// The engine name is stored as eight bytes of length, low byte first, and then its text: 8 + 5 =
// 13 bytes for dagre. The expected string is given that count, as it would otherwise end at the
// first zero byte.
TEST(VelaLayoutReuse, SignatureBytes) {
  auto compile = [](std::string_view text) {
    velacompiler::GraphCompileOptions options;
    return velacompiler::Compile("x.vela", text, options);
  };
  auto a = compile("a -> b\n");
  auto b = compile("a -> b\n");
  ASSERT_FALSE(a.err);
  // The two graphs come from separate compiles, so equal bytes mean that the signature is built
  // from contents and holds no addresses.
  LayoutSignature sa = MUST(NewLayoutInputSignature(*a.graph, "dagre"));
  LayoutSignature sb = MUST(NewLayoutInputSignature(*b.graph, "dagre"));
  EXPECT_TRUE(sa.usable);
  EXPECT_EQ(sa.bytes, sb.bytes);
  EXPECT_NE(sa.bytes, MUST(NewLayoutInputSignature(*a.graph, "elk")).bytes);
  // Starts with the engine name's length and bytes.
  EXPECT_EQ(sa.bytes.substr(0, 13), std::string("\x05\0\0\0\0\0\0\0dagre", 13));
  // A refused engine gives no bytes at all, so usable has to be looked at first: two refused
  // boards would otherwise compare as equal.
  LayoutSignature none = MUST(NewLayoutInputSignature(*a.graph, "ostrel"));
  EXPECT_FALSE(none.usable);
  EXPECT_TRUE(none.bytes.empty());
}

TEST(VelaLayoutReuse, ApplyIsAllOrNothing) {
  velacompiler::GraphCompileOptions compile_options;
  auto laid = velacompiler::Compile("x.vela", "a -> b\n", compile_options);
  ASSERT_FALSE(laid.err);
  velagraph::Graph& g = *laid.graph;
  // The geometry is set by hand and no layout is run, so the values checked at the end can come
  // from nowhere but the capture.
  for (velagraph::Object* o : g.objects) o->SetBox(geo::NewBox(geo::NewPoint(1, 2), 3, 4));
  g.root->SetBox(geo::NewBox(geo::NewPoint(0, 0), 10, 10));
  g.edges[0]->MutableRoute() = {geo::NewPoint(1, 1), geo::NewPoint(2, 2)};
  auto geometry = CaptureLayoutGeometry(g, "sig");
  EXPECT_FALSE(ApplyLayoutGeometry(nullptr, g, "sig"));

  auto other = velacompiler::Compile("x.vela", "a -> c\n", compile_options);
  ASSERT_FALSE(other.err);
  EXPECT_FALSE(ApplyLayoutGeometry(geometry.get(), *other.graph, "other"));
  // The signature matches and a has an entry, so a plain loop would have placed a before failing
  // on c. The null box checked next shows that the lookup is finished before anything is written.
  EXPECT_FALSE(ApplyLayoutGeometry(geometry.get(), *other.graph, "sig"));  // c has no entry
  EXPECT_EQ(other.graph->objects[0]->box(), nullptr);                      // nothing changed
  auto same = velacompiler::Compile("x.vela", "a -> b\n", compile_options);
  ASSERT_TRUE(ApplyLayoutGeometry(geometry.get(), *same.graph, "sig"));
  // Object 1 is b and takes the y of 2 set above; the route and the root's box are carried over as
  // well.
  EXPECT_EQ(same.graph->objects[1]->box()->top_left->y, 2);
  EXPECT_EQ(same.graph->edges[0]->route()[1]->x, 2);
  EXPECT_EQ(same.graph->root->box()->width, 10);
}

}  // namespace layout_reuse_test
}  // namespace vela::velalib
