/*
 * Decodes the JSON object at the start of a line into an OrderedMap, and implements the map's
 * lookup and append. A Reader walks the grammar by recursive descent: its methods share one
 * cursor, pos_, and each leaves it just past what it has consumed, so the next can carry on from
 * there. Finished members go to Append, which stores distinct names, their last values and the
 * document order separately. The first error ends the decoding, and no partial map is returned.
 */
#include "fblog/ordered_json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "base/format/format.h"
#include "base/json/scan.h"

namespace fblog {

// The pointer leads into values_, so a later Append may invalidate it by growing the vector or may
// change the value it points to.
const JsonValue* OrderedMap::Find(std::string_view name) const {
  size_t slot = Slot(name);
  return slot < values_.size() ? &values_[slot] : nullptr;
}

size_t OrderedMap::Slot(std::string_view name) const {
  // An empty index_ means the object is still small enough to scan. Once the index is filled it
  // must hold every distinct name, because a miss here is final and names_ is not searched.
  if (!index_.empty()) {
    auto it = index_.find(std::string(name));
    return it == index_.end() ? names_.size() : it->second;
  }
  for (size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) return i;
  }
  return names_.size();
}

// Appending b:1, a:2, b:3 leaves names_ as b, a, values_ as 3, 2 and order_ as 0, 1, 0. A repeated
// name thus costs one entry in order_ and no new slot.
void OrderedMap::Append(std::string name, JsonValue value) {
  size_t slot = Slot(name);
  if (slot < names_.size()) {
    values_[slot] = std::move(value);
    order_.push_back(static_cast<uint32_t>(slot));
    return;
  }
  order_.push_back(static_cast<uint32_t>(names_.size()));
  // The new slot is the size of names_ before the push, and the name is still needed as a key
  // here, so this has to come before the next line moves it away.
  if (!index_.empty()) index_.emplace(name, static_cast<uint32_t>(names_.size()));
  names_.push_back(std::move(name));
  values_.push_back(std::move(value));
  // Runs once, when the 17th distinct name arrives, and enters all 17 names. From then on the line
  // above keeps the index complete.
  if (index_.empty() && names_.size() > kLinearSearchNames) {
    for (size_t i = 0; i < names_.size(); ++i) index_.emplace(names_[i], static_cast<uint32_t>(i));
  }
}

