/*
 * Drives the web handlers inside a live agent, with SQLite files in a temporary directory, real
 * loopback ports and shell scripts standing in for the program's own commands. A fixture test
 * first adjusts cfg_ and program_, then calls StartAgent, which binds the handlers before the
 * agent starts and returns once the base and history databases are ready. The test then adds or
 * removes machine states and watches from outside: HTTP replies, process ids, error states, log
 * text. Signals for machine states are taken before the change they report. The argument builders
 * and WebServer::Close are tested without an agent.
 */
#include "vantic/web/handlers.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <string>

#include "base/http/client.h"
#include "base/sqlite/sqlite.h"
#include "base/testing/loopback.h"
#include "base/testing/temp_dir.h"
#include "morvex/pkg/rpc/client.h"
#include "morvex/pkg/rpc/mux.h"
#include "morvex/tools/relay/relay.h"
#include "vantic/states/agent_states.h"
#include "vantic/tests/agent_fixture.h"
#include "vantic/web/browser/pages.h"
#include "vantic/web/web_server.h"

namespace vantic::web {
namespace {

namespace mm = morvex::machine;
// Bounds the agent's stop and the polling loops, so a hang becomes a failure.
constexpr std::chrono::seconds kWait{30};

// An agent over the base schema with a database of its own.
struct WebAgent : AgentBase, AgentAPI {
  using AgentBase::AgentBase;
  mm::S HistoryStates() override { return {states::AgentBaseStates.Prompt}; }
  std::pair<mm::Schema, mm::S> MachSchema() override { return {}; }
  // Null until StartAgent has opened the database; the agent keeps ownership.
  base::SqlDb* DBAgent() override { return own_db.get(); }
  std::unique_ptr<base::SqlDb> own_db;
  LARIMO_METHODS(WebAgent, LARIMO_INHERIT(AgentBase))
};

// A socket bound to a loopback port, held until it goes.
struct HeldPort {
  // -1 means no port is held; the destructor and ok() go by it.
  int fd = -1;
  uint16_t port = 0;
  // With `wanted` 0 the kernel picks the port, which is why it is read back with getsockname. On
  // failure fd returns to -1, so the destructor does not close it a second time, and port stays 0.
  explicit HeldPort(uint16_t wanted) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(wanted);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
      close(fd);
      fd = -1;
      return;
    }
    socklen_t size = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
    port = ntohs(addr.sin_port);
  }
  ~HeldPort() {
    if (fd >= 0) close(fd);
  }
  bool ok() const { return fd >= 0; }
};

// The first of `count` consecutive loopback ports that were free just now.
uint16_t FreePorts(int count) {
  // ASSERT_* cannot be used in a function that returns a value, so a failed search is recorded and
  // the caller still goes on with port 0.
  uint16_t first = base::FreeLoopbackPorts(count);
  if (first == 0) ADD_FAILURE() << "no free ports";
  return first;
}

class WebHandlersTest : public ::testing::Test {
 protected:
  // Ports start out as -1 so that a test turns on just the listeners it is about. Web.Addr is not
  // set here: the tests set it themselves before StartAgent.
  void SetUp() override {
    cfg_.Agent.ID = "rimo";
    cfg_.Agent.Dir = (dir_.path() / "agent").string();
    cfg_.Agent.Label = "Rimo";
    cfg_.File = (dir_.path() / "my.kdl").string();
    cfg_.Web.LogPort = -1;
    cfg_.Web.DBPort = -1;
    cfg_.Debug.REPLWeb = -1;
    cfg_.Agent.History.Backend = "sqlite";  // a history database to view
  }
  // Some tests also call this by hand to run several agents in one test. The null check lets the
  // framework's own call afterwards, or one after a failed start, pass without an agent.
  void TearDown() override {
    if (agent_) {
      agent_->Stop(base::WithTimeout(base::Background(), kWait).ctx);
      agent_.reset();
    }
    fixture::ClearSmSettings();
  }

