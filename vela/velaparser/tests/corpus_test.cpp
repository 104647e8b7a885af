#include "vela/velaparser/tests/corpus.h"

#include <gtest/gtest.h>

#include "vela/velaast/json.h"
#include "vela/velaparser/parser.h"

namespace vela::velaparser {
namespace {

using testing::CorpusDir;
using testing::CorpusFiles;
using testing::ReadFile;

TEST(Corpus, EveryFileParsesWithoutErrors) {
  std::vector<std::filesystem::path> files = CorpusFiles();
  ASSERT_GE(files.size(), 30u);
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    ParseOutput out = ParseContext(nullptr, file.filename().string(), ReadFile(file));
    EXPECT_FALSE(out.err) << out.err.Message();
    EXPECT_FALSE(out.map->nodes.empty());
  }
}

TEST(Corpus, Utf16FileParsesToItsUtf8Twin) {
  std::string utf8 = ReadFile(CorpusDir() / "35_utf16_twin.vela");
  std::string utf16 = ReadFile(CorpusDir() / "36_utf16le_bom.vela");
  ASSERT_TRUE(utf16.starts_with("\xFF\xFE"));
  ParseOutput a = ParseContext(nullptr, "", utf8);
  ParseOutput b = ParseContext(nullptr, "", utf16);
  EXPECT_FALSE(b.err);
  EXPECT_EQ(velaast::ToJson(a.map, {.ranges = false}), velaast::ToJson(b.map, {.ranges = false}));
  // Line 2 is "café -> 😀 smile: naïve ✓": the value starts after 18 UTF-16
  // units and 21 bytes; the emoji counts 2 units.
  auto value_a = a.map->nodes[1].As<velaast::Key>()->value.Unbox();
  auto value_b = b.map->nodes[1].As<velaast::Key>()->value.Unbox();
  EXPECT_EQ(value_a->range.start.column, 21);
  EXPECT_EQ(value_b->range.start.column, 18);
  EXPECT_EQ(b.map->nodes[1].As<velaast::Key>()->edges[0]->dst->range.MarshalText(),
            ",1:8:73-1:16:81");
}

}  // namespace
}  // namespace vela::velaparser
