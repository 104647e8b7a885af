/*
 * Builds a single file tree on first use, copying in the framework's assets and adding the four
 * logos, and hands the same tree to every caller.
 */
#include "bot/web/web_files.h"

#include <string_view>

#include "vantic/web/browser/pages.h"

namespace bot::web {

// The logos, compiled in (CMakeLists.txt).
namespace web_files_internal {
std::string_view LogoChrome();
std::string_view LogoChromium();
std::string_view LogoEdge();
std::string_view LogoBrave();
}  // namespace web_files_internal

std::shared_ptr<const base::http::FileTree> AppWebFiles() {
  // Served from the server's threads until the process ends.
  static const std::shared_ptr<const base::http::FileTree>* tree = [] {
    using namespace web_files_internal;
    auto files = std::make_shared<base::http::FileTree>();
    std::shared_ptr<const base::http::FileTree> framework = vantic::web::browser::WebAssets();
    // The paths come from the same tree that is searched, so each lookup finds its file.
    for (const std::string& path : framework->Paths()) files->Add(path, *framework->Find(path));
    files->Add("web/assets/chrome.svg", LogoChrome());
    files->Add("web/assets/chromium.svg", LogoChromium());
    files->Add("web/assets/edge.svg", LogoEdge());
    files->Add("web/assets/brave.svg", LogoBrave());
    // The tree becomes const once filled. Initialization of a static local runs once, even when
    // several threads make the first call together.
    return new std::shared_ptr<const base::http::FileTree>(std::move(files));
  }();
  return *tree;
}

}  // namespace bot::web