  // Returns void because ASSERT_TRUE needs it. A fatal failure leaves just this function, hence
  // the ASSERT_NO_FATAL_FAILURE around the calls. Whatever a test changes in cfg_ or program_ must
  // be set before the call.
  void StartAgent() {
    mm::Schema schema = states::AgentBaseSchema;
    agent_ =
        std::make_shared<WebAgent>(base::Background(), states::AgentBaseStates.Names(), schema);
    agent_->own_db = std::make_unique<base::SqlDb>(
        MUST(base::SqlDb::Open((dir_.path() / "own.sqlite").string())));
    // IF NOT EXISTS matters: tests that start two agents in turn reopen the same own.sqlite, where
    // the table is already present.
    MUST(agent_->own_db->ExecScript(base::Background(), "CREATE TABLE IF NOT EXISTS own (a)"));
    agent_->Store().Web = browser::WebAssets();
    MUST(agent_->Init(agent_.get(), &cfg_, nullptr, states::AgentBaseGroups,
                      states::AgentBaseStates));
    web_ = std::make_shared<Handlers>();
    web_->A = agent_.get();
    // Copied here, so a later change of program_ has no effect. Left empty it would mean the
    // running test binary, so tests that enable the log page or the web REPL write a script first.
    web_->Program = program_;
    // Must come before Start: BaseDBReady is reached during the start, and handlers bound after it
    // would miss the transition that starts the base viewer.
    MUST(mach().HandlersBind(mm::HandlerRecord(web_.get()), {.id = web_->ID}));
    base::Signal ready =
        mach().When({states::AgentBaseStates.BaseDBReady, states::AgentBaseStates.HistoryDBReady});
    agent_->Start();
    ASSERT_TRUE(fixture::WaitSignal(ready)) << mach().StringAll();
  }
  mm::Machine& mach() { return *agent_->Mach(); }
  std::string LogText() { return fixture::ReadFile(agent_->Path()); }

  // Declared first and so destroyed last: the agent, its databases and the config it points to are
  // gone before the directory is.
  base::TempDir dir_{"webhandlers"};
  shared::Config cfg_ = shared::DefaultConfig();
  std::string program_;
  std::shared_ptr<WebAgent> agent_;
  std::shared_ptr<Handlers> web_;
};

// The log page drops "--config" just for the exact name "config.kdl", while the REPL passes it
// regardless. An empty file name is still passed on, as an empty last argument.
TEST(WebHandlerArgs, LogPageAndReplArguments) {
  struct Case {
    std::string file;
    std::vector<std::string> log, repl;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"config.kdl", {"log", "--tail", "--lvl-debug"}, {"repl", "--config", "config.kdl"}},
           {"/home/u/.config/larimo.kdl",
            {"log", "--tail", "--lvl-debug", "--config", "/home/u/.config/larimo.kdl"},
            {"repl", "--config", "/home/u/.config/larimo.kdl"}},
           {"", {"log", "--tail", "--lvl-debug", "--config", ""}, {"repl", "--config", ""}},
       }) {
    SCOPED_TRACE(c.file);
    shared::Config cfg = shared::DefaultConfig();
    cfg.File = c.file;
    EXPECT_EQ(LogPageArgs(cfg), c.log);
    EXPECT_EQ(ReplArgs(cfg), c.repl);
  }
}

