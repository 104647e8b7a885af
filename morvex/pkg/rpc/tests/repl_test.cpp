/*
 * Starts the REPL of a source machine and connects real clients to it. The tests start it through
 * the environment, MachRepl or MachReplMux, and learn the address from a file or from addr_ch.
 * Clients then add Foo through their replica to change the source. What became of the address file
 * is told through err_ch, which closes when there is nothing more to report. Disposing the source
 * also ends its mux.
 */
#include "morvex/pkg/rpc/repl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "base/testing/temp_dir.h"
#include "morvex/pkg/helpers/debug.h"
#include "morvex/pkg/rpc/client.h"
#include "morvex/pkg/rpc/states/states.h"

namespace morvex::rpc {
namespace repl_test {

using machine::S;
using namespace std::chrono_literals;
// Upper bound, not a delay: a wait returns as soon as its state is reached.
constexpr auto kReplWait = 20s;

std::shared_ptr<machine::Machine> ReplSource(const std::string& id) {
  machine::Schema schema{{"Exception", machine::State{.multi = true}}, {"Foo", machine::State{}}};
  return MUST(machine::Machine::NewCommon(base::Background(), id, schema, S{"Exception", "Foo"}));
}

// Reads the raw bytes, so the caller can check that the address has no newline. A file that cannot
// be opened gives an empty string.
std::string ReplRead(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

mode_t ReplMode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Sets an SM_ key for one test and puts back the previous setting after (an
// empty setting left behind would hide the environment from later tests).
using ReplEnv = helpers::ScopedEnvSetting;

// Returns once Ready is active or the wait has run out; a timeout is recorded as a failure, but
// the client is still returned. The caller stops it.
std::shared_ptr<Client> ReplConnect(const std::string& addr, const std::string& id) {
  auto client = MUST(Client::New(base::Background(), addr, id, nullptr, nullptr));
  client->Start(nullptr);
  EXPECT_TRUE(client->mach->When1(states::ClientStates.Ready).WaitFor(kReplWait));
  return client;
}

TEST(RpcRepl, EnvironmentWritesAPrivateAddressFileThatClientsDialAndMutateThrough) {
  base::TempDir tmp("repl");
  // Two missing levels, so the test can check that the parent directory gets mode 0700 as well as
  // the last one.
  std::string dir = (tmp.path() / "new" / "sub").string();
  ReplEnv addr_env("SM_REPL_ADDR", "1");
  ReplEnv dir_env("SM_REPL_DIR", dir);
  auto source = ReplSource("replsrc");
  auto [err, err_ch] = MachReplEnv(source, nullptr);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_TRUE(err_ch.has_value());
  // One empty error, then the channel is closed.
  base::Result<ReplOutcome> written = err_ch->Pop(base::Background());
  ASSERT_TRUE(written.ok());
  EXPECT_FALSE(written->err) << written->err.Message();
  EXPECT_FALSE(err_ch->Pop(base::Background()).ok());

  std::string file = dir + "/replsrc-repl.addr";
  std::string addr = ReplRead(file);
  EXPECT_EQ(addr.rfind("127.0.0.1:", 0), 0u) << addr;
  EXPECT_EQ(addr.find('\n'), std::string::npos);
  EXPECT_EQ(ReplMode(file), 0600u);
  EXPECT_EQ(ReplMode(dir), 0700u);
  EXPECT_EQ(ReplMode((tmp.path() / "new").string()), 0700u);

  auto client = ReplConnect(addr, "repl-cli");
  EXPECT_EQ(client->NetMach()->Add1("Foo"), machine::Result::kExecuted);
  EXPECT_TRUE(source->Is1("Foo"));
  client->Stop(nullptr, nullptr, true);
  source->Dispose();
}

TEST(RpcRepl, MuxServesEveryClientAndHasClientsEndsWithTheLast) {
  auto source = ReplSource("replmux");
  base::BoundedQueue<std::string> addr_ch(1);
  ReplOpts opts;
  opts.addr_ch = addr_ch;
  opts.run_in_tests = true;
  std::shared_ptr<Mux> mux = MUST(MachReplMux(source, "", &opts));
  // MachReplMux can succeed and still give no mux, as when a test runner skips it, so the pointer
  // is checked apart from the result.
  ASSERT_TRUE(mux);
  EXPECT_EQ(mux->mach->Id(), "rm-repl-replmux");
  auto named = MUST(mux->NewDefaultServer("2"));
  EXPECT_EQ(named->mach->Id(), "rs-repl-replmux-2");  // the server of a second client
  named->Stop(nullptr, true);
  std::string addr = MUST(addr_ch.Pop(base::Background()));
  EXPECT_FALSE(addr_ch.Pop(base::Background()).ok());  // closed after the one address
  EXPECT_EQ(addr, mux->Addr());

  auto first = ReplConnect(addr, "one");
  auto second = ReplConnect(addr, "two");
  EXPECT_TRUE(mux->mach->When1(states::MuxStates.HasClients).WaitFor(kReplWait));
  EXPECT_EQ(second->NetMach()->Add1("Foo"), machine::Result::kExecuted);
  first->Stop(nullptr, nullptr, true);
  second->Stop(nullptr, nullptr, true);
  EXPECT_TRUE(mux->mach->WhenNot1(states::MuxStates.HasClients).WaitFor(kReplWait));
  // Disposing the machine stops its mux.
  source->Dispose();
  EXPECT_TRUE(mux->mach->WhenDisposed().WaitFor(kReplWait));
}

TEST(RpcRepl, WithoutDirectoryOrAddressChannelReturnsAndClosesErrCh) {
  auto source = ReplSource("replnone");
  ReplErrChannel err_ch(1);
  ReplOpts opts;
  opts.err_ch = err_ch;
  opts.run_in_tests = true;
  EXPECT_FALSE(MachRepl(source, "", &opts));
  // The channel closes although there is no file to write; a reader waiting for an outcome would
  // otherwise block.
  EXPECT_TRUE(err_ch.IsClosed());
  source->Dispose();
}

TEST(RpcRepl, TestRunnerSkipsUnlessAskedAndClosesTheChannels) {
  ReplEnv runner("SM_TEST_RUNNER", "1");
  auto source = ReplSource("replskip");
  ReplErrChannel err_ch(1);
  ReplOpts opts;
  opts.err_ch = err_ch;
  opts.addr_dir = "/nonexistent/never";
  // run_in_tests is left unset, so SM_TEST_RUNNER makes the call succeed without a mux.
  std::shared_ptr<Mux> mux = MUST(MachReplMux(source, "", &opts));
  EXPECT_FALSE(mux);
  EXPECT_TRUE(err_ch.IsClosed());
  source->Dispose();
}

struct ReplHandlers {
  void FooState(machine::Event*) {}
  LARIMO_METHODS(ReplHandlers, LARIMO_METHOD(FooState))
};

TEST(RpcRepl, RefusesHandlersWithoutSourceStatesAndIdsThatLeaveTheDirectory) {
  auto source = ReplSource("replh");
  ReplHandlers handlers;
  // The bound handlers cause the refusal: the source has just Exception and Foo, and with handlers
  // it must also carry the states named in the message.
  ASSERT_TRUE(source->BindHandlers(&handlers).ok());
  ReplOpts opts;
  opts.run_in_tests = true;
  base::Error err = MachRepl(source, "", &opts);
  EXPECT_TRUE(base::Is(err, machine::ErrSchema));
  EXPECT_EQ(err.Message(),
            "schema error: REPL source has to implement pkg/rpc/states/StateSourceStatesDef");
  source->Dispose();

  // The id becomes part of a file name, so separators and the empty id are refused. Two dots are
  // refused even inside x..y, which is no path step.
  for (std::string_view id : {"a/b", "a\\b", "..", "x..y", ""}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(ReplAddrFileName(id).ok());
  }
  EXPECT_EQ(MUST(ReplAddrFileName("agent-1")), "agent-1-repl.addr");
}

TEST(RpcRepl, UnmakeableDirectoryIsReportedAndTheMuxKeepsServing) {
  base::TempDir tmp("repl");
  std::string blocker = (tmp.path() / "file").string();
  // The unnamed stream closes at the end of the statement, leaving a regular file where a
  // directory is needed, so sub cannot be made under it.
  std::ofstream(blocker) << "x";
  auto source = ReplSource("repldir");
  ReplErrChannel err_ch(2);
  base::BoundedQueue<std::string> addr_ch(1);
  ReplOpts opts;
  opts.addr_dir = blocker + "/sub";
  opts.err_ch = err_ch;
  opts.addr_ch = addr_ch;
  opts.run_in_tests = true;
  // The call itself succeeds; the directory failure goes to err_ch, and the address still arrives
  // through addr_ch.
  ASSERT_FALSE(MachRepl(source, "", &opts));
  base::Result<ReplOutcome> reported = err_ch.Pop(base::Background());
  ASSERT_TRUE(reported.ok());
  EXPECT_TRUE(reported->err);
  EXPECT_FALSE(err_ch.Pop(base::Background()).ok());  // no file outcome, then closed
  std::string addr = MUST(addr_ch.Pop(base::Background()));
  auto client = ReplConnect(addr, "dir-cli");
  EXPECT_EQ(client->NetMach()->Add1("Foo"), machine::Result::kExecuted);
  client->Stop(nullptr, nullptr, true);
  source->Dispose();
}

}  // namespace repl_test
}  // namespace morvex::rpc
