// The strict XML reader: expat as the tokenizer (without its namespace mode;
// prefixes are resolved here so that an unbound prefix reaches our checks),
// fed 4096 bytes at a time with a cancellation poll before each feed and in
// every handler.
#include <expat.h>

#include <memory>
#include <string>

#include "base/text/quote.h"
#include "base/text/utf8.h"
#include "vela/lib/svg/doctype.h"
#include "vela/v2azoraduva/velasvgimport/importer_internal.h"

namespace vela::velasvgimport {

std::string DisplayXmlName(std::string_view name) {
  // An oversized name is replaced whole rather than cut, which keeps error messages short and
  // never splits a multi-byte character.
  if (name.size() > kMaxDisplayNameBytes) return "<oversized-name>";
  return std::string(name);
}

std::string QuotedXmlName(std::string_view name) { return base::Quote(DisplayXmlName(name)); }

// False means a malformed id, an error only that the context was cancelled. Short ASCII text is
// settled by the first loop; long text and text with a byte from 0x80 up go through the decoding
// loop, which applies the same ASCII rules and adds the Unicode ones.
base::Result<bool> ValidSvgId(const base::Context& ctx, std::string_view text) {
  if (text.empty()) return false;
  // A short id is checked between its caller's polls; a long one polls at
  // its start, every kPollBytes and at its end.
  const bool long_text = text.size() >= kPollBytes;
  if (!long_text) {
    // Short and ASCII, the usual id: one pass, no decoding.
    bool ascii = true;
    for (char c : text) {
      unsigned char byte = static_cast<unsigned char>(c);
      if (byte >= 0x80) {
        ascii = false;
        break;
      }
      if (byte == '#' || byte <= 0x20 || byte == 0x7F) return false;
    }
    if (ascii) return true;
  }
  bool valid = true;
  // For short text the next poll lies at the end, which i never reaches inside the loop, so no
  // poll happens. The test is >= because i moves by whole characters and can step over the exact
  // offset.
  size_t next_poll = long_text ? 0 : text.size();
  for (size_t i = 0; i < text.size() && valid;) {
    if (i >= next_poll) {
      TRY(Poll(ctx));
      next_poll = i + kPollBytes;
    }
    unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      // ASCII: controls, space and "#" are refused, as below.
      valid = byte != '#' && byte > 0x20 && byte != 0x7F;
      ++i;
      continue;
    }
    base::DecodedRune r = base::DecodeRune(text.substr(i));
    size_t length = 1;
    // Refuses the control range U+007F to U+009F, for example the bytes C2 85 for U+0085, and
    // whatever IsUnicodeSpaceAt counts as a space.
    if (text[i] == '#' || r.rune <= 0x1F || (r.rune >= 0x7F && r.rune <= 0x9F) ||
        IsUnicodeSpaceAt(text, i, &length)) {
      valid = false;
    }
    i += std::max<size_t>(r.width, 1);
  }
  if (long_text) TRY(Poll(ctx));
  return valid;
}