TEST_F(WebHandlersTest, UIModeServesPagesFilesViewersAndTheMuxUntilItEnds) {
  // One run of free ports for both: two separate looks could each find the
  // other's ports free, as nothing holds them until the agent binds.
  uint16_t db_port = FreePorts(5);
  // The five ports in order, for db_port 40000: viewers on 40000 (base), 40001 (agent) and 40002
  // (history), the web server on 40003 and the mRPC mux on 40004.
  uint16_t web_port = db_port + 3;
  cfg_.Web.Addr = "127.0.0.1:" + std::to_string(web_port);
  cfg_.Web.DBPort = db_port;
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  // The table names "past" here and "own" in the agent's database show below that each viewer port
  // serves its own database.
  MUST(agent_->DBHistory()->ExecScript(base::Background(), "CREATE TABLE past (a)"));
  // StartAgent waits for the base and history databases alone; the agent's own viewer starts with
  // this state.
  mach().Add1(states::AgentBaseStates.DBReady);

  base::Signal up =
      mach().When({states::AgentBaseStates.WebHTTPReady, states::AgentBaseStates.WebRPCReady});
  mach().Add1(states::AgentBaseStates.UIMode);
  ASSERT_TRUE(fixture::WaitSignal(up)) << mach().StringAll() << "\n"
                                       << mach().Err().Message() << "\n"
                                       << LogText();
  // The pages mount after the server is up, the viewers on their own tasks.
  for (const base::Signal& ready : {web_->PagesMounted(), web_->ViewerListening(0),
                                    web_->ViewerListening(1), web_->ViewerListening(2)}) {
    ASSERT_TRUE(fixture::WaitSignal(ready)) << mach().StringAll();
  }
  base::http::Client client;
  std::string web = "http://" + cfg_.Web.Addr;
  struct Case {
    std::string url;
    int status;
    std::string part;
  };
  for (const Case& c : std::initializer_list<Case>{
           {web + "/", 200, "<title>Rimo</title>"},
           {web + "/agent/", 200, "Type your message here..."},
           {web + "/web/assets/deps/tailwind.css", 200, "grid-cols-10"},
           {web + "/web/nothing.css", 404, ""},
           {"http://127.0.0.1:" + std::to_string(db_port) + "/api/tables", 200, "\"tables\""},
           {"http://127.0.0.1:" + std::to_string(db_port + 1) + "/api/tables", 200, "own"},
           {"http://127.0.0.1:" + std::to_string(db_port + 2) + "/api/tables", 200, "past"},
       }) {
    SCOPED_TRACE(c.url);
    base::Result<base::http::Response> reply = client.Get(base::Background(), c.url);
    ASSERT_TRUE(reply.ok()) << reply.error().Message();
    EXPECT_EQ(reply->status, c.status);
    // An empty part is found at position 0 of any body, so the 404 row checks the status alone.
    EXPECT_NE(reply->body.find(c.part), std::string::npos) << reply->body.substr(0, 300);
  }
  EXPECT_NE(LogText().find("web UI listening"), std::string::npos);
  // A page asked for under another site's name (DNS rebinding) gets nothing.
  base::http::Headers foreign_host;
  foreign_host.Set("Host", "evil.example:80");
  for (std::string url : {web + "/", web + "/agent/", web + "/web/assets/deps/chart.js"}) {
    SCOPED_TRACE(url);
    base::http::Response foreign = MUST(client.Get(base::Background(), url, foreign_host));
    EXPECT_EQ(foreign.status, 403);
    // The body is checked besides the status, so a page sent along with the 403 would be noticed.
    EXPECT_EQ(foreign.body.find("<html"), std::string::npos);
  }

  // A remote mRPC client of the agent's mux makes the agent WebConnected.
  base::Signal connected = mach().When1(states::AgentBaseStates.WebConnected);
  std::shared_ptr<morvex::rpc::Client> remote = MUST(morvex::rpc::Client::New(
      base::Background(), "127.0.0.1:" + std::to_string(web_port + 1), "remote", nullptr, nullptr));
  remote->Start(nullptr);
  EXPECT_TRUE(fixture::WaitSignal(connected)) << mach().StringAll();
  remote->Stop(nullptr, nullptr, true);

  // Leaving UIMode disposes the pages and stops the mux; the server stays
  // (though WebHTTPReady, which needs UIMode, goes).
  base::Signal mux_gone = mach().WhenNot1(states::AgentBaseStates.WebRPCReady);
  mach().Remove1(states::AgentBaseStates.UIMode);
  EXPECT_TRUE(fixture::WaitSignal(mux_gone));
  // Read without a further wait: the pages' handlers have to be unbound by the time WebRPCReady is
  // gone.
  std::vector<std::string> bound = mach().Handlers();
  EXPECT_EQ(std::count(bound.begin(), bound.end(), "browser.dash"), 0);
  EXPECT_EQ(std::count(bound.begin(), bound.end(), "browser.agentui"), 0);
  EXPECT_EQ(MUST(client.Get(base::Background(), web + "/web/assets/deps/chart.js")).status, 200);
}

TEST_F(WebHandlersTest, NoWebAddressMeansNoServerAndNoMux) {
  for (std::string addr : {"-1", ""}) {
    SCOPED_TRACE("Web.Addr '" + addr + "'");
    cfg_.Web.Addr = addr;
    ASSERT_NO_FATAL_FAILURE(StartAgent());
    mach().Add1(states::AgentBaseStates.UIMode);
    // No signal reports that a server did not start, so the machine is settled before the absences
    // are checked.
    fixture::Settle(mach(), states::AgentBaseStates.Mock);
    EXPECT_FALSE(mach().Is1(states::AgentBaseStates.WebHTTPReady));
    EXPECT_EQ(web_->RpcMux(), nullptr);
    EXPECT_EQ(LogText().find("web UI listening"), std::string::npos);
    // A null connection will do, as the call has to fail on the absent mux before it needs one.
    base::Result<std::shared_ptr<morvex::rpc::Server>> server =
        web_->NewMuxServer(base::Background(), "1", nullptr);
    ASSERT_FALSE(server.ok());
    EXPECT_EQ(server.error().Message(), "web rpc mux is not initialized");
    // Ends this round's agent so that the next address gets a new one.
    TearDown();
  }
}

