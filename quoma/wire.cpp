/*
 * Turns browser event messages into DomEvent values, builds the JSON messages that carry a whole
 * page or a diff, and replays a diff on a text. The decoder checks nesting, parses, then fills one
 * event field per recognised key through the typed readers, stopping at the first wrong type. Both
 * message builders write JSON by hand and share one quoting helper. Diff positions count UTF-16
 * units while the strings are UTF-8, so replay converts each position to a byte offset before it
 * copies.
 */
#include "quoma/wire.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/format/format.h"
#include "base/json/escape.h"
#include "base/json/scan.h"
#include "base/text/ascii.h"
#include "base/text/utf8.h"

namespace quoma {
namespace {

using Json = nlohmann::json;

using base::EqualFoldAscii;

// A null succeeds and leaves the field as it was, so the sender may give null for a value it does
// not have.
bool ReadString(const Json& value, std::string* out) {
  if (value.is_null()) return true;
  if (!value.is_string()) return false;
  *out = value.get<std::string>();
  return true;
}

bool ReadNumber(const Json& value, double* out) {
  if (value.is_null()) return true;
  if (!value.is_number()) return false;
  *out = value.get<double>();
  return true;
}

// Accepts whole numbers that fit int64_t; a number parsed as floating point, such as 1.0, is
// refused.
bool ReadInteger(const Json& value, int64_t* out) {
  if (value.is_null()) return true;
  // The JSON library counts unsigned values as integers too and parses non-negative literals as
  // unsigned: -5 is taken here, 5 below, where the range check applies.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    *out = value.get<int64_t>();
    return true;
  }
  if (value.is_number_unsigned()) {
    uint64_t v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(INT64_MAX)) return false;
    *out = static_cast<int64_t>(v);
    return true;
  }
  return false;
}

void AppendString(std::string& out, std::string_view text) {
  out += '"';
  base::AppendJsonString(out, text, base::kHtmlSafeJson);
  out += '"';
}

}  // namespace

base::Result<DomEvent> DecodeDomEvent(std::string_view text) {
  // Measured on the raw text, so that deeply nested input is turned away before a tree is built
  // from it.
  if (base::JsonNestingDepth(text) > kMaxEventNesting)
    return base::Errorf("%w: nested too deep", ErrBadMessage);
  Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object())
    return base::Errorf("%w: not a JSON object", ErrBadMessage);
  DomEvent event;
  struct StringField {
    std::string_view name;
    std::string DomEvent::*field;
  };
  static constexpr StringField kStrings[] = {
      {"Type", &DomEvent::Type},   {"Id", &DomEvent::Id},     {"Name", &DomEvent::Name},
      {"Value", &DomEvent::Value}, {"Data", &DomEvent::Data}, {"Handler", &DomEvent::Handler},
      {"Key", &DomEvent::Key},     {"Code", &DomEvent::Code}, {"Path", &DomEvent::Path},
  };
  struct NumberField {
    std::string_view name;
    double DomEvent::*field;
  };
  static constexpr NumberField kNumbers[] = {
      {"ClientX", &DomEvent::ClientX},     {"ClientY", &DomEvent::ClientY},
      {"DeltaX", &DomEvent::DeltaX},       {"DeltaY", &DomEvent::DeltaY},
      {"ScrollTop", &DomEvent::ScrollTop}, {"ScrollLeft", &DomEvent::ScrollLeft},
  };
  // Keys match whatever their ASCII case, and unknown keys are skipped. The object iterates in
  // sorted order, so with both "Id" and "id" present the lower-case one is applied last and wins
  // unless it is null.
  for (const auto& [key, value] : doc.items()) {
    bool ok = true;
    bool matched = false;
    for (const StringField& f : kStrings) {
      if (EqualFoldAscii(key, f.name)) {
        ok = ReadString(value, &(event.*f.field));
        matched = true;
        break;
      }
    }
    if (!matched) {
      for (const NumberField& f : kNumbers) {
        if (EqualFoldAscii(key, f.name)) {
          ok = ReadNumber(value, &(event.*f.field));
          matched = true;
          break;
        }
      }
    }
    if (!matched && EqualFoldAscii(key, "Button")) ok = ReadInteger(value, &event.Button);
    if (!ok) return base::Errorf("%w: wrong type for %q", ErrBadMessage, key);
  }
  return event;
}

std::string HtmlMessage(std::string_view html) {
  std::string out = R"({"type":"html","html":)";
  AppendString(out, html);
  out += '}';
  return out;
}

