#pragma once
// What travels between a live page and its browser client: the messages in
// both directions, the page hash and the DOM structure hash, and the
// one definition of a blank text node that patch paths and both hashes share.
//
//   std::string json = quoma::HtmlMessage(page_html);
//   base::Result<quoma::DomEvent> event = quoma::DecodeDomEvent(text);
//   std::string hash = quoma::HtmlHash("");  // "811c9dc5"
//   std::string structure = quoma::DomHashHtml(page_html);  // "" without a root
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/text/utf8.h"

namespace morvex::machine {
struct Event;
}
namespace weft::app {
struct DiffOp;
}

namespace quoma {

// A client message that is no JSON object, holds a value of the wrong type,
// or nests deeper than kMaxEventNesting.
inline const base::Error& ErrBadMessage = base::Error::Sentinel("quoma: bad message");

// A DOM event message holds flat values; anything deeper is refused before
// it is parsed, so a hostile client cannot make the parser nest without end.
inline constexpr int kMaxEventNesting = 16;

// A DOM event received from a browser.
struct DomEvent {
  std::string Type, Id, Name, Value, Data, Handler, Key, Code;
  int64_t Button = 0;
  double ClientX = 0, ClientY = 0, DeltaX = 0, DeltaY = 0, ScrollTop = 0, ScrollLeft = 0;
  std::string Path;
  // Never from the wire: the connection's client id and the machine event
  // carried by the page's context.
  std::string Client;
  std::shared_ptr<morvex::machine::Event> Event;
};

// Decodes a DOM event message: keys match the field names without regard to
// ASCII case, unknown keys are ignored, null leaves a field empty. Malformed
// JSON or a value of the wrong type fails with ErrBadMessage.
base::Result<DomEvent> DecodeDomEvent(std::string_view text);

// One operation of a text diff: op -1 deletes `len` UTF-16 code units at
// `pos`, op 1 inserts `text` at `pos` (positions in the previous text).
struct TextDiffOp {
  int8_t op = 0;
  int64_t pos = 0;
  int64_t len = 0;
  std::string text;
  bool operator==(const TextDiffOp&) const = default;
};

// Server messages, as JSON text with "<", ">", "&", U+2028 and U+2029
// escaped.
std::string HtmlMessage(std::string_view html);
std::string DiffMessage(const std::vector<TextDiffOp>& ops, std::string_view hash);
// (patch_message.cpp, with the engine's operations)
std::string PatchMessage(const std::vector<weft::app::DiffOp>& ops, std::string_view hash);

// 32-bit FNV-1a over the bytes, lowercase hex without leading zeros.
std::string HtmlHash(std::string_view text);

// Whether the text is empty or only Unicode White_Space characters (invalid
// UTF-8 is not blank): the definition weft's diff emitter uses too.
using base::IsBlank;
using base::IsWhiteSpace;

// UTF-16 code units of valid UTF-8 text (browser string length).
int64_t Utf16Length(std::string_view text);

// The new text from the previous one and diff operations, as the browser
// client rebuilds it (positions in UTF-16 code units). Fails when an
// operation points outside the previous text or splits a character.
base::Result<std::string> ApplyTextDiff(std::string_view previous,
                                        const std::vector<TextDiffOp>& ops);

// The DOM structure hash of a whole page: counts of non-blank children in
// pre-order from the first element carrying "data-quoma-root", joined by ","
// and hashed with HtmlHash. Empty without a root element.
std::string DomHashHtml(std::string_view page_html);
// The joined counts themselves (for tests); empty without a root.
std::string DomCountsHtml(std::string_view page_html);

}  // namespace quoma
