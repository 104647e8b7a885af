// The compile entry: options from the document and the defaults, the board
// walk (which board follows which), the resolvers and the entry's errors.
#include "vela/velalib/compile.h"

#include <gtest/gtest.h>

#include "base/testing/small_stack.h"
#include "vela/velalib/tests/test_support.h"

namespace vela::velalib {
namespace compile_test {

using test_support::CompileText;
using test_support::RowOptions;

// Compiles short texts with CompileText or CompileInput and checks the error, the diagram and the
// graph that come back. Options and render settings go in by pointer and are filled in place, so a
// test can read the outcome from the structs it passed. Some tests plug in recorders that note
// which engine was asked for and which board follows which. Where a rule has a function of its
// own, such as ApplyDefaults, ShouldSample, GetLayout or CompileBoard, the test calls it directly.
TEST(VelaCompileInput, DocumentWithoutConfigGetsDefaultConfig) {
  CompileOutput out = CompileText("a -> b\n");
  ASSERT_FALSE(out.err) << out.err.Message();
  ASSERT_TRUE(out.diagram->config.has_value());
  EXPECT_EQ(out.diagram->config->theme_id, 0);
  EXPECT_EQ(out.diagram->config->dark_theme_id, std::nullopt);
  EXPECT_EQ(out.diagram->config->sketch, false);
  ASSERT_TRUE(out.diagram->shapes.has_value());
  EXPECT_EQ(out.diagram->shapes->size(), 2u);
  EXPECT_EQ(out.diagram->connections->size(), 1u);
  EXPECT_NE(out.graph, nullptr);
}

// What the document's configuration fills and what the caller keeps.
TEST(VelaCompileInput, ConfigFillsOnlyUnsetOptions) {
  // The document sets four keys. The caller sets engine and pad in the second case and leaves
  // theme and sketch alone, so those two come from the document in both cases.
  const std::string doc =
      "vars: {vela-config: {layout-engine: elk; theme-id: 4; pad: 7; sketch: true}}\na\n";
  struct Case {
    const char* name;
    std::optional<std::string> engine;
    std::optional<int64_t> pad;
    std::string want_engine;
    int64_t want_pad;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"unset", std::nullopt, std::nullopt, "elk", 7},
           {"caller wins", "dagre", 3, "dagre", 3},
       }) {
    SCOPED_TRACE(c.name);
    // Collects the engine names the resolver is asked for. One board with objects gives exactly
    // one entry, and that entry is the merged name, so the engine must be settled before the
    // resolver runs.
    auto asked = std::make_shared<std::vector<std::string>>();
    DiagramCompileOptions options = RowOptions(asked);
    options.layout_engine = c.engine;
    velasvg::RenderOpts render;
    render.pad = c.pad;
    // The merged values are written back into options and render, so both are built anew for each
    // case. A value left over from the first case would count as set by the caller in the second.
    CompileOutput out = CompileInput(test_support::Quiet(), doc, &options, &render);
    ASSERT_FALSE(out.err) << out.err.Message();
    EXPECT_EQ(options.layout_engine, c.want_engine);
    EXPECT_EQ(*asked, std::vector<std::string>{c.want_engine});
    EXPECT_EQ(render.pad, c.want_pad);
    EXPECT_EQ(render.theme_id, 4);
    EXPECT_EQ(render.sketch, true);
    EXPECT_EQ(render.center, false);
    // Neither the document nor the caller names a font. Sketch comes from the document, and sketch
    // selects HandDrawn, so the font default has to be worked out after the configuration is
    // merged in.
    EXPECT_EQ(options.font_family, "HandDrawn");
    EXPECT_EQ(out.diagram->config->theme_id, 4);
    EXPECT_EQ(out.diagram->config->sketch, true);
    EXPECT_EQ(out.diagram->font_family, "HandDrawn");
  }
}

