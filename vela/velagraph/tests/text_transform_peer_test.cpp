// text-transform: capitalize against ICU's own title-casing transliterator
// (uconv -x Any-Title): the same letters wherever the two agree on what a
// word is. The transliterator starts a word after any run of non-letters;
// capitalize follows the Unicode word-break rules, under which "baz_qux",
// "3rd" and "mixed123case" are single words: those are checked against
// their own expected text.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/testing/run_program.h"
#include "vela/velagraph/graph.h"

namespace vela::velagraph {
namespace text_transform_peer_test {

TEST(VelaGraphTextTransformPeer, CapitalizeAgreesWithUconv) {
  const std::vector<std::string> labels = {
      "hello wORLD o'neil", "ÉCOLE élève",    "ǆemal straße",   "foo-bar x.y",
      "ΣΊΣΥΦΟΣ odysseus",   "ijssel ﬁne ﬂow", "  two  spaces ", "tabs\there",
      "ŉ apostrophe",       "ǰ caron",        "日本 text",      "",
  };
  struct WordBreakCase {
    std::string label, want;
  };
  const WordBreakCase word_break[] = {
      {"baz_qux 3rd", "Baz_qux 3rd"},
      {"mIXED123case", "Mixed123case"},
  };
  for (const WordBreakCase& c : word_break) {
    Attributes a;
    a.label.value = c.label;
    a.style.text_transform = Scalar{.value = "capitalize"};
    a.ApplyTextTransform();
    EXPECT_EQ(a.label.value, c.want);
  }
  std::string input;
  for (const std::string& label : labels) input += label + "\n";
  base::ProgramOptions options;
  options.input = input;
  auto peer = base::RunProgram({"uconv", "-x", "Any-Title"}, options);
  ASSERT_EQ(peer.status, 0) << peer.error;
  std::istringstream lines(peer.out);
  for (const std::string& label : labels) {
    SCOPED_TRACE(label);
    std::string want;
    ASSERT_TRUE(std::getline(lines, want));
    Attributes a;
    a.label.value = label;
    a.style.text_transform = Scalar{.value = "capitalize"};
    a.ApplyTextTransform();
    EXPECT_EQ(a.label.value, want);
  }
}

}  // namespace text_transform_peer_test
}  // namespace vela::velagraph
