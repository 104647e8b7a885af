/*
 * Builds small graphs and compares their Graphviz, Markdown and markup dumps, and the snapshot
 * bytes they are saved to, with exact expectations. A record from Mach goes in through Add, pipe
 * log lines follow through Log, and Inspect then takes the view that both Markdown and Markup
 * render. A machine has to be added before Log names it, since Log uses the found record without a
 * null check. Two tests hand the written file to xmllint and dot, so both programs have to be
 * installed.
 */
#include "morvex/pkg/graph/dumps.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "base/objstream/objstream.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "morvex/pkg/helpers/schema_hash.h"
#include "morvex/pkg/telemetry/dbg/msgs.h"

namespace morvex::graph {
namespace dumps_test {

using machine::S;
using machine::State;

// State names take the schema's own order, by name, and `time` is matched to them by place: a
// schema written as B, A with {1, 2} gives A tick 1 and B tick 2. An empty `time` becomes one zero
// per state, and MTimeSum is the sum of the ticks.
types::Machine Mach(std::string id, machine::Schema schema, machine::Time time = {},
                    std::vector<std::string> tags = {}, std::string parent = "") {
  S names;
  for (const auto& [name, state] : schema) names.push_back(name);
  types::Machine m;
  if (time.empty()) time = machine::Time(names.size(), 0);
  uint64_t sum = 0;
  for (uint64_t t : time) sum += t;
  m.Serialized = machine::Serialized{.id = std::move(id),
                                     .state_names = names,
                                     .time = std::move(time),
                                     .queue_tick = 1,
                                     .tags = std::move(tags)};
  // Hashed before the next line moves the schema away.
  m.SchemaHash = helpers::SchemaHash(&schema);
  m.Schema = std::move(schema);
  m.Parent = std::move(parent);
  m.MTimeSum = sum;
  return m;
}

class DumpsTest : public ::testing::Test {
 protected:
  // A failed ASSERT leaves only this helper; the test that called it goes on.
  void Add(types::Machine m) {
    Graph::LoopLock loop(*graph_);
    ASSERT_TRUE(graph_->AddMachine(loop, std::move(m)).ok());
  }
  // The message carries the machine's current ticks, so applying its clock changes nothing and the
  // log line is its only effect.
  void Log(const std::string& id, const std::string& line) {
    Graph::LoopLock loop(*graph_);
    telemetry::dbg::DbgMsgTx tx;
    tx.Clocks = graph_->FindMachine(loop, id)->Serialized->time;
    tx.LogEntries.push_back({.Level = 3, .Text = line});
    graph_->ParseMsgDbg(loop, id, tx);
  }
  // A file that cannot be opened reads as an empty string.
  std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::shared_ptr<Graph> graph_ = Graph::New(nullptr);
  base::TempDir dir_{"graph_dumps"};
};

TEST_F(DumpsTest, AnEmptyGraph) {
  std::string path = (dir_.path() / "empty.gv").string();
  ASSERT_TRUE(DumpGv(*graph_, path).ok());
  EXPECT_EQ(ReadFile(path), "digraph G {\n}\n");
  Inspection seen = Inspect(*graph_);
  EXPECT_EQ(Markdown(seen), "# sm-vis inspect-dump\n\n");
  EXPECT_EQ(Markup(seen), "<graph>\n</graph>\n");
  // The directory "no" does not exist, so the file cannot be created and DumpGv has to return an
  // error.
  EXPECT_FALSE(DumpGv(*graph_, (dir_.path() / "no" / "such.gv").string()).ok());
}

TEST_F(DumpsTest, GraphvizListsEveryVertexOnceAndEveryEdge) {
  Add(Mach("m", {{"A", State{}}}));
  Add(Mach("lone", {}));
  std::string text = GvText(*graph_);
  EXPECT_EQ(text.rfind("digraph G {\n", 0), 0u);
  EXPECT_NE(text.find("  \"lone\";\n"), std::string::npos);
  // The first and the last match being the same place means the vertex is listed once.
  EXPECT_EQ(text.find("\"lone\";"), text.rfind("\"lone\";"));
  EXPECT_NE(text.find("  \"m\" -> \"m:A\";\n"), std::string::npos);
  // Two lines for the braces, three for the vertices m, m:A and lone, one for the only edge.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + 3 + 1);
}

TEST_F(DumpsTest, MarkdownReport) {
  Add(Mach("bare", {}));
  // The total is t3 from 1 + 2. Of the two tags only "src-id:z" has a value after the colon, and
  // so only z appears under RPC.
  Add(Mach("m", {{"B", State{}}, {"A", State{}}}, {1, 2}, {"src-id:z", "src-id"}, "bare"));
  // Only the sending half of the pipe is logged, which is why the report has nothing after the
  // arrow.
  Log("m", "[pipe-out:remove] A to bare");
  {
    Graph::LoopLock loop(*graph_);
    // A state beyond the tick vector is listed without a tick.
    graph_->FindMachine(loop, "m")->Serialized->state_names.push_back("C");
  }
  Inspection seen = Inspect(*graph_);
  EXPECT_EQ(Markdown(seen),
            "# sm-vis inspect-dump\n\n"
            "## bare\nTime: t0\n\n-----\n\n"
            "## m\nTime: t3\nParent: bare\n\n"
            "### States\n- A:1\n- B:2\n- C\n\n"
            "### RPC\n- z\n\n"
            "### Pipes\n\n#### bare\n- [remove] A -> \n\n"
            "-----\n\n");
}

// An odd tick means active: A at 3 gets the attribute, B at 2 does not. Relation targets come out
// sorted, C before D, and get no state element of their own, being outside the schema. The two
// remove halves pair up as A to X; the add pipe never gets its other half, so B stands on both
// sides. m2 is nested because m1 is its parent.
TEST_F(DumpsTest, MarkupStateLinesAndPipeElements) {
  machine::Schema schema{{"A", State{.auto_ = true}},
                         {"B", State{.multi = true, .require = S{"A"}, .remove = S{"D", "C"}}}};
  Add(Mach("m1", schema, {3, 2}, {"t"}));
  Add(Mach("m2", {}, {}, {}, "m1"));
  Log("m1", "[pipe-out:remove] A to m2");
  Log("m2", "[pipe-in:remove] X from m1");
  Log("m1", "[pipe-out:add] B to m2");
  EXPECT_EQ(Markup(Inspect(*graph_)),
            "<graph>\n"
            "\n"
            "    <machine id=\"m1\" time=\"5\">\n"
            "        <state tick=\"3\" active=\"1\" auto=\"1\">A</state>\n"
            "        <state tick=\"2\" multi=\"1\">\n"
            "            B\n"
            "            <require>A</require>\n"
            "            <remove>C</remove>\n"
            "            <remove>D</remove>\n"
            "        </state>\n"
            "        <pipe to=\"m2\" add=\"1\" as=\"B\">B</pipe>\n"
            "        <pipe to=\"m2\" add=\"0\" as=\"A\">X</pipe>\n"
            "        <tag>t</tag>\n"
            "\n"
            "        <machine id=\"m2\" time=\"0\">\n"
            "        </machine>\n"
            "    </machine>\n"
            "</graph>\n");
}

TEST_F(DumpsTest, MarkupEscapesHostileNames) {
  Add(Mach("a<b&\"c\"", {{"S<1>", State{}}}, {}, {"t&u", "x\x01y"}));
  std::string xml = Markup(Inspect(*graph_));
  EXPECT_NE(xml.find("<machine id=\"a&lt;b&amp;&#34;c&#34;\" time=\"0\">"), std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<state tick=\"0\">S&lt;1&gt;</state>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<tag>t&amp;u</tag>"), std::string::npos);
  // XML 1.0 does not allow the character U+0001 even when escaped, so it is replaced by U+FFFD,
  // the three bytes expected here.
  EXPECT_NE(xml.find("<tag>x\xEF\xBF\xBDy</tag>"), std::string::npos);
  // xmllint (libxml2-utils) must read the whole tree.
  std::string path = (dir_.path() / "graph.xml").string();
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before xmllint opens it.
  std::ofstream(path) << xml;
  base::ProgramResult run =
      base::RunProgram({"xmllint", "--noout", path}, {.stderr_to = base::StderrTo::kCapture});
  EXPECT_EQ(run.status, 0) << run.err;
}

// The id "a:b" is the same text as the id of state b on machine a, and Inspect takes it as that,
// leaving c as the only machine listed.
TEST_F(DumpsTest, AnIdWithOneColonIsAStateVertex) {
  Add(Mach("a:b", {}));
  Add(Mach("c", {}));
  Inspection seen = Inspect(*graph_);
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen.contains("c"));
}

