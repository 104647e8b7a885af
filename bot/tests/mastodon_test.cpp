// The Mastodon client against a fake instance: which instance addresses
// may carry the access token at all.
#include "bot/mastodon.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "base/testing/fake_mastodon.h"

namespace bot {
namespace {

// Distinctive enough that finding it in an error message can only mean the token leaked.
constexpr std::string_view kToken = "tok-SECRET-0815";

TEST(Mastodon, TheTokenTravelsOnlyOverHttpsOrToALoopbackHost) {
  std::unique_ptr<base::FakeMastodon> fake = MUST(base::FakeMastodon::Start(std::string(kToken)));
  const std::string port = fake->Url().substr(fake->Url().rfind(':') + 1);
  struct Case {
    std::string instance;
    std::string refusal;  // empty: both calls reach the fake instance
  };
  for (const Case& c : std::initializer_list<Case>{
           {fake->Url(), ""},
           {fake->Url() + "/", ""},
           {"http://localhost:" + port, ""},
           {"http://mastodon.invalid", "is plain http"},
           {"http://127.0.0.1.invalid:" + port, "is plain http"},
           {"http://me@mastodon.invalid:" + port, "is plain http"},
           {"http://127.0.0.1:" + port + "\\@mastodon.invalid", "is plain http"},
           {"http://127.0.0.1:" + port + "@mastodon.invalid", "is plain http"},
           {"ftp://127.0.0.1:" + port, "is not an http(s) address"},
           {"127.0.0.1:" + port, "is not an http(s) address"},
           {"https://", "is not an http(s) address"},
       }) {
    SCOPED_TRACE(c.instance);
    // The fake is shared by all rounds, so each one compares with the count at its own start.
    const size_t before = fake->Requests().size();
    Mastodon mastodon{.instance = c.instance, .token = std::string(kToken)};
    base::Result<std::string> page = mastodon.HomeTimeline(base::Background(), 40);
    base::Result<void> muted = mastodon.Mute(base::Background(), "7");
    if (c.refusal.empty()) {
      ASSERT_TRUE(page.ok()) << page.error().Message();
      EXPECT_EQ(*page, "[]");
      EXPECT_TRUE(muted.ok()) << muted.error().Message();
      EXPECT_EQ(fake->Requests().size(), before + 2);
      continue;
    }
    ASSERT_FALSE(page.ok());
    ASSERT_FALSE(muted.ok());
    for (const base::Error& err : {page.error(), muted.error()}) {
      EXPECT_TRUE(base::Is(err, ErrMastodon));
      EXPECT_NE(err.Message().find(c.refusal), std::string::npos) << err.Message();
      // Errors may end up in logs or on a screen, so they must not quote the token.
      EXPECT_EQ(err.Message().find(kToken), std::string::npos);
    }
    // An unchanged count shows that neither refused call reached the fake, even where the address
    // contains its port.
    EXPECT_EQ(fake->Requests().size(), before);
  }
}

}  // namespace
}  // namespace bot
