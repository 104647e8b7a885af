/*
 * Checks the Vela text that the renderer writes for a graph of state machines. Generate runs the
 * renderer without a layout into a temporary directory and returns the text with the log formats;
 * tests then compare it with golden files, search it, or compile it and inspect objects and edges.
 * The three presets (single, map, nested) are shared by the golden test and the hostile names
 * test. The last tests cover cancellation, names with syntax characters, very long names and a
 * parent that is known only by its id.
 */
#include "morvex/tools/visualizer/vela_diagram.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/testing/source_dir.h"
#include "base/testing/temp_dir.h"
#include "morvex/tools/visualizer/renderer.h"
#include "morvex/tools/visualizer/tests/graph_fixture.h"
#include "morvex/tools/visualizer/tests/vela_check.h"
#include "morvex/tools/visualizer/vela_output.h"

namespace morvex::tools::visualizer {
namespace {

using machine::S;
using machine::State;
using testing::GraphBuilder;
using testing::ReadFile;
using testing::ThreeMachines;

struct Generated {
  std::string text;
  // Holds the format strings alone, without their values, so the temporary path never gets into a
  // comparison.
  std::vector<std::string> log;
};

// Expects success and leaves no file behind: the text is read before the temporary directory is
// removed. The callback runs after the common settings and can override them.
Generated Generate(const std::shared_ptr<graph::Graph>& g,
                   const std::function<void(Renderer&)>& set) {
  base::TempDir dir("vis");
  Renderer r;
  r.Graph = g;
  r.OutputD2 = true;
  // With no layout engine only the .vela file is written, which keeps these tests fast and
  // independent of layout; the check for a missing diagram.svg below relies on it.
  r.OutputD2Layout = "none";
  Generated out;
  r.LogFn = [&](std::string_view format, machine::LogValues) { out.log.emplace_back(format); };
  set(r);
  // Set after the callback, so that no preset can send the output outside the temporary directory.
  r.OutputFilename = (dir.path() / "diagram").string();
  base::Result<void> done = r.GenDiagrams(base::Background());
  EXPECT_TRUE(done.ok()) << done.error().Message();
  out.text = ReadFile(dir.path() / "diagram.vela");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "diagram.svg"));
  return out;
}

struct Preset {
  const char* name;
  std::function<void(Renderer&)> set;
};

// Order and names both matter: tests pick single and map by positions 0 and 1, and the name is
// part of the golden file's name and is compared in the hostile names test.
std::vector<Preset> Presets() {
  return {
      {"single",
       [](Renderer& r) {
         // The preset comes first, and the selection and zoom are then set on top of it.
         PresetSingle(r);
         r.RenderMachs = {"orchestrator"};
         r.RenderZoomStates = {"Working"};
       }},
      {"map", [](Renderer& r) { PresetMap(r); }},
      {"nested",
       [](Renderer& r) {
         r.RenderDefaults();
         r.RenderNested = true;
       }},
  };
}

TEST(VelaDiagram, ThreeMachineGoldens) {
  std::shared_ptr<graph::Graph> g = ThreeMachines();
  for (const Preset& p : Presets()) {
    SCOPED_TRACE(p.name);
    Generated out = Generate(g, p.set);
    testing::ExpectGolden(base::SourceFileDir(__FILE__, "morvex"),
                          std::string("three_") + p.name + ".vela", out.text);
    // A golden file only proves that the text has not changed; this also proves that the parser
    // accepts it.
    EXPECT_EQ(CheckVela(out.text), "");
  }
}

