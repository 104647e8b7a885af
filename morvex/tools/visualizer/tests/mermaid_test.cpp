/*
 * Takes the renderer's Mermaid output from graph to diagram and checks it at three depths: as
 * plain text, through Mermaid's own parser, and as a drawn SVG. GenerateMermaid renders a graph
 * into a temporary directory and returns the text. Tests then search that text, compare it with
 * goldens, or pass it to MermaidLabels, which has node parse it and report the labels a reader
 * would see. The parser tests need node, and the last test also needs a browser and an installed
 * mmdc.
 */
#include "morvex/tools/visualizer/mermaid.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"
#include "base/testing/temp_dir.h"
#include "morvex/pkg/machine/sem_logger.h"
#include "morvex/tools/visualizer/quote.h"
#include "morvex/tools/visualizer/renderer.h"
#include "morvex/tools/visualizer/tests/graph_fixture.h"

namespace morvex::tools::visualizer {
namespace {

using machine::S;
using machine::State;
using testing::GraphBuilder;
using testing::ReadFile;
using testing::ThreeMachines;

std::string JsDir() { return base::SourceFileDir(__FILE__, "morvex") + "/js"; }

// Each text through mermaid.parse (node, jsdom): the labels of each
// flowchart, or the parser's message as the only entry.
std::vector<std::vector<std::string>> MermaidLabels(const std::filesystem::path& dir,
                                                    const std::vector<std::string>& texts) {
  // One node process handles the whole batch, with the script first and the text files after it in
  // order, so entry i of the result is meant to belong to texts[i].
  std::vector<std::string> argv = {"node", JsDir() + "/mermaid_parse.mjs"};
  for (size_t i = 0; i < texts.size(); ++i) {
    std::filesystem::path file = dir / ("text" + std::to_string(i) + ".mermaid");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before node opens it. Binary mode keeps the bytes exactly as generated.
    std::ofstream(file, std::ios::binary) << texts[i];
    argv.push_back(file.string());
  }
  base::ProgramOptions options;
  options.stderr_to = base::StderrTo::kCapture;
  base::ProgramResult run = base::RunProgram(argv, options);
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::vector<std::string>> out;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    // With exceptions off, a line that is not JSON comes back as a discarded value and is skipped.
    // The lost entry then shows up in the size check below.
    nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
    if (entry.is_discarded()) continue;
    // An entry without an "ok" field counts as a parse failure, so a changed script cannot pass by
    // leaving it out.
    if (!entry.value("ok", false)) {
      out.push_back({"error: " + entry.value("error", std::string())});
      continue;
    }
    out.push_back(entry.value("labels", std::vector<std::string>{}));
  }
  // EXPECT rather than ASSERT, because a GoogleTest ASSERT returns without a value and this
  // function has one to return. Callers therefore still have to guard their indexing.
  EXPECT_EQ(out.size(), texts.size()) << run.out << run.err;
  return out;
}

// The callback runs after RenderDefaults so that the defaults cannot overwrite its switches.
// Output kind and file name are set after the callback and win over whatever it put there.
std::string GenerateMermaid(const std::shared_ptr<graph::Graph>& g,
                            const std::function<void(Renderer&)>& set) {
  base::TempDir dir("vis");
  Renderer r;
  r.Graph = g;
  r.LogFn = [](std::string_view, machine::LogValues) {};
  r.RenderDefaults();
  set(r);
  r.OutputMermaid = true;
  // The name carries no extension; the renderer adds ".mermaid", which is the file read back
  // below.
  r.OutputFilename = (dir.path() / "diagram").string();
  base::Result<void> done = r.GenDiagrams(base::Background());
  EXPECT_TRUE(done.ok()) << done.error().Message();
  return ReadFile(dir.path() / "diagram.mermaid");
}

// The name is used both in failure traces and in the golden's file name: "all" is compared with
// three_all.mermaid.
struct Variant {
  const char* name;
  std::function<void(Renderer&)> set;
};

// The order matters to ThreeMachineGoldensParse, which matches labels to variants by index and
// takes entry 0 to be "all".
std::vector<Variant> Variants() {
  return {
      {"all", [](Renderer&) {}},
      {"single",
       [](Renderer& r) {
         PresetSingle(r);
         // The preset sets distance and depth to 0, so this selection leaves orchestrator as the
         // one machine drawn.
         r.RenderMachs = {"orchestrator"};
       }},
      {"detailed", [](Renderer& r) { r.RenderDetailedPipes = true; }},
      {"no_states",
       [](Renderer& r) {
         r.RenderStates = false;
         r.RenderActive = false;
       }},
  };
}

TEST(Mermaid, ThreeMachineGoldensParse) {
  std::shared_ptr<graph::Graph> g = ThreeMachines();
  std::vector<std::string> texts;
  for (const Variant& v : Variants()) {
    SCOPED_TRACE(v.name);
    texts.push_back(GenerateMermaid(g, v.set));
    testing::ExpectGolden(base::SourceFileDir(__FILE__, "morvex"),
                          std::string("three_") + v.name + ".mermaid", texts.back());
  }
  base::TempDir dir("vis");
  std::vector<std::vector<std::string>> labels = MermaidLabels(dir.path(), texts);
  for (size_t i = 0; i < labels.size(); ++i) {
    ASSERT_FALSE(labels[i].empty()) << Variants()[i].name;
    // Searching backwards from position 0 can match only at the very start, so the result is 0
    // exactly when the entry begins with the error prefix.
    EXPECT_NE(labels[i].front().rfind("error: ", 0), 0u) << labels[i].front();
  }
  // MermaidLabels may return fewer entries after a failed run, and the loop above passes on an
  // empty list, so this guards labels[0].
  ASSERT_GE(labels.size(), 1u);
  const std::vector<std::string>& all = labels[0];
  EXPECT_NE(std::find(all.begin(), all.end(), "orchestrator<br>#env:prod #role:main"), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), "Working"), all.end());
}

