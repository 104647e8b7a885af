// Code labels: source text tokenised by the syntax highlighter, coloured by
// the active style, measured with the monospace face's real advances and
// kerning, and emitted as one pre-positioned text run per visible token.
#include <cmath>
#include <exception>
#include <mutex>
#include <utility>

#include "base/text/utf8.h"
#include "vela/internal/highlight/highlight.h"
#include "vela/v2azoraduva/velaodarabuild/code_internal.h"

namespace vela::velaodarabuild {
namespace code_detail {

constexpr double kLineHeight = 1.3;  // times the font size
// Number of bytes CountCodeTokenPieces scans between two cancellation checks, so one huge token
// cannot hold off a cancel for its whole length.
constexpr int64_t kNewlineScanStride = 4096;

// The style entry of a type: the type's own, else its category's, else its
// group's (the highlighter's fallback rule).
const highlight::StyleEntry* FindEntry(const highlight::Style& style, int type) {
  // Integer division clears the low digits, so type 1234 probes 1234, then 1200, then 1000, and
  // the first hit wins. Entries are not merged: a hit on 1234 that lacks a colour does not borrow
  // one from 1200.
  for (int key : {type, type / 100 * 100, type / 1000 * 1000}) {
    if (auto it = style.entries.find(key); it != style.entries.end()) return &it->second;
  }
  return nullptr;
}

// Unpacks 0xRRGGBB; the casts keep only the low eight bits of each shift, so 0x1E2F3A becomes 30,
// 47, 58 with full alpha.
velaodara::Color RGB(uint32_t rgb) {
  return {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
          static_cast<uint8_t>(rgb), 255};
}

// Token type of the style's background: no token of the highlighter has it.
constexpr int kBackgroundType = -1;

class HighlightStyle : public CodeStyle {
 public:
  explicit HighlightStyle(const highlight::Style* style) : style_(style) {}
  CodeStyleEntry Entry(int type) const override {
    CodeStyleEntry out;
    // The background has to be answered before the lookup: -1 / 100 * 100 truncates to 0, so
    // FindEntry would fall through to whatever entry sits under key 0.
    if (type == kBackgroundType) {
      out.background = RGB(style_->background);
      return out;
    }
    const highlight::StyleEntry* e = FindEntry(*style_, type);
    // A type without an entry yields a default CodeStyleEntry. Colour and flags are set only when
    // the style states them, which lets the callers tell "unset" from a real value.
    if (e == nullptr) return out;
    if (e->has_color) out.color = RGB(e->color);
    if (e->bold) out.bold = StyleFlag::kYes;
    if (e->italic) out.italic = StyleFlag::kYes;
    if (e->underline) out.underline = StyleFlag::kYes;
    return out;
  }
  int BackgroundType() const override { return kBackgroundType; }

 private:
  const highlight::Style* style_;  // the highlighter's, lives forever
};

// The highlight.js lexers and the two built-in styles; "github" is the
// fallback style. Engine errors, JavaScript ones included, count as lexer
// aborts.
class BuiltinHighlighter : public CodeHighlighter {
 public:
  // Name lookup ignores ASCII case. An unknown name silently becomes "github", so null comes back
  // only when that style is absent as well.
  std::shared_ptr<const CodeStyle> Style(std::string_view name) const override {
    std::string lower(name);
    // std::tolower is undefined for negative values other than EOF, hence the detour through
    // unsigned char for bytes above 127.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const highlight::Style* style = highlight::FindStyle(lower);
    if (style == nullptr) style = highlight::FindStyle("github");
    if (style == nullptr) return nullptr;
    return std::make_shared<const HighlightStyle>(style);
  }
  // Lexes the whole source up front; the returned iterator only hands out the finished list. A
  // lexing failure therefore surfaces here and not while iterating.
  base::Result<CodeTokenIterator> Tokenise(std::string_view language,
                                           std::string_view source) const override {
    base::Result<std::vector<highlight::Token>> tokens = highlight::Tokenize(language, source);
    if (!tokens.ok()) return base::Errorf("lexer panic: %v", tokens.error().Message());
    // List and cursor live behind shared pointers so that they outlast this call and so that
    // copies of the closure advance one common position.
    auto list = std::make_shared<std::vector<highlight::Token>>(std::move(*tokens));
    auto at = std::make_shared<size_t>(0);
    return CodeTokenIterator([list, at]() -> base::Result<std::optional<CodeToken>> {
      if (*at >= list->size()) return std::optional<CodeToken>();
      // The text is moved out of the list, which makes this a single pass: each token can be
      // delivered once. After the last one, each further call returns an empty optional.
      highlight::Token& token = (*list)[(*at)++];
      return std::optional<CodeToken>(CodeToken{token.type, std::move(token.text)});
    });
  }
};

std::mutex highlighter_mu;
// Replaced only by tests; guarded by highlighter_mu.
std::shared_ptr<const CodeHighlighter> highlighter = std::make_shared<BuiltinHighlighter>();

// Formats a code point for error messages with at least four digits: 0x41 gives "0041", 0x1F600
// gives "1F600". Zero skips the loop and becomes "0000" through the padding.
std::string Hex4(char32_t rune) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string digits;
  for (uint32_t v = rune; v != 0; v >>= 4) digits.insert(digits.begin(), kDigits[v & 15]);
  while (digits.size() < 4) digits.insert(digits.begin(), '0');
  return digits;
}

velaodara::Color Opaque(velaodara::Color c) {
  c.a = 255;
  return c;
}

}  // namespace code_detail

