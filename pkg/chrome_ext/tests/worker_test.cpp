// The extension's worker under node (js/tests/worker_node.mjs, with a
// stand-in `chrome`) serves the tab service to this program's mRPC client
// through a relay's listen tunnel, as it does in the render browser.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json/codec.h"
#include "base/objstream/objstream.h"
#include "base/queue/bounded_queue.h"
#include "base/testing/run_program.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/rpc/client.h"
#include "morvex/pkg/rpc/protocol.h"
#include "morvex/pkg/rpc/states/states.h"
#include "morvex/tools/relay/relay.h"
#include "pkg/chrome_ext/states/chrome_service_states.h"

namespace pkg::chrome_ext {
namespace worker_test {

using namespace std::chrono_literals;
namespace machine = morvex::machine;
namespace rpc = morvex::rpc;
namespace relay = morvex::tools::relay;
using states::ChromeServiceStates;
using states::TabInfo;
using states::WindowInfo;

// Takes the client's payloads.
class Consumer {
 public:
  // Filled in by Fixture after construction, because binding the handler needs both the machine
  // and this object.
  std::shared_ptr<machine::Machine> mach;
  // Filled by the handler and emptied by NextPayload. A list that nobody asks for stays queued,
  // and a later wait for the same name would get it first.
  base::Mailbox<std::shared_ptr<rpc::MsgSrvPayload>> payloads;

  // Events without payload arguments, or with a null payload, are dropped here, so NextPayload can
  // dereference what it pops.
  void ServerPayloadState(machine::Event* e) {
    auto [args, found] = machine::ParseArgsCheck<rpc::AServerPayload>(e->args);
    if (found && args->Payload) (void)payloads.TryPush(args->Payload);
  }
  LARIMO_METHODS(Consumer, LARIMO_METHOD(ServerPayloadState))
};

// The next payload named `name` within a while (others are dropped); its
// JSON text, or "" when none came.
std::string NextPayload(Consumer& consumer, const std::string& name) {
  // One deadline covers the whole loop: payloads of other names use up the same 20 seconds and do
  // not restart them.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 20s);
  while (true) {
    base::Result<std::shared_ptr<rpc::MsgSrvPayload>> got = consumer.payloads.Pop(ctx);
    if (!got.ok()) {
      cancel();
      return "";
    }
    // A dropped payload is gone for good. Waiting for "windows" discards a "tabs" queued before
    // it, so a test must ask for lists in the order they arrive.
    if ((*got)->Name != name) continue;
    cancel();
    // Data of another type gives a text that differs from the "" of a timeout and is not JSON, so
    // a test that decodes it fails.
    const std::string* text = (*got)->Data.Get<std::string>();
    return text ? *text : "not a text";
  }
}

// The worker's printed browser calls, read on a thread of their own.
class Worker {
 public:
  explicit Worker(const std::string& host)
      : program_(base::ChildProgram::Start(
            {"node", "--experimental-websocket",
             std::string(CHROME_EXT_JS_DIR) + "/tests/worker_node.mjs", host},
            {.pipe_output = true})) {
    // Started in the body and not in the initializer list, since the thread uses program_ and
    // calls_ and both must be constructed by then.
    reader_ = std::thread([this] {
      while (true) {
        std::string line = program_.ReadLine();
        // An empty line is taken as the end of the output; nothing printed after one would reach
        // SawCall.
        if (line.empty()) break;
        (void)calls_.TryPush(line);
      }
      // Closed only after the last line was pushed, to tell SawCall that no more calls will come.
      calls_.Close();
    });
  }
  // The kill has to come before the join: the reader leaves its loop only when the output ends.
  // The join cannot be left out either, as destroying a joinable std::thread terminates the
  // program.
  ~Worker() {
    program_.Kill(SIGKILL);
    reader_.join();
  }
  bool ok() const { return program_.ok(); }
  // Waits for a call line that contains `part`.
  bool SawCall(const std::string& part) {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 20s);
    while (true) {
      // Popping consumes: the lines passed over on the way to a match are lost to later searches.
      // Calls must therefore be looked for in the order the worker makes them, and a match is
      // always newer than the one before it.
      base::Result<std::string> line = calls_.Pop(ctx);
      if (!line.ok()) break;
      if (line->find(part) != std::string::npos) {
        cancel();
        return true;
      }
    }
    cancel();
    return false;
  }

