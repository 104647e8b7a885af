#pragma once
// KDL 1.0 documents: a reader with named limits and located errors, and a
// writer whose output the reader reads back to the same document.
//
//   base::KdlDocument doc = TRY(base::ParseKdl(R"(server port=8080 { host "a" })"));
//   const base::KdlNode& server = doc.nodes[0];
//   server.Property("port")->Int();    // 8080
//   std::string text = base::WriteKdl(doc);
//
// Syntax read: nodes with optional type annotations, arguments, properties
// (a later property of the same name replaces an earlier one) and children;
// `;` and line breaks end nodes (also the last node of a block: `a { b; }`,
// as KDL 1.0's grammar has it); `//`, nested `/* */` and `/-` comments; `\`
// line continuations; quoted strings with \n \r \t \\ \/ \" \b \f \u{...}
// escapes (a literal newline inside quotes is kept); raw strings r"..." and
// r#"..."#; decimal, hex, octal and binary numbers with `_` separators; bare
// true, false and null. Input must be valid UTF-8.
//
// Numbers keep their kind: an integer that fits 64 bits is an `int64_t`, a
// number with a fraction or exponent a `double`; anything that does not fit
// either (an integer beyond 64 bits, a float beyond the double range: too
// large, or so small that it would read as zero) is kept as its source text
// (`kNumberText`) rather than rounded or saturated.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/error.h"
#include "base/errors/result.h"

namespace base {

// Matched by every reader error; the text names line and column.
inline const Error& ErrKdlSyntax = Error::Sentinel("kdl: syntax error");
// Matched when input exceeds one of the limits below.
inline const Error& ErrKdlLimit = Error::Sentinel("kdl: limit exceeded");

// Configuration documents are a few kilobytes; anything near this size is
// not one, and refusing it up front bounds the memory a document can cost.
inline constexpr size_t kMaxKdlDocumentBytes = 4 << 20;
// Children blocks nest by recursion; deeper input is rejected, never cut.
inline constexpr int kMaxKdlDepth = 64;
// A node costs far more memory than its source bytes; these caps keep a
// document of short nodes or values at a few tens of megabytes.
inline constexpr size_t kMaxKdlNodes = 100'000;
inline constexpr size_t kMaxKdlValues = 500'000;

class KdlValue {
 public:
  enum class Kind { kNull, kBool, kInt, kFloat, kString, kNumberText };

  KdlValue() = default;
  static KdlValue Null() { return KdlValue(); }
  static KdlValue Bool(bool value);
  static KdlValue Int(int64_t value);
  static KdlValue Float(double value);
  static KdlValue String(std::string value);
  // A number kept as written (see above); `text` must be a KDL number.
  static KdlValue NumberText(std::string text);

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::kNull; }
  bool IsBool() const { return kind_ == Kind::kBool; }
  bool IsInt() const { return kind_ == Kind::kInt; }
  bool IsFloat() const { return kind_ == Kind::kFloat; }
  bool IsString() const { return kind_ == Kind::kString; }
  bool IsNumberText() const { return kind_ == Kind::kNumberText; }

  // The value of that kind; the zero value for another kind.
  bool Bool() const { return kind_ == Kind::kBool && bool_; }
  int64_t Int() const { return kind_ == Kind::kInt ? int_ : 0; }
  double Float() const { return kind_ == Kind::kFloat ? float_ : 0; }
  // The string, or the number text of kNumberText; empty for other kinds.
  const std::string& Text() const { return text_; }

  // The `(type)` annotation, when written.
  const std::optional<std::string>& Type() const { return type_; }
  void SetType(std::optional<std::string> type) { type_ = std::move(type); }

  bool operator==(const KdlValue&) const = default;

 private:
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  int64_t int_ = 0;
  double float_ = 0;
  std::string text_;
  std::optional<std::string> type_;
};

struct KdlNode {
  std::string name;
  std::optional<std::string> type;
  std::vector<KdlValue> args;
  // In the order first written; a repeated name keeps its first position and
  // its last value.
  std::vector<std::pair<std::string, KdlValue>> props;
  std::vector<KdlNode> children;
  // Whether a `{ }` block was written (possibly empty).
  bool has_children_block = false;

  // The property's value, or null.
  const KdlValue* Property(std::string_view key) const;
  // Sets or replaces a property.
  void SetProperty(std::string key, KdlValue value);

  bool operator==(const KdlNode&) const = default;
};

struct KdlDocument {
  std::vector<KdlNode> nodes;

  bool operator==(const KdlDocument&) const = default;
};

// Reads a whole document. Errors match ErrKdlSyntax or ErrKdlLimit and say
// "line L, column C" (1-based; columns count characters).
Result<KdlDocument> ParseKdl(std::string_view text);

// The document as KDL 1.0 text: one node per line, children indented by
// four spaces.
std::string WriteKdl(const KdlDocument& doc);

// A string as a KDL 1.0 quoted string: '"' and '\' backslashed, \n \r \t \b
// \f short escapes, every other character that does not print (base::IsPrint,
// the space excepted) as \u{hex}, invalid UTF-8 bytes as \u{fffd}.
std::string KdlQuote(std::string_view text);
void AppendKdlQuoted(std::string& out, std::string_view text);

// A node name, property key or type: bare when it reads back as the same
// identifier, else quoted.
std::string KdlIdentifier(std::string_view name);

// A value as KDL: null, true, false, decimal integers, floats in the
// shortest form that reads back the same double (always with a '.' or an
// exponent, so they stay floats), number texts as they are, strings quoted;
// with its `(type)` first when it has one.
std::string KdlValueText(const KdlValue& value);

}  // namespace base
