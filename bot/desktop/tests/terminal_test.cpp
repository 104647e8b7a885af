#include "bot/desktop/terminal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/testing/temp_dir.h"

namespace bot::desktop {
namespace terminal_test {

class Terminals {
 public:
  Terminals() : dir_("terminal_stubs") {}

  // A terminal that records its arguments, one per line, to name.record.
  void Add(const std::string& name, const std::string& body = "") {
    std::string path = (dir_.path() / name).string();
    std::ofstream(path) << "#!/bin/sh\n"
                        << "printf '%s\\n' \"$@\" > \"" << path << ".tmp\"\n"
                        << "mv \"" << path << ".tmp\" \"" << path << ".record\"\n"
                        << body;
    chmod(path.c_str(), 0755);
  }
  // A terminal that is found in PATH but cannot start.
  void AddBroken(const std::string& name) {
    std::string path = (dir_.path() / name).string();
    std::ofstream(path) << "#!/nonexistent/interpreter\n";
    chmod(path.c_str(), 0755);
  }
  std::string Record(const std::string& name) {
    std::ifstream in(dir_.path() / (name + ".record"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool Ran(const std::string& name) {
    return std::filesystem::exists(dir_.path() / (name + ".record"));
  }
  Getenv Env() const {
    return [path = dir_.path().string()](std::string_view key) {
      return key == "PATH" ? path : std::string();
    };
  }

 private:
  base::TempDir dir_;
};

TEST(Terminal, TheFirstTerminalInTheTableRunsTheCommand) {
  struct Case {
    std::vector<std::string> installed;
    std::string ran, want;
  };
  for (const Case& c : std::vector<Case>{
           {{"kitty", "xterm"}, "kitty", "--\nbash\n-c\nlarimo log; exec bash\n"},
           {{"xterm", "foot"}, "foot", "bash\n-c\nlarimo log; exec bash\n"},
           {{"xterm", "urxvt"}, "urxvt", "-e\nbash\n-c\nlarimo log; exec bash\n"},
           {{"xfce4-terminal", "konsole"}, "konsole", "-e\nbash\n-c\nlarimo log; exec bash\n"},
           {{"terminator"}, "terminator", "-x\nbash\n-c\nlarimo log; exec bash\n"},
           {{"gnome-terminal", "xterm"}, "gnome-terminal", "--\nbash\n-c\nlarimo log; exec bash\n"},
       }) {
    SCOPED_TRACE(c.ran);
    Terminals terminals;
    for (const std::string& name : c.installed) terminals.Add(name);
    base::Result<std::shared_ptr<base::Process>> started =
        StartInTerminal(base::Background(), "larimo log", terminals.Env());
    ASSERT_TRUE(started.ok()) << started.error().Message();
    (*started)->Exited().Wait();
    EXPECT_EQ(terminals.Record(c.ran), c.want);
    for (const std::string& name : c.installed) {
      if (name != c.ran) {
        EXPECT_FALSE(terminals.Ran(name)) << name;
      }
    }
  }
}

TEST(Terminal, AFailingTerminalIsReportedAndNoOtherIsTried) {
  Terminals terminals;
  terminals.AddBroken("kitty");
  terminals.Add("xterm");
  base::Result<void> result = RunOnLinux(base::Background(), "true", terminals.Env());
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().Message().starts_with("failed to start kitty: "))
      << result.error().Message();
  EXPECT_FALSE(terminals.Ran("xterm"));

  Terminals none;
  base::Result<void> missing = RunOnLinux(base::Background(), "true", none.Env());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "no supported terminal emulator found in $PATH");
}

TEST(Terminal, TheTerminalEndsWithItsContext) {
  Terminals terminals;
  terminals.Add("alacritty", "exec sleep 600\n");
  auto [ctx, cancel] = base::WithCancel(base::Background());
  base::Result<std::shared_ptr<base::Process>> started = StartInTerminal(ctx, "x", terminals.Env());
  ASSERT_TRUE(started.ok());
  cancel();
  (*started)->Exited().Wait();
  EXPECT_EQ((*started)->ExitStatus(), -1);
}

}  // namespace terminal_test
}  // namespace bot::desktop