using namespace code_detail;

const CodeHighlighter* InstalledCodeHighlighter() {
  std::lock_guard lock(highlighter_mu);
  return highlighter.get();
}

void InstallCodeHighlighter(std::shared_ptr<const CodeHighlighter> h) {
  std::lock_guard lock(highlighter_mu);
  // Passing null restores the built-in highlighter, so the stored pointer is never null.
  highlighter = h ? std::move(h) : std::make_shared<BuiltinHighlighter>();
}

// Turns a token piece into what is drawn. The newline goes first because it hides a preceding
// carriage return: "a\tb\r\n" becomes "a    b". A tab is always four spaces, whatever column it
// starts in. A bare line ending becomes empty, which the caller skips.
std::string CodeTokenText(std::string_view token) {
  if (token.ends_with('\n')) token.remove_suffix(1);
  if (token.ends_with('\r')) token.remove_suffix(1);
  std::string out;
  out.reserve(token.size());
  for (char c : token) {
    if (c == '\t') {
      out += "    ";
    } else {
      out += c;
    }
  }
  return out;
}

// Whitespace leaves no mark unless it is underlined, so blank tokens normally need no node.
// BuildCodeTextRuns calls this after Advance has rejected invalid UTF-8.
bool CodeTokenPaintsInk(std::string_view display, const CodeStyleEntry& entry) {
  for (std::string_view rest = display; !rest.empty();) {
    base::DecodedRune d = base::DecodeRune(rest);
    rest.remove_prefix(d.width);
    if (!base::IsWhiteSpace(d.rune)) return true;
  }
  return entry.underline == StyleFlag::kYes;
}

// Cuts tokens at newlines, keeping the type on each piece and the newline on the piece that ends
// the line. "a\n\nb" gives "a\n", "\n" and "b" on three lines, so a blank line still holds its
// vertical slot. Empty tokens add nothing.
std::vector<std::vector<CodeToken>> SplitCodeLines(std::vector<CodeToken> tokens) {
  std::vector<std::vector<CodeToken>> lines(1);
  for (CodeToken& token : tokens) {
    std::string_view rest = token.text;
    while (!rest.empty()) {
      size_t newline = rest.find('\n');
      if (newline == std::string_view::npos) {
        lines.back().push_back({token.type, std::string(rest)});
        break;
      }
      lines.back().push_back({token.type, std::string(rest.substr(0, newline + 1))});
      lines.emplace_back();
      rest.remove_prefix(newline + 1);
    }
  }
  // Text ending in a newline has opened one line too many: "a\n" leaves a second, empty one. The
  // size test keeps the single line that empty input produces.
  if (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  return lines;
}

// Guards only the creation of the iterator. Exceptions thrown later, while tokens are pulled, are
// caught in CollectCodeTokens.
base::Result<CodeTokenIterator> TokeniseCode(
    const std::function<base::Result<CodeTokenIterator>()>& fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    return base::Errorf("lexer panic: %v", std::string(e.what()));
  } catch (...) {
    return base::Error::New("lexer panic: unknown exception");
  }
}

