/*
 * Runs whole command lines in process and checks what a user would see: the exit status, the
 * standard output and the error text. The tests go through RunArgs, which replaces the streams
 * with memory buffers and the environment with a map. Files and home directories live in a
 * temporary directory of each test, so the log, the agent directory and the diagrams are found by
 * the same path rules as in a real run. Most failures are checked by their message, since the
 * status is 1 for all of them.
 */
#include "bot/cmd/cmd.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "base/testing/temp_dir.h"
#include "bot/cmd/diagram_command.h"
#include "morvex/pkg/graph/dumps.h"
#include "morvex/pkg/graph/graph.h"

namespace bot::cmd {
namespace cmd_test {

struct Outcome {
  int status;
  std::string out, err;
};

// Calls Run with a background context, which never ends by itself, so a command line given here
// has to finish on its own; one that started the agent or a working console would block the test.
Outcome RunArgs(std::vector<std::string> args, std::map<std::string, std::string> env) {
  char* out_data = nullptr;
  size_t out_size = 0;
  char* err_data = nullptr;
  size_t err_size = 0;
  Io io{open_memstream(&out_data, &out_size), open_memstream(&err_data, &err_size)};
  int status = Run(
      base::Background(), args,
      [env](std::string_view key) {
        // A variable missing from the map reads as empty, never as the value of the real
        // environment. A test that passes {} therefore runs without even a HOME.
        auto it = env.find(std::string(key));
        return it == env.end() ? std::string() : it->second;
      },
      io);
  // open_memstream brings the data pointer and the size up to date only on a flush or a close, so
  // both streams are closed before the buffers are read.
  std::fclose(io.out);
  std::fclose(io.err);
  // The strings are built from pointer and size, so output holding a zero byte would not be cut
  // short.
  Outcome outcome{status, std::string(out_data, out_size), std::string(err_data, err_size)};
  // The buffers of open_memstream belong to the caller and outlive the streams; they are freed
  // once copied into the outcome.
  std::free(out_data);
  std::free(err_data);
  return outcome;
}

TEST(Cmd, AnswersItsCommandLine) {
  base::TempDir home("cmd_home");
  std::map<std::string, std::string> env = {{"HOME", home.path().string()}};
  // Only a running agent can migrate.
  const std::string no_instance = "ERROR: no running instance of rimo in " +
                                  (home.path() / ".local/share/larimo").string() + "\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    // out_start is only the beginning of the output, while err is the whole error text. An empty
    // out_start matches any output, so the failing rows check nothing about standard output.
    std::string out_start, err;
  };
  // The second row shows that --version wins over flags that would otherwise start the agent. Of
  // the migrate rows, those with a complete command line get as far as looking for the instance
  // and fail without the usage hint; those lacking a command or --file are refused before that,
  // with the hint.
  for (const Case& c : std::vector<Case>{
           {{"--version"}, 0, "v1.4\n", ""},
           {{"--browser", "--splash=false", "--server", "--repl", "--version"}, 0, "v1.4\n", ""},
           {{"--help"}, 0, "Larimo: a desktop agent for AI-driven browser work.\n", ""},
           {{"migrate", "--help"}, 0, "Run a data migration in the running agent\n", ""},
           {{"migrate"},
            1,
            "",
            "ERROR: \"larimo migrate\" needs a command\nRun 'larimo --help' for usage.\n"},
           {{"migrate", "rss-missing", "--pd-id", "7"}, 1, "", no_instance},
           {{"migrate", "reddit-opml"},
            1,
            "",
            "ERROR: migrate reddit-opml needs --file\nRun 'larimo --help' for usage.\n"},
           {{"migrate", "--config", "c.kdl", "reddit-opml", "--file", "f.opml"},
            1,
            "",
            no_instance},
           {{"log", "--lvl-debug", "--lvl-error"},
            1,
            "",
            "ERROR: only one of --lvl-debug, --lvl-info, --lvl-warn and --lvl-error\n"
            "Run 'larimo --help' for usage.\n"},
           {{"--nope"}, 1, "", "ERROR: unknown flag: --nope\nRun 'larimo --help' for usage.\n"},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Outcome got = RunArgs(c.args, env);
    EXPECT_EQ(got.status, c.status);
    EXPECT_TRUE(got.out.starts_with(c.out_start)) << got.out;
    EXPECT_EQ(got.err, c.err);
  }
}

TEST(Cmd, ReplLooksInTheAgentsReplDirectory) {
  base::TempDir home("cmd_home");
  std::map<std::string, std::string> env = {{"HOME", home.path().string()}};
  // The "repl" folder was never created, so the console's Execute fails while scanning it and
  // RunRepl returns the error instead of waiting for a context that does not end.
  Outcome got = RunArgs({"repl", "--config", "x.kdl"}, env);
  EXPECT_EQ(got.status, 1);
  std::string dir = (home.path() / ".local" / "share" / "larimo" / "repl").string();
  // "REPL: " is the prefix RunRepl adds, and the directory is the one ReplArgs passes with --dir:
  // the agent directory joined with "repl".
  EXPECT_TRUE(got.err.starts_with("ERROR: REPL: failed to scan directory: " + dir)) << got.err;
}

TEST(Cmd, LogReadsTheAgentsFileOfTheRun) {
  base::TempDir home("cmd_home");
  std::filesystem::path logs = home.path() / ".local" / "share" / "larimo" / "logs";
  std::filesystem::create_directories(logs);
  // The stream is a temporary, closed at the end of the statement, so both lines are on disk
  // before the command reads them. The name rimo.jsonl follows the agent id used when no
  // configuration file sets another.
  std::ofstream(logs / "rimo.jsonl") << "{\"level\":\"DEBUG\",\"msg\":\"quiet\"}\n"
                                        "{\"level\":\"INFO\",\"msg\":\"shown\",\"k\":\"v\"}\n";
  std::map<std::string, std::string> env = {{"HOME", home.path().string()}};
  Outcome all = RunArgs({"log"}, env);
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_NE(all.out.find("DEBUG: quiet"), std::string::npos);
  Outcome info = RunArgs({"log", "--lvl-info"}, env);
  EXPECT_EQ(info.status, 0) << info.err;
  // With --lvl-info the minimum is 0, so the DEBUG line at -4 is left out and the INFO line at 0
  // stays.
  EXPECT_EQ(info.out.find("quiet"), std::string::npos);
  EXPECT_NE(info.out.find("INFO: shown\n"), std::string::npos);
  // The key is followed by a colour reset before the colon, so the expected text has to contain
  // the escape sequence.
  EXPECT_NE(info.out.find("k\x1b[0m: v\n"), std::string::npos);

  // Another configuration file names another agent.
  std::string config = (home.path() / "other.kdl").string();
  // The ID sets the log's file name: "other" leads to logs/other.jsonl, which was never written,
  // so the error itself proves which file was chosen.
  std::ofstream(config) << "Agent {\n  ID \"other\"\n}\n";
  Outcome other = RunArgs({"log", "--config", config}, env);
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.err.find("logs/other.jsonl: No such file"), std::string::npos) << other.err;
}

// The hand-drawn style: from the document's setting or from --sketch,
// with rough outlines and the streak patterns of their overlays.
TEST(Cmd, DiagramDrawsSketchBoards) {
  base::TempDir dir("cmd_diagram_sketch");
  const std::string plain = (dir.path() / "plain.vela").string();
  std::ofstream(plain) << "a -> b\n";
  const std::string sketched = (dir.path() / "sketched.vela").string();
  std::ofstream(sketched) << "vars: {vela-config: {sketch: true}}\na -> b\n";
  struct Case {
    std::vector<std::string> args;
    bool sketch;
  };
  // The rows cover neither source, the flag alone and the setting alone: either one is enough to
  // switch the style on.
  for (const Case& c : std::vector<Case>{{{"diagram", plain}, false},
                                         {{"diagram", plain, "--sketch"}, true},
                                         {{"diagram", sketched}, true}}) {
    SCOPED_TRACE(c.args.back());
    Outcome run = RunArgs(c.args, {});
    ASSERT_EQ(run.status, 0) << run.err;
    // Comparing with c.sketch checks both directions: the overlay and pattern names must appear in
    // a sketch and must be absent from the plain drawing.
    EXPECT_EQ(run.out.find("sketch-overlay-") != std::string::npos, c.sketch);
    EXPECT_EQ(run.out.find("<pattern id=\"streaks-") != std::string::npos, c.sketch);
    const std::string svg = (dir.path() / "out.svg").string();
    std::ofstream(svg) << run.out;
    // xmllint exits with 0 only for well-formed XML. It has to be installed where the tests run,
    // since a command the shell cannot find also gives a nonzero result.
    EXPECT_EQ(std::system(("xmllint --noout " + svg).c_str()), 0);
  }
}

// A diagram file laid out by each engine: the SVG goes to the file or the
// standard output and is whole XML; bad input answers with the compiler's
// located error, a missing or oversized file with its own.
TEST(Cmd, DiagramWritesTheSvgOfAFile) {
  base::TempDir dir("cmd_diagram");
  const std::string source = (dir.path() / "flow.vela").string();
  std::ofstream(source) << "a -> b: ask\nb -> c\nc: {shape: circle}\n";
  for (const std::string engine : {"dagre", "elk"}) {
    const std::string svg = (dir.path() / (engine + ".svg")).string();
    Outcome to_file = RunArgs({"diagram", source, "-o", svg, "--layout", engine}, {});
    ASSERT_EQ(to_file.status, 0) << to_file.err;
    // With -o the SVG goes to the file alone, and standard output stays empty.
    EXPECT_EQ(to_file.out, "");
    std::ifstream in(svg);
    std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // rfind with position 0 can match only at the start, so this is a prefix test; 0u is the match
    // and npos the failure.
    EXPECT_EQ(written.rfind("<?xml", 0), 0u) << engine;
    EXPECT_EQ(std::system(("xmllint --noout " + svg).c_str()), 0) << engine;
    Outcome to_out = RunArgs({"diagram", source, "--layout", engine}, {});
    ASSERT_EQ(to_out.status, 0) << to_out.err;
    // Both ways of writing must give the same bytes, which also requires a layout engine to place
    // the same source identically on two separate runs.
    EXPECT_EQ(to_out.out, written) << engine;
  }
  const std::string bad = (dir.path() / "bad.vela").string();
  std::ofstream(bad) << "a -> \n";
  const std::string big = (dir.path() / "big.vela").string();
  // The comma expression first creates an empty file, because resize_file needs an existing one,
  // then yields its path. The size becomes one byte over the limit, 16777216 + 1 = 16777217,
  // without writing that much data.
  std::filesystem::resize_file((std::ofstream(big), big), kMaxDiagramFileBytes + 1);
  struct Case {
    std::vector<std::string> args;
    std::string err_start;
  };
  // The bad source is reported as file:line:column, here 1:1. The last row, with no file named,
  // fixes only the "ERROR: " prefix and leaves the wording free.
  for (const Case& c : std::vector<Case>{
           {{"diagram", bad}, "ERROR: " + bad + ":1:1: connection missing destination"},
           {{"diagram", (dir.path() / "none.vela").string()},
            "ERROR: open " + (dir.path() / "none.vela").string() + ": No such file or directory"},
           {{"diagram", big}, "ERROR: " + big + ": 16777217 bytes, more than the 16777216"},
           {{"diagram", source, "--layout", "nope"},
            "ERROR: --layout \"nope\": the engines are dagre and elk\n"},
           {{"diagram"}, "ERROR: "},
       }) {
    Outcome outcome = RunArgs(c.args, {});
    EXPECT_EQ(outcome.status, 1) << c.args.back();
    EXPECT_EQ(outcome.err.rfind(c.err_start, 0), 0u) << outcome.err;
  }
}

// Imports are read beside the diagram however its path is written: relative
// to the working directory, with "." and ".." parts, or through a linked
// directory; a file outside that directory stays out of reach.
TEST(Cmd, DiagramImportsFilesBesideItsFile) {
  base::TempDir dir("cmd_diagram_imports");
  std::filesystem::create_directories(dir.path() / "sub");
  std::ofstream(dir.path() / "sub" / "part.vela") << "imported_shape: {shape: circle}\n";
  std::ofstream(dir.path() / "sub" / "flow.vela") << "...@part\na -> imported_shape\n";
  std::ofstream(dir.path() / "sub" / "escape.vela") << "...@../secret\n";
  // The file outside "sub" really exists, so the refusal further down comes from the import
  // boundary and not from a missing file.
  std::ofstream(dir.path() / "secret.vela") << "secret_shape\n";
  // A relative link target is resolved from the link's own directory, so "sub" means the folder
  // beside it, whatever the working directory is.
  std::filesystem::create_directory_symlink("sub", dir.path() / "link");
  const std::filesystem::path cwd = std::filesystem::current_path();
  const std::filesystem::path flow = dir.path() / "sub" / "flow.vela";
  for (const std::string& input :
       {flow.string(), std::filesystem::relative(flow, cwd).string(),
        std::filesystem::relative(dir.path() / "sub" / ".." / "sub" / "flow.vela", cwd).string(),
        (dir.path() / "link" / "flow.vela").string(),
        std::filesystem::relative(dir.path() / "link" / "flow.vela", cwd).string()}) {
    SCOPED_TRACE(input);
    Outcome run = RunArgs({"diagram", input}, {});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("imported_shape"), std::string::npos);
  }
  // The boundary must hold for an absolute and for a relative spelling of the same input.
  for (const std::filesystem::path& escape :
       {dir.path() / "sub" / "escape.vela",
        std::filesystem::relative(dir.path() / "sub" / "escape.vela", cwd)}) {
    SCOPED_TRACE(escape.string());
    Outcome run = RunArgs({"diagram", escape.string()}, {});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("path is outside the import root"), std::string::npos) << run.err;
    // Nothing of the refused file may reach the output, even though the run has already failed.
    EXPECT_EQ(run.out.find("secret_shape"), std::string::npos);
  }
}

