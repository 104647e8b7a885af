/*
 * Renders the sidebar over an in-process model and reads the element tree it returns, so no server
 * or browser takes part. Each test sets the configuration, the store or the state machine first,
 * then builds the component and compares what it draws with exact titles, links and classes.
 * Sections and Links flatten a tree into plain lists, which makes a wrong order or an extra entry
 * fail as surely as a missing one. Clicks are fired straight at the drawn elements, and their
 * effect is read from recorded commands or from the machine's states.
 */
#include "bot/web/sidebar.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "bot/web/tests/ui_tree.h"
#include "bot/web/tests/web_fixture.h"
#include "weft/pkg/app/html_gen/elements.h"

namespace bot::web::sidebar_test {

using testing::AppModel;
using testing::Node;

// A section as drawn: its title and its entries' texts.
struct Section {
  std::string title;
  std::vector<std::string> entries;
  // Compares the title and the entries in order, which lets whole vectors of sections go through
  // EXPECT_EQ.
  bool operator==(const Section&) const = default;
};

// Works in two passes over the same tree: the first makes a section for each title, the second
// fills in the entries. Both walk in document order, so the index of the second pass stays in step
// only while each title sits in an li of the expected shape.
std::vector<Section> Sections(const Node& shell) {
  std::vector<Section> out;
  for (const Node& title : shell.ByClass("menu-title")) {
    out.push_back({title.Text(), {}});
  }
  // Each title's list is the next ul of its li.
  size_t at = 0;
  for (const Node& li : shell.FindAll("li")) {
    std::vector<Node> children = li.Children();
    // A section's li holds exactly a title and a list. Page links and the entries' own li elements
    // are skipped here, and the size test must come first because it guards children[0].
    if (children.size() != 2 || !Node::HasClasses(children[0].Class(), "menu-title")) continue;
    for (const Node& entry : children[1].FindAll("a")) out[at].entries.push_back(entry.Text());
    ++at;
  }
  return out;
}

// Gives "text href" for each anchor with an address, in document order. Entries that act through a
// click handler have no href and are left out.
std::vector<std::string> Links(const Node& shell) {
  std::vector<std::string> out;
  for (const Node& a : shell.FindAll("a")) {
    if (a.HasAttr("href")) out.push_back(a.Text() + " " + a.Attr("href"));
  }
  return out;
}

TEST(Sidebar, SectionsFollowTheConfiguration) {
  struct Case {
    std::string name;
    std::function<void(vantic::shared::Config&)> set;
    std::vector<Section> want;
    std::vector<std::string> links;
  };
  const Section logs{"Logs", {"Terminal", "Web"}};
  const std::vector<std::string> default_links{"Dashboard /", "Agent /agent",
                                               "Web http://127.0.0.1:12858/"};
  // Shared by two cases below. "Quoma" is the one entry that depends on the debugger address
  // having a usable port.
  const Section debugger7{"Debugger",
                          {"Terminal", "Quoma", "Graph Diagram", "Machine Diagram", "State Diagram",
                           "Steps Diagram", "Files"}};
  for (const Case& c : std::initializer_list<Case>{
           {"defaults", [](auto&) {}, {logs}, default_links},
           {"no log page",
            [](auto& cfg) { cfg.Web.LogPort = -1; },
            {{"Logs", {"Terminal"}}},
            {"Dashboard /", "Agent /agent"}},
           {"log port 0",
            [](auto& cfg) { cfg.Web.LogPort = 0; },
            {{"Logs", {"Terminal"}}},
            {"Dashboard /", "Agent /agent"}},
           {"REPL without its web port",
            [](auto& cfg) {
              cfg.Debug.REPL = true;
              // Turning the web port off drops only the "Web" entry; the section and its
              // "Terminal" entry depend on the REPL flag alone.
              cfg.Debug.REPLWeb = -1;
            },
            {logs, {"REPL", {"Terminal"}}},
            default_links},
           {"a web port without the REPL",
            [](auto& cfg) { cfg.Debug.REPLWeb = 14179; },
            {logs},
            default_links},
           {"REPL with its web port",
            [](auto& cfg) {
              cfg.Debug.REPL = true;
              cfg.Debug.REPLWeb = 14179;
            },
            {logs, {"REPL", {"Terminal", "Web"}}},
            {"Dashboard /", "Agent /agent", "Web http://127.0.0.1:12858/",
             "Web http://127.0.0.1:14179/"}},
           {"databases",
            [](auto& cfg) { cfg.Web.DBPort = 12860; },
            {logs, {"Databases", {"Framework", "State Machine", "Larimo"}}},
            default_links},
           {"database port 0", [](auto& cfg) { cfg.Web.DBPort = 0; }, {logs}, default_links},
           {"the embedded debugger on the default address",
            [](auto& cfg) {
              cfg.Debug.DBGEmbed = true;
              cfg.Debug.DBGAddr = "1";
            },
            {logs, debugger7},
            default_links},
           {"a debugger address without a port",
            [](auto& cfg) {
              cfg.Debug.DBGEmbed = true;
              // With no port to derive a page address from, "Quoma" disappears while the six other
              // entries stay.
              cfg.Debug.DBGAddr = "localhost";
            },
            {logs,
             {"Debugger",
              {"Terminal", "Graph Diagram", "Machine Diagram", "State Diagram", "Steps Diagram",
               "Files"}}},
            default_links},
           {"an address without the embedded debugger",
            [](auto& cfg) { cfg.Debug.DBGAddr = "1"; },
            {logs},
            default_links},
           {"everything",
            [](auto& cfg) {
              // Checks the order of the sections when all four show. REPLWeb keeps its default
              // here, which gives the REPL section no "Web" entry.
              cfg.Debug.REPL = true;
              cfg.Debug.DBGEmbed = true;
              cfg.Debug.DBGAddr = "1";
              cfg.Web.DBPort = 12860;
            },
            {logs,
             {"REPL", {"Terminal"}},
             {"Databases", {"Framework", "State Machine", "Larimo"}},
             debugger7},
            default_links},
       }) {
    SCOPED_TRACE(c.name);
    // A new model for each case starts again from the default configuration, so no setting leaks
    // into the next row.
    auto model = std::make_shared<AppModel>();
    c.set(model->cfg());
    SidebarComponent side{model, "Dashboard"};
    Node shell(side.Sidebar());
    EXPECT_EQ(Sections(shell), c.want);
    EXPECT_EQ(Links(shell), c.links);
    // The two pages first, always.
    std::vector<Node> items = shell.FindAll("ul")[0].Children();
    // Two pages and at least the Logs section make three. The assertion stops the test before
    // items is indexed.
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(items[0].Find("a", "Dashboard").Attr("title"), "Dashboard");
    EXPECT_EQ(items[1].Find("a", "Agent").Attr("title"), "Agent");
  }
}

// A page that serves is linked at the address it was served at (its path
// holds the page's secret); before, at its port's root.
TEST(Sidebar, ServedPagesAreLinkedWhereTheyServe) {
  auto model = std::make_shared<AppModel>();
  model->cfg().Debug.REPL = true;
  model->cfg().Debug.REPLWeb = 14179;
  SidebarComponent side{model, "Dashboard"};
  // The pair holds the REPL address first and the log address second, while the drawn links below
  // come in the opposite order.
  EXPECT_EQ(side.ReplLogURLs(), std::make_pair(std::string("http://127.0.0.1:14179/"),
                                               std::string("http://127.0.0.1:12858/")));
  // The store changes after the component was built and first asked, so the addresses have to be
  // read again on each call and not kept from construction.
  vantic::SetStoreText(model->Store(), vantic::kStoreReplPageURL, "http://127.0.0.1:14179/r3pl/");
  vantic::SetStoreText(model->Store(), vantic::kStoreLogPageURL, "http://127.0.0.1:12858/l0g/");
  EXPECT_EQ(
      Links(Node(side.Sidebar())),
      (std::vector<std::string>{"Dashboard /", "Agent /agent", "Web http://127.0.0.1:12858/l0g/",
                                "Web http://127.0.0.1:14179/r3pl/"}));
  vantic::SetStoreText(model->Store(), vantic::kStoreLogPageURL, "");
  EXPECT_EQ(side.ReplLogURLs().second, "http://127.0.0.1:12858/");
}

TEST(Sidebar, DebuggerPageAddress) {
  struct Case {
    std::string addr;
    std::string want;
  };
  // The host is kept and the page's port is one above the debugger's, so port 7000 gives 7001.
  for (const Case& c : std::initializer_list<Case>{{"1", "http://127.0.0.1:6832/quoma"},
                                                   {"10.0.0.5:7000", "http://10.0.0.5:7001/quoma"},
                                                   {"localhost", ""},
                                                   {"host:port", ""}}) {
    SCOPED_TRACE(c.addr);
    auto model = std::make_shared<AppModel>();
    model->cfg().Debug.DBGEmbed = true;
    model->cfg().Debug.DBGAddr = c.addr;
    SidebarComponent side{model, "Agent"};
    SidebarSections vars = side.SidebarVars();
    // The section itself depends on the embedded debugger, so it shows for all four addresses,
    // including those that yield no page.
    EXPECT_TRUE(vars.show_debug);
    EXPECT_EQ(vars.dbg_web, c.want);
  }
}

TEST(Sidebar, NoConfigurationShowsOnlyTheFixedEntries) {
  auto model = std::make_shared<AppModel>();
  model->cfg().Debug.REPL = true;
  model->cfg().Web.DBPort = 12860;
  // From here ConfigBase returns null. The REPL and database settings made above would otherwise
  // show their sections, so their absence proves that nothing is read from a dropped
  // configuration.
  model->DropConfig();
  SidebarComponent side{model, "Agent"};
  EXPECT_EQ(side.ReplLogURLs(), std::make_pair(std::string(), std::string()));
  SidebarSections vars = side.SidebarVars();
  EXPECT_FALSE(vars.show_debug || vars.show_repl || vars.show_dbs);
  EXPECT_EQ(Sections(Node(side.Sidebar())), (std::vector<Section>{{"Logs", {"Terminal"}}}));
}

TEST(Sidebar, EntriesSendTheirCommands) {
  auto model = std::make_shared<AppModel>();
  model->cfg().Debug.REPL = true;
  model->cfg().Debug.DBGEmbed = true;
  model->cfg().Debug.DBGAddr = "1";
  model->cfg().Web.DBPort = 12860;
  testing::Commands commands;
  // Binds the recorder to the machine the sidebar acts on, before any click, so that each
  // ExecCommand transition is kept.
  MUST(model->Mach()->HandlersBind(morvex::machine::HandlerRecord(&commands), {.id = "cmds"}));
  model->Mach()->Add1(states::RimoStates.Start);
  SidebarComponent side{model, "Dashboard"};
  Node shell(side.Sidebar());

  struct Case {
    std::string section, entry, command;
  };
  std::vector<Case> cases{{"Logs", "Terminal", "logs"},
                          {"REPL", "Terminal", "repl"},
                          {"Databases", "Framework", "dbvantic"},
                          {"Databases", "State Machine", "dbmach"},
                          {"Databases", "Larimo", "dbapp"},
                          {"Debugger", "Terminal", "dbg"},
                          {"Debugger", "Quoma", "dbgweb"},
                          {"Debugger", "Graph Diagram", "dbgdiaggraph"},
                          {"Debugger", "Machine Diagram", "dbgdiagmach"},
                          {"Debugger", "State Diagram", "dbgdiagstate"},
                          {"Debugger", "Steps Diagram", "dbgdiagsteps"},
                          {"Debugger", "Files", "dbgfiles"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section + " / " + c.entry);
    // Several sections have a "Terminal" entry, so the search is narrowed to one section's list.
    // The li is the first whose text contains the section name; its second child is the list.
    Node list = shell.FindAll("li", c.section)[0].Children()[1];
    Node entry = list.Find("a", c.entry);
    EXPECT_FALSE(entry.HasAttr("href"));
    // Comparing with the count before the click proves that one click sends exactly one command.
    // There is no waiting, so the command must be recorded by the time Fire returns.
    size_t before = commands.Seen().size();
    ASSERT_TRUE(entry.Fire("click"));
    std::vector<shared::AExecCommand> seen = commands.Seen();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().Command.Value, c.command);
    EXPECT_EQ(seen.back().Browser.Value, "");
  }
  // Links and the two pages send nothing.
  for (const Node& link : shell.FindAll("a")) {
    if (link.HasAttr("href")) {
      EXPECT_FALSE(link.Handles("click")) << link.Text();
    }
  }
  // REPLWeb was not set, so the only "Web" link here is the log page's.
  EXPECT_EQ(shell.Find("a", "Web").Attr("target"), "_blank");
  // Twelve cases give twelve commands in total, so nothing was sent besides the clicks above.
  EXPECT_EQ(commands.Seen().size(), cases.size());
}

