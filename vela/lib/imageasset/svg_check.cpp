// The streaming SVG check: well-formed XML with namespaces (expat), one svg
// root, no DTD beyond a standard SVG DOCTYPE, no processing instruction
// beyond the XML declaration, and bounds on bytes, depth, elements,
// attributes and tokens. No tree is built.
#include <expat.h>

#include <cctype>
#include <cstring>

#include "base/format/format.h"
#include "vela/lib/imageasset/imageasset_internal.h"
#include "vela/lib/svg/doctype.h"

namespace vela::imageasset::internal {
namespace {

// Feeds the input to expat piece by piece and lets callbacks judge it as it streams past.
// ValidateSVGWithLimits owns one SVGCheck and passes its address to expat as user data, so the
// callbacks share its counters and flags. All callbacks but the namespace and skipped-entity ones
// start with Token, then apply their own rule; the first failure stays in err and stops the
// parser. The driver reads err before expat's status, because a stopped parser reports an error of
// its own. Failures that expat finds itself go through TranslateExpatError.
constexpr char kNamespaceSeparator = '\x01';
constexpr std::string_view kSVGNamespace = "http://www.w3.org/2000/svg";

// Lives on the stack of ValidateSVGWithLimits for one parse. It borrows ctx, document and parser,
// so all three must outlast the callbacks.
struct SVGCheck {
  const base::Context* ctx = nullptr;
  std::string_view document;  // the whole input, for the DOCTYPE check
  SVGValidationLimits limits;
  XML_Parser parser = nullptr;
  base::Error err;  // the first failure; the parser is stopped once it is set
  int64_t depth = 0, tokens = 0, elements = 0, attributes = 0, attribute_bytes = 0;
  bool root_seen = false, root_closed = false, declaration_seen = false, directive_seen = false;
  bool in_text = false;  // inside a run of character data (one token)
  int64_t pending_namespace_attributes = 0, pending_namespace_bytes = 0;

