// A real browser against live pages: headless Chromium (Selenium) clicks
// and watches random re-renders in each push mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/http/router.h"
#include "base/http/server.h"
#include "base/testing/run_program.h"
#include "morvex/pkg/machine/machine.h"
#include "quoma/assets.h"
#include "quoma/page.h"
#include "weft/pkg/app/html_gen/elements.h"

namespace quoma {
namespace {

using morvex::machine::Machine;
using namespace weft::app;

std::string BrowserTestDir() {
  std::string here = __FILE__;
  if (here[0] != '/') {
    std::string exe = std::filesystem::read_symlink("/proc/self/exe");
    here = exe.substr(0, exe.rfind('/')) + "/" + here;
  }
  return here.substr(0, here.rfind('/'));
}

// Text from a small alphabet with markup characters and characters outside
// the Basic Multilingual Plane, or now and then a blank one (the element
// holding it must then reach the client whole).
std::string RandomWords(std::mt19937& rng) {
  static const char* const kWords[] = {"alpha", "β", "<tag>", "a&b", "😀", "𝄞x", "\"q\"", "z"};
  static const char* const kBlanks[] = {" ", "\xC2\xA0", "\xE3\x80\x80"};  // U+00A0, U+3000
  if (rng() % 8 == 0) return kBlanks[rng() % std::size(kBlanks)];
  std::string out = kWords[rng() % std::size(kWords)];
  // Adds zero to two further words, so a non-blank text has one to three.
  for (int i = static_cast<int>(rng() % 3); i > 0; --i) {
    out += ' ';
    out += kWords[rng() % std::size(kWords)];
  }
  return out;
}

// A nested component whose output depends on its two fields alone, because the generator is seeded
// anew in every render. Seed 2 at version 3 seeds it with 15841 and gives the class "odd";
// rendering again without a change gives the same markup.
struct Leaf : Component<Leaf> {
  int seed = 0;
  int version = 0;
  LARIMO_RECORD(Leaf, "tests.QuomaLeaf", LARIMO_FIELD(seed), LARIMO_FIELD(version))
  UIPtr Render() override {
    std::mt19937 rng(static_cast<uint32_t>(seed * 7919 + version));
    return Section().Class(version % 2 ? "odd" : "even").Body(Span().Text(RandomWords(rng)));
  }
};

// Draws one item's markup from a generator seeded by its seed and version, so an unchanged item
// renders the same each time. A new version may change only a text or attribute, or pick another
// kind of element altogether, which makes the page handle both small edits and replacements.
UIPtr RenderItem(int seed, int version) {
  std::mt19937 rng(static_cast<uint32_t>(seed * 1000003 + version));
  switch (rng() % 4) {
    case 0:
      return Div()
          .Class("k" + std::to_string(rng() % 3))
          .DataSet("v", version)
          .Body(Span().Text(RandomWords(rng)), B().Text(RandomWords(rng)));
    case 1: {
      // Only the length counts: zero to three entries, so empty lists occur too.
      std::vector<int> items(rng() % 4);
      return Ul().Body(
          Range(items).Slice([&](int i) { return Li().Body(Span().Text(RandomWords(rng))); }));
    }
    case 2: {
      // Each render makes a new Leaf, so what it shows has to come from the seed and version set
      // here.
      auto leaf = std::make_shared<Leaf>();
      leaf->seed = seed;
      leaf->version = version;
      return Div().Body(leaf);
    }
    default:
      if (rng() % 2) {
        // The empty handler is there for its presence: from one version to the next a span can
        // gain or lose a click handler, or swap it for a title.
        return Span().OnClick([](Context&, Event&) {}).Text(RandomWords(rng));
      }
      return Span().Attr("title", RandomWords(rng)).Text(RandomWords(rng));
  }
}

// The live component under test. Its items and count are touched on the machine and need no lock,
// while the last event's text is also read by an HTTP route and has its own mutex. The fixed
// generator seed makes every page go through the same sequence of mutations.
struct Churn : quoma::Compo {
  int count = 0;
  struct Item {
    int seed;
    int version;
  };
  std::vector<Item> items;
  int next_seed = 1;
  std::mutex last_mu;
  std::string last;  // guarded by last_mu
  std::mt19937 rng{42};
  std::shared_ptr<Machine> mach =
      Machine::New(base::Background(), morvex::machine::Schema{{"A", {}}});
  std::shared_ptr<Machine> Mach() override { return mach; }

