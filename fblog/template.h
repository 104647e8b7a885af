#pragma once
// The small template engine of the log printer. It knows the constructs the
// printer's templates use and nothing more:
//   - text outside actions, copied unchanged;
//   - "{{ expression }}", which writes the expression's value;
//   - "{{if expression}} ... {{end}}", which renders its body when the value
//     is true (a non-empty text, a non-zero number, true, a non-empty object
//     or array);
//   - expressions: ".name" (a member of the data, whose texts show their
//     control characters as escapes; a missing member is the "missing"
//     value, written as "<no value>"), an integer literal, or a call: a
//     function name followed by blank-separated arguments, each an integer,
//     a member or a parenthesised call.
//
//   fblog::TemplateFuncs funcs = {{"twice", {1, Twice}}};
//   fblog::Template tpl = TRY(fblog::Template::Parse("main", "{{twice .msg}}!", funcs));
//   std::string out;
//   TRY(tpl.Execute(data, out));
//
// Functions are bound when the template is parsed (an unknown name or a
// wrong number of arguments is a parse error); a function that refuses its
// arguments fails the execution.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "fblog/ordered_json.h"

namespace fblog {

// Matched by every error of parsing or running a template.
inline const base::Error& ErrTemplate = base::Error::Sentinel("template error");

// Templates longer than this are refused: they are program constants or
// short user settings, never data.
inline constexpr size_t kMaxTemplateBytes = 64 << 10;
// Parenthesised calls and "if" blocks nest by recursion; deeper ones are
// refused.
inline constexpr int kMaxTemplateNesting = 32;

// One value while a template runs.
struct TemplateValue {
  enum class Kind { kMissing, kNull, kBool, kNumber, kInteger, kText, kObject, kArray };

  Kind kind = Kind::kMissing;
  bool boolean = false;
  double number = 0;
  int64_t integer = 0;  // integer literals
  std::string text;
  const JsonValue* json = nullptr;  // kObject and kArray; owned by the data

  static TemplateValue Text(std::string text);
  static TemplateValue Integer(int64_t value);
  // The value of a data member; `value` null means missing. Data comes
  // from log lines, so a text gets its control characters shown as escapes
  // (VisibleText) here, and an object or array when it is printed: nothing a
  // line holds reaches the output as a control, while the functions' own
  // colour sequences are added after.
  static TemplateValue FromJson(const JsonValue* value);

  // As written by "{{ }}".
  std::string Print() const;
  // The condition of "{{if}}".
  bool Truth() const;
};

// The members that ".name" reads.
class TemplateData {
 public:
  virtual ~TemplateData() = default;
  // The member's value, or null when there is none. The value lives as long
  // as the data.
  virtual const JsonValue* Member(std::string_view name) const = 0;
};

struct TemplateFunc {
  size_t arity = 0;
  std::function<base::Result<TemplateValue>(std::span<const TemplateValue> args)> call;
};
using TemplateFuncs = std::map<std::string, TemplateFunc, std::less<>>;

class Template {
 public:
  // `name` appears in errors. The functions are copied into the template.
  static base::Result<Template> Parse(std::string_view name, std::string_view text,
                                      const TemplateFuncs& funcs);

  // Appends the rendering to `out`. On failure `out` may hold part of it.
  base::Result<void> Execute(const TemplateData& data, std::string& out) const;

 private:
  struct Impl;
  explicit Template(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;  // immutable; shared by copies
};

}  // namespace fblog
