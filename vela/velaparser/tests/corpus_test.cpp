#include "vela/velaparser/tests/corpus.h"

#include <gtest/gtest.h>

#include <algorithm>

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

// Hands out the text a few bytes at a time, so that multi-byte characters
// and UTF-16 units straddle reads.
class ChunkedSource : public ByteSource {
 public:
  ChunkedSource(std::string text, size_t chunk) : text_(std::move(text)), chunk_(chunk) {}
  base::Result<size_t> Read(std::span<char> buffer) override {
    size_t n = std::min({chunk_, buffer.size(), text_.size() - at_});
    text_.copy(buffer.data(), n, at_);
    at_ += n;
    return n;
  }

 private:
  std::string text_;
  size_t chunk_;
  size_t at_ = 0;
};

TEST(Corpus, StreamedInputParsesLikeTextInMemory) {
  for (const auto& file : CorpusFiles()) {
    SCOPED_TRACE(file.filename().string());
    std::string text = ReadFile(file);
    std::string want = velaast::ToJson(ParseContext(nullptr, "f", text).map);
    for (size_t chunk : {1, 3, 7, 4096}) {
      ChunkedSource source(text, chunk);
      EXPECT_EQ(velaast::ToJson(ParseContext(nullptr, "f", source).map), want) << chunk;
    }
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