// Runs the defaults alone, without a document. Sketch decides the font just when none is set:
// sketch without a font gives HandDrawn, while sketch with SourceCodePro keeps SourceCodePro.
TEST(VelaCompileInput, DefaultsInOrder) {
  struct Case {
    const char* name;
    std::optional<bool> sketch;
    velagraph::FontFamilyOpt font;
    velagraph::FontFamilyOpt want_font;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"nothing set", std::nullopt, std::nullopt, std::nullopt},
           {"sketch", true, std::nullopt, "HandDrawn"},
           {"sketch with a font", true, "SourceCodePro", "SourceCodePro"},
       }) {
    SCOPED_TRACE(c.name);
    DiagramCompileOptions options;
    options.font_family = c.font;
    velasvg::RenderOpts render;
    render.sketch = c.sketch;
    ApplyDefaults(options, render);
    EXPECT_EQ(options.layout_engine, "dagre");
    EXPECT_EQ(render.theme_id, 0);
    EXPECT_EQ(render.sketch, c.sketch.value_or(false));
    EXPECT_EQ(options.font_family, c.want_font);
    EXPECT_EQ(render.pad, 100);
    EXPECT_EQ(render.center, false);
    // These three are left unset by the defaults, so code that reads them afterwards has to cope
    // with nullopt.
    EXPECT_EQ(render.dark_theme_id, std::nullopt);
    EXPECT_EQ(render.scale, std::nullopt);
    EXPECT_EQ(options.mono_font_family, std::nullopt);
  }
}

// A positive duration is required first. After that an explicit animate decides, and when it is
// unset a positive interval stands in for it. So a duration of 2000 with animate true samples
// without any interval, an interval of 1000 with duration 0 does not, and animate false wins over
// 1000 and 1000.
TEST(VelaCompileInput, SamplingNeedsDurationAndAnimation) {
  struct Case {
    const char* name;
    std::optional<int64_t> interval, duration;
    std::optional<bool> animate;
    bool want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"interval and duration", 1000, 1000, std::nullopt, true},
           {"duration 0", 1000, 0, std::nullopt, false},
           {"no duration", 1000, std::nullopt, true, false},
           {"interval 0, animate unset", 0, 1000, std::nullopt, false},
           {"no interval, animate unset", std::nullopt, 1000, std::nullopt, false},
           {"animate true without interval", std::nullopt, 2000, true, true},
           {"animate false", 1000, 1000, false, false},
       }) {
    SCOPED_TRACE(c.name);
    v2irizoz::Config config;
    config.animate_interval = c.interval;
    config.animate_duration = c.duration;
    DiagramCompileOptions options;
    options.animate = c.animate;
    EXPECT_EQ(ShouldSample(&config, options), c.want);
  }
  // A null config is accepted and means that there is nothing to sample.
  EXPECT_FALSE(ShouldSample(nullptr, DiagramCompileOptions{}));
}

// Records which board each continuation hook call pairs.
struct Pairs {
  std::vector<std::string> calls;
  // The lambda captures this, so the Pairs object must outlive the options that hold the hook. The
  // tests declare it before the options, which means it is destroyed after them.
  velagraph::LayoutContinuation Hook() {
    return [this](const base::Context&, const velagraph::Graph& previous,
                  const velagraph::Graph& g) -> base::Result<bool> {
      // The pair is recorded before the answer is given, so a refused pair is in the list too. The
      // root board has an empty name and is written as root.
      calls.push_back((previous.name.empty() ? "root" : previous.name) + ">" + g.name);
      // Refusing s2 alone shows whether a refusal touches just that board or also the step after
      // it.
      return g.name != "s2";
    };
  }
};

