#include "vela/v2irizoz/diagram.h"

#include <string.h>

#include <array>
#include <boost/unordered/unordered_flat_map.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "base/format/format.h"
#include "base/json/escape.h"
#include "base/text/quote.h"

namespace vela::v2irizoz {
namespace {

// One token of a JSON text: a delimiter, a string (decoded), or a number or
// literal (raw). Colons and commas are separators and never come back.
struct HashToken {
  enum Kind { kDelim, kString, kNumber, kLiteral } kind = kDelim;
  char delim = 0;
  std::string text;
};

const base::Error& ErrUnexpectedEnd() {
  static const base::Error& error = base::Error::Sentinel("unexpected EOF");
  return error;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A streaming token reader over one JSON text that knows its input offset:
// the position just after the last token or raw value it read.
class HashTokenReader {
 public:
  explicit HashTokenReader(std::string_view in) : in_(in) {}

  size_t Offset() const { return pos_; }

  base::Result<HashToken> Next() {
    SkipSeparators();
    if (pos_ >= in_.size()) return ErrUnexpectedEnd();
    char c = in_[pos_];
    HashToken token;
    if (c == '{' || c == '}' || c == '[' || c == ']') {
      ++pos_;
      token.kind = HashToken::kDelim;
      token.delim = c;
      return token;
    }
    size_t start = pos_;
    TRY(ScanScalar());
    std::string_view raw = in_.substr(start, pos_ - start);
    if (c == '"') {
      token.kind = HashToken::kString;
      token.text = TRY(DecodeString(raw));
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      token.kind = HashToken::kNumber;
      token.text = std::string(raw);
    } else {
      token.kind = HashToken::kLiteral;
      token.text = std::string(raw);
    }
    return token;
  }

  // Whether another element follows before the closing delimiter.
  bool More() {
    SkipSeparators();
    return pos_ < in_.size() && in_[pos_] != ']' && in_[pos_] != '}';
  }

  // The next whole value as its raw text.
  base::Result<std::string_view> RawValue() {
    SkipSeparators();
    if (pos_ >= in_.size()) return ErrUnexpectedEnd();
    size_t start = pos_;
    char c = in_[pos_];
    if (c != '{' && c != '[') {
      if (c == '}' || c == ']') return InvalidCharacter(c);
      TRY(ScanScalar());
      return in_.substr(start, pos_ - start);
    }
    // A container: count brackets, skipping strings; no recursion.
    size_t depth = 0;
    while (pos_ < in_.size()) {
      char d = in_[pos_];
      if (d == '"') {
        TRY(ScanScalar());
        continue;
      }
      ++pos_;
      if (d == '{' || d == '[') {
        ++depth;
      } else if (d == '}' || d == ']') {
        if (--depth == 0) return in_.substr(start, pos_ - start);
      }
    }
    return ErrUnexpectedEnd();
  }

 private:
  void SkipSeparators() {
    while (pos_ < in_.size() && (IsBlank(in_[pos_]) || in_[pos_] == ':' || in_[pos_] == ',')) {
      ++pos_;
    }
  }

  static base::Error InvalidCharacter(char c) {
    return base::Errorf("invalid character %s looking for beginning of value",
                        base::QuoteRune(static_cast<unsigned char>(c)));
  }

  base::Result<void> ScanScalar() {
    char c = in_[pos_];
    if (c == '"') {
      ++pos_;
      while (pos_ < in_.size()) {
        char d = in_[pos_++];
        if (d == '\\') {
          ++pos_;
        } else if (d == '"') {
          return base::Ok();
        }
      }
      return ErrUnexpectedEnd();
    }
    size_t start = pos_;
    while (pos_ < in_.size()) {
      char d = in_[pos_];
      bool scalar = (d >= '0' && d <= '9') || (d >= 'a' && d <= 'z') || d == '-' || d == '+' ||
                    d == '.' || d == 'E';
      if (!scalar) break;
      ++pos_;
    }
    if (pos_ == start) return InvalidCharacter(c);
    return base::Ok();
  }

  static void AppendUtf8(std::string& out, uint32_t rune) {
    if (rune < 0x80) {
      out += static_cast<char>(rune);
    } else if (rune < 0x800) {
      out += static_cast<char>(0xC0 | (rune >> 6));
      out += static_cast<char>(0x80 | (rune & 0x3F));
    } else if (rune < 0x10000) {
      out += static_cast<char>(0xE0 | (rune >> 12));
      out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (rune & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (rune >> 18));
      out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (rune & 0x3F));
    }
  }

  static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  static bool ReadHex4(std::string_view raw, size_t at, uint32_t* value) {
    if (at + 4 > raw.size()) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) {
      int h = HexValue(raw[at + i]);
      if (h < 0) return false;
      v = v * 16 + static_cast<uint32_t>(h);
    }
    *value = v;
    return true;
  }