TEST_F(WebHandlersTest, ATakenViewerPortIsAWebErrorAndTheAgentGoesOn) {
  uint16_t db_port = FreePorts(3);
  // Takes the agent database's port: with db_port 40000, 40001 is held, so the viewer on 40000 can
  // start while the one on 40001 cannot bind.
  HeldPort taken(db_port + 1);
  ASSERT_TRUE(taken.ok());
  cfg_.Web.Addr = "-1";
  cfg_.Web.DBPort = db_port;
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  mach().Add1(states::AgentBaseStates.UIMode);  // web errors are kept only while it is active
  base::Signal failed = mach().When1(states::AgentBaseStates.ErrWeb);
  mach().Add1(states::AgentBaseStates.DBReady);
  ASSERT_TRUE(fixture::WaitSignal(failed)) << mach().StringAll() << LogText();
  base::Error err = mach().Err();
  EXPECT_TRUE(base::Is(err, ErrWebUI));
  EXPECT_TRUE(err.Message().starts_with("web UI error: ")) << err.Message();
  // The base database's viewer serves, and the agent's handle still works.
  ASSERT_TRUE(fixture::WaitSignal(web_->ViewerListening(0)));
  base::http::Client client;
  EXPECT_EQ(MUST(client.Get(base::Background(),
                            "http://127.0.0.1:" + std::to_string(db_port) + "/api/info"))
                .status,
            200);
  // The failed viewer must not have closed the database, which belongs to the agent.
  MUST(agent_->own_db->Exec(base::Background(), "INSERT INTO own VALUES (1)"));
}

