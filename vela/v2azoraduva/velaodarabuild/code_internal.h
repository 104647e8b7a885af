#pragma once
// Code labels: the pieces between a syntax highlighter's token stream and
// the scene's pre-positioned text runs. The highlighter itself (lexers by
// language, colour styles by name) plugs in through CodeHighlighter.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/v2azoraduva/velaodarabuild/builder_internal.h"

namespace vela::velaodarabuild {

// A style flag of the highlighter: only kYes counts as set.
enum class StyleFlag : uint8_t { kUnset = 0, kYes = 1, kNo = 2 };

struct CodeStyleEntry {
  std::optional<velaodara::Color> color, background, border;  // alpha ignored
  StyleFlag bold = StyleFlag::kUnset, italic = StyleFlag::kUnset, underline = StyleFlag::kUnset;
  bool no_inherit = false;
};

struct CodeToken {
  int type = 0;
  std::string text;  // the source text exactly
};

// The next token, or none at the end of the stream. May throw: a lexer that
// aborts is contained by the caller.
using CodeTokenIterator = std::function<base::Result<std::optional<CodeToken>>()>;

class CodeStyle {
 public:
  virtual ~CodeStyle() = default;
  virtual CodeStyleEntry Entry(int token_type) const = 0;
  virtual int BackgroundType() const = 0;
};

class CodeHighlighter {
 public:
  virtual ~CodeHighlighter() = default;
  // The style of that (lower-case) name, else the fallback style, else null.
  virtual std::shared_ptr<const CodeStyle> Style(std::string_view name) const = 0;
  // The lexer's token stream over `source`; the fallback lexer for an
  // unknown language. May throw.
  virtual base::Result<CodeTokenIterator> Tokenise(std::string_view language,
                                                   std::string_view source) const = 0;
};

// The process's highlighter: highlight.js with the built-in styles unless a
// test installed another.
const CodeHighlighter* InstalledCodeHighlighter();
// Tests only, with no build running; null restores the built-in one.
void InstallCodeHighlighter(std::shared_ptr<const CodeHighlighter> highlighter);

// One trailing "\n", then one trailing "\r" removed; tabs become four spaces.
std::string CodeTokenText(std::string_view token);
// Whether the text paints: some non-white-space code point, or underlined.
bool CodeTokenPaintsInk(std::string_view display, const CodeStyleEntry& entry);
// Tokens cut into lines: a token holding newlines is split after each one.
std::vector<std::vector<CodeToken>> SplitCodeLines(std::vector<CodeToken> tokens);

// Runs `fn`, turning an exception into "lexer panic: %v".
base::Result<CodeTokenIterator> TokeniseCode(
    const std::function<base::Result<CodeTokenIterator>()>& fn);

// Glyph metrics of one monospace face, for token advances.
struct CodeFontMetrics {
  std::shared_ptr<fontface::OutlineFace> font;

  // The advance of `text` at `size` in user units: glyph advances and
  // legacy kerning in 26.6, unhinted.
  base::Result<double> Advance(const base::Context& ctx, std::string_view text, double size) const;
};

}  // namespace vela::velaodarabuild
