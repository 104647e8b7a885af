// Markdown well-formedness against xmllint: every CommonMark example,
// rendered and wrapped in one element, is refused by the compiler exactly
// when xmllint refuses the same markup.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"
#include "base/testing/temp_dir.h"
#include "vela/lib/textmeasure/markdown.h"
#include "vela/velacompiler/compiler_internal.h"

namespace vela::velacompiler {
namespace markdown_peer_test {

// The Markdown of every example of the CommonMark examples file (npm
// commonmark-spec): the lines between an example's fence and its ".".
std::vector<std::string> ExampleMarkdown() {
  std::ifstream in(base::SourceFileDir(__FILE__, "vela") +
                   "/../../lib/textmeasure/tests/js/node_modules/commonmark-spec/spec.txt");
  const std::string fence(32, '`');
  std::vector<std::string> out;
  std::string line;
  enum { kOutside, kMarkdown, kHTML } state = kOutside;
  while (std::getline(in, line)) {
    if (state == kOutside && line == fence + " example") {
      state = kMarkdown;
      out.emplace_back();
    } else if (state == kMarkdown && line == ".") {
      state = kHTML;
    } else if (state != kOutside && line == fence) {
      state = kOutside;
    } else if (state == kMarkdown) {
      // The file writes tabs as arrows.
      for (size_t at; (at = line.find("\u2192")) != std::string::npos;) line.replace(at, 3, "\t");
      out.back() += line + "\n";
    }
  }
  return out;
}

TEST(VelaGraphMarkdownPeer, WellFormedAgreesWithXmllint) {
  std::vector<std::string> examples = ExampleMarkdown();
  ASSERT_GT(examples.size(), 600u);
  base::TempDir dir("markdown_xml_peer");
  std::vector<std::string> args = {"xmllint", "--noout"};
  std::vector<bool> renders;
  for (size_t i = 0; i < examples.size(); ++i) {
    auto html = textmeasure::RenderMarkdown(examples[i]);
    renders.push_back(html.ok());
    std::string path = (dir.path() / ("e" + std::to_string(i) + ".xml")).string();
    std::ofstream(path, std::ios::binary) << "<div>" << (html.ok() ? *html : "") << "</div>";
    args.push_back(path);
  }
  base::ProgramOptions options;
  options.stderr_to = base::StderrTo::kCapture;
  auto peer = base::RunProgram(args, options);
  int refused = 0;
  for (size_t i = 0; i < examples.size(); ++i) {
    SCOPED_TRACE("example " + std::to_string(i + 1) + ":\n" + examples[i]);
    ASSERT_TRUE(renders[i]);
    // xmllint names each file it refuses at the start of its messages.
    std::string name = (dir.path() / ("e" + std::to_string(i) + ".xml")).string() + ":";
    bool peer_refused = peer.err.find(name) != std::string::npos;
    internal::Compiler compiler(base::Context{});
    compiler.CheckMarkdown(examples[i], nullptr);
    EXPECT_EQ(!compiler.errors()->Empty(), peer_refused);
    refused += peer_refused ? 1 : 0;
  }
  // Both outcomes are exercised.
  EXPECT_GT(refused, 10);
  EXPECT_LT(refused, static_cast<int>(examples.size()) - 100);
}

}  // namespace markdown_peer_test
}  // namespace vela::velacompiler
