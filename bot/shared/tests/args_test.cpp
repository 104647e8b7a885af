/*
 * Checks the argument records: the key each one gets in a machine's argument map, what the log
 * mapper prints of it, and that five of them survive the object stream and an RPC call between
 * processes. For the last part the test binary starts itself again, with an environment variable
 * and a filter that select the receiver test. The child prints its address, the parent connects
 * and sends one mutation at a time, and each is answered by a "got" line on the child's output.
 * Closing the child's input ends it.
 */
#include "bot/shared/args.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>

#include "base/json/codec.h"
#include "base/objstream/objstream.h"
#include "base/testing/run_program.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/rpc/client.h"
#include "morvex/pkg/rpc/server.h"
#include "morvex/pkg/rpc/states/states.h"

namespace bot::shared {
namespace args_test {

namespace mm = morvex::machine;
using namespace std::chrono_literals;

// A key is "rimo__" followed by the name of the state the record belongs to. Records expected
// under "rimo__Any" have no key of their own and so compete for one slot in a map.
TEST(Args, EveryRecordHasItsKey) {
  struct Case {
    std::string key, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {mm::ArgIndex(AExecCommand{}), "rimo__ExecCommand"},
           {mm::ArgIndex(AMigrationRssMissing{}), "rimo__PagloomMigrationRssMissing"},
           {mm::ArgIndex(AMigrationRedditOplm{}), "rimo__PagloomMigrationRedditOplm"},
           {mm::ArgIndex(AHushpostMutingPost{}), "rimo__HushpostMutingPost"},
           {mm::ArgIndex(AHushpostCompleted{}), "rimo__HushpostCompleted"},
           {mm::ArgIndex(APagloomExtractingRss{}), "rimo__PagloomExtractingRss"},
           {mm::ArgIndex(AOpeningBrowser{}), "rimo__Any"},
           {mm::ArgIndex(ABrowserOpened{}), "rimo__Any"},
           {mm::ArgIndex(APagloomEventDomContent{}), "rimo__Any"},
           {mm::ArgIndex(APagloomEventDom{}), "rimo__Any"},
           {mm::ArgIndex(APagloomPageMatched{}), "rimo__Matched"},
           {mm::ArgIndex(APagloomStructuringContent{}), "rimo__StructuringContent"},
           {mm::ArgIndex(APagloomGeneratingFeed{}), "rimo__GeneratingFeed"},
           {mm::ArgIndex(APagloomMergingContent{}), "rimo__MergingContent"},
           {mm::ArgIndex(APagloomGeneratingPreview{}), "rimo__GeneratingPreview"},
           {mm::ArgIndex(APagloomPreviewGenerated{}), "rimo__PreviewGenerated"},
           {mm::ArgIndex(APagloomGeneratingTransformation{}), "rimo__GeneratingTransformation"},
           {mm::ArgIndex(APagloomTransformationGenerated{}), "rimo__TransformationGenerated"},
           {mm::ArgIndex(APagloomRenderingLayout{}), "rimo__RenderingLayout"},
           {mm::ArgIndex(APagloomLayoutRendered{}), "rimo__LayoutRendered"},
       }) {
    EXPECT_EQ(c.key, c.want);
  }
  // The name a plain Args reports is the one behind the shared "rimo__Any" key.
  EXPECT_EQ(Args{}.ArgsState(), "Any");
}

TEST(Args, RecordsOfTheSameStateShareOneKeyAndTheLaterWins) {
  // Both records map to "rimo__Any", so the second replaces the first and one entry remains.
  mm::A args =
      mm::Pass(AOpeningBrowser{.Url = "https://a.example"}, APagloomEventDom{.Payload = "click"});
  ASSERT_EQ(args.size(), 1u);
  const APagloomEventDom* kept = args.at("rimo__Any").Get<APagloomEventDom>();
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->Payload, "click");
  // The key is present but holds another record type. The lookup has to report "not found" and
  // give an empty record instead of reading the click event as an AOpeningBrowser.
  auto [opening, found] = mm::ParseArgsCheck<AOpeningBrowser>(args);
  EXPECT_FALSE(found);
  EXPECT_TRUE(opening->Url.empty());
}