TEST(Sidebar, TitlesOnlyExpandAndTheToggleFlips) {
  auto model = std::make_shared<AppModel>();
  model->cfg().Web.DBPort = 12860;
  morvex::machine::Machine& mach = *model->Mach();
  SidebarComponent side{model, "Dashboard"};

  // Draws the sidebar afresh on each call, because a Node keeps the tree it was made from and does
  // not follow later state changes.
  auto look = [&] {
    Node shell(side.Sidebar(weft::app::P().Text("content")));
    Node aside = shell.FindAll("aside")[0];
    Node list = shell.FindAll("li", "Databases")[0].Children()[1];
    return std::make_tuple(shell, aside.Class(), list.Class(),
                           shell.Find("span", "Dashboard").Class());
  };
  // A fresh agent: collapsed, icons only.
  auto [shell, aside, list, label] = look();
  EXPECT_TRUE(Node::HasClasses(aside, "w-16 transition-[width] duration-300 overflow-hidden"));
  EXPECT_EQ(list, "menu hidden");
  EXPECT_EQ(label, "whitespace-nowrap ml-2 hidden");
  EXPECT_EQ(shell.Find("div", "content").Class(), "p-4 h-full overflow-y-auto");
  EXPECT_EQ(shell.Find("div", "Dashboard").Class(), "px-4");

  // A click on a section title widens it; a second one changes nothing.
  for (int click = 0; click < 2; ++click) {
    // Both clicks go to the tree drawn while collapsed. A handler that flipped the state would
    // collapse the sidebar on the second click and fail the next check.
    ASSERT_TRUE(shell.Find("span", "Databases").Fire("click"));
    EXPECT_TRUE(mach.Is1(states::RimoStates.UiSidebarExpanded));
    auto [_, wide, open, shown] = look();
    EXPECT_TRUE(Node::HasClasses(wide, "w-64"));
    EXPECT_EQ(open, "menu");
    EXPECT_EQ(shown, "whitespace-nowrap ml-2");
  }
  // Only the toggle collapses.
  Node toggle = std::get<0>(look()).FindAll("button")[0];
  EXPECT_EQ(toggle.Attr("title"), "toggle sidebar");
  ASSERT_TRUE(toggle.Fire("click"));
  EXPECT_FALSE(mach.Is1(states::RimoStates.UiSidebarExpanded));
  // The same drawn button is fired again, so its handler must look at the current state on each
  // click: the first collapses, the second expands.
  ASSERT_TRUE(toggle.Fire("click"));
  EXPECT_TRUE(mach.Is1(states::RimoStates.UiSidebarExpanded));
}

