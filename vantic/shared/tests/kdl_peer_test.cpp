// Our KDL reader against a second, independent KDL 1.0 reader (npm
// @bgotink/kdl, its v1-compat entry): the configuration dump without its
// comment markers, and the formatter's output for a table of documents,
// must read the same in both, or be refused by both.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/kdl/kdl.h"
#include "base/testing/run_program.h"
#include "vantic/shared/config.h"
#include "vantic/shared/config_template.h"
#include "vantic/shared/kdl_config.h"

namespace vantic::shared {
namespace {

using nlohmann::ordered_json;

ordered_json ValueJson(const base::KdlValue& value) {
  switch (value.kind()) {
    case base::KdlValue::Kind::kNull:
      return nullptr;
    case base::KdlValue::Kind::kBool:
      return value.Bool();
    case base::KdlValue::Kind::kInt:
      return value.Int();
    case base::KdlValue::Kind::kFloat:
      return value.Float();
    case base::KdlValue::Kind::kString:
      return value.Text();
    case base::KdlValue::Kind::kNumberText:
      return ordered_json::parse(value.Text());
  }
  return nullptr;
}

ordered_json NodesJson(const std::vector<base::KdlNode>& nodes) {
  ordered_json out = ordered_json::array();
  for (const base::KdlNode& node : nodes) {
    ordered_json args = ordered_json::array();
    for (const base::KdlValue& arg : node.args) args.push_back(ValueJson(arg));
    ordered_json props = ordered_json::object();
    for (const auto& [key, value] : node.props) props[key] = ValueJson(value);
    out.push_back({{"name", node.name},
                   {"args", args},
                   {"props", props},
                   {"children", NodesJson(node.children)}});
  }
  return out;
}

// The peer's folder as an absolute path: the peer runs there, so a path
// relative to the test's own working directory would miss it. Under
// LARIMO_SOURCE_DIR when ctest sets it, else beside this file as the build
// wrote its path (relative to the build directory, or absolute).
std::string PeerDir() {
  namespace fs = std::filesystem;
  fs::path dir;
  if (const char* source = std::getenv("LARIMO_SOURCE_DIR")) {
    dir = fs::path(source) / "vantic/shared/tests";
  } else {
    dir = fs::path(__FILE__).parent_path();
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (dir.is_relative() && !ec) dir = exe.parent_path() / dir;
  }
  std::error_code ec;
  fs::path absolute = fs::weakly_canonical(fs::absolute(dir / "js"), ec);
  return ec ? fs::absolute(dir / "js").string() : absolute.string();
}

class KdlPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    js_ = PeerDir();
    if (!std::filesystem::exists(js_ + "/node_modules/@bgotink/kdl")) {
      GTEST_SKIP() << "npm peer not installed in " << js_ << " (scripts/deps installs it)";
    }
    char pattern[] = "/tmp/larimo-kdlpeer-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Compares both readers on `text`; returns the peer's verdict line.
  std::string Compare(const std::string& text) {
    base::Result<base::KdlDocument> doc = base::ParseKdl(text);
    ordered_json ours = doc.ok() ? ordered_json{{"ok", true}, {"nodes", NodesJson(doc->nodes)}}
                                 : ordered_json{{"ok", false}};
    std::ofstream(dir_ + "/doc.kdl", std::ios::binary) << text;
    std::ofstream(dir_ + "/ours.json") << ours.dump();
    base::ProgramResult result = base::RunProgram(
        {"node", js_ + "/compare.mjs", dir_ + "/doc.kdl", dir_ + "/ours.json"}, {.dir = js_});
    return result.out;
  }

