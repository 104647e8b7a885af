/*
 * Checks the exact text of log lines, the answers and JSON of notifications where no browser is
 * present, and the hooks that Browser installs. Log tests share a fixture that redirects output
 * into a vector; the others build their own objects.
 */
#include "weft/pkg/app/log.h"

#include <gtest/gtest.h>

#include "weft/pkg/app/context.h"

namespace weft::app {
namespace {

// The output hook captures this, so TearDown has to clear it before the fixture goes away; a later
// log call would otherwise write into a destroyed vector.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogOutput([this](std::string_view line) { lines.emplace_back(line); });
  }
  void TearDown() override { SetLogOutput(nullptr); }
  std::vector<std::string> lines;
};

// An error among the arguments switches the line to the ERROR prefix. Arguments are joined by
// single spaces, and a call without any still writes the prefix and a newline.
TEST_F(LogTest, InfoAndErrorLines) {
  Log("a", "b");
  Log("failed:", base::Error::New("disk full"));
  Log();
  Logf("%d%%", 5);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "\x1b[94mINFO \xe2\x80\xa3 \x1b[00ma b\n");
  EXPECT_EQ(lines[1], "\x1b[91mERROR \xe2\x80\xa3 \x1b[00mfailed: disk full\n");
  EXPECT_EQ(lines[2], "\x1b[94mINFO \xe2\x80\xa3 \x1b[00m\n");
  EXPECT_EQ(lines[3], "\x1b[94mINFO \xe2\x80\xa3 \x1b[00m5%\n");
}

TEST_F(LogTest, StructuredErrorsPrintAsJson) {
  Log(errors::New("boom").WithTag("k", "v"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ERROR"), std::string::npos);
  EXPECT_NE(lines[0].find(R"("message":"boom","tags":{"k":"v"}})"), std::string::npos) << lines[0];
}

TEST(Notifications, ServerBuildAnswers) {
  NotificationService service;
  EXPECT_EQ(service.Permission(), "unsupported");
  EXPECT_EQ(service.RequestPermission(), "unsupported");
  // The key is checked before browser support, so an empty key and a real one fail with different
  // messages.
  base::Result<NotificationSubscription> empty = service.Subscribe("");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(errors::As(empty.error())->Message(), "vapid public key is empty");
  base::Result<NotificationSubscription> none = service.Subscribe("key");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(errors::As(none.error())->Message(),
            "push notifications are not supported by the browser");
}

TEST(Notifications, JsonLeavesOutEmptyFields) {
  Notification notification;
  notification.title = "Hi <you>";
  // Path and data are written even when empty, as "" and null, while silent, vibrate and actions
  // appear only once set.
  EXPECT_EQ(notification.ToJson(), R"({"title":"Hi \u003cyou\u003e","path":"","data":null})");
  notification.silent = true;
  notification.vibrate = {100, 50};
  notification.actions = {{"open", "Open", "", "/x"}};
  notification.data = {{"k", "v"}};
  EXPECT_EQ(notification.ToJson(),
            R"({"title":"Hi \u003cyou\u003e","path":"","data":{"k":"v"},"silent":true,)"
            R"("vibrate":[100,50],"actions":[{"action":"open","title":"Open","path":"/x"}]})");
}

}  // namespace
}  // namespace weft::app

#include "weft/pkg/app/browser.h"

namespace weft::app {
namespace {

TEST(Browser, HandleEventsInstallsInertHooksOnly) {
  Browser browser;
  EXPECT_FALSE(browser.pop_state.IsSet());
  // Installing the hooks works with a default Context and a null second argument. The hooks are
  // only checked for presence here, not called.
  browser.HandleEvents(Context(), nullptr);
  EXPECT_TRUE(browser.pop_state.IsFunction());
  EXPECT_TRUE(browser.app_resize.IsFunction());
}

}  // namespace
}  // namespace weft::app