 private:
  base::ChildProgram program_;
  base::Mailbox<std::string> calls_;
  std::thread reader_;
};

// Holds the host's side of the connection. A test first passes Host() to a Worker, which then
// connects, and only after that asks for Client(). The Worker is declared after the Fixture, so it
// is destroyed first and its process is gone before the relay is disposed.
struct Fixture {
  std::shared_ptr<Consumer> consumer = std::make_shared<Consumer>();
  std::shared_ptr<relay::Relay> web;
  std::mutex mu;
  std::shared_ptr<rpc::Client> client;  // guarded by mu
  // Closed once client is set, so whoever has waited for it finds a client.
  base::Signal made;

  Fixture() {
    rpc::RegisterTypes();
    consumer->mach = MUST(machine::Machine::NewCommon(base::Background(), "consumer",
                                                      rpc::states::ConsumerSchema,
                                                      rpc::states::ConsumerStates.Names()));
    MUST(consumer->mach->HandlersBind(machine::HandlerRecord(consumer.get())));
    relay::types::CliArgs args{.Name = "web"};
    // Port 0 lets the system choose a free port, so the tests do not collide on a fixed one;
    // Host() reads the chosen port back.
    args.Wasm = relay::types::ArgsWasm{.ListenAddr = "127.0.0.1:0"};
    args.Output = [](std::string_view, std::vector<base::Any>) {};
    // The worker opens the connection, yet it is the RPC server: the relay hands the accepted
    // tunnel to this callback, which puts a client on it. The pattern is anchored at the start, so
    // "chrome-srv-rimo-tabs" matches.
    args.Wasm->TunnelMatchers = {
        {.Id = "^chrome-srv-",
         .NewClient = [this](const base::Context& ctx, const std::string& id,
                             std::unique_ptr<base::Conn> conn)
             -> base::Result<std::shared_ptr<rpc::Client>> {
           rpc::ClientOpts opts;
           // Sends the server's payloads to the Consumer's machine, and so to its mailbox, where
           // NextPayload finds them.
           opts.consumer = consumer->mach;
           opts.debug_disable = true;
           auto made_client = TRY(rpc::Client::New(ctx, "", id, nullptr, &opts));
           // The client talks over the tunnel it was handed, so the connection is set before
           // Start.
           made_client->SetConn(std::move(conn));
           made_client->Start(nullptr);
           {
             // The lock covers only the assignment and is released before the signal, so a woken
             // Client() does not have to wait for it.
             std::lock_guard lock(mu);
             client = made_client;
           }
           made.Close();
           return made_client;
         }}};
    web = MUST(relay::Relay::New(base::Background(), args));
    web->Mach->Add1("Start");
  }
  // The relay's callback captures this fixture and writes to its members, so the destructor waits
  // for the relay to be disposed before they go away.
  ~Fixture() {
    web->Mach->Dispose();
    web->Mach->WhenDisposed().WaitFor(20s);
    consumer->mach->Dispose();
  }
  std::string Host() {
    EXPECT_TRUE(web->Mach->When1("HttpReady").WaitFor(20s));
    // The port can still read 0 after HttpReady, so it is polled, at most 2000 times 5 ms, or
    // about 10 seconds.
    for (int i = 0; i < 2000 && web->HttpPort() == 0; ++i) std::this_thread::sleep_for(5ms);
    return "127.0.0.1:" + std::to_string(web->HttpPort());
  }
  // On a timeout the expectation fails and the result is null, which the tests catch with
  // ASSERT_NE before they use it.
  std::shared_ptr<rpc::Client> Client() {
    EXPECT_TRUE(made.WaitFor(30s));
    std::lock_guard lock(mu);
    return client;
  }
};

TEST(ExtensionWorker, ServesTheTabServiceToAnMrpcClient) {
  Fixture f;
  Worker worker(f.Host());
  ASSERT_TRUE(worker.ok());
  std::shared_ptr<rpc::Client> client = f.Client();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->id, "chrome-srv-rimo-tabs");
  // The replica is compared with the host's schema only once the client is Ready; on failure the
  // client's states are printed.
  ASSERT_TRUE(client->mach->When1(rpc::states::ClientStates.Ready).WaitFor(20s))
      << client->mach->StringAll();
  std::shared_ptr<rpc::NetworkMachine> replica = client->NetMach();
  // The worker's schema and state list are the host's.
  EXPECT_EQ(replica->StateNames(), ChromeServiceStates.Names());
  EXPECT_EQ(replica->Schema(), states::ChromeServiceSchema);
  EXPECT_EQ(replica->RemoteId(), "rimo-tabs");

