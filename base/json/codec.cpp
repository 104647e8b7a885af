/*
 * Turns values into compact JSON text and JSON text into a read-only tree. The writer appends to
 * one string, and `depth_`, `first_` and `after_key_` decide where commas go; inside an object the
 * caller gives a key before each value, and it closes what it opened before calling Finish.
 * Reading feeds nlohmann's parse events to TreeBuilder, which fills a tree of Nodes owned by the
 * document; a JsonNode is a bare pointer into that tree. The two halves meet in JsonWriter::Raw,
 * which parses the given text, measures its nesting and writes the tree's dump.
 */
#include "base/json/codec.h"

#include <nlohmann/json.hpp>

#include "base/json/escape.h"
#include "base/text/ascii.h"
#include "base/timex/rfc3339.h"

namespace base {

// --- times ----------------------------------------------------------------------

namespace {

using TimePoint = std::chrono::system_clock::time_point;

constexpr std::string_view kZeroTimeText = "0001-01-01T00:00:00Z";

// Whether `text` names the zero time of the written form, 0001-01-01
// midnight UTC, in any of the spellings the parser takes: "t" and "z" in
// either case, a fraction of zeros, or the offset +00:00 or -00:00.
bool IsZeroTimeText(std::string_view text) {
  // The "t" is in lower case because the input is lowered before each comparison.
  constexpr std::string_view kMidnight = "0001-01-01t00:00:00";
  if (text.size() < kMidnight.size()) return false;
  for (size_t i = 0; i < kMidnight.size(); ++i) {
    if (LowerAscii(text[i]) != kMidnight[i]) return false;
  }
  std::string_view rest = text.substr(kMidnight.size());
  if (!rest.empty() && rest.front() == '.') {
    // Index of the first character after the dot that is not a zero. ".000Z" gives 4 and leaves
    // "Z"; ".5Z" and ".Z" give 1, so no zero follows the dot; npos means the text ends without a
    // zone. ".05Z" gives 2 and leaves "5Z", which matches no zone below.
    size_t zeros = rest.find_first_not_of('0', 1);
    if (zeros == 1 || zeros == std::string_view::npos) return false;
    rest.remove_prefix(zeros);
  }
  return rest == "Z" || rest == "z" || rest == "+00:00" || rest == "-00:00";
}

}  // namespace

std::string FormatJsonTime(TimePoint time) {
  // The default time point is 1970-01-01T00:00:00Z, so that very instant is written as year 1 too.
  if (time == TimePoint{}) return std::string(kZeroTimeText);
  return FormatRfc3339Nano(time);
}

Result<TimePoint> ParseJsonTime(std::string_view text) {
  // Year 1 lies outside the clock's range, so this text is mapped before the general parser sees
  // it. Midnight with any other offset, such as +01:00, is not matched here and goes on to the
  // parser.
  if (IsZeroTimeText(text)) return TimePoint{};
  OffsetTime parsed = TRY(ParseRfc3339(text));
  return parsed.time;
}

namespace {

// The number of arrays and objects nested in `node`, itself included.
size_t Nesting(const JsonNode& node) {
  // A scalar gives 0, and `[1,[2]]` gives 2: the inner array counts 1 and the outer one adds 1.
  // The recursion stays within kMaxJsonDepth because the parser refuses deeper documents.
  size_t deepest = 0;
  for (size_t i = 0; i < node.Size(); ++i) deepest = std::max(deepest, Nesting(node.At(i)));
  bool container = node.Kind() == JsonKind::kArray || node.Kind() == JsonKind::kObject;
  return deepest + (container ? 1 : 0);
}

}  // namespace

// --- writer -------------------------------------------------------------------

void JsonWriter::Separate() {
  // This value follows its key's colon, so it takes no comma; the key has already cleared `first_`
  // for the object.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ > 0) {
    if (!first_) out_ += ',';
    first_ = false;
  }
}

void JsonWriter::Value(std::string_view text) {
  if (error_) return;
  Separate();
  out_ += text;
}

void JsonWriter::Int(int64_t value) {
  if (error_) return;
  Separate();
  AppendJsonInt(out_, value);
}

void JsonWriter::Uint(uint64_t value) {
  if (error_) return;
  Separate();
  AppendJsonUint(out_, value);
}

