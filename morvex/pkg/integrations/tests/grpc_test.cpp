#include "morvex/pkg/integrations/grpc/grpc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"
#include "base/testing/temp_dir.h"
#include "morvex/pkg/machine/machine.h"

namespace morvex::integrations::grpc {
namespace {

using machine::S;

// This test folder, with its peer scripts.
std::string GrpcTestDir() { return base::SourceFileDir(__FILE__, "morvex"); }

// The Python client: stubs generated from api.proto into a temporary
// directory, the script run as a child with a pipe each way.
class GrpcPeer {
 public:
  // Generates the stubs once per test; false when a tool is missing.
  bool Prepare() {
    std::string proto_dir = GrpcTestDir() + "/../grpc";
    base::ProgramResult generated = base::RunProgram(
        {"/usr/bin/protoc", "--proto_path=" + proto_dir, "--python_out=" + stubs_.path().string(),
         "--grpc_out=" + stubs_.path().string(),
         "--plugin=protoc-gen-grpc=/usr/bin/grpc_python_plugin", proto_dir + "/api.proto"},
        {.stderr_to = base::StderrTo::kStdout});
    return generated.status == 0 &&
           base::RunProgram({"/usr/bin/python3", "-c", "import grpc, google.protobuf"},
                            {.stderr_to = base::StderrTo::kNull})
                   .status == 0;
  }

  void Start(const std::string& addr, std::vector<std::string> args) {
    std::vector<std::string> argv = {"/usr/bin/python3", GrpcTestDir() + "/py/grpc_peer.py", addr,
                                     stubs_.path().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    child_ = base::ChildProgram::Start(
        argv, {.pipe_input = true, .pipe_output = true, .stderr_to = base::StderrTo::kStdout});
    ASSERT_TRUE(child_.ok()) << child_.error();
  }

  // The next line the peer prints, without its newline; "" at its end.
  std::string ReadLine() { return child_.ReadLine(); }
  void WriteLine(const std::string& line) {
    fputs((line + "\n").c_str(), child_.in());
    fflush(child_.in());
  }
  // Every remaining line, then the exit status (-1 when a signal ended it).
  std::string Finish(int* status) {
    child_.CloseInput();
    std::string rest = child_.ReadAll();
    *status = child_.Wait();
    return rest;
  }

 private:
  base::TempDir stubs_{"grpc_stubs"};
  base::ChildProgram child_;  // killed and reaped when the peer goes
};

std::shared_ptr<machine::Machine> GrpcMach(const std::string& id, S states) {
  machine::Schema schema;
  for (const std::string& s : states) schema[s] = {};
  machine::Opts opts{.id = id};
  std::shared_ptr<machine::Machine> mach = machine::Machine::New(base::Background(), schema, opts);
  EXPECT_FALSE(mach->VerifyStates(mach->StateNames()));
  return mach;
}

class GrpcFrontend : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    // Debian's gRPC is built without the thread sanitizer, which then cannot
    // see the locks that hand each call between gRPC's threads, while gRPC's
    // inline header code (compiled here) is checked: every call reports
    // races that are not there, and protobuf's inline map code differs from
    // the library's. The wait logic the service shares with REST
    // (AwaitWaiting) and the registry locking are checked under the
    // sanitizer by the REST and request tests.
    GTEST_SKIP() << "gRPC is not instrumented for the thread sanitizer";
#endif
    if (!peer_.Prepare()) GTEST_SKIP() << "protoc, grpc_python_plugin or python3-grpcio missing";
  }
  void TearDown() override {
    if (server_) {
      EXPECT_TRUE(server_->Close().ok());
      for (const auto& m : server_->Machines()) m->Dispose();
    }
  }

  void Serve(helpers::MachGroup machs, ServerOptions options = {}) {
    server_ = Server::New(std::nullopt, std::move(machs), std::move(options));
    ASSERT_TRUE(server_->Listen("127.0.0.1:0").ok());
  }

  // Runs a scenario that needs nothing from the test on the way.
  void RunScenario(std::vector<std::string> args) {
    peer_.Start(server_->Addr(), std::move(args));
    int status = 0;
    std::string out = peer_.Finish(&status);
    EXPECT_EQ(out, "done\n");
    EXPECT_EQ(status, 0) << out;
  }

  helpers::MachGroup ThreeMachines() {
    auto alpha = GrpcMach("m-alpha", S{"A", "B"});
    machine::Schema schema{{"A", {}}, {"B", {}}};
    auto beta = machine::Machine::New(base::Background(), schema,
                                      machine::Opts{.id = "m-beta", .parent_id = "m-alpha"});
    EXPECT_FALSE(beta->VerifyStates(beta->StateNames()));
    auto gamma = GrpcMach("x-gamma", S{"Z"});
    alpha->Add1("A");
    return {alpha, beta, gamma};
  }

