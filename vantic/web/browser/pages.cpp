/*
 * Supplies what the page templates need in compiled form: the tree of embedded browser assets, the
 * options for one live page, and the construction of the stock page set. NewPages builds the two
 * components over one shared model and leaves binding, defaults and undoing failures to
 * NewPagesCustom.
 */
#include "vantic/web/browser/pages.h"

namespace vantic::web::browser {

// The browser libraries (CMakeLists.txt: from npm, the utility CSS made at
// build time) and our chart helpers, compiled in.
namespace pages_assets_internal {
std::string_view FlyonCss();
std::string_view FlyonJs();
std::string_view TailwindCss();
std::string_view ChartJs();
std::string_view UtilsJs();
}  // namespace pages_assets_internal

std::shared_ptr<const base::http::FileTree> WebAssets() {
  // Made once and never destroyed: pages serve it from their own threads.
  static const std::shared_ptr<const base::http::FileTree>* tree = [] {
    using namespace pages_assets_internal;
    // Filled while still mutable, then published as const, so threads that share the tree only
    // read it.
    auto files = std::make_shared<base::http::FileTree>();
    files->Add("web/assets/deps/flyonui.css", FlyonCss());
    files->Add("web/assets/deps/flyonui.js", FlyonJs());
    files->Add("web/assets/deps/tailwind.css", TailwindCss());
    files->Add("web/assets/deps/chart.js", ChartJs());
    files->Add("web/assets/deps/utils.js", UtilsJs());
    return new std::shared_ptr<const base::http::FileTree>(std::move(files));
  }();
  return *tree;
}

namespace pages_internal {

// Called once for each page, as body class and prefix differ between the two while model, debounce
// and hosts are the same.
quoma::Opts PageOpts(const std::shared_ptr<Model>& model, std::string body_class,
                     std::chrono::nanoseconds debounce, std::string prefix,
                     std::vector<std::string> hosts) {
  quoma::Opts opts;
  opts.HtmlPage = HtmlPage(model, std::move(body_class));
  opts.Debounce = debounce;
  opts.DiffHtml = false;
  opts.DiffDom = true;
  opts.Prefix = std::move(prefix);
  opts.Hosts = std::move(hosts);
  return opts;
}

}  // namespace pages_internal

base::Result<std::shared_ptr<Pages<Dashboard, AgentUI>>> NewPages(
    const base::Context& ctx, std::shared_ptr<Model> model, std::string dash_prefix,
    std::string agent_prefix, std::chrono::nanoseconds debounce, std::vector<std::string> hosts) {
  // LinkifyURLs is fixed in the dashboard from here on; later changes to the settings do not reach
  // this page set.
  PageSettings settings = CurrentPageSettings();
  auto dash = std::make_shared<Dashboard>(model, settings.LinkifyURLs);
  dash->FormBackend = "openai";
  auto agent = std::make_shared<AgentUI>(model);
  // Empty prefixes and a debounce of zero or less are passed on untouched and replaced there.
  return NewPagesCustom<Dashboard, AgentUI>(ctx, model, std::move(dash), std::move(agent),
                                            std::move(dash_prefix), std::move(agent_prefix),
                                            debounce, std::move(hosts));
}

}  // namespace vantic::web::browser
