/*
 * Turns values into JSON text and back on top of nlohmann's ordered_json, with helpers for RFC
 * 3339 times and base64. JsonWriter appends to one string: each value passes through Separate,
 * which places the commas, and the first failure is kept, silences later output and comes out of
 * Finish. JsonDocument::Parse builds a tree that the document owns, and each JsonNode is a bare
 * pointer into it, so the document must outlive its nodes. Raw joins the two halves by parsing its
 * input and writing the dumped tree.
 */
#include "weft/pkg/app/json_codec.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "weft/pkg/errors/json_text.h"

namespace weft::app {

namespace {

using Json = nlohmann::ordered_json;

const Json& AsJson(const void* node) { return *static_cast<const Json*>(node); }

std::string_view KindText(const Json& node) {
  switch (node.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    default:
      return "number";
  }
}

}  // namespace

// --- times and bytes ---------------------------------------------------------

std::string FormatRfc3339(TimePoint time) {
  using namespace std::chrono;
  if (time == TimePoint{}) return "0001-01-01T00:00:00Z";
  // floor rounds towards the past, so since_midnight is never negative, even before 1970: one
  // second before the epoch gives 1969-12-31 and 23:59:59.
  sys_days day = floor<days>(time);
  year_month_day date(day);
  auto since_midnight = duration_cast<nanoseconds>(time - day);
  hh_mm_ss<nanoseconds> clock(since_midnight);
  // The formatter pads with spaces only; dates need zeros.
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  std::string out = buffer;
  int64_t fraction = clock.subseconds().count();
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    // Leading zeros carry the scale: 5000000 ns has seven digits, becomes 005000000 and, with its
    // trailing zeros removed, is written as .005.
    digits.insert(0, 9 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  out += 'Z';
  return out;
}

base::Result<TimePoint> ParseRfc3339(std::string_view text) {
  using namespace std::chrono;
  auto bad = [&] { return base::Errorf("parsing time %q: not an RFC 3339 time", text); };
  auto number = [&](size_t at, size_t width, int* out) {
    if (at + width > text.size()) return false;
    auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + width, *out);
    return ec == std::errc() && end == text.data() + at + width;
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The size test runs before the fixed indexes are read: 19 characters of date and time plus at
  // least one for the zone. number checks its own bounds, so it can go first.
  if (!number(0, 4, &year) || text.size() < 20 || text[4] != '-' || !number(5, 2, &month) ||
      text[7] != '-' || !number(8, 2, &day) || (text[10] != 'T' && text[10] != 't') ||
      !number(11, 2, &hour) || text[13] != ':' || !number(14, 2, &minute) || text[16] != ':' ||
      !number(17, 2, &second)) {
    return bad();
  }
  size_t at = 19;
  int64_t nanos = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Digits after the ninth are read but dropped, and fewer are scaled up below: .25 gives 25,
      // then seven multiplications by ten make 250000000.
      if (digits < 9) nanos = nanos * 10 + (text[at] - '0');
      ++digits;
      ++at;
    }
    if (digits == 0) return bad();
    for (size_t k = digits; k < 9; ++k) nanos *= 10;
  }
  int offset_minutes = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && text[at + 3] == ':') {
    int offset_hours = 0, offset_mins = 0;
    if (!number(at + 1, 2, &offset_hours) || !number(at + 4, 2, &offset_mins)) return bad();
    // A plus sign means local time is ahead of UTC, so the offset is subtracted below:
    // 12:00:00+02:00 gives 120 and ends as 10:00 UTC.
    offset_minutes = (offset_hours * 60 + offset_mins) * (text[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return bad();
  }
  // Second 60 is let through, as leap seconds are written that way; the sum below carries it, so
  // 23:59:60 becomes midnight of the next day.
  if (at != text.size() || month < 1 || month > 12 || hour > 23 || minute > 59 || second > 60) {
    return bad();
  }
  year_month_day date{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
  if (!date.ok()) return bad();
  // The year 1 text stands for the default time and must be matched before the range check, which
  // would refuse its year.
  if (year == 1 && month == 1 && day == 1 && hour == 0 && minute == 0 && second == 0 &&
      nanos == 0 && offset_minutes == 0) {
    return TimePoint{};
  }
  // system_clock counts nanoseconds in 64 bits: about the years 1678 to 2262.
  if (year < 1678 || year > 2261) return base::Errorf("parsing time %q: year out of range", text);
  sys_time<nanoseconds> point = sys_days(date) + hours(hour) + minutes(minute) + seconds(second) +
                                nanoseconds(nanos) - minutes(offset_minutes);
  return time_point_cast<TimePoint::duration>(point);
}

std::string EncodeBase64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t group = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(group >> shift) & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes are left, and the missing low bits are zero. "Hi" makes the group 0x486900,
    // whose first three sextets are 18, 6 and 36, giving "SGk=".
    uint32_t group = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

base::Result<std::string> DecodeBase64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return base::Error::New("illegal base64 data: bad length");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    // Padding counts only in the last four characters; an = elsewhere reaches value and fails. In
    // "ab=c" the count is 1, which covers only the fourth place, so the = in the third is refused.
    int padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
    uint32_t group = 0;
    for (int k = 0; k < 4; ++k) {
      int digit = k >= 4 - padding ? 0 : value(text[i + k]);
      if (digit < 0) return base::Errorf("illegal base64 data at input byte %d", i + k);
      group = group << 6 | static_cast<uint32_t>(digit);
    }
    out += static_cast<char>(group >> 16);
    if (padding < 2) out += static_cast<char>((group >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(group & 0xFF);
  }
  return out;
}

// --- writer -------------------------------------------------------------------

void JsonWriter::Separate() {
  // A value right after its key takes no comma, as Key has already placed one if needed.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // first_ has one entry per open container, true until something is written in it. It is empty at
  // the top level, where no comma is added.
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

void JsonWriter::Value(std::string_view text) {
  if (error_) return;
  Separate();
  out_ += text;
}

void JsonWriter::Int(int64_t value) { Value(std::to_string(value)); }
void JsonWriter::Uint(uint64_t value) { Value(std::to_string(value)); }

void JsonWriter::Double(double value) {
  std::string text;
  base::Result<void> written = errors::AppendJsonFloat(text, value);
  if (!written.ok()) {
    Fail(base::Errorf("json: unsupported value: %w", written.error()));
    return;
  }
  Value(text);
}

void JsonWriter::String(std::string_view value) {
  if (error_) return;
  Separate();
  errors::AppendJsonString(out_, value);
}

void JsonWriter::Raw(std::string_view json) {
  if (error_) return;
  // Parsing first keeps malformed text out of the output, and the dump gives it the writer's
  // compact form and escapes.
  base::Result<JsonDocument> document = JsonDocument::Parse(json);
  if (!document.ok()) {
    Fail(base::Errorf("json: invalid raw value: %w", document.error()));
    return;
  }
  Value(document->Root().Dump());
}

void JsonWriter::BeginObject() {
  // The brace goes out before the push so that its comma is judged by the parent's entry. The push
  // happens even after a failure, because EndObject pops regardless and the two must stay paired.
  Value("{");
  if (first_.size() >= kMaxJsonDepth) Fail(base::Error::New("json: nesting too deep"));
  first_.push_back(true);
}

void JsonWriter::Key(std::string_view key) {
  if (error_) return;
  Separate();
  errors::AppendJsonString(out_, key);
  out_ += ':';
  after_key_ = true;
}

void JsonWriter::EndObject() {
  if (!first_.empty()) first_.pop_back();
  if (!error_) out_ += '}';
}

void JsonWriter::BeginArray() {
  Value("[");
  if (first_.size() >= kMaxJsonDepth) Fail(base::Error::New("json: nesting too deep"));
  first_.push_back(true);
}

void JsonWriter::EndArray() {
  if (!first_.empty()) first_.pop_back();
  if (!error_) out_ += ']';
}

void JsonWriter::Fail(base::Error error) {
  if (!error_) error_ = std::move(error);
}

base::Result<std::string> JsonWriter::Finish() && {
  if (error_) return error_;
  return std::move(out_);
}

// --- reader -------------------------------------------------------------------

struct JsonDocument::Impl {
  // Lives on the heap behind impl_, so moving a JsonDocument leaves its address, and the nodes
  // pointing at it, valid.
  Json root;
};

JsonDocument::JsonDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
JsonDocument::JsonDocument(JsonDocument&&) noexcept = default;
JsonDocument& JsonDocument::operator=(JsonDocument&&) noexcept = default;
JsonDocument::~JsonDocument() = default;

base::Result<JsonDocument> JsonDocument::Parse(std::string_view text) {
  auto impl = std::make_unique<Impl>();
  bool too_deep = false;
  // nlohmann reports nesting 0 for the outermost container, so kMaxJsonDepth levels pass and the
  // next fails, as in the writer. Returning false only discards values and does not stop the
  // parser, which is why too_deep is tested again afterwards.
  Json::parser_callback_t limit = [&](int nesting, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        nesting >= kMaxJsonDepth) {
      too_deep = true;
    }
    return !too_deep;
  };
  try {
    impl->root = Json::parse(text.begin(), text.end(), limit);
  } catch (const Json::exception& error) {
    return base::Errorf("json: %s", error.what());
  }
  if (too_deep) return base::Error::New("json: nesting too deep");
  return JsonDocument(std::move(impl));
}

JsonNode JsonDocument::Root() const { return JsonNode(&impl_->root); }

JsonNode::Kind JsonNode::kind() const {
  switch (AsJson(node_).type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return Kind::kNull;
    case Json::value_t::boolean:
      return Kind::kBool;
    case Json::value_t::string:
      return Kind::kString;
    case Json::value_t::array:
      return Kind::kArray;
    case Json::value_t::object:
      return Kind::kObject;
    default:
      return Kind::kNumber;
  }
}

// Throws nlohmann's type_error for any other kind, so check kind() first; String does the same.
bool JsonNode::Bool() const { return AsJson(node_).get<bool>(); }

bool JsonNode::Int(int64_t* out) const {
  const Json& node = AsJson(node_);
  // is_number_integer is also true for unsigned values, hence the second test. The parser stores
  // 42 as unsigned and -42 as signed; 1.0 is a float and is refused by both Int and Uint.
  if (node.is_number_integer() && !node.is_number_unsigned()) {
    *out = node.get<int64_t>();
    return true;
  }
  if (node.is_number_unsigned()) {
    uint64_t value = node.get<uint64_t>();
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    *out = static_cast<int64_t>(value);
    return true;
  }
  return false;
}

bool JsonNode::Uint(uint64_t* out) const {
  const Json& node = AsJson(node_);
  if (node.is_number_unsigned()) {
    *out = node.get<uint64_t>();
    return true;
  }
  if (node.is_number_integer() && node.get<int64_t>() >= 0) {
    *out = static_cast<uint64_t>(node.get<int64_t>());
    return true;
  }
  return false;
}

double JsonNode::Double() const { return AsJson(node_).get<double>(); }
const std::string& JsonNode::String() const { return AsJson(node_).get_ref<const std::string&>(); }
size_t JsonNode::Size() const { return AsJson(node_).size(); }
JsonNode JsonNode::At(size_t index) const { return JsonNode(&AsJson(node_)[index]); }

const std::string& JsonNode::MemberKey(size_t index) const {
  // Members come in document order, since ordered_json keeps insertion order. std::next walks
  // there step by step, and index must be below Size().
  return std::next(AsJson(node_).begin(), index).key();
}

JsonNode JsonNode::MemberValue(size_t index) const {
  return JsonNode(&*std::next(AsJson(node_).begin(), index));
}

std::optional<JsonNode> JsonNode::Find(std::string_view key) const {
  const Json& node = AsJson(node_);
  // An exact match wins over a case-insensitive one: with {"ID":1,"id":2}, "id" finds 2, while
  // "Id" falls through to the loop and finds 1. The node should be an object, as it.key() throws
  // for the elements of an array.
  auto exact = node.find(std::string(key));
  if (exact != node.end()) return JsonNode(&*exact);
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (auto it = node.begin(); it != node.end(); ++it) {
    const std::string& name = it.key();
    if (name.size() == key.size() &&
        std::equal(name.begin(), name.end(), key.begin(),
                   [&](char a, char b) { return lower(a) == lower(b); })) {
      return JsonNode(&*it);
    }
  }
  return std::nullopt;
}

std::string JsonNode::Dump() const {
  // nlohmann does not escape <, > and &; the writer's rules apply here too.
  std::string text = AsJson(node_).dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  // In JSON text these three characters occur only inside strings, so replacing them byte by byte
  // leaves the structure intact.
  for (char c : text) {
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else {
      out += c;
    }
  }
  return out;
}

std::string_view JsonNode::KindName() const { return KindText(AsJson(node_)); }

namespace internal {

base::Error JsonTypeError(const JsonNode& node, std::string_view target) {
  return base::Errorf("json: cannot unmarshal %s into value of type %s", node.KindName(), target);
}

}  // namespace internal

}  // namespace weft::app