namespace {

// The exact, case-sensitive names CheckElementName accepts in the SVG or the empty namespace;
// "lineargradient" is unknown. A name missing here ends the import with an error instead of being
// skipped.
constexpr std::string_view kSvgElementNames[] = {
    "svg",      "g",    "use",    "defs",          "desc",           "title",          "metadata",
    "style",    "path", "rect",   "circle",        "ellipse",        "line",           "polyline",
    "polygon",  "text", "tspan",  "image",         "linearGradient", "radialGradient", "stop",
    "clipPath", "mask", "filter", "feGaussianBlur"};

bool IsXmlSpaceOnly(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

struct RawName {
  std::string_view prefix;  // empty when unprefixed
  std::string_view local;
};

// Whether the XML declaration at the start names ISO-8859-1 as its encoding
// (any ASCII case). Only that choice is read here; the declaration is
// checked in full when expat reports it.
bool DeclaresLatin1(std::string_view document) {
  constexpr size_t kMaxDeclarationBytes = 256;  // a longer declaration names no encoding we read
  if (!document.starts_with("<?xml")) return false;
  std::string_view head = document.substr(0, kMaxDeclarationBytes);
  size_t end = head.find("?>");
  if (end == std::string_view::npos) return false;
  head = head.substr(0, end);
  size_t at = head.find("encoding");
  if (at == std::string_view::npos) return false;
  // From encoding='iso-8859-1' this takes the first quote of either kind after the word and then
  // the next one of the same kind, leaving iso-8859-1 to compare without case.
  size_t quote = head.find_first_of("\"'", at);
  if (quote == std::string_view::npos) return false;
  size_t close = head.find(head[quote], quote + 1);
  if (close == std::string_view::npos) return false;
  return EqualFoldAscii(head.substr(quote + 1, close - quote - 1), "ISO-8859-1");
}

[[gnu::always_inline]] inline RawName SplitName(std::string_view raw) {
  // Names are short: a plain loop rather than a library search per name.
  for (size_t colon = 0; colon < raw.size(); ++colon) {
    if (raw[colon] == ':') return {raw.substr(0, colon), raw.substr(colon + 1)};
  }
  return {{}, raw};
}

// One reading of one document.
class Reader {
 public:
  Reader(SvgImporter& importer, std::string_view document)
      : importer_(importer), document_(document) {}
  ~Reader() {
    if (parser_ != nullptr) XML_ParserFree(parser_);
  }

  base::Result<SvgElement*> Run();

 private:
  // Expat calls back through plain C function pointers that return nothing, so each callback
  // recovers the Reader from the user data and hands its step to Handle or HandleText, which keep
  // any error for Run to return.
  static void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attrs) {
    static_cast<Reader*>(data)->Handle(
        [&] { return static_cast<Reader*>(data)->Start(name, attrs); });
  }
  static void XMLCALL OnEnd(void* data, const XML_Char* name) {
    static_cast<Reader*>(data)->Handle([&] { return static_cast<Reader*>(data)->End(name); });
  }
  // Character data bypasses Handle, whose flush would end the pending run at every piece expat
  // delivers.
  static void XMLCALL OnText(void* data, const XML_Char* text, int length) {
    Reader* r = static_cast<Reader*>(data);
    r->HandleText(std::string_view(text, static_cast<size_t>(length)));
  }
  static void XMLCALL OnComment(void* data, const XML_Char*) {
    static_cast<Reader*>(data)->Handle([&] { return static_cast<Reader*>(data)->Comment(); });
  }
  static void XMLCALL OnInstruction(void* data, const XML_Char*, const XML_Char*) {
    static_cast<Reader*>(data)->Handle([&]() -> base::Result<void> {
      return static_cast<Reader*>(data)->importer_.Errorf(
          "XML processing instructions are forbidden");
    });
  }
  static void XMLCALL OnDeclaration(void* data, const XML_Char* version, const XML_Char* encoding,
                                    int) {
    static_cast<Reader*>(data)->Handle(
        [&] { return static_cast<Reader*>(data)->Declaration(version, encoding); });
  }
  static void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*,
                                int has_internal_subset) {
    static_cast<Reader*>(data)->Handle(
        [&] { return static_cast<Reader*>(data)->Doctype(has_internal_subset != 0); });
  }
  // Once a doctype with an external subset has been accepted, expat may pass an undeclared entity
  // here instead of failing. Refusing it keeps a reference from silently vanishing from the text.
  static void XMLCALL OnSkippedEntity(void* data, const XML_Char*, int) {
    Reader* r = static_cast<Reader*>(data);
    r->Handle([&]() -> base::Result<void> {
      return r->importer_.Errorf("invalid XML near byte %d", r->TokenStart());
    });
  }

  // Runs one handler step: flushes pending character data, polls the
  // context, and stops the parser at the first error.
  template <typename Step>
  void Handle(Step&& step) {
    // Expat can still make a callback or two after XML_StopParser, for instance the end of an
    // empty element; those must change nothing, and the first error must stand.
    if (failed_) return;
    // The flush comes first so that text refused before this markup is reported ahead of anything
    // wrong with the markup itself.
    base::Result<void> r = FlushText();
    if (r.ok()) r = importer_.PollContext();
    if (r.ok()) r = step();
    if (!r.ok()) Fail(r.error());
  }
  void Fail(base::Error error) {
    if (failed_) return;
    failed_ = true;
    error_ = std::move(error);
    // XML_FALSE makes the stop final, so the running XML_Parse call returns an error status; Run
    // looks at failed_ before that status.
    XML_StopParser(parser_, XML_FALSE);
  }
  // Expat counts bytes of the input as it was fed, so these offsets index document_ directly, also
  // for ISO-8859-1, where the text handed to handlers is UTF-8 and can be longer.
  int64_t TokenStart() const { return XML_GetCurrentByteIndex(parser_); }
  int64_t TokenEnd() const {
    return XML_GetCurrentByteIndex(parser_) + XML_GetCurrentByteCount(parser_);
  }

  base::Result<void> Start(const XML_Char* name, const XML_Char** attrs);
  base::Result<void> End(const XML_Char* name);
  base::Result<void> Comment();
  base::Result<void> Declaration(const XML_Char* version, const XML_Char* encoding);
  base::Result<void> Doctype(bool has_internal_subset);
  void HandleText(std::string_view text);
  base::Result<void> FlushText();
  base::Error TokenizerError();
  // The namespace name of a prefix; a view into the bindings, which do not
  // change while one tag is handled.
  [[gnu::always_inline]] std::string_view Resolve(std::string_view prefix, bool element) const;

  SvgImporter& importer_;
  std::string_view document_;
  XML_Parser parser_ = nullptr;
  bool failed_ = false;
  base::Error error_;