// A failed number appends nothing, and the failure discards the text anyway.
void JsonWriter::Double(double value) {
  if (error_) return;
  Separate();
  Result<void> written = AppendJsonFloat(out_, value);
  if (!written.ok()) Fail(written.error());
}

void JsonWriter::Float(float value) {
  if (error_) return;
  Separate();
  Result<void> written = AppendJsonFloat(out_, value);
  if (!written.ok()) Fail(written.error());
}

void JsonWriter::String(std::string_view value) {
  if (error_) return;
  Separate();
  out_ += '"';
  AppendJsonString(out_, value, kHtmlSafeJson);
  out_ += '"';
}

void JsonWriter::Raw(std::string_view json) {
  if (error_) return;
  Result<JsonDocument> document = JsonDocument::Parse(json);
  if (!document.ok()) return Fail(Errorf("json: invalid raw value: %w", document.error()));
  // The raw value nests inside whatever is open here.
  if (static_cast<size_t>(depth_) + Nesting(document->Root()) >
      static_cast<size_t>(kMaxJsonDepth)) {
    // With 510 containers open, `[[1]]` reaches 512 and passes; with 511 open it would reach 513
    // and fails here, before any of it is written.
    return Fail(ErrJsonTooDeep);
  }
  // The dump is written instead of `json` itself, which drops white space and applies the writer's
  // own escapes. Repeated member names are kept.
  Value(document->Root().Dump());
}

void JsonWriter::BeginObject() {
  // The brace is a value of the parent, so it is written while `first_` and `after_key_` still
  // describe the parent. Setting `first_` any earlier would lose the parent's comma.
  Value("{");
  if (depth_ >= kMaxJsonDepth) Fail(ErrJsonTooDeep);
  // Counted after a failure too, so that the decrement in EndObject stays paired with it.
  ++depth_;
  first_ = true;
}

void JsonWriter::Key(std::string_view key) {
  if (error_) return;
  // Flushed before Separate runs, so the comma and the key begin the next piece.
  if (sink_ != nullptr) Stream();
  Separate();
  out_ += '"';
  AppendJsonString(out_, key, kHtmlSafeJson);
  out_ += "\":";
  after_key_ = true;
}

// `text` starts with the comma that Separate would write; it is dropped
// where Separate writes none.
void JsonWriter::WrittenKey(std::string_view text) {
  if (error_) return;
  // The cases in which Separate adds no comma: right after a key, at the top level, and for the
  // first entry. `,"a":` is then cut to `"a":`, so `text` must not be empty.
  if (after_key_ || depth_ == 0 || first_) {
    Separate();  // writes nothing here
    text.remove_prefix(1);
  } else {
    first_ = false;
  }
  if (sink_ != nullptr) {
    // Called before the append, so `fixed` points at the caller's lasting bytes and not into
    // `out_`, which may move as it grows. For a record with a = 1 and b = 2 the calls are (`{`,
    // `"a":`), then (`1`, `,"b":`), and Finish hands over `2}`.
    sink_(sink_context_, std::string_view(out_).substr(streamed_), text);
    // Counts `text` as handed over although it is appended only below; otherwise the next piece
    // would repeat it.
    streamed_ = out_.size() + text.size();
  }
  out_.append(text.data(), text.size());
  after_key_ = true;
}

void JsonWriter::WrittenMember(std::string_view text) {
  WrittenKey(text);
  after_key_ = false;  // the value is written too
}

namespace json_internal {

// For an int field tagged `json:"n"`, `written` is `,"n":` and `written_empty` is `,"n":0`. `name`
// is a view of the tag or of `info.name`, so that text has to outlive the key, while the two
// written forms own theirs.
FieldKey MakeFieldKey(const FieldInfo& info, std::string_view empty_form) {
  std::string_view tag = info.tag.Get("json");
  FieldKey key;
  key.name = TagName(tag);
  key.skip = key.name == "-";
  if (key.name.empty()) key.name = info.name;
  key.omit_empty = TagHasOption(tag, "omitempty");
  key.written = ",\"";
  AppendJsonString(key.written, key.name, kHtmlSafeJson);
  key.written += "\":";
  if (!empty_form.empty()) key.written_empty = key.written + std::string(empty_form);
  return key;
}

}  // namespace json_internal

void JsonWriter::EndObject() {
  // The closed container is the value just written in its parent.
  if (depth_ > 0) --depth_;
  // Matters after an empty container: in `[{},1]` the inner object leaves `first_` true, and
  // without this the 1 would get no comma.
  first_ = false;
  if (!error_) out_ += '}';
}

