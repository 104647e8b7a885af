// SVG transform lists into one matrix, in one forward pass.
#include <array>
#include <cmath>
#include <string>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/v2azoraduva/velasvgimport/import.h"
#include "vela/v2azoraduva/velasvgimport/style_value.h"

namespace vela::velasvgimport {
namespace {

using velaodara::Matrix;

// A function takes at most this many arguments (matrix); a seventh is
// refused after it has been read.
constexpr size_t kMaxTransformArguments = 6;

// The remainder is exact and lies between -180 and 180, so 450 becomes 90 and 270 becomes -90.
// Reducing in degrees keeps whole turns from adding rounding error through pi.
double Radians(double degrees) { return std::remainder(degrees, 360.0) / 180.0 * velaodara::kPi; }

// Slots from count onward stay zero; count is what tells an omitted argument from a written zero.
struct Arguments {
  std::array<double, kMaxTransformArguments> values{};
  size_t count = 0;
};

// The matrix of one function, or its bare message.
base::Result<Matrix> TransformFunction(std::string_view name, const Arguments& args) {
  // The message carries no offset because this function does not know the cursor; Parse adds the
  // source name and byte.
  auto count_error = [&](std::string_view expected) {
    return base::Errorf("transform function %s has %d arguments; expected %s", base::Quote(name),
                        args.count, expected);
  };
  const auto& v = args.values;
  if (name == "matrix") {
    if (args.count != 6) return count_error("6");
    return Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
  }
  if (name == "translate") {
    if (args.count != 1 && args.count != 2) return count_error("1 or 2");
    // A missing second argument means no vertical shift.
    return velaodara::Translate(v[0], args.count == 2 ? v[1] : 0);
  }
  if (name == "scale") {
    if (args.count != 1 && args.count != 2) return count_error("1 or 2");
    // A missing second factor repeats the first, so scale(2) is uniform while scale(2, 0) flattens
    // the y axis.
    return velaodara::Scale(v[0], args.count == 2 ? v[1] : v[0]);
  }
  if (name == "rotate") {
    if (args.count != 1 && args.count != 3) return count_error("1 or 3");
    double theta = Radians(v[0]);
    if (args.count == 3) return velaodara::RotateAround(theta, v[1], v[2]);
    return Matrix{std::cos(theta), std::sin(theta), -std::sin(theta), std::cos(theta), 0, 0};
  }
  if (name == "skewX") {
    if (args.count != 1) return count_error("1");
    // At 90 degrees the rounded angle gives a tangent of about 1.6e16, which is finite and
    // therefore passes the check in Parse.
    return Matrix{1, 0, std::tan(Radians(v[0])), 1, 0, 0};
  }
  if (name == "skewY") {
    if (args.count != 1) return count_error("1");
    return Matrix{1, std::tan(Radians(v[0])), 0, 1, 0, 0};
  }
  // Names are case-sensitive, so "Scale" ends up here. The arguments have been read by then, which
  // is why the error points past the closing parenthesis.
  return base::Errorf("unsupported transform function %s", base::Quote(name));
}

// One cursor, pos_, moves forward through the data and is shared by the reading methods; each
// leaves it where the next one starts. An object serves one Parse call, and Count is meaningful
// once that call has succeeded. The source and data are views, so their storage must outlive the
// parser.
class TransformParser {
 public:
  TransformParser(const base::Context& ctx, std::string_view source, std::string_view data,
                  int64_t limit)
      : ctx_(ctx), source_(source), data_(data), limit_(limit) {}

  base::Result<Matrix> Parse();
  int64_t Count() const { return count_; }

 private:
  // Expects the cursor just after the opening parenthesis and leaves it just after the closing
  // one.
  base::Result<Arguments> ReadArguments();
  base::Result<double> Number();
  base::Result<void> SeparatorBetweenFunctions();
  // Whether any white space was skipped.
  base::Result<bool> SkipWhitespace();
  // Offsets are zero-based bytes in the attribute value, not characters.
  base::Error ErrorAt(size_t offset, std::string_view message) const {
    return base::Errorf("velasvgimport: %s transform byte %d: %s", source_, offset, message);
  }