  std::vector<SvgElement*> stack_;
  SvgElement* root_ = nullptr;
  bool root_closed_ = false;
  bool declaration_seen_ = false;
  bool doctype_seen_ = false;
  // Cleared by the first declaration, doctype, comment, text or element; Declaration demands that
  // it still be set.
  bool nothing_read_ = true;
  // Prefix bindings in scope, innermost last; `scope_marks_` holds the
  // binding count at each open element.
  std::vector<std::pair<std::string, std::string>> bindings_;
  std::vector<size_t> scope_marks_;
  // The attributes of the tag being read; views into expat's buffers and the
  // bindings, valid for one start handler.
  std::vector<std::pair<std::string_view, std::string_view>> seen_;
  // The stored attributes of the tag being read, before they move to the
  // attribute store.
  std::vector<SvgAttribute> stored_;
  // The tag's attributes as expat gives them, measured once.
  std::vector<std::pair<std::string_view, std::string_view>> raw_attributes_;
  // A run of character data that expat delivers in pieces: where it ends
  // and whether it holds text where none may stand.
  bool text_pending_ = false;
  bool text_refused_ = false;
  int64_t text_end_ = 0;
};

inline std::string_view Reader::Resolve(std::string_view prefix, bool element) const {
  // The xml prefix has a fixed namespace and needs no binding. An attribute without a prefix has
  // no namespace, as the default declared by xmlns applies to elements alone.
  if (prefix == "xml") return kXmlNamespace;
  if (prefix.empty() && !element) return {};
  for (size_t i = bindings_.size(); i > 0; --i) {
    if (bindings_[i - 1].first == prefix) return bindings_[i - 1].second;
  }
  return prefix;  // unbound: the bare prefix, refused later
}

base::Result<SvgElement*> Reader::Run() {
  // The document is UTF-8 unless its declaration names ISO-8859-1: expat is
  // told so. Expat still reads UTF-16 from its byte-order mark or its zero
  // bytes, which neither encoding has: such a document is refused first.
  if (document_.starts_with("\xFE\xFF") || document_.starts_with("\xFF\xFE")) {
    return importer_.Errorf("invalid XML near byte %d", 0);
  }
  if (size_t zero = document_.find('\0'); zero != std::string_view::npos) {
    return importer_.Errorf("invalid XML near byte %d", zero);
  }
  parser_ = XML_ParserCreate(DeclaresLatin1(document_) ? "ISO-8859-1" : "UTF-8");
  if (parser_ == nullptr) return importer_.Errorf("invalid XML near byte %d", 0);
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser_, OnText);
  XML_SetCommentHandler(parser_, OnComment);
  XML_SetProcessingInstructionHandler(parser_, OnInstruction);
  XML_SetXmlDeclHandler(parser_, OnDeclaration);
  XML_SetStartDoctypeDeclHandler(parser_, OnDoctype);
  XML_SetSkippedEntityHandler(parser_, OnSkippedEntity);
  // External DTD content and parameter entities are never loaded, so an accepted doctype brings in
  // nothing.
  XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);

  size_t offset = 0;
  // The body runs at least once: an empty document is fed as a final chunk of length 0, which lets
  // expat report that it has no elements.
  do {
    TRY(importer_.PollContext());
    // A document of 10000 bytes goes in as 4096, 4096 and 1808 bytes. The final flag is set with
    // the chunk that reaches the end, also when the size is an exact multiple.
    size_t length = std::min(kFeedBytes, document_.size() - offset);
    bool final = offset + length == document_.size();
    XML_Status status = XML_Parse(parser_, document_.data() + offset, static_cast<int>(length),
                                  final ? XML_TRUE : XML_FALSE);
    offset += length;
    if (failed_) {
      // A handler failed and stopped the parser. If the context is cancelled by now, that takes
      // precedence over the recorded error.
      base::Error cancelled = importer_.ctx().Err();
      return cancelled ? cancelled : error_;
    }
    if (status != XML_STATUS_OK) {
      TRY(importer_.PollContext());
      return TokenizerError();
    }
  } while (offset < document_.size());
  TRY(FlushText());
  if (root_ == nullptr) return importer_.Errorf("document has no root <svg> element");
  if (!stack_.empty()) {
    return importer_.Errorf("unterminated <%s> element", DisplayXmlName(stack_.back()->name));
  }
  return root_;
}