  // Keeps the earliest error. Expat can still deliver a few callbacks after a stop, such as the
  // end of an empty element, and these must not replace the cause.
  void Fail(base::Error error) {
    if (!err) err = std::move(error);
    XML_StopParser(parser, XML_FALSE);
  }
  // The per-token steps: a context check and the token bound.
  bool Token(bool text = false) {
    if (err) return false;
    // A continued text run is already counted, so it also skips the context check; the driver's
    // loop covers long runs with its own check per piece.
    if (text && in_text) return true;
    in_text = text;
    if (base::Error e = ctx->Err()) {
      Fail(e);
      return false;
    }
    if (++tokens > limits.max_tokens) {
      Fail(MakeLimitError("SVG XML tokens", tokens, limits.max_tokens));
      return false;
    }
    return true;
  }
};

SVGCheck* CheckOf(void* data) { return static_cast<SVGCheck*>(data); }

void SVGStart(void* data, const XML_Char* name, const XML_Char** atts) {
  SVGCheck* c = CheckOf(data);
  if (!c->Token()) return;
  if (++c->elements > c->limits.max_elements) {
    return c->Fail(MakeLimitError("SVG elements", c->elements, c->limits.max_elements));
  }
  int64_t count = c->pending_namespace_attributes, bytes = c->pending_namespace_bytes;
  c->pending_namespace_attributes = c->pending_namespace_bytes = 0;
  for (const XML_Char** a = atts; *a; a += 2) {
    ++count;
    // "namespace\x01local" or "local": the separator is not counted.
    bytes += int64_t(std::strlen(a[0]) - (std::strchr(a[0], kNamespaceSeparator) ? 1 : 0)) +
             int64_t(std::strlen(a[1]));
  }
  c->attributes += count;
  if (c->attributes > c->limits.max_attributes) {
    return c->Fail(MakeLimitError("SVG attributes", c->attributes, c->limits.max_attributes));
  }
  c->attribute_bytes += bytes;
  if (c->attribute_bytes > c->limits.max_attribute_bytes) {
    return c->Fail(
        MakeLimitError("SVG attribute bytes", c->attribute_bytes, c->limits.max_attribute_bytes));
  }
  if (c->depth == 0) {
    if (c->root_seen) return c->Fail(base::Error::New("multiple root elements"));
    std::string_view full(name);
    // U+0001 is not a legal XML 1.0 character, so the first one found must be the separator that
    // expat inserted between namespace and local name.
    size_t sep = full.find(kNamespaceSeparator);
    std::string_view space = sep == std::string_view::npos ? "" : full.substr(0, sep);
    std::string_view local = sep == std::string_view::npos ? full : full.substr(sep + 1);
    if (local != "svg") return c->Fail(base::Error::New("root element is not svg"));
    if (!space.empty() && space != kSVGNamespace) {
      return c->Fail(base::Error::New("svg root has an unexpected namespace"));
    }
    c->root_seen = true;
  }
  // The root is level 1: with a limit of 256, an element opened while depth is 256 fails and is
  // reported as 257.
  if (c->depth + 1 > c->limits.max_depth) {
    return c->Fail(MakeLimitError("SVG XML depth", c->depth + 1, c->limits.max_depth));
  }
  ++c->depth;
}

void SVGEnd(void* data, const XML_Char*) {
  SVGCheck* c = CheckOf(data);
  if (!c->Token()) return;
  if (c->depth == 0) return c->Fail(base::Error::New("unexpected closing element"));
  if (--c->depth == 0) c->root_closed = true;
}

// Expat may split one run at line ends, entity references or input pieces. Token(true) merges
// these calls, so "a&lt;b" costs one token.
void SVGText(void* data, const XML_Char* s, int len) {
  SVGCheck* c = CheckOf(data);
  if (!c->Token(true)) return;
  if (c->depth == 0) {
    for (int i = 0; i < len; ++i) {
      // The cast matters where char is signed: a UTF-8 byte of 0x80 or above would reach isspace
      // as a negative value, which is undefined.
      if (!std::isspace(static_cast<unsigned char>(s[i]))) {
        return c->Fail(base::Error::New("text outside svg root element"));
      }
    }
  }
}

// A comment is a token and ends the current text run, so "a<!--x-->b" counts as three.
void SVGComment(void* data, const XML_Char*) { CheckOf(data)->Token(); }

void SVGProcessingInstruction(void* data, const XML_Char*, const XML_Char*) {
  SVGCheck* c = CheckOf(data);
  if (!c->Token()) return;
  c->Fail(base::Error::New("processing instruction is not allowed"));
}

void SVGDeclaration(void* data, const XML_Char*, const XML_Char* encoding, int) {
  SVGCheck* c = CheckOf(data);
  if (!c->Token()) return;
  // Token has just counted the declaration itself, so a count other than 1 means something came
  // before it.
  if (c->declaration_seen || c->root_seen || c->tokens != 1) {
    return c->Fail(base::Error::New("processing instruction is not allowed"));
  }
  c->declaration_seen = true;
  if (encoding) {
    std::string lower;
    for (const char* p = encoding; *p; ++p) lower.push_back(char(std::tolower(*p)));
    // Expat can also decode US-ASCII and UTF-16 by itself, so this narrows what a declaration may
    // name. A null encoding means none was declared and passes.
    if (lower != "utf-8" && lower != "iso-8859-1") {
      c->Fail(base::Error::New("malformed SVG XML"));  // "unsupported XML character encoding"
    }
  }
}

// The directive's text between "<!" and ">", quotes respected.
std::string_view DirectiveAt(std::string_view document, size_t at) {
  // Returns an empty view, which SVGDoctype treats as a refusal, for a wrong start, an unclosed
  // directive or an unquoted '['. For "<!DOCTYPE svg>" at 0, '>' is at 13, so the result is the 11
  // bytes "DOCTYPE svg".
  if (at + 2 > document.size() || document.substr(at, 2) != "<!") return {};
  char quote = 0;
  for (size_t i = at + 2; i < document.size(); ++i) {
    char ch = document[i];
    if (quote) {
      if (ch == quote) quote = 0;
    } else if (ch == '"' || ch == '\'') {
      quote = ch;
    } else if (ch == '>' || ch == '[') {
      return ch == '>' ? document.substr(at + 2, i - at - 2) : std::string_view();
    }
  }
  return {};
}

void SVGDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*,
                int internal_subset) {
  SVGCheck* c = CheckOf(data);
  if (!c->Token()) return;
  // The event's position may lie inside the declaration: its start is the
  // last "<!" at or before it.
  XML_Index at = XML_GetCurrentByteIndex(c->parser);
  size_t start = at >= 0 ? c->document.rfind("<!", size_t(at)) : std::string_view::npos;
  std::string_view directive =
      start != std::string_view::npos ? DirectiveAt(c->document, start) : std::string_view();
  if (c->root_seen || c->directive_seen || internal_subset || directive.empty() ||
      !svg::IsSupportedExternalDoctype(c->document, directive)) {
    return c->Fail(base::Errorf("%w: XML directive or DTD", ErrUnsupportedSVG));
  }
  c->directive_seen = true;
}

void SVGNamespaceDeclaration(void* data, const XML_Char* prefix, const XML_Char* uri) {
  SVGCheck* c = CheckOf(data);
  ++c->pending_namespace_attributes;
  // xmlns:p="u" counts "xmlns" + "p" + "u"; xmlns="u" counts "xmlns" + "u".
  c->pending_namespace_bytes +=
      5 + int64_t(prefix ? std::strlen(prefix) : 0) + int64_t(uri ? std::strlen(uri) : 0);
}

// Once a DOCTYPE names an external DTD that is not read, expat skips an undeclared entity instead
// of failing. This gives it the same error as in a document without a DOCTYPE.
void SVGSkippedEntity(void* data, const XML_Char*, int) {
  CheckOf(data)->Fail(base::Error::New("malformed SVG XML"));
}

// What expat's error means in the check's own words.
base::Error TranslateExpatError(const SVGCheck& c, XML_Error code, XML_Index at) {
  if (code == XML_ERROR_MISPLACED_XML_PI) {
    return base::Error::New("processing instruction is not allowed");
  }
  // Expat uses this code for an unclosed root too. "<svg><g>" has root_seen set, so it falls
  // through to the malformed message.
  if (code == XML_ERROR_NO_ELEMENTS && !c.root_seen) {
    return base::Error::New("missing or unclosed svg root element");
  }
  // Outside the root, expat gives one of two general codes, so the bytes at the error position
  // decide which rule was broken. A second root, as in "<svg/><svg/>", arrives here as junk
  // starting with '<'.
  if ((code == XML_ERROR_JUNK_AFTER_DOC_ELEMENT || code == XML_ERROR_SYNTAX) && c.depth == 0 &&
      at >= 0 && size_t(at) < c.document.size()) {
    std::string_view junk = c.document.substr(size_t(at));
    if (junk[0] != '<') return base::Error::New("text outside svg root element");
    if (junk.size() > 1 && junk[1] == '!' && junk.substr(0, 4) != "<!--") {
      return base::Errorf("%w: XML directive or DTD", ErrUnsupportedSVG);
    }
    if (junk.size() > 1 && junk[1] == '?') {
      return base::Error::New("processing instruction is not allowed");
    }
    if (c.root_seen) return base::Error::New("multiple root elements");
  }
  return base::Error::New("malformed SVG XML");
}

}  // namespace

