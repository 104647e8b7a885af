// The extension in headless Chromium: the browser loads it from its
// private directory, its worker dials the web server's tunnel, and the
// bridge drives the browser's windows and tabs through it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/cdp/cdp.h"
#include "base/cdp/testing/headless_chromium.h"
#include "base/rpc/conn.h"
#include "base/testing/temp_dir.h"
#include "bot/chrome_ext.h"
#include "bot/chrome_ext_bridge.h"
#include "bot/larimo.h"
#include "bot/pagloom/pagloom.h"
#include "bot/states/rimo_states.h"
#include "bot/tests/agent_fixture.h"
#include "morvex/pkg/rpc/client.h"
#include "morvex/pkg/rpc/states/states.h"
#include "morvex/tools/relay/types/types.h"
#include "pkg/chrome_ext/dist.h"
#include "vantic/web/web_server.h"

namespace bot {
namespace chrome_ext_browser_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The agents of this program prepare the extension once, in the runtime
// directory. Other test programs on the machine share the user's, and write
// their own web address into its stub (a reloaded worker then dials them):
// this program gets a runtime directory of its own before any test runs.
class PrivateRuntimeDir : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "bot_tests_run_XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) return;  // made 0700
    path_ = name;
    setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }

 private:
  std::string path_;
};
[[maybe_unused]] const ::testing::Environment* const kPrivateRuntimeDir =
    ::testing::AddGlobalTestEnvironment(new PrivateRuntimeDir);

std::string FreeAddr() {
  auto listener = MUST(base::ListenTcp("127.0.0.1:0"));
  return listener->Addr();
}

// Waits until `done` holds, asking every 50 ms.
bool Within(std::chrono::seconds limit, const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// A client other than `old` that is Ready.
std::shared_ptr<morvex::rpc::Client> NewReady(ChromeExtBridge& bridge,
                                              const std::shared_ptr<morvex::rpc::Client>& old,
                                              std::chrono::seconds limit) {
  std::shared_ptr<morvex::rpc::Client> found;
  Within(limit, [&] {
    found = bridge.CurrentClient();
    return found && found != old && bridge.Ready();
  });
  return found != old && bridge.Ready() ? found : nullptr;
}

size_t CountTabs(const std::vector<WindowInfo>& windows) {
  size_t tabs = 0;
  for (const WindowInfo& w : windows) tabs += w.Tabs ? w.Tabs->size() : 0;
  return tabs;
}

// The id the tunnel admits and the wake reloads is the one the browser
// gives the extension, also when its directory is reached through a link
// (a home directory under a linked /home, say).
TEST(ChromeExtBrowser, TheIdOfADirectoryThroughALinkIsTheBrowsers) {
  if (!base::cdp::HeadlessChromium::Installed()) GTEST_SKIP() << "no chromium";
  base::TempDir dir("ext_link");
  fs::path real = dir.path() / "real" / "ext";
  fs::create_directories(real);
  ASSERT_TRUE(pkg::chrome_ext::WriteDist(real.string()).ok());
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "home");
  std::string linked = (dir.path() / "home" / "ext").string();

  base::cdp::HeadlessChromium chromium(ChromeExtArgs(linked));
  ASSERT_TRUE(chromium.ok()) << chromium.error();
  base::cdp::Endpoint endpoint(chromium.Address());
  std::string found;
  EXPECT_TRUE(Within(10s, [&] {
    base::Result<std::vector<base::cdp::TargetInfo>> targets = endpoint.Targets(base::Background());
    if (!targets.ok()) return false;
    for (const base::cdp::TargetInfo& t : *targets) {
      if (t.type == "service_worker" && t.url.starts_with("chrome-extension://")) found = t.url;
    }
    return !found.empty();
  }));
  EXPECT_EQ(found, "chrome-extension://" + ChromeExtID(linked) + "/worker.js");
}

