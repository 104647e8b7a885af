#pragma once
// Structured errors of weft: a message, the place where the error was made,
// an optional type name, a table of tags naming the values involved and an
// optional wrapped cause. The text of an error is its JSON form, so a log line
// shows the whole chain of causes with their tags.
//
//   weft::errors::Error err = weft::errors::New("mounting child failed")
//                                 .WithTag("index", 3)
//                                 .Wrap(child_error);
//   base::Error plain = err.ToError();          // for Result<T> and base::Is
//   const weft::errors::Error* again = weft::errors::As(plain);
//
// An Error is a value: every operation returns a changed copy. The tag map is
// shared between an error and every copy derived from it once it exists.
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "base/any/any.h"
#include "base/errors/error.h"
#include "base/errors/result.h"

namespace weft::errors {

// A run-time type held in a tag; written as its name in the JSON form.
struct TypeRef {
  std::string name;
  std::string String() const { return name; }
  friend bool operator==(const TypeRef&, const TypeRef&) = default;
};

// The readable name of a C++ type ("weft::app::HtmlElement").
std::string DemangledName(const std::type_info& type);
template <typename T>
TypeRef TypeOf() {
  return TypeRef{DemangledName(typeid(T))};
}

class Error;

// Turns an error into its JSON text. The module starts with its own writer;
// SetInlineEncoder replaces it (tests use this to make encoding fail).
using Encoder = std::function<base::Result<std::string>(const Error&)>;
void SetInlineEncoder(Encoder encoder);

class Error {
 public:
  using Tags = std::map<std::string, base::Any, std::less<>>;

  // Use New(); a default Error is only a placeholder with an empty message.
  Error() = default;

  const std::string& Line() const { return line_; }
  const std::string& Message() const { return message_; }
  const std::string& DefinedType() const { return defined_type_; }
  // Null until the first tag is added.
  const std::shared_ptr<Tags>& TagMap() const { return tags_; }

  Error WithType(std::string name) const;
  // Strings of any kind are stored as std::string so that they compare and
  // print as text.
  template <typename T>
  Error WithTag(std::string name, T&& value) const {
    using V = std::remove_cvref_t<T>;
    if constexpr (std::is_convertible_v<T, std::string_view> && !std::is_same_v<V, base::Any>) {
      return WithTagAny(std::move(name), base::Any(std::string(std::string_view(value))));
    } else {
      return WithTagAny(std::move(name), base::Any(std::forward<T>(value)));
    }
  }
  Error WithTagAny(std::string name, base::Any value) const;
  // The value stored under `name`; an empty Any when there is none.
  base::Any Tag(std::string_view name) const;

  // Replaces the cause. A base::Error that carries a structured error at its
  // top is unwrapped to it, so chains nest as objects in the JSON form.
  Error Wrap(const Error& cause) const;
  Error Wrap(const base::Error& cause) const;
  // The structured cause, or null when the cause is plain or absent.
  const Error* UnwrapStructured() const { return wrapped_structured_.get(); }
  // The cause as a base::Error (a structured cause is converted); empty when none.
  base::Error Unwrap() const;
  bool HasCause() const { return static_cast<bool>(wrapped_); }

  // DefinedType, else the cause's type, else "errors.Error".
  std::string Type() const;
  // The JSON text; the fallback text when the encoder fails.
  std::string Text() const;
  // The formatter prints an error as its text.
  std::string String() const { return Text(); }
  base::Result<std::string> MarshalJSON() const;
  // Same place, message, defined type, tags and cause.
  bool Is(const Error& target) const;

  // A base::Error whose message is Text(), carrying this error as payload and
  // wrapping the cause, so base::Is finds sentinels below it.
  base::Error ToError() const;
  operator base::Error() const { return ToError(); }  // NOLINT: errors flow into Result<T>

  // Used by the default encoder.
  base::Result<std::string> EncodeJson() const;

 private:
  friend Error New(std::string message, const char* file, unsigned line);
  std::string line_;
  std::string message_;
  std::string defined_type_;
  std::shared_ptr<Tags> tags_;
  // The cause: its structured form when it is one, and always its
  // base::Error form, converted once so that long chains stay linear.
  std::shared_ptr<const Error> wrapped_structured_;
  base::Error wrapped_;
  // The structured cause's JSON form as it was when wrapped; null when it
  // could not be encoded then (it is tried again, and fails, when needed).
  std::shared_ptr<const std::string> wrapped_json_;
};

// A new error whose Line is the caller's file base name and line. The
// builtins as default arguments name the caller (std::source_location is
// not there for clang 14 with this standard library, which the fuzz builds
// use).
Error New(std::string message, const char* file = __builtin_FILE(),
          unsigned line = __builtin_LINE());

// The module-level type of an error: empty for none, a structured error's
// Type(), else the name of the plain error type.
std::string Type(const base::Error& err);

// The structured error at the top of `err`, or null.
const Error* Structured(const base::Error& err);
// The first structured error in the chain of `err`, depth first, or null.
const Error* As(const base::Error& err);

// Programming errors of a page (a range over a value that is not a list, ...)
// are raised as this exception, which carries the structured error.
class Panic : public std::exception {
 public:
  explicit Panic(Error error) : error_(std::move(error)), text_(error_.Text()) {}
  const Error& error() const { return error_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  Error error_;
  std::string text_;
};

}  // namespace weft::errors
