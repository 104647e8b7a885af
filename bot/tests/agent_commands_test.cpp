// Every sidebar command against recording stand-ins for the desktop's URL
// opener, the terminal and program starts; and the terminal's command line
// through a real bash, with a configuration path that holds `;` and quotes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "bot/desktop/terminal.h"
#include "bot/tests/agent_fixture.h"

namespace bot {
namespace agent_commands_test {

namespace mm = morvex::machine;
using fixture::AgentWorld;
using vantic::fixture::WaitSignal;

// Writes an executable shell script.
void WriteScript(const std::filesystem::path& path, const std::string& body) {
  // The temporary stream is closed at the end of this statement, so the script is written out
  // before it is made executable and run.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  chmod(path.c_str(), 0755);
}

// Every error raised on the machine, as text.
struct ErrorRecorder {
  // Stores "?" when the arguments do not parse or hold no error. The lock is needed because tests
  // poll Holds while the machine may still be raising errors.
  void ExceptionState(mm::Event* e) {
    auto [args, ok] = mm::ParseArgsCheck<mm::AException>(e->args);
    std::lock_guard lock(mu);
    errors.push_back(ok && args->err ? args->err.Message() : "?");
  }
  LARIMO_METHODS(ErrorRecorder, LARIMO_METHOD(ExceptionState))
  // Whether any error so far holds `text`.
  bool Holds(std::string_view text) {
    std::lock_guard lock(mu);
    for (const std::string& err : errors) {
      if (err.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::mutex mu;
  std::vector<std::string> errors;  // guarded by mu
};

// Runs an agent whose hooks record a request in calls_ instead of opening anything, so a test
// sends a command with Exec and reads its effect with Next. The order in SetUp matters:
// configuration before Make, hooks between Make and Start.
class Commands : public ::testing::Test {
 protected:
  void TearDown() override {
    // TearDown runs even when SetUp stopped at a failed assertion, so there may be no agent to
    // detach from.
    if (world_.agent) (void)world_.Mach().HandlersDetach("test.errors");
  }

  void SetUp() override {
    stubs_ = world_.dir.path() / "stubs";
    std::filesystem::create_directories(stubs_);
    WriteScript(stubs_ / "chromium", "exit 0\n");
    Config& cfg = *world_.cfg;
    cfg.Web.Addr = "127.0.0.1:0";
    cfg.Web.DBPort = 13000;  // its viewers start with DBReady, which never comes here
    cfg.Debug.DBGAddr = "127.0.0.1:6831";
    // Holds a space, a semicolon and both kinds of quotes, so the expected command line comes out
    // only if the path is quoted as one word. The space in binary_path below asks the same of the
    // program's path.
    cfg.File = (world_.dir.path() / "a b;c'd\"e.kdl").string();
    cfg.Larimo.UserBrowserAddr = "127.0.0.1:9333";
    ASSERT_TRUE(world_.Make());
    ASSERT_TRUE(
        world_.Mach().HandlersBind(mm::HandlerRecord(&errors_), {.id = "test.errors"}).ok());
    AgentHooks& hooks = world_.agent->Hooks();
    hooks.binary_path = "/opt/lar imo/larimo";
    hooks.open_url = [this](const std::string& url) {
      Record("url " + url);
      return base::Result<void>(base::Ok());
    };
    // The terminal gets one shell line, where quoting matters. start_program gets the path and
    // arguments apart; they are joined with spaces below just to compare them as text.
    hooks.terminal = [this](const base::Context&, const std::string& line) {
      Record("terminal " + line);
      return base::Result<void>(base::Ok());
    };
    hooks.start_program = [this](const std::string& path, const std::vector<std::string>& args) {
      std::string call = "start " + path;
      for (const std::string& arg : args) call += " " + arg;
      Record(call);
      return base::Result<void>(base::Ok());
    };
    std::string path = stubs_.string();
    // PATH holds just the stub directory, so which browsers are found does not depend on the host.
    // The string is captured by value because the hook outlives SetUp.
    hooks.getenv = [path](std::string_view key) {
      return key == "PATH" ? path : desktop::ProcessGetenv(key);
    };
    world_.agent->Start();
  }

  void Record(std::string call) { (void)calls_.TryPush(std::move(call)); }
  // The next call a command made; "" when none came within kFixtureWait.
  std::string Next() {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), vantic::fixture::kFixtureWait);
    base::Result<std::string> call = calls_.Pop(ctx);
    cancel();
    return call.ok() ? *call : std::string();
  }
  // ExecCommand is a Multi state that requires Start, so commands sent close together are each
  // handled, and the agent has to be started first.
  void Exec(const shared::Command& command, const shared::BrowserType& browser = {}) {
    world_.Mach().Add1(states::RimoStates.ExecCommand,
                       mm::Pass(shared::AExecCommand{.Command = command, .Browser = browser}));
  }

  ErrorRecorder errors_;  // outlives the agent's machine: unbound at TearDown
  AgentWorld world_;
  std::filesystem::path stubs_;
  base::BoundedQueue<std::string> calls_{64};
};

TEST_F(Commands, EachCommandReachesItsWindowTerminalOrBrowser) {
  const std::string dir = world_.dir.path().string();
  // The configuration path as one shell word: single quotes, the one
  // inside written as '\''.
  const std::string config = "'" + dir + "/a b;c'\\''d\"e.kdl'";
  struct Case {
    const shared::Command& command;
    shared::BrowserType browser;
    std::string want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {shared::CommandDash, {}, "url http://127.0.0.1:0"},
           {shared::CommandAgentUI, {}, "url http://127.0.0.1:0/agent"},
           {shared::CommandDBApp, {}, "url http://localhost:13001"},
           {shared::CommandDBVantic, {}, "url http://localhost:13000"},
           {shared::CommandDBMach, {}, "url http://localhost:13002"},
           {shared::CommandDbgWeb, {}, "url http://127.0.0.1:6832/quoma"},
           {shared::CommandDbgFiles, {}, "url http://127.0.0.1:6832"},
           {shared::CommandDbgDiagGraph, {}, "url http://127.0.0.1:6832/viewer/graph"},
           {shared::CommandDbgDiagMach, {}, "url http://127.0.0.1:6832/viewer/mach"},
           {shared::CommandDbgDiagState, {}, "url http://127.0.0.1:6832/viewer/state"},
           {shared::CommandDbgDiagSteps, {}, "url http://127.0.0.1:6832/viewer/steps"},
           {shared::CommandDbg,
            {},
            "terminal env RIMO_DEV=1 ssh 127.0.0.1 -p 6833 -o UserKnownHostsFile=/dev/null -o "
            "StrictHostKeyChecking=no"},
           {shared::CommandLogs,
            {},
            "terminal env RIMO_DEV=1 '/opt/lar imo/larimo' log --tail --lvl-debug --config " +
                config},
           {shared::CommandREPL,
            {},
            "terminal env RIMO_DEV=1 '/opt/lar imo/larimo' repl --config " + config},
           {shared::CommandBrowser, shared::BrowserTypeChromium,
            "start " + (stubs_ / "chromium").string() + " --user-data-dir=" + dir +
                "/agent/profile-chromium --remote-debugging-port=9333"},
       }) {
    SCOPED_TRACE(c.command.Value);
    Exec(c.command, c.browser);
    // Waiting for the call before sending the next command keeps calls paired with rows, since
    // commands run side by side.
    EXPECT_EQ(Next(), c.want);
  }
  EXPECT_FALSE(errors_.Holds("browser"));
}

TEST_F(Commands, UnknownCommandsAndBrowsersDoNothing) {
  Exec(shared::Command{"nosuchcommand"});
  Exec(shared::CommandBrowser, shared::BrowserType{"netscape"});
  // Commands run side by side: a known one after them is the only call.
  Exec(shared::CommandDash);
  EXPECT_EQ(Next(), "url http://127.0.0.1:0");
  vantic::fixture::Settle(world_.Mach(), states::RimoStates.Test);
  // Next has already taken the call of the known command, so anything left in the queue would come
  // from one of the two unknown ones.
  EXPECT_EQ(calls_.Size(), 0u);
  EXPECT_FALSE(errors_.Holds("netscape"));
}

TEST_F(Commands, AKnownBrowserWithoutItsProgramIsAnError) {
  Exec(shared::CommandBrowser, shared::BrowserTypeBrave);
  // Other errors may tick Exception first, so the loop looks again after each wait and gives up
  // after 100 rounds; the full message is asserted once it ends.
  for (int i = 0; i < 100 && !errors_.Holds("browser brave"); ++i) {
    WaitSignal(world_.Mach().WhenTicks(states::RimoStates.Exception, 2));
  }
  EXPECT_TRUE(errors_.Holds("browser brave: no executable found"));
}

TEST_F(Commands, AnOpenerErrorIsRaisedOnlyWhereTheCommandReportsIt) {
  // Replaces the opener from SetUp on the running agent. It still records before it fails, so Next
  // can tell that the address was tried even where no error is raised.
  world_.agent->Hooks().open_url = [this](const std::string& url) {
    Record("url " + url);
    return base::Result<void>(base::Errorf("no desktop"));
  };
  // A debugger page other than the mirrored one reports nothing.
  Exec(shared::CommandDbgFiles);
  EXPECT_EQ(Next(), "url http://127.0.0.1:6832");
  vantic::fixture::Settle(world_.Mach(), states::RimoStates.Test);
  EXPECT_FALSE(errors_.Holds("no desktop"));
  Exec(shared::CommandDash);
  EXPECT_EQ(Next(), "url http://127.0.0.1:0");
  for (int i = 0; i < 100 && !errors_.Holds("no desktop"); ++i) {
    WaitSignal(world_.Mach().WhenTicks(states::RimoStates.Exception, 2));
  }
  EXPECT_TRUE(errors_.Holds("no desktop"));
}

// Production drops both the RIMO_DEV prefix and --config, even with a file such as
// /etc/larimo.kdl. A development run keeps the prefix and leaves out --config for plain
// config.kdl, but passes /x/y.kdl on. These paths need no quoting, so they appear bare.
TEST(CommandLines, ProductionAndConfigKdlLeaveTheirPartsOut) {
  struct Case {
    bool prod;
    std::string file;
    std::string want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {true, "/etc/larimo.kdl", "/usr/bin/larimo repl"},
           {false, "config.kdl", "env RIMO_DEV=1 /usr/bin/larimo repl"},
           {false, "/x/y.kdl", "env RIMO_DEV=1 /usr/bin/larimo repl --config /x/y.kdl"}}) {
    SCOPED_TRACE(c.file);
    // A development run writes its template beside the configuration file,
    // which for a relative one is the working directory: the case removes a
    // template it made once its agent is gone.
    struct TemplateCleanup {
      std::filesystem::path made;
      ~TemplateCleanup() {
        // The error_code overload keeps remove from throwing out of a destructor.
        std::error_code ignored;
        if (!made.empty()) std::filesystem::remove(made, ignored);
      }
    } cleanup;
    const std::filesystem::path tpl =
        std::filesystem::path(c.file).parent_path() / "config.tpl.kdl";
    // A template that was there before is not this case's to delete. For config.kdl the path
    // checked is config.tpl.kdl in the working directory, for /x/y.kdl it is /x/config.tpl.kdl.
    if (!c.prod && !std::filesystem::exists(tpl)) {
      cleanup.made = tpl;
    }
    // Declared after cleanup and so destroyed before it, which is what puts the removal after the
    // agent's end.
    AgentWorld world;
    world.cfg->ProdBuild = c.prod;
    world.cfg->File = c.file;
    ASSERT_TRUE(world.Make());
    base::BoundedQueue<std::string> lines(4);
    world.agent->Hooks().binary_path = "/usr/bin/larimo";
    world.agent->Hooks().terminal = [&lines](const base::Context&, const std::string& line) {
      (void)lines.TryPush(line);
      return base::Result<void>(base::Ok());
    };
    world.agent->Start();
    world.Mach().Add1(states::RimoStates.ExecCommand,
                      mm::Pass(shared::AExecCommand{.Command = shared::CommandREPL}));
    auto [ctx, cancel] = base::WithTimeout(base::Background(), vantic::fixture::kFixtureWait);
    base::Result<std::string> line = lines.Pop(ctx);
    cancel();
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(*line, c.want);
  }
}

TEST(CommandLines, TheStoresViewerWithoutViewersOpensAnEmptyAddress) {
  AgentWorld world;  // Web.DBPort -1: no viewers
  ASSERT_TRUE(world.Make());
  base::BoundedQueue<std::string> urls(4);
  world.agent->SetUrlOpener([&urls](const std::string& url) {
    (void)urls.TryPush(url);
    return base::Result<void>(base::Ok());
  });
  world.agent->Start();
  world.Mach().Add1(states::RimoStates.ExecCommand,
                    mm::Pass(shared::AExecCommand{.Command = shared::CommandDBApp}));
  auto [ctx, cancel] = base::WithTimeout(base::Background(), vantic::fixture::kFixtureWait);
  base::Result<std::string> url = urls.Pop(ctx);
  cancel();
  ASSERT_TRUE(url.ok());
  // With no viewer port the address part is empty and just the scheme is left.
  EXPECT_EQ(*url, "http://");
}

// The real terminal path: a stand-in terminal runs what it was given with
// bash, and a stand-in program records the words it received.
TEST(CommandLines, LogsWithAHostilePathRunsOnlyThisProgram) {
  AgentWorld world;
  const std::filesystem::path dir = world.dir.path();
  const std::filesystem::path stubs = dir / "stubs";
  std::filesystem::create_directories(stubs);
  const std::filesystem::path pwned = dir / "pwned";
  const std::filesystem::path words = dir / "words";
  // Every shell word the program gets, one per line.
  WriteScript(stubs / "larimo",
              "for w in \"$@\"; do printf '%s\\n' \"$w\"; done > '" + words.string() + "'\n");
  // A terminal that runs its "bash -c TEXT" as given.
  WriteScript(stubs / "foot", "exec \"$@\" </dev/null\n");
  // Each touch in this name would create the file pwned if a shell read the path as code: two ways
  // are tried, a command after a semicolon and a $(...) substitution, with quotes between them
  // that could end a careless quoting early.
  world.cfg->File =
      dir.string() + "/x;touch " + pwned.string() + ";'q' \"d\" $(touch " + pwned.string() + ")";
  ASSERT_TRUE(world.Make());
  // The stub directory comes first so that its terminal is the one found; the system directories
  // stay in the list for bash and the tools it needs.
  std::string path = stubs.string() + ":/usr/bin:/bin";
  desktop::Getenv getenv = [path](std::string_view key) {
    return key == "PATH" ? path : desktop::ProcessGetenv(key);
  };
  // Shared because the hook keeps its own copy inside the agent, and world, declared earlier, is
  // destroyed after this local.
  auto started = std::make_shared<base::BoundedQueue<std::shared_ptr<base::Process>>>(2);
  world.agent->Hooks().binary_path = (stubs / "larimo").string();
  world.agent->Hooks().terminal = [getenv, started](const base::Context& ctx,
                                                    const std::string& line) {
    base::Result<std::shared_ptr<base::Process>> terminal =
        desktop::StartInTerminal(ctx, line, getenv);
    if (!terminal.ok()) return base::Result<void>(terminal.error());
    (void)started->TryPush(*terminal);
    return base::Result<void>(base::Ok());
  };
  world.agent->Start();
  world.Mach().Add1(states::RimoStates.ExecCommand,
                    mm::Pass(shared::AExecCommand{.Command = shared::CommandLogs}));
  auto [ctx, cancel] = base::WithTimeout(base::Background(), vantic::fixture::kFixtureWait);
  base::Result<std::shared_ptr<base::Process>> terminal = started->Pop(ctx);
  cancel();
  ASSERT_TRUE(terminal.ok()) << world.Mach().Err().Message();
  // The stub terminal replaces itself with the command through exec, so its exit means that bash
  // and the program under it are done and the words file is complete.
  ASSERT_TRUE(WaitSignal((*terminal)->Exited()));
  // "$@" leaves out the program's own name, so the first line is log. The whole path must come
  // back as one word on the fifth line, with its quotes and semicolons intact.
  EXPECT_EQ(vantic::fixture::ReadFile(words),
            "log\n--tail\n--lvl-debug\n--config\n" + world.cfg->File + "\n");
  EXPECT_FALSE(std::filesystem::exists(pwned));
}

}  // namespace agent_commands_test
}  // namespace bot