  // The text of a quoted JSON string (quotes included in `raw`).
  static base::Result<std::string> DecodeString(std::string_view raw) {
    std::string out;
    std::string_view body = raw.substr(1, raw.size() - 2);
    for (size_t i = 0; i < body.size(); ++i) {
      char c = body[i];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (++i >= body.size()) return base::Error::New("invalid escape in string literal");
      switch (body[i]) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t rune = 0;
          if (!ReadHex4(body, i + 1, &rune)) {
            return base::Error::New("invalid escape in string literal");
          }
          i += 4;
          uint32_t low = 0;
          if (rune >= 0xD800 && rune < 0xDC00 && i + 2 < body.size() && body[i + 1] == '\\' &&
              body[i + 2] == 'u' && ReadHex4(body, i + 3, &low) && low >= 0xDC00 && low < 0xE000) {
            rune = 0x10000 + ((rune - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          } else if (rune >= 0xD800 && rune < 0xE000) {
            rune = 0xFFFD;
          }
          AppendUtf8(out, rune);
          break;
        }
        default:
          return base::Error::New("invalid escape in string literal");
      }
    }
    return out;
  }

  std::string_view in_;
  size_t pos_ = 0;
};

// Go-style type names of tokens, for "object key has type %T".
std::string_view TokenTypeName(const HashToken& token) {
  switch (token.kind) {
    case HashToken::kDelim:
      return "json.Delim";
    case HashToken::kString:
      return "string";
    case HashToken::kNumber:
      return "float64";
    case HashToken::kLiteral:
      return token.text == "null" ? "<nil>" : "bool";
  }
  return "";
}

std::string TokenText(const HashToken& token) {
  return token.kind == HashToken::kDelim ? std::string(1, token.delim) : token.text;
}

constexpr std::array<std::string_view, 11> kURLMembers = {
    "Scheme",   "Opaque",     "User",     "Host",     "Path",       "RawPath",
    "OmitHost", "ForceQuery", "RawQuery", "Fragment", "RawFragment"};

// The copying walk of StabilizeHashURLs.
class HashURLWalk {
 public:
  explicit HashURLWalk(std::string_view in) : in_(in), reader_(in) {}

  base::Result<std::string> Run() {
    TRY(Walk(0));
    out_.append(in_.substr(copied_));
    return std::move(out_);
  }

