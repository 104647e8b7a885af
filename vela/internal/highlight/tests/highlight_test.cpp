/*
 * Tests the highlighter from tokens to attribute text. The embedded engine's tokens are compared
 * with those of highlight.js under node, which needs node and the package below
 * VELA_HIGHLIGHT_JS_DIR; scope fallback, styles and line splitting are checked against fixed
 * values without node.
 */
#include "vela/internal/highlight/highlight.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/testing/run_program.h"

namespace vela::highlight {
namespace highlight_test {

struct Snippet {
  std::string language, code;
};

// The mix covers a substitution inside a template string, markup characters, quotes to be escaped
// in JSON, blank lines at the end and a language name that should be unknown.
const std::vector<Snippet>& Snippets() {
  static const std::vector<Snippet> kSnippets = {
      {"go", "package main\n\nfunc main() {\n\tfmt.Println(\"hi\", 42) // note\n}\n"},
      {"python", "def f(x):\n    return x ** 2  # square\n"},
      {"js", "const a = `t ${b}`;\n/* c */ class K extends B {}\n"},
      {"sql", "SELECT id, name FROM users WHERE id = 7;"},
      {"nosuchlanguage", "just <text> & more\n\n"},
      {"html", "<div class=\"x\">&amp;</div>"},
      {"json", "{\"a\": [1, true, null]}"},
  };
  return kSnippets;
}

TEST(Highlight, TokensMatchHighlightJsUnderNode) {
  // The peer: highlight.js itself under node, walked the same way.
  std::string script = std::string("const hljs = require('") + VELA_HIGHLIGHT_JS_DIR +
                       "/node_modules/highlight.js');\n" + R"(
const input = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const out = input.map(({language, code}) => {
  const lang = hljs.getLanguage(language) ? language : 'plaintext';
  const tokens = [];
  const walk = (node, scope) => {
    for (const child of node.children) {
      if (typeof child === 'string') { if (child) tokens.push([scope, child]); }
      else walk(child, child.scope || scope);
    }
  };
  walk(hljs.highlight(code, {language: lang, ignoreIllegals: true})._emitter.rootNode, '');
  return tokens.map(([s, t]) => [s, t]);
});
process.stdout.write(JSON.stringify(out));
)";
  // All snippets go to node in one run, and its answer keeps their order, so want[i] belongs to
  // Snippets()[i].
  nlohmann::json input = nlohmann::json::array();
  for (const Snippet& s : Snippets()) input.push_back({{"language", s.language}, {"code", s.code}});
  base::ProgramOptions options;
  options.input = input.dump();
  base::ProgramResult run = base::RunProgram({"node", "-e", script}, options);
  // Must stop here on failure, since parse would throw on output that is not JSON.
  ASSERT_EQ(run.status, 0) << run.error;
  nlohmann::json want = nlohmann::json::parse(run.out);
  for (size_t i = 0; i < Snippets().size(); ++i) {
    const Snippet& s = Snippets()[i];
    SCOPED_TRACE(s.language);
    base::Result<std::vector<Token>> got = Tokenize(s.language, s.code);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    // An ASSERT, because the loop below indexes want[i] by the positions of got.
    ASSERT_EQ(got->size(), want[i].size());
    std::string joined;
    for (size_t j = 0; j < got->size(); ++j) {
      EXPECT_EQ((*got)[j].text, want[i][j][1].get<std::string>());
      // Node returns plain scope names, so they pass through the same mapping first. An error in
      // the mapping itself would not show here; the fixed values of the next test are for that.
      EXPECT_EQ((*got)[j].type, TokenTypeForScope(want[i][j][0].get<std::string>()));
      joined += (*got)[j].text;
    }
    // Both token lists could agree and still lack some text, so the joined text is checked against
    // the source as well.
    EXPECT_EQ(joined, s.code);
  }
}

TEST(Highlight, ScopesFallBackToTheirPrefix) {
  EXPECT_EQ(TokenTypeForScope("title.function"), kNameFunction);
  EXPECT_EQ(TokenTypeForScope("title.function.invoke"), kNameFunction);
  // The full name is not in the table, so "title" decides.
  EXPECT_EQ(TokenTypeForScope("title.unknown_"), kNameTitle);
  EXPECT_EQ(TokenTypeForScope("keyword"), kKeyword);
  EXPECT_EQ(TokenTypeForScope(""), kText);
  EXPECT_EQ(TokenTypeForScope("nothing"), kText);
}

TEST(Highlight, StyleAttributesWithCategoryAndGroupFallback) {
  std::map<int, std::string> table = {{kKeyword, "fill=\"#d73a49\" font-weight=\"bold\""},
                                      {kLiteralString, "font-style=\"italic\""},
                                      {kComment, "fill=\"#6a737d\""}};
  EXPECT_EQ(StyleAttr(table, kKeyword), "fill=\"#d73a49\" class=\"text-mono-bold\"");
  // 1002 has no entry of its own and takes that of 1000.
  EXPECT_EQ(StyleAttr(table, kKeywordType), "fill=\"#d73a49\" class=\"text-mono-bold\"");
  // 3101 falls back to its category 3100, and with no colour only the class is left.
  EXPECT_EQ(StyleAttr(table, kLiteralStringRegex), "class=\"text-mono-italic\"");
  // Neither 6101 nor 6100 has an entry, so the group 6000 is used.
  EXPECT_EQ(StyleAttr(table, kCommentPreprocKeyword), "fill=\"#6a737d\"");
  // 3200 and 3000 are tried; the entry at 3100 belongs to another category and does not count.
  EXPECT_EQ(StyleAttr(table, kLiteralNumber), "");
  EXPECT_EQ(StyleAttr(table, kName), "");
}

TEST(Highlight, BuiltInStyles) {
  const Style* github = FindStyle("github");
  const Style* mocha = FindStyle("catppuccin-mocha");
  ASSERT_NE(github, nullptr);
  ASSERT_NE(mocha, nullptr);
  EXPECT_EQ(FindStyle("monokai"), nullptr);
  EXPECT_EQ(github->background, 0xffffffu);
  EXPECT_EQ(mocha->background, 0x1e1e2eu);
  std::map<int, std::string> light = StyleToSVG(*github);
  EXPECT_EQ(light.at(kKeyword), "fill=\"#d73a49\"");
  EXPECT_EQ(light.at(kText), "fill=\"#24292e\"");
  // Bold is still an attribute at this stage; StyleAttr is what turns it into a class.
  EXPECT_EQ(StyleToSVG(*mocha).at(kGenericStrong), "fill=\"#f38ba8\" font-weight=\"bold\"");
}

// With an unknown language the code is plain text, so the result rests on the splitting alone: two
// line feeds give three lines.
TEST(Highlight, LinesSplitTokens) {
  base::Result<std::vector<std::vector<Token>>> lines = TokenizeLines("nosuch", "a\n\nb");
  ASSERT_TRUE(lines.ok());
  ASSERT_EQ(lines->size(), 3u);
  EXPECT_TRUE((*lines)[1].empty());
  EXPECT_EQ((*lines)[2][0].text, "b");
}

}  // namespace highlight_test
}  // namespace vela::highlight
