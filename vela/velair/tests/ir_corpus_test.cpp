// Every corpus file compiles to its checked-in text and JSON, and the text
// parses and compiles back to itself. Set VELAIR_UPDATE_CORPUS=1 to rewrite
// the expected files after a deliberate change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "vela/velair/tests/test_files.h"
#include "vela/velair/velair.h"
#include "vela/velaparser/parser.h"

namespace vela::velair {
namespace {

std::string CompileToStringCorpusIr(const std::string& name, const std::string& text,
                                    std::string* json) {
  auto parsed = velaparser::ParseContext(base::Context(), name, text);
  if (parsed.err) return "PARSE " + parsed.err.Message();
  // Imports read the corpus directory's imports/ folder and nothing else.
  CompileOptions options;
  options.fs = std::make_shared<RootedFS>(std::string(VELAIR_TESTDATA_DIR) + "/corpus");
  options.animate_duration = 1000;  // steps that change are sampled into frames
  CompileResult out = Compile(parsed.map, options);
  if (out.root == nullptr) return "ERR " + out.err.Message();
  if (json != nullptr) *json = ToJson(*out.root);
  return out.root->String();
}

TEST(VelaIrCorpus, FilesCompileToExpectedTextAndRoundTrip) {
  std::filesystem::path dir = std::filesystem::path(VELAIR_TESTDATA_DIR) / "corpus";
  bool update = std::getenv("VELAIR_UPDATE_CORPUS") != nullptr;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".vela") continue;
    ++files;
    std::string name = entry.path().filename().string();
    std::string json;
    std::string got = CompileToStringCorpusIr(name, testing::ReadTestFile(entry.path()), &json);
    auto want_path = entry.path();
    want_path.replace_extension(".want");
    auto json_path = entry.path();
    json_path.replace_extension(".json");
    if (update) {
      std::ofstream(want_path, std::ios::binary) << got;
      std::ofstream(json_path, std::ios::binary) << json << "\n";
    }
    EXPECT_EQ(got, testing::ReadTestFile(want_path)) << name;
    EXPECT_EQ(json + "\n", testing::ReadTestFile(json_path)) << name;
    EXPECT_EQ(got.rfind("ERR", 0), std::string::npos) << name;
    EXPECT_EQ(CompileToStringCorpusIr(name, got, nullptr), got) << name << " does not round trip";
  }
  EXPECT_GE(files, 35);
}

}  // namespace
}  // namespace vela::velair
