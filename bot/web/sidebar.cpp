#include "bot/web/sidebar.h"

#include "base/format/format.h"
#include "bot/shared/args.h"
#include "bot/states/rimo_states.h"
#include "bot/web/icons.h"
#include "morvex/pkg/machine/args.h"
#include "morvex/pkg/machine/machine.h"
#include "vantic/agent.h"
#include "vantic/shared/config.h"
#include "vantic/web/browser/base_page.h"
#include "weft/pkg/app/html_gen/elements.h"
#include "weft/pkg/app/keyed.h"

namespace bot::web {

namespace sidebar_detail {

using namespace weft::app;

// One entry of a section: a command, or (with a URL) a link of its own.
struct Entry {
  std::string_view text;
  const shared::Command* command = nullptr;
  std::string url;
};

}  // namespace sidebar_detail

using namespace sidebar_detail;

std::string LoopbackUrl(int port) { return base::Sprintf("http://127.0.0.1:%d/", port); }

bool SidebarComponent::SidebarExpanded() const {
  std::shared_ptr<morvex::machine::Machine> mach = Model ? Model->Mach() : nullptr;
  return mach && mach->Is1(states::RimoStates.UiSidebarExpanded);
}

std::string SidebarComponent::SidebarWidth() const { return SidebarExpanded() ? "w-64" : "w-16"; }

std::string SidebarComponent::SidebarHide() const { return SidebarExpanded() ? "" : " hidden"; }

UIPtr SidebarComponent::SidebarLabel(std::string_view label) const {
  return Span().Class("whitespace-nowrap ml-2" + SidebarHide()).Text(std::string(label));
}

EventHandler SidebarComponent::ToggleSidebar() const {
  std::shared_ptr<vantic::web::browser::Model> model = Model;
  return [model](Context&, Event&) {
    if (std::shared_ptr<morvex::machine::Machine> mach = model->Mach()) {
      mach->Toggle1(states::RimoStates.UiSidebarExpanded);
    }
  };
}

EventHandler SidebarComponent::ExpandSidebar() const {
  std::shared_ptr<vantic::web::browser::Model> model = Model;
  return [model](Context&, Event&) {
    if (std::shared_ptr<morvex::machine::Machine> mach = model->Mach()) {
      mach->Add1(states::RimoStates.UiSidebarExpanded);
    }
  };
}

EventHandler SidebarComponent::ExecCmd(const shared::Command& command) const {
  std::shared_ptr<vantic::web::browser::Model> model = Model;
  // The command is one of the constants, copied: nothing of the page's
  // event reaches the arguments.
  shared::AExecCommand args;
  args.Command = command;
  return [model, args](Context&, Event&) {
    if (std::shared_ptr<morvex::machine::Machine> mach = model->Mach()) {
      mach->Add1(states::RimoStates.ExecCommand, morvex::machine::Pass(args));
    }
  };
}

namespace sidebar_detail {

UIPtr Section(const SidebarComponent& side, std::string_view name, std::string_view icon,
              const std::vector<Entry>& entries) {
  std::vector<UIPtr> items;
  for (const Entry& entry : entries) {
    if (entry.command) {
      items.push_back(
          Li().Body(A().OnClick(side.ExecCmd(*entry.command)).Text(std::string(entry.text))));
    } else {
      items.push_back(Li().Body(A().Class("flex items-center")
                                    .Href(entry.url)
                                    .Target("_blank")
                                    .Text(std::string(entry.text))));
    }
  }
  return Li().Body(Span()
                       .Class("menu-title flex items-center cursor-pointer")
                       .Title(std::string(name))
                       .OnClick(side.ExpandSidebar())
                       .Body(Raw(icon), side.SidebarLabel(name)),
                   Ul().Class("menu" + side.SidebarHide()).Body(items));
}

}  // namespace sidebar_detail

UIPtr SidebarComponent::LogsItem(const std::string& log_web) const {
  std::vector<Entry> entries{{"Terminal", &shared::CommandLogs}};
  if (!log_web.empty()) entries.push_back({"Web", nullptr, log_web});
  return Section(*this, "Logs", kIconLogs, entries);
}

UIPtr SidebarComponent::ReplItem(const std::string& repl_web) const {
  std::vector<Entry> entries{{"Terminal", &shared::CommandREPL}};
  if (!repl_web.empty()) entries.push_back({"Web", nullptr, repl_web});
  return Section(*this, "REPL", kIconRepl, entries);
}

UIPtr SidebarComponent::DbsItem() const {
  return Section(*this, "Databases", kIconDatabases,
                 {{"Framework", &shared::CommandDBVantic},
                  {"State Machine", &shared::CommandDBMach},
                  {"Larimo", &shared::CommandDBApp}});
}

UIPtr SidebarComponent::DebugItem(const std::string& dbg_web) const {
  std::vector<Entry> entries{{"Terminal", &shared::CommandDbg}};
  if (!dbg_web.empty()) entries.push_back({"Quoma", &shared::CommandDbgWeb});
  for (const Entry& entry : {Entry{"Graph Diagram", &shared::CommandDbgDiagGraph},
                             Entry{"Machine Diagram", &shared::CommandDbgDiagMach},
                             Entry{"State Diagram", &shared::CommandDbgDiagState},
                             Entry{"Steps Diagram", &shared::CommandDbgDiagSteps},
                             Entry{"Files", &shared::CommandDbgFiles}}) {
    entries.push_back(entry);
  }
  return Section(*this, "Debugger", kIconDebugger, entries);
}

SidebarSections SidebarComponent::SidebarVars() const {
  SidebarSections vars;
  const vantic::shared::Config* cfg = Model ? Model->ConfigBase() : nullptr;
  if (!cfg) return vars;
  vars.show_debug = cfg->Debug.DBGEmbed && !cfg->Debug.DBGAddr.empty();
  vars.show_repl = cfg->Debug.REPL;
  vars.show_dbs = cfg->Web.DBPort > 0;
  if (vars.show_debug) {
    base::Result<std::vector<std::string>> addrs = cfg->Debug.DbgAddrs();
    if (addrs.ok() && addrs->size() == 3)
      vars.dbg_web = base::Sprintf("http://%s/quoma", (*addrs)[1]);
  }
  return vars;
}

std::pair<std::string, std::string> SidebarComponent::ReplLogURLs() const {
  const vantic::shared::Config* cfg = Model ? Model->ConfigBase() : nullptr;
  if (!cfg) return {};
  // A page that serves is reached only under its secret path, which its
  // address in the store holds; the port's root answers 403.
  auto served = [this](std::string_view key, int port) {
    std::string url = vantic::StoreText(Model->Store(), key);
    return url.empty() ? LoopbackUrl(port) : url;
  };
  std::string repl_web = cfg->Debug.REPL && cfg->Debug.REPLWeb > 0
                             ? served(vantic::kStoreReplPageURL, cfg->Debug.REPLWeb)
                             : std::string();
  std::string log_web =
      cfg->Web.LogPort > 0 ? served(vantic::kStoreLogPageURL, cfg->Web.LogPort) : std::string();
  return {repl_web, log_web};
}

UIPtr SidebarComponent::Menu(const SidebarSections& vars, const std::string& repl_web,
                             const std::string& log_web) const {
  std::vector<UIPtr> items{
      Li().Body(A().Class("flex items-center")
                    .Title("Dashboard")
                    .Href("/")
                    .Body(Raw(kIconDashboard), SidebarLabel("Dashboard"))),
      Li().Body(A().Class("flex items-center")
                    .Title("Agent")
                    .Href("/agent")
                    .Body(Raw(kIconAgent), SidebarLabel("Agent"))),
      LogsItem(log_web),
  };
  if (vars.show_repl) items.push_back(ReplItem(repl_web));
  if (vars.show_dbs) items.push_back(DbsItem());
  if (vars.show_debug) items.push_back(DebugItem(vars.dbg_web));
  return Ul().Class("menu w-full grow flex-nowrap").Body(items);
}

UIPtr SidebarComponent::Shell(std::vector<UIPtr> content) const {
  SidebarSections vars = SidebarVars();
  auto [repl_web, log_web] = ReplLogURLs();
  // The menu is a keyed part: a page's refresh draws it again only when
  // the width or the configured entries changed.
  std::string key =
      PartKey({"menu", KeyFlag(SidebarExpanded()), KeyFlag(vars.show_debug),
               KeyFlag(vars.show_repl), KeyFlag(vars.show_dbs), vars.dbg_web, repl_web, log_web});
  UIPtr menu = Keyed(std::move(key),
                     [this, vars, repl_web, log_web] { return Menu(vars, repl_web, log_web); });

  return Div()
      .Class("flex h-full overflow-hidden")
      .Body(Aside()
                .Class("flex flex-col shrink-0 bg-base-200 border-e border-base-200 "
                       "transition-[width] duration-300 overflow-hidden " +
                       SidebarWidth())
                .Body(menu),
            Div()
                .Class("flex flex-col flex-1 min-w-0 h-full overflow-hidden")
                .Body(Nav()
                          .Class("navbar w-full bg-base-300")
                          .Body(Button()
                                    .Class("btn btn-square btn-text")
                                    .Title("toggle sidebar")
                                    .OnClick(ToggleSidebar())
                                    .Body(Raw(kIconToggle)),
                                Div().Class("px-4").Text(PageTitle)),
                      Div().Class("p-4 h-full overflow-y-auto").Body(std::move(content))));
}

}  // namespace bot::web