 private:
  base::Result<void> Walk(int depth) {
    if (depth > base::kMaxJsonDepth) {
      return base::Error::New("decode diagram hash JSON: nesting too deep");
    }
    HashToken token = TRY(reader_.Next());
    if (token.kind != HashToken::kDelim) return base::Ok();
    if (token.delim == '[') {
      while (reader_.More()) TRY(Walk(depth + 1));
      HashToken close = TRY(reader_.Next());
      if (close.kind != HashToken::kDelim || close.delim != ']') {
        return base::Errorf("decode diagram hash JSON: got closing token %s, want ]",
                            TokenText(close));
      }
      return base::Ok();
    }
    if (token.delim == '{') {
      while (reader_.More()) {
        HashToken key = TRY(reader_.Next());
        if (key.kind != HashToken::kString) {
          return base::Errorf("decode diagram hash JSON: object key has type %s",
                              TokenTypeName(key));
        }
        if (key.text == "icon") {
          TRY(RewriteIcon());
        } else {
          TRY(Walk(depth + 1));
        }
      }
      HashToken close = TRY(reader_.Next());
      if (close.kind != HashToken::kDelim || close.delim != '}') {
        return base::Errorf("decode diagram hash JSON: got closing token %s, want }",
                            TokenText(close));
      }
      return base::Ok();
    }
    return base::Errorf("decode diagram hash JSON: unexpected delimiter %s",
                        base::Quote(std::string(1, token.delim)));
  }

  // Where the value after a key starts: blanks, one colon, blanks.
  base::Result<size_t> ValueStart(size_t at) const {
    while (at < in_.size() && IsBlank(in_[at])) ++at;
    if (at < in_.size() && in_[at] == ':') ++at;
    while (at < in_.size() && IsBlank(in_[at])) ++at;
    if (at >= in_.size()) {
      return base::Error::New("decode icon URL for stable diagram hash: missing value");
    }
    return at;
  }

  base::Result<void> RewriteIcon() {
    size_t start = TRY(ValueStart(reader_.Offset()));
    base::Result<std::string_view> raw = reader_.RawValue();
    if (!raw.ok()) {
      return base::Errorf("decode icon URL for stable diagram hash: %w", raw.error());
    }
    if (*raw == "null") return base::Ok();
    std::string canonical = TRY(StableHashURL(*raw));
    size_t end = reader_.Offset();
    if (start > end || end > in_.size()) {
      return base::Errorf("decode icon URL for stable diagram hash: invalid offsets %d:%d", start,
                          end);
    }
    out_.append(in_.substr(copied_, start - copied_));
    out_ += canonical;
    copied_ = end;
    return base::Ok();
  }

  std::string_view in_;
  HashTokenReader reader_;
  std::string out_;
  size_t copied_ = 0;
};

// FNV-1a, 32 bits.
constexpr uint32_t kFnvOffset = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;

uint32_t Fnv1a(uint32_t h, std::string_view bytes) {
  for (unsigned char b : bytes) {
    h ^= b;
    h *= kFnvPrime;
  }
  return h;
}

// Sinks for the byte form: one collects the bytes, one hashes them.
struct ByteSink {
  static constexpr bool kStreams = false;
  void operator()(std::string_view chunk) { out += chunk; }
  std::string out;
};

// FNV-1a over one fixed text as a single step. A byte's xor changes only
// the low byte of the state, and the low byte's next value depends on
// nothing else, so from any state h the text leads to
// h * kFnvPrime^n + offsets[h & 0xff].
struct FixedStep {
  explicit FixedStep(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) power *= kFnvPrime;
    for (uint32_t low = 0; low < offsets.size(); ++low) {
      offsets[low] = Fnv1a(low, text) - low * power;
    }
  }
  uint32_t Apply(uint32_t h) const { return h * power + offsets[h & 0xFF]; }

  uint32_t power = 1;
  std::array<uint32_t, 256> offsets{};
};

// Fixed texts shorter than this are hashed byte by byte: a step costs
// about as much as a few bytes.
constexpr size_t kMinFixedStep = 6;
// A text's step is made on its use number kUsesBeforeStep: making it costs
// about as much as hashing the text a few hundred times, which small boards
// never do.
constexpr uint32_t kUsesBeforeStep = 64;
// Steps kept per thread (1 KiB each) and texts counted. The writer's fixed
// texts are record keys, alone and with an empty value, a few per member
// of each record type (a few hundred for the diagram's records); texts
// beyond the limits are hashed byte by byte.
constexpr size_t kMaxFixedSteps = 2048;
constexpr size_t kMaxFixedTexts = 8192;

