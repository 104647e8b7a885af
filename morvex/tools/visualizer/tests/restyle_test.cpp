/*
 * Restyles a small hand-written SVG diagram under different filters and checks the attributes that
 * come out. Load parses kDiagram into a new document, Restyle or UpdateCache works on that
 * document in place, and ById finds the elements whose attributes are compared. The filter table
 * in Cases serves two tests: one looks at single attributes, the other runs the table over one
 * reused document to show that earlier calls leave no trace. The remaining tests cover the file
 * that UpdateCache writes, cancellation, write errors, Filters::Empty and input that ParseDiagram
 * rejects.
 */
#include "morvex/tools/visualizer/restyle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <pugixml.hpp>
#include <sstream>
#include <string>

#include "base/context/context.h"
#include "base/testing/temp_dir.h"

namespace morvex::tools::visualizer {
namespace {

using machine::S;

// The shape of a rendered machine diagram: a container, state groups (shape
// group, then label), relation groups (paths, then their label) and a
// second machine with a state of the same name.
constexpr std::string_view kDiagram = R"(<?xml version="1.0" encoding="utf-8"?>
<svg xmlns="http://www.w3.org/2000/svg"><svg class="d2" width="10" height="10">
<g id="m" class="YQ== M_m mach"><g class="shape"><rect id="m-0" fill="#E3E9FD"/></g><text id="l-m">m</text></g>
<g id="g-Start" class="k1 state _0"><g class="shape"><rect id="s-Start-0" fill="a"/><rect id="s-Start-1" fill="b"/></g><text id="l-Start" fill="c">Start</text></g>
<g id="g-Ready" class="k2 state _0"><g class="shape"><rect id="s-Ready-0"/></g><text id="l-Ready">Ready</text></g>
<g id="g-Zoomed" class="k3 state _0 state-zoom"><g class="shape"><rect id="s-Zoomed-0"/></g><text id="l-Zoomed">Zoomed</text></g>
<g id="g-ErrX" class="k4 state _0"><g class="shape"><rect id="s-ErrX-0"/></g><text id="l-ErrX">ErrX</text></g>
<g id="g-Exception" class="k5 state _0"><g class="shape"><rect id="s-Exception-0"/></g><text id="l-Exception">Exception</text></g>
<g id="g-Foo" class="k6 state _0"><g class="shape"><rect id="s-Foo-0"/><path id="s-Foo-1"/></g><text id="l-Foo">Foo</text></g>
<g id="g-add" class="k7 state _0"><g class="shape"><rect id="s-add-0"/></g><text id="l-add">add</text></g>
<g id="r-Start-Ready-add" class="e M_m F_Start T_Ready add"><path id="p-Start-Ready-add"/><path id="p-Start-Ready-add-head"/><text id="l-rel-add">add</text></g>
<g id="r-Ready-Start-rem2" class="e M_m F_Ready T_Start rem2"><path id="p-Ready-Start-rem2"/></g>
<g id="r-Ready-Start-rem" class="e M_m F_Ready T_Start rem"><path id="p-Ready-Start-rem"/></g>
<g id="r-Foo-ErrX-rem" class="e M_m F_Foo T_ErrX rem"><path id="p-Foo-ErrX-rem"/></g>
<g id="r-Foo-Foo-req" class="e M_m F_Foo T_Foo req"><path id="p-Foo-Foo-req"/></g>
<g id="r-Zoomed-Foo-req" class="e M_m F_Zoomed T_Foo req rel-zoom"><path id="p-Zoomed-Foo-req"/></g>
<g id="r-Ready-Foo-add" class="e M_m F_Ready T_Foo add"><path id="p-Ready-Foo-add"/></g>
<g id="r-other-Foo-ErrX-rem" class="e M_other F_Foo T_ErrX rem"><path id="p-other-Foo-ErrX-rem"/></g>
<g id="g2-Foo" class="k8 state _1"><g class="shape"><rect id="s2-Foo-0" fill="keep"/></g><text id="l2-Foo">Foo</text></g>
</svg></svg>)";

// Leaves out the state add, whose group g-add is in the diagram, and lists Missing, which has no
// group there. An index entry without an element therefore has to be tolerated, and the one case
// about add brings its own index.
const S kIndex = {"Start", "Ready", "Zoomed", "ErrX", "Exception", "Foo", "Missing"};

// Parses again on each call, so no test sees attributes that another one set.
std::unique_ptr<pugi::xml_document> Load() { return MUST(ParseDiagram(kDiagram)); }

// Searches depth-first and yields the first node with this id, or a null node, which tests false,
// when there is none. An element without the attribute reads as having an empty id, so the id
// asked for must not be empty.
pugi::xml_node ById(const pugi::xml_document& doc, std::string_view id) {
  return doc.find_node(
      [id](const pugi::xml_node& node) { return node.attribute("id").value() == id; });
}

// One expected attribute on one element. An empty value and nullopt are different demands: the row
// for s-Start-0 and style with "" needs the attribute to be there without text, while nullopt
// needs it to be gone or never set.
struct Want {
  std::string_view id, attribute;
  std::optional<std::string_view> value;  // nullopt: absent
};

// Filters that a case does not name keep their defaults. The views point at string literals, which
// is why a Case may outlive the call to Cases; text built at run time would dangle here.
struct Case {
  std::string_view name;
  Filters filters;
  std::vector<Want> wants;
};

// Builds the table anew on each call, so a caller may drop rows from its own vector. The first
// case also fixes the relation looks: orange for add, lightblue for req and #DA70D6 for a removal,
// with a width of 2 for rem, 4 for rem2 and 10 for a group that has the class rel-zoom.
std::vector<Case> Cases() {
  // A triple is from, to and kind. Within m, Foo and ErrX are joined by a rem relation only, so
  // the kind after finds nothing to restore. Because the list is set, having both ends in
  // Highlighted does not help either: r-Foo-ErrX-rem stays at opacity 0.2, while the same pair
  // without a list ends opaque.
  std::vector<std::array<std::string, 3>> after = {{"Foo", "ErrX", "after"}};
  // The kind remove stands for two classes: the first triple clears the opacity of both
  // r-Ready-Start-rem and r-Ready-Start-rem2. The second restores the add relation that runs the
  // other way. r-Ready-Foo-add is in neither and drops to 0.2, although Highlighted is not set.
  std::vector<std::array<std::string, 3>> removes = {{"Ready", "Start", "remove"},
                                                     {"Start", "Ready", "add"}};
  // Active Start has its own fill, on the first shape only: s-Start-0 turns #329241 and s-Start-1
  // keeps b, though both get the new stroke. A relation stays shown only if both ends are visible:
  // with Ready and Start visible, Ready to Foo is hidden. Highlighting also needs both ends, and
  // the M_ class of the machine, so r-other-Foo-ErrX-rem stays at 0.2. For Selected one end is
  // enough: Start to Ready turns limegreen because Ready is selected.
  return {
      {"active and inactive looks",
       {.MachId = "m", .Index = kIndex, .Active = S{"Start", "Foo"}},
       {{"l-Start", "fill", "black"},
        {"l-Start", "class", "text-bold"},
        {"l-Start", "style", "text-anchor: middle; font-size: 30px;"},
        {"s-Start-0", "fill", "#329241"},
        {"s-Start-0", "stroke", "#5F5C5C"},
        {"s-Start-0", "class", "stroke-B1"},
        {"s-Start-0", "style", ""},
        {"s-Start-1", "fill", "b"},
        {"s-Start-1", "stroke", "#5F5C5C"},
        {"g-Start", "style", ""},
        {"l-Ready", "fill", "#CDD6F4"},
        {"l-Ready", "class", "text-bold fill-N1"},
        {"s-Ready-0", "fill", "#45475A"},
        {"s-Ready-0", "stroke", "white"},
        {"s-Ready-0", "class", "fill-B5"},
        {"s-Foo-0", "fill", "yellow"},
        {"s-Foo-1", "fill", std::nullopt},
        // A state of the same name in another machine: the look, not the fill.
        {"l2-Foo", "fill", "black"},
        {"s2-Foo-0", "stroke", "#5F5C5C"},
        {"s2-Foo-0", "fill", "keep"},
        // Not a state: machine and relation labels stay.
        {"l-m", "fill", std::nullopt},
        {"l-rel-add", "fill", std::nullopt},
        {"r-Start-Ready-add", "opacity", std::nullopt},
        {"r-Start-Ready-add", "visibility", std::nullopt},
        {"r-Start-Ready-add", "style", std::nullopt},
        {"p-Ready-Start-rem2", "stroke", "#DA70D6"},
        {"p-Ready-Start-rem2", "style", "stroke-width: 4"},
        {"p-Ready-Start-rem", "style", "stroke-width: 2"},
        {"p-Foo-Foo-req", "stroke", "lightblue"},
        {"p-Start-Ready-add-head", "stroke", "orange"},
        {"p-Zoomed-Foo-req", "stroke", "lightblue"},
        {"p-Zoomed-Foo-req", "style", "stroke-width: 10"}}},
      {"error states and inactive Start",
       {.MachId = "m", .Index = kIndex, .Active = S{"ErrX", "Exception", "Ready"}},
       {{"s-ErrX-0", "fill", "red"},
        {"s-Exception-0", "fill", "red"},
        {"s-Ready-0", "fill", "deepskyblue"},
        {"s-Start-0", "fill", "#45475A"}}},
      {"a state named like a relation label is not in the index",
       {.MachId = "m", .Index = S{"add"}, .Active = S{"add"}},
       {{"s-add-0", "fill", "yellow"},
        {"l-rel-add", "fill", std::nullopt},
        {"r-Start-Ready-add", "style", std::nullopt}}},
      {"present, empty Highlighted dims everything",
       {.MachId = "m", .Index = kIndex, .Active = S{}, .Highlighted = S{}},
       {{"g-Start", "style", "opacity: 0.4;"},
        {"g-Foo", "style", "opacity: 0.4;"},
        {"r-Start-Ready-add", "opacity", "0.2"},
        {"r-Foo-ErrX-rem", "opacity", "0.2"}}},
      {"neither highlighted nor visible",
       {.MachId = "m", .Index = kIndex, .Highlighted = S{"Foo"}, .Visible = S{"Ready", "Start"}},
       {{"g-Zoomed", "style", "opacity: 0.4;display: none;"},
        {"g-Foo", "style", "display: none;"},
        {"g-Start", "style", "opacity: 0.4;"},
        {"r-Ready-Start-rem2", "visibility", std::nullopt},
        {"r-Ready-Start-rem", "visibility", std::nullopt},
        {"r-Start-Ready-add", "visibility", std::nullopt},
        {"r-Foo-ErrX-rem", "visibility", "hidden"},
        {"r-Ready-Foo-add", "visibility", "hidden"}}},
      {"highlighted pairs end opaque, self relations stay dim",
       {.MachId = "m", .Index = kIndex, .Highlighted = S{"Foo", "ErrX", "Zoomed"}},
       {{"r-Foo-ErrX-rem", "opacity", std::nullopt},
        {"r-Zoomed-Foo-req", "opacity", std::nullopt},
        {"r-Foo-Foo-req", "opacity", "0.2"},
        {"r-Ready-Foo-add", "opacity", "0.2"},
        {"r-other-Foo-ErrX-rem", "opacity", "0.2"},
        {"g-Foo", "style", ""}}},
      {"selected and zoomed",
       {.MachId = "m", .Index = kIndex, .Selected = S{"Zoomed", "Ready"}},
       {{"l-Zoomed", "style", "text-anchor: middle; font-size: 50px;"},
        {"s-Zoomed-0", "style", "stroke-width:10;"},
        {"l-Ready", "style", "text-anchor: middle; font-size: 30px;fill: black;"},
        {"s-Ready-0", "style", "fill: limegreen;"},
        {"p-Zoomed-Foo-req", "stroke", "limegreen"},
        {"p-Zoomed-Foo-req", "style", "stroke-width: 5"},
        {"p-Ready-Start-rem2", "stroke", "limegreen"},
        {"p-Start-Ready-add", "stroke", "limegreen"},
        {"p-Foo-ErrX-rem", "stroke", "#DA70D6"}}},
      {"HighlightedRels of kind after matches nothing",
       {.MachId = "m", .Index = kIndex, .Highlighted = S{"Foo", "ErrX"}, .HighlightedRels = after},
       {{"r-Foo-ErrX-rem", "opacity", "0.2"},
        {"g-Start", "style", "opacity: 0.4;"},
        {"g-Foo", "style", ""}}},
      {"HighlightedRels remove restores both removal classes",
       {.MachId = "m", .Index = kIndex, .HighlightedRels = removes},
       {{"r-Ready-Start-rem2", "opacity", std::nullopt},
        {"r-Ready-Start-rem", "opacity", std::nullopt},
        {"r-Start-Ready-add", "opacity", std::nullopt},
        {"r-Ready-Foo-add", "opacity", "0.2"}}},
  };
}

// Each row gets a new document, so its expectations describe a single restyle of unstyled input. A
// failed ASSERT leaves the whole test, and the rows after it do not run.
TEST(Restyle, Cases) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<pugi::xml_document> doc = Load();
    size_t elements = 0;
    // The predicate always answers false, so the search never stops early and the lambda counts
    // every node below the document, text nodes included.
    doc->find_node([&elements](const pugi::xml_node&) { return ++elements, false; });
    ASSERT_TRUE(Restyle(base::Background(), *doc, c.filters));
    for (const Want& want : c.wants) {
      SCOPED_TRACE(std::string(want.id) + " " + std::string(want.attribute));
      pugi::xml_node node = ById(*doc, want.id);
      ASSERT_TRUE(node);
      // attribute() takes a C string, and a string_view does not promise a terminating zero. The
      // temporary string supplies one and lives until the call has returned.
      pugi::xml_attribute attribute = node.attribute(std::string(want.attribute).c_str());
      // Absence has to be asked of the handle itself, because value() returns an empty string for
      // an absent attribute too.
      if (!want.value) {
        EXPECT_FALSE(attribute) << attribute.value();
      } else {
        // Without this check, a row that expects an empty style would also pass on an element that
        // has no style at all.
        ASSERT_TRUE(attribute);
        EXPECT_EQ(attribute.value(), *want.value);
      }
    }
    // Attributes only: the same nodes, in the same places.
    size_t after = 0;
    doc->find_node([&after](const pugi::xml_node&) { return ++after, false; });
    EXPECT_EQ(after, elements);
  }
}

