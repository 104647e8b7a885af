// Restyling a machine diagram that the renderer drew and the Vela pipeline
// laid out: the selectors agree with lxml and cssselect on it, and names
// that Vela, Mermaid or CSS would read as syntax restyle their own state or
// nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/format/format.h"
#include "base/json/escape.h"
#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"
#include "base/testing/temp_dir.h"
#include "base/text/quote.h"
#include "morvex/tools/visualizer/renderer.h"
#include "morvex/tools/visualizer/restyle.h"
#include "morvex/tools/visualizer/selector.h"
#include "morvex/tools/visualizer/tests/graph_fixture.h"

namespace morvex::tools::visualizer {
namespace {

using machine::S;

// Names from remote machines that Vela, Mermaid or CSS would read as syntax.
const S kHostile = {"a#b",   "semi;colon", "brace}x", "pipe|x", "bracket]x", "line\nbreak",
                    "x-->y", "quote\"d",   "dot.ted", "add",    "m1",        "1digit"};

S AllStates() {
  S states = {"Start", "Ready", "Foo", "ErrX"};
  for (const std::string& name : kHostile) states.push_back(name);
  return states;
}

std::shared_ptr<graph::Graph> HostileGraph() {
  machine::Schema schema;
  schema["Ready"] = machine::State{.require = S{"Start"}};
  schema["Foo"] = machine::State{.add = S{"a#b", "x-->y"}, .remove = S{"Ready"}};
  schema["Ready"].remove = S{"Foo"};
  schema["semi;colon"] = machine::State{.require = S{"brace}x"}, .remove = S{"pipe|x"}};
  schema["line\nbreak"] = machine::State{.add = S{"bracket]x"}};
  schema["quote\"d"] = machine::State{.remove = S{"dot.ted", "quote\"d"}};
  schema["add"] = machine::State{.require = S{"m1"}};
  schema["1digit"] = machine::State{.add = S{"Start"}};
  std::vector<uint64_t> ticks(AllStates().size(), 0);
  ticks[0] = 1;
  return testing::GraphBuilder()
      .Mach({.id = "m1", .states = AllStates(), .schema = schema, .ticks = ticks})
      .Build();
}

// The SVG of m1's machine diagram.
std::string RenderHostile(const base::TempDir& dir) {
  Renderer r;
  r.Graph = HostileGraph();
  r.LogFn = [](std::string_view, machine::LogValues) {};
  PresetSingle(r);
  r.RenderMachs = {"m1"};
  r.RenderZoomStates = {"Foo"};
  r.OutputD2 = r.OutputD2Svg = true;
  r.OutputD2Layout = "dagre";
  r.OutputFilename = (dir.path() / "m1").string();
  base::Result<void> done = r.GenDiagrams(base::Background());
  EXPECT_TRUE(done.ok()) << done.error().Message();
  std::ifstream in(r.OutputFilename + ".svg");
  std::stringstream svg;
  svg << in.rdbuf();
  return svg.str();
}

// Every element in document order, the root first.
std::vector<pugi::xml_node> Elements(const pugi::xml_document& doc) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node node = doc.document_element(); node;) {
    if (node.type() == pugi::node_element) out.push_back(node);
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && !node.next_sibling()) node = node.parent();
    if (node) node = node.next_sibling();
  }
  return out;
}

// An element's own attributes, as name="value" pairs.
std::string Attributes(const pugi::xml_node& node) {
  std::string out;
  for (const pugi::xml_attribute& attribute : node.attributes()) {
    out += base::Sprintf("%s=%q ", attribute.name(), attribute.value());
  }
  return out;
}

class RenderedDiagram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new base::TempDir("restyle");
    svg_ = new std::string(RenderHostile(*dir_));
  }
  static void TearDownTestSuite() {
    delete svg_;
    delete dir_;
  }
  static base::TempDir* dir_;
  static std::string* svg_;
};
base::TempDir* RenderedDiagram::dir_ = nullptr;
std::string* RenderedDiagram::svg_ = nullptr;