  GrpcPeer peer_;
  std::shared_ptr<Server> server_;
};

TEST_F(GrpcFrontend, PythonClientListsCreatesMutatesAwaitsAndDisposes) {
  Serve(ThreeMachines());
  RunScenario({"lifecycle"});
  EXPECT_EQ(server_->Machines().size(), 4u);
}

TEST_F(GrpcFrontend, ErrorsAnswerTheirStatusAndTextAndChangeNothing) {
  Serve(ThreeMachines());
  RunScenario({"errors"});
  EXPECT_EQ(server_->Machines().size(), 3u);
  // The wait that ran past its deadline holds nothing once gRPC ends it.
  while (server_->PendingWaits() > 0) std::this_thread::yield();
}

// A page of a rebound name must not reach the machines either: the
// authority is checked as a Host header is.
TEST_F(GrpcFrontend, CallsNamingAForeignHostAreRefused) {
  Serve({GrpcMach("w", S{"A"})}, {.allowed_hosts = {"agent.example"}});
  RunScenario({"authority"});
  ASSERT_EQ(server_->Machines().size(), 1u);
  EXPECT_FALSE(server_->Machines()[0]->Is1("A"));
}

TEST_F(GrpcFrontend, CreationIsCappedAndRefusesIdsWithPathParts) {
  Serve({GrpcMach("w", S{"A"})}, {.max_machines = 2});
  RunScenario({"creation"});
  std::vector<std::string> ids;
  for (const auto& m : server_->Machines()) ids.push_back(m->Id());
  EXPECT_EQ(ids, (std::vector<std::string>{"w", "c2"}));
}

TEST_F(GrpcFrontend, PendingWaitsAreCappedAndOneMutationReleasesThem) {
  constexpr size_t kCap = 4;
  Serve({GrpcMach("w", S{"A"})}, {.max_pending_waits = kCap});
  peer_.Start(server_->Addr(), {"waits", std::to_string(kCap), "cap"});
  ASSERT_EQ(peer_.ReadLine(), "opened");
  while (server_->PendingWaits() < kCap) std::this_thread::yield();
  peer_.WriteLine("go");
  int status = 0;
  EXPECT_EQ(peer_.Finish(&status), "done\n");
  EXPECT_EQ(server_->PendingWaits(), 0u);
}

TEST_F(GrpcFrontend, WaitLeftByItsClientIsDropped) {
  Serve({GrpcMach("w", S{"A"})});
  peer_.Start(server_->Addr(), {"leave"});
  ASSERT_EQ(peer_.ReadLine(), "opened");
  while (server_->PendingWaits() < 1) std::this_thread::yield();
  peer_.WriteLine("go");
  ASSERT_EQ(peer_.ReadLine(), "left");
  while (server_->PendingWaits() > 0) std::this_thread::yield();
  // The machine holds no wait of the gone client.
  auto mach = server_->Machines()[0];
  EXPECT_EQ(mach->Add1("A").value, 0u);
  peer_.WriteLine("go");
  int status = 0;
  EXPECT_EQ(peer_.Finish(&status), "done\n");
}

TEST_F(GrpcFrontend, CloseEndsPendingWaitsAndListenAndServe) {
  Serve({GrpcMach("w", S{"A"})});
  peer_.Start(server_->Addr(), {"leave"});
  ASSERT_EQ(peer_.ReadLine(), "opened");
  while (server_->PendingWaits() < 1) std::this_thread::yield();
  EXPECT_TRUE(server_->Close().ok());
  EXPECT_EQ(server_->PendingWaits(), 0u);
  EXPECT_TRUE(server_->ListenAndServe("127.0.0.1:0").ok());
  EXPECT_FALSE(server_->Listen("127.0.0.1:0").ok());
  EXPECT_EQ(server_->Machines().size(), 1u);
}

TEST_F(GrpcFrontend, EndedServerContextRefusesCreationAndEndsWaits) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  server_ = Server::New(ctx, {GrpcMach("w", S{"A"})});
  ASSERT_TRUE(server_->Listen("127.0.0.1:0").ok());
  RunScenario({"unavailable"});
  EXPECT_EQ(server_->Machines().size(), 1u);
  EXPECT_EQ(server_->PendingWaits(), 0u);
}

TEST_F(GrpcFrontend, ListenAndServeReturnsWithoutErrorOnClose) {
  server_ = Server::New(std::nullopt, {});
  base::Result<void> served = base::Error::New("not returned");
  std::thread serving([&] { served = server_->ListenAndServe("127.0.0.1:0"); });
  while (server_->Addr().empty()) std::this_thread::yield();
  EXPECT_TRUE(server_->Close().ok());
  serving.join();
  EXPECT_TRUE(served.ok()) << served.error().Message();
}

TEST_F(GrpcFrontend, ListenRefusesBadAddresses) {
  auto server = Server::New(std::nullopt, {});
  for (std::string_view addr : {"127.0.0.1", "127.0.0.1:x", "127.0.0.1:99999"}) {
    SCOPED_TRACE(addr);
    EXPECT_FALSE(server->Listen(addr).ok());
  }
  EXPECT_EQ(server->Addr(), "");
  ASSERT_TRUE(server->Listen(":0").ok());
  EXPECT_EQ(server->Addr().rfind("127.0.0.1:", 0), 0u) << server->Addr();
  EXPECT_FALSE(server->Listen("127.0.0.1:0").ok());
}

size_t GrpcThreadCount() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

class GrpcFrontendSlow : public GrpcFrontend {};

TEST_F(GrpcFrontendSlow, ThousandPendingWaitsHoldNoThreadsAndOneMutationReleasesThem) {
  constexpr size_t kWaits = 1000;
  Serve({GrpcMach("w", S{"A"})});
  size_t threads_before = GrpcThreadCount();
  peer_.Start(server_->Addr(), {"waits", std::to_string(kWaits), "nocap"});
  ASSERT_EQ(peer_.ReadLine(), "opened");
  while (server_->PendingWaits() < kWaits) std::this_thread::yield();
  size_t threads_waiting = GrpcThreadCount();
  peer_.WriteLine("go");
  int status = 0;
  EXPECT_EQ(peer_.Finish(&status), "done\n");
  EXPECT_EQ(server_->PendingWaits(), 0u);
  // The waits themselves hold no thread: the count stays near where it was.
  EXPECT_LT(threads_waiting, threads_before + 16) << threads_before;
}

}  // namespace
}  // namespace morvex::integrations::grpc