// Expat refuses some documents before our checks would; give them the
// message our own reading would have given.
base::Error Reader::TokenizerError() {
  XML_Error code = XML_GetErrorCode(parser_);
  int64_t at = XML_GetCurrentByteIndex(parser_);
  // Expat gives -1 when it knows no position; rest is then empty and the starts_with tests below
  // fail.
  std::string_view rest =
      at >= 0 && static_cast<size_t>(at) <= document_.size() ? document_.substr(at) : "";
  if (code == XML_ERROR_NO_ELEMENTS && rest.find('<') == std::string_view::npos) {
    if (root_ == nullptr) return importer_.Errorf("document has no root <svg> element");
    if (!stack_.empty()) {
      return importer_.Errorf("unterminated <%s> element", DisplayXmlName(stack_.back()->name));
    }
  }
  // Instructions outside the declaration get the message OnInstruction gives, including an "<?xml"
  // that does not stand at the very start. Codes for a faulty declaration are left out here and
  // handled further down.
  if (code == XML_ERROR_MISPLACED_XML_PI ||
      (rest.starts_with("<?") && code != XML_ERROR_XML_DECL &&
       code != XML_ERROR_INCORRECT_ENCODING && code != XML_ERROR_UNKNOWN_ENCODING)) {
    return importer_.Errorf("XML processing instructions are forbidden");
  }
  if (code == XML_ERROR_DUPLICATE_ATTRIBUTE) {
    // Expat stops at the repeated name; the tag starts at the "<" before it.
    size_t tag = document_.substr(0, static_cast<size_t>(at)).rfind('<');
    // Reads a name from the raw source up to "=", "/", ">" or space. An attribute value cannot
    // contain "<", so the last one before the error opens this very tag: in <g id="a" id="b"> it
    // finds g, and id at the error.
    auto name_at = [&](size_t from) {
      size_t end = from;
      while (end < document_.size() && document_[end] != '=' && document_[end] != '/' &&
             document_[end] != '>' && !IsXmlSpaceOnly(document_.substr(end, 1))) {
        ++end;
      }
      return document_.substr(from, end - from);
    };
    if (tag != std::string_view::npos) {
      RawName element = SplitName(name_at(tag + 1));
      base::Result<std::string> name =
          importer_.ElementName(Resolve(element.prefix, true), element.local);
      if (!name.ok()) return name.error();
      RawName attribute = SplitName(name_at(static_cast<size_t>(at)));
      return importer_.Errorf("element <%s> has duplicate XML attribute %s", DisplayXmlName(*name),
                              QuotedXmlName(attribute.local));
    }
  }
  // Expat says only that the declaration is malformed. Running our validator on the text between
  // "<?xml" and "?>" yields a message of its own; if it finds nothing wrong, the later tests
  // decide.
  if (code == XML_ERROR_XML_DECL && document_.starts_with("<?xml")) {
    size_t end = document_.find("?>");
    if (end != std::string_view::npos) {
      base::Result<void> declaration =
          importer_.ValidateXmlDeclaration(document_.substr(5, end - 5));
      if (!declaration.ok()) return declaration.error();
    }
  }
  if (rest.starts_with("<!") && !rest.starts_with("<!--") && !rest.starts_with("<![CDATA[")) {
    return importer_.Errorf("unsupported XML directive or DTD");
  }
  // After the root, plain characters count as text and a "<" as a second root; "</" and a lone "<"
  // fall through to the general message.
  if (root_closed_ && code == XML_ERROR_JUNK_AFTER_DOC_ELEMENT && !rest.empty()) {
    if (rest[0] != '<') return importer_.Errorf("text content is unsupported near byte %d", at);
    if (rest.size() >= 2 && rest[1] != '/' && rest[1] != '?') {
      return importer_.Errorf("multiple root elements near byte %d", at);
    }
  }
  if (root_ == nullptr && at > 0) {
    // Text before the root: expat stops at its end.
    size_t markup_end = document_.substr(0, at).rfind('>');
    // The run reaches from the last ">" before the error, or from the start of the document, up to
    // the error. If it holds a "<" it is broken markup, not text, and gets the general message.
    std::string_view run =
        document_.substr(markup_end == std::string_view::npos ? 0 : markup_end + 1,
                         at - (markup_end == std::string_view::npos ? 0 : markup_end + 1));
    if (run.find('<') == std::string_view::npos && !IsXmlSpaceOnly(run)) {
      return importer_.Errorf("text content is unsupported near byte %d", at);
    }
  }
  return importer_.Errorf("invalid XML near byte %d", at);
}

base::Result<void> Reader::Declaration(const XML_Char* version, const XML_Char* encoding) {
  int64_t end = TokenEnd();
  if (version == nullptr || std::string_view(version) != "1.0") {
    return importer_.Errorf("invalid XML near byte %d", end);
  }
  if (encoding != nullptr && !EqualFoldAscii(encoding, "UTF-8") &&
      !EqualFoldAscii(encoding, "ISO-8859-1")) {
    return importer_.Errorf("invalid XML near byte %d", end);
  }
  // A declaration counts only as the very first thing in the document, so even a comment before it
  // refuses it.
  if (declaration_seen_ || !nothing_read_ || root_ != nullptr || !stack_.empty()) {
    return importer_.Errorf("XML processing instructions are forbidden");
  }
  int64_t start = TokenStart();
  std::string_view raw = document_.substr(start, end - start);  // <?xml ... ?>
  if (raw.size() < 7) return importer_.Errorf("invalid XML declaration");
  // Cuts the five bytes of "<?xml" and the two of "?>": <?xml version="1.0"?> has 21 bytes and
  // leaves 14, with the leading space.
  TRY(importer_.ValidateXmlDeclaration(raw.substr(5, raw.size() - 7)));
  declaration_seen_ = true;
  nothing_read_ = false;
  return {};
}

