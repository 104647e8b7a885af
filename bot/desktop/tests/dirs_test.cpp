#include "bot/desktop/dirs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "base/testing/temp_dir.h"

namespace bot::desktop {
namespace dirs_test {

Getenv EnvOf(std::map<std::string, std::string> env) {
  return [env = std::move(env)](std::string_view key) {
    auto it = env.find(std::string(key));
    return it == env.end() ? std::string() : it->second;
  };
}

TEST(Dirs, ConfigAndDataDirectoriesFollowXdg) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::string config;  // or the error text
    std::string data;
  };
  for (const Case& c : std::vector<Case>{
           {{{"HOME", "/home/u"}}, "/home/u/.config/larimo", "/home/u/.local/share/larimo"},
           {{{"HOME", "/home/u/"}}, "/home/u/.config/larimo", "/home/u/.local/share/larimo"},
           {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data/"}},
            "/cfg/larimo",
            "/data/larimo"},
           {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "cfg"}, {"XDG_DATA_HOME", "rel/data"}},
            "path in $XDG_CONFIG_HOME is relative",
            "rel/data/larimo"},
           {{{"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}},
            "/cfg/larimo",
            "$HOME is not defined"},
           {{}, "neither $XDG_CONFIG_HOME nor $HOME are defined", "$HOME is not defined"},
           {{{"HOME", ""}, {"XDG_CONFIG_HOME", ""}},
            "neither $XDG_CONFIG_HOME nor $HOME are defined",
            "$HOME is not defined"},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.env));
    Getenv getenv = EnvOf(c.env);
    base::Result<std::string> config = GetConfigDir("larimo", getenv);
    EXPECT_EQ(config.ok() ? *config : config.error().Message(), c.config);
    base::Result<std::string> data = GetDataDir("larimo", getenv);
    EXPECT_EQ(data.ok() ? *data : data.error().Message(), c.data);
  }
}

TEST(Dirs, JoinPathCleans) {
  struct Case {
    std::initializer_list<std::string_view> parts;
    std::string_view want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{"a", "b"}, "a/b"},
           {{"/a/", "/b/"}, "/a/b"},
           {{"a//b", ".", "c/"}, "a/b/c"},
           {{"a/../b"}, "b"},
           {{"../a"}, "../a"},
           {{"/../a"}, "/a"},
           {{"", ""}, ""},
           {{"a", ".."}, "."},
       }) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(JoinPath(c.parts), c.want);
  }
}

TEST(Dirs, ResetServiceWorkerCacheRemovesOnlyThatDirectory) {
  base::TempDir profile("profile");
  std::filesystem::path cache = profile.path() / "Default" / "Service Worker";
  std::filesystem::create_directories(cache / "CacheStorage");
  std::ofstream(cache / "CacheStorage" / "data") << "x";
  std::ofstream(profile.path() / "Default" / "Preferences") << "{}";
  ASSERT_TRUE(ResetServiceWorkerCache(profile.path().string()).ok());
  EXPECT_FALSE(std::filesystem::exists(cache));
  EXPECT_TRUE(std::filesystem::exists(profile.path() / "Default" / "Preferences"));
  // Missing now: still no error.
  EXPECT_TRUE(ResetServiceWorkerCache(profile.path().string()).ok());
}

}  // namespace dirs_test
}  // namespace bot::desktop