void JsonWriter::BeginArray() {
  Value("[");
  if (depth_ >= kMaxJsonDepth) Fail(ErrJsonTooDeep);
  ++depth_;
  first_ = true;
}

// The writer tracks how many containers are open but not their kinds, so the caller has to match
// each End call to its Begin.
void JsonWriter::EndArray() {
  // The closed container is the value just written in its parent.
  if (depth_ > 0) --depth_;
  first_ = false;
  if (!error_) out_ += ']';
}

void JsonWriter::Fail(Error error) {
  if (!error_) error_ = std::move(error);
}

void JsonWriter::StreamTo(PieceSink sink, void* context) {
  sink_ = sink;
  sink_context_ = context;
  // Text written before this call is not handed to the sink.
  streamed_ = out_.size();
}

// Needs a sink; both callers check for one. The piece is a view into `out_`, which later writing
// may reallocate, so it is good only during the call.
void JsonWriter::Stream() {
  if (out_.size() == streamed_) return;
  sink_(sink_context_, std::string_view(out_).substr(streamed_), {});
  streamed_ = out_.size();
}

Result<std::string> JsonWriter::Finish() && {
  // Returns before the last flush. A sink may already have received the start of the text by then,
  // so its consumer has to discard that when Finish fails.
  if (error_) return error_;
  if (sink_ != nullptr) Stream();
  return std::move(out_);
}

// --- document -------------------------------------------------------------------

namespace codec_detail {

// Tells which member of Node's union is in use. The parser reports integers without a minus sign
// as unsigned, those with one as signed, and integers too big for 64 bits as floats.
enum class NumberForm : uint8_t { kSigned, kUnsigned, kFloat };

// Declared ahead because Node and Members contain each other: Node holds only a pointer, so
// Members can be completed after it.
struct Members;

// One value of a parsed document. Objects and arrays keep their entries in
// text order; an array's members have empty keys.
struct Node {
  JsonKind kind = JsonKind::kNull;
  NumberForm form = NumberForm::kSigned;
  bool boolean = false;
  union {
    int64_t signed_value = 0;
    uint64_t unsigned_value;
    double float_value;
  };
  std::string text;  // a string's value, or a float's text as written
  // Set for every array and object, even an empty one, and null for all other kinds. AppendDump
  // and Find rely on this when they dereference it.
  std::unique_ptr<Members> members;
};

struct Members {
  // In an object `keys[i]` names `values[i]`, so both grow together.
  std::vector<std::string> keys;  // objects only
  std::vector<Node> values;
};

// `value` must point to a Node; the header stores a `const void*` so that it need not know this
// type.
const Node& AsNode(const void* value) { return *static_cast<const Node*>(value); }

// JsonNode::String returns a reference, so the empty result needs an object that outlives the
// call.
const std::string& EmptyText() {
  static const std::string empty;
  return empty;
}

// Builds the tree from nlohmann's parse events. Only the innermost open
// container is appended to, so the pointers on `open_` stay valid.
class TreeBuilder {
 public:
  using Json = nlohmann::json;

  explicit TreeBuilder(Node* root) : root_(root) {}

  bool too_deep() const { return too_deep_; }
  const std::string& syntax_error() const { return syntax_error_; }

  bool null() {
    Add(JsonKind::kNull);
    return true;
  }
  bool boolean(bool value) {
    Add(JsonKind::kBool).boolean = value;
    return true;
  }
  bool number_integer(Json::number_integer_t value) {
    Node& node = Add(JsonKind::kNumber);
    node.form = NumberForm::kSigned;
    node.signed_value = value;
    return true;
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    Node& node = Add(JsonKind::kNumber);
    node.form = NumberForm::kUnsigned;
    node.unsigned_value = value;
    return true;
  }
  bool number_float(Json::number_float_t value, const Json::string_t& text) {
    Node& node = Add(JsonKind::kNumber);
    node.form = NumberForm::kFloat;
    node.float_value = value;
    // Kept so that Dump repeats the number as written: 1.50 stays 1.50 instead of passing through
    // a double.
    node.text = text;
    return true;
  }
  bool string(Json::string_t& value) {
    Add(JsonKind::kString).text = std::move(value);
    return true;
  }
  bool binary(Json::binary_t&) { return false; }  // not produced by JSON text
  bool start_object(size_t) { return Open(JsonKind::kObject); }
  bool key(Json::string_t& key) {
    pending_key_ = std::move(key);
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(size_t) { return Open(JsonKind::kArray); }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  // Returning false stops the parser. A number too large for a double, such as 1e999, is reported
  // here as well and so fails as a syntax error.
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& error) {
    syntax_error_ = error.what();
    return false;
  }