namespace code_detail {

// Counts one piece plus one per newline, an upper bound on what SplitCodeLines produces: "a\nb\n"
// counts 3 but splits into 2. The test is against remaining; limit only appears in the message.
base::Result<int64_t> CountCodeTokenPieces(const base::Context& ctx, std::string_view text,
                                           int64_t remaining, int64_t limit) {
  auto exceeded = [&] {
    return base::Errorf("newline-expanded token piece count exceeds limit %d", limit);
  };
  if (remaining < 1) return exceeded();
  int64_t pieces = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i % kNewlineScanStride == 0) {
      if (base::Error err = ctx.Err()) return err;
    }
    // Stops at the first piece too many instead of scanning on. With remaining 2, "a\n\nb" passes
    // the first newline and fails at the second.
    if (text[i] == '\n' && ++pieces > remaining) return exceeded();
  }
  if (base::Error err = ctx.Err()) return err;
  return pieces;
}

// Drains the iterator while charging a budget that outlives the call. Tokens accepted before an
// error stay charged.
base::Result<std::vector<CodeToken>> CollectCodeTokens(const base::Context& ctx,
                                                       const CodeTokenIterator& next,
                                                       Builder::CodeTokenBudget& budget) {
  std::vector<CodeToken> tokens;
  try {
    while (true) {
      if (base::Error err = ctx.Err()) return err;
      std::optional<CodeToken> token = TRY(next());
      if (!token) break;
      // Checked again because the call to next may itself have taken long enough for a cancel to
      // arrive.
      if (base::Error err = ctx.Err()) return err;
      // Tested before the token is charged, so exactly raw_token_limit tokens pass and the next
      // one fails. Reaching the end of input at the limit is no error, since that exit comes
      // earlier.
      if (budget.raw_tokens_used >= budget.raw_token_limit) {
        return base::Errorf("raw lexer token count exceeds limit %d", budget.raw_token_limit);
      }
      int64_t pieces = TRY(CountCodeTokenPieces(
          ctx, token->text, budget.piece_limit - budget.pieces_used, budget.piece_limit));
      ++budget.raw_tokens_used;
      budget.pieces_used += pieces;
      tokens.push_back(std::move(*token));
    }
  } catch (const std::exception& e) {
    return base::Errorf("lexer panic: %v", std::string(e.what()));
  } catch (...) {
    return base::Error::New("lexer panic: unknown exception");
  }
  return tokens;
}

}  // namespace code_detail

// Sums glyph advances and pair kerning in whole 1/64 units and converts to a double only at the
// end. Text with a missing glyph fails rather than being measured with a substitute.
base::Result<double> CodeFontMetrics::Advance(const base::Context& ctx, std::string_view text,
                                              double size) const {
  if (!base::ValidUtf8(text)) return base::Error::New("text is not valid UTF-8");
  // Size in 26.6 fixed point: 13.3 becomes 851, rounded from 851.2.
  const int32_t size26 = static_cast<int32_t>(std::lround(64 * size));
  const int upem = font->UnitsPerEm();
  int64_t total26 = 0;
  uint32_t previous = 0;
  bool first = true;
  for (size_t at = 0; at < text.size();) {
    if (base::Error err = ctx.Err()) return err;
    base::DecodedRune d = base::DecodeRune(text.substr(at));
    const size_t byte = at;
    at += d.width;
    uint32_t glyph = font->GlyphIndex(d.rune);
    if (glyph == 0) {
      return base::Errorf("missing glyph U+%s at byte %d", Hex4(d.rune),
                          static_cast<int64_t>(byte));
    }
    // Kerning needs a left neighbour, and the upem test keeps the division below defined. For
    // example, -50 units at size 16 (1024) and 1000 units per em are -51.2, rounded to -51.
    if (!first && upem > 0) {
      int64_t units = font->KerningUnits(previous, glyph);
      total26 += static_cast<int64_t>(
          std::llround(static_cast<double>(units) * size26 / static_cast<double>(upem)));
    }
    base::Result<int32_t> advance = font->Advance(glyph, size26);
    if (!advance.ok()) {
      return base::Errorf("measure glyph for U+%s at byte %d: %w", Hex4(d.rune),
                          static_cast<int64_t>(byte), advance.error());
    }
    total26 += *advance;
    previous = glyph;
    first = false;
  }
  return static_cast<double>(total26) / 64;
}