base::Result<void> Reader::Doctype(bool has_internal_subset) {
  // Expat calls this handler at the ">" or "[" that ends the declaration's
  // head. The directive is the text between "<!" and ">"; with no internal
  // subset (the only accepted form) it ends at the first ">".
  size_t start = document_.rfind("<!DOCTYPE", static_cast<size_t>(TokenStart()));
  if (start == std::string_view::npos) return importer_.Errorf("unsupported XML directive or DTD");
  std::string_view rest = document_.substr(start);
  // The search window adds 2 to the limit for the leading "<!". For <!DOCTYPE svg> close is 13,
  // and the 11 bytes "DOCTYPE svg" go to IsSupportedExternalDoctype.
  size_t close = rest.substr(0, svg::kMaxDoctypeBytes + 2).find('>');
  if (has_internal_subset || root_ != nullptr || !stack_.empty() || doctype_seen_ ||
      close == std::string_view::npos || !rest.starts_with("<!") ||
      !svg::IsSupportedExternalDoctype(document_, rest.substr(2, close - 2))) {
    return importer_.Errorf("unsupported XML directive or DTD");
  }
  doctype_seen_ = true;
  nothing_read_ = false;
  return {};
}

base::Result<void> Reader::Comment() {
  // Outside <style> a comment is skipped, yet it still ends the pending text run through Handle
  // and counts as something read.
  if (!stack_.empty() && stack_.back()->name == "style") {
    return importer_.Errorf("CSS comments in <style> are unsupported");
  }
  nothing_read_ = false;
  return {};
}

// Expat may split one run of text at buffer ends, line breaks and entities, so each piece is
// handled on its own and nothing here relies on seeing the whole run. The innermost open element
// decides what the text is for.
void Reader::HandleText(std::string_view text) {
  if (failed_) return;
  base::Result<void> r = importer_.PollContext();
  if (r.ok() && !text.empty()) {
    text_pending_ = true;
    nothing_read_ = false;
    SvgElement* inner = stack_.empty() ? nullptr : stack_.back();
    std::string_view name = inner ? std::string_view(inner->name) : std::string_view();
    if (name == "style") {
      r = importer_.AppendStylesheetText(inner, text);
    } else if (name == "title" || name == "desc" || name == "dc:title") {
      for (size_t i = 0; i < text.size() && r.ok(); i += kPollBytes) r = importer_.PollContext();
      if (r.ok()) r = importer_.PollContext();
    } else if (name == "dc:format") {
      r = importer_.AppendMetadataText(inner, text);
    } else if (name == "text" || name == "tspan") {
      r = importer_.AppendPaintedText(inner, text);
    } else {
      for (size_t i = 0; i < text.size(); ++i) {
        if (i % kPollBytes == 0 && !(r = importer_.PollContext()).ok()) break;
        char c = text[i];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
          // No error yet: the run may go on in further pieces, and the message names the byte
          // where it ends. FlushText raises it at the next markup.
          text_refused_ = true;
          break;
        }
      }
    }
    // Only a refused run's end is ever shown.
    if (text_refused_) text_end_ = TokenEnd();
  }
  if (!r.ok()) Fail(r.error());
}

base::Result<void> Reader::FlushText() {
  if (!text_pending_) return {};
  text_pending_ = false;
  if (text_refused_) return importer_.Errorf("text content is unsupported near byte %d", text_end_);
  return {};
}