TEST(Mermaid, LinesFollowTheSwitches) {
  std::shared_ptr<graph::Graph> g = ThreeMachines();
  std::string all = GenerateMermaid(g, [](Renderer&) {});
  // The header is compared as one prefix, so the order of the directive, the flowchart line and
  // the first classDef is fixed along with their text.
  EXPECT_EQ(all.rfind("%%{init: {'flowchart': {'defaultRenderer': 'elk'}} }%%\nflowchart LR\n"
                      "\tclassDef _active color:black,fill:yellow;\n",
                      0),
            0u);
  EXPECT_NE(all.find(" --x "), std::string::npos);
  EXPECT_NE(all.find(" ==o "), std::string::npos);
  EXPECT_NE(all.find(" .-> "), std::string::npos);
  // Three pipes between two pairs of machines: one line per pair.
  size_t pipes = 0;
  // The leading tab ties the match to the start of a link line, and at + 1 moves past the hit just
  // counted. The key "e" depends on the order in which short keys are issued, so drawing things in
  // another order changes this string.
  for (size_t at = all.find("\te --> "); at != std::string::npos;
       at = all.find("\te --> ", at + 1)) {
    ++pipes;
  }
  EXPECT_EQ(pipes, 2u);

  std::string inactive = GenerateMermaid(g, [](Renderer& r) { r.RenderActive = false; });
  EXPECT_EQ(inactive.find("classDef"), std::string::npos);
  EXPECT_EQ(inactive.find("\t\tclass "), std::string::npos);

  // "([" opens a rounded state node. Class lines survive without such nodes, so hiding states must
  // not also switch off the active marks.
  std::string stateless = GenerateMermaid(g, [](Renderer& r) { r.RenderStates = false; });
  EXPECT_EQ(stateless.find("(["), std::string::npos);
  EXPECT_NE(stateless.find("\t\tclass "), std::string::npos);

  std::string detailed = GenerateMermaid(g, [](Renderer& r) { r.RenderDetailedPipes = true; });
  // Detailed pipes are spelled out in "%%" lines, which Mermaid treats as comments. They give
  // readable state names where the links use short keys.
  EXPECT_NE(detailed.find("\t%% orchestrator:Working --x worker-1:Task\n"), std::string::npos);
  EXPECT_NE(detailed.find("\t%% orchestrator:Idle --> worker-1:Task\n"), std::string::npos);
}