// The steps of the fixed texts met on this thread, by address (the writer
// promises that a fixed text's bytes never change).
class FixedSteps {
 public:
  static FixedSteps& ForThread() {
    thread_local FixedSteps steps;
    return steps;
  }

  uint32_t Hash(uint32_t h, std::string_view text) {
    if (text.size() < kMinFixedStep) return Fnv1a(h, text);
    if (const FixedStep* step = Find(text)) return step->Apply(h);
    return Fnv1a(h, text);
  }

 private:
  // A fixed text by where its bytes lie.
  struct Key {
    const char* data;
    size_t size;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const {
      return static_cast<size_t>(reinterpret_cast<uintptr_t>(key.data) ^
                                 (static_cast<uint64_t>(key.size) << 48));
    }
  };
  struct Entry {
    uint32_t uses = 0;
    const FixedStep* step = nullptr;
  };

  // The text's step, or null while it is not made (yet).
  const FixedStep* Find(std::string_view text) {
    auto it = texts_.find(Key{text.data(), text.size()});
    if (it == texts_.end()) {
      Remember(text);
      return nullptr;
    }
    Entry& entry = it->second;
    if (entry.step != nullptr) return entry.step;
    return ++entry.uses < kUsesBeforeStep ? nullptr : MakeStep(entry, text);
  }

  // The rare paths, kept out of the lookup's way.
  [[gnu::noinline]] const FixedStep* MakeStep(Entry& entry, std::string_view text) {
    entry.uses = kUsesBeforeStep;
    if (steps_.size() >= kMaxFixedSteps) return nullptr;
    steps_.push_back(std::make_unique<FixedStep>(text));
    entry.step = steps_.back().get();
    return entry.step;
  }

  [[gnu::noinline]] void Remember(std::string_view text) {
    if (texts_.size() >= kMaxFixedTexts) return;
    texts_.emplace(Key{text.data(), text.size()}, Entry{1, nullptr});
  }

  boost::unordered_flat_map<Key, Entry, KeyHash> texts_;
  std::vector<std::unique_ptr<FixedStep>> steps_;
};

// Hashes each piece of a value's JSON while the writer is still at work on
// the next (FNV-1a goes one byte at a time, so a second pass over the text
// would cost as much again); record keys, the bulk of the text, go in one
// step each once they recur.
struct HashSink {
  static constexpr bool kStreams = true;
  void operator()(std::string_view chunk) { h = Fnv1a(h, chunk); }
  static void Piece(void* self, std::string_view piece, std::string_view fixed) {
    auto* sink = static_cast<HashSink*>(self);
    uint32_t h = Fnv1a(sink->h, piece);
    if (!fixed.empty()) h = sink->steps->Hash(h, fixed);
    sink->h = h;
  }
  uint32_t h = kFnvOffset;
  FixedSteps* steps = &FixedSteps::ForThread();
};

// Hashes a value's JSON text as the JSON writer would write it, without
// writing it: keys go in by their steps, other bytes one at a time. It
// follows the writer's separator rules call for call. What it does not
// take on itself it leaves to the written text (Failed): an icon object
// (its text is rewritten before hashing), raw JSON, a value the writer
// refuses (a float that is not finite) and nesting beyond the writer's
// limit, which the writer reports.
class HashingWriter {
 public:
  // `scratch` is storage for one value's text at a time.
  HashingWriter(uint32_t h, FixedSteps* steps, std::string& scratch)
      : h_(h), steps_(steps), scratch_(scratch) {}
  uint32_t Hash() const { return h_; }