base::Result<void> Reader::Start(const XML_Char* raw_name, const XML_Char** attrs) {
  if (root_closed_) return importer_.Errorf("multiple root elements near byte %d", TokenEnd());
  // The element being opened is counted too, so with a limit of 3 the fourth nested element is
  // refused.
  if (static_cast<int64_t>(stack_.size()) + 1 > importer_.limits().max_depth) {
    return importer_.Errorf("XML depth exceeds limit %d", importer_.limits().max_depth);
  }
  if (++importer_.parsed_elements_ > importer_.limits().max_elements) {
    return importer_.Errorf("element count exceeds limit %d", importer_.limits().max_elements);
  }
  // The element's own declarations are in scope for its name.
  scope_marks_.push_back(bindings_.size());
  raw_attributes_.clear();
  // attrs alternates names and values and ends with a null. All declarations are gathered before
  // the first name is resolved, because a tag may use a prefix before it declares it, as in <a:g
  // xmlns:a="...">.
  for (const XML_Char** a = attrs; *a != nullptr; a += 2) {
    std::string_view name = a[0];
    std::string_view value = a[1];
    raw_attributes_.push_back({name, value});
    if (name == "xmlns") {
      bindings_.emplace_back("", value);
    } else if (name.starts_with("xmlns:")) {
      bindings_.emplace_back(std::string(name.substr(6)), value);
    }
  }
  RawName raw = SplitName(raw_name);
  std::string name = TRY(importer_.ElementName(Resolve(raw.prefix, true), raw.local));
  if (root_ == nullptr && name != "svg") {
    return importer_.Errorf("root element must be <svg>, got <%s>", DisplayXmlName(name));
  }

  SvgElement* element = importer_.NewElement();
  element->name = name;
  stored_.clear();
  element->is_root = root_ == nullptr;
  seen_.clear();  // (namespace, local) of the attributes so far
  for (const auto& [raw_attr, value] : raw_attributes_) {
    TRY(importer_.PollContext());
    std::string_view space;
    std::string_view local;
    if (raw_attr.starts_with("xmlns:")) {
      space = "xmlns";
      local = raw_attr.substr(6);
    } else {
      RawName split = SplitName(raw_attr);
      space = Resolve(split.prefix, false);
      local = split.local;
    }
    if (++importer_.parsed_attributes_ > importer_.limits().max_attributes) {
      return importer_.Errorf("attribute count exceeds limit %d",
                              importer_.limits().max_attributes);
    }
    // Counts the resolved namespace name, not the prefix as written, so a short prefix bound to a
    // long name costs the full length at every use.
    importer_.parsed_attribute_bytes_ +=
        static_cast<int64_t>(space.size() + local.size() + value.size());
    if (importer_.parsed_attribute_bytes_ > importer_.limits().max_attribute_bytes) {
      return importer_.Errorf("attribute bytes exceed limit %d",
                              importer_.limits().max_attribute_bytes);
    }
    // Expat catches names repeated as written; this catches two prefixes bound to one namespace,
    // such as a:href and b:href.
    for (const auto& [s, l] : seen_) {
      if (s == space && l == local) {
        return importer_.Errorf("element <%s> has duplicate XML attribute %s", DisplayXmlName(name),
                                QuotedXmlName(local));
      }
    }
    seen_.emplace_back(space, local);
    if (space == "xmlns" || (space.empty() && local == "xmlns")) {
      TRY(importer_.ValidateNamespaceDeclaration(name, space, local, value));
      continue;
    }
    if (!space.empty()) {
      if (space == kXmlNamespace || space == kInkscapeNamespace || space == kRdfNamespace ||
          space == kSodipodiNamespace) {
        // An attribute that is not ignored goes on to the next test and is refused there, because
        // none of these four namespaces is the XLink one. Of the ignored ones only xml:space is
        // kept here, trimmed, in metadata.
        bool ignored = TRY(importer_.IgnoredNamespacedAttribute(name, space, local, value));
        if (ignored && space == kXmlNamespace && local == "space") {
          std::string_view trimmed = TRY(TrimSvgSpace(importer_.ctx(), value));
          element->metadata["xml:space"] = std::string(trimmed);
        }
        if (ignored) continue;
      }
      if (space != kXLinkNamespace) {
        return importer_.Errorf("element <%s> attribute %s uses unsupported namespace",
                                DisplayXmlName(name), QuotedXmlName(local));
      }
      if (local != "href") {
        return importer_.Errorf("element <%s> has unsupported xlink attribute %s",
                                DisplayXmlName(name), QuotedXmlName(local));
      }
    }
    // Compares two letters without case, so onclick and OnLoad are both caught, and so is any
    // other name that starts with on.
    if (local.size() >= 2 && EqualFoldAscii(local.substr(0, 2), "on")) {
      return importer_.Errorf("element <%s> has forbidden event attribute %s", DisplayXmlName(name),
                              QuotedXmlName(local));
    }
    if (TRY(importer_.ValidateIgnoredUnnamespacedAttribute(name, local, value))) {
      element->metadata[std::string(local)] = std::string(value);
      continue;
    }
    // xlink:href is stored as plain href. An element with both passes the namespace test above and
    // is refused here.
    for (const SvgAttribute& stored : stored_) {
      if (stored.name == local) {
        return importer_.Errorf("element <%s> has duplicate attribute %s", DisplayXmlName(name),
                                QuotedXmlName(local));
      }
    }
    // Name and value point into expat's buffers, which last only for this callback, so both go
    // through StoreText before the element keeps them.
    stored_.push_back({importer_.StoreText(local), importer_.StoreText(value)});
    if (local == "id") {
      if (!TRY(ValidSvgId(importer_.ctx(), value))) {
        return importer_.Errorf("element <%s> has invalid id", DisplayXmlName(name));
      }
      element->id = stored_.back().value;
    }
  }

  element->attrs = importer_.StoreAttributes(stored_);
  if (!element->id.empty()) {
    if (importer_.declared_ids_ >= importer_.limits().max_resources) {
      return importer_.Errorf("ID resource count exceeds limit %d",
                              importer_.limits().max_resources);
    }
    ++importer_.declared_ids_;
    auto [it, inserted] = importer_.elements_by_id_.emplace(element->id, element);
    // An id used twice belongs to nobody. The second element finds the entry, strips the first
    // one's id and its own, and leaves a null in the map; a third finds that null and loses its id
    // as well. Erasing the entry would let the third one claim the id.
    if (!inserted) {
      if (it->second != nullptr) it->second->id = {};
      it->second = nullptr;
      element->id = {};
    }
  }
  if (!stack_.empty()) {
    element->parent = stack_.back();
    stack_.back()->children.push_back(element);
  } else {
    root_ = element;
  }
  stack_.push_back(element);
  nothing_read_ = false;
  return {};
}