TEST(VelaDiagram, SingleDrawsHalfMachinesAndRelationClasses) {
  Generated out = Generate(ThreeMachines(), Presets()[0].set);
  VelaObjects objects = MUST(ReadVelaObjects(out.text));
  // The selection in full with a yellow border; the others as empty halves.
  const VelaObject* orchestrator = objects.ByLabel("orchestrator");
  ASSERT_NE(orchestrator, nullptr);
  // Compared as a whole list, so the order counts too: the machine's own class first, then the
  // shared one.
  EXPECT_EQ(orchestrator->classes, (std::vector<std::string>{"M_orchestrator", "mach"}));
  for (const char* half : {"worker-1", "logger"}) {
    const VelaObject* o = objects.ByLabel(half);
    ASSERT_NE(o, nullptr) << half;
    EXPECT_EQ(o->children, 0u) << half;
  }
  const VelaObject* working = objects.ByLabel("Working");
  ASSERT_NE(working, nullptr);
  // Working is inactive (_0) and zoomed, while Idle below is active (_1) and has no zoom class.
  EXPECT_EQ(working->classes, (std::vector<std::string>{"state", "_0", "state-zoom"}));
  EXPECT_EQ(objects.ByLabel("Start"), nullptr);  // single leaves Start out
  const VelaObject* idle = objects.ByLabel("Idle");
  ASSERT_NE(idle, nullptr);
  EXPECT_EQ(idle->classes, (std::vector<std::string>{"state", "_1"}));
  // One mutual remove edge, one way each for require and add.
  EXPECT_EQ(objects.EdgesWithClass("rem2"), 1u);
  EXPECT_EQ(objects.EdgesWithClass("rel-zoom"), 2u);  // Working's require and double remove
  EXPECT_NE(out.text.find("\texplanation: |text\n\t\tTags\n#env:prod\n#role:main\n\t| {"),
            std::string::npos);
  EXPECT_NE(out.text.find("\tstyle.stroke: yellow\n"), std::string::npos);
}

TEST(VelaDiagram, MapIsNestedWithoutStates) {
  Generated out = Generate(ThreeMachines(), Presets()[1].set);
  VelaObjects objects = MUST(ReadVelaObjects(out.text));
  const VelaObject* worker = objects.ByLabel("worker-1");
  ASSERT_NE(worker, nullptr);
  // Nesting replaces the parent edge: the worker lies inside its parent's container, and the text
  // must have no edge of the parent kind as well.
  EXPECT_EQ(worker->parent_label, "orchestrator");
  EXPECT_EQ(out.text.find("parent {"), std::string::npos);
  EXPECT_EQ(objects.ByLabel("Ready"), nullptr);
  EXPECT_EQ(objects.EdgesWithClass("pipe"), 2u);  // to logger and to worker-1
  EXPECT_EQ(objects.EdgesWithClass("rpc"), 1u);
}

TEST(VelaDiagram, FlagsChangeTheText) {
  std::shared_ptr<graph::Graph> g = ThreeMachines();
  Generated no_labels = Generate(g, [](Renderer& r) {
    r.RenderDefaults();
    r.RenderMachLabels = false;
  });
  EXPECT_EQ(no_labels.text.find(": orchestrator {"), std::string::npos);
  // With labels off the machine keeps its container and classes and gets an explicit empty label.
  // Without one, Vela would show the object's key instead.
  EXPECT_NE(no_labels.text.find(": \"\" {\n\tclass: [M_orchestrator; mach]"), std::string::npos);

  Generated flat = Generate(g, [](Renderer& r) { r.RenderDefaults(); });
  EXPECT_NE(flat.text.find(" -> "), std::string::npos);
  EXPECT_NE(flat.text.find(": parent { class: parent }\n"), std::string::npos);
  // No selection: no border lines.
  EXPECT_EQ(flat.text.find("style.stroke: yellow\n"), std::string::npos);

  Generated inactive = Generate(g, [](Renderer& r) {
    r.RenderDefaults();
    r.RenderActive = false;
  });
  EXPECT_EQ(inactive.text.find("_1"), inactive.text.find("_1: {"));  // only the class itself
}

TEST(VelaDiagram, SkippedMachineBecomesAHalfMachine) {
  Generated out = Generate(ThreeMachines(), [](Renderer& r) {
    r.RenderDefaults();
    // The logger is both selected and skipped. Skipping wins, but the machine stays visible
    // without its states.
    r.RenderMachs = {"orchestrator", "logger"};
    r.RenderSkipMachs = {"logger"};
  });
  VelaObjects objects = MUST(ReadVelaObjects(out.text));
  const VelaObject* logger = objects.ByLabel("logger");
  ASSERT_NE(logger, nullptr);
  EXPECT_EQ(logger->children, 0u);
}

TEST(VelaDiagram, LogLinesAndEmptyFilename) {
  Generated out = Generate(ThreeMachines(), [](Renderer& r) { PresetMap(r); });
  // The exact list also fixes the order of the messages, including the one which says that the
  // layout was skipped.
  EXPECT_EQ(out.log,
            (std::vector<std::string>{"DIAGRAM %s", "Generating Vela %s", "Generating %s.vela\n",
                                      "Skipping Vela layout (%s)\n", "Done %s"}));
}