// A scenario and the first step follow the board that holds them, and a later step follows the
// step before it. The layer l has no predecessor, so the hook is not called for it. s2 is refused,
// yet s3 is still paired with s2 and keeps its own continuity: a refusal does not break the chain.
TEST(VelaCompileInput, BoardsFollowTheirPredecessors) {
  Pairs pairs;
  DiagramCompileOptions options = RowOptions();
  options.layout_engine = "OSTREL";
  options.layout_continuations["ostrel"] = pairs.Hook();
  CompileOutput out = CompileText(
      "a\nlayers: {l: {b}}\nscenarios: {c1: {d}}\nsteps: {s1: {e}; s2: {f}; s3: {g}}\n", options);
  ASSERT_FALSE(out.err) << out.err.Message();
  EXPECT_EQ(pairs.calls, (std::vector<std::string>{"root>c1", "root>s1", "s1>s2", "s2>s3"}));
  const v2irizoz::Diagram& d = *out.diagram;
  EXPECT_FALSE(d.layout_continuity);
  EXPECT_FALSE(d.layers[0]->layout_continuity);
  EXPECT_TRUE(d.scenarios[0]->layout_continuity);
  EXPECT_TRUE(d.steps[0]->layout_continuity);
  EXPECT_FALSE(d.steps[1]->layout_continuity);
  EXPECT_TRUE(d.steps[2]->layout_continuity);
}

// The key in layout_continuations stays in lower case while the option changes its spelling, so
// the lookup has to ignore the case of the engine name. Otherwise the hook would silently not run
// and calls would be empty.
TEST(VelaCompileInput, HookFoundForAnyCaseOfTheName) {
  for (const char* engine : {"ostrel", "Ostrel", "OSTREL"}) {
    SCOPED_TRACE(engine);
    Pairs pairs;
    DiagramCompileOptions options = RowOptions();
    options.layout_engine = engine;
    options.layout_continuations["ostrel"] = pairs.Hook();
    CompileOutput out = CompileText("a\nsteps: {s1: {b}}\n", options);
    ASSERT_FALSE(out.err) << out.err.Message();
    EXPECT_EQ(pairs.calls, std::vector<std::string>{"root>s1"});
  }
}

// The root has no objects, so no layout is asked for it, but it still counts as the predecessor of
// s1. A hook can therefore be handed a previous graph without objects.
TEST(VelaCompileInput, BoardWithoutObjectsIsNotLaidOut) {
  Pairs pairs;
  auto asked = std::make_shared<std::vector<std::string>>();
  DiagramCompileOptions options = RowOptions(asked);
  options.layout_continuations["dagre"] = pairs.Hook();
  CompileOutput out = CompileText("steps: {s1: {a}; s2: {b}}\n", options);
  ASSERT_FALSE(out.err) << out.err.Message();
  EXPECT_FALSE(out.diagram->layout_continuity);
  EXPECT_EQ(asked->size(), 2u);  // the two steps only
  EXPECT_EQ(pairs.calls, (std::vector<std::string>{"root>s1", "s1>s2"}));
}

