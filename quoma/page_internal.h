#pragma once
// What the page's source files (page.cpp, page_http.cpp) share of its
// private parts. Not part of the package's API.
#include <string>

#include "base/http/websocket.h"
#include "quoma/page.h"

namespace quoma {

struct PageBase::Client {
  std::string id;
  base::http::WebSocket ws;
};

}  // namespace quoma