TEST(VelaDiagram, CancelledContextWritesNothing) {
  base::TempDir dir("vis");
  Renderer r;
  r.Graph = ThreeMachines();
  r.RenderDefaults();
  r.OutputD2 = true;
  r.OutputD2Layout = "none";
  r.OutputFilename = (dir.path() / "diagram").string();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Cancelled before the call: the error must be recognizable as a cancellation, and the .vela
  // file must not exist even in part.
  cancel();
  base::Result<void> done = r.GenDiagrams(ctx);
  ASSERT_FALSE(done.ok());
  EXPECT_TRUE(base::Is(done.error(), base::ErrCanceled));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "diagram.vela"));
}

// Ids, states and tags as a remote machine may send them: each must come
// back as the same label and class, and add nothing to the diagram.
TEST(VelaDiagram, HostileNamesStayLabelsAndClasses) {
  // The explicit length on the name with a zero byte is needed, as the string would otherwise end
  // at that byte. The entry with invalid UTF-8 has to stay last because the line that adjusts
  // shown uses back().
  const std::vector<std::string> ids = {"a;b}",           "x.y:z",
                                        "m|n||`|",        "#hash",
                                        "line\nbreak\r",  "-->",
                                        "q\"uote\\",      "$x${y}",
                                        "null",           "sp ace",
                                        "[br]",           "Ünï",
                                        "a: b {c}",       std::string("nul\0byte", 8),
                                        "tab\there",      "esc\x1b[31m",
                                        "bad\xff\xfeutf8"};
  // As the parser reads them: invalid UTF-8 as U+FFFD, nothing else changed.
  std::vector<std::string> shown = ids;
  // Two invalid bytes become two replacement characters, three bytes each in UTF-8.
  shown.back() = "bad\xEF\xBF\xBD\xEF\xBF\xBDutf8";
  const std::vector<std::string> states = {"S;}", "T.u",  "#c",  "x->y", "NULL",
                                           "p|q", "n\nl", "'s'", "${v}"};
  GraphBuilder b;
  for (size_t i = 0; i < ids.size(); ++i) {
    machine::Schema schema;
    // Machine i takes three neighbouring states, wrapping around the nine names: machine 8 gets
    // states 8, 0 and 1. The first requires the second, and the first and third remove each other,
    // so each machine adds exactly one require edge.
    schema[states[i % states.size()]] = State{.require = S{states[(i + 1) % states.size()]},
                                              .remove = S{states[(i + 2) % states.size()]}};
    schema[states[(i + 2) % states.size()]] = State{.remove = S{states[i % states.size()]}};
    b.Mach({.id = ids[i],
            .states = S{states[i % states.size()], states[(i + 1) % states.size()],
                        states[(i + 2) % states.size()]},
            .schema = schema,
            .parent = i > 0 ? ids[i - 1] : "",
            .tags = {"t|ag", "``|x", "new\nline", ids[i]},
            .ticks = {1, 0, 1}});
    if (i > 0) {
      b.Pipe({ids[i - 1], states[(i - 1) % states.size()], ids[i], states[i % states.size()],
              graph::types::kMutAdd});
    }
  }
  std::shared_ptr<graph::Graph> g = b.Build();
  for (const Preset& p : Presets()) {
    SCOPED_TRACE(p.name);
    Generated out = Generate(g, [&](Renderer& r) {
      p.set(r);
      // Only the single preset has a selection, and the machine it names is not in this graph, so
      // one of the hostile ids takes its place.
      if (!r.RenderMachs.empty()) r.RenderMachs = {ids[3]};
    });
    ASSERT_EQ(CheckVela(out.text), "") << out.text;
    VelaObjects objects = MUST(ReadVelaObjects(out.text));
    for (const VelaObject& o : objects.objects) {
      // Every container is a machine of the graph with its own class.
      if (o.classes.size() == 2 && o.classes[1] == "mach") {
        // Cuts off the "M_" prefix. What remains must be the full id, which shows that the class
        // survived quoting as well as the label did.
        std::string id = o.classes[0].substr(2);
        EXPECT_NE(std::find(shown.begin(), shown.end(), id), shown.end()) << id;
        EXPECT_EQ(o.label, id);
      } else if (!o.classes.empty() && o.classes[0] == "state") {
        EXPECT_NE(std::find(states.begin(), states.end(), o.label), states.end()) << o.label;
      }
    }
    // Every machine the preset draws is there, and nothing else.
    size_t containers = 0, state_objects = 0;
    for (const VelaObject& o : objects.objects) {
      if (o.classes.size() == 2 && o.classes[1] == "mach") ++containers;
      if (!o.classes.empty() && o.classes[0] == "state") ++state_objects;
    }
    // The single preset is left out here, as it selects one machine and need not draw the entire
    // chain.
    if (std::string_view(p.name) != "single") {
      EXPECT_EQ(containers, ids.size());
    }
    if (std::string_view(p.name) == "nested") {
      // Three states per machine: 17 * 3 = 51. A name that broke out of its quotes would change
      // this number or the one for the edges.
      EXPECT_EQ(state_objects, ids.size() * 3);
      EXPECT_EQ(objects.EdgesWithClass("req"), ids.size());
      // The tag blocks keep every tag on a line of its own, unsubstituted.
      size_t blocks = 0;
      for (const VelaObject& o : objects.objects) {
        if (o.label.find("Tags\n") == std::string::npos) continue;
        ++blocks;
        // The tag "new\nline" is expected on one line with a space in it; a kept line break would
        // look like the start of another tag line.
        EXPECT_NE(o.label.find("\n#t|ag\n#``|x\n#new line\n#"), std::string::npos) << o.label;
        // The last tag is the machine's own id. Searching for the last newline followed by "#"
        // also works for the id "#hash", whose line starts with two of them.
        const std::string own = o.label.substr(o.label.rfind("\n#") + 2);
        std::string want = own;
        for (std::string id : shown) {
          // Works on a copy of the id and turns line breaks into spaces, as the tag block does:
          // "line\nbreak\r" is expected as "line break" with a space at the end. A match clears
          // want, so a failure prints the tag that belongs to no machine.
          for (char& c : id) c = c == '\n' || c == '\r' ? ' ' : c;
          if (id == own) want = "";
        }
        EXPECT_EQ(want, "") << own;
      }
      EXPECT_EQ(blocks, ids.size());
    }
  }
}

