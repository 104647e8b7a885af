#include "morvex/pkg/telemetry/otel_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"
#include "base/testing/temp_dir.h"
#include "morvex/pkg/helpers/debug.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/telemetry/otel_tracer.h"

namespace morvex::telemetry {
namespace otel_env_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::shared_ptr<machine::Machine> NewMach(const std::string& id,
                                          std::shared_ptr<machine::Api> parent = nullptr) {
  return MUST(machine::Machine::NewCommon(base::Background(), id,
                                          {{"Exception", {.multi = true}}, {"A", {}}},
                                          {"Exception", "A"}, nullptr, {}, parent));
}

// The python3-grpcio sink of tests/otlp_sink.py, writing requests to `dir`.
struct Sink {
  explicit Sink(const fs::path& dir) {
    program = base::ChildProgram::Start(
        {"/usr/bin/python3", base::SourceFileDir(__FILE__, "morvex") + "/otlp_sink.py",
         dir.string()},
        {.pipe_input = true, .pipe_output = true});
    port = program.ReadLine();
  }
  ~Sink() { program.Wait(); }
  base::ChildProgram program;
  std::string port;
};

// protoc's text of every request the sink wrote, decoded with the OTLP
// schema (a raw decode may read random id bytes as a nested message), joined.
std::string Decoded(const fs::path& dir) {
  const std::string protos = base::SourceFileDir(__FILE__, "morvex") + "/../otel/proto";
  std::string out;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".bin") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    base::ProgramResult decoded = base::RunProgram(
        {"protoc", "-I", protos,
         "--decode=opentelemetry.proto.collector.trace.v1.ExportTraceServiceRequest",
         "opentelemetry/proto/collector/trace/v1/trace_service.proto"},
        {.input = bytes});
    EXPECT_EQ(decoded.status, 0) << decoded.error;
    out += decoded.out;
  }
  return out;
}

