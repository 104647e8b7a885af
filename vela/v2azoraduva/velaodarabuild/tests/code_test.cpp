#include <gtest/gtest.h>

#include <stdexcept>

#include "vela/v2azoraduva/velaodarabuild/code_internal.h"
#include "vela/v2azoraduva/velaodarabuild/tests/test_boards.h"

namespace vela::velaodarabuild {
namespace {

using testing::Board;
using testing::BuilderFixture;
using testing::Rectangle;

constexpr int kBackground = 1;
constexpr int kKeyword = 2;

// A highlighter for tests: words become keyword tokens, spaces, tabs and
// newlines stay with the text before them; "panic" makes the lexer throw.
class WordHighlighter : public CodeHighlighter {
 public:
  class Style : public CodeStyle {
   public:
    explicit Style(bool dark) : dark_(dark) {}
    CodeStyleEntry Entry(int type) const override {
      CodeStyleEntry e;
      if (type == kBackground)
        e.background = dark_ ? velaodara::Color{30, 30, 46, 0} : velaodara::Color{255, 255, 255, 0};
      if (type == kKeyword) {
        e.color = velaodara::Color{200, 0, 0, 0};
        e.bold = StyleFlag::kYes;
        e.italic = StyleFlag::kYes;
      }
      return e;
    }
    int BackgroundType() const override { return kBackground; }

   private:
    bool dark_;
  };
  std::shared_ptr<const CodeStyle> Style(std::string_view name) const override {
    names.push_back(std::string(name));
    return std::make_shared<const class Style>(name == "catppuccin-mocha");
  }
  base::Result<CodeTokenIterator> Tokenise(std::string_view language,
                                           std::string_view source) const override {
    if (source == "panic") throw std::runtime_error("boom");
    auto tokens = std::make_shared<std::vector<CodeToken>>();
    std::string current;
    for (char c : source) {
      bool blank = c == ' ' || c == '\t' || c == '\n';
      if (blank && !current.empty() && current.back() != ' ' && current.back() != '\t' &&
          current.back() != '\n') {
        tokens->push_back({kKeyword, current});
        current.clear();
      } else if (!blank && !current.empty() &&
                 (current.back() == ' ' || current.back() == '\t' || current.back() == '\n')) {
        tokens->push_back({0, current});
        current.clear();
      }
      current += c;
    }
    if (!current.empty()) tokens->push_back({current.back() == ' ' ? 0 : kKeyword, current});
    auto at = std::make_shared<size_t>(0);
    return CodeTokenIterator([tokens, at]() -> base::Result<std::optional<CodeToken>> {
      if (*at >= tokens->size()) return std::optional<CodeToken>();
      if ((*tokens)[*at].text == "throw") throw std::runtime_error("mid-stream");
      return std::optional<CodeToken>((*tokens)[(*at)++]);
    });
  }
  mutable std::vector<std::string> names;
};

class SceneCode : public ::testing::Test {
 protected:
  void SetUp() override {
    highlighter_ = std::make_shared<WordHighlighter>();
    InstallCodeHighlighter(highlighter_);
  }
  void TearDown() override { InstallCodeHighlighter(nullptr); }
  std::shared_ptr<WordHighlighter> highlighter_;
};

v2irizoz::Shape CodeShape(std::string label) {
  v2irizoz::Shape s = Rectangle("c", 0, 0, 300, 100);
  s.type = "code";
  s.language = "go";
  s.label = std::move(label);
  s.font_size = 16;
  return s;
}

TEST(SceneCodeText, DisplayTextAndInk) {
  EXPECT_EQ(CodeTokenText("\tx\n"), "    x");
  EXPECT_EQ(CodeTokenText("a\r\n"), "a");
  CodeStyleEntry plain, underlined;
  underlined.underline = StyleFlag::kYes;
  EXPECT_FALSE(CodeTokenPaintsInk("   ", plain));
  EXPECT_TRUE(CodeTokenPaintsInk("   ", underlined));
  EXPECT_TRUE(CodeTokenPaintsInk(" x ", plain));
  std::vector<std::vector<CodeToken>> lines = SplitCodeLines({{0, "a\n\n\nb"}, {0, "c"}});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3].size(), 2u);
}

