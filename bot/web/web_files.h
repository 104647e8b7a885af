#pragma once
// The files the agent's web server serves under "/web/": the framework's
// page assets ("web/assets/deps/...") and the application's own, the four
// browser logos of the dashboard ("web/assets/chrome.svg", "chromium.svg",
// "edge.svg", "brave.svg"). Compiled in; made once and never destroyed.
//
//   agent.Store().Web = bot::web::AppWebFiles();
#include <memory>

#include "base/http/static_files.h"

namespace bot::web {

std::shared_ptr<const base::http::FileTree> AppWebFiles();

}  // namespace bot::web
