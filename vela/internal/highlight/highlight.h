#pragma once
// Code highlighting for code blocks: highlight.js (run in the embedded
// JavaScript engine) splits code into tokens, whose scopes map to the
// renderer's token types; the "github" and "catppuccin-mocha" styles give
// each type its SVG paint attributes.
//
//   auto lines = TRY(highlight::TokenizeLines("go", "func main() {}"));
//   const highlight::Style* style = highlight::FindStyle("github");
//   std::string attributes = highlight::StyleAttr(highlight::StyleToSVG(*style),
//                                                 lines[0][0].type);
//
// Token texts joined give the code back exactly. Each thread that
// tokenises keeps its own engine (made on its first call).
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"

namespace vela::highlight {

// Token types: a type's category is type / 100 * 100 and its group
// type / 1000 * 1000; styles fall back from a type to its category and
// then its group.
enum TokenType : int {
  kKeyword = 1000,
  kKeywordConstant = 1001,
  kKeywordType = 1002,
  kKeywordReserved = 1003,
  kName = 2000,
  kNameBuiltin = 2001,
  kNameClass = 2002,
  kNameFunction = 2003,
  kNameAttribute = 2004,
  kNameVariable = 2005,
  kNameTag = 2006,
  kNameProperty = 2007,
  kNameDecorator = 2008,
  kNameTitle = 2009,
  kNameParameter = 2010,
  kNameSelector = 2100,
  kNameSelectorTag = 2101,
  kNameSelectorID = 2102,
  kNameSelectorClass = 2103,
  kNameSelectorAttribute = 2104,
  kNameSelectorPseudo = 2105,
  kNameVariableLanguage = 2200,
  kNameVariableConstant = 2201,
  kNameVariableTemplate = 2202,
  kLiteral = 3000,
  kLiteralString = 3100,
  kLiteralStringRegex = 3101,
  kLiteralStringEscape = 3102,
  kLiteralStringSymbol = 3103,
  kLiteralStringInterpolation = 3104,
  kLiteralNumber = 3200,
  kOperator = 4000,
  kPunctuation = 5000,
  kComment = 6000,
  kCommentDoc = 6001,
  kCommentPreproc = 6100,
  kCommentPreprocKeyword = 6101,
  kCommentPreprocString = 6102,
  kGeneric = 7000,
  kGenericInserted = 7001,
  kGenericDeleted = 7002,
  kGenericHeading = 7003,
  kGenericEmph = 7004,
  kGenericStrong = 7005,
  kGenericLink = 7006,
  kGenericQuote = 7007,
  kGenericBullet = 7008,
  kGenericCode = 7009,
  kGenericFormula = 7010,
  kText = 8000,
  kTextTemplate = 8001,
};

// Every token type above, in ascending order.
const std::vector<int>& AllTokenTypes();
// The type of a highlight.js scope ("title.function"): the scope itself,
// else each shorter prefix ("title"), else kText.
int TokenTypeForScope(std::string_view scope);

struct Token {
  int type = kText;
  std::string text;
};

// Code longer than this is not highlighted but written as plain text: the
// highlighter's work grows with it and no label needs more.
inline constexpr size_t kMaxHighlightBytes = 256 * 1024;

// The code's tokens for a language name or alias; an unknown language is
// plain text. Errors are the engine's.
base::Result<std::vector<Token>> Tokenize(std::string_view language, std::string_view code);
// Tokenize, split into lines at line feeds (a token that spans lines is cut;
// an empty line is an empty list).
base::Result<std::vector<std::vector<Token>>> TokenizeLines(std::string_view language,
                                                            std::string_view code);

struct StyleEntry {
  uint32_t color = 0;  // 0xRRGGBB, when has_color
  bool has_color = false;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool Empty() const { return !has_color && !bold && !italic && !underline; }
};

struct Style {
  std::string name;
  uint32_t background = 0xFFFFFF;
  std::map<int, StyleEntry> entries;  // by token type
};

// "github" or "catppuccin-mocha" (lower-case names); null for others.
const Style* FindStyle(std::string_view name);

// Token type to its SVG attribute text: fill="#rrggbb", font-weight="bold",
// font-style="italic", text-decoration="underline", joined by blanks; only
// types whose entry is not empty.
std::map<int, std::string> StyleToSVG(const Style& style);
// The attribute text for one token (type, then category, then group), with
// bold and italic as the classes text-mono-bold and text-mono-italic;
// empty when none of the three has an entry.
std::string StyleAttr(const std::map<int, std::string>& table, int type);

}  // namespace vela::highlight