  bool Failed() const { return failed_; }
  void Null() { Value("null"); }
  void Bool(bool value) { Value(value ? "true" : "false"); }
  void Int(int64_t value) {
    if (failed_) return;
    scratch_.clear();
    base::AppendJsonInt(scratch_, value);
    Value(scratch_);
  }
  void Uint(uint64_t value) {
    if (failed_) return;
    scratch_.clear();
    base::AppendJsonUint(scratch_, value);
    Value(scratch_);
  }
  void Double(double value) { Number(value); }
  void Float(float value) { Number(value); }
  void String(std::string_view value) {
    if (failed_) return;
    Separate();
    scratch_.assign(1, '"');
    base::AppendJsonString(scratch_, value, base::kHtmlSafeJson);
    scratch_ += '"';
    Bytes(scratch_);
    key_is_icon_ = false;
  }
  void Raw(std::string_view) { failed_ = true; }
  void Key(std::string_view key) {
    if (failed_) return;
    Separate();
    scratch_.assign(1, '"');
    base::AppendJsonString(scratch_, key, base::kHtmlSafeJson);
    scratch_ += "\":";
    Bytes(scratch_);
    after_key_ = true;
    key_is_icon_ = EndsWithIconKey(scratch_);
  }
  void BeginObject() {
    // The text holds `"icon":{`: it is rewritten before it is hashed.
    if (after_key_ && key_is_icon_) failed_ = true;
    Open('{');
  }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  void WrittenKey(std::string_view text) {
    if (failed_) return;
    if (after_key_ || depth_ == 0 || first_) {
      Separate();
      text.remove_prefix(1);
    } else {
      first_ = false;
    }
    h_ = steps_->Hash(h_, text);
    after_key_ = true;
    key_is_icon_ = EndsWithIconKey(text);
  }
  void WrittenMember(std::string_view text) {
    WrittenKey(text);
    after_key_ = false;
    key_is_icon_ = false;
  }

 private:
  static bool EndsWithIconKey(std::string_view written) {
    static constexpr std::string_view kIcon = R"("icon":)";
    size_t n = written.size();
    // Keys end `":`; the `n` of "icon" rules out nearly all others at once.
    return n >= kIcon.size() && written[n - 3] == 'n' &&
           memcmp(written.data() + n - kIcon.size(), kIcon.data(), kIcon.size()) == 0;
  }
  template <typename Float>
  void Number(Float value) {
    if (failed_) return;
    scratch_.clear();
    if (!base::AppendJsonFloat(scratch_, value).ok()) {
      failed_ = true;
      return;
    }
    Value(scratch_);
  }
  void Separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (depth_ > 0) {
      if (!first_) Byte(',');
      first_ = false;
    }
  }
  void Value(std::string_view text) {
    if (failed_) return;
    Separate();
    Bytes(text);
    key_is_icon_ = false;
  }
  void Open(char bracket) {
    if (failed_) return;
    Separate();
    Byte(bracket);
    key_is_icon_ = false;
    if (depth_ >= base::kMaxJsonDepth) failed_ = true;
    ++depth_;
    first_ = true;
  }
  void Close(char bracket) {
    if (depth_ > 0) --depth_;
    first_ = false;
    if (!failed_) Byte(bracket);
  }
  void Byte(char c) { h_ = (h_ ^ static_cast<unsigned char>(c)) * kFnvPrime; }
  void Bytes(std::string_view text) { h_ = Fnv1a(h_, text); }

  uint32_t h_;
  FixedSteps* steps_;
  std::string& scratch_;
  int depth_ = 0;
  bool first_ = true;
  bool after_key_ = false;
  bool key_is_icon_ = false;  // the last key written is "icon" (its text ends `"icon":`)
  bool failed_ = false;
};

// MarshalHashJSON of one value, in `buffer`'s reused storage.
template <typename T, typename Sink>
base::Result<void> SinkHashJSON(const T& value, Sink& sink, std::string& buffer) {
  if constexpr (Sink::kStreams) {
    // Most values are hashed straight from the record; the rest from their
    // written text.
    HashingWriter direct(sink.h, sink.steps, buffer);
    base::json_internal::WriteJson(direct, value);
    if (!direct.Failed()) {
      sink.h = direct.Hash();
      return base::Ok();
    }
    Sink before = sink;
    TRY(base::EncodeJsonTo(value, buffer, &Sink::Piece, &sink));
    if (!HasIconObject(buffer)) return base::Ok();
    sink = before;  // the text hashed is the rewritten one
  } else {
    TRY(base::EncodeJsonTo(value, buffer));
    if (!HasIconObject(buffer)) {
      sink(buffer);
      return base::Ok();
    }
  }
  sink(TRY(StabilizeHashURLs(buffer)));
  return base::Ok();
}