// Each case starts from working options and spoils one setting. The wanted text is searched for
// inside the message, so context added around it does no harm. A failed compile must not hand out
// a diagram.
TEST(VelaCompileInput, EntryErrors) {
  const base::Error refused = base::Error::New("engine refused");
  struct Case {
    const char* name;
    std::string text;
    std::function<void(DiagramCompileOptions&)> setup;
    std::string want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"no resolver", "a\n", [](DiagramCompileOptions& o) { o.layout_resolver = nullptr; },
            "no layout resolver configured for layout engine \"dagre\""},
           {"resolver error", "a\n",
            [&](DiagramCompileOptions& o) {
              o.layout_resolver = [&](std::string_view) -> base::Result<velalayouts::LayoutFunc> {
                return refused;
              };
            },
            "engine refused"},
           {"router error", "a\n",
            [&](DiagramCompileOptions& o) {
              o.router_resolver = [&](std::string_view) -> base::Result<velalayouts::RouterFunc> {
                return refused;
              };
            },
            "engine refused"},
           {"hook error", "a\nsteps: {s: {b}}\n",
            [&](DiagramCompileOptions& o) {
              // This case needs a step in its text: a lone root board has no predecessor, so the
              // hook would not be called and the compile would succeed.
              o.layout_continuations["dagre"] = [&](const base::Context&, const velagraph::Graph&,
                                                    const velagraph::Graph&) -> base::Result<bool> {
                return refused;
              };
            },
            "engine refused"},
           {"variable budget", "a\n",
            [](DiagramCompileOptions& o) { o.max_variable_expansion = -1; },
            "MaxVariableExpansion must not be negative"},
           {"glob budget", "a\n", [](DiagramCompileOptions& o) { o.max_glob_expansion = -1; },
            "MaxGlobExpansion must not be negative"},
           {"edge budget", "a\n", [](DiagramCompileOptions& o) { o.max_edge_expansion = -1; },
            "MaxEdgeExpansion must not be negative"},
           {"edge work budget", "a\n",
            [](DiagramCompileOptions& o) { o.max_edge_expansion_work = -1; },
            "MaxEdgeExpansionWork must not be negative"},
           {"animate-duration", "a\n",
            [](DiagramCompileOptions& o) { o.animate_duration = 600001; },
            "animate-duration must be between 0 and 600000 milliseconds"},
       }) {
    SCOPED_TRACE(c.name);
    DiagramCompileOptions options = RowOptions();
    c.setup(options);
    CompileOutput out = CompileText(c.text, options);
    ASSERT_TRUE(out.err);
    EXPECT_NE(out.err.Message().find(c.want), std::string::npos) << out.err.Message();
    EXPECT_EQ(out.diagram, nullptr);
    // The case name steers this check. Cases with the word error in their name return refused from
    // a callback, and base::Is must still find that same error in the result, however it was
    // wrapped on the way. A new case with error in its name has to return refused as well.
    if (std::string_view(c.name).find("error") != std::string_view::npos) {
      EXPECT_TRUE(base::Is(out.err, refused));
    }
  }
}

// Without a resolver the default engine is named; without a ruler or
// measured texts nothing with a label can be sized, so the ruler is the one
// option given here. A document without objects needs neither.
TEST(VelaCompileInput, NoResolverNamesTheDefaultEngine) {
  DiagramCompileOptions options;
  options.ruler = test_support::TestRuler();
  CompileOutput out = CompileInput(test_support::Quiet(), "a -> b\n", &options, nullptr);
  ASSERT_TRUE(out.err);
  EXPECT_EQ(out.err.Message(), "no layout resolver configured for layout engine \"dagre\"");
  EXPECT_EQ(out.diagram, nullptr);
  // The graph is built before the layout resolver is needed, so it is handed back although the
  // compile failed.
  EXPECT_NE(out.graph, nullptr);

  // Options and render may both be null. Neither the root nor the layer x has objects, so nothing
  // is sized or laid out, and the default configuration is still filled in.
  CompileOutput empty = CompileInput(test_support::Quiet(), "layers: {x: {}}\n", nullptr, nullptr);
  ASSERT_FALSE(empty.err) << empty.err.Message();
  ASSERT_EQ(empty.diagram->layers.size(), 1u);
  EXPECT_EQ(empty.diagram->config->theme_id, 0);
}

TEST(VelaCompileInput, GetLayoutAndRouter) {
  DiagramCompileOptions options;
  // Neither an engine nor a resolver is set. The text differs from the one CompileInput gives in
  // the same situation, which names the engine.
  base::Result<velalayouts::LayoutFunc> none = GetLayout(options);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "no available layout");
  // Without engine, resolver or router: the default router.
  EXPECT_TRUE(static_cast<bool>(*GetEdgeRouter(options)));
  options.layout_engine = "elk";
  // The resolver succeeds but returns an empty function. GetEdgeRouter must treat that as no
  // choice and give a router that can be called, or the caller would be left with an empty
  // function.
  options.router_resolver = [](std::string_view) -> base::Result<velalayouts::RouterFunc> {
    return velalayouts::RouterFunc();
  };
  EXPECT_TRUE(static_cast<bool>(*GetEdgeRouter(options)));
}