// The body of BindingsJoinOneTraceAndExportAtDisposal, in a process of its
// own.
void BindingsJoinOneTraceAndExportAtDisposal() {
  base::TempDir dir("otel_env");
  Sink sink(dir.path());
  ASSERT_FALSE(sink.port.empty());
  helpers::ScopedEnvSetting endpoint("OTEL_EXPORTER_OTLP_ENDPOINT",
                                     "http://127.0.0.1:" + sink.port);
  helpers::ScopedEnvSetting trace_id("SM_OTEL_TRACE_ID", std::nullopt);
  helpers::ScopedEnvSetting span_id("SM_OTEL_SPAN_ID", std::nullopt);
  helpers::ScopedEnvSetting txs("SM_OTEL_TRACE_TXS", "1");

  // Only one of the two keys: nothing.
  {
    helpers::ScopedEnvSetting service("SM_SERVICE", "svc");
    helpers::ScopedEnvSetting trace("SM_OTEL_TRACE", std::nullopt);
    auto mach = NewMach("none");
    size_t tracers = mach->Tracers().size();
    EXPECT_FALSE(MachBindOtelEnv(mach));
    EXPECT_EQ(mach->Tracers().size(), tracers);
    EXPECT_FALSE(ProcessOtelProvider().provider);
    mach->Dispose();
  }
  helpers::ScopedEnvSetting service("SM_SERVICE", "svc");
  helpers::ScopedEnvSetting trace("SM_OTEL_TRACE", "1");
  // A bad pattern: the error, nothing bound, no root span.
  {
    helpers::ScopedEnvSetting bad("SM_OTEL_TRACE_SKIP_STATES_RE", "(unbalanced");
    auto mach = NewMach("bad");
    size_t tracers = mach->Tracers().size();
    base::Error err = MachBindOtelEnv(mach);
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find("SM_OTEL_TRACE_SKIP_STATES_RE"), std::string::npos);
    EXPECT_EQ(mach->Tracers().size(), tracers);
    EXPECT_TRUE(helpers::EnvSetting("SM_OTEL_TRACE_ID").empty());
    mach->Dispose();
  }
  // The first binding starts the trace under "root" and sets the ids, for
  // this process and the programs it starts.
  auto first = NewMach("first");
  ASSERT_FALSE(MachBindOtelEnv(first));
  // A submachine is traced only through its parent.
  auto child = NewMach("child", first);
  size_t child_tracers = child->Tracers().size();
  EXPECT_FALSE(MachBindOtelEnv(child));
  EXPECT_EQ(child->Tracers().size(), child_tracers);
  std::string trace_hex = helpers::EnvSetting("SM_OTEL_TRACE_ID");
  std::string span_hex = helpers::EnvSetting("SM_OTEL_SPAN_ID");
  EXPECT_EQ(trace_hex.size(), 32u);
  EXPECT_EQ(span_hex.size(), 16u);
  base::ProgramResult env = base::RunProgram({"env"});
  EXPECT_NE(env.out.find("SM_OTEL_TRACE_ID=" + trace_hex + "\n"), std::string::npos);
  EXPECT_NE(env.out.find("SM_OTEL_SPAN_ID=" + span_hex + "\n"), std::string::npos);
  OtelProvider made = ProcessOtelProvider();
  ASSERT_TRUE(made.provider);

  // The second joins it: no new root, the same provider whatever the service.
  helpers::ScopedEnvSetting renamed("SM_SERVICE", "other");
  auto second = NewMach("second");
  ASSERT_FALSE(MachBindOtelEnv(second));
  EXPECT_EQ(helpers::EnvSetting("SM_OTEL_SPAN_ID"), span_hex);
  EXPECT_EQ(ProcessOtelProvider().provider, made.provider);
  first->Add1("A");
  second->Add1("A");
  child->Dispose();
  first->Dispose();
  second->Dispose();
  first->WhenDisposed().Wait();
  second->WhenDisposed().Wait();

  std::string raw = Decoded(dir.path());
  for (const char* want : {"\"root\"", "\"mach:0:first\"", "\"mach:0:second\"", "\"0:states\"",
                           "\"0: [add] A\"", "\"mach:1:child\"", "\"service.name\"", "\"svc\"",
                           "\"https://opentelemetry.io/schemas/1.25.0\""}) {
    EXPECT_NE(raw.find(want), std::string::npos) << want << "\n" << raw.substr(0, 2000);
  }
  EXPECT_EQ(raw.find("\"other\""), std::string::npos);
  // Both machine spans hang under the root span, through the remote parent
  // read back from the keys.
  std::map<std::string, std::pair<std::string, std::string>> spans;
  std::regex span_block(
      R"re(      span_id: "((?:[^"\\]|\\.)*)"\n(?:      trace_state: [^\n]*\n)?(?:      parent_span_id: "((?:[^"\\]|\\.)*)"\n)?      name: "([^"]*)")re");
  for (std::sregex_iterator it(raw.begin(), raw.end(), span_block), end; it != end; ++it) {
    spans[(*it)[3]] = {(*it)[1], (*it)[2]};
  }
  ASSERT_TRUE(spans.count("root") && spans.count("mach:0:first") && spans.count("mach:0:second"));
  EXPECT_EQ(spans["mach:0:first"].second, spans["root"].first);
  EXPECT_EQ(spans["mach:0:second"].second, spans["root"].first);
  sink.program.CloseInput();
}

TEST(OtelEnv, BindingsJoinOneTraceAndExportAtDisposal) {
  // The provider and the trace ids are the process's, made by its first
  // binding and kept to the end, so the bindings run in a fresh process (a
  // threadsafe death test): another test or a repeat cannot have made them
  // there. Failures print from that process and fail its exit code.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        otel_env_test::BindingsJoinOneTraceAndExportAtDisposal();
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace otel_env_test
}  // namespace morvex::telemetry