// MarshalHashJSON of a list, element by element: the same bytes without
// the whole list's text (an icon object lies within one element).
template <typename T, typename Sink>
base::Result<void> SinkHashList(const SharedList<T>& list, Sink& sink, std::string& buffer) {
  if (!list) {
    sink("null");
    return base::Ok();
  }
  sink("[");
  for (size_t i = 0; i < list->size(); ++i) {
    if (i > 0) sink(",");
    TRY(SinkHashJSON((*list)[i], sink, buffer));
  }
  sink("]");
  return base::Ok();
}

// Hands each chunk of the byte form to `sink` in order, so the id can be
// hashed without building the whole byte form first.
template <typename Sink>
base::Result<void> WalkBytes(const Diagram& board, Sink& sink, int depth, int& boards,
                             std::string& buffer) {
  TRY(SinkHashList(board.shapes, sink, buffer));
  TRY(SinkHashList(board.connections, sink, buffer));
  TRY(SinkHashJSON(board.root, sink, buffer));
  if (board.config) sink(TRY(base::EncodeJson(*board.config)));
  if (board.tween_duration_ms != 0) {
    std::string tween = "tween-ms:" + std::to_string(board.tween_duration_ms);
    for (int64_t end : board.tween_frame_ends_ms) {
      tween += ',';
      tween += std::to_string(end);
    }
    sink(tween);
  }
  for (const std::vector<DiagramRef>* list :
       {&board.layers, &board.scenarios, &board.steps, &board.tween_frames}) {
    for (const DiagramRef& child : *list) {
      if (!child) return base::Error::New("diagram hash: sub-board is nil");
      if (depth + 1 > kMaxHashBoardDepth) {
        return base::Errorf("diagram hash: board tree exceeds depth %d", kMaxHashBoardDepth);
      }
      if (++boards > kMaxHashBoards) {
        return base::Errorf("diagram hash: board tree exceeds %d total boards", kMaxHashBoards);
      }
      TRY(WalkBytes(*child, sink, depth + 1, boards, buffer));
    }
  }
  return base::Ok();
}

}  // namespace

bool HasIconObject(std::string_view json) {
  // Braces are rare in the writer's output: each one found by memchr is
  // checked for the key before it, in constant time.
  static constexpr std::string_view kKey = R"("icon":)";
  const char* begin = json.data();
  const char* end = begin + json.size();
  for (const char* at = begin + std::min(kKey.size(), json.size()); at < end; ++at) {
    at = static_cast<const char*>(memchr(at, '{', static_cast<size_t>(end - at)));
    if (at == nullptr) return false;
    if (std::string_view(at - kKey.size(), kKey.size()) == kKey) return true;
  }
  return false;
}

base::Result<std::string> StabilizeHashURLs(std::string_view json) {
  return HashURLWalk(json).Run();
}