  std::string js_, dir_;
};

TEST_F(KdlPeer, DumpsReadTheSameInBothReaders) {
  Config cfg = DefaultConfig();
  cfg.Agent.ID = "rimo";
  cfg.Agent.Intro = "two\nlines \"quoted\" \\ tab\t é";
  ConfigAIOpenAI provider;
  provider.Model = "m";
  provider.Tags = {"small", "local"};
  provider.FallbackTimeout = std::chrono::minutes(90);
  cfg.AI.OpenAI = {provider, provider};
  cfg.Debug.Story = {"a", "b"};
  struct Case {
    const char* name;
    std::string dump;
  };
  for (const Case& c :
       {Case{"defaults", KdlCfgDump(DefaultConfig())}, Case{"set", KdlCfgDump(cfg)}}) {
    std::string body = c.dump.substr(3, c.dump.size() - 6);  // without "/*\n" and "*/\n"
    EXPECT_EQ(Compare(body), "same\n") << c.name << "\n" << body;
  }
  // The dump (a comment) keeps escapes such as \a and \v that KDL 1.0 lacks:
  // ours refuses them (the peer keeps them as written); the formatter turns
  // them into \u{...}, which both read alike.
  Config odd = cfg;
  odd.Agent.Label = "bell\a vtab\v nul\x01";
  std::string dump = KdlCfgDump(odd);
  std::string body = dump.substr(3, dump.size() - 6);
  EXPECT_FALSE(base::ParseKdl(body).ok());
  std::string escaped = body;
  for (auto [from, to] :
       {std::pair{"\\a", "\\u{7}"}, std::pair{"\\v", "\\u{b}"}, std::pair{"\\x01", "\\u{1}"}}) {
    escaped.replace(escaped.find(from), std::string_view(from).size(), to);
  }
  EXPECT_EQ(Compare(MUST(TryKdlFormat(escaped, cfg))), "same\n");
}

TEST_F(KdlPeer, FormatterOutputReadsTheSameInBothReaders) {
  const char* documents[] = {
      "intro \"\\u{7}\\u{b}\\u{1}\\u{7f}tab\\t\\\"q\\\" \\\\ é\"",
      "threshold 0.800000011920929 1e6 -2.5e-7",
      "ai { openai { fallbacktimeout \"1h30m0s\"; retries 3; }; }",
      "n \"a\" 2 { child 1; }",
      "Identifying Reasoning=\"xhigh\" MaxTries=3",
      "n 1 key=null { a; b { c true; }; }",
      "\"my node\" r#\"raw \"x\"\"# 0x1F 1_000",
  };
  EXPECT_EQ(Compare(std::string(ConfigTemplate())), "same\n");
  for (const char* document : documents) {
    std::string formatted = MUST(TryKdlFormat(document, DefaultConfig()));
    EXPECT_EQ(Compare(formatted), "same\n") << document << "\n" << formatted;
    EXPECT_EQ(Compare(document), "same\n") << document;
  }
}

TEST_F(KdlPeer, EdgeCasesOfTheSyntaxReadAlike) {
  const char* documents[] = {
      "n 1 \\\n  2",
      "n 0b2",
      "n .5",
      "n 1.e5",
      "n 1_",
      "n _1",
      "n 0x",
      "(t)n (u8)1 k=(s)2",
      "/- n 1\nm",
      "n /- {\n}",
      "n;;m",
      "n {\n}",
      "n {}",
      "n \"a\"x",
      "-n",
      "--n 1",
      ".n",
      "n -.1",
      "n 1e",
      "n 0o8",
      "n \"\\u{10FFFF}\"",
      "n\u00a0 1",
      "n key=",
      "n =1",
      "n 1.5e+3",
      "n true=1",
      "\"\" 1",
      "n r\"\\n\"",
      "n r##\"a\"#\"##",
      "n /* a /* b */ c */ 1",
      "n // c\n",
      "n\r\nm",
      "n { a; }",
      "n 1 {\n} {\n}",
      "n 00",
      "n 1__2",
      "n +_1",
      "n 1.0e-0",
      "n 9223372036854775808",
  };
  for (const char* document : documents) {
    EXPECT_EQ(Compare(document), "same\n") << document;
  }
  // Where the peer strays from KDL 1.0 we hold to the grammar: \u{} needs
  // one to six hex digits (the peer keeps the text as written), and signed
  // hex and binary numbers are numbers (the peer reads no value).
  EXPECT_FALSE(base::ParseKdl("n \"\\u{}\"").ok());
  base::KdlDocument signed_radix = MUST(base::ParseKdl("n -0x10 +0b1"));
  EXPECT_EQ(signed_radix.nodes[0].args[0].Int(), -16);
  EXPECT_EQ(signed_radix.nodes[0].args[1].Int(), 1);
}

}  // namespace
}  // namespace vantic::shared