TEST(Args, MissingRecordReadsAsAnEmptyOne) {
  // The pointer is expected to be non-null even when nothing was found, so a handler may read
  // fields without testing it first; the flag alone tells an absent record from an empty one.
  auto [cmd, found] = mm::ParseArgsCheck<AExecCommand>(mm::A{});
  EXPECT_FALSE(found);
  ASSERT_NE(cmd, nullptr);
  EXPECT_EQ(cmd->Command, Command{});
  EXPECT_EQ(cmd->Browser, BrowserType{});
}

// A record passed by pointer is the sender's own: a handler's change is
// seen by the next one.
TEST(Args, RecordsPassedByPointerAreShared) {
  auto opening = std::make_shared<AOpeningBrowser>();
  mm::A args = mm::Pass(opening);
  auto [read, found] = mm::ParseArgsCheck<AOpeningBrowser>(args);
  ASSERT_TRUE(found);
  // Written through the parsed pointer and read back through the sender's, so the check fails if
  // either passing or parsing copies the record.
  read->CustomArgs.push_back("--load-extension=x");
  EXPECT_EQ(opening->CustomArgs, (std::vector<std::string>{"--load-extension=x"}));
}

// The matched page's row travels with the match, shared, and stays out of
// log lines.
TEST(Args, MatchedPageCarriesItsStoredRow) {
  auto row = std::make_shared<db::sqlc::PagloomPageDatum>();
  row->ID = 115;
  row->Url = "https://news.example/";
  mm::A args = mm::Pass(APagloomPageMatched{.Url = row->Url, .PagaData = row, .PagaDataId = 115});
  auto [matched, found] = mm::ParseArgsCheck<APagloomPageMatched>(args);
  ASSERT_TRUE(found);
  // Compares pointers, not contents: the handler must get the very row the sender holds.
  EXPECT_EQ(matched->PagaData, row);
  // The address has 21 characters and is logged as its first 17 plus "...", 20 in all. The row
  // itself has no entry.
  EXPECT_EQ(*mm::LogArgsMapper(args), (std::map<std::string, std::string>{
                                          {"url", "https://news.exam..."}, {"pd_id", "115"}}));
}

