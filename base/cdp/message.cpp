#include "base/cdp/message.h"

#include <charconv>

#include "base/format/format.h"
#include "base/json/escape.h"
#include "base/json/scan.h"

namespace base::cdp {
namespace message_detail {

// Walks one frame: checks JSON syntax everywhere and reads the few members
// the client needs.
class Scanner {
 public:
  explicit Scanner(std::string_view in) : in_(in) {}

  Result<Message> Frame() {
    Message message;
    SkipSpace();
    TRY(Members([&](const std::string& key) { return Member(key, message); }));
    SkipSpace();
    if (pos_ != in_.size()) return Fail("text after the message");
    return message;
  }

 private:
  // At "{": calls `member` with each key, positioned at its value, which
  // `member` must read; consumes the closing "}".
  template <typename MemberFunc>
  Result<void> Members(MemberFunc&& member) {
    if (!Eat('{')) return Fail("expected an object");
    SkipSpace();
    if (Eat('}')) return {};
    while (true) {
      SkipSpace();
      std::string key = TRY(String());
      SkipSpace();
      if (!Eat(':')) return Fail("expected ':'");
      SkipSpace();
      TRY(member(key));
      SkipSpace();
      if (Eat('}')) return {};
      if (!Eat(',')) return Fail("expected ',' or '}'");
    }
  }

  Error Fail(std::string_view what) const {
    return Errorf("%w: %s at offset %d", ErrBadMessage, what, pos_);
  }
  bool Eat(char c) {
    if (pos_ < in_.size() && in_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  void SkipSpace() {
    while (pos_ < in_.size() &&
           (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r')) {
      ++pos_;
    }
  }

  Result<void> Member(const std::string& key, Message& message) {
    if (key == "id") {
      message.id = TRY(Integer());
    } else if (key == "method") {
      message.method = TRY(String());
    } else if (key == "sessionId") {
      message.session_id = TRY(String());
    } else if (key == "result") {
      message.result = std::string(TRY(RawValue(1)));
    } else if (key == "params") {
      message.params = std::string(TRY(RawValue(1)));
    } else if (key == "error") {
      TRY(ErrorObject(message));
    } else {
      TRY(RawValue(1));
    }
    return {};
  }

  Result<void> ErrorObject(Message& message) {
    if (pos_ >= in_.size() || in_[pos_] != '{') return Fail("error is not an object");
    message.has_error = true;
    return Members([&](const std::string& key) -> Result<void> {
      if (key == "code") {
        message.error_code = TRY(Integer());
      } else if (key == "message") {
        message.error_message = TRY(String());
      } else if (key == "data") {
        message.error_data = std::string(TRY(RawValue(2)));
      } else {
        TRY(RawValue(2));
      }
      return {};
    });
  }

  Result<int64_t> Integer() {
    size_t start = pos_;
    std::string_view number = TRY(Number());
    int64_t value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) {
      pos_ = start;
      return Fail("expected an integer");
    }
    return value;
  }

  // The text of one value, its syntax checked; `depth` counts the objects
  // around it, the frame's own included.
  Result<std::string_view> RawValue(int depth) {
    size_t start = pos_;
    TRY(Skip(depth));
    return in_.substr(start, pos_ - start);
  }

  Result<void> Skip(int depth) {
    if (pos_ >= in_.size()) return Fail("unexpected end");
    char c = in_[pos_];
    if ((c == '{' || c == '[') && depth >= kMaxMessageDepth) return Fail("nesting too deep");
    if (c == '{') return Members([&](const std::string&) { return Skip(depth + 1); });
    if (c == '[') {
      ++pos_;
      SkipSpace();
      if (Eat(']')) return {};
      while (true) {
        SkipSpace();
        TRY(Skip(depth + 1));
        SkipSpace();
        if (Eat(']')) return {};
        if (!Eat(',')) return Fail("expected ',' or ']'");
      }
    }
    if (c == '"') {
      TRY(String());
      return {};
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      TRY(Number());
      return {};
    }
    for (std::string_view word : {"true", "false", "null"}) {
      if (in_.substr(pos_, word.size()) == word) {
        pos_ += word.size();
        return {};
      }
    }
    return Fail("unexpected character");
  }

  Result<std::string_view> Number() {
    Result<std::string_view> number = ScanJsonNumber(in_, pos_);
    if (!number.ok()) return Errorf("%w: %w", ErrBadMessage, number.error());
    return number;
  }

  // A string token, unescaped (base/json/scan.h).
  Result<std::string> String() {
    if (!Eat('"')) return Fail("expected a string");
    std::string out;
    Result<void> read = ReadJsonString(in_, pos_, out);
    if (!read.ok()) return Errorf("%w: %w", ErrBadMessage, read.error());
    return out;
  }

  std::string_view in_;
  size_t pos_ = 0;
};

}  // namespace message_detail

Result<Message> DecodeMessage(std::string_view text) {
  return message_detail::Scanner(text).Frame();
}

std::string EncodeCall(int64_t id, std::string_view method, std::string_view params,
                       std::string_view session_id) {
  std::string out = "{\"id\":" + std::to_string(id) + ",\"method\":" + QuoteJsonString(method) +
                    ",\"params\":" + std::string(params.empty() ? "{}" : params);
  if (!session_id.empty()) out += ",\"sessionId\":" + QuoteJsonString(session_id);
  return out + "}";
}

}  // namespace base::cdp
