#include "bot/desktop/browsers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/testing/temp_dir.h"

namespace bot::desktop {
namespace browsers_test {

// A directory of executables standing in for installed programs.
class StubPath {
 public:
  StubPath() : dir_("browser_stubs") {}

  // An executable `name` that writes its arguments, one per line, then the
  // three environment entries and its session id, to `name`.record.
  std::string Add(const std::string& name) {
    std::string path = (dir_.path() / name).string();
    std::ofstream(path) << "#!/bin/sh\n"
                        << "record=\"" << path << ".record\"\n"
                        << "printf '%s\\n' \"$@\" > \"$record.tmp\"\n"
                        << "echo \"env $GOOGLE_API_KEY $GOOGLE_DEFAULT_CLIENT_ID "
                           "$GOOGLE_DEFAULT_CLIENT_SECRET\" >> \"$record.tmp\"\n"
                        << "echo \"leads session $(test \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ "
                           "&& echo yes || echo no)\" >> \"$record.tmp\"\n"
                        << "mv \"$record.tmp\" \"$record\"\n";
    chmod(path.c_str(), 0755);
    return path;
  }
  std::string Record(const std::string& name) {
    std::ifstream in(dir_.path() / (name + ".record"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string Dir() const { return dir_.path().string(); }
  Getenv Env(std::string path) const {
    return [path](std::string_view key) { return key == "PATH" ? path : std::string(); };
  }
  Getenv Env() const { return Env(Dir()); }

 private:
  base::TempDir dir_;
};

std::string Types(const std::vector<Browser>& browsers) {
  std::string out;
  for (const Browser& b : browsers) out += b.Type.Value + (b.Available ? "+" : "-") + " ";
  return out;
}

TEST(Browsers, TheTableInOrderOfPreference) {
  std::vector<BrowserDef> defs = GetBrowserDefs([](std::string_view key) {
    return key == "ProgramFiles" ? std::string("C:\\PF") : std::string();
  });
  ASSERT_EQ(defs.size(), 4u);
  for (size_t i = 0; i < defs.size(); ++i) EXPECT_EQ(defs[i].Type, shared::BrowserTypes()[i]);
  EXPECT_EQ(defs[0].Name, "Google Chrome");
  EXPECT_EQ(defs[1].Logo, "chromium.svg");
  EXPECT_EQ(defs[2].Paths["linux"],
            (std::vector<std::string>{"microsoft-edge-stable", "microsoft-edge"}));
  EXPECT_EQ(defs[3].Paths["darwin"][0],
            "/Applications/Brave Browser.app/Contents/MacOS/Brave Browser");
  // Windows entries: each directory key joined with the relative path; an
  // unset key leaves the relative part alone.
  EXPECT_EQ(defs[0].Paths["windows"],
            (std::vector<std::string>{"C:\\PF\\Google\\Chrome\\Application\\chrome.exe",
                                      "Google\\Chrome\\Application\\chrome.exe",
                                      "Google\\Chrome\\Application\\chrome.exe"}));
  EXPECT_EQ(defs[2].Paths["windows"].size(), 2u);
}

TEST(Browsers, ListFindsExecutablesInPathOrder) {
  struct Case {
    std::vector<std::string> installed;
    std::string all, available;
  };
  for (const Case& c : std::vector<Case>{
           {{}, "chrome- chromium- edge- brave- ", ""},
           {{"brave"}, "chrome- chromium- edge- brave+ ", "brave+ "},
           {{"chromium", "microsoft-edge"}, "chrome- chromium+ edge+ brave- ", "chromium+ edge+ "},
           {{"google-chrome", "brave-browser", "chromium-browser"},
            "chrome+ chromium+ edge- brave+ ",
            "chrome+ chromium+ brave+ "},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.installed));
    StubPath stubs;
    for (const std::string& name : c.installed) stubs.Add(name);
    EXPECT_EQ(Types(ListBrowser(false, stubs.Env())), c.all);
    EXPECT_EQ(Types(ListBrowser(true, stubs.Env())), c.available);
  }
}

TEST(Browsers, TheFirstNameOfABrowserWinsAndPathEntriesAreChecked) {
  StubPath stubs;
  std::string stable = stubs.Add("google-chrome-stable");
  stubs.Add("google-chrome");
  std::vector<Browser> found = ListBrowser(true, stubs.Env());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].CmdPath, stable);
  EXPECT_EQ(found[0].LogoUrl, "chrome.svg");

