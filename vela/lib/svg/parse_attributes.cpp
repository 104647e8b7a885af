// ParseAttributes: attribute text read by expat inside a wrapping element.
//
// The text is wrapped as `<vela TEXT></vela>` and parsed without namespace
// processing, so prefixed names stay as written. Expat events become a token
// stream (start tag, end tag, text, comment, instruction) of which the first
// three decide the result, as the rules below say. Two expat behaviours are
// mapped onto that stream: markup after the wrapping element's end is an
// expat error ("junk after document element") but counts here as a third
// token, and expat rejects a repeated attribute itself, so for that error
// the start tag (well-formed apart from the repetition) is scanned for its
// names to report the first bad or repeated one.
#include <expat.h>

#include <memory>
#include <set>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/lib/svg/markup.h"

namespace vela::svg {
namespace {

using base::Quote;

enum class TokenKind { kStart, kEnd, kOther };

struct Token {
  TokenKind kind = TokenKind::kOther;
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  // in document order
};

// Only the first three tokens matter.
constexpr size_t kTokensRead = 3;

struct Reader {
  XML_Parser parser = nullptr;
  std::vector<Token> tokens;

  void Add(Token token) {
    if (tokens.size() >= kTokensRead) return;
    tokens.push_back(std::move(token));
    if (tokens.size() == kTokensRead) XML_StopParser(parser, XML_FALSE);
  }
};

void OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  Token token{TokenKind::kStart, name, {}};
  for (const XML_Char** at = attributes; *at != nullptr; at += 2) {
    token.attributes.emplace_back(at[0], at[1]);
  }
  static_cast<Reader*>(data)->Add(std::move(token));
}

void OnEnd(void* data, const XML_Char* name) {
  static_cast<Reader*>(data)->Add(Token{TokenKind::kEnd, name, {}});
}

void OnOther(void* data, const XML_Char*, int) { static_cast<Reader*>(data)->Add(Token{}); }
void OnComment(void* data, const XML_Char*) { static_cast<Reader*>(data)->Add(Token{}); }
void OnInstruction(void* data, const XML_Char*, const XML_Char*) {
  static_cast<Reader*>(data)->Add(Token{});
}

struct ParserDeleter {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The attribute names of the start tag at the beginning of `document`, which
// the tokenizer accepted as well-formed.
std::vector<std::string> ScanNames(std::string_view document) {
  std::vector<std::string> names;
  size_t at = document.find_first_of(" \t\n\r");
  while (at != std::string_view::npos && at < document.size()) {
    while (at < document.size() && IsSpace(document[at])) ++at;
    if (at >= document.size() || document[at] == '>' || document[at] == '/') break;
    size_t name_end = at;
    while (name_end < document.size() && document[name_end] != '=' && !IsSpace(document[name_end]))
      ++name_end;
    names.emplace_back(document.substr(at, name_end - at));
    size_t quote = document.find_first_of("\"'", name_end);
    if (quote == std::string_view::npos) break;
    size_t close = document.find(document[quote], quote + 1);
    if (close == std::string_view::npos) break;
    at = close + 1;
  }
  return names;
}

// The name rules, in document order: a bad name, else a repeated one.
base::Error CheckName(const std::string& name, std::set<std::string>& seen) {
  if (!IsAttributeName(name)) return base::Errorf("invalid SVG attribute name %s", Quote(name));
  if (!seen.insert(name).second) return base::Errorf("duplicate SVG attribute %s", Quote(name));
  return {};
}

base::Error Malformed(base::Error cause) {
  return base::Errorf("invalid SVG attributes: %w", cause);
}

}  // namespace

base::Result<std::vector<Attribute>> ParseAttributes(std::string_view text) {
  size_t first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string_view::npos) return std::vector<Attribute>();
  if (text.size() > kMaxAttributeTextBytes) {
    return Malformed(base::Errorf("attribute text of %d bytes exceeds the limit of %d", text.size(),
                                  kMaxAttributeTextBytes));
  }
  std::string document = "<vela " + std::string(text) + "></vela>";

  Reader reader;
  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate("UTF-8"));
  if (parser == nullptr) return Malformed(base::Error::New("out of memory"));
  reader.parser = parser.get();
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(parser.get(), OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser.get(), OnOther);
  XML_SetCommentHandler(parser.get(), OnComment);
  XML_SetProcessingInstructionHandler(parser.get(), OnInstruction);
  XML_SetDefaultHandlerExpand(parser.get(), OnOther);
  XML_Status status =
      XML_Parse(parser.get(), document.data(), static_cast<int>(document.size()), XML_TRUE);
  XML_Error code = status == XML_STATUS_ERROR ? XML_GetErrorCode(parser.get()) : XML_ERROR_NONE;
  if (code == XML_ERROR_ABORTED) code = XML_ERROR_NONE;  // stopped after three tokens
  base::Error failure;
  if (code != XML_ERROR_NONE) {
    failure = base::Errorf("%s at column %d", XML_ErrorString(code),
                           XML_GetCurrentColumnNumber(parser.get()));
  }
  const std::vector<Token>& tokens = reader.tokens;

  // A repeated attribute fails inside expat before the first token.
  if (tokens.empty() && code == XML_ERROR_DUPLICATE_ATTRIBUTE) {
    std::set<std::string> seen;
    for (const std::string& name : ScanNames(document)) {
      if (base::Error err = CheckName(name, seen)) return err;
    }
    return Malformed(failure);
  }

  // First token: the wrapping start tag and its attributes.
  if (tokens.empty()) return Malformed(failure);
  if (tokens[0].kind != TokenKind::kStart || tokens[0].name != "vela") {
    return base::Error::New("invalid SVG attributes");
  }
  std::vector<Attribute> out;
  std::set<std::string> seen;
  for (const auto& [name, value] : tokens[0].attributes) {
    if (base::Error err = CheckName(name, seen)) return err;
    out.push_back(Attr(name, value));
  }

  // Second token: the wrapping end tag.
  if (tokens.size() < 2) return Malformed(failure);
  if (tokens[1].kind != TokenKind::kEnd || tokens[1].name != "vela") {
    return base::Error::New("SVG attribute fragment contains markup");
  }

  // Third token: nothing more.
  if (tokens.size() >= 3 || code == XML_ERROR_JUNK_AFTER_DOC_ELEMENT) {
    return base::Error::New("SVG attribute fragment contains trailing markup");
  }
  if (failure) return Malformed(failure);
  return out;
}

}  // namespace vela::svg