 private:
  // Places the next value: the root when nothing is open, else a new entry of the innermost
  // container. The key event comes before its member's value, so `pending_key_` is set by then.
  // Growing `values` may move closed siblings, but nothing on `open_` points to those.
  Node& Add(JsonKind kind) {
    Node* node = root_;
    if (!open_.empty()) {
      Members& members = *open_.back()->members;
      if (open_.back()->kind == JsonKind::kObject) members.keys.push_back(std::move(pending_key_));
      node = &members.values.emplace_back();
    }
    node->kind = kind;
    return *node;
  }

  bool Open(JsonKind kind) {
    // With 512 containers open, the next one is refused before it is added. The limit also bounds
    // the recursion in AppendDump and in destroying the tree.
    if (open_.size() >= static_cast<size_t>(kMaxJsonDepth)) {
      too_deep_ = true;
      return false;
    }
    Node& node = Add(kind);
    node.members = std::make_unique<Members>();
    open_.push_back(&node);
    return true;
  }

  Node* root_;
  std::vector<Node*> open_;  // the open arrays and objects, innermost last
  std::string pending_key_;
  bool too_deep_ = false;
  std::string syntax_error_;
};

// Recursive, one level per open container. Strings and keys get the same escapes as in JsonWriter,
// which lets Raw insert the result unchanged.
void AppendDump(std::string& out, const Node& node) {
  switch (node.kind) {
    case JsonKind::kNull:
      out += "null";
      return;
    case JsonKind::kBool:
      out += node.boolean ? "true" : "false";
      return;
    case JsonKind::kNumber:
      if (node.form == NumberForm::kSigned) {
        AppendJsonInt(out, node.signed_value);
      } else if (node.form == NumberForm::kUnsigned) {
        AppendJsonUint(out, node.unsigned_value);
      } else {
        out += node.text;
      }
      return;
    case JsonKind::kString:
      out += '"';
      AppendJsonString(out, node.text, kHtmlSafeJson);
      out += '"';
      return;
    case JsonKind::kArray:
    case JsonKind::kObject:
      break;
  }
  bool object = node.kind == JsonKind::kObject;
  out += object ? '{' : '[';
  const Members& members = *node.members;
  for (size_t i = 0; i < members.values.size(); ++i) {
    if (i > 0) out += ',';
    if (object) {
      out += '"';
      AppendJsonString(out, members.keys[i], kHtmlSafeJson);
      out += "\":";
    }
    AppendDump(out, members.values[i]);
  }
  out += object ? '}' : ']';
}

}  // namespace codec_detail

using namespace codec_detail;

// Lives on the heap, so moving a JsonDocument leaves the tree where it is and existing JsonNodes
// stay valid. Root must not be called on a moved-from document, whose pointer is null.
struct JsonDocument::Impl {
  Node root;
};

JsonDocument::JsonDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defined here because deleting an Impl needs its complete type,
// which the header lacks.
JsonDocument::JsonDocument(JsonDocument&&) noexcept = default;
JsonDocument& JsonDocument::operator=(JsonDocument&&) noexcept = default;
JsonDocument::~JsonDocument() = default;

Result<JsonDocument> JsonDocument::Parse(std::string_view text) {
  auto impl = std::make_unique<Impl>();
  TreeBuilder builder(&impl->root);
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const nlohmann::json::exception& error) {
    return Errorf("%w: %s", ErrJsonSyntax, error.what());
  }
  // Checked first: a depth stop also makes `parsed` false, but with no syntax message recorded.
  if (builder.too_deep()) return ErrJsonTooDeep;
  if (!parsed) return Errorf("%w: %s", ErrJsonSyntax, builder.syntax_error());
  return JsonDocument(std::move(impl));
}

JsonNode JsonDocument::Root() const { return JsonNode(&impl_->root); }

// --- nodes ----------------------------------------------------------------------

