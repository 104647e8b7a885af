#pragma once
// A live page served on a loopback port for tests, the components they
// share, and what a test client says and reads over the page's WebSocket.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/client.h"
#include "base/http/server.h"
#include "base/http/websocket.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/testing/eval_patiently.h"
#include "quoma/page.h"
#include "quoma/text_diff.h"
#include "weft/pkg/app/html_gen/elements.h"

namespace quoma::page_testing {

using base::http::Message;
using base::http::WebSocket;
using morvex::machine::Machine;
using namespace weft::app;

// The tests' evals wait for their turn as long as EvalPatiently does: a
// machine busy with the whole suite can pass the default 1 s, and an eval
// given up on never runs its function.
inline std::shared_ptr<Machine> NewMachine() {
  std::shared_ptr<Machine> mach =
      Machine::New(base::Background(), morvex::machine::Schema{{"A", {}}});
  mach->EvalTimeout = morvex::machine::testing::kEvalPatience;
  return mach;
}

struct Counter : quoma::Compo {
  int count = 0;
  std::atomic<int> clicks{0};
  std::shared_ptr<Machine> mach = NewMachine();
  std::shared_ptr<Machine> Mach() override { return mach; }
  UIPtr Render() override {
    return Div().Body(P().Body(Span().Text("Count: "), Span().ID("count").Text(count)),
                      Button()
                          .ID("inc")
                          .OnClick([this](Context&, Event& e) {
                            ++count;
                            ++clicks;
                            last_button = e.data["button"];
                            last_client_x = e.data["clientX"];
                          })
                          .Text("+"));
  }
  std::string last_button, last_client_x;
};

// A component's page served under /app/ on a loopback port.
template <class C>
struct ServedCompo {
  std::shared_ptr<C> compo;
  std::shared_ptr<Page<C>> page;
  base::http::Server server;
  std::string base_url;  // http://127.0.0.1:port/app

  ServedCompo(std::shared_ptr<C> c, Opts opts) : compo(std::move(c)), server(Start(opts)) {
    base_url = server.Url() + "/app";
  }
  base::http::Server Start(Opts& opts) {
    if (opts.Prefix.empty()) opts.Prefix = "/app/";
    page = MUST(New(base::Background(), compo, opts));
    return MUST(base::http::Server::Start(page->NewHandler()));
  }
  std::string WsUrl() const {
    return "ws://127.0.0.1:" + std::to_string(server.Port()) + "/app/ws";
  }
};

struct Served : ServedCompo<Counter> {
  std::shared_ptr<Counter>& counter = compo;

  explicit Served(Opts opts) : ServedCompo(std::make_shared<Counter>(), opts) {}
  std::string Get() {
    base::http::Client client;
    base::http::Response r = MUST(client.Get(base::Background(), base_url + "/"));
    EXPECT_EQ(r.status, 200);
    return r.body;
  }
};

inline nlohmann::json ReadJson(WebSocket& ws) {
  base::CancellableContext limit = base::WithTimeout(base::Background(), std::chrono::seconds(10));
  base::Result<Message> m = ws.Read(limit.ctx);
  limit.cancel();
  if (!m.ok()) return nlohmann::json{{"error", m.error().Message()}};
  return nlohmann::json::parse(m->data);
}

// The first 8-hex handler id of `event` in the page. Plain string search:
// std::regex shares locale caches between threads, which the thread
// sanitizer reports when clients parse pages at once.
inline std::string HandlerIdIn(const std::string& html, const std::string& event = "click") {
  const std::string marker = "data-quoma-" + event + "=\"";
  for (size_t at = html.find(marker); at != std::string::npos; at = html.find(marker, at + 1)) {
    std::string_view id = std::string_view(html).substr(at + marker.size(), 9);
    if (id.size() == 9 && id[8] == '"' &&
        id.substr(0, 8).find_first_not_of("0123456789abcdef") == std::string_view::npos) {
      return std::string(id.substr(0, 8));
    }
  }
  return "";
}

inline void Click(WebSocket& ws, const std::string& handler) {
  MUST(ws.Write(base::Background(), Message::Text(R"({"type":"click","handler":")" + handler +
                                                  R"(","button":0,"clientX":12.5})")));
}

// The page a client holds after a diff message.
inline std::string ApplyDiffMessage(const std::string& held, const nlohmann::json& diff) {
  std::vector<TextDiffOp> ops;
  for (const auto& op : diff["ops"]) {
    ops.push_back({.op = op["op"].get<int8_t>(),
                   .pos = op["pos"].get<int64_t>(),
                   .len = op.value("len", int64_t{0}),
                   .text = op.value("text", std::string())});
  }
  return MUST(ApplyTextDiff(held, ops));
}

// A page whose click asks for a push at once.
struct Urgent : quoma::Compo {
  int count = 0;
  std::weak_ptr<PageBase> page;
  std::shared_ptr<Machine> mach = NewMachine();
  std::shared_ptr<Machine> Mach() override { return mach; }
  UIPtr Render() override {
    return Div().Body(Span().Text(count), Button().OnClick([this](Context&, Event&) {
      ++count;
      if (auto p = page.lock()) p->RequestPushNow();
    }));
  }
};

// A paragraph and a list whose texts, attribute and length each step sets.
struct Shapes : quoma::Compo {
  std::string text = "a", title = "t";
  int items = 1;
  std::shared_ptr<Machine> mach = NewMachine();
  std::shared_ptr<Machine> Mach() override { return mach; }
  UIPtr Render() override {
    return Div().Body(
        P().Attr("title", title).Text(text),
        Ul().Body(Range(std::vector<int>(items, 0)).Slice([](int i) { return Li().Text(i); })));
  }
};

}  // namespace quoma::page_testing