namespace ordered_json_detail {

// A recursive-descent reader over one line. Positions in errors are byte
// offsets from the start of the line.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  base::Result<OrderedMap> Line() {
    SkipSpace();
    if (pos_ >= in_.size()) return Fail("unexpected end of JSON input");
    char c = in_[pos_];
    if (c != '{') {
      // Any other complete value is a well-formed token of the wrong kind;
      // anything else is a syntax error.
      if (c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' ||
          c == 'n') {
        return base::Errorf("%w: expected JSON object", ErrJsonDecode);
      }
      return Invalid(c, "looking for beginning of value");
    }
    ++pos_;
    OrderedMap object;
    TRY(ObjectBody(object, 1));
    return object;
  }

 private:
  // The offset is wherever pos_ stands at the call, so a caller must leave the cursor on the byte
  // it complains about.
  base::Error Fail(std::string_view what) const {
    return base::Errorf("%w: %s (offset %d)", ErrJsonDecode, what, pos_);
  }
  base::Error Invalid(char c, std::string_view context) const {
    return base::Errorf("%w: invalid character '%s' %s (offset %d)", ErrJsonDecode,
                        std::string(1, c), context, pos_);
  }

  void SkipSpace() {
    while (pos_ < in_.size()) {
      char c = in_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  // After "{": members up to and including "}".
  base::Result<void> ObjectBody(OrderedMap& object, int depth) {
    SkipSpace();
    // The empty object is accepted only here, before the loop. After a comma the loop insists on a
    // quote, so {"a":1,} fails at the closing brace.
    if (pos_ < in_.size() && in_[pos_] == '}') {
      ++pos_;
      return {};
    }
    while (true) {
      SkipSpace();
      if (pos_ >= in_.size()) return Fail("unexpected end of JSON input");
      if (in_[pos_] != '"') {
        char c = in_[pos_];
        if (c == '{' || c == '[' || c == ']' || c == ',' || c == ':') {
          return base::Errorf("%w: expected string key", ErrJsonDecode);
        }
        return Invalid(c, "looking for beginning of object key string");
      }
      ++pos_;
      std::string name;
      TRY(String(name));
      SkipSpace();
      if (pos_ >= in_.size()) return Fail("unexpected end of JSON input");
      if (in_[pos_] != ':') return Invalid(in_[pos_], "after object key");
      ++pos_;
      JsonValue value;
      TRY(Value(value, depth));
      object.Append(std::move(name), std::move(value));
      SkipSpace();
      if (pos_ >= in_.size()) return Fail("unexpected end of JSON input");
      char c = in_[pos_++];
      if (c == '}') return {};
      if (c != ',') {
        // The read above has already passed the character; stepping back makes the reported offset
        // name it.
        --pos_;
        return Invalid(c, "after object key:value pair");
      }
    }
  }

  // After "[": elements up to and including "]".
  base::Result<void> ArrayBody(JsonArray& array, int depth) {
    SkipSpace();
    // As with objects, "]" directly after "[" is handled outside the loop. In [1,] the bracket
    // reaches Value instead, which reports it as an unexpected delimiter.
    if (pos_ < in_.size() && in_[pos_] == ']') {
      ++pos_;
      return {};
    }
    while (true) {
      JsonValue value;
      TRY(Value(value, depth));
      array.push_back(std::move(value));
      SkipSpace();
      if (pos_ >= in_.size()) return Fail("unexpected end of JSON input");
      char c = in_[pos_++];
      if (c == ']') return {};
      if (c != ',') {
        --pos_;
        return Invalid(c, "after array element");
      }
    }
  }

  // `depth` is the nesting of the container this value sits in.
  base::Result<void> Value(JsonValue& out, int depth) {
    SkipSpace();
    if (pos_ >= in_.size()) return Fail("unexpected end of JSON input");
    char c = in_[pos_];
    switch (c) {
      case '{': {
        // The line's own object has depth 1, so with a limit of 512 a container at level 512 is
        // still read and one at level 513 is refused. The check precedes the step over the
        // bracket, so the offset points at it.
        if (depth >= kMaxJsonDepth) return Fail("nesting too deep");
        ++pos_;
        OrderedMap object;
        TRY(ObjectBody(object, depth + 1));
        out.value = std::move(object);
        return {};
      }
      case '[': {
        if (depth >= kMaxJsonDepth) return Fail("nesting too deep");
        ++pos_;
        JsonArray array;
        TRY(ArrayBody(array, depth + 1));
        out.value = std::move(array);
        return {};
      }
      case '"': {
        ++pos_;
        std::string text;
        TRY(String(text));
        out.value = std::move(text);
        return {};
      }
      case 't':
        // The cursor still stands on the first letter, since Literal matches the whole word. It
        // does not look at what follows: in {"a":truex} the x is rejected by ObjectBody, which
        // expects a comma or a brace.
        TRY(Literal("true"));
        out.value = true;
        return {};
      case 'f':
        TRY(Literal("false"));
        out.value = false;
        return {};
      case 'n':
        TRY(Literal("null"));
        out.value = std::monostate{};
        return {};
      case ']':
      case '}':
      case ',':
      case ':':
        return base::Errorf("%w: unexpected delimiter: %s", ErrJsonDecode, std::string(1, c));
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          double number = TRY(Number());
          out.value = number;
          return {};
        }
        return Invalid(c, "looking for beginning of value");
    }
  }

  base::Result<void> Literal(std::string_view word) {
    for (char want : word) {
      if (pos_ >= in_.size()) return Fail("unexpected end of JSON input");
      if (in_[pos_] != want) return Invalid(in_[pos_], "in literal");
      ++pos_;
    }
    return {};
  }

  // The JSON number grammar, read into the nearest double. A number beyond
  // the double range fails; one too small for it reads as zero.
  base::Result<double> Number() {
    base::Result<std::string_view> scanned = base::ScanJsonNumber(in_, pos_);
    if (!scanned.ok()) return base::Errorf("%w: %w", ErrJsonDecode, scanned.error());
    std::string_view text = *scanned;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
      // from_chars reports underflow and overflow alike; strtod tells them
      // apart (it returns HUGE_VAL only for overflow).
      std::string copy(text);
      // strtod needs a terminated string, which a view into the line is not, hence the copy. 1e400
      // comes back infinite and is refused below, while 1e-400 passes as a value at or near zero.
      value = std::strtod(copy.c_str(), nullptr);
      if (std::isinf(value)) {
        return base::Errorf("%w: number %s out of range", ErrJsonDecode, copy);
      }
    } else if (ec != std::errc() || end != text.data() + text.size()) {
      // The conversion has to use up the whole scanned token; a partly read number is an error,
      // not a shorter number.
      return Fail("bad number");
    }
    return value;
  }

  // After the opening quote: the text up to and including the closing one.
  base::Result<void> String(std::string& out) {
    base::Result<void> read = base::ReadJsonString(in_, pos_, out);
    // Wrapping keeps the promise that decoding errors match ErrJsonDecode while still carrying the
    // cause.
    if (!read.ok()) return base::Errorf("%w: %w", ErrJsonDecode, read.error());
    return {};
  }

  // A view of the caller's line, which must outlive the Reader. The decoded map owns its strings
  // and does not depend on it.
  std::string_view in_;
  size_t pos_ = 0;
};

}  // namespace ordered_json_detail

base::Result<OrderedMap> DecodeOrderedJSON(std::string_view line) {
  return ordered_json_detail::Reader(line).Line();
}

}  // namespace fblog
