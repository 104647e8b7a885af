#include <gtest/gtest.h>

#include "vela/velaast/json.h"
#include "vela/velaformat/format.h"
#include "vela/velaparser/parser.h"
#include "vela/velaparser/tests/corpus.h"

namespace vela::velaformat {
namespace {

// The tree without ranges and without the written forms of string parts,
// which the printer may normalise.
std::string Shape(const velaast::NodePtr& node) {
  return velaast::ToJson(node, {.ranges = false, .raw_strings = false});
}

TEST(RoundTrip, CorpusFormatsIdempotentlyAndReparsesToTheSameTree) {
  std::vector<std::filesystem::path> files = velaparser::testing::CorpusFiles();
  ASSERT_GE(files.size(), 30u);
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    velaparser::ParseOutput parsed =
        velaparser::ParseContext(nullptr, "", velaparser::testing::ReadFile(file));
    ASSERT_FALSE(parsed.err) << parsed.err.Message();
    std::string want = Shape(parsed.map);  // before printing fills raw texts

    std::string once = Format(parsed.map);
    velaparser::ParseOutput reparsed = velaparser::ParseContext(nullptr, "", once);
    ASSERT_FALSE(reparsed.err) << reparsed.err.Message() << "\n" << once;
    EXPECT_EQ(Shape(reparsed.map), want) << once;
    EXPECT_EQ(Format(reparsed.map), once);
  }
}

}  // namespace
}  // namespace vela::velaformat