SVGValidationLimits ValidationLimitsForSVG(int64_t byte_bound) {
  // The initializer is positional, so its order must follow the struct's fields. The token bound
  // uses half the bytes because an empty element such as "<g/>" yields two tokens, start and end,
  // from four bytes.
  return SVGValidationLimits{byte_bound,         kMaxSVGDepth, byte_bound / 3 + 1,
                             byte_bound / 3 + 1, byte_bound,   byte_bound / 2 + 2};
}

base::Result<void> ValidateSVG(const base::Context& ctx, std::string_view data, int64_t bound) {
  return ValidateSVGWithLimits(ctx, data, ValidationLimitsForSVG(bound));
}

base::Result<void> ValidateSVGWithLimits(const base::Context& ctx, std::string_view data,
                                         const SVGValidationLimits& limits) {
  if (int64_t(data.size()) > limits.max_bytes) {
    return MakeLimitError("SVG bytes", int64_t(data.size()), limits.max_bytes);
  }
  if (data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
  SVGCheck check;
  check.ctx = &ctx;
  // Must be set after the byte order mark is removed: expat's byte positions index the bytes fed
  // to it, and the callbacks use them in this view.
  check.document = data;
  check.limits = limits;
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, void (*)(XML_Parser)> parser(
      XML_ParserCreateNS(nullptr, kNamespaceSeparator), XML_ParserFree);
  if (!parser) return base::Error::New("malformed SVG XML");
  check.parser = parser.get();
  XML_SetUserData(parser.get(), &check);
  XML_SetElementHandler(parser.get(), SVGStart, SVGEnd);
  XML_SetCharacterDataHandler(parser.get(), SVGText);
  XML_SetCommentHandler(parser.get(), SVGComment);
  XML_SetProcessingInstructionHandler(parser.get(), SVGProcessingInstruction);
  XML_SetXmlDeclHandler(parser.get(), SVGDeclaration);
  XML_SetStartDoctypeDeclHandler(parser.get(), SVGDoctype);
  XML_SetStartNamespaceDeclHandler(parser.get(), SVGNamespaceDeclaration);
  XML_SetSkippedEntityHandler(parser.get(), SVGSkippedEntity);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  for (size_t at = 0;; at += kGrainBytes) {
    if (base::Error err = ctx.Err()) return err;
    std::string_view piece = data.substr(std::min(at, data.size()), kGrainBytes);
    // Empty input still makes one pass, with an empty final piece, so expat can report that no
    // element was found.
    bool last = at + kGrainBytes >= data.size();
    XML_Status status = XML_Parse(parser.get(), piece.data(), int(piece.size()), last);
    if (check.err) return check.err;
    if (status != XML_STATUS_OK) {
      // Cancellation takes precedence over whatever expat reports.
      if (base::Error err = ctx.Err()) return err;
      return TranslateExpatError(check, XML_GetErrorCode(parser.get()),
                                 XML_GetCurrentByteIndex(parser.get()));
    }
    if (last) break;
  }
  if (!check.root_seen || !check.root_closed || check.depth != 0) {
    return base::Error::New("missing or unclosed svg root element");
  }
  return base::Ok();
}

}  // namespace vela::imageasset::internal
