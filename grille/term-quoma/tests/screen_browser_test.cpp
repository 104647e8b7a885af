// A real browser against a terminal screen page: headless Chromium
// (Selenium, driven by screen_browser_peer.py) types into a page whose
// application echoes keys into the grid.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "base/http/router.h"
#include "base/http/server.h"
#include "base/testing/run_program.h"
#include "grille/term-quoma/screen.h"

namespace grille::term_quoma {
namespace {

// Finds the directory of this source file, where the Python script lies. The compiler may have
// recorded a relative path, which is then taken from the directory of the running test binary and
// not from the working directory.
std::string ScreenPeerDir() {
  std::string here = __FILE__;
  if (here[0] != '/') {
    std::string exe = std::filesystem::read_symlink("/proc/self/exe");
    here = exe.substr(0, exe.rfind('/')) + "/" + here;
  }
  return here.substr(0, here.rfind('/'));
}

// Echoes typed characters into the first row and keeps every event.
struct EchoApp {
  std::shared_ptr<Screen> screen;
  std::mutex mu;
  std::vector<screen::Event> events;  // guarded by mu
  std::thread loop;

  explicit EchoApp(std::shared_ptr<Screen> s) : screen(std::move(s)) {
    // The thread starts in the constructor's body, when the lock and the event list it uses
    // already exist.
    loop = std::thread([this] { Run(); });
  }
  ~EchoApp() {
    // Fini has to come before the join: it ends the event stream, PollEvent then returns nothing
    // and Run leaves its loop. Joining first would wait for ever.
    screen->Fini();
    loop.join();
  }
  void Run() {
    std::u32string typed;
    screen->Show();
    while (std::optional<screen::Event> event = screen->PollEvent()) {
      {
        // The lock covers just the append, since Events copies the list from the test's thread.
        // The typed text is local to Run and needs none.
        std::lock_guard lock(mu);
        events.push_back(*event);
      }
      if (auto* key = std::get_if<screen::EventKey>(&*event)) {
        if (key->key == screen::kKeyRune) typed.push_back(key->rune);
      }
      // The row is drawn anew from the whole typed text after any event, so a resize also gets a
      // complete picture.
      screen->Clear();
      int x = 0;
      for (char32_t rune : typed) screen->SetContent(x++, 0, rune, {}, {});
      screen->Show();
    }
  }
  std::vector<screen::Event> Events() {
    std::lock_guard lock(mu);
    return events;
  }
};

TEST(MirrorScreenBrowser, ChromiumTypesIntoTheScreenAndTheScriptFollowsItsRules) {
  if (!std::filesystem::exists("/usr/bin/chromedriver")) GTEST_SKIP() << "chromium-driver missing";
  auto screen = MUST(NewScreen(base::Background(), {.Title = "echo"}));
  EchoApp app(screen);
  base::http::Router router;
  router.Handle("/", screen->Handler());
  base::http::Server server = MUST(base::http::Server::Start(router.AsHandler()));

  auto got = base::RunProgram(
      {"/usr/bin/python3", ScreenPeerDir() + "/screen_browser_peer.py", server.Url() + "/"},
      {.stderr_to = base::StderrTo::kCapture});
  // RunProgram returns after the script has ended, so its input has been sent by the time the
  // events are copied. Its error output is shown on failure.
  EXPECT_EQ(got.out, "ok\n") << got.err;

  // The keys reached the application in the terminal's form.
  std::vector<screen::Event> events = app.Events();
  // Events are compared whole, with modifiers and coordinates, but their order is not checked.
  auto has = [&](const screen::Event& want) {
    return std::find(events.begin(), events.end(), want) != events.end();
  };
  EXPECT_TRUE(has(screen::EventKey{.key = screen::kKeyRune, .rune = U'h'}));
  EXPECT_TRUE(has(screen::EventKey{.key = screen::kKeyRune, .rune = U'i'}));
  EXPECT_TRUE(has(screen::EventKey{.key = 81, .rune = U'q', .mods = screen::kModCtrl}));
  EXPECT_TRUE(has(screen::EventMouse{.x = 2, .y = 1, .buttons = screen::kButtonPrimary}));
  EXPECT_TRUE(has(screen::EventMouse{.x = 1, .y = 2, .buttons = screen::kWheelUp}));
  EXPECT_TRUE(has(screen::EventResize{.width = 80, .height = 30}));
  server.Close();
}

}  // namespace
}  // namespace grille::term_quoma