TEST(VelaCompileInput, EveryBoardGetsItsOwnData) {
  CompileOutput out = CompileText(
      "vars: {vela-config: {data: {k: v; list: [x; y]}}}\na\nsteps: {s: {b}}\nlayers: {l: {c}}\n");
  ASSERT_FALSE(out.err) << out.err.Message();
  const velagraph::Graph& g = *out.graph;
  // The casts give the three items one type, which a braced list in a range for needs: &g points
  // to a const graph, while steps and layers hold pointers to non-const ones.
  for (const velagraph::Graph* board : {&g, static_cast<const velagraph::Graph*>(g.steps[0]),
                                        static_cast<const velagraph::Graph*>(g.layers[0])}) {
    ASSERT_EQ(board->data.size(), 2u);
    EXPECT_EQ(*board->data.at("k").Get<std::string>(), "v");
    const auto* list = board->data.at("list").Get<std::vector<base::Any>>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ(*(*list)[1].Get<std::string>(), "y");
  }
  // The lists are copies, not one shared record.
  EXPECT_NE(g.data.at("list").Get<std::vector<base::Any>>(),
            g.steps[0]->data.at("list").Get<std::vector<base::Any>>());
}

// Boards as deep as the limit allows compile on a thread of this stack
// (sanitizer builds included): each level of nesting keeps only a small frame.
constexpr size_t kBoardWalkStackBytes = 4 << 20;

// The layers are linked by hand instead of being compiled from text, so the nesting under test is
// that of CompileBoard. With the limit at 1024, a root with 1023 layers below it passes and one
// with 1024 fails: the root counts as a level.
void BoardsNestedUpToTheLimit() {
  for (int depth : {kMaxBoardDepth - 1, kMaxBoardDepth}) {
    SCOPED_TRACE(depth);
    std::shared_ptr<velagraph::Graph> root = velagraph::NewGraph();
    velagraph::Graph* board = root.get();
    for (int i = 0; i < depth; ++i) {
      velagraph::Graph* layer = board->NewGraph();
      layer->name = "l" + std::to_string(i);
      // Both directions are set: layers leads from a board down to its children, and parent leads
      // back up.
      layer->parent = board;
      board->layers.push_back(layer);
      board = layer;
    }
    DiagramCompileOptions options = RowOptions();
    velasvg::RenderOpts render;
    // CompileBoard is called here without the entry around it, so the defaults have to be filled
    // in first.
    ApplyDefaults(options, render);
    base::Result<CompiledBoard> out =
        CompileBoard(test_support::Quiet(), *root, options, render, nullptr, nullptr, false);
    if (depth < kMaxBoardDepth) {
      EXPECT_TRUE(out.ok()) << out.error().Message();
    } else {
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error().Message(), "boards nest deeper than 1024 levels");
    }
  }
}

TEST(VelaCompileInput, BoardNestingIsBounded) {
  // 4 << 20 bytes are 4 MiB. Spread over 1024 levels that leaves about 4096 bytes for a level,
  // which has to hold the frames of all calls that stay open while the next board is compiled.
  ASSERT_TRUE(base::RunOnStack(kBoardWalkStackBytes, [] { BoardsNestedUpToTheLimit(); }));
}

TEST(VelaCompileInput, CancelledContextStopsTheCompile) {
  base::CancellableContext cancel = base::WithCancel(test_support::Quiet());
  // Cancelling before the compile starts keeps the test independent of timing. An error must come
  // back, and no partly built diagram with it.
  cancel.cancel();
  DiagramCompileOptions options = RowOptions();
  velasvg::RenderOpts render;
  CompileOutput out = CompileInput(cancel.ctx, "a\nsteps: {s: {b}}\n", &options, &render);
  ASSERT_TRUE(out.err);
  EXPECT_EQ(out.diagram, nullptr);
}

}  // namespace compile_test
}  // namespace vela::velalib