// Each case pairs a record with the complete map expected of it, so an extra field fails as well
// as a lacking one. CommandDash without a browser gives only "cmd", because the empty browser is
// left out. For AOpeningBrowser the window size, the app flag and the custom arguments are set and
// still must not appear, while CdpAddr comes out under "port".
TEST(Args, LoggerPrintsTaggedFieldsThatAreNotZero) {
  struct Case {
    mm::A args;
    std::map<std::string, std::string> want;
  };
  auto verdict = std::make_shared<schema::ResultHushpostChecking>();
  // Filled in so that the absence of Res from the expected log fields is not just the absence of a
  // value.
  verdict->MainLanguage = "de";
  for (const Case& c : std::initializer_list<Case>{
           {mm::Pass(AExecCommand{.Command = CommandBrowser, .Browser = BrowserTypeBrave}),
            {{"cmd", "browser"}, {"browser", "brave"}}},
           {mm::Pass(AExecCommand{.Command = CommandDash}), {{"cmd", "dash"}}},
           {mm::Pass(AMigrationRssMissing{.PageDataID = 7, .NoExtract = true}),
            {{"pd_id", "7"}, {"no_extract", "true"}}},
           {mm::Pass(AHushpostMutingPost{.StatusId = "11", .Url = "u", .Res = verdict}),
            {{"status_id", "11"}, {"url", "u"}}},
           {mm::Pass(AOpeningBrowser{.Url = "x",
           .AppLike = true,
           .Dimensions = {800, 600},
           .CustomArgs = {"--a"},
           .CdpAddr = "127.0.0.1:9222"}),
            {{"url", "x"}, {"port", "127.0.0.1:9222"}}},
           {mm::Pass(APagloomGeneratingPreview{.PageDataId = 3, .TemplateUrl = "t"}),
            {{"pd_id", "3"}, {"templ", "t"}}},
           {mm::Pass(APagloomTransformationGenerated{.DB = true}), {{"db", "true"}}},
           {mm::Pass(APagloomGeneratingTransformation{.PreviewId = 9}), {}},
       }) {
    std::optional<std::map<std::string, std::string>> got = mm::LogArgsMapper(c.args);
    // An empty map still counts as a value: the last case sets only PreviewId and expects {}, not
    // an empty optional.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
}

// A filled record with a nested one behind a shared pointer, used by the stream test and the
// two-process test. Profanities keeps its default, which the closing check of the two-process test
// expects to see written out as false.
AHushpostMutingPost SamplePost() {
  auto verdict = std::make_shared<schema::ResultHushpostChecking>();
  verdict->EnglishWords = true;
  verdict->MainLanguage = "German";
  verdict->SecondLanguage = "English";
  return AHushpostMutingPost{
      .StatusId = "110", .AccountId = "42", .Url = "https://m.example/@a/110", .Res = verdict};
}

TEST(ReplArgs, ListsTheFiveRecordsThatCrossProcesses) {
  const std::vector<base::Any>& all = ReplArgs();
  // Stops the test before the indexing below could run past the end of a shorter list.
  ASSERT_EQ(all.size(), 5u);
  // The entries hold shared pointers to records, so asking for the plain record type would not
  // match. The position of each is checked too.
  EXPECT_NE(all[0].Get<std::shared_ptr<AHushpostMutingPost>>(), nullptr);
  EXPECT_NE(all[1].Get<std::shared_ptr<AHushpostCompleted>>(), nullptr);
  EXPECT_NE(all[2].Get<std::shared_ptr<AExecCommand>>(), nullptr);
  EXPECT_NE(all[3].Get<std::shared_ptr<AMigrationRssMissing>>(), nullptr);
  EXPECT_NE(all[4].Get<std::shared_ptr<AMigrationRedditOplm>>(), nullptr);
  // Registered before any test ran, under their described names.
  for (std::string_view name : {"bot/shared.AHushpostMutingPost", "bot/shared.AHushpostCompleted",
                                "bot/shared.AExecCommand", "bot/shared.AMigrationRssMissing",
                                "bot/shared.AMigrationRedditOplm"}) {
    EXPECT_NE(base::FindObjType(name), nullptr) << name;
  }
  // A record that is not in the list must not be known to the stream's type registry either.
  EXPECT_EQ(base::FindObjType("bot/shared.AOpeningBrowser"), nullptr);
  MUST(RegisterReplArgs());  // again: nothing changes
}

TEST(ReplArgs, RoundTripTheObjectStream) {
  // The second value has the same type as the first but default fields, so the stream has to cope
  // with a type it has already carried and with a record that is nearly empty.
  std::vector<base::Any> sent = {
      base::Any(SamplePost()),
      base::Any(AHushpostMutingPost{}),
      base::Any(AHushpostCompleted{.Muted = 3}),
      base::Any(AExecCommand{.Command = CommandBrowser, .Browser = BrowserTypeChromium}),
      base::Any(
          AMigrationRssMissing{.PageDataID = 1, .QueryID = 2, .Concurrency = 3, .NoExtract = true}),
      base::Any(AMigrationRedditOplm{.File = "/tmp/feeds.opml", .Host = "old.example"})};
  // One encoder appends all six values to one string and one decoder reads them back in the same
  // order. A value that consumed too few or too many bytes would therefore upset the ones after
  // it.
  base::ObjEncoder encoder;
  std::string bytes;
  for (const base::Any& value : sent) MUST(encoder.Encode(value, bytes));
  base::SpanSource source(bytes);
  base::ObjDecoder decoder(source);
  for (const base::Any& want : sent) {
    base::Any back;
    MUST(decoder.Decode(back));
    // Checked before the contents, because the JSON text does not name the record's type.
    ASSERT_EQ(back.Type(), want.Type());
    // Compared through their JSON: the records have no == of their own.
    auto json = [](const base::Any& value) -> std::string {
      // A new record type in the list above needs a branch here: without one both sides give "?"
      // and compare as equal.
      if (auto* r = value.Get<AHushpostMutingPost>()) return MUST(base::EncodeJson(*r));
      if (auto* r = value.Get<AHushpostCompleted>()) return MUST(base::EncodeJson(*r));
      if (auto* r = value.Get<AExecCommand>()) return MUST(base::EncodeJson(*r));
      if (auto* r = value.Get<AMigrationRssMissing>()) return MUST(base::EncodeJson(*r));
      if (auto* r = value.Get<AMigrationRedditOplm>()) return MUST(base::EncodeJson(*r));
      return "?";
    };
    EXPECT_EQ(json(back), json(want));
  }
}

// ---- two processes ----
//
// The child (this binary again, with RIMO_ARGS_ROLE=receiver) serves a
// machine with the five states over mRPC and prints "got <state> <record
// as JSON>" for each mutation its handlers see; the parent connects a
// client and sends the records.

constexpr auto kWait = 60s;  // only reached when something is broken

// Each name is used three ways: as a state of the receiving machine, as the handler name once
// "State" is appended, and as the text the record's ArgsState returns. The three have to stay in
// step.
const mm::S kCrossStates{"HushpostMutingPost", "HushpostCompleted", "ExecCommand",
                         "PagloomMigrationRssMissing", "PagloomMigrationRedditOplm"};

// Prints what arrived; handlers run on the machine's one handler thread.
struct ArgsReceiver {
  template <typename T>
  static void Print(mm::Event* e) {
    // A record that did not arrive, or arrived as another type, is printed as "missing", so the
    // parent sees a mismatch at once instead of waiting for a line.
    auto [record, found] = mm::ParseArgsCheck<T>(e->args);
    std::string json = found ? MUST(base::EncodeJson(*record)) : "missing";
    // The state name comes from the record type, not from the event. std::endl matters here:
    // output to a pipe is buffered, and the parent blocks until the line reaches it.
    std::cout << "got " << T{}.ArgsState() << " " << json << std::endl;
  }
  void HushpostMutingPostState(mm::Event* e) { Print<AHushpostMutingPost>(e); }
  void HushpostCompletedState(mm::Event* e) { Print<AHushpostCompleted>(e); }
  void ExecCommandState(mm::Event* e) { Print<AExecCommand>(e); }
  void PagloomMigrationRssMissingState(mm::Event* e) { Print<AMigrationRssMissing>(e); }
  void PagloomMigrationRedditOplmState(mm::Event* e) { Print<AMigrationRedditOplm>(e); }
  // C++ cannot list a type's methods by itself, so the binding depends on this list. A further
  // state needs a name in kCrossStates, a method above and an entry here.
  LARIMO_METHODS(ArgsReceiver, LARIMO_METHOD(HushpostMutingPostState),
                 LARIMO_METHOD(HushpostCompletedState), LARIMO_METHOD(ExecCommandState),
                 LARIMO_METHOD(PagloomMigrationRssMissingState),
                 LARIMO_METHOD(PagloomMigrationRedditOplmState))
};

TEST(ReplArgsTwoProcess, ReceiverRole) {
  // Without the variable the test skips itself; otherwise an ordinary run of the binary would
  // start a server and then block on standard input.
  const char* role = std::getenv("RIMO_ARGS_ROLE");
  if (role == nullptr || std::string(role) != "receiver") GTEST_SKIP() << "child role only";
  mm::Schema schema{{"Exception", mm::State{.multi = true}}};
  mm::S names{"Exception"};
  for (const std::string& state : kCrossStates) {
    // Multi lets a state be added again while it is active. ExecCommand is sent twice and nothing
    // removes it in between, yet the second record must reach the handler too.
    schema[state] = mm::State{.multi = true};
    names.push_back(state);
  }
  ArgsReceiver receiver;  // outlives the machine it is bound to
  auto mach = MUST(mm::Machine::NewCommon(base::Background(), "rimo-args-receiver", schema, names));
  // Port 0 lets the system choose a free port, so parallel runs do not collide; the parent learns
  // the real one from the "addr" line.
  auto server =
      MUST(morvex::rpc::Server::New(base::Background(), "127.0.0.1:0", "rimo-args", mach, nullptr));
  // Bound before the server starts, so no mutation from a client can come in ahead of the
  // handlers.
  MUST(mach->HandlersBind(&receiver));
  server->Start(nullptr);
  ASSERT_TRUE(server->mach->When1(morvex::rpc::states::ServerStates.RpcReady).WaitFor(kWait));
  // Printed only once the server is ready, since the parent connects as soon as it reads this.
  std::cout << "addr " << server->Addr() << std::endl;
  std::string line;
  // Keeps the process alive until its input ends, which happens when the parent closes the pipe or
  // exits. The lines themselves are ignored.
  while (std::getline(std::cin, line)) {
  }
  // The server works on the machine, so it is stopped and waited for before the machine is
  // disposed.
  server->Stop(nullptr, true);
  server->mach->WhenDisposed().WaitFor(kWait);
  mach->DisposeForce();
}

// The next line of the child's output that starts with `word`, without it.
std::string Expect(base::ChildProgram& child, const std::string& word) {
  // Room for 65535 characters; a longer line would come back in pieces, and only its first piece
  // carries the word.
  char buffer[65536];
  while (fgets(buffer, sizeof buffer, child.out()) != nullptr) {
    std::string line(buffer);
    // Skips the test framework's own output. The match is anchored at position 0 and includes the
    // space, so a longer word with the same beginning does not count.
    if (line.rfind(word + " ", 0) != 0) continue;
    line.erase(0, word.size() + 1);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  // Reached when the child closes its output, for instance because it ended early; callers see the
  // empty string as a failed expectation.
  return "";
}

TEST(ReplArgsTwoProcess, FiveRecordsArriveWhole) {
  // The link /proc/self/exe leads to the running binary on Linux, whatever directory the test was
  // started from. Input is piped because closing it is the signal to finish, output because Expect
  // reads it.
  base::ChildProgram child = base::ChildProgram::Start(
      {std::filesystem::canonical("/proc/self/exe").string(),
       "--gtest_filter=ReplArgsTwoProcess.ReceiverRole"},
      {.env = {"RIMO_ARGS_ROLE=receiver"}, .pipe_input = true, .pipe_output = true});
  ASSERT_TRUE(child.ok()) << child.error();
  std::string addr = Expect(child, "addr");
  ASSERT_FALSE(addr.empty());
  auto client =
      MUST(morvex::rpc::Client::New(base::Background(), addr, "rimo-args", nullptr, nullptr));
  client->Start(nullptr);
  // The remote machine is taken only after the client is ready, so the mutations below have a
  // connection to travel over.
  ASSERT_TRUE(client->mach->When1(morvex::rpc::states::ClientStates.Ready).WaitFor(kWait));
  auto remote = client->NetMach();

  struct Send {
    std::string state;
    mm::A args;
    std::string want;  // the record as the receiver prints it
  };
  AHushpostMutingPost post = SamplePost();
  AExecCommand dash{.Command = CommandDash};
  AMigrationRssMissing rss{.PageDataID = 115, .QueryID = 805, .Concurrency = 4};
  AMigrationRedditOplm opml{.File = "/home/u/feeds.opml", .Host = "old.example"};
  AHushpostCompleted done{.Muted = 2};
  // Most expected texts are encoded here and compared with what the child encodes after the
  // transfer. The last one is written by hand, which also fixes the JSON form itself. It repeats
  // the ExecCommand state with both fields filled.
  const Send sends[] = {
      {"HushpostMutingPost", mm::Pass(post), MUST(base::EncodeJson(post))},
      {"HushpostCompleted", mm::Pass(done), MUST(base::EncodeJson(done))},
      {"ExecCommand", mm::Pass(dash), MUST(base::EncodeJson(dash))},
      {"PagloomMigrationRssMissing", mm::Pass(rss), MUST(base::EncodeJson(rss))},
      {"PagloomMigrationRedditOplm", mm::Pass(opml), MUST(base::EncodeJson(opml))},
      {"ExecCommand", mm::Pass(AExecCommand{.Command = CommandBrowser, .Browser = BrowserTypeEdge}),
       R"({"Command":{"Value":"browser"},"Browser":{"Value":"edge"}})"},
  };
  for (const Send& send : sends) {
    SCOPED_TRACE(send.state);
    // Any result but a cancelled one will do, as the proof of arrival is the printed line. Reading
    // that line before the next send keeps records and answers paired.
    EXPECT_NE(remote->Add1(send.state, send.args), mm::Result::kCanceled);
    EXPECT_EQ(Expect(child, "got"), send.state + " " + send.want);
  }
  // Both sides use the same encoder, so a nested record left out by it would go unnoticed above.
  // This literal makes sure that Res is really part of the compared text.
  EXPECT_NE(sends[0].want.find(R"("Res":{"EnglishWords":true,"Profanities":false,)"
                               R"("MainLanguage":"German","SecondLanguage":"English"})"),
            std::string::npos)
      << sends[0].want;
  client->Stop(nullptr, nullptr, true);
  // Ends the child's reading loop. It must come before Wait, which would otherwise wait for a
  // process that is still waiting for input.
  child.CloseInput();
  // The exit code is that of the child's own test run, so a failed assertion in the receiver shows
  // up here.
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace args_test
}  // namespace bot::shared