  UIPtr Render() override {
    return Div().Body(P().Body(Span().Text("Count: "), Span().ID("count").Text(count)),
                      Button().ID("inc").OnClick([this](Context&, Event&) { ++count; }).Text("+"),
                      // A click on the inner span reaches the button's handler with the
                      // span's own id and data.
                      Button()
                          .ID("outer")
                          .OnClick([this](Context&, Event& e) {
                            std::lock_guard lock(last_mu);
                            // The separators stay even when a part is empty, so each value keeps
                            // its place.
                            last = e.data["id"] + "|" + e.data["data"] + "|" + e.data["name"] +
                                   "|" + e.data["value"];
                          })
                          .Body(Span().ID("inner").Attr("data-quoma", "d1").Text("in")),
                      Div().ID("items").Body(Range(items).Slice(
                          [this](int i) { return RenderItem(items[i].seed, items[i].version); })));
  }

  // One random change; runs on the machine.
  void Mutate() {
    // An empty list can only grow; this also keeps the remainders by items.size() below from
    // dividing by zero.
    switch (items.empty() ? 0 : rng() % 3) {
      case 0:
        // The extra one in the remainder lets an item go in after the last. Seeds are never
        // reused, so an inserted item is not a copy of an erased one.
        items.insert(items.begin() + static_cast<ptrdiff_t>(rng() % (items.size() + 1)),
                     Item{next_seed++, 0});
        break;
      case 1:
        items.erase(items.begin() + static_cast<ptrdiff_t>(rng() % items.size()));
        break;
      default:
        ++items[rng() % items.size()].version;
    }
  }
};

// Serves three pages from one server, each with its own component and push mode. The /ctl/ routes
// let the Python peer cause changes and read the server's state while it drives the browser.
TEST(PageBrowser, ChromiumClicksAndFollowsRandomRerendersInEveryPushMode) {
  if (!std::filesystem::exists("/usr/bin/chromedriver")) GTEST_SKIP() << "chromium-driver missing";
  struct Mode {
    std::string name;
    Opts opts;
  };
  // The last mode sets neither diff flag and so sends whole pages. The delay is 1 ms because zero
  // would select the 200 ms default.
  std::vector<Mode> modes{{"dom", {.Debounce = std::chrono::milliseconds(1), .DiffDom = true}},
                          {"diff", {.Debounce = std::chrono::milliseconds(1), .DiffHtml = true}},
                          {"html", {.Debounce = std::chrono::milliseconds(1)}}};
  base::http::Router router;
  std::vector<std::shared_ptr<Page<Churn>>> pages;
  for (Mode& mode : modes) {
    // Must agree with the pattern given to the outer router below, since the page's own routes
    // carry this prefix.
    mode.opts.Prefix = "/" + mode.name;
    auto page = MUST(New(base::Background(), std::make_shared<Churn>(), mode.opts));
    pages.push_back(page);
    router.Handle("/" + mode.name + "/", page->NewHandler());
    router.Handle("POST /ctl/" + mode.name + "/churn", [page](base::http::Request& request) {
      int n = std::stoi(request.Query("n").value_or("1000"));
      auto compo = page->Compo();
      for (int i = 0; i < n; ++i) {
        // The change and its render share one evaluation: HRefresh may run only on the component's
        // machine, and this way every single mutation is rendered before the next one.
        compo->mach->Eval("test", [&] {
          compo->Mutate();
          page->HRefresh();
        });
      }
      return base::http::Response::Text(200, "done");
    });
    router.Handle("GET /ctl/" + mode.name + "/last", [page](base::http::Request&) {
      auto compo = page->Compo();
      std::lock_guard lock(compo->last_mu);
      return base::http::Response::Text(200, compo->last);
    });
    router.Handle("GET /ctl/" + mode.name + "/hash", [page](base::http::Request&) {
      // HTML waits for an evaluation, which is allowed here because the route does not run on the
      // machine. An empty answer means that the render did not run.
      std::optional<std::string> html = page->HTML();
      return base::http::Response::Text(200, html ? DomHashHtml(*html) : "");
    });
  }
  base::http::Server server = MUST(base::http::Server::Start(router.AsHandler()));
  auto got = base::RunProgram({"/usr/bin/python3", BrowserTestDir() + "/browser_peer.py",
                               server.Url(), "dom,diff,html", "1000"},
                              {.stderr_to = base::StderrTo::kCapture});
  // The peer's verdict is its exact standard output; its captured error output explains a failure.
  EXPECT_EQ(got.out, "ok\n") << got.err;
  if (std::getenv("QUOMA_PEER_VERBOSE") != nullptr) std::fprintf(stderr, "%s", got.err.c_str());
}

}  // namespace
}  // namespace quoma

