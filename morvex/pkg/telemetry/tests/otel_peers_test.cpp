// The OpenTelemetry JavaScript SDK as a peer: the span tree of a machine run
// is exported by our SDK and, rebuilt span by span, by the JavaScript one,
// both over OTLP/gRPC to python3-grpcio sinks; protoc --decode_raw of the two
// requests must agree field by field, ids and times aside.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "base/json/escape.h"
#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"
#include "base/testing/temp_dir.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/telemetry/otel/otlp.h"
#include "morvex/pkg/telemetry/otel/sdk.h"
#include "morvex/pkg/telemetry/otel_tracer.h"

namespace morvex::telemetry {
namespace otel_peers_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using otel::SpanData;

std::string TestDir() { return base::SourceFileDir(__FILE__, "morvex"); }

// The constructor blocks until the child has printed its port, so the port can go straight into an
// endpoint. An empty port means the child gave none, which the tests assert against before they
// export anything.
struct Sink {
  explicit Sink(const fs::path& dir) : dir(dir) {
    // The peers test passes subdirectories that its TempDir has not made; for a directory that
    // already exists this call does nothing.
    fs::create_directories(dir);
    program =
        base::ChildProgram::Start({"/usr/bin/python3", TestDir() + "/otlp_sink.py", dir.string()},
                                  {.pipe_input = true, .pipe_output = true});
    port = program.ReadLine();
  }
  ~Sink() {
    // The input is closed before the wait because the end of input is the only sign to finish that
    // the child gets here.
    program.CloseInput();
    program.Wait();
  }
  // The first request, once written.
  std::string First() const {
    // Polls every 10 ms for up to 60 s. If the file never appears, the stream fails to open and
    // the result is an empty string rather than an error, so a caller sees a timeout as empty
    // bytes.
    fs::path file = dir / "0001.bin";
    for (auto end = std::chrono::steady_clock::now() + 60s;
         !fs::exists(file) && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(10ms);
    }
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  fs::path dir;
  base::ChildProgram program;
  std::string port;
};

// gRPC aborts on metadata it cannot carry; a header named as
// OTEL_EXPORTER_OTLP_HEADERS often names it ("Authorization") reaches the
// collector lower-cased, with its value.
TEST(OtelPeersSlow, HeadersReachTheCollectorAsMetadata) {
#if defined(__SANITIZE_THREAD__)
  // Debian's gRPC is built without the thread sanitizer, which then reports
  // races inside it for every channel; the front-end tests skip alike.
  GTEST_SKIP() << "gRPC is not instrumented for the thread sanitizer";
#endif
  base::TempDir dir("otlp_headers");
  Sink sink(dir.path());
  ASSERT_FALSE(sink.port.empty());
  auto exporter = MUST(otel::NewOtlpGrpcExporter(
      {.endpoint = "127.0.0.1:" + sink.port,
       .headers = {{"Authorization", "Bearer tok"}, {"X-Scope-OrgID", "tenant-1"}}}));
  SpanData data;
  data.name = "s";
  data.context = {otel::NewTraceId(), otel::NewSpanId(), otel::kTraceFlagSampled};
  // The exporter takes a list of pointers, so `data` has to stay alive until Export returns.
  const SpanData* spans[] = {&data};
  base::Error err = exporter->Export(base::Background(), otel::Resource{}, spans);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_FALSE(sink.First().empty());
  std::ifstream in(dir.path() / "0001.meta");
  std::string meta((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The newline is part of the match, so a longer value fails: "tenant-1\n" is not found in
  // "tenant-10\n". The lower-case key is what shows that the name was converted on the way.
  EXPECT_NE(meta.find("authorization: Bearer tok\n"), std::string::npos) << meta;
  EXPECT_NE(meta.find("x-scope-orgid: tenant-1\n"), std::string::npos) << meta;
}

// Keeps each ended span (in end order) and passes it on.
class Tee final : public otel::SpanProcessor {
 public:
  explicit Tee(std::shared_ptr<otel::SpanProcessor> next) : next_(std::move(next)) {}
  void OnEnd(SpanData&& span) override {
    {
      // The copy is made before the move below, which may leave `span` without its contents. The
      // lock covers only the copy, so the next processor never runs while mu_ is held.
      std::lock_guard lock(mu_);
      ended_.push_back(span);
    }
    next_->OnEnd(std::move(span));
  }
  base::Error ForceFlush(const base::Context& ctx) override { return next_->ForceFlush(ctx); }
  base::Error Shutdown(const base::Context& ctx) override { return next_->Shutdown(ctx); }
  // Returns a copy taken under the lock, so the caller can walk it while other spans still end.
  std::vector<SpanData> Ended() const {
    std::lock_guard lock(mu_);
    return ended_;
  }

 private:
  std::shared_ptr<otel::SpanProcessor> next_;
  mutable std::mutex mu_;
  std::vector<SpanData> ended_;
};

// Writes each attribute as a [key, kind, value] triple: an int64 1 under "a" becomes ["a","i",1].
// The kind letter is needed because a JSON number alone does not tell an integer from a double.
std::string AttributesJson(const otel::Attributes& attributes) {
  std::string out = "[";
  for (size_t i = 0; i < attributes.size(); ++i) {
    const otel::KeyValue& kv = attributes[i];
    std::string kind, value;
    if (const auto* text = std::get_if<std::string>(&kv.value)) {
      kind = "s";
      value = base::QuoteJsonString(*text);
    } else if (const auto* number = std::get_if<int64_t>(&kv.value)) {
      kind = "i";
      value = std::to_string(*number);
    } else if (const auto* flag = std::get_if<bool>(&kv.value)) {
      kind = "b";
      value = *flag ? "true" : "false";
    } else {
      // Whatever is left is taken to be a double; std::get would throw if the variant held another
      // type. The value gets six decimals, so 2.5 is written as 2.500000.
      kind = "d";
      value = std::to_string(std::get<double>(kv.value));
    }
    out += std::string(i ? "," : "") + "[" + base::QuoteJsonString(kv.key) + ",\"" + kind + "\"," +
           value + "]";
  }
  return out + "]";
}

// The tree as peer.js reads it: spans in start order, parents first.
std::string TreeJson(const std::vector<SpanData>& ended) {
  // `order` holds positions in `ended`, which itself stays unsorted: its own order is the end
  // order, and that is written out for each span further down.
  std::vector<size_t> order(ended.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Being stable, the sort leaves spans with equal start times in end order, where a child can
  // stand before its parent. The loop below repairs that.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return ended[a].start_unix_nano < ended[b].start_unix_nano;
  });
  // A child never comes before its parent (equal start times).
  for (bool moved = true; moved;) {
    moved = false;
    for (size_t i = 0; i < order.size() && !moved; ++i) {
      for (size_t j = i + 1; j < order.size(); ++j) {
        // Moves the parent to just before its child and shifts the rest by one: with p the parent
        // of c, [c, x, p] becomes [p, c, x]. The scan then starts over, since positions have
        // changed, and stops after a pass without a move. This ends only because parent links form
        // no cycle.
        if (ended[order[j]].context.span_id == ended[order[i]].parent_span_id) {
          std::rotate(order.begin() + static_cast<long>(i), order.begin() + static_cast<long>(j),
                      order.begin() + static_cast<long>(j) + 1);
          moved = true;
          break;
        }
      }
    }
  }
  std::map<std::string, size_t> index;
  // From here a span is known by its place in the output, so parents and links are written as
  // array positions instead of random ids.
  for (size_t k = 0; k < order.size(); ++k) index[ended[order[k]].context.span_id.Hex()] = k;
  // The service and scope names are fixed here and must equal those the test gives its resource
  // and GetTracer, or the two decoded requests differ.
  std::string out = R"({"service":"svc","schemaUrl":")" + std::string(otel::kSemConvSchema) +
                    R"(","scope":"svc","spans":[)";
  for (size_t k = 0; k < order.size(); ++k) {
    const SpanData& span = ended[order[k]];
    auto parent = index.find(span.parent_span_id.Hex());
    // A parent of -1 marks a root, and also a span whose parent is not among the ended ones.
    out += std::string(k ? "," : "") + "{\"name\":" + base::QuoteJsonString(span.name) +
           ",\"parent\":" +
           (span.parent_span_id.IsValid() && parent != index.end() ? std::to_string(parent->second)
                                                                   : std::string("-1")) +
           ",\"attributes\":" + AttributesJson(span.attributes) + ",\"events\":[";
    for (size_t e = 0; e < span.events.size(); ++e) {
      out += std::string(e ? "," : "") + "{\"name\":" + base::QuoteJsonString(span.events[e].name) +
             ",\"attributes\":" + AttributesJson(span.events[e].attributes) + "}";
    }
    out += "],\"links\":[";
    for (size_t l = 0; l < span.links.size(); ++l) {
      // at() throws when a link leads to a span that is not in the list, so linked spans must have
      // ended too.
      out +=
          std::string(l ? "," : "") + std::to_string(index.at(span.links[l].context.span_id.Hex()));
    }
    // The position in end order, which the peer needs because requests are compared line by line.
    // If a child ended before its root, the root comes first in the array with "end":1 and the
    // child second with "end":0.
    out += "],\"end\":" + std::to_string(order[k]) + "}";
  }
  return out + "]}";
}

// decode_raw's text as a tree, with ids renamed by first appearance, times
// made "T" and zero defaults left out.
struct Node {
  std::string field;
  std::string value;  // for a leaf
  std::vector<Node> children;
  // True by default, so that Node{field, value} makes a leaf; Normalize relies on this when it
  // replaces a whole message by one text.
  bool leaf = true;
};

// Recursive descent over one shared stream: each call reads up to the "}" that closes its own
// message, so the caller goes on with the line after it. The outermost call stops at the end of
// the input.
std::vector<Node> Parse(std::istringstream& in) {
  std::vector<Node> nodes;
  std::string line;
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    std::string text = line.substr(start);
    if (text == "}") return nodes;
    Node node;
    // A string value ends in its quote, so a text such as "x {" is not mistaken for the start of a
    // message.
    if (text.ends_with(" {")) {
      node.field = text.substr(0, text.size() - 2);
      node.leaf = false;
      node.children = Parse(in);
    } else {
      // Splits at the first ": " only, so a string that contains one stays whole: 1: "a: b" gives
      // field 1 and value "a: b", quotes included.
      size_t colon = text.find(": ");
      node.field = text.substr(0, colon);
      node.value = text.substr(colon + 2);
    }
    nodes.push_back(std::move(node));
  }
  return nodes;
}

std::string Print(const std::vector<Node>& nodes, int depth = 0) {
  std::string out;
  for (const Node& node : nodes) {
    out += std::string(depth * 2, ' ') + node.field;
    out += node.leaf
               ? ": " + node.value + "\n"
               : " {\n" + Print(node.children, depth + 1) + std::string(depth * 2, ' ') + "}\n";
  }
  return out;
}

// Zero counts and the unset status code: fields a proto3 encoder may write
// or leave out (both mean 0); the JavaScript encoder writes them.
const std::vector<std::string> kZeroDefaultPaths{
    "/1/1/2", "/1/2/2/10", "/1/2/2/12", "/1/2/2/14", "/1/2/2/11/4", "/1/2/2/13/5", "/1/2/2/15/3"};

// `path` is the chain of field numbers from the top, such as /1/2/2/7, and `ids` is shared by the
// whole recursion so that an id gets the same name wherever it turns up.
void Normalize(std::vector<Node>& nodes, const std::string& path,
               std::map<std::string, std::string>& ids) {
  // Only zeros at the listed paths go; a zero anywhere else, such as in an attribute's value, is
  // still compared. This runs before the children are visited, so a message left with no fields is
  // seen as empty by its parent's call.
  std::erase_if(nodes, [&](const Node& node) {
    std::string here = path + "/" + node.field;
    return node.leaf && node.value == "0" &&
           std::find(kZeroDefaultPaths.begin(), kZeroDefaultPaths.end(), here) !=
               kZeroDefaultPaths.end();
  });
  for (Node& node : nodes) {
    std::string here = path + "/" + node.field;
    // Whole paths are matched because a field number repeats at different depths: /1/2/2/1 is an
    // id, while /1/2/2/11/1 is a time.
    static const std::vector<std::string> kIdPaths{"/1/2/2/1", "/1/2/2/2", "/1/2/2/4",
                                                   "/1/2/2/13/1", "/1/2/2/13/2"};
    static const std::vector<std::string> kTimePaths{"/1/2/2/7", "/1/2/2/8", "/1/2/2/11/1"};
    if (std::find(kIdPaths.begin(), kIdPaths.end(), here) != kIdPaths.end()) {
      // Random id bytes can happen to parse as a nested message in a raw decode. The printed
      // children then serve as the key, which is the same for the same bytes.
      std::string key = node.leaf ? node.value : Print(node.children);
      // The first id met becomes ID0, the next new one ID1, and a repeated id keeps its name. The
      // random bytes vanish, yet a span under the wrong parent still shows as a difference.
      auto [it, fresh] = ids.emplace(key, "ID" + std::to_string(ids.size()));
      node = Node{node.field, it->second};
    } else if (std::find(kTimePaths.begin(), kTimePaths.end(), here) != kTimePaths.end()) {
      // Only the value is replaced, so a time that one side leaves out still shows.
      node = Node{node.field, "T"};
    } else if (!node.leaf) {
      // Example: a message at /1/2/2/15 that holds just 3: 0 loses that field in this call and is
      // then turned into 15: "", the same as one sent empty.
      Normalize(node.children, here, ids);
      // An empty message reads as an empty string.
      if (node.children.empty()) node = Node{node.field, "\"\""};
    }
  }
}

std::string DecodedNormalized(const std::string& bytes) {
  base::ProgramResult raw = base::RunProgram({"protoc", "--decode_raw"}, {.input = bytes});
  EXPECT_EQ(raw.status, 0);
  std::istringstream in(raw.out);
  std::vector<Node> tree = Parse(in);
  // A fresh map for each request, so both sides count from ID0 and equal trees get equal names.
  std::map<std::string, std::string> ids;
  Normalize(tree, "", ids);
  return Print(tree);
}

std::shared_ptr<machine::Machine> NewMach(const std::string& id,
                                          std::shared_ptr<machine::Api> parent = nullptr) {
  machine::Schema schema{
      {"Exception", {.multi = true}}, {"A", {}}, {"B", {}}, {"Multi", {.multi = true}}};
  return MUST(machine::Machine::NewCommon(base::Background(), id, schema,
                                          {"Exception", "A", "B", "Multi"}, nullptr, {}, parent));
}

TEST(OtelPeersSlow, OurSpansAndTheJavaScriptSdksDecodeAlike) {
  std::string js = TestDir() + "/js";
  if (!fs::exists(js + "/node_modules/@opentelemetry/sdk-trace-base")) {
    GTEST_SKIP() << "run scripts/deps: " << js << "/node_modules is missing";
  }
  base::TempDir dir("otel_peers");
  // Each sink has its own directory, so the first request of either side is the 0001.bin there.
  Sink ours(dir.path() / "ours");
  Sink theirs(dir.path() / "theirs");
  ASSERT_FALSE(ours.port.empty());
  ASSERT_FALSE(theirs.port.empty());

  // Our side: a machine tree traced through our SDK, one export at the end.
  otel::Resource resource{{{"service.name", std::string("svc")}},
                          std::string(otel::kSemConvSchema)};
  auto exporter = MUST(otel::NewOtlpGrpcExporter({.endpoint = "127.0.0.1:" + ours.port}));
  // With a delay of an hour the timer cannot split the spans, and the flush below sends them
  // together. First() reads one request only, so the run must also stay below a full batch.
  auto tee = std::make_shared<Tee>(std::make_shared<otel::BatchSpanProcessor>(
      exporter, resource, otel::BatchOptions{.schedule_delay = 1h}));
  otel::TracerProvider provider(resource, tee);
  std::shared_ptr<otel::Tracer> tracer = provider.GetTracer("svc");
  auto mach = NewMach("peer");
  mach->SemLogger().SetArgsMapper([](const machine::A& args) -> std::map<std::string, std::string> {
    return {{"n", std::to_string(args.size())}};
  });
  ASSERT_TRUE(mach->HandlersBindMaps({}, {{"BState", [](machine::Event*) {}}}).ok());
  auto root = tracer->Start(base::Background(), "root").second;
  auto traced = OtelMachTracer::New(*mach, root, tracer, OtelMachTracerOpts{});
  ASSERT_TRUE(mach->BindTracer(traced).ok());
  // The machine existed before the tracer was bound, so the test makes this call itself.
  traced->MachineInit(*mach);
  auto child = NewMach("peer-child", mach);
  mach->Add1("A");
  mach->Add1("B");
  mach->Add1("Multi");
  mach->Add1("Multi");
  mach->Remove1("A");
  child->Add1("A");
  mach->AddErr(base::Error::New("boom"));
  // Only ended spans reach the processor, so the tracer is disposed before the flush; a span still
  // open at that point would be missing from both requests.
  traced->Dispose();
  ASSERT_FALSE(provider.ForceFlush(base::Background()));
  std::vector<SpanData> ended = tee->Ended();
  // Guards the comparison at the end, which two nearly empty trees would pass as well.
  ASSERT_GT(ended.size(), 20u);

  // Their side: the same tree rebuilt by the JavaScript SDK.
  std::string tree = (dir.path() / "tree.json").string();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before node opens it.
  std::ofstream(tree) << TreeJson(ended);
  base::ProgramResult node =
      base::RunProgram({"node", js + "/peer.js", tree, "127.0.0.1:" + theirs.port},
                       {.stderr_to = base::StderrTo::kCapture});
  ASSERT_EQ(node.status, 0) << node.error << node.err;

  std::string mine = DecodedNormalized(ours.First());
  std::string peer = DecodedNormalized(theirs.First());
  // Equality alone would also hold if both requests lacked the schema URL or the service name, so
  // their presence is checked separately.
  EXPECT_NE(mine.find("\"https://opentelemetry.io/schemas/1.25.0\""), std::string::npos);
  EXPECT_NE(mine.find("\"service.name\""), std::string::npos);
  EXPECT_EQ(mine, peer);
  child->Dispose();
  mach->Dispose();
}

}  // namespace otel_peers_test
}  // namespace morvex::telemetry