// A saved machine graph drawn as SVG; bad options are usage errors, listed
// in the help.
TEST(Cmd, MachinesDrawsASavedGraph) {
  base::TempDir dir("cmd_machines");
  std::shared_ptr<morvex::graph::Graph> graph = morvex::graph::Graph::New(nullptr);
  {
    // AddMachine takes the loop lock as proof that the caller holds it; the block ends the lock's
    // life before the graph is saved.
    morvex::graph::Graph::LoopLock loop(*graph);
    morvex::graph::types::Machine mach;
    // The clock has one value per state name in the same order: Start is at 2 and Ready at 1.
    mach.Serialized = morvex::machine::Serialized{
        .id = "m1", .state_names = {"Start", "Ready"}, .time = morvex::machine::Time(2, 1)};
    mach.Schema = {{"Start", {}}, {"Ready", {.require = morvex::machine::S{"Start"}}}};
    ASSERT_TRUE(graph->AddMachine(loop, std::move(mach)).ok());
  }
  std::string bytes;
  ASSERT_TRUE(morvex::graph::SaveGob(graph.get(), bytes).ok());
  const std::string snapshot = (dir.path() / "graph.gob").string();
  std::ofstream(snapshot, std::ios::binary) << bytes;
  const std::string svg = (dir.path() / "m1.svg").string();
  Outcome drawn = RunArgs(
      {"machines", snapshot, "-o", svg, "--preset", "single", "--machine", "m1", "--layout", "elk"},
      {});
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  // Progress lines go to the error stream even on success, so it is searched rather than expected
  // to be empty. The DIAGRAM line names the output path without its ".svg" extension.
  EXPECT_NE(drawn.err.find("DIAGRAM " + (dir.path() / "m1").string()), std::string::npos);
  std::ifstream in(svg);
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written.rfind("<?xml", 0), 0u);
  Outcome bad = RunArgs({"machines", snapshot, "--preset", "tree"}, {});
  EXPECT_EQ(bad.status, 1);
  // The whole text is compared, so the help hint that marks a usage error must follow the message.
  EXPECT_EQ(bad.err,
            "ERROR: --preset \"tree\": the presets are single, map and nested\n"
            "Run 'larimo --help' for usage.\n");
  EXPECT_NE(RunArgs({"--help"}, {}).out.find("machines"), std::string::npos);
}

}  // namespace cmd_test
}  // namespace bot::cmd