TEST(ChromeExtBrowser, TheExtensionServesTheBridgeInChromium) {
  if (!base::cdp::HeadlessChromium::Installed()) GTEST_SKIP() << "no chromium";
  base::TempDir dir("ext_browser");
  fs::path runtime = dir.path() / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  // The web server's address, known before the stub is patched with it.
  std::string addr = FreeAddr();
  const ChromeExtPrepared& ext = ProcessChromeExt().Get([&] {
    return PrepareChromeExt(
        [&](std::string_view key) { return key == "XDG_RUNTIME_DIR" ? runtime.string() : ""; },
        addr);
  });
  ASSERT_FALSE(ext.err) << ext.err.Message();
  // Another test in this process may have prepared it first.
  ASSERT_TRUE(PatchChromeExtHost(ext.dir, addr).ok());

  fixture::AgentWorld world;
  world.cfg->Pagloom.HTTPAddr = "127.0.0.1:0";
  world.pagloom = std::make_shared<pagloom::Pagloom>();
  ASSERT_TRUE(world.StoreCharacter());  // no LLM at the start
  ASSERT_TRUE(world.Make());
  std::shared_ptr<ChromeExtBridge> bridge = world.agent->BrowserLayer()->ChromeExtShared();
  ASSERT_EQ(MUST(world.agent->BrowserLayer()->ChromeExtDir()), ext.dir);
  std::shared_ptr<vantic::web::WebServer> web = MUST(vantic::web::WebServer::Start(
      base::Background(),
      {.addr = addr, .name = "ext", .tunnel_matchers = {ChromeExtTunnelMatcher(bridge, ext.dir)}}));

  base::cdp::HeadlessChromium chromium(ChromeExtArgs(ext.dir));
  ASSERT_TRUE(chromium.ok()) << chromium.error();
  world.cfg->Pagloom.RenderBrowserAddr = chromium.Address();
  // The browser gives the extension the id of its directory.
  base::cdp::Endpoint endpoint(chromium.Address());
  std::string worker_url = "chrome-extension://" + ChromeExtID(ext.dir) + "/worker.js";
  EXPECT_TRUE(Within(10s, [&] {
    base::Result<std::vector<base::cdp::TargetInfo>> targets = endpoint.Targets(base::Background());
    if (!targets.ok()) return false;
    for (const base::cdp::TargetInfo& t : *targets) {
      if (t.type == "service_worker" && t.url == worker_url) return true;
    }
    return false;
  })) << worker_url;

  // Connected within 10 s.
  std::shared_ptr<morvex::rpc::Client> first = NewReady(*bridge, nullptr, 10s);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->id, "chrome-srv-rimo-tabs");

  base::Context ctx = base::Background();
  std::vector<WindowInfo> windows = MUST(bridge->ListWindows(ctx));
  ASSERT_FALSE(windows.empty());
  EXPECT_GT(CountTabs(windows), 0u);
  // The generation window.
  std::optional<WindowInfo> gen = MUST(bridge->EnsureGenWindow(ctx));
  ASSERT_TRUE(gen.has_value());
  // Found by its tab's address once the browser reports it: a new tab's
  // address is empty until its navigation commits, which a busy machine
  // (or one under AddressSanitizer) can leave until after the window list.
  std::optional<WindowInfo> again;
  EXPECT_TRUE(Within(10s, [&] {
    base::Result<std::optional<WindowInfo>> found =
        bridge->FindWindowByTabURL(ctx, "about:blank#ulvane-gen");
    if (found.ok()) again = *found;
    return again.has_value();
  }));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->ID, gen->ID);
  // A prefix that only begins a tab's address opens a window of its own.
  size_t before = MUST(bridge->ListWindows(ctx)).size();
  std::optional<WindowInfo> prefixed = MUST(bridge->EnsureWindow(ctx, "about:blank#ulvane"));
  ASSERT_TRUE(prefixed.has_value());
  std::vector<WindowInfo> after = MUST(bridge->ListWindows(ctx));
  EXPECT_EQ(after.size(), before + 1);
  // Pin, focus, close.
  ASSERT_TRUE(gen->Tabs.has_value() && !gen->Tabs->empty());
  int64_t tab = gen->Tabs->front().ID;
  ASSERT_TRUE(bridge->PinTab(tab, true).ok());
  EXPECT_TRUE(Within(10s, [&] {
    base::Result<std::vector<TabInfo>> tabs = bridge->ListTabs(ctx);
    if (!tabs.ok()) return false;
    for (const TabInfo& t : *tabs) {
      if (t.ID == tab) return t.Pinned;
    }
    return false;
  }));
  EXPECT_TRUE(bridge->FocusWindow(gen->ID).ok());
  ASSERT_TRUE(bridge->CloseWindow(prefixed->ID).ok());
  EXPECT_TRUE(Within(10s, [&] {
    base::Result<std::vector<WindowInfo>> now = bridge->ListWindows(ctx);
    return now.ok() && now->size() == before;
  }));

  // The tunnel drops: not connected until the worker dials again, about
  // 5 s later.
  (void)first->Stop(nullptr, nullptr, true);
  ASSERT_TRUE(first->mach->WhenDisposed().WaitFor(20s));
  base::Result<void> lost = bridge->FocusWindow(gen->ID);
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error().Message(), "chrome extension not connected");
  auto dropped_at = std::chrono::steady_clock::now();
  std::shared_ptr<morvex::rpc::Client> second = NewReady(*bridge, first, 20s);
  ASSERT_NE(second, nullptr);
  EXPECT_GE(std::chrono::steady_clock::now() - dropped_at, 3s);

  // A stopped worker comes back with a wake.
  std::unique_ptr<base::cdp::Conn> browser =
      MUST(base::cdp::Conn::Dial(ctx, chromium.BrowserUrl()));
  for (const base::cdp::TargetInfo& t : MUST(endpoint.Targets(ctx))) {
    if (t.type == "service_worker" && t.url == worker_url) {
      (void)browser->Call(ctx, "Target.closeTarget", R"({"targetId":")" + t.id + R"("})");
    }
  }
  EXPECT_TRUE(second->mach->WhenNot1(morvex::rpc::states::ClientStates.Connected).WaitFor(20s));
  (void)second->Stop(nullptr, nullptr, true);
  EXPECT_FALSE(bridge->Ready());
  base::Result<void> woke = bridge->Wake(ctx, chromium.Address());
  EXPECT_TRUE(woke.ok()) << woke.error().Message();
  EXPECT_NE(NewReady(*bridge, second, 10s), nullptr);

  // The Pagloom workflow's start opens the render browser (the one
  // running answers) and is ready with the bridge.
  const auto& ss = states::RimoStates;
  ASSERT_TRUE(world.StartToReady());
  base::Signal pagloom_ready = world.Mach().When1(ss.PagloomReady);
  // A busy machine queues the start rather than running it at once.
  ASSERT_NE(world.Mach().Add1(ss.PagloomStart), morvex::machine::Result::kCanceled)
      << world.Mach().StringAll();
  EXPECT_TRUE(pagloom_ready.WaitFor(20s)) << world.Mach().StringAll();
  EXPECT_TRUE(world.Mach().Is1(ss.BrowserRenderOpened));

  // A page of another origin cannot open the tunnel (403 before the upgrade).
  std::unique_ptr<base::cdp::Conn> page =
      MUST(base::cdp::OpenPage(chromium, "http://" + addr + "/elsewhere"));
  std::string dialled = MUST(base::cdp::Evaluate(
      ctx, *page,
      "new Promise((done) => { const ws = new WebSocket('ws://" + addr +
          "/listen/chrome-srv-rimo-tabs/127.0.0.1:0'); ws.onopen = () => done('open'); "
          "ws.onerror = () => done('refused'); })"));
  EXPECT_EQ(dialled, "\"refused\"");
  web->Close();
}

}  // namespace chrome_ext_browser_test
}  // namespace bot