base::Result<std::string> StableHashURL(std::string_view object) {
  HashTokenReader reader(object);
  std::map<std::string, std::string_view> members;
  auto parse = [&]() -> base::Result<void> {
    HashToken open = TRY(reader.Next());
    if (open.kind != HashToken::kDelim || open.delim != '{') {
      return base::Errorf("cannot unmarshal %s into a map", TokenText(open));
    }
    while (reader.More()) {
      HashToken key = TRY(reader.Next());
      if (key.kind != HashToken::kString) {
        return base::Errorf("invalid object key %s", TokenText(key));
      }
      members[key.text] = TRY(reader.RawValue());
    }
    HashToken close = TRY(reader.Next());
    if (close.kind != HashToken::kDelim || close.delim != '}') {
      return base::Errorf("invalid character %s after object key:value pair",
                          base::Quote(TokenText(close)));
    }
    return base::Ok();
  };
  base::Result<void> parsed = parse();
  if (!parsed.ok()) {
    return base::Errorf("decode icon URL for stable diagram hash: %w", parsed.error());
  }
  if (members.size() != kURLMembers.size()) {
    return base::Errorf("decode icon URL for stable diagram hash: got %d fields, want %d",
                        members.size(), kURLMembers.size());
  }
  std::string out = "{";
  for (size_t i = 0; i < kURLMembers.size(); ++i) {
    auto found = members.find(std::string(kURLMembers[i]));
    if (found == members.end()) {
      return base::Errorf("decode icon URL for stable diagram hash: missing field %s",
                          base::Quote(kURLMembers[i]));
    }
    if (i > 0) out += ',';
    out += '"';
    out += kURLMembers[i];
    out += "\":";
    out += found->second;
  }
  out += '}';
  return out;
}

base::Result<std::string> Diagram::Bytes() const {
  ByteSink bytes;
  std::string buffer;
  int boards = 1;
  TRY(WalkBytes(*this, bytes, 0, boards, buffer));
  return std::move(bytes.out);
}

base::Result<std::string> Diagram::HashID(std::optional<std::string_view> salt) const {
  HashSink hash;
  int boards = 1;
  std::string buffer;
  TRY(WalkBytes(*this, hash, 0, boards, buffer));
  uint32_t h = hash.h;
  if (salt) h = Fnv1a(h, *salt);
  return "vela-" + std::to_string(h);
}

std::optional<int64_t> ResolveAnimateInterval(const Config* config,
                                              std::optional<int64_t> override_value) {
  if (override_value) return override_value;
  if (config == nullptr) return std::nullopt;
  return config->animate_interval;
}

std::optional<bool> ResolveForceAppendix(const Config* config, std::optional<bool> override_value) {
  if (override_value) return override_value;
  if (config == nullptr) return std::nullopt;
  return config->force_appendix;
}

const std::set<std::string, std::less<>>& ArrowheadShapeKeywords() {
  static const std::set<std::string, std::less<>> keywords{
      "none",   "arrow",   "triangle",        "diamond",          "circle", "box",
      "cf-one", "cf-many", "cf-one-required", "cf-many-required", "cross"};
  return keywords;
}

const std::map<std::string, std::string, std::less<>>& KeywordToOutlineType() {
  static const std::map<std::string, std::string, std::less<>> table{
      {"", "Square"},
      {"rectangle", "Square"},
      {"square", "RealSquare"},
      {"page", "Page"},
      {"parallelogram", "Parallelogram"},
      {"document", "Document"},
      {"cylinder", "Cylinder"},
      {"queue", "Queue"},
      {"package", "Package"},
      {"step", "Step"},
      {"callout", "Callout"},
      {"sequence_diagram", "Square"},
      {"hierarchy", "Square"},
      {"stored_data", "StoredData"},
      {"person", "Person"},
      {"c4-person", "C4Person"},
      {"diamond", "Diamond"},
      {"oval", "Oval"},
      {"circle", "Circle"},
      {"hexagon", "Hexagon"},
      {"cloud", "Cloud"},
      {"text", "Text"},
      {"code", "Code"},
      {"class", "Class"},
      {"sql_table", "Table"},
      {"image", "Image"},
  };
  return table;
}

const std::map<std::string, std::string, std::less<>>& OutlineTypeToKeyword() {
  static const std::map<std::string, std::string, std::less<>> table = [] {
    std::map<std::string, std::string, std::less<>> reverse;
    for (const auto& [keyword, outline] : KeywordToOutlineType()) reverse[outline] = keyword;
    reverse["Square"] = "rectangle";
    return reverse;
  }();
  return table;
}

}  // namespace vela::v2irizoz