base::Result<void> Reader::End(const XML_Char* raw_name) {
  if (stack_.empty())
    return importer_.Errorf("unexpected closing element near byte %d", TokenEnd());
  // Expat refuses a closing tag whose name differs from its start tag's as
  // written, and the prefix bindings are still those of the start tag: the
  // name resolves to the open element's, which was accepted there.
  (void)raw_name;
  stack_.pop_back();
  // Drops the bindings this element declared: with two in scope outside and one of its own, the
  // mark is 2 and the list shrinks from 3 to 2. Start must push one mark per element for this to
  // match.
  bindings_.resize(scope_marks_.back());
  scope_marks_.pop_back();
  if (stack_.empty()) root_closed_ = true;
  nothing_read_ = false;
  return {};
}

}  // namespace

SvgImporter::~SvgImporter() {
  // The elements were built by placement new in raw blocks, so their destructors, which release
  // strings and child lists, have to be run by hand. Every block but the last is full.
  for (size_t block = 0; block < element_blocks_.size(); ++block) {
    size_t made = block + 1 < element_blocks_.size() ? kElementBlock : elements_in_last_block_;
    std::destroy_n(element_blocks_[block], made);
  }
}

SvgElement* SvgImporter::NewElement() {
  // The counter has to equal kElementBlock while there is no block, so that the first call
  // allocates one. Blocks never move, which keeps the raw pointers in parent, children,
  // elements_by_id_ and the reader's stack valid.
  if (elements_in_last_block_ == kElementBlock) {
    element_blocks_.push_back(static_cast<SvgElement*>(
        memory_.Allocate(kElementBlock * sizeof(SvgElement), alignof(SvgElement))));
    elements_in_last_block_ = 0;
  }
  return ::new (element_blocks_.back() + elements_in_last_block_++) SvgElement();
}

std::span<const SvgAttribute> SvgImporter::StoreAttributes(std::span<const SvgAttribute> list) {
  if (list.empty()) return {};
  // The destructor above does not visit these arrays, so SvgAttribute must stay a type that needs
  // no destruction.
  auto* at = static_cast<SvgAttribute*>(
      memory_.Allocate(list.size() * sizeof(SvgAttribute), alignof(SvgAttribute)));
  std::uninitialized_copy(list.begin(), list.end(), at);
  return {at, list.size()};
}

base::Result<SvgElement*> SvgImporter::Parse(std::string_view document) {
  Reader reader(*this, document);
  return reader.Run();
}

base::Result<std::string> SvgImporter::ElementName(std::string_view space, std::string_view local) {
  // The last accepted name again (most elements repeat their sibling's):
  // the checks below gave it, and give it again.
  if (local == last_element_local_ && space == last_element_space_ && !last_element_name_.empty()) {
    return last_element_name_;
  }
  // Only successes are remembered. Reusing one stays correct because CheckElementName sets
  // element_space_ just once, so the same pair gives the same result later.
  base::Result<std::string> name = CheckElementName(space, local);
  if (name.ok()) {
    last_element_space_.assign(space);
    last_element_local_.assign(local);
    last_element_name_ = *name;
  }
  return name;
}

base::Result<std::string> SvgImporter::CheckElementName(std::string_view space,
                                                        std::string_view local) {
  if (space == kSvgNamespace || space.empty()) {
    // The first element in the SVG or the empty namespace, normally the root, fixes the choice for
    // the whole document; one in the other namespace is refused afterwards.
    if (!element_space_set_) {
      element_space_ = std::string(space);
      element_space_set_ = true;
    } else if (space != element_space_) {
      return Errorf("element <%s> mixes SVG and empty namespaces", DisplayXmlName(local));
    }
    for (std::string_view known : kSvgElementNames) {
      if (local == known) return std::string(local);
    }
    if (local == "script" || local == "foreignObject") {
      return Errorf("forbidden element <%s>", DisplayXmlName(local));
    }
    if (local == "pattern") return Errorf("unsupported paint server <%s>", DisplayXmlName(local));
    return Errorf("unknown element <%s>", DisplayXmlName(local));
  }
  // Metadata elements get a fixed prefix whatever the document calls it: with x bound to the
  // Dublin Core namespace, x:title becomes dc:title, the name HandleText looks for.
  if (space == kDublinCoreNamespace && (local == "format" || local == "type" || local == "title")) {
    return "dc:" + std::string(local);
  }
  if (space == kCreativeCommonsNamespace && local == "Work") return std::string("cc:Work");
  if (space == kRdfNamespace && local == "RDF") return std::string("rdf:RDF");
  if (space == kSodipodiNamespace && local == "namedview") {
    return std::string("sodipodi:namedview");
  }
  // An unbound prefix lands here too, as Resolve passes the bare prefix as the namespace.
  return Errorf("element <%s> uses unsupported namespace or metadata name", DisplayXmlName(local));
}