  // The lists.
  const auto& ss = ChromeServiceStates;
  // The result says only that the add was executed. The list itself comes separately, as a payload
  // named "tabs" with JSON text.
  EXPECT_EQ(replica->Add1(ss.TabsList, {}), machine::Result::kExecuted);
  std::vector<TabInfo> tabs;
  ASSERT_TRUE(base::DecodeJson(NextPayload(*f.consumer, "tabs"), &tabs).ok());
  ASSERT_EQ(tabs.size(), 3u);
  EXPECT_EQ(tabs[0], (TabInfo{.ID = 11,
                              .Index = 0,
                              .Active = true,
                              .URL = "about:blank",
                              .Title = "t11",
                              .WindowID = 1}));
  EXPECT_EQ(tabs[2].URL, "about:blank#ulvane-gen");
  EXPECT_TRUE(worker.SawCall(R"("call":"tabs.query")"));
  EXPECT_EQ(replica->Add1(ss.WindowsList, {}), machine::Result::kExecuted);
  std::string windows_json = NextPayload(*f.consumer, "windows");
  std::vector<WindowInfo> windows;
  ASSERT_TRUE(base::DecodeJson(windows_json, &windows).ok()) << windows_json;
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(windows[1].State, "minimized");
  ASSERT_TRUE(windows[1].Tabs.has_value());
  EXPECT_EQ(windows[1].Tabs->at(0).ID, 21);
  EXPECT_FALSE(windows[2].Tabs.has_value());
  // The text itself is searched, to show that the key is sent with null and not left out.
  EXPECT_NE(windows_json.find(R"("tabs":null)"), std::string::npos) << windows_json;
  // A multi state: every add is a new transition, and a new list.
  uint64_t tick = replica->Tick(ss.TabsList);
  EXPECT_EQ(replica->Add1(ss.TabsList, {}), machine::Result::kExecuted);
  // This also takes the list off the queue; otherwise the wait after TabPin would get this one, in
  // which tab 12 is not yet pinned.
  EXPECT_FALSE(NextPayload(*f.consumer, "tabs").empty());
  // Adding a multi state that is already active moves its tick by two, so it stays odd, which
  // means active: from 1 to 3, for example.
  EXPECT_EQ(replica->Tick(ss.TabsList), tick + 2);