namespace code_detail {

// Both the background and the token runs resolve their style here, so they follow the same theme
// choice.
base::Result<std::shared_ptr<const CodeStyle>> ActiveCodeStyle(const Builder& builder,
                                                               std::string_view label) {
  std::string name = builder.Theme().IsDark() ? "catppuccin-mocha" : "github";
  const CodeHighlighter* h = InstalledCodeHighlighter();
  std::shared_ptr<const CodeStyle> style = h ? h->Style(name) : nullptr;
  if (!style) {
    return base::Errorf("scene: %s code snippet style %s not found", label, base::Quote(name));
  }
  return style;
}

// Starts from a copy of the label so its other text settings carry over, then overrides family,
// italic and bold. Italic wins: an entry asking for both gets italic without bold. An unset flag
// counts as no, even if the label itself is bold.
base::Result<velaodara::Font> CodeTokenFont(Builder& builder, const CodeStyleEntry& entry,
                                            const v2irizoz::Text& label) {
  v2irizoz::Text text = label;
  text.font_family = "mono";
  text.italic = entry.italic == StyleFlag::kYes;
  text.bold = entry.bold == StyleFlag::kYes && entry.italic != StyleFlag::kYes;
  return builder.FontOf(text);
}

}  // namespace code_detail

base::Result<std::vector<NodePtr>> Builder::BuildCodeTextRuns(std::string_view label,
                                                              std::string_view prefix,
                                                              double origin_x, double origin_y,
                                                              const v2irizoz::Text& text) {
  // Limits are set on the first code label only. Later labels of this builder find them non-zero
  // and keep drawing on the same counters. A max_nodes of zero or less means kMaxCodeTokens
  // applies.
  if (code_budget_.raw_token_limit == 0 && code_budget_.piece_limit == 0) {
    int64_t limit = options_.max_nodes > 0 && options_.max_nodes < kMaxCodeTokens
                        ? options_.max_nodes
                        : kMaxCodeTokens;
    code_budget_.raw_token_limit = code_budget_.piece_limit = limit;
  }
  std::shared_ptr<const CodeStyle> style = TRY(ActiveCodeStyle(*this, label));
  const CodeHighlighter* highlighter = InstalledCodeHighlighter();

  // Tokens, under the build's token budget.
  auto tokenize_error = [&](const base::Error& err) {
    return base::Errorf("scene: %s tokenize %s code: %w", label, text.language, err);
  };
  base::Result<CodeTokenIterator> iterator =
      TokeniseCode([&] { return highlighter->Tokenise(text.language, text.label); });
  if (!iterator.ok()) return tokenize_error(iterator.error());
  base::Result<std::vector<CodeToken>> tokens = CollectCodeTokens(ctx_, *iterator, code_budget_);
  if (!tokens.ok()) return tokenize_error(tokens.error());

  // One run per visible token, line by line.
  std::vector<NodePtr> nodes;
  // One entry per font asset, so each face is looked up once per call however many tokens use it.
  std::map<velaodara::AssetID, CodeFontMetrics> metrics;
  const double size = static_cast<double>(text.font_size);
  const double line_height = kLineHeight * size;
  std::vector<std::vector<CodeToken>> lines = SplitCodeLines(std::move(*tokens));
  for (size_t i = 0; i < lines.size(); ++i) {
    if (base::Error err = Cancelled()) return err;
    double x = origin_x;
    const double top = origin_y + static_cast<double>(i) * line_height;
    for (size_t k = 0; k < lines[i].size(); ++k) {
      if (base::Error err = Cancelled()) return err;
      std::string display = CodeTokenText(lines[i][k].text);
      if (display.empty()) continue;
      auto token_error = [&](const base::Error& err) {
        return base::Errorf("scene: %s code token %d:%d: %w", label, static_cast<int64_t>(i),
                            static_cast<int64_t>(k), err);
      };
      CodeStyleEntry entry = style->Entry(lines[i][k].type);
      base::Result<velaodara::Font> font = CodeTokenFont(*this, entry, text);
      if (!font.ok()) return token_error(font.error());
      auto found = metrics.find(font->asset);
      if (found == metrics.end()) {
        base::Result<const fontface::ParsedFace*> face = FontFace(font->asset);
        if (!face.ok()) return token_error(face.error());
        found = metrics.emplace(font->asset, CodeFontMetrics{(*face)->outline}).first;
      }
      base::Result<double> advance = found->second.Advance(ctx_, display, font->size);
      if (!advance.ok()) return token_error(advance.error());
      if (CodeTokenPaintsInk(display, entry)) {
        velaodara::TextRun run;
        run.text = display;
        // The origin lies one font size below the line's top, leaving 0.3 of the size beneath it
        // within the line box.
        run.origin = {x, top + size};
        run.anchor = velaodara::TextAnchor::kAnchorStart;
        run.font = *font;
        run.fill = velaodara::SolidPaint{entry.color ? Opaque(*entry.color)
                                                     : velaodara::Color{0, 0, 0, 255}};
        run.underline = entry.underline == StyleFlag::kYes;
        // The ink box is the measured advance by the full line height, not the glyph outlines.
        run.ink = velaodara::NewBounds(x, top, x + *advance, top + line_height);
        // The indices count skipped pieces too, so ids may have gaps: "int", " ", "x" yields
        // token:0 and token:2.
        nodes.push_back(
            PrimitiveNode(base::Sprintf("%s-line:%d:token:%d", prefix, static_cast<int64_t>(i),
                                        static_cast<int64_t>(k)),
                          std::move(run)));
      }
      // Outside the ink test on purpose: spaces that draw nothing must still push the following
      // tokens right.
      x += *advance;
    }
  }
  return nodes;
}

