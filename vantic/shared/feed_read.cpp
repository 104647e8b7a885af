/*
 * Turns stored feed text into feed items, from Atom through expat's callbacks or from JSON through
 * the decoder. For Atom, ParseAtomFeed registers the handlers with an AtomReader as their shared
 * state: OnStart opens entries and picks the field to fill, OnText appends to it, and OnEnd closes
 * it by comparing depths. FeedItems chooses between the two sources. Size and count limits are
 * checked before or during reading, so oversized input is refused without building the full
 * result.
 */
#include "vantic/shared/feed_read.h"

#include <expat.h>

#include <memory>

#include "base/format/format.h"
#include "base/json/codec.h"

namespace vantic::shared {
namespace feed_read_detail {

// Which text of the current entry the character data goes to.
enum class Field { kNone, kId, kTitle, kUpdated, kDescription, kAuthorName };

// State passed to every expat handler through the user data pointer. While in_entry is set, the
// entry being filled is the last one in items.
struct AtomReader {
  XML_Parser parser = nullptr;
  base::Error error;
  std::vector<FeedItem> items;
  int depth = 0;  // of the element being read; the root is 1
  bool in_entry = false;
  bool in_author = false;  // an "author" child of the entry is open
  // Depths at which the open author and the open field started; OnEnd closes each when it is back
  // at that depth.
  int author_depth = 0;
  Field field = Field::kNone;
  int field_depth = 0;
  // What the entry has been given already: the first of each counts.
  bool seen[6] = {};
  bool seen_link = false;

  // Keeps the first error, since expat may still make a few callbacks after a stop. XML_FALSE
  // makes the stop final, so XML_Parse then returns an error status.
  void Fail(base::Error err) {
    if (!error) error = std::move(err);
    XML_StopParser(parser, XML_FALSE);
  }
};

// The parser is created without namespace handling, so prefixes arrive in the name: "atom:title"
// gives "title".
std::string_view LocalName(const XML_Char* name) {
  std::string_view text(name);
  size_t colon = text.rfind(':');
  return colon == std::string_view::npos ? text : text.substr(colon + 1);
}

// The pointer leads into the item itself and is null for kNone, which OnText rules out before
// calling.
std::string* FieldText(FeedItem& item, Field field) {
  switch (field) {
    case Field::kId:
      return &item.ID;
    case Field::kTitle:
      return &item.Title;
    case Field::kUpdated:
      return &item.Date;
    case Field::kDescription:
      return &item.Desc;
    case Field::kAuthorName:
      return &item.Author;
    case Field::kNone:
      break;
  }
  return nullptr;
}

// Covers the direct children of an entry that carry text. The link is absent because its value is
// an attribute, and the author's name because it sits one level deeper.
Field EntryField(std::string_view name) {
  if (name == "id") return Field::kId;
  if (name == "title") return Field::kTitle;
  if (name == "updated") return Field::kUpdated;
  if (name == "description") return Field::kDescription;
  return Field::kNone;
}

// The depth is raised before any return so that it stays in balance with OnEnd, which lowers it
// for each element.
void OnStart(void* data, const XML_Char* name, const XML_Char** attrs) {
  auto* r = static_cast<AtomReader*>(data);
  if (++r->depth > kMaxAtomDepth) {
    return r->Fail(base::Errorf("atom: elements nested deeper than %d", kMaxAtomDepth));
  }
  std::string_view local = LocalName(name);
  if (r->depth == 2 && local == "entry") {
    // Checked before the entry is added: with 10000 items held, the next entry fails the whole
    // document.
    if (r->items.size() == kMaxFeedEntries) {
      return r->Fail(base::Errorf("atom: more than %d entries", kMaxFeedEntries));
    }
    r->items.emplace_back();
    r->in_entry = true;
    r->in_author = false;
    r->field = Field::kNone;
    for (bool& s : r->seen) s = false;
    r->seen_link = false;
    return;
  }
  // Elements inside an open field are ignored, so an id nested in a title cannot start a field of
  // its own.
  if (!r->in_entry || r->field != Field::kNone) return;
  FeedItem& item = r->items.back();
  if (r->depth == 3) {
    if (local == "author") {
      r->in_author = true;
      r->author_depth = r->depth;
      return;
    }
    if (local == "link") {
      if (r->seen_link) return;
      // Set before the search for href, so a first link without one still counts and later links
      // are passed over.
      r->seen_link = true;
      // Expat passes attributes as alternating names and values, ended by a null name.
      for (const XML_Char** a = attrs; a[0] != nullptr; a += 2) {
        if (LocalName(a[0]) == "href") {
          item.Link = a[1];
          break;
        }
      }
      return;
    }
    Field field = EntryField(local);
    if (field == Field::kNone || r->seen[static_cast<int>(field)]) return;
    // Marked at the opening tag, so an empty first title still wins over a later one with text.
    r->seen[static_cast<int>(field)] = true;
    r->field = field;
    r->field_depth = r->depth;
    return;
  }
  // The mark belongs to the name, not the author: if the first author has no name, a second author
  // can still supply it.
  if (r->in_author && r->depth == r->author_depth + 1 && local == "name" &&
      !r->seen[static_cast<int>(Field::kAuthorName)]) {
    r->seen[static_cast<int>(Field::kAuthorName)] = true;
    r->field = Field::kAuthorName;
    r->field_depth = r->depth;
  }
}

// Compares with the depth of the closing element, so the decrement has to come last. A title
// opened at depth 3 is closed when an end tag arrives while the depth is still 3.
void OnEnd(void* data, const XML_Char* /*name*/) {
  auto* r = static_cast<AtomReader*>(data);
  if (r->field != Field::kNone && r->depth == r->field_depth) r->field = Field::kNone;
  if (r->in_author && r->depth == r->author_depth) r->in_author = false;
  if (r->depth == 2) r->in_entry = false;
  --r->depth;
}

// Expat may deliver one run of text in several pieces, hence the append; the text is not
// null-terminated. For <title>Big <b>red</b> fox</title> the pieces "Big " and " fox" are kept and
// "red" is skipped.
void OnText(void* data, const XML_Char* text, int len) {
  auto* r = static_cast<AtomReader*>(data);
  // Only the element's own character data, not that of elements inside it.
  if (r->field == Field::kNone || r->depth != r->field_depth) return;
  FieldText(r->items.back(), r->field)->append(text, static_cast<size_t>(len));
}

void OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<AtomReader*>(data)->Fail(
      base::Errorf("atom: document type declarations are refused"));
}

// Whether a JSON text holds more than `limit` values directly inside its
// outer array, counted before anything is decoded (commas at depth 1,
// strings skipped); a malformed text is left for the decoder to refuse.
bool MoreItemsThan(std::string_view json, size_t limit) {
  size_t commas = 0;
  int depth = 0;
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (c == '"') {
      // Skips to the closing quote. A backslash also skips the character after it, so an escaped
      // quote does not end the string.
      for (++i; i < json.size() && json[i] != '"'; ++i) {
        if (json[i] == '\\') ++i;
      }
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      // The comma count rises only at depth 1. N commas separate N + 1 values, so with a limit of
      // 2, [1,2] has one comma and passes, while [1,2,3] returns true at its second.
      --depth;
    } else if (c == ',' && depth == 1 && ++commas >= limit) {
      return true;
    }
  }
  return false;
}