// Names longer than a Vela key allows still make a diagram that lays out.
TEST(VelaDiagram, LongNamesStillParse) {
  const std::string id(700, 'm'), state(600, 's');
  GraphBuilder b;
  b.Mach({.id = id,
          .states = S{state, "Ready"},
          .schema = {{"Ready", State{.require = S{state}}}},
          .tags = {std::string(5000, 't')},
          .ticks = {1, 1}});
  Generated out = Generate(b.Build(), [](Renderer& r) { r.RenderDefaults(); });
  EXPECT_EQ(CheckVela(out.text), "");
  base::Result<VelaObjects> objects = ReadVelaObjects(out.text);
  ASSERT_TRUE(objects.ok()) << objects.error().Message();
  // The full names must come back as labels. Shortening the key is fine, shortening what the
  // reader sees is not.
  ASSERT_NE(objects->ByLabel(id), nullptr);
  ASSERT_NE(objects->ByLabel(state), nullptr);
  // Parsing alone would not show a problem with sizes or keys in the layout step, so this test
  // runs a real layout engine.
  base::Result<CompiledDiagram> compiled = CompileD2(base::Background(), out.text, "dagre");
  EXPECT_TRUE(compiled.ok()) << compiled.error().Message();
}

// A parent that has not reported yet has a vertex but no record: it is
// drawn as a half machine named by its id, not as a bare short key.
TEST(VelaDiagram, UnreportedParentIsAHalfMachine) {
  GraphBuilder b;
  b.Mach({.id = "child", .states = S{"Start"}, .parent = "absent"});
  // Flat and nested output place a parent differently, as the end of an edge or as a container, so
  // both are tried.
  for (bool nested : {false, true}) {
    SCOPED_TRACE(nested);
    Generated out = Generate(b.Build(), [&](Renderer& r) {
      r.RenderDefaults();
      r.RenderNested = nested;
    });
    VelaObjects objects = MUST(ReadVelaObjects(out.text));
    const VelaObject* parent = objects.ByLabel("absent");
    ASSERT_NE(parent, nullptr) << out.text;
    EXPECT_EQ(parent->classes, (std::vector<std::string>{"M_absent", "mach"}));
  }
}

}  // namespace
}  // namespace morvex::tools::visualizer
