// The ten scalar functions; aggregates are computed by the projection.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "gql/gqlparser/gqlparser.h"
#include "morvex/pkg/graph/gql/errors.h"
#include "morvex/pkg/graph/gql/exec_internal.h"

namespace morvex::graph::gql {
namespace functions_detail {  // this file's helpers; a unity batch keeps them apart

// Evaluates function calls of an expression. EvalFunc turns aggregates away, evaluates the
// arguments, lowers the name, checks it against a fixed list and then answers coalesce itself or
// passes the single argument to Scalar. An argument of a kind the function does not take leaves
// the result at its default instead of raising an error. The aggregate name tests and the two
// strict text-to-number parsers keep no state and work on plain text.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

template <typename Map>
Value Keys(const Map& map) {
  ValueList keys;
  keys.reserve(map.size());
  for (const auto& [key, value] : map)
    keys.push_back(Value::Str(std::string(key)));  // the map is sorted
  return Value::List(std::move(keys));
}

Value ToFloat(const Value& v) {
  // Above 2^53 the conversion rounds: 9007199254740993 becomes 9007199254740992.0.
  if (v.kind == vInt) return Value::Float(static_cast<double>(v.i));
  if (v.kind == vFloat) return v;
  double parsed = 0;
  if (v.kind == vString && ParseFloatText(v.s, parsed)) return Value::Float(parsed);
  return Value::Null();
}

// A string has to be integer text as a whole: "12" gives 12, while "12.5" stops at the dot and
// gives null. A float takes another path, through IndexOf.
Value ToInteger(const Value& v) {
  if (v.kind == vInt) return v;
  if (v.kind == vFloat) return Value::Int(IndexOf(v.f));
  int64_t parsed = 0;
  if (v.kind == vString && ParseIntText(v.s, parsed)) return Value::Int(parsed);
  return Value::Null();
}

// Null, lists, maps, nodes and relationships reach the default branch and give null, not a text
// form.
Value ToString(const Value& v) {
  switch (v.kind) {
    case vBool:
      return Value::Str(v.b ? "true" : "false");
    case vInt:
      return Value::Str(std::to_string(v.i));
    case vFloat:
      return Value::Str(base::FormatFloat(v.f));
    case vString:
      return v;
    default:
      return Value::Null();
  }
}

// One-argument functions; the name is lowered.
bool Scalar(std::string_view name, const Value& v, Value& out) {
  if (name == "id") {
    // A node answers with its own id, a relationship with "r" and its index, so index 7 reads
    // "r7". Any other kind leaves `out` as the caller made it.
    if (v.kind == vNode) out = Value::Str(std::string(v.node->id));
    if (v.kind == vRel) out = Value::Str("r" + std::to_string(v.rel->idx));
  } else if (name == "keys") {
    if (v.kind == vMap) out = Keys(*v.mp);
    if (v.kind == vNode) out = Keys(v.node->props);
    if (v.kind == vRel) out = Keys(*v.rel->props);
  } else if (name == "labels") {
    if (v.kind == vNode) out = Value::List({Value::Str(std::string(v.node->label))});
  } else if (name == "type") {
    if (v.kind == vRel) out = Value::Str(std::string(v.rel->typ));
  } else if (name == "length" || name == "size") {
    // A string's size is its number of bytes, not characters: a two-byte UTF-8 letter counts as 2.
    if (v.kind == vString) out = Value::Int(static_cast<int64_t>(v.s.size()));
    if (v.kind == vList) out = Value::Int(static_cast<int64_t>(v.list->size()));
  } else if (name == "tofloat") {
    out = ToFloat(v);
  } else if (name == "tointeger") {
    out = ToInteger(v);
  } else if (name == "tostring") {
    out = ToString(v);
  } else {
    // "coalesce" would end here too, although IsScalarName knows it, because EvalFunc answers it
    // before calling Scalar.
    return false;
  }
  return true;
}

// The comparison is exact, so the name must be lowered first. A new function needs an entry here
// as well as a branch in Scalar, or EvalFunc refuses it as unsupported.
bool IsScalarName(std::string_view name) {
  static constexpr std::string_view kNames[] = {"coalesce",  "id",      "keys", "labels",
                                                "type",      "length",  "size", "tofloat",
                                                "tointeger", "tostring"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

}  // namespace functions_detail

bool IsAggregateName(std::string_view name) {
  // Asked for every projected value of every row: lowered on the stack.
  constexpr size_t kLongest = 7;  // "collect"
  // The upper bound also protects the buffer below, which has room for seven characters; the
  // shortest names, such as "sum", have three.
  if (name.size() < 3 || name.size() > kLongest) return false;
  char buffer[kLongest];
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    buffer[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view lowered(buffer, name.size());
  return lowered == "count" || lowered == "sum" || lowered == "avg" || lowered == "min" ||
         lowered == "max" || lowered == "collect";
}

bool IsAggregate(const ast::Expr& expr) {
  const auto* call = std::get_if<ast::Func>(&expr.node);
  return call != nullptr && IsAggregateName(call->name);
}

// Takes an optional sign and decimal digits, nothing else, and writes `out` only on success.
bool ParseIntText(std::string_view text, int64_t& out) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // Refuses a lone sign and a second one, as in "+-5", before the conversion starts.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), functions_detail::IsDigit)) {
    return false;
  }
  // The magnitude is parsed unsigned because that of the smallest int64, 2^63, does not fit
  // int64_t.
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || end != digits.data() + digits.size()) return false;
  if (negative) {
    // "-9223372036854775808" has magnitude exactly 2^63 and passes; the unsigned subtraction wraps
    // to 2^63 again, which casts to INT64_MIN. One more is refused.
    if (magnitude > (uint64_t{1} << 63)) return false;
    out = static_cast<int64_t>(0 - magnitude);
  } else {
    if (magnitude > static_cast<uint64_t>(INT64_MAX)) return false;
    out = static_cast<int64_t>(magnitude);
  }
  return true;
}

// [sign] digits [. digits] [e [sign] digits], or NaN, [sign] Inf, [sign]
// Infinity in any case. No blanks, no hexadecimal, no separators.
bool ParseFloatText(std::string_view text, double& out) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  std::string lowered = ::gql::gqlparser::AsciiLower(body);
  // Equal sizes mean that no sign was removed, so "-nan" falls through and fails below for want of
  // digits.
  if (lowered == "nan" && body.size() == text.size()) {
    out = std::nan("");
    return true;
  }
  if (lowered == "inf" || lowered == "infinity") {
    out = negative ? -HUGE_VAL : HUGE_VAL;
    return true;
  }
  // The grammar is walked by hand because strtod alone would also take leading blanks and
  // hexadecimal.
  size_t at = 0;
  size_t int_digits = 0, frac_digits = 0;
  while (at < body.size() && functions_detail::IsDigit(body[at])) ++at, ++int_digits;
  if (at < body.size() && body[at] == '.') {
    ++at;
    while (at < body.size() && functions_detail::IsDigit(body[at])) ++at, ++frac_digits;
  }
  // Digits on one side of the dot are enough: "5." and ".5" pass, "." does not.
  if (int_digits + frac_digits == 0) return false;
  if (at < body.size() && (body[at] == 'e' || body[at] == 'E')) {
    ++at;
    if (at < body.size() && (body[at] == '+' || body[at] == '-')) ++at;
    size_t exp_digits = 0;
    while (at < body.size() && functions_detail::IsDigit(body[at])) ++at, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  if (at != body.size()) return false;
  // strtod needs a terminating zero, which a string_view does not promise.
  std::string copy(text);
  char* end = nullptr;
  double value = std::strtod(copy.c_str(), &end);
  // "1e999" overflows to infinity and is refused here, while a written "inf" has already returned
  // above.
  if (end != copy.c_str() + copy.size() || std::isinf(value)) return false;  // beyond the range
  out = value;
  return true;
}

base::Result<Value> Executor::EvalFunc(const Row& row, const ast::Func& call) {
  using namespace functions_detail;
  if (IsAggregateName(call.name)) {
    return base::Errorf("%w: aggregate %s outside a projection", ErrQueryUnsupported,
                        base::Quote(call.name));
  }
  std::vector<Value> args;
  args.reserve(call.args.size());
  // Arguments are evaluated before the name is checked, so a failing argument is reported ahead of
  // an unknown function.
  for (const ast::ExprPtr& arg : call.args) args.push_back(TRY(Eval(row, arg)));
  std::string name = ::gql::gqlparser::AsciiLower(call.name);
  if (!IsScalarName(name)) {
    return base::Errorf("%w: function %s", ErrQueryUnsupported, base::Quote(call.name));
  }
  if (name == "coalesce") {
    // All arguments have been evaluated by now, so an error in a later one fails the call even
    // when the first is not null.
    for (Value& arg : args) {
      if (!arg.IsNull()) return std::move(arg);
    }
    return Value::Null();
  }
  // A wrong number of arguments gives null, not an error: size() and size(a, b) both do.
  if (args.size() != 1) return Value::Null();
  Value out;
  Scalar(name, args[0], out);
  return out;
}

}  // namespace morvex::graph::gql