std::string DiffMessage(const std::vector<TextDiffOp>& ops, std::string_view hash) {
  std::string out = R"({"type":"diff","ops":[)";
  for (size_t i = 0; i < ops.size(); ++i) {
    const TextDiffOp& op = ops[i];
    if (i > 0) out += ',';
    out += R"({"op":)";
    base::AppendJsonInt(out, op.op);
    out += R"(,"pos":)";
    base::AppendJsonInt(out, op.pos);
    // A zero length and an empty text are left out: an insert of x at 3 becomes
    // {"op":1,"pos":3,"text":"x"}.
    if (op.len != 0) {
      out += R"(,"len":)";
      base::AppendJsonInt(out, op.len);
    }
    if (!op.text.empty()) {
      out += R"(,"text":)";
      AppendString(out, op.text);
    }
    out += '}';
  }
  out += R"(],"hash":)";
  AppendString(out, hash);
  out += '}';
  return out;
}

// FNV-1a over the bytes, in lower-case hex without leading zeros, so the result can be shorter
// than eight digits. Empty text gives 811c9dc5.
std::string HtmlHash(std::string_view text) {
  uint32_t hash = 2166136261u;
  // The bytes must be unsigned: a sign-extended one would flip the upper bits of the hash as well.
  for (unsigned char byte : text) {
    hash ^= byte;
    hash *= 16777619u;
  }
  char buffer[9];
  int n = std::snprintf(buffer, sizeof buffer, "%x", hash);
  return std::string(buffer, static_cast<size_t>(n));
}

int64_t Utf16Length(std::string_view text) {
  int64_t units = 0;
  while (!text.empty()) {
    base::DecodedRune d = base::DecodeRune(text);
    // Code points above U+FFFF take a surrogate pair, so an "a" followed by an emoji of that range
    // is 3 units though 5 bytes.
    units += d.rune > 0xFFFF ? 2 : 1;
    text.remove_prefix(d.width);
  }
  return units;
}

namespace {

// Byte offset of the UTF-16 position `units` in `text`, or npos when the
// position lies past the end or inside a character.
size_t ByteOffsetOfUnits(std::string_view text, int64_t units) {
  size_t offset = 0;
  int64_t at = 0;
  while (at < units) {
    if (offset >= text.size()) return std::string_view::npos;
    base::DecodedRune d = base::DecodeRune(text.substr(offset));
    at += d.rune > 0xFFFF ? 2 : 1;
    offset += d.width;
  }
  // A two-unit character can carry the count past the target: for "a" and such an emoji, 1 gives
  // byte 1, 3 gives byte 5, and 2 gives npos. A negative position also ends here as npos.
  return at == units ? offset : std::string_view::npos;
}

}  // namespace

base::Result<std::string> ApplyTextDiff(std::string_view previous,
                                        const std::vector<TextDiffOp>& ops) {
  std::string out;
  // The cursor is one place in the previous text held twice, in units and in bytes; both must move
  // together.
  int64_t cursor = 0;
  size_t cursor_byte = 0;
  for (const TextDiffOp& op : ops) {
    if (op.pos < cursor)
      return base::Errorf("%w: position %d behind %d", ErrBadMessage, op.pos, cursor);
    if (op.pos > cursor) {
      size_t end = ByteOffsetOfUnits(previous, op.pos);
      if (end == std::string_view::npos)
        return base::Errorf("%w: position %d", ErrBadMessage, op.pos);
      out.append(previous.substr(cursor_byte, end - cursor_byte));
      cursor = op.pos;
      cursor_byte = end;
    }
    if (op.op == -1) {
      size_t end = ByteOffsetOfUnits(previous, op.pos + op.len);
      if (end == std::string_view::npos || op.len < 0) {
        return base::Errorf("%w: delete past the end", ErrBadMessage);
      }
      // Only deletes and copies move the cursor, since positions refer to the previous text. On
      // "abcd", deleting 2 at 1 and then inserting "X" at 3 copies "a", skips "bc", adds "X" and
      // ends as "aXd"; an insert at 1 after that delete would be refused as behind the cursor.
      cursor = op.pos + op.len;
      cursor_byte = end;
    } else if (op.op == 1) {
      out += op.text;
    } else {
      return base::Errorf("%w: op %d", ErrBadMessage, op.op);
    }
  }
  // The tail after the last operation is unchanged text; with no operations this is the whole
  // previous text.
  out.append(previous.substr(cursor_byte));
  return out;
}

}  // namespace quoma