base::Result<void> SvgImporter::ValidateNamespaceDeclaration(std::string_view element,
                                                             std::string_view space,
                                                             std::string_view local,
                                                             std::string_view value) {
  // An empty prefix stands for the default declaration. xmlns="" is therefore allowed, while
  // xmlns:a="" is refused.
  std::string_view prefix = space == "xmlns" ? local : std::string_view();
  std::string shown = DisplayXmlName(element);
  if (!prefix.empty() && value.empty()) {
    return Errorf("element <%s> has an empty prefixed namespace binding", shown);
  }
  if (EqualFoldAscii(prefix, "xmlns") || value == kXmlnsNamespace) {
    return Errorf("element <%s> has a forbidden xmlns namespace binding", shown);
  }
  if (prefix == "xml") {
    if (value == kXmlNamespace) return {};
    return Errorf("element <%s> has an invalid xml namespace binding", shown);
  }
  // The exact prefix xml has returned by now, so this catches longer names such as xmlfoo, other
  // cases such as XML, and another prefix or the default bound to the xml namespace.
  if ((prefix.size() >= 3 && EqualFoldAscii(prefix.substr(0, 3), "xml")) ||
      value == kXmlNamespace) {
    return Errorf("element <%s> has a reserved xml namespace binding", shown);
  }
  return {};
}

base::Result<void> SvgImporter::ValidateXmlDeclaration(std::string_view content) {
  struct Field {
    std::string_view name, value;
  };
  std::vector<Field> fields;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  size_t i = 0;
  while (true) {
    if (i % kPollBytes == 0) TRY(PollContext());
    while (i < content.size() && space(content[i])) ++i;
    if (i >= content.size()) break;
    size_t name_start = i;
    while (i < content.size() &&
           ((content[i] >= 'a' && content[i] <= 'z') || (content[i] >= 'A' && content[i] <= 'Z'))) {
      ++i;
    }
    std::string_view name = content.substr(name_start, i - name_start);
    while (i < content.size() && space(content[i])) ++i;
    if (name.empty() || i >= content.size() || content[i] != '=') {
      return Errorf("invalid XML declaration");
    }
    ++i;
    while (i < content.size() && space(content[i])) ++i;
    if (i >= content.size() || (content[i] != '"' && content[i] != '\'')) {
      return Errorf("invalid XML declaration");
    }
    char quote = content[i++];
    size_t close = content.find(quote, i);
    if (close == std::string_view::npos) return Errorf("invalid XML declaration");
    fields.push_back({name, content.substr(i, close - i)});
    i = close + 1;
    // Something other than space right after a closing quote is refused, as in
    // version="1.0"encoding="UTF-8".
    if (i < content.size() && !space(content[i])) return Errorf("invalid XML declaration");
  }
  size_t next = 0;
  if (fields.size() > 3 || fields.empty() || fields[0].name != "version" ||
      fields[0].value != "1.0") {
    return Errorf("invalid XML declaration");
  }
  next = 1;
  if (next < fields.size() && fields[next].name == "encoding") {
    if (!EqualFoldAscii(fields[next].value, "UTF-8") &&
        !EqualFoldAscii(fields[next].value, "ISO-8859-1")) {
      return Errorf("only UTF-8 and ISO-8859-1 XML declarations are supported");
    }
    ++next;
  }
  if (next < fields.size() && fields[next].name == "standalone") {
    if (fields[next].value != "yes" && fields[next].value != "no") {
      return Errorf("invalid XML declaration");
    }
    ++next;
  }
  // next moves only past fields found in their fixed order. With version, standalone, encoding it
  // stops at 2 while there are 3 fields, so the wrong order is refused, as are unknown and
  // repeated names.
  if (next != fields.size()) return Errorf("invalid XML declaration");
  return {};
}

base::Result<void> SvgImporter::AppendStylesheetText(SvgElement* element, std::string_view text) {
  for (size_t i = 0; i < text.size(); i += kPollBytes) {
    TRY(PollContext());
    std::string_view chunk = text.substr(i, kPollBytes);
    // stylesheet_bytes_ belongs to the importer, so all <style> elements share one budget, and a
    // chunk is charged before it is appended.
    if (stylesheet_bytes_ + static_cast<int64_t>(chunk.size()) > limits_.max_bytes) {
      return Errorf("stylesheet text exceeds byte limit %d", limits_.max_bytes);
    }
    stylesheet_bytes_ += static_cast<int64_t>(chunk.size());
    element->text.append(chunk);
  }
  return PollContext();
}

base::Result<void> SvgImporter::AppendPaintedText(SvgElement* element, std::string_view text) {
  for (size_t i = 0; i < text.size(); i += kPollBytes) {
    TRY(PollContext());
    std::string_view chunk = text.substr(i, kPollBytes);
    // Here the limit holds for each element alone, measured by the text it already has, which
    // includes earlier pieces of the run.
    if (static_cast<int64_t>(element->text.size() + chunk.size()) > limits_.max_bytes) {
      return Errorf("painted text exceeds byte limit %d", limits_.max_bytes);
    }
    element->text.append(chunk);
  }
  return PollContext();
}

}  // namespace vela::velasvgimport