TEST(Mermaid, SelfRemoveHasNoLine) {
  GraphBuilder b;
  // State A lists itself in its own remove relation, the one case where a remove must not be drawn
  // as a "--x" link.
  b.Mach({.id = "m", .states = S{"A"}, .schema = {{"A", State{.remove = S{"A"}}}}});
  std::string text = GenerateMermaid(b.Build(), [](Renderer&) {});
  EXPECT_EQ(text.find("--x"), std::string::npos);
}

TEST(Mermaid, MissingRendererFailsAfterTheFile) {
  base::TempDir dir("vis");
  Renderer r;
  r.Graph = ThreeMachines();
  r.LogFn = [](std::string_view, machine::LogValues) {};
  r.RenderDefaults();
  // Asking for both outputs shows their order: the text file is written first, so it is still
  // there after the SVG step fails. The test relies on the bare mmdc command not being runnable
  // here.
  r.OutputMermaid = r.OutputMermaidSvg = true;
  r.OutputFilename = (dir.path() / "diagram").string();
  base::Result<void> done = r.GenDiagrams(base::Background());
  ASSERT_FALSE(done.ok());
  // Just the prefix is compared, since what follows the colon comes from the failed launch.
  EXPECT_EQ(done.error().Message().rfind(
                "failed to generate mermaid: failed to execute mmdc command for svg: ", 0),
            0u)
      << done.error().Message();
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "diagram.mermaid"));
  // MmdcRendersTheFlowchart replaces the first and last of these arguments by position, so the
  // program must stay first and the config file last.
  EXPECT_EQ(MermaidCommand("in.mermaid", "out.svg"),
            (std::vector<std::string>{"mmdc", "-i", "in.mermaid", "-o", "out.svg", "-b", "black",
                                      "-t", "dark", "-c", "sm-vis.mermaid.json"}));
}

// Names that would close a label, start a comment or directive, or carry
// markup: Mermaid must show each as written (line breaks as blanks).
TEST(Mermaid, HostileNamesKeepTheirLabels) {
  // The last id needs its explicit length of 5; built from the bare literal, the string would end
  // at the nul and hold just "nul".
  const std::vector<std::string> ids = {
      "a]b",  "x\"y",      "%%{init: {}}%%",        "<img src=x onerror=alert(1)>",
      "t;u",  "#amp;",     "line\nbreak",           "a-->b",
      "`md`", "tab\there", std::string("nul\0b", 5)};
  const std::vector<std::string> states = {"S]", "T)", "[U", "V;W", "x|y", "&lt;", "%% c"};
  GraphBuilder b;
  for (size_t i = 0; i < ids.size(); ++i) {
    // Seven states serve eleven machines by wrapping round: machine 6 gets states 6 and 0, machine
    // 7 gets 0 and 1. Every state is thus drawn at least once.
    const std::string& s1 = states[i % states.size()];
    const std::string& s2 = states[(i + 1) % states.size()];
    b.Mach({.id = ids[i],
            .states = S{s1, s2},
            .schema = {{s1, State{.require = S{s2}, .remove = S{s2}}}},
            .tags = {"t]ag", "<b>bold</b>", ids[i]},
            .ticks = {1, 0}});
    // Links the previous machine's first state to this one's, so hostile names appear at both ends
    // of a pipe.
    if (i > 0) b.Pipe({ids[i - 1], states[(i - 1) % states.size()], ids[i], s1});
  }
  std::shared_ptr<graph::Graph> g = b.Build();
  std::vector<std::string> texts = {
      GenerateMermaid(g, [](Renderer&) {}),
      GenerateMermaid(g, [](Renderer& r) { r.RenderDetailedPipes = true; }),
  };
  for (const std::string& text : texts) {
    // Nothing of a name reaches a line of its own.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      // A raw line break in "line\nbreak" would leave a line starting with "break", which fits
      // none of the four allowed forms.
      EXPECT_TRUE(line.empty() || line[0] == '\t' || line.rfind("%%{init", 0) == 0 ||
                  line == "flowchart LR")
          << line;
    }
  }
  base::TempDir dir("vis");
  std::vector<std::vector<std::string>> labels = MermaidLabels(dir.path(), texts);
  for (const std::vector<std::string>& shown : labels) {
    ASSERT_FALSE(shown.empty());
    ASSERT_NE(shown.front().rfind("error: ", 0), 0u) << shown.front();
    for (const std::string& state : states) {
      EXPECT_NE(std::find(shown.begin(), shown.end(), state), shown.end()) << state;
    }
    for (std::string id : ids) {
      // Works on a copy of the id, turning line break and nul into the blank Mermaid shows. The
      // tab in "tab\there" is expected unchanged.
      for (char& c : id) c = c == '\n' || c == '\0' ? ' ' : c;
      // For the first id this gives "a]b<br>#t]ag #<b>bold</b> #a]b": the id, a break, then each
      // tag behind a "#".
      std::string want = id + "<br>#t]ag #<b>bold</b> #" + id;
      EXPECT_NE(std::find(shown.begin(), shown.end(), want), shown.end()) << want;
    }
  }
}