  base::Context ctx_;  // a handle: copies share one context
  std::string_view source_;
  std::string_view data_;
  size_t pos_ = 0;
  int64_t limit_;
  int64_t count_ = 0;
};

// The poll after the loop runs even when nothing was skipped, so lists made of many short tokens
// still notice cancellation. The result lets callers tell "1 2" from "1-2", where no separator was
// present.
base::Result<bool> TransformParser::SkipWhitespace() {
  size_t start = pos_;
  while (pos_ < data_.size() && IsSvgSpace(data_[pos_])) {
    ++pos_;
    if (pos_ % kPollBytes == 0) TRY(Poll(ctx_));
  }
  TRY(Poll(ctx_));
  return pos_ != start;
}

// Each round reads a name, its arguments and the separator that follows, then multiplies the new
// matrix in. Blank data skips the loop and returns the identity with a count of zero.
base::Result<Matrix> TransformParser::Parse() {
  Matrix m = velaodara::Identity();
  TRY(SkipWhitespace());
  while (pos_ < data_.size()) {
    size_t name_start = pos_;
    while (pos_ < data_.size() && IsAsciiLetter(data_[pos_])) {
      ++pos_;
      if (pos_ % kPollBytes == 0) TRY(Poll(ctx_));
    }
    std::string_view name = data_.substr(name_start, pos_ - name_start);
    if (name.empty()) return ErrorAt(pos_, "expected a transform function");
    // White space may stand between the name and its parenthesis, so "scale (2, 3)" is accepted.
    TRY(SkipWhitespace());
    if (pos_ >= data_.size() || data_[pos_] != '(') {
      return ErrorAt(pos_,
                     base::Sprintf("transform function %s is missing '('", base::Quote(name)));
    }
    ++pos_;
    Arguments args = TRY(ReadArguments());
    // Counted after the arguments are read and before the matrix is built, so one function over
    // the limit is refused at the end of its text: byte 17 for "scale(2) scale(3)" with limit 1.
    if (++count_ > limit_) {
      return ErrorAt(pos_, base::Sprintf("transform function count exceeds limit %d", limit_));
    }
    base::Result<Matrix> f = TransformFunction(name, args);
    if (!f.ok()) return ErrorAt(pos_, f.error().Message());
    // The new function goes on the right, so it acts on points before those already in m.
    // "translate(10) scale(2)" takes x = 1 to 12; swapping the operands would give 22.
    m = m.Mul(*f);
    // Checked after each product so that the error names the function that overflowed. Two finite
    // scales of 1e200 multiply to infinity at the second one.
    if (!m.IsFinite()) return ErrorAt(pos_, "composed transform is non-finite");
    TRY(SeparatorBetweenFunctions());
  }
  return m;
}

// An empty pair of parentheses returns a count of zero; whether that is allowed is left to
// TransformFunction, which knows the name.
base::Result<Arguments> TransformParser::ReadArguments() {
  Arguments args;
  bool first = true;
  while (true) {
    // Remembered because after the first argument white space alone is a valid separator.
    bool spaced = TRY(SkipWhitespace());
    if (pos_ >= data_.size()) return ErrorAt(pos_, "unterminated transform function");
    char c = data_[pos_];
    if (c == ')') {
      ++pos_;
      return args;
    }
    if (first && c == ',') return ErrorAt(pos_, "transform has an empty first argument");
    if (!first) {
      if (c == ',') {
        ++pos_;
        TRY(SkipWhitespace());
        // Input that ends right after a comma is reported as an empty argument, not as an
        // unterminated function.
        if (pos_ >= data_.size() || data_[pos_] == ',' || data_[pos_] == ')') {
          return ErrorAt(pos_, "transform has an empty argument");
        }
      } else if (!spaced) {
        // A sign does not start a new argument by itself, so "1-2" stops at the minus.
        return ErrorAt(pos_, "transform arguments must be separated by whitespace or a comma");
      }
    }
    double value = TRY(Number());
    // Keeps the write below inside the array. The seventh number has been scanned already, so the
    // offset lies behind it.
    if (args.count == kMaxTransformArguments) {
      return ErrorAt(pos_,
                     base::Sprintf("transform has more than %d arguments", kMaxTransformArguments));
    }
    args.values[args.count++] = value;
    first = false;
  }
}

// Scans the extent of the number first and converts it once at the end. The form is an optional
// sign, digits with an optional point, then an optional exponent; both "5." and ".5" have the one
// digit required.
base::Result<double> TransformParser::Number() {
  size_t start = pos_;
  if (pos_ < data_.size() && (data_[pos_] == '+' || data_[pos_] == '-')) ++pos_;
  size_t digits = 0;
  while (pos_ < data_.size() && IsAsciiDigit(data_[pos_])) {
    ++pos_, ++digits;
    if (pos_ % kPollBytes == 0) TRY(Poll(ctx_));
  }
  if (pos_ < data_.size() && data_[pos_] == '.') {
    ++pos_;
    while (pos_ < data_.size() && IsAsciiDigit(data_[pos_])) {
      ++pos_, ++digits;
      if (pos_ % kPollBytes == 0) TRY(Poll(ctx_));
    }
  }
  if (digits == 0) return ErrorAt(start, "expected a finite transform number");
  if (pos_ < data_.size() && (data_[pos_] == 'e' || data_[pos_] == 'E')) {
    // Keeps the position of the exponent letter for the error: in "rotate(1e)" that is byte 8.
    size_t exponent_at = pos_++;
    if (pos_ < data_.size() && (data_[pos_] == '+' || data_[pos_] == '-')) ++pos_;
    size_t exponent_digits = 0;
    while (pos_ < data_.size() && IsAsciiDigit(data_[pos_])) {
      ++pos_, ++exponent_digits;
      if (pos_ % kPollBytes == 0) TRY(Poll(ctx_));
    }
    if (exponent_digits == 0) return ErrorAt(exponent_at, "transform exponent has no digits");
  }
  TRY(Poll(ctx_));
  double value = 0;
  // Well-formed digits can still fail here: 1e400 does not fit a double and is reported at the
  // start of the number.
  if (!ConvertScannedNumber(data_.substr(start, pos_ - start), &value)) {
    return ErrorAt(start, "expected a finite transform number");
  }
  return value;
}

// Leaves the cursor at the end of the data or where the next name must begin. One comma is allowed
// between functions; a trailing or doubled one is an empty function.
base::Result<void> TransformParser::SeparatorBetweenFunctions() {
  bool spaced = TRY(SkipWhitespace());
  if (pos_ >= data_.size()) return {};
  if (data_[pos_] == ',') {
    ++pos_;
    TRY(SkipWhitespace());
    if (pos_ >= data_.size() || data_[pos_] == ',') {
      return ErrorAt(pos_, "transform has an empty function");
    }
    return {};
  }
  if (!spaced) {
    return ErrorAt(pos_, "transform functions must be separated by whitespace or a comma");
  }
  return {};
}

}  // namespace

// Limits are checked before the data is looked at, so a limit of zero fails even for an empty
// list. The size check precedes parsing, which bounds the work, and a value of exactly max_bytes
// is accepted.
base::Result<ParsedTransform> ParseTransformWithCount(const base::Context& ctx,
                                                      std::string_view source,
                                                      std::string_view data, int64_t max_bytes,
                                                      int64_t max_functions) {
  TRY(Poll(ctx));
  if (max_bytes <= 0 || max_functions <= 0) {
    return base::Error::New("velasvgimport: transform limits must be positive");
  }
  if (source.empty()) source = "SVG asset";
  if (static_cast<int64_t>(data.size()) > max_bytes) {
    return base::Errorf("velasvgimport: %s transform is %d bytes, exceeding limit %d", source,
                        data.size(), max_bytes);
  }
  TransformParser parser(ctx, source, data, max_functions);
  Matrix m = TRY(parser.Parse());
  return ParsedTransform{m, parser.Count()};
}

}  // namespace vela::velasvgimport