  // Not executable, a directory, or behind a relative PATH entry: not found.
  StubPath odd;
  std::string plain = odd.Dir() + "/chromium";
  std::ofstream(plain) << "#!/bin/sh\n";
  std::filesystem::create_directory(odd.Dir() + "/brave");
  chmod((odd.Dir() + "/brave").c_str(), 0755);
  EXPECT_EQ(Types(ListBrowser(true, odd.Env())), "");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(stubs.Dir().c_str()), 0);
  EXPECT_EQ(Types(ListBrowser(true, odd.Env(":.:relative"))), "");
  ASSERT_EQ(chdir(cwd), 0);
  // Later PATH entries are searched too.
  EXPECT_EQ(ListBrowser(true, odd.Env(odd.Dir() + "::" + stubs.Dir()))[0].CmdPath, stable);
}

TEST(Browsers, ArgumentsStartWithTheDefaultFlags) {
  std::vector<std::string> flags = DefaultBrowserFlags();
  ASSERT_EQ(flags.size(), 26u);
  EXPECT_EQ(flags[0], "--disable-background-networking");
  EXPECT_EQ(flags[25], "--disable-session-crashed-bubble");
  // No web page's origin may open the DevTools socket.
  EXPECT_EQ(flags[23], "--remote-allow-origins=none");
  for (const std::string& flag : flags) EXPECT_NE(flag, "--remote-allow-origins=*");

  std::vector<std::string> args = BrowserArgs("/p/prof", 0, 0, 9222, {"--extra"});
  ASSERT_EQ(args.size(), 30u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 26), flags);
  EXPECT_EQ(args[26], "--user-data-dir=/p/prof");
  EXPECT_EQ(args[27], "--window-size=0,0");
  EXPECT_EQ(args[28], "--remote-debugging-port=9222");
  EXPECT_EQ(args[29], "--extra");
  EXPECT_EQ(BrowserArgs("d", 800, 600, 0, {})[28], "--remote-debugging-port=0");
}

TEST(Browsers, FindPutsTheUrlLast) {
  StubPath stubs;
  stubs.Add("chromium");
  std::string edge = stubs.Add("microsoft-edge");
  struct Case {
    bool app_like;
    std::string last;
  };
  for (const Case& c :
       {Case{true, "--app=http://127.0.0.1:1/"}, Case{false, "http://127.0.0.1:1/"}}) {
    base::Result<FoundBrowser> found = FindInternalBrowser({.url = "http://127.0.0.1:1/",
                                                            .app_like = c.app_like,
                                                            .profile_dir = "/prof",
                                                            .width = 800,
                                                            .height = 600,
                                                            .port = 39347,
                                                            .extra = {"--a", "--b"}},
                                                           stubs.Env());
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found->browser.Type, shared::BrowserTypeChromium);  // before Edge
    ASSERT_EQ(found->args.size(), 32u);
    EXPECT_EQ(found->args[27], "--window-size=800,600");
    EXPECT_EQ(found->args[30], "--b");
    EXPECT_EQ(found->args.back(), c.last);
  }
  StubPath none;
  base::Result<FoundBrowser> missing = FindInternalBrowser({.url = "x"}, none.Env());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "no browser found");
  EXPECT_EQ(NewInternalBrowser({.url = "x"}, none.Env()).error().Message(), "no browser found");
}

TEST(Browsers, NewInternalBrowserStartsTheFirstWithItsEnvironment) {
  for (bool detach : {false, true}) {
    SCOPED_TRACE(detach);
    StubPath stubs;
    stubs.Add("brave");
    base::Result<std::shared_ptr<base::Process>> started = NewInternalBrowser(
        {.url = "http://h/", .app_like = true, .profile_dir = "/prof", .detach = detach},
        stubs.Env());
    ASSERT_TRUE(started.ok()) << started.error().Message();
    (*started)->Exited().Wait();
    EXPECT_EQ((*started)->ExitStatus(), 0);
    std::string record = stubs.Record("brave");
    EXPECT_NE(record.find("--remote-debugging-port=0\n--app=http://h/\nenv no no no\n"),
              std::string::npos)
        << record;
    EXPECT_NE(record.find(detach ? "leads session yes" : "leads session no"), std::string::npos)
        << record;
  }
}

}  // namespace browsers_test
}  // namespace bot::desktop