// Emits the background rectangle first and the token runs after it. An empty label yields no nodes
// at all, not even a background, and a label without a language is built as ordinary shape text,
// with no style lookup.
base::Result<std::vector<NodePtr>> Builder::BuildCodeShape(const StrokePtr& stroke,
                                                           const v2irizoz::Shape& shape) {
  if (base::Error err = ValidateCodeShape(shape)) return err;
  if (shape.label.empty()) return std::vector<NodePtr>{};
  if (shape.language.empty()) return BuildShapeText(shape);
  const std::string label = ShapeLabel(shape);
  std::shared_ptr<const CodeStyle> style = TRY(ActiveCodeStyle(*this, label));
  CodeStyleEntry background = style->Entry(style->BackgroundType());
  if (!background.background) {
    return base::Errorf("scene: %s code snippet style has no background", label);
  }
  velaodara::Rect rect;
  rect.box = {static_cast<double>(shape.pos.x), static_cast<double>(shape.pos.y),
              static_cast<double>(shape.width), static_cast<double>(shape.height)};
  rect.fill = velaodara::SolidPaint{Opaque(*background.background)};
  if (stroke) {
    // The stroke is copied before its dashes are cleared because the caller's object may be
    // shared; the border of a code block is always solid.
    auto plain = std::make_shared<velaodara::Stroke>(*stroke);
    plain->dashes.clear();
    plain->dash_offset = 0;
    rect.stroke = std::move(plain);
  }
  std::vector<NodePtr> nodes;
  nodes.push_back(PrimitiveNode(shape.id + ":code-background", std::move(rect)));
  // Padding of half the font size on the left and top: a shape at (100, 40) with size 16 starts
  // its text at (108, 48).
  const double half = static_cast<double>(shape.font_size) * 0.5;
  std::vector<NodePtr> runs =
      TRY(BuildCodeTextRuns(label, shape.id + ":code", static_cast<double>(shape.pos.x) + half,
                            static_cast<double>(shape.pos.y) + half, shape));
  for (NodePtr& n : runs) nodes.push_back(std::move(n));
  return nodes;
}

}  // namespace vela::velaodarabuild