TEST(Sidebar, IconsAreOutlineSvg) {
  auto model = std::make_shared<AppModel>();
  // These settings switch on the three optional sections, which the icon count below needs.
  model->cfg().Debug.REPL = true;
  model->cfg().Debug.DBGEmbed = true;
  model->cfg().Debug.DBGAddr = "1";
  model->cfg().Web.DBPort = 12860;
  SidebarComponent side{model, "Dashboard"};
  Node shell(side.Sidebar());
  // The svg icons are raw markup, which Text() leaves out.
  std::string text = shell.TextAndMarkup();
  size_t icons = 0;
  // Searching on from at + 1 steps past the match just counted; starting at the same place would
  // loop forever.
  for (size_t at = text.find("<svg"); at != std::string::npos; at = text.find("<svg", at + 1)) {
    ++icons;
  }
  EXPECT_EQ(icons, 7u);  // two pages, four sections, the toggle
  // Each fragment has to occur somewhere in the joined markup, not in every icon.
  for (std::string_view part : {"viewBox=\"0 0 24 24\"", "fill=\"none\"", "stroke=\"currentColor\"",
                                "stroke-width=\"1.5\"", "class=\"size-6\"",
                                "stroke-width=\"2\" stroke=\"currentColor\" class=\"my-1.5 "
                                "inline-block size-4\""}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
}

}  // namespace bot::web::sidebar_test
