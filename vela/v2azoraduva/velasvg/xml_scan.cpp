#include "vela/v2azoraduva/velasvg/xml_scan.h"

#include <expat.h>

#include <memory>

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

  void Fail() {
    if (failed) return;
    failed = true;
    XML_StopParser(parser, XML_FALSE);
  }
};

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
  if (++state->depth == 1) return;
  std::string space, local;
  SplitName(name, space, local);
  std::vector<XMLAttribute> list;
  for (const XML_Char** at = attributes; *at != nullptr; at += 2) {
    XMLAttribute attribute;
    SplitName(at[0], attribute.space, attribute.local);
    attribute.value = at[1];
    list.push_back(std::move(attribute));
  }
  if (!state->sink->Start(space, local, list)) state->Fail();
}

void OnEnd(void* data, const XML_Char*) {
  auto* state = static_cast<State*>(data);
  if (state->failed) return;
  if (state->depth-- == 1) return;
  if (!state->sink->End()) state->Fail();
}

void OnCharacters(void* data, const XML_Char* text, int length) {
  auto* state = static_cast<State*>(data);
  if (state->failed || state->depth < 2) return;
  if (!state->sink->CharacterData(std::string_view(text, static_cast<size_t>(length)))) {
    state->Fail();
  }
}

void OnRefused(void* data) { static_cast<State*>(data)->Fail(); }
void OnInstruction(void* data, const XML_Char*, const XML_Char*) { OnRefused(data); }
void OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  OnRefused(data);
}
void OnEntityDecl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                  const XML_Char*, const XML_Char*, const XML_Char*) {
  OnRefused(data);
}

}  // namespace xml_scan_detail

bool ScanXMLFragment(std::string_view fragment, XMLTokenSink& sink) {
  using namespace xml_scan_detail;
  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(
      XML_ParserCreateNS("UTF-8", kNamespaceSeparator));
  if (!parser) return false;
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
  auto feed = [&](std::string_view piece, bool last) {
    if (state.failed) return false;
    if (XML_Parse(parser.get(), piece.data(), static_cast<int>(piece.size()),
                  last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
      return false;
    }
    return !state.failed;
  };
  if (!feed(head, false)) return false;
  for (size_t at = 0; at < fragment.size(); at += kFeedBytes) {
    if (!feed(fragment.substr(at, kFeedBytes), false)) return false;
  }
  return feed("</svg>", true) && state.depth == 0;
}

}  // namespace vela::velasvg