TEST_F(SceneCode, TokensBecomeRuns) {
  v2irizoz::Shape shape = CodeShape("a b");
  BuilderFixture f(Board({shape}));
  std::vector<NodePtr> nodes = *f.builder.BuildCodeShape(nullptr, shape);
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0]->id, "c:code-background");
  EXPECT_EQ(
      std::get<velaodara::SolidPaint>(std::get<velaodara::Rect>(nodes[0]->primitive).fill).color,
      (velaodara::Color{255, 255, 255, 255}));
  EXPECT_EQ(nodes[1]->id, "c:code-line:0:token:0");
  EXPECT_EQ(nodes[2]->id, "c:code-line:0:token:2");  // the space paints nothing
  const auto& a = velaodara::TextRunOf(nodes[1]->primitive);
  const auto& b = velaodara::TextRunOf(nodes[2]->primitive);
  EXPECT_EQ(a.origin, (velaodara::Point{8, 24}));
  EXPECT_GT(b.origin.x, a.ink.max.x);  // the space's advance leaves a gap
  EXPECT_EQ(a.font.style, "italic");   // italic wins over bold
  EXPECT_EQ(a.font.family, "SourceCodePro");
  EXPECT_EQ(std::get<velaodara::SolidPaint>(a.fill).color, (velaodara::Color{200, 0, 0, 255}));
  EXPECT_EQ(highlighter_->names.back(), "github");
}

TEST_F(SceneCode, DarkThemesUseTheDarkStyle) {
  v2irizoz::Shape shape = CodeShape("x");
  BuilderFixture f(Board({shape}), Options{.theme_id = 200});
  ASSERT_TRUE(f.builder.BuildCodeShape(nullptr, shape).ok());
  EXPECT_EQ(highlighter_->names.back(), "catppuccin-mocha");
}

TEST_F(SceneCode, Limits) {
  struct Case {
    std::string label;
    int64_t max_nodes;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"a b c d e", 10, "ok"},
           {"a b c d e f", 10,  // eleven tokens
            "scene: shape \"c\" tokenize go code: raw lexer token count exceeds limit 10"},
           // The five newlines count six pieces: eight in all.
           {"a\n\n\n\n\nb", 8, "ok"},
           {"a\n\n\n\n\nb", 7,
            "scene: shape \"c\" tokenize go code: newline-expanded token piece count exceeds "
            "limit 7"},
           {"panic", 0, "scene: shape \"c\" tokenize go code: lexer panic: boom"},
           {"a throw", 0, "scene: shape \"c\" tokenize go code: lexer panic: mid-stream"},
           {"a \u4E2D", 0, "scene: shape \"c\" code token 0:2: missing glyph U+4E2D at byte 0"},
       }) {
    SCOPED_TRACE(c.label);
    v2irizoz::Shape shape = CodeShape(c.label);
    BuilderFixture f(Board({shape}), Options{.max_nodes = c.max_nodes});
    base::Result<std::vector<NodePtr>> nodes = f.builder.BuildCodeShape(nullptr, shape);
    EXPECT_EQ(nodes.ok() ? "ok" : nodes.error().Message(), c.want);
  }
}

TEST(SceneCodeText, BuiltInHighlighter) {
  struct Case {
    int64_t theme;
    velaodara::Color background;
  };
  for (const Case& c : {Case{0, {255, 255, 255, 255}}, Case{201, {30, 30, 46, 255}},
                        Case{300, {255, 255, 255, 255}}}) {
    v2irizoz::Shape shape = CodeShape("func main() {\n\treturn 1\n}");
    BuilderFixture f(Board({shape}), Options{.theme_id = c.theme});
    base::Result<std::vector<NodePtr>> nodes = f.builder.BuildCodeShape(nullptr, shape);
    ASSERT_TRUE(nodes.ok()) << nodes.error().Message();
    ASSERT_GT(nodes->size(), 3u);
    const auto& rect = std::get<velaodara::Rect>((*nodes)[0]->primitive);
    EXPECT_EQ(std::get<velaodara::SolidPaint>(rect.fill).color, c.background) << c.theme;
    const auto& keyword = velaodara::TextRunOf((*nodes)[1]->primitive);
    EXPECT_EQ(keyword.text, "func");
  }
  v2irizoz::Shape empty = CodeShape("");
  BuilderFixture f(Board({empty}));
  EXPECT_TRUE(f.builder.BuildCodeShape(nullptr, empty)->empty());
}

}  // namespace
}  // namespace vela::velaodarabuild