namespace quoma {
namespace {

// A WebSocket endpoint whose messages the test peer scripts over HTTP.
struct Scripted {
  std::mutex mu;
  // The latest connection; a reconnecting browser replaces the earlier one.
  std::shared_ptr<base::http::WebSocket> socket;  // guarded by mu
  std::vector<std::string> received;              // guarded by mu
};

// Tests the browser script without a live page behind it. The peer posts to /ctl/send what the
// browser is to receive and reads from /ctl/received what the browser sent, so it controls each
// message and its timing.
TEST(PageBrowser, ClientRequestsRedrawsAndQueuesBinaryMessagesByItsRules) {
  if (!std::filesystem::exists("/usr/bin/chromedriver")) GTEST_SKIP() << "chromium-driver missing";
  auto scripted = std::make_shared<Scripted>();
  base::http::Router router;
  router.Handle("GET /{$}", [](base::http::Request&) {
    base::http::Response r = base::http::Response::Text(
        200, DefaultHtmlPage(R"(<div data-quoma-root><button id="b">x</button><p id="t">p</p>)"
                             R"(<button id="h" data-quoma-click="abcd1234">h</button></div>)"));
    std::string& body = r.body;
    // The libraries come before quoma.js because classic scripts run in document order. The
    // document must contain "</head>": otherwise find returns npos and insert throws.
    body.insert(
        body.find("</head>"),
        R"(<script src="/assets/jquery.js"></script><script src="/assets/idiomorph.min.js"></script>)"
        R"(<script src="/assets/quoma.js" data-ws="/ws"></script>)");
    r.headers.Set("Content-Type", "text/html; charset=utf-8");
    return r;
  });
  router.Handle("GET /assets/{name}", [](base::http::Request& request) {
    std::optional<std::string_view> file = AssetFile(request.PathValue("name"));
    if (!file) return base::http::Response::Status(404);
    base::http::Response r;
    r.headers.Set("Content-Type", "text/javascript");
    r.body = std::string(*file);
    return r;
  });
  router.Handle("GET /ws", [scripted](base::http::Request&, base::http::Responder responder) {
    // Shared, because this handler keeps reading from the socket while /ctl/send writes to it from
    // another request.
    auto socket = std::make_shared<base::http::WebSocket>(MUST(responder.AcceptWebSocket()));
    {
      std::lock_guard lock(scripted->mu);
      scripted->socket = socket;
    }
    for (;;) {
      base::Result<base::http::Message> m = socket->Read(base::Background());
      if (!m.ok()) return;
      // Locked only after Read returns; holding the lock while waiting for a message would block
      // both /ctl/ routes.
      std::lock_guard lock(scripted->mu);
      scripted->received.push_back(m->data);
    }
  });
  router.Handle("POST /ctl/send", [scripted](base::http::Request& request) {
    std::shared_ptr<base::http::WebSocket> socket;
    {
      std::lock_guard lock(scripted->mu);
      // Copies the pointer so that the write below happens without the lock and the reading loop
      // can go on recording.
      socket = scripted->socket;
    }
    // No browser has opened the WebSocket yet.
    if (!socket) return base::http::Response::Status(409);
    bool binary = request.Query("kind").value_or("") == "binary";
    MUST(socket->Write(base::Background(), binary ? base::http::Message::Binary(request.body)
                                                  : base::http::Message::Text(request.body)));
    return base::http::Response::Status(200);
  });
  router.Handle("GET /ctl/received", [scripted](base::http::Request&) {
    std::lock_guard lock(scripted->mu);
    std::string out;
    // The list is never cleared, so each call returns all messages since the start, in order of
    // arrival.
    for (const std::string& m : scripted->received) out += m + "\n";
    return base::http::Response::Text(200, out);
  });
  base::http::Server server = MUST(base::http::Server::Start(router.AsHandler()));
  auto got =
      base::RunProgram({"/usr/bin/python3", BrowserTestDir() + "/client_peer.py", server.Url()},
                       {.stderr_to = base::StderrTo::kCapture});
  EXPECT_EQ(got.out, "ok\n") << got.err;
}

}  // namespace
}  // namespace quoma