// Lets unique_ptr free the parser on every return path.
struct ParserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

}  // namespace feed_read_detail

base::Result<std::vector<FeedItem>> ParseAtomFeed(std::string_view xml) {
  using namespace feed_read_detail;
  // Besides bounding the work, this limit of 16 MiB keeps the cast of the size to int below in
  // range.
  if (xml.size() > kMaxFeedTextBytes) {
    return base::Errorf("atom: document of %d bytes is over the limit of %d", xml.size(),
                        kMaxFeedTextBytes);
  }
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate("UTF-8"));
  if (!parser) return base::Errorf("atom: no parser");
  AtomReader r;
  r.parser = parser.get();
  XML_SetUserData(r.parser, &r);
  XML_SetElementHandler(r.parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(r.parser, OnText);
  XML_SetStartDoctypeDeclHandler(r.parser, OnDoctype);
  XML_SetParamEntityParsing(r.parser, XML_PARAM_ENTITY_PARSING_NEVER);
  // The whole text goes in as the final chunk, so a document cut short is an error and not a wait
  // for more.
  XML_Status status = XML_Parse(r.parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE);
  // Tested before the status: a handler that stopped the parse also makes the status fail, and
  // expat's own message would then say only that parsing was aborted.
  if (r.error) return r.error;
  if (status != XML_STATUS_OK) {
    return base::Errorf("atom: %s at line %d, column %d",
                        XML_ErrorString(XML_GetErrorCode(r.parser)),
                        XML_GetCurrentLineNumber(r.parser), XML_GetCurrentColumnNumber(r.parser));
  }
  // The items are a member of a local, which return would copy without the move.
  return std::move(r.items);
}

base::Result<std::vector<FeedItem>> ParseFeedItems(std::string_view json) {
  if (json.size() > kMaxFeedTextBytes) {
    return base::Errorf("json: text of %d bytes is over the limit of %d", json.size(),
                        kMaxFeedTextBytes);
  }
  // Runs before decoding so that a huge array is refused without allocating its items.
  if (feed_read_detail::MoreItemsThan(json, kMaxFeedEntries)) {
    return base::Errorf("json: more than %d items", kMaxFeedEntries);
  }
  std::vector<FeedItem> items;
  TRY(base::DecodeJson(json, &items));
  return items;
}

base::Result<std::vector<FeedItem>> FeedItems(const std::optional<std::string>& content,
                                              std::string_view json) {
  if (content && !content->empty()) {
    // A stored document that does not read, or has no entries, gives way to
    // the JSON result silently.
    base::Result<std::vector<FeedItem>> atom = ParseAtomFeed(*content);
    if (atom.ok() && !atom->empty()) return atom;
  }
  // Here an error in the JSON is returned to the caller, while empty text on both sides is a valid
  // feed with no items.
  if (!json.empty()) return ParseFeedItems(json);
  return std::vector<FeedItem>{};
}

}  // namespace vantic::shared