TEST_F(DumpsTest, SnapshotsRoundTrip) {
  // The tag "src-id:m2" and the pipe logged below share the one edge from m1 to m2, so the round
  // trip also covers an edge with several kinds.
  Add(Mach("m1", {{"A", State{.auto_ = true, .require = S{"B"}}}, {"B", State{}}}, {1, 2},
           {"src-id:m2", "t"}));
  Add(Mach("m2", {{"C", State{.multi = true}}}, {}, {}, "m1"));
  Log("m1", "[pipe-out:add] A to m2");
  Log("m2", "[pipe-in:add] C from m1");
  std::string bytes;
  ASSERT_TRUE(SaveGob(graph_.get(), bytes).ok());

  std::shared_ptr<Graph> loaded = Graph::New(nullptr);
  base::Result<void> ok = LoadGob(loaded.get(), bytes);
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  for (const char* id : {"m1", "m2"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(loaded->Machine(id), graph_->Machine(id));
  }
  // Vertices are compared as a set and edges as a map by their ends, so the order after loading
  // does not matter.
  auto ids = [](const Graph& g) {
    std::set<std::string> out;
    for (const types::Vertex& v : g.Snapshot().vertices) out.insert(v.Hash());
    return out;
  };
  auto edges = [](const Graph& g) {
    std::map<std::pair<std::string, std::string>, types::EdgeData> out;
    for (const types::Edge& e : g.Edges()) out[{e.Source, e.Target}] = *e.Data();
    return out;
  };
  EXPECT_EQ(ids(*loaded), ids(*graph_));
  EXPECT_EQ(edges(*loaded), edges(*graph_));
  EXPECT_EQ(loaded->MachineCount(), 2u);
}

TEST_F(DumpsTest, BadSnapshotsLeaveTheGraphAsItWas) {
  Add(Mach("keep", {{"A", State{}}}));
  // An empty `error` accepts any message; the load still has to fail.
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
  };
  std::string version2;
  {
    // Carries the snapshot's record name but only a version field, so that decoding gets as far as
    // the version check.
    struct Version2 {
      int64_t Version = 2;
      LARIMO_RECORD(Version2, "graph.gobSnapshot", LARIMO_FIELD(Version))
    };
    base::ObjEncoder encoder;
    ASSERT_TRUE(encoder.Encode(Version2{}, version2).ok());
  }
  std::string good;
  ASSERT_TRUE(SaveGob(graph_.get(), good).ok());
  for (const Case& c :
       std::vector<Case>{{"version 2", version2, "graph: unsupported gob version 2"},
                         {"truncated", good.substr(0, good.size() / 2), ""},
                         {"empty", "", ""},
                         {"garbage", "\xc1\xff\x00", ""}}) {
    SCOPED_TRACE(c.name);
    base::Result<void> loaded = LoadGob(graph_.get(), c.bytes);
    ASSERT_FALSE(loaded.ok());
    if (!c.error.empty()) {
      EXPECT_EQ(loaded.error().Message(), c.error);
    }
    // Each case loads into the same graph, so a failed load that cleared or half filled it would
    // show here.
    EXPECT_EQ(graph_->MachineCount(), 1u);
    EXPECT_TRUE(graph_->Vertex("keep:A").ok());
  }
  EXPECT_EQ(LoadGob(nullptr, good).error().Message(), "graph is nil");
  std::string out;
  EXPECT_EQ(SaveGob(nullptr, out).error().Message(), "graph is nil");
}

// Graphviz's dot reads every dump, hostile ids included.
TEST_F(DumpsTest, GraphvizAcceptsHostileIds) {
  // Quotes, a backslash, a newline, a tab, invalid UTF-8 and DOT's own punctuation reach the dump
  // as a machine id, a state, a relation target and tags. Left unquoted, "-> arrow" would read as
  // an edge.
  Add(Mach("quote\"back\\slash", {{"new\nline", State{.require = S{"tab\there"}}}}, {},
           {"\xff\xfe bytes", "{braces} [brackets] ;", "-> arrow"}));
  Add(Mach("ünïcödé 日本", {{"<html>", State{}}}, {}, {}, "quote\"back\\slash"));
  std::string path = (dir_.path() / "hostile.gv").string();
  ASSERT_TRUE(DumpGv(*graph_, path).ok());
  base::ProgramResult run = base::RunProgram({"dot", "-Tsvg", "-o", "/dev/null", path},
                                             {.stderr_to = base::StderrTo::kCapture});
  EXPECT_EQ(run.status, 0) << run.err << ReadFile(path);
  // dot can print warnings and still exit with 0, so its error output has to be empty too.
  EXPECT_EQ(run.err, "");
}

}  // namespace dumps_test
}  // namespace morvex::graph
