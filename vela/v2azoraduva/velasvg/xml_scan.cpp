/*
 * Reads an SVG fragment by wrapping it in a synthetic svg root and feeding the opening tag, the
 * text and the closing tag to one expat parser, which calls back into the handlers here. The
 * handlers share a State reached through expat's user data: OnStart and OnEnd keep the depth that
 * hides the synthetic root, and tokens below that root go to the caller's sink. A refusal by the
 * sink or a forbidden construct marks the State failed and stops the parser. The feeding code then
 * turns that mark, or expat's own error, into the returned message.
 */
#include "vela/v2azoraduva/velasvg/xml_scan.h"

#include <expat.h>

#include <memory>

#include "base/format/format.h"

namespace vela::velasvg {
namespace xml_scan_detail {

// Separates the namespace URI from the local name in expat's names.
constexpr char kNamespaceSeparator = '\x01';
// Fragments are fed in pieces so one call never hands expat more than this.
constexpr size_t kFeedBytes = 1 << 20;

struct ParserDeleter {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

struct State {
  XML_Parser parser = nullptr;
  XMLTokenSink* sink = nullptr;
  int depth = 0;  // 1 inside the synthetic root
  bool failed = false;
  // A view, not a copy: the text passed to Fail must outlive the read, which holds for the
  // literals and the constant used here.
  std::string_view reason;  // why the read was stopped by a handler

  // Keeps the first reason; later calls change nothing. XML_FALSE makes the stop final rather than
  // resumable. Expat may still deliver some callbacks after a stop, which is why the token
  // handlers test failed before they touch the sink.
  void Fail(std::string_view why) {
    if (failed) return;
    failed = true;
    reason = why;
    XML_StopParser(parser, XML_FALSE);
  }
};

constexpr std::string_view kSinkRefused = "refused by the reader";

// Expat joins the URI and the local name with the separator, so "uri\x01path" gives space "uri"
// and local "path". A name without a namespace has no separator and gets an empty space.
void SplitName(const XML_Char* name, std::string& space, std::string& local) {
  std::string_view text(name);
  size_t cut = text.find(kNamespaceSeparator);
  if (cut == std::string_view::npos) {
    space.clear();
    local.assign(text);
    return;
  }
  space.assign(text.substr(0, cut));
  local.assign(text.substr(cut + 1));
}

void OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* state = static_cast<State*>(data);
  if (state->failed) return;
  // The depth is raised before the test, so the synthetic root sees 1 and is swallowed, while a
  // top-level element of the fragment sees 2 and is reported.
  if (++state->depth == 1) return;
  std::string space, local;
  SplitName(name, space, local);
  std::vector<XMLAttribute> list;
  // Expat passes names and values alternately in one array that ends with a null name, hence the
  // step of two.
  for (const XML_Char** at = attributes; *at != nullptr; at += 2) {
    XMLAttribute attribute;
    SplitName(at[0], attribute.space, attribute.local);
    attribute.value = at[1];
    list.push_back(std::move(attribute));
  }
  if (!state->sink->Start(space, local, list)) state->Fail(kSinkRefused);
}

void OnEnd(void* data, const XML_Char*) {
  auto* state = static_cast<State*>(data);
  if (state->failed) return;
  // Compares the depth before the decrement: 1 means the synthetic root itself is closing, which
  // leaves 0 and is not reported to the sink.
  if (state->depth-- == 1) return;
  if (!state->sink->End()) state->Fail(kSinkRefused);
}

void OnCharacters(void* data, const XML_Char* text, int length) {
  auto* state = static_cast<State*>(data);
  // Text directly under the synthetic root, between top-level elements, has depth 1 and is
  // dropped.
  if (state->failed || state->depth < 2) return;
  if (!state->sink->CharacterData(std::string_view(text, static_cast<size_t>(length)))) {
    state->Fail(kSinkRefused);
  }
}

void OnInstruction(void* data, const XML_Char*, const XML_Char*) {
  static_cast<State*>(data)->Fail("processing instructions are not allowed");
}
void OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<State*>(data)->Fail("document type declarations are not allowed");
}
void OnEntityDecl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                  const XML_Char*, const XML_Char*, const XML_Char*) {
  static_cast<State*>(data)->Fail("entity declarations are not allowed");
}

}  // namespace xml_scan_detail

bool ScanXMLFragment(std::string_view fragment, XMLTokenSink& sink) {
  return !ReadXMLFragment(fragment, sink);
}

base::Error ReadXMLFragment(std::string_view fragment, XMLTokenSink& sink) {
  using namespace xml_scan_detail;
  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(
      XML_ParserCreateNS("UTF-8", kNamespaceSeparator));
  if (!parser) return base::Error::New("cannot create an XML parser");
  State state;
  state.parser = parser.get();
  state.sink = &sink;
  XML_SetUserData(parser.get(), &state);
  XML_SetElementHandler(parser.get(), OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser.get(), OnCharacters);
  XML_SetProcessingInstructionHandler(parser.get(), OnInstruction);
  XML_SetStartDoctypeDeclHandler(parser.get(), OnDoctype);
  XML_SetEntityDeclHandler(parser.get(), OnEntityDecl);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

  std::string head = "<svg xmlns=\"";
  head += kSVGNamespace;
  head += "\" xmlns:xlink=\"";
  head += kXLinkNamespace;
  head += "\">";
  auto feed = [&](std::string_view piece, bool last) -> base::Error {
    const XML_Status status = XML_Parse(parser.get(), piece.data(), static_cast<int>(piece.size()),
                                        last ? XML_TRUE : XML_FALSE);
    // Tested before the status because a stop requested by a handler also makes XML_Parse report
    // an error, and the handler's reason says more than expat's generic one.
    if (state.failed) return base::Error::New(std::string(state.reason));
    if (status != XML_STATUS_OK) {
      return base::Errorf("line %d, column %d: %s",
                          static_cast<int64_t>(XML_GetCurrentLineNumber(parser.get())),
                          static_cast<int64_t>(XML_GetCurrentColumnNumber(parser.get())),
                          XML_ErrorString(XML_GetErrorCode(parser.get())));
    }
    return {};
  };
  if (base::Error err = feed(head, false)) return err;
  // A token may be split between two pieces, since expat keeps its state across calls. A fragment
  // of 2.5 MiB goes in as three pieces; an empty one skips the loop.
  for (size_t at = 0; at < fragment.size(); at += kFeedBytes) {
    if (base::Error err = feed(fragment.substr(at, kFeedBytes), false)) return err;
  }
  if (base::Error err = feed("</svg>", true)) return err;
  if (state.depth != 0) return base::Error::New("unclosed elements at the end of the text");
  return {};
}

}  // namespace vela::velasvg