  // Operations with their arguments, each followed by its list.
  EXPECT_EQ(
      replica->Add1(ss.TabPin, {{"tabId", base::Any(int64_t{12})}, {"pinned", base::Any(true)}}),
      machine::Result::kExecuted);
  EXPECT_TRUE(worker.SawCall(R"("call":"tabs.update","args":[12,{"pinned":true}])"));
  std::string pinned = NextPayload(*f.consumer, "tabs");
  // The search depends on the order of the keys: id, index and pinned must stand side by side.
  EXPECT_NE(pinned.find(R"("id":12,"index":1,"pinned":true)"), std::string::npos) << pinned;
  EXPECT_TRUE(replica->Is1(ss.TabPin));
  (void)replica->Remove1(ss.TabPin, {});
  // TabPin stays active after its work is done, until the client removes it.
  EXPECT_FALSE(replica->Is1(ss.TabPin));
  EXPECT_EQ(replica->Add1(ss.WindowNew, {{"url", base::Any(std::string("about:blank#x"))},
                                         {"focused", base::Any(true)}}),
            machine::Result::kExecuted);
  EXPECT_TRUE(
      worker.SawCall(R"("call":"windows.create","args":[{"focused":true,"url":"about:blank#x"}])"));
  std::string after_new = NextPayload(*f.consumer, "windows");
  EXPECT_NE(after_new.find(R"("url":"about:blank#x")"), std::string::npos) << after_new;
  EXPECT_EQ(replica->Add1(ss.WindowFocus, {{"windowId", base::Any(int64_t{2})}}),
            machine::Result::kExecuted);
  // The add carries only windowId; the worker itself supplies focused.
  EXPECT_TRUE(worker.SawCall(R"("call":"windows.update","args":[2,{"focused":true}])"));
  EXPECT_EQ(replica->Add1(ss.TabMove,
                          {{"tabId", base::Any(int64_t{11})}, {"index", base::Any(int64_t{1})}}),
            machine::Result::kExecuted);
  EXPECT_TRUE(worker.SawCall(R"("call":"tabs.move","args":[11,{"index":1}])"));
  // A failing browser call raises Exception on the service.
  uint64_t exceptions = replica->Tick(ss.Exception);
  EXPECT_EQ(replica->Add1(ss.WindowClose, {{"windowId", base::Any(int64_t{999})}}),
            machine::Result::kExecuted);
  EXPECT_TRUE(worker.SawCall(R"("call":"windows.remove","args":[999])"));
  // The add itself was executed, and the failure shows only later: from a tick of 0, this waits
  // for 1.
  EXPECT_TRUE(
      replica->WhenTime(machine::S{ss.Exception}, machine::Time{exceptions + 1}, base::Background())
          .WaitFor(20s));
}

// A list goes out in one socket message with the answer of the add that
// asked for it; a browser call that never ends holds that answer back only
// for a while.
TEST(ExtensionWorker, AListLeavesWithTheAnswerOfItsAdd) {
  Fixture f;
  Worker worker(f.Host());
  ASSERT_TRUE(worker.ok());
  std::shared_ptr<rpc::Client> client = f.Client();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->mach->When1(rpc::states::ClientStates.Ready).WaitFor(20s))
      << client->mach->StringAll();
  std::shared_ptr<rpc::NetworkMachine> replica = client->NetMach();
  const auto& ss = ChromeServiceStates;
  struct Case {
    std::string state, payload, call;
  };
  for (const Case& c : std::initializer_list<Case>{
           {ss.TabsList, "tabs", R"("call":"tabs.query")"},
           {ss.WindowsList, "windows", R"("call":"windows.getAll")"},
       }) {
    SCOPED_TRACE(c.state);
    EXPECT_EQ(replica->Add1(c.state, {}), machine::Result::kExecuted);
    EXPECT_FALSE(NextPayload(*f.consumer, c.payload).empty());
    EXPECT_TRUE(worker.SawCall(c.call));
    // Both names in one send show that the answer and the payload shared a message. The search for
    // the list's call has consumed the lines up to it, so this send came after that call.
    EXPECT_TRUE(worker.SawCall(R"({"call":"socket.send","args":["answer","ClientSendPayload"]})"));
  }

  // The stand-in's lists hang from here on.
  EXPECT_EQ(replica->Add1(ss.WindowNew, {{"url", base::Any(std::string("about:blank#stall"))},
                                         {"focused", base::Any(true)}}),
            machine::Result::kExecuted);
  (void)replica->Remove1(ss.WindowNew, {});
  // Shows that the worker has asked for the list that will not come, so the hold is really being
  // tested. No payload is awaited here.
  EXPECT_TRUE(worker.SawCall(R"("call":"windows.getAll")"));
  // The add is answered all the same, and later calls are not held.
  EXPECT_EQ(replica->Add1(ss.WindowsList, {}), machine::Result::kExecuted);
  // A full round trip, to show that the connection still answers.
  EXPECT_TRUE(client->Sync().has_value());
  EXPECT_EQ(
      replica->Add1(ss.TabPin, {{"tabId", base::Any(int64_t{12})}, {"pinned", base::Any(true)}}),
      machine::Result::kExecuted);
}

// Writes held while a list is made still leave, in order, when the
// connection ends before the list comes: a Close's wait and a refused call
// are shorter than the hold's limit.
TEST(ExtensionWorker, HeldAnswersLeaveBeforeTheConnectionEnds) {
  // The ending is passed to the script as its argument; got is the one line it must print.
  struct Case {
    std::string ending, got;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"bye", R"({"ended":true,"got":["add answered"]})"},
           {"refused hello",
            R"({"ended":true,"got":["add answered","hello failed: invalid params"]})"},
       }) {
    SCOPED_TRACE(c.ending);
    base::ProgramResult run = base::RunProgram(
        {"node", std::string(CHROME_EXT_JS_DIR) + "/tests/ending_peer.mjs", c.ending},
        {.stderr_to = base::StderrTo::kStdout});
    EXPECT_EQ(run.status, 0) << run.out;
    // Compared whole, with stderr mixed in, so a stray warning fails it too. The order inside
    // "got" is the point: the held add is answered before the hello's failure.
    EXPECT_EQ(run.out, c.got + "\n");
  }
}

// Compares the worker's table of wire records with the descriptions of the C++ structs, so a field
// added, renamed or moved on one side only fails here.
TEST(ExtensionWorker, ProtocolRecordsAreTheHostsOwn) {
  rpc::RegisterTypes();
  std::string script = "import { kRecords } from '" + std::string(CHROME_EXT_JS_DIR) +
                       "/src/protocol.js'; console.log(JSON.stringify(kRecords));";
  base::ProgramResult run = base::RunProgram({"node", "--input-type=module", "-e", script},
                                             {.stderr_to = base::StderrTo::kStdout});
  ASSERT_EQ(run.status, 0) << run.out;
  base::Result<base::JsonDocument> table = base::JsonDocument::Parse(run.out);
  ASSERT_TRUE(table.ok()) << run.out;
  // The assertions return from this lambda only, so one wrong record does not keep the others from
  // being checked.
  auto expect = [&](std::string_view name,
                    const std::vector<std::pair<std::string, std::string>>& fields) {
    SCOPED_TRACE(name);
    std::optional<base::JsonNode> twin = table->Root().Find(name);
    ASSERT_TRUE(twin.has_value());
    // Equal sizes are required first, which catches a missing or extra field and keeps the indexes
    // below in range.
    ASSERT_EQ(twin->Size(), fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
      EXPECT_EQ(twin->At(i).At(0).String(), fields[i].first);
      EXPECT_EQ(twin->At(i).At(1).String(), fields[i].second);
    }
  };
  using base::objstream_internal::Describe;
  expect("rpc.Header", Describe<base::RpcHeader>());
  expect("rpc.Empty", Describe<base::RpcEmpty>());
  expect("rpc.MsgEmpty", Describe<rpc::MsgEmpty>());
  expect("machine.State", Describe<rpc::WireState>());
  expect("machine.Serialized", Describe<rpc::WireSerialized>());
  expect("machine.Event", Describe<rpc::WireEvent>());
  expect("rpc.MsgCliHello", Describe<rpc::MsgCliHello>());
  expect("rpc.MsgSrvHello", Describe<rpc::MsgSrvHello>());
  expect("rpc.MsgCliMutation", Describe<rpc::MsgCliMutation>());
  expect("rpc.MsgSrvUpdate", Describe<rpc::MsgSrvUpdate>());
  expect("rpc.MsgSrvUpdateMuts", Describe<rpc::MsgSrvUpdateMuts>());
  expect("rpc.MsgSrvMutation", Describe<rpc::MsgSrvMutation>());
  expect("rpc.MsgSrvSync", Describe<rpc::MsgSrvSync>());
  expect("rpc.MsgSrvArgs", Describe<rpc::MsgSrvArgs>());
  expect("rpc.MsgSrvPayload", Describe<rpc::MsgSrvPayload>());
}

}  // namespace worker_test
}  // namespace pkg::chrome_ext
