#pragma once
// `SidebarComponent`: the navigation shell of the application's dashboard
// and agent page. A collapsible menu on the left (the two pages, the logs,
// the REPL, the SQLite viewers and the debugger), a top bar with the
// collapse toggle and the page's title, and the page's content on the
// right.
//
//   bot::web::SidebarComponent side{.Model = model, .PageTitle = "Agent"};
//   weft::app::UIPtr page = side.Sidebar(content);
//
// Expanded or collapsed is no state of the page but the agent machine's
// `UiSidebarExpanded`, so every page and tab shows the same width. The
// tool entries are not links: a click adds `ExecCommand` with a command
// from the constants below, and the agent opens the tool. Which sections
// show is read from the configuration on every render.
//
// Renders and the click handlers run on the agent machine (live-page
// evaluations); the handlers only queue mutations and never wait.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "bot/shared/commands.h"
#include "weft/pkg/app/html_element.h"
#include "weft/pkg/app/ui.h"

namespace vantic::web::browser {
class Model;
}  // namespace vantic::web::browser

namespace bot::web {

// What the sidebar shows beside the always-present entries.
struct SidebarSections {
  bool show_debug = false;  // Debug.DBGEmbed with a Debug.DBGAddr
  bool show_repl = false;   // Debug.REPL
  bool show_dbs = false;    // Web.DBPort above 0
  std::string dbg_web;      // "http://<debugger web address>/quoma", or empty
};

// "http://127.0.0.1:<port>/", the form of the web REPL's and log page's
// addresses.
std::string LoopbackUrl(int port);

struct SidebarComponent {
  std::shared_ptr<vantic::web::browser::Model> Model;
  std::string PageTitle;

  // The whole shell around `content`, in the order given.
  template <typename... Nodes>
  weft::app::UIPtr Sidebar(Nodes&&... content) const {
    return Shell(weft::app::FilterUIElems(weft::app::NodeList(std::forward<Nodes>(content)...)));
  }
  weft::app::UIPtr Shell(std::vector<weft::app::UIPtr> content) const;
  // The menu's list of entries.
  weft::app::UIPtr Menu(const SidebarSections& vars, const std::string& repl_web,
                        const std::string& log_web) const;

  // UiSidebarExpanded on the model's machine.
  bool SidebarExpanded() const;
  // "w-64" expanded, "w-16" collapsed.
  std::string SidebarWidth() const;
  // "" expanded, " hidden" collapsed.
  std::string SidebarHide() const;
  weft::app::UIPtr SidebarLabel(std::string_view label) const;

  // Toggle1 of UiSidebarExpanded; the only way to collapse.
  weft::app::EventHandler ToggleSidebar() const;
  // Add1 of UiSidebarExpanded: a section title never collapses.
  weft::app::EventHandler ExpandSidebar() const;
  // Adds ExecCommand with `command` and no browser.
  weft::app::EventHandler ExecCmd(const shared::Command& command) const;

  weft::app::UIPtr LogsItem(const std::string& log_web) const;
  weft::app::UIPtr ReplItem(const std::string& repl_web) const;
  weft::app::UIPtr DbsItem() const;
  weft::app::UIPtr DebugItem(const std::string& dbg_web) const;

  SidebarSections SidebarVars() const;
  // The web REPL's and the log page's addresses, each empty when off.
  std::pair<std::string, std::string> ReplLogURLs() const;
};

}  // namespace bot::web
