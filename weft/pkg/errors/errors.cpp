/*
 * Builds structured errors, turns them into JSON text and converts them to and from base::Error.
 * Text goes through MarshalJSON, which picks the replaced encoder or EncodeJson, and falls back to
 * a fixed message form when encoding fails. Wrap encodes the cause once and keeps that text, so an
 * outer error pastes it in and does not walk the chain again. The replaced encoder is shared by
 * the whole process and guarded by encoder_mu, while tag maps are shared between copies of an
 * error.
 */
#include "weft/pkg/errors/errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <mutex>

#include "weft/pkg/errors/json_text.h"

namespace weft::errors {

namespace {

// Text writes this prefix and Wrap looks for it to tell a fallback text from real JSON, so the two
// must agree byte for byte. EncodeJson puts no space after its colons, so its output cannot start
// this way.
constexpr std::string_view kFallbackPrefix = "{\"message\": \"encoding error failed: ";

std::mutex encoder_mu;
Encoder encoder;  // guarded by encoder_mu; empty means the built-in writer

// Hands out a copy so that the encoder runs with the lock released. An encoder that calls
// MarshalJSON again, as EncodeJson does for a cause without stored text, would otherwise lock the
// same mutex twice.
Encoder CurrentEncoder() {
  std::lock_guard lock(encoder_mu);
  return encoder;
}

std::string BaseName(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

template <typename T>
bool AppendIfInt(std::string& out, const base::Any& value) {
  if (const T* v = value.Get<T>()) {
    if constexpr (std::is_signed_v<T>) {
      AppendJsonInt(out, static_cast<int64_t>(*v));
    } else {
      AppendJsonUint(out, static_cast<uint64_t>(*v));
    }
    return true;
  }
  return false;
}

// One tag value in JSON; a run-time type is written as its name.
base::Result<void> AppendTagValue(std::string& out, const base::Any& value) {
  if (value.IsNil()) {
    out += "null";
  } else if (const std::string* text = value.Get<std::string>()) {
    AppendJsonString(out, *text);
  } else if (const TypeRef* type = value.Get<TypeRef>()) {
    AppendJsonString(out, type->name);
  } else if (const bool* flag = value.Get<bool>()) {
    out += *flag ? "true" : "false";
  } else if (AppendIfInt<int>(out, value) || AppendIfInt<long>(out, value) ||
             AppendIfInt<long long>(out, value) || AppendIfInt<unsigned>(out, value) ||
             AppendIfInt<unsigned long>(out, value) ||
             AppendIfInt<unsigned long long>(out, value) || AppendIfInt<short>(out, value) ||
             AppendIfInt<unsigned short>(out, value) || AppendIfInt<signed char>(out, value) ||
             AppendIfInt<unsigned char>(out, value)) {
  } else if (const double* number = value.Get<double>()) {
    TRY(AppendJsonFloat(out, *number));
  } else if (const float* number32 = value.Get<float>()) {
    TRY(AppendJsonFloat(out, *number32));
  } else if (const Error* nested = value.Get<Error>()) {
    // An error held as a tag goes to the built-in writer even while a replacement encoder is set;
    // a cause goes through MarshalJSON.
    out += TRY(nested->EncodeJson());
  } else if (const base::Error* plain = value.Get<base::Error>()) {
    AppendJsonString(out, plain->Message());
  } else {
    // One tag of an unsupported type fails the encoding of the whole error, and Text then gives
    // the fallback form.
    return base::Error::New("json: unsupported type: " + value.TypeName());
  }
  return base::Ok();
}

// A structured cause equals only another structured one, compared with Is and so down the whole
// chain. Plain causes are compared with SameAs, and two absent causes count as equal.
bool SameCause(const Error& a, const Error& b) {
  if (a.UnwrapStructured() || b.UnwrapStructured()) {
    return a.UnwrapStructured() && b.UnwrapStructured() &&
           a.UnwrapStructured()->Is(*b.UnwrapStructured());
  }
  base::Error plain_a = a.Unwrap();
  base::Error plain_b = b.Unwrap();
  if (plain_a.IsNil() || plain_b.IsNil()) return plain_a.IsNil() && plain_b.IsNil();
  return plain_a.SameAs(plain_b);
}

}  // namespace

std::string DemangledName(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  // When demangling fails the raw type name is returned, so a caller still gets some text.
  if (status != 0 || name == nullptr) return type.name();
  std::string result(name);
  // __cxa_demangle allocated the buffer with malloc because it was given none, so it is released
  // with free.
  std::free(name);
  return result;
}

void SetInlineEncoder(Encoder replacement) {
  std::lock_guard lock(encoder_mu);
  encoder = std::move(replacement);
}

Error New(std::string message, const char* file, unsigned line) {
  Error err;
  // Only the last path component is kept: "src/ui/page.cpp" and 12 give "page.cpp:12".
  err.line_ = BaseName(file) + ":" + std::to_string(line);
  err.message_ = std::move(message);
  return err;
}

Error Error::WithType(std::string name) const {
  Error copy = *this;
  copy.defined_type_ = std::move(name);
  return copy;
}

Error Error::WithTagAny(std::string name, base::Any value) const {
  Error copy = *this;
  // The first tag makes a map for the copy alone, so an untagged original stays untagged. Copies
  // made from then on share that map.
  if (!copy.tags_) copy.tags_ = std::make_shared<Tags>();
  // The map is shared on purpose: the error this copy came from sees the tag too.
  (*copy.tags_)[std::move(name)] = std::move(value);
  return copy;
}

base::Any Error::Tag(std::string_view name) const {
  if (!tags_) return base::Any();
  auto it = tags_->find(name);
  return it == tags_->end() ? base::Any() : it->second;
}

Error Error::Wrap(const Error& cause) const {
  Error copy = *this;
  copy.wrapped_structured_ = std::make_shared<const Error>(cause);
  // Encoded now and kept as text. A tag added later to a map the cause shares can be read through
  // UnwrapStructured, but does not show in this error's JSON.
  base::Result<std::string> json = cause.MarshalJSON();
  copy.wrapped_json_ = json.ok() ? std::make_shared<const std::string>(*json) : nullptr;
  copy.wrapped_ = base::Error::WithPayload(
      json.ok() ? *json : cause.Text(), cause,
      cause.HasCause() ? std::vector<base::Error>{cause.Unwrap()} : std::vector<base::Error>{});
  return copy;
}

Error Error::Wrap(const base::Error& cause) const {
  Error copy = *this;
  // Null when the structured error sits deeper in the chain; the cause is then kept as plain and
  // written as a string.
  const Error* structured = Structured(cause);
  copy.wrapped_structured_ = structured ? std::make_shared<const Error>(*structured) : nullptr;
  // A converted structured error carries its JSON text as its message.
  bool encoded = structured && !cause.Message().starts_with(kFallbackPrefix);
  // A fallback text is not stored, since EncodeJson would paste it in as the cause's JSON. The
  // null pointer makes it encode the structured cause again and pass on the failure.
  copy.wrapped_json_ = encoded ? std::make_shared<const std::string>(cause.Message()) : nullptr;
  copy.wrapped_ = cause;
  return copy;
}

base::Error Error::Unwrap() const { return wrapped_; }

std::string Error::Type() const {
  if (!defined_type_.empty()) return defined_type_;
  if (wrapped_structured_) return wrapped_structured_->Type();
  // Qualified because the member Type hides the free function of the same name.
  if (wrapped_) return errors::Type(wrapped_);
  return "errors.Error";
}

base::Result<std::string> Error::EncodeJson() const {
  std::string out = "{";
  // Empty for a default Error. The message always follows, so the comma needs no further test.
  if (!line_.empty()) {
    out += "\"line\":";
    AppendJsonString(out, line_);
    out += ',';
  }
  out += "\"message\":";
  AppendJsonString(out, message_);
  if (!defined_type_.empty()) {
    out += ",\"type\":";
    AppendJsonString(out, defined_type_);
  }
  if (tags_ && !tags_->empty()) {
    out += ",\"tags\":{";
    bool first = true;
    // The map is ordered by name, so the same tags give the same text whatever order they were
    // added in.
    for (const auto& [name, value] : *tags_) {
      if (!first) out += ',';
      first = false;
      AppendJsonString(out, name);
      out += ':';
      TRY(AppendTagValue(out, value));
    }
    out += '}';
  }
  if (wrapped_structured_) {
    out += ",\"wrap\":";
    // Long chains reuse each cause's text instead of encoding it again.
    out += wrapped_json_ ? *wrapped_json_ : TRY(wrapped_structured_->MarshalJSON());
  } else if (wrapped_) {
    out += ",\"wrap\":";
    AppendJsonString(out, wrapped_.Message());
  }
  out += '}';
  return out;
}

base::Result<std::string> Error::MarshalJSON() const {
  Encoder current = CurrentEncoder();
  if (current) return current(*this);
  return EncodeJson();
}

std::string Error::Text() const {
  base::Result<std::string> json = MarshalJSON();
  if (json.ok()) return *json;
  // The encoder's text goes in unescaped, as the fallback form has it.
  return std::string(kFallbackPrefix) + json.error().Message() + "\"}";
}

bool Error::Is(const Error& target) const {
  // The place counts too: two errors with the same message made on different lines are not the
  // same.
  if (line_ != target.line_ || message_ != target.message_ ||
      defined_type_ != target.defined_type_) {
    return false;
  }
  // A missing map and an empty one both count as having no tags, and neither pointer is followed
  // before this is known.
  bool has_tags = tags_ && !tags_->empty();
  bool target_has_tags = target.tags_ && !target.tags_->empty();
  if (has_tags != target_has_tags) return false;
  if (has_tags && *tags_ != *target.tags_) return false;
  return SameCause(*this, target);
}

base::Error Error::ToError() const {
  std::vector<base::Error> causes;
  if (HasCause()) causes.push_back(Unwrap());
  return base::Error::WithPayload(Text(), *this, std::move(causes));
}

std::string Type(const base::Error& err) {
  if (err.IsNil()) return "";
  if (const Error* structured = Structured(err)) return structured->Type();
  return "base::Error";
}

const Error* Structured(const base::Error& err) {
  const Error* found = As(err);
  if (found == nullptr) return nullptr;
  // The payload belongs to the top node unless a cause yields the same one.
  for (const base::Error& cause : err.Causes()) {
    // As searches depth first, so a payload found in a cause is also found from `err`. Pointers
    // are compared, not values: for a plain error wrapping a structured one, both calls yield the
    // same payload and the result is null.
    if (As(cause) == found) return nullptr;
  }
  return found;
}

const Error* As(const base::Error& err) { return base::As<Error>(err); }

}  // namespace weft::errors