JsonKind JsonNode::Kind() const { return AsNode(value_).kind; }

bool JsonNode::Bool() const {
  return AsNode(value_).kind == JsonKind::kBool && AsNode(value_).boolean;
}

std::optional<int64_t> JsonNode::Int() const {
  const Node& node = AsNode(value_);
  if (node.kind != JsonKind::kNumber) return std::nullopt;
  // Only negative-signed text arrives in this form; a plain 5 is unsigned and takes the range
  // check below. 9223372036854775807 passes that check and 9223372036854775808 does not. 1.0 and
  // 1e2 are floats and give nothing.
  if (node.form == NumberForm::kSigned) return node.signed_value;
  if (node.form == NumberForm::kUnsigned &&
      node.unsigned_value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return static_cast<int64_t>(node.unsigned_value);
  }
  return std::nullopt;
}

std::optional<uint64_t> JsonNode::Uint() const {
  const Node& node = AsNode(value_);
  if (node.kind != JsonKind::kNumber) return std::nullopt;
  if (node.form == NumberForm::kUnsigned) return node.unsigned_value;
  if (node.form == NumberForm::kSigned && node.signed_value >= 0) {
    return static_cast<uint64_t>(node.signed_value);
  }
  return std::nullopt;
}

double JsonNode::Double() const {
  const Node& node = AsNode(value_);
  if (node.kind != JsonKind::kNumber) return 0;
  switch (node.form) {
    case NumberForm::kSigned:
      // Integers beyond 2^53 may round: -9007199254740993 becomes -9007199254740992.
      return static_cast<double>(node.signed_value);
    case NumberForm::kUnsigned:
      return static_cast<double>(node.unsigned_value);
    case NumberForm::kFloat:
      return node.float_value;
  }
  return 0;
}

const std::string& JsonNode::String() const {
  const Node& node = AsNode(value_);
  return node.kind == JsonKind::kString ? node.text : EmptyText();
}

size_t JsonNode::Size() const {
  const Node& node = AsNode(value_);
  return node.members ? node.members->values.size() : 0;
}

// `index` has to be below Size(). For a scalar `members` is null, so the range check in at()
// covers only arrays and objects.
JsonNode JsonNode::At(size_t index) const {
  return JsonNode(&AsNode(value_).members->values.at(index));
}

// Only for objects: an array has no keys, so at() throws std::out_of_range for it.
const std::string& JsonNode::MemberKey(size_t index) const {
  return AsNode(value_).members->keys.at(index);
}

JsonNode JsonNode::MemberValue(size_t index) const { return At(index); }

// Scans all the keys on each call, up to twice when no exact match exists.
std::optional<JsonNode> JsonNode::Find(std::string_view key) const {
  const Node& node = AsNode(value_);
  if (node.kind != JsonKind::kObject) return std::nullopt;
  const Members& members = *node.members;
  // Later members win, as when decoding member by member.
  for (size_t i = members.keys.size(); i-- > 0;) {
    if (members.keys[i] == key) return JsonNode(&members.values[i]);
  }
  // Runs only when no key matched exactly, so an exact match beats a later one that differs in
  // case. Looking for "id" in `{"id":1,"ID":2}` gives 1, and in `{"Id":1,"ID":2}` it gives 2.
  for (size_t i = members.keys.size(); i-- > 0;) {
    const std::string& name = members.keys[i];
    if (EqualFoldAscii(name, key)) {
      return JsonNode(&members.values[i]);
    }
  }
  return std::nullopt;
}

std::string JsonNode::Dump() const {
  std::string out;
  AppendDump(out, AsNode(value_));
  return out;
}

std::string_view JsonNode::KindName() const {
  switch (Kind()) {
    case JsonKind::kNull:
      return "null";
    case JsonKind::kBool:
      return "bool";
    case JsonKind::kNumber:
      return "number";
    case JsonKind::kString:
      return "string";
    case JsonKind::kArray:
      return "array";
    case JsonKind::kObject:
      return "object";
  }
  return "null";
}

namespace json_internal {

// A number read into a bool gives "json: cannot unmarshal number into value of type bool". The
// text names the value's kind but neither its content nor its place in the document.
Error TypeError(const JsonNode& node, std::string_view target) {
  return Errorf("json: cannot unmarshal %s into value of type %s", node.KindName(), target);
}

}  // namespace json_internal

}  // namespace base