// Every call sets or clears what it manages: the document after any run of
// restyles equals one restyle of a fresh document with the last filters.
TEST(Restyle, OnlyTheLatestFiltersShow) {
  std::vector<Case> cases = Cases();
  // Only the states of the index are managed: keep to one index.
  std::erase_if(cases, [](const Case& c) { return c.filters.Index != kIndex; });
  // Only the row with the index add has been dropped, so eight rows are left, and for each of them
  // the reused document is restyled nine times.
  for (const Case& last : cases) {
    SCOPED_TRACE(last.name);
    std::unique_ptr<pugi::xml_document> fresh = Load(), reused = Load();
    // Runs through all rows, the last one included. What only some rows set, such as visibility
    // and opacity on relations, has to be cleared again by the final call.
    for (const Case& earlier : cases)
      ASSERT_TRUE(Restyle(base::Background(), *reused, earlier.filters));
    ASSERT_TRUE(Restyle(base::Background(), *reused, last.filters));
    ASSERT_TRUE(Restyle(base::Background(), *fresh, last.filters));
    // Whole documents are compared as text, so a leftover attribute counts even on an element that
    // no row looks at.
    EXPECT_EQ(SerializeDiagram(*reused), SerializeDiagram(*fresh));
  }
}

// UpdateCache both restyles the document and writes it, so the expected text is taken from the
// document after the call.
TEST(Restyle, UpdateCacheWritesTheWholeDocument) {
  base::TempDir dir;
  std::string path = (dir.path() / "mach.svg").string();
  std::unique_ptr<pugi::xml_document> doc = Load();
  Filters filters{.MachId = "m", .Index = kIndex, .Active = S{"Ready"}};
  ASSERT_TRUE(UpdateCache(base::Background(), path, *doc, filters).ok());
  std::ifstream in(path);
  std::stringstream written;
  written << in.rdbuf();
  EXPECT_EQ(written.str(), SerializeDiagram(*doc));
  // kDiagram has a line break after the declaration and the output has none, so blank text between
  // the two is not carried over.
  EXPECT_TRUE(written.str().starts_with("<?xml version=\"1.0\" encoding=\"utf-8\"?><svg xmlns"))
      << written.str();
  // A second parse of the written file reads the same document.
  EXPECT_EQ(SerializeDiagram(*MUST(ParseDiagram(written.str()))), written.str());
  // The keyword struct is needed, since a function named stat hides the type of that name.
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // st_mode holds the file type as well. The mask keeps the permission bits: read and write for
  // the owner, read for everyone else.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// Cancellation is not reported as an error by UpdateCache: the call returns ok, and the absent
// file is the sign that it did nothing.
TEST(Restyle, ACancelledContextWritesNothing) {
  base::TempDir dir;
  std::string path = (dir.path() / "mach.svg").string();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Cancelling before the call keeps the test independent of timing.
  cancel();
  std::unique_ptr<pugi::xml_document> doc = Load();
  EXPECT_TRUE(UpdateCache(ctx, path, *doc, Filters{.MachId = "m", .Index = kIndex}).ok());
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Restyle, AWriteFailureIsReturned) {
  base::TempDir dir;
  std::unique_ptr<pugi::xml_document> doc = Load();
  // Nothing here creates the subdirectory, so the write has nowhere to go and its error must come
  // back.
  std::string path = (dir.path() / "missing" / "mach.svg").string();
  EXPECT_FALSE(
      UpdateCache(base::Background(), path, *doc, Filters{.MachId = "m", .Index = kIndex}).ok());
  // The document stays restyled.
  EXPECT_STREQ(ById(*doc, "l-Start").attribute("class").value(), "text-bold fill-N1");
}

// MachId and Index do not count as filters. An optional filter counts as soon as it is set, even
// without entries, just as a set but empty Highlighted dims everything in the table above.
TEST(Restyle, FiltersEmpty) {
  // The extra parentheses stop the comma inside the braces from splitting the macro argument.
  EXPECT_TRUE((Filters{.MachId = "m", .Index = kIndex}).Empty());
  EXPECT_FALSE((Filters{.Active = S{}}).Empty());
  EXPECT_FALSE((Filters{.HighlightedRels = std::vector<std::array<std::string, 3>>{}}).Empty());
}

TEST(Restyle, BadDiagramsAreRefused) {
  // The empty input and the bare text have no root element; the other two have tags that do not
  // pair up.
  for (std::string_view bad : {"", "<svg>", "<svg></g>", "text"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseDiagram(bad).ok());
  }
}

}  // namespace
}  // namespace morvex::tools::visualizer