TEST_F(RenderedDiagram, SelectorsAgreeWithCssselect) {
  ASSERT_FALSE(svg_->empty());
  std::unique_ptr<pugi::xml_document> doc = MUST(ParseDiagram(*svg_));
  std::vector<Selector> selectors;
  for (std::string_view text :
       {"g.add, g.rem, g.rem2, g.req", "g.rem2 > path", "g.rem > path", "g.req > path",
        "g.add > path", "g.rel-zoom > path", "g.state", "g > text", "svg g text",
        "g.state-zoom > g > *", "g.mach g.state"}) {
    selectors.push_back(MUST(Selector::Parse(text)));
  }
  for (const std::string& name : AllStates()) {
    selectors.push_back(Selector::Of({SelectorChain::Children(
        {SelectorCompound{"g", {}, {}}, SelectorCompound{"text", {}, {name}}})}));
    // A class value with white space in it is a list of classes to
    // cssselect, and no class at all to a browser (and to us).
    if (name.find_first_of(" \t\n\r\f") != std::string::npos) continue;
    selectors.push_back(
        Selector::Of({SelectorChain{{SelectorCompound::Classes("g", {"M_m1", "F_" + name})}, {}},
                      SelectorChain{{SelectorCompound::Classes("g", {"M_m1", "T_" + name})}, {}}}));
    selectors.push_back(Selector::Of(
        {SelectorChain::Children({SelectorCompound::Classes("g", {"M_m1", "F_" + name}),
                                  SelectorCompound{"path", {}, {}}})}));
  }
  // Ours, as positions.
  std::vector<pugi::xml_node> elements = Elements(*doc);
  std::vector<std::string> ours, texts;
  for (const Selector& selector : selectors) {
    std::string line = "[";
    for (const pugi::xml_node& node : selector.Select(*doc)) {
      size_t at = std::find(elements.begin(), elements.end(), node) - elements.begin();
      line += (line.size() > 1 ? ", " : "") + std::to_string(at);
    }
    ours.push_back(line + "]");
    texts.push_back(selector.String());
  }
  // cssselect's.
  std::string svg_path = (dir_->path() / "peer.svg").string(),
              list_path = (dir_->path() / "selectors.json").string();
  std::ofstream(svg_path) << *svg_;
  std::string list = "[";
  for (const std::string& text : texts)
    list += (list.size() > 1 ? ", " : "") + base::QuoteJsonString(text);
  std::ofstream(list_path) << list << "]";
  base::ProgramResult peer = base::RunProgram(
      {"/usr/bin/python3", base::SourceFileDir(__FILE__, "morvex") + "/py/select_peer.py", svg_path,
       list_path});
  ASSERT_EQ(peer.status, 0) << peer.error << peer.err;
  std::istringstream lines(peer.out);
  size_t matched_something = 0;
  for (size_t i = 0; i < selectors.size(); ++i) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << texts[i];
    EXPECT_EQ(line, ours[i]) << texts[i];
    if (ours[i] != "[]") ++matched_something;
  }
  EXPECT_GT(matched_something, selectors.size() / 2);
}

// Restyling one hostile name, active and selected, changes only its own
// state's elements and the paths of its own relations: compared with a
// restyle of no state, nothing else differs. A name the diagram draws on
// one line is found; one on several lines (or not drawn) is skipped.
TEST_F(RenderedDiagram, HostileNamesRestyleTheirOwnStateOrNothing) {
  ASSERT_FALSE(svg_->empty());
  for (const std::string& name : AllStates()) {
    SCOPED_TRACE(base::Quote(name));
    std::unique_ptr<pugi::xml_document> baseline = MUST(ParseDiagram(*svg_)),
                                        styled = MUST(ParseDiagram(*svg_));
    ASSERT_TRUE(Restyle(base::Background(), *baseline, Filters{.MachId = "m1", .Index = S{}}));
    ASSERT_TRUE(
        Restyle(base::Background(), *styled,
                Filters{.MachId = "m1", .Index = S{name}, .Active = S{name}, .Selected = S{name}}));
    std::vector<pugi::xml_node> before = Elements(*baseline), after = Elements(*styled);
    ASSERT_EQ(before.size(), after.size());
    size_t changed_in_state = 0;
    for (size_t i = 0; i < before.size(); ++i) {
      if (Attributes(before[i]) == Attributes(after[i])) continue;
      // Inside the state's own group?
      bool own_state = false;
      for (pugi::xml_node up = after[i]; up && !own_state; up = up.parent()) {
        if (!HasClassToken(up.attribute("class").value(), "state")) continue;
        for (pugi::xml_node child : up.children("text")) own_state |= NodeText(child) == name;
      }
      pugi::xml_node relation = after[i].parent();
      std::string_view classes = relation.attribute("class").value();
      bool own_relation =
          std::string_view(after[i].name()) == "path" && HasClassToken(classes, "M_m1") &&
          (HasClassToken(classes, "F_" + name) || HasClassToken(classes, "T_" + name));
      EXPECT_TRUE(own_state || own_relation) << after[i].name() << " " << Attributes(after[i]);
      if (own_state) ++changed_in_state;
    }
    // PresetSingle leaves Start out; a line break splits a label in lines.
    bool drawn_on_one_line = name != "Start" && name.find('\n') == std::string::npos;
    EXPECT_EQ(changed_in_state > 0, drawn_on_one_line);
  }
}

}  // namespace
}  // namespace morvex::tools::visualizer
