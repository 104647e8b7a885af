/*
 * Checks how log lines travel from a machine to Loki's push API, with a fake HTTP server that
 * records the requests and jq to take their JSON apart. Lines enter through a machine's SemLogger
 * bound to a shipper, or straight through the shipper's Log. They wait in a batch that goes out as
 * one POST when it is full, when its wait runs out or when the shipper closes. Pushes run apart
 * from logging, so the tests wait for a request count before they read a body; after a direct
 * Close they read at once.
 */
#include "morvex/pkg/telemetry/loki.h"

#include <gtest/gtest.h>

#include "base/testing/fake_server.h"
#include "base/testing/run_program.h"
#include "morvex/pkg/helpers/debug.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/sem_logger.h"

namespace morvex::telemetry {
namespace loki_test {

using namespace std::chrono_literals;

constexpr auto kWait = 30s;  // a guard against a hang, never reached when all is well

std::shared_ptr<machine::Machine> NewMach(const std::string& id) {
  machine::Schema schema{{"Exception", {.multi = true}}, {"A", {}}};
  auto mach = MUST(machine::Machine::NewCommon(base::Background(), id, schema, {"Exception", "A"}));
  // The machine filters by level before a bound logger sees a line; at a lower setting the
  // decisions and everything lines would be missing from the batch.
  mach->SemLogger().SetLevel(machine::LogLevel::kEverything);
  return mach;
}

std::unique_ptr<base::FakeServer> NewLoki() {
  auto fake = MUST(base::FakeServer::Start());
  fake->SetResponder([](const base::RecordedRequest&) {
    base::FakeReply reply;
    // 204 without a body is Loki's answer to a push it accepted.
    reply.status = 204;
    return reply;
  });
  return fake;
}

// `filter` of jq over `json`, one output per line.
std::string Jq(const std::string& filter, const std::string& json) {
  // `-r` prints strings without quotes and `-c` keeps an array on one line. jq ends each output
  // with a newline, which is why the expected texts end in one.
  base::ProgramResult run = base::RunProgram({"jq", "-r", "-c", filter}, {.input = json});
  EXPECT_EQ(run.status, 0) << run.error;
  return run.out;
}

TEST(TelemetryNormalizeId, LowerCaseAndOneUnderscorePerRun) {
  struct Case {
    std::string_view in, want;
  };
  // A run of other characters becomes one underscore, also at either end, where it is not trimmed.
  // The two bytes \xc3\x84 are one such run. Their literal is split before "B" because B is a hex
  // digit and would be read as part of the escape.
  for (const Case& c : std::initializer_list<Case>{{"My Service-2.0", "my_service_2_0"},
                                                   {"a--b", "a_b"},
                                                   {"", ""},
                                                   {"ok_id_9", "ok_id_9"},
                                                   {"\xc3\x84"
                                                    "B",
                                                    "_b"},
                                                   {"-lead.trail-", "_lead_trail_"}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(NormalizeId(c.in), c.want);
  }
}

TEST(TelemetryLoki, LevelsDecideWhatIsShippedAndHow) {
  auto loki = NewLoki();
  auto shipper =
      MUST(LokiShipper::New(loki->Url(), {{"service_name", "svc"}}, {.batch_entries = 5}));
  auto mach = NewMach("Lm.1");
  MachBindLokiLogger(*mach, shipper);
  machine::SemLogger& log = mach->SemLogger();
  // A plain external line is not shipped, but one marked [error] is, as ERROR. So these six calls
  // make five entries, which is just enough to fill the batch and set off the push.
  log.Log(machine::LogLevel::kExternal, "external %d", machine::MakeLogValues(1));
  log.Log(machine::LogLevel::kExternal, "[error] boom %s", machine::MakeLogValues("x"));
  log.Log(machine::LogLevel::kChanges, "changes", {});
  log.Log(machine::LogLevel::kOps, "ops", {});
  log.Log(machine::LogLevel::kDecisions, "decisions", {});
  log.Log(machine::LogLevel::kEverything, "everything", {});
  ASSERT_TRUE(loki->WaitForRequests(1, kWait));
  base::RecordedRequest push = loki->Requests()[0];
  EXPECT_EQ(push.method, "POST");
  EXPECT_EQ(push.target, "/loki/api/v1/push");
  EXPECT_EQ(push.headers.Get("Content-Type"), "application/json");
  // Entries are grouped in streams by their labels; the filter flattens them to one row per entry.
  // Changes and ops arrive as INFO, decisions and everything as DEBUG.
  std::string lines =
      Jq(".streams[] | .stream as $s | .values[] | [$s.service_name, "
         "$s.morvex_id, $s.logLevel, .[1]] | @tsv",
         push.body);
  EXPECT_EQ(lines,
            "svc\tLm.1\tERROR\tERROR: [error] boom x\n"
            "svc\tLm.1\tINFO\tINFO: changes\n"
            "svc\tLm.1\tINFO\tINFO: ops\n"
            "svc\tLm.1\tDEBUG\tDEBUG: decisions\n"
            "svc\tLm.1\tDEBUG\tDEBUG: everything\n");
  // Times are nanoseconds since the epoch, as text.
  std::string stamp = Jq(".streams[0].values[0][0]", push.body);
  // A present-day time in nanoseconds has 19 digits, about 1.7e18; in milliseconds it would have
  // 13 and fail here.
  EXPECT_GE(stamp.size(), 19u);
  EXPECT_EQ(stamp.find_first_not_of("0123456789\n"), std::string::npos);
  shipper->Close();
  mach->Dispose();
}

TEST(TelemetryLoki, AWaitPushesFewerLinesAndClosePushesTheRest) {
  auto loki = NewLoki();
  // One line can't fill a batch of five, so the 20 ms wait has to send it. The address ends in a
  // slash, which New must accept too.
  auto shipper = MUST(LokiShipper::New(loki->Url() + "/", {{"service_name", "svc"}},
                                       {.batch_entries = 5, .batch_wait = 20ms}));
  shipper->Log("INFO", {{"morvex_id", "m"}}, "one %d", machine::MakeLogValues(1));
  ASSERT_TRUE(loki->WaitForRequests(1, kWait));
  EXPECT_EQ(Jq("[.streams[].values[]] | length", loki->Requests()[0].body), "1\n");

  auto slow = NewLoki();
  // With two lines in a batch of five and a wait of an hour, nothing but Close can send them.
  auto held = MUST(LokiShipper::New(slow->Url(), {}, {.batch_entries = 5, .batch_wait = 1h}));
  held->Log("INFO", {}, "a", {});
  held->Log("INFO", {}, "b", {});
  held->Close();
  // There is no WaitForRequests here: Close has to finish the push before it returns.
  ASSERT_EQ(slow->Requests().size(), 1u);
  EXPECT_EQ(Jq("[.streams[].values[][1]]", slow->Requests()[0].body), R"(["INFO: a","INFO: b"])"
                                                                      "\n");
  // A line logged after Close is dropped and a second Close sends nothing, so the count stays at
  // 1.
  held->Log("INFO", {}, "after close", {});
  held->Close();
  EXPECT_EQ(slow->Requests().size(), 1u);
}

TEST(TelemetryLoki, FailedPushesAreDroppedAndShippingGoesOn) {
  auto loki = MUST(base::FakeServer::Start());
  // The queued 500 answers the first push; the responder set next takes the later ones.
  loki->Push(base::FakeReply::Json("no", 500));
  loki->SetResponder([](const base::RecordedRequest&) {
    base::FakeReply reply;
    reply.status = 204;
    return reply;
  });
  auto shipper = MUST(LokiShipper::New(loki->Url(), {}, {.batch_entries = 1}));
  shipper->Log("INFO", {}, "lost", {});
  // Waiting here makes sure that "lost" is the line that meets the 500 and that "kept" travels in
  // a request of its own.
  ASSERT_TRUE(loki->WaitForRequests(1, kWait));
  shipper->Log("INFO", {}, "kept", {});
  ASSERT_TRUE(loki->WaitForRequests(2, kWait));
  // The second body holds "kept" alone, so the failed line was not sent again.
  EXPECT_EQ(Jq(".streams[].values[][1]", loki->Requests()[1].body), "INFO: kept\n");
  // An empty or malformed address is refused by New, before any line is logged.
  EXPECT_FALSE(LokiShipper::New("", {}).ok());
  EXPECT_FALSE(LokiShipper::New("http:// x", {}).ok());
}

TEST(TelemetryLoki, EnvironmentBindingNeedsBothKeys) {
  auto loki = NewLoki();
  // SM_LOKI_ADDR is given as host and port, without the scheme.
  std::string host_port = loki->Url().substr(std::string("http://").size());
  {
    helpers::ScopedEnvSetting service("SM_SERVICE", "My Svc");
    // nullopt unsets the variable, so a value from the environment the tests run in can't take
    // part.
    helpers::ScopedEnvSetting addr("SM_LOKI_ADDR", std::nullopt);
    auto mach = NewMach("only-service");
    // A missing key is not an error: the call reports success and binds nothing. Success looks the
    // same in both cases, so the Logger() checks tell them apart.
    EXPECT_FALSE(MachBindLokiEnv(*mach));
    EXPECT_FALSE(mach->SemLogger().Logger());
    mach->Dispose();
  }
  helpers::ScopedEnvSetting service("SM_SERVICE", "My Svc");
  helpers::ScopedEnvSetting addr("SM_LOKI_ADDR", host_port);
  auto mach = NewMach("bound");
  ASSERT_FALSE(MachBindLokiEnv(*mach));
  EXPECT_TRUE(mach->SemLogger().Logger());
  mach->SemLogger().Log(machine::LogLevel::kOps, "kept until the end", {});
  // The machine's disposal closes the shipper, which pushes what waits.
  mach->Dispose();
  mach->WhenDisposed().Wait();
  ASSERT_TRUE(loki->WaitForRequests(1, kWait));
  base::RecordedRequest push = loki->Requests()[0];
  EXPECT_EQ(push.target, "/loki/api/v1/push");
  // The service name is normalized on this path, from "My Svc" to "my_svc".
  EXPECT_EQ(Jq(".streams[0].stream | [.service_name, .morvex_id, .logLevel] | @tsv", push.body),
            "my_svc\tbound\tINFO\n");
}

}  // namespace loki_test
}  // namespace morvex::telemetry
