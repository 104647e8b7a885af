/*
 * Turns code into typed tokens and themes into SVG attributes. Tokenize sends the code as JSON to
 * a script function in the calling thread's engine and maps each returned scope to a token type;
 * TokenizeLines cuts that result at line feeds. On the other side, FindStyle builds the styles
 * from the theme tables on its first call, StyleToSVG writes a style's entries as attribute text,
 * and StyleAttr looks up the text for one token. The integer token type is the key that joins both
 * sides.
 */
#include "vela/internal/highlight/highlight.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "base/format/format.h"
#include "base/js/js_engine.h"
#include "base/text/trim.h"

namespace vela::highlight {
namespace internal {
// The script that ThreadHighlighter evaluates. Tokenize then calls highlightTokens by name, so the
// engine must know that function once this has run.
std::string_view HighlightBundle();
}  // namespace internal

namespace highlight_detail {

// One row of the scope table. A dotted scope is a single name here; cutting it at its dots is left
// to TokenTypeForScope.
struct ScopeType {
  std::string_view scope;
  int type;
};

// highlight.js's documented scopes.
constexpr ScopeType kScopes[] = {
    {"keyword", kKeyword},
    {"built_in", kNameBuiltin},
    {"type", kKeywordType},
    {"literal", kKeywordConstant},
    {"number", kLiteralNumber},
    {"operator", kOperator},
    {"punctuation", kPunctuation},
    {"property", kNameProperty},
    {"regexp", kLiteralStringRegex},
    {"string", kLiteralString},
    {"char.escape", kLiteralStringEscape},
    {"subst", kLiteralStringInterpolation},
    {"symbol", kLiteralStringSymbol},
    {"class", kNameClass},
    {"function", kNameFunction},
    {"variable", kNameVariable},
    {"variable.language", kNameVariableLanguage},
    {"variable.constant", kNameVariableConstant},
    {"title", kNameTitle},
    {"title.class", kNameClass},
    {"title.class.inherited", kNameClass},
    {"title.function", kNameFunction},
    {"title.function.invoke", kNameFunction},
    {"params", kNameParameter},
    {"comment", kComment},
    {"doctag", kCommentDoc},
    {"meta", kCommentPreproc},
    {"meta.prompt", kCommentPreproc},
    {"meta.keyword", kCommentPreprocKeyword},
    {"meta.string", kCommentPreprocString},
    {"section", kGenericHeading},
    {"tag", kNameTag},
    {"name", kNameTag},
    {"attr", kNameAttribute},
    {"attribute", kNameAttribute},
    {"bullet", kGenericBullet},
    {"code", kGenericCode},
    {"emphasis", kGenericEmph},
    {"strong", kGenericStrong},
    {"formula", kGenericFormula},
    {"link", kGenericLink},
    {"quote", kGenericQuote},
    {"selector-tag", kNameSelectorTag},
    {"selector-id", kNameSelectorID},
    {"selector-class", kNameSelectorClass},
    {"selector-attr", kNameSelectorAttribute},
    {"selector-pseudo", kNameSelectorPseudo},
    {"template-tag", kKeywordReserved},
    {"template-variable", kNameVariableTemplate},
    {"addition", kGenericInserted},
    {"deletion", kGenericDeleted},
};

// Compares whole names only, so "title.foo" is not found although "title" is. The result -1 can
// stand for no match because token types are positive.
int ExactType(std::string_view scope) {
  for (const ScopeType& entry : kScopes) {
    if (entry.scope == scope) return entry.type;
  }
  return -1;
}

// has_color is kept apart from color because 0 is a real colour, black.
struct ScopeStyle {
  std::string_view scope;
  uint32_t color;
  bool has_color, bold, italic, underline;
};

struct ThemeTable {
  std::string_view name;
  uint32_t background;
  uint32_t foreground;
  std::vector<ScopeStyle> scopes;
};

// Built on the first call and never changed afterwards, so the reference stays valid.
const std::vector<ThemeTable>& ThemeTables() {
  static const std::vector<ThemeTable> kTables = {
#include "vela/internal/highlight/style_tables.inc"
  };
  return kTables;
}

// kText is filled first, from the theme's foreground, so each style has an entry for plain text
// and no scope in the table can replace it.
Style MakeStyle(const ThemeTable& table) {
  Style style;
  style.name = std::string(table.name);
  style.background = table.background;
  style.entries[kText] = StyleEntry{table.foreground, true, false, false, false};
  // A type takes the style of its first scope in the theme's order.
  for (const ScopeStyle& scope : table.scopes) {
    int type = TokenTypeForScope(scope.scope);
    // A scope that ends as kText is dropped. Several scopes can share a type: "title.class" and
    // "title.class.inherited" both give kNameClass, so whichever the theme lists first sets the
    // style and the other is skipped.
    if (type == kText || style.entries.contains(type)) continue;
    style.entries[type] =
        StyleEntry{scope.color, scope.has_color, scope.bold, scope.italic, scope.underline};
  }
  return style;
}

// highlight.js runs in the calling thread's shared engine (SpiderMonkey
// allows one per thread, shared with the other libraries that run scripts).
base::Result<base::JsEngine*> ThreadHighlighter() {
  // The lambda loads the bundle into the engine; an evaluation error leaves through TRY as the
  // lambda's result.
  return base::ThreadEngine("highlight.js", [](base::JsEngine& engine) -> base::Result<void> {
    TRY(engine.Evaluate(internal::HighlightBundle(), "highlight_bundle.js"));
    return {};
  });
}

// Highlighting is linear in the code; this only stops a runaway grammar.
constexpr std::chrono::seconds kHighlightTimeLimit{10};

}  // namespace highlight_detail

// StyleToSVG walks this list, not the style's entries, so a token type missing here gets no
// attribute text even when a style has an entry for it.
const std::vector<int>& AllTokenTypes() {
  static const std::vector<int> kTypes = {kKeyword,
                                          kKeywordConstant,
                                          kKeywordType,
                                          kKeywordReserved,
                                          kName,
                                          kNameBuiltin,
                                          kNameClass,
                                          kNameFunction,
                                          kNameAttribute,
                                          kNameVariable,
                                          kNameTag,
                                          kNameProperty,
                                          kNameDecorator,
                                          kNameTitle,
                                          kNameParameter,
                                          kNameSelector,
                                          kNameSelectorTag,
                                          kNameSelectorID,
                                          kNameSelectorClass,
                                          kNameSelectorAttribute,
                                          kNameSelectorPseudo,
                                          kNameVariableLanguage,
                                          kNameVariableConstant,
                                          kNameVariableTemplate,
                                          kLiteral,
                                          kLiteralString,
                                          kLiteralStringRegex,
                                          kLiteralStringEscape,
                                          kLiteralStringSymbol,
                                          kLiteralStringInterpolation,
                                          kLiteralNumber,
                                          kOperator,
                                          kPunctuation,
                                          kComment,
                                          kCommentDoc,
                                          kCommentPreproc,
                                          kCommentPreprocKeyword,
                                          kCommentPreprocString,
                                          kGeneric,
                                          kGenericInserted,
                                          kGenericDeleted,
                                          kGenericHeading,
                                          kGenericEmph,
                                          kGenericStrong,
                                          kGenericLink,
                                          kGenericQuote,
                                          kGenericBullet,
                                          kGenericCode,
                                          kGenericFormula,
                                          kText,
                                          kTextTemplate};
  return kTypes;
}

// Drops the last dotted part after each failed lookup: "title.class.x" is not in the table,
// "title.class" is, so the result is kNameClass. An empty scope skips the loop, and ".x" is cut
// down to an empty one; both give kText.
int TokenTypeForScope(std::string_view scope) {
  while (!scope.empty()) {
    int type = highlight_detail::ExactType(scope);
    if (type >= 0) return type;
    size_t dot = scope.rfind('.');
    if (dot == std::string_view::npos) break;
    scope = scope.substr(0, dot);
  }
  return kText;
}

// The reply must be a list of [scope, text] pairs. One malformed pair fails the whole call, so a
// caller gets the full token list or an error, not a part of it.
base::Result<std::vector<Token>> Tokenize(std::string_view language, std::string_view code) {
  // Exactly 262144 bytes are still highlighted. One byte more returns a single kText token before
  // an engine is even asked for.
  if (code.size() > kMaxHighlightBytes) return std::vector<Token>{Token{kText, std::string(code)}};
  base::JsEngine* engine = TRY(highlight_detail::ThreadHighlighter());
  // Started after the engine is ready, so loading the bundle on a thread's first call does not use
  // up the ten seconds.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), highlight_detail::kHighlightTimeLimit);
  nlohmann::json request = {{"language", std::string(language)}, {"code", std::string(code)}};
  // The JSON library's default handler throws on invalid UTF-8; replace writes U+FFFD in its
  // place, so odd bytes in the code raise no exception here.
  std::string reply = TRY(engine->CallWithString(
      ctx, "highlightTokens",
      request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  // The false turns parse exceptions off. Text that is not JSON gives a discarded value, which is
  // no array and so ends in the error below.
  nlohmann::json tokens = nlohmann::json::parse(reply, nullptr, false);
  if (!tokens.is_array()) return base::Errorf("highlighter returned no token list");
  std::vector<Token> out;
  out.reserve(tokens.size());
  for (const nlohmann::json& token : tokens) {
    // The size is tested before the elements are indexed, and the types before get, which would
    // throw on a value that is not a string.
    if (!token.is_array() || token.size() != 2 || !token[0].is_string() || !token[1].is_string()) {
      return base::Errorf("highlighter returned a malformed token");
    }
    out.push_back(
        Token{TokenTypeForScope(token[0].get<std::string>()), token[1].get<std::string>()});
  }
  return out;
}

// Starts with one line and adds one per line feed, so n line feeds give n + 1 lines: empty code
// gives one empty line, and code ending in a line feed ends with an empty line. The line feeds
// themselves are in no token.
base::Result<std::vector<std::vector<Token>>> TokenizeLines(std::string_view language,
                                                            std::string_view code) {
  std::vector<Token> tokens = TRY(Tokenize(language, code));
  std::vector<std::vector<Token>> lines(1);
  for (Token& token : tokens) {
    std::string_view text = token.text;
    while (true) {
      size_t cut = text.find('\n');
      // When no line feed is left, cut is npos and substr takes the whole rest.
      std::string_view piece = text.substr(0, cut);
      // Empty pieces are skipped, so a line without text stays an empty list. For the token
      // "a\n\nb" the pieces are "a", "" and "b", and the middle line gets no token.
      if (!piece.empty()) lines.back().push_back(Token{token.type, std::string(piece)});
      if (cut == std::string_view::npos) break;
      lines.emplace_back();
      text.remove_prefix(cut + 1);
    }
  }
  return lines;
}

// The styles are built once, on the first call, and the list does not change after that, so a
// returned pointer stays valid until the program ends. Names are compared exactly, case included.
const Style* FindStyle(std::string_view name) {
  static const std::vector<Style> kStyles = [] {
    std::vector<Style> styles;
    for (const highlight_detail::ThemeTable& table : highlight_detail::ThemeTables()) {
      styles.push_back(highlight_detail::MakeStyle(table));
    }
    return styles;
  }();
  for (const Style& style : kStyles) {
    if (style.name == name) return &style;
  }
  return nullptr;
}

std::map<int, std::string> StyleToSVG(const Style& style) {
  std::map<int, std::string> table;
  for (int type : AllTokenTypes()) {
    auto found = style.entries.find(type);
    // Types without a visible style are left out instead of stored with empty text. StyleAttr
    // takes the first key it finds, so an empty text would stop its fall back to the category and
    // the group.
    if (found == style.entries.end() || found->second.Empty()) continue;
    const StyleEntry& entry = found->second;
    std::vector<std::string> parts;
    if (entry.has_color) {
      static constexpr char kDigits[] = "0123456789abcdef";
      std::string hex = "#";
      // Takes four bits at a time from bit 20 down to bit 0, so leading zeros are kept: 0x0366D6
      // becomes #0366d6. Bits above the lowest 24 are ignored.
      for (int shift = 20; shift >= 0; shift -= 4) hex += kDigits[(entry.color >> shift) & 15];
      parts.push_back("fill=\"" + hex + "\"");
    }
    // StyleAttr searches for the bold and italic texts literally, so a change of spelling here
    // must be made there too.
    if (entry.bold) parts.push_back("font-weight=\"bold\"");
    if (entry.italic) parts.push_back("font-style=\"italic\"");
    if (entry.underline) parts.push_back("text-decoration=\"underline\"");
    std::string text;
    for (const std::string& part : parts) {
      if (!text.empty()) text += ' ';
      text += part;
    }
    table[type] = text;
  }
  return table;
}

// Works on a copy of the table's text, so the table can serve any number of tokens.
std::string StyleAttr(const std::map<int, std::string>& table, int type) {
  auto found = table.find(type);
  // Integer division clears the low digits: 6101 is looked up as 6101, then 6100, then 6000. The
  // first entry found is used alone; nothing is merged in from the broader ones.
  if (found == table.end()) found = table.find(type / 100 * 100);
  if (found == table.end()) found = table.find(type / 1000 * 1000);
  if (found == table.end()) return std::string();
  std::string text = found->second;
  std::vector<std::string_view> classes;
  // Cuts the attribute out of the text and notes the class that replaces it; does nothing when the
  // attribute is absent.
  auto take = [&](std::string_view attribute, std::string_view klass) {
    size_t at = text.find(attribute);
    if (at == std::string::npos) return;
    text.erase(at, attribute.size());
    classes.push_back(klass);
  };
  // Bold is taken before italic, so a token with both gets class="text-mono-bold text-mono-italic"
  // in that order.
  take("font-weight=\"bold\"", "text-mono-bold");
  take("font-style=\"italic\"", "text-mono-italic");
  if (!classes.empty()) {
    text += "class=\"";
    for (size_t i = 0; i < classes.size(); ++i) {
      if (i > 0) text += ' ';
      text += classes[i];
    }
    text += "\"";
  }
  // Cutting attributes out can leave blanks at the ends: bold and italic without a colour leave
  // one before the class attribute.
  return std::string(base::TrimSpace(text));
}

}  // namespace vela::highlight