// A machine known only as a link end gets no section; the others stay.
TEST(Mermaid, UnreportedParentIsLoggedAndSkipped) {
  GraphBuilder b;
  // "absent" is named as a parent but never added as a machine, so the graph knows it merely as
  // the end of a link.
  b.Mach({.id = "child", .states = S{"Start"}, .parent = "absent"});
  base::TempDir dir("vis");
  Renderer r;
  r.Graph = b.Build();
  std::vector<std::string> log;
  r.LogFn = [&](std::string_view format, machine::LogValues values) {
    log.push_back(machine::SprintfValues(format, values));
  };
  r.RenderDefaults();
  r.OutputMermaid = true;
  r.OutputFilename = (dir.path() / "diagram").string();
  ASSERT_TRUE(r.GenDiagrams(base::Background()).ok());
  std::string text = ReadFile(dir.path() / "diagram.mermaid");
  EXPECT_NE(text.find("[child]"), std::string::npos);
  EXPECT_EQ(text.find("[absent]"), std::string::npos);
  // The logged text is matched whole, including its trailing newline.
  EXPECT_NE(std::find(log.begin(), log.end(), "no client for mach absent\n"), log.end());
  base::TempDir parse_dir("vis");
  std::vector<std::vector<std::string>> labels = MermaidLabels(parse_dir.path(), {text});
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_NE(labels[0].front().rfind("error: ", 0), 0u) << labels[0].front();
}

TEST(MermaidBrowser, MmdcRendersTheFlowchart) {
  base::TempDir dir("vis");
  std::string text = GenerateMermaid(ThreeMachines(), [](Renderer&) {});
  const std::filesystem::path in = dir.path() / "diagram.mermaid";
  const std::filesystem::path out = dir.path() / "diagram.svg";
  std::ofstream(in, std::ios::binary) << text;
  std::ofstream(dir.path() / std::string(kMermaidConfigFile)) << "{}\n";
  // Debian's browser, not puppeteer's download.
  const std::filesystem::path puppeteer = dir.path() / "puppeteer.json";
  // This stream too is a temporary, so the file is complete before the command below reads it.
  std::ofstream(puppeteer)
      << R"({"executablePath": "/usr/bin/chromium", "args": ["--no-sandbox", "--headless=new"]})";
  std::vector<std::string> argv = MermaidCommand(in.string(), out.string());
  // Swaps in the locally installed mmdc and the config written above, so neither the search path
  // nor the working directory matters.
  argv[0] = JsDir() + "/node_modules/.bin/mmdc";
  argv[argv.size() - 1] = (dir.path() / std::string(kMermaidConfigFile)).string();
  argv.push_back("-p");
  argv.push_back(puppeteer.string());
  base::Result<void> ran = RunMermaidCli(base::Background(), argv);
  ASSERT_TRUE(ran.ok()) << ran.error().Message();
  std::string svg = ReadFile(out);
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  // A machine name in the SVG shows that the diagram itself was drawn, not just an empty image.
  EXPECT_NE(svg.find("orchestrator"), std::string::npos);
}

}  // namespace
}  // namespace morvex::tools::visualizer