TEST_F(WebHandlersTest, TheLogPageRunsWhileUIModeAndIsKilledAfter) {
  cfg_.Web.Addr = "-1";
  cfg_.Web.LogPort = FreePorts(1);
  // Stands in for this program's log command: writes its pid and waits.
  std::string pid_file = (dir_.path() / "log.pid").string();
  program_ = (dir_.path() / "log.sh").string();
  // The pid is written to a .tmp file and renamed, so the polling loop cannot read a half-written
  // number. `exec` lets sleep take over the shell's process, so the recorded pid is the one that
  // has to end.
  std::ofstream(program_) << "#!/bin/sh\necho $$ > " << pid_file << ".tmp\nmv " << pid_file
                          << ".tmp " << pid_file << "\nexec sleep 600\n";
  std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  mach().Add1(states::AgentBaseStates.UIMode);
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!std::filesystem::exists(pid_file) && std::chrono::steady_clock::now() < deadline) {
    // A fresh signal that nothing closes: this is a 20 ms sleep.
    base::Signal().WaitFor(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(std::filesystem::exists(pid_file));
  pid_t pid = std::stoi(fixture::ReadFile(pid_file));
  // Signal 0 delivers nothing; it just asks whether the process exists.
  EXPECT_EQ(kill(pid, 0), 0);
  mach().Remove1(states::AgentBaseStates.UIMode);
  // Shares the deadline set before the first loop. A killed child that has not been reaped still
  // counts as existing, so this waits for the reaping too.
  while (kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
    base::Signal().WaitFor(std::chrono::milliseconds(20));
  }
  EXPECT_NE(kill(pid, 0), 0) << "the log page's program outlived UIMode";
  // Ending the program on purpose must not be reported as its failure.
  EXPECT_FALSE(mach().Is1(states::AgentBaseStates.ErrWebPTY));
}

TEST_F(WebHandlersTest, TheWebReplRunsWhileREPLAndIsInterruptedAfter) {
  cfg_.Web.Addr = "-1";
  cfg_.Debug.REPLWeb = FreePorts(1);
  // Stands in for this program's repl command: notes its arguments and pid
  // and waits.
  std::string args_file = (dir_.path() / "repl.args").string();
  std::string pid_file = (dir_.path() / "repl.pid").string();
  program_ = (dir_.path() / "repl.sh").string();
  // The arguments are written before the pid file appears, so once that exists args_file is
  // complete.
  std::ofstream(program_) << "#!/bin/sh\necho \"$@\" > " << args_file << "\necho $$ > " << pid_file
                          << ".tmp\nmv " << pid_file << ".tmp " << pid_file << "\nexec sleep 600\n";
  std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  // The announcement goes to the machine's log.
  auto lines = std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
  // Set before REPL is added, or the announcement could be missed. The callback shares ownership
  // of `lines`, as the logger may outlive this scope, and locks because lines can come from other
  // threads.
  mach().SemLogger().SetSimple(
      [lines](std::string_view tmpl, const mm::LogValues& values) {
        std::lock_guard lock(lines->first);
        lines->second.push_back(mm::SprintfValues(tmpl, values));
      },
      mm::LogLevel::kExternal);
  std::string url = "http://127.0.0.1:" + std::to_string(cfg_.Debug.REPLWeb) + "/";
  mach().Add1(states::AgentBaseStates.REPL);
  ASSERT_TRUE(fixture::WaitSignal(web_->ReplRunning()));
  {
    // Checked without waiting: the announcement has to be logged before ReplRunning closes.
    std::lock_guard lock(lines->first);
    EXPECT_NE(std::find(lines->second.begin(), lines->second.end(), "[exter] web repl: " + url),
              lines->second.end());
  }
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!std::filesystem::exists(pid_file) && std::chrono::steady_clock::now() < deadline) {
    base::Signal().WaitFor(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(std::filesystem::exists(pid_file));
  EXPECT_EQ(fixture::ReadFile(args_file), "repl --config " + cfg_.File + "\n");
  pid_t pid = std::stoi(fixture::ReadFile(pid_file));
  EXPECT_EQ(kill(pid, 0), 0);

  // With REPL gone the program is interrupted; nothing is reported.
  base::Signal ended = web_->ReplStopped();
  mach().Remove1(states::AgentBaseStates.REPL);
  ASSERT_TRUE(fixture::WaitSignal(ended));
  // No polling here, since ReplStopped closes after the program has ended. An exit on the
  // interrupt and a kill after kReplGrace both pass.
  EXPECT_NE(kill(pid, 0), 0) << "the web REPL's program outlived REPL";
  EXPECT_FALSE(mach().Is1(states::AgentBaseStates.ErrWebPTY));
}

TEST_F(WebHandlersTest, AWebReplThatFailsWhileREPLIsAPtyError) {
  cfg_.Web.Addr = "-1";
  cfg_.Debug.REPLWeb = FreePorts(1);
  program_ = (dir_.path() / "repl.sh").string();
  // Exits at once while REPL is still active, which makes the exit an error; status 3 has to
  // reappear at the end of the message.
  std::ofstream(program_) << "#!/bin/sh\nexit 3\n";
  std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  mach().Add1(states::AgentBaseStates.UIMode);  // the error states need it
  base::Signal failed = mach().When1(states::AgentBaseStates.ErrWebPTY);
  mach().Add1(states::AgentBaseStates.REPL);
  ASSERT_TRUE(fixture::WaitSignal(failed)) << mach().StringAll();
  base::Error err = mach().Err();
  EXPECT_TRUE(base::Is(err, ErrWebPTYUI));
  EXPECT_TRUE(err.Message().starts_with("web PTY UI error: web repl ")) << err.Message();
  EXPECT_TRUE(err.Message().ends_with("exit status 3")) << err.Message();
}

TEST_F(WebHandlersTest, NoWebReplWithoutAPort) {
  for (int port : {0, -1}) {
    SCOPED_TRACE(port);
    cfg_.Web.Addr = "-1";
    cfg_.Debug.REPLWeb = port;
    ASSERT_NO_FATAL_FAILURE(StartAgent());
    mach().Add1(states::AgentBaseStates.REPL);
    fixture::Settle(mach(), states::AgentBaseStates.Mock);
    EXPECT_EQ(LogText().find("web repl:"), std::string::npos);
    // Still open, so no program was started for this REPL state.
    EXPECT_FALSE(web_->ReplRunning().IsClosed());
    TearDown();
  }
}

// Closed while its parent lives (the agent detached its web handlers), the
// relay is disposed and Close returns: it used to wait on a disposal that
// never came.
TEST(WebServerClose, DisposesTheRelayWhileItsParentLives) {
  std::shared_ptr<mm::Machine> parent =
      mm::Machine::New(base::Background(), states::AgentBaseSchema);
  // Port 0 lets the kernel choose, so no free port has to be looked up.
  std::shared_ptr<WebServer> server = MUST(WebServer::Start(
      base::Background(), WebServerOpts{.addr = "127.0.0.1:0", .name = "close", .parent = parent}));
  // Holding the relay keeps its machine available for the checks after Close.
  std::shared_ptr<morvex::tools::relay::Relay> relay = server->Relay();
  server->Close();
  // Checked with no wait, because Close itself waits for the disposal to finish.
  EXPECT_TRUE(relay->Mach->IsDisposed());
  EXPECT_TRUE(relay->Mach->WhenDisposed().IsClosed());
  EXPECT_FALSE(parent->IsDisposed());
  // Returns early as the relay's machine is already disposed; the destructor's own Close takes the
  // same path.
  server->Close();  // idempotent
}

}  // namespace
}  // namespace vantic::web
